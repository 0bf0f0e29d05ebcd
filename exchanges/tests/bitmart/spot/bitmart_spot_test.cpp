// The BitMart spot client against the fake BitMart service on the REST host (which recomputes every signature):
// the symbol list and its own cache entry, each order's query as sent, the cancels, open orders, balances and
// depth, the refused operations, the code table, and the unified face through the factory. The order, balance
// and depth replies are the Binance scheme's records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "support/fake_bitmart.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/bitmart/spot/rest/client.hpp"

namespace bitmart_spot_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using bitmart_futures_test::bitmart_error;
using bitmart_futures_test::config;
using bitmart_futures_test::FakeBitmart;
using bitmart_futures_test::fixture;
using bitmart_futures_test::kKey;
using bitmart_futures_test::kSecret;
using bitmart_futures_test::RecordedRequest;
using bitmart_futures_test::unsigned_part;
using zt_core::block_on;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using Client = zt_exchanges::bitmart::spot::rest::Client;
namespace models = zt_exchanges::bitmart::spot::rest::models;

constexpr std::string_view kHost = "api-cloud-v2.bitmart.com";
constexpr std::string_view kCacheKey = "api-cloud-v2.bitmart.com_symbol_info_spot";
constexpr std::string_view kSymbols = "http_get_spot_v1_symbols_details_bitmart.json";
constexpr std::string_view kSymbolsPath = "/spot/v1/symbols/details";
const CurrencyPair kBtc = CurrencyPair::make("BTC", "USDT");

// The Binance-scheme reply of a spot route.
std::string spot_fixture(std::string_view record) {
  return fixture("http_" + std::string{record} + "_bitmart_spot.json");
}

// The message of the failure: the exchange error's own where the failure carries one.
template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  if (result) return "ok";
  if (const auto* error = result.error().template payload<ExchangeError>()) return error->message;
  return result.error().message();
}

std::shared_ptr<const Client> make_client(FakeBitmart& fake, zt_core::cache::SharedCache cache = nullptr) {
  fake.serve("GET", std::string{kSymbolsPath}, fixture(kSymbols));
  auto client = block_on(Client::create(config(cache ? cache : zt_core::cache::make_shared_cache(100))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

OrderRequest order(OrderTypeKind kind, OrderSide side, double quantity, double price) {
  OrderRequest r;
  r.currency_pair = kBtc;
  r.side = side;
  r.order_type = OrderType::of(kind);
  r.quantity = quantity;
  r.price = price;
  return r;
}

// One symbol record with `overrides` spliced in front (a later key would duplicate).
std::string symbol_record(std::string_view overrides) {
  return std::string{R"({"code":1000,"message":"OK","trace":"t","data":{"symbols":[{)"} + std::string{overrides} +
         R"("symbol":"A_B","base_currency":"A","quote_currency":"B","base_min_size":"1",)"
         R"("price_min_precision":1,"price_max_precision":2,"min_buy_amount":"1","min_sell_amount":"1",)"
         R"("expiration":"NA"}]}})";
}

TEST(BitmartSpotModels, ReadsTheListWritesItBackAndConvertsIt) {
  auto list = zt_core::json::from_str<models::SymbolList>(fixture(kSymbols));
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->code, 1000);
  ASSERT_EQ(list->data.symbols.size(), 2u);
  const models::SymbolInfoResult& btc = list->data.symbols[0];
  EXPECT_EQ(btc.status, "trading");  // read under its alias
  EXPECT_EQ(btc.base_asset, "BTC");
  EXPECT_EQ(btc.base_min_size, 0.00001);
  EXPECT_EQ(btc.price_min_precision, -1.0);

  // The cache text: main keys only, every figure as a text, reading back into an equal record.
  const std::string written = zt_core::json::to_string(*list);
  EXPECT_NE(written.find(R"("status":"trading","base_asset":"BTC","quote_asset":"USDT","quote_increment":"0.01")"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(R"("price_max_precision":"8")"), std::string::npos);
  EXPECT_EQ(written.find("trade_status"), std::string::npos);
  EXPECT_EQ(written.find("symbol_id"), std::string::npos);
  EXPECT_EQ(zt_core::json::from_str<models::SymbolList>(written).value(), *list);

  // The price precision is the step's decimal places (0.01 gives 2), not its whole part.
  const auto unified = models::into_unified(*list).value();
  const UnifiedSymbolInfo& info = unified.at("BTC_USDT");
  EXPECT_EQ(info.symbol, kBtc);
  EXPECT_EQ(info.price_precision, 2);
  EXPECT_EQ(info.tick_size, 0.01);
  EXPECT_EQ(info.quantity_precision, 5);
  EXPECT_EQ(info.min_qty, 0.00001);
  EXPECT_EQ(info.min_amount, 5.0);
  EXPECT_EQ(info.max_qty, std::numeric_limits<double>::max());
  EXPECT_EQ(info.max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(info.exchange, Exchange::BitmartSpot);
  EXPECT_EQ(unified.at("BMX_ETH").price_precision, 0);
  EXPECT_EQ(unified.at("BMX_ETH").quantity_precision, 0);

  struct Case {
    std::string_view overrides;
    std::string_view outcome;  // "ok", or a piece of the reader's error
  };
  const Case cases[] = {
      {R"("status":"trading","quote_increment":"0.0001",)", "ok"},
      {R"("status":"trading","trade_status":"trading","quote_increment":"1",)", "duplicate field `status`"},
      {R"("status":"trading",)", "missing field `quote_increment`"},
      {R"("status":1,"quote_increment":"1",)", "expected"},
      {R"("status":"trading","quote_increment":"",)", "error while parsing a float"},
      // No decimal places to take from an infinite step: the instrument stays, with whole prices.
      {R"("status":"trading","quote_increment":"INF",)", "ok"},
  };
  for (const Case& c : cases) {
    auto read = zt_core::json::from_str<models::SymbolList>(symbol_record(c.overrides));
    const std::string outcome = read ? "ok" : read.error().message();
    EXPECT_NE(outcome.find(c.outcome), std::string::npos) << c.overrides << " -> " << outcome;
  }
  auto odd = zt_core::json::from_str<models::SymbolList>(symbol_record(cases[5].overrides)).value();
  EXPECT_EQ(zt_core::json::from_str<models::SymbolList>(zt_core::json::to_string(odd)).value(), odd);
  EXPECT_EQ(models::into_unified(odd).value().at("A_B").price_precision, 0);
}

TEST(BitmartSpotClient, LoadsTheListOnceUnderItsOwnCacheEntry) {
  FakeBitmart fake;
  auto cache = zt_core::cache::make_shared_cache(100);
  // A futures list under the futures market's key is not the spot list's entry.
  const std::string futures_key = "api-cloud-v2.bitmart.com_symbol_info_linear_contract";
  ASSERT_TRUE(cache->insert(futures_key, R"({"code":1000,"message":"Ok","trace":"t","data":{"symbols":[]}})"));
  auto client = make_client(fake, cache);
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().target, kSymbolsPath);  // unsigned, no query
  EXPECT_EQ(client->client_id(), "bitmart-spot");
  EXPECT_EQ(client->exchange(), Exchange::BitmartSpot);
  EXPECT_EQ(block_on(client->base_url()).value(), kHost);
  EXPECT_EQ(client->symbol_info().at("BTC_USDT").min_buy_amount, 5.0);
  EXPECT_NE(cache->get(std::string{kCacheKey})->value_or("").find(R"("base_asset":"BTC")"), std::string::npos);
  EXPECT_NE(cache->get(futures_key)->value_or("").find(R"("symbols":[])"), std::string::npos);
  const std::string debug = client->debug();
  EXPECT_EQ(debug.find(kSecret), std::string::npos);
  EXPECT_EQ(debug.find(kKey), std::string::npos);

  auto again = block_on(Client::create(config(cache)));
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ((*again)->unified_symbol_info(), client->unified_symbol_info());
  EXPECT_EQ((*again)->symbol_info(), client->symbol_info());

  // A cached text that does not read as the spot list is a miss: fetched again and replaced.
  ASSERT_TRUE(cache->insert(std::string{kCacheKey}, R"({"code":1000,"message":"","trace":"","data":{}})"));
  auto repaired = block_on(Client::create(config(cache)));
  ASSERT_TRUE(repaired) << repaired.error().debug();
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_NE(cache->get(std::string{kCacheKey})->value_or("").find("BTC_USDT"), std::string::npos);
}

TEST(BitmartSpotClient, RefusesEnvironmentsBitmartLacksAndAFailedFetch) {
  FakeBitmart fake;
  auto cache = zt_core::cache::make_shared_cache(100);
  // The Testnet host would be the production one: a testnet run would trade real funds.
  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Testnet)))),
            "not implemented: Testnet environment is not supported on BitMart");
  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Demo)))),
            "not implemented: Demo environment is not supported on BitMart");
  EXPECT_EQ(fake.count(), 0u);

  fake.serve("GET", std::string{kSymbolsPath}, R"({"code":1000,"message":"OK"})");
  const std::string unreadable = message_of(block_on(Client::create(config(cache))));
  EXPECT_TRUE(unreadable.starts_with("Unable to parse symbol info: ")) << unreadable;
  EXPECT_EQ(cache->get(std::string{kCacheKey}).value(), std::nullopt);
}

class BitmartSpotOrders : public ::testing::Test {
 protected:
  BitmartSpotOrders() : client_{make_client(fake_)} {
    fake_.serve_signed("POST", "/api/v3/order", spot_fixture("post_api_v3_order"));
  }

  // The unsigned part of the query sent, or the error's message ("(sent)" when a request left).
  std::string place(OrderRequest request) {
    const std::size_t before = fake_.count();
    auto placed = block_on(client_->place_order(std::move(request)));
    if (!placed) return "!" + placed.error().message() + (fake_.count() == before ? "" : " (sent)");
    EXPECT_EQ(fake_.last().method, "POST");
    EXPECT_TRUE(fake_.last().body.empty());
    return unsigned_part(fake_.last().query);
  }

  FakeBitmart fake_;
  std::shared_ptr<const Client> client_;
};

TEST_F(BitmartSpotOrders, SendsEachOrderTypesQueryWithItsQuantity) {
  using enum OrderTypeKind;
  using enum OrderSide;
  // The quantity goes out as the request gives it, in plain decimal and in the base asset, market buys too.
  EXPECT_EQ(place(order(Market, Buy, 0.0000123, 20)), "quantity=0.0000123&side=BUY&symbol=BTCUSDT&type=MARKET");
  EXPECT_EQ(place(order(Market, Sell, 1.5, 0)), "quantity=1.5&side=SELL&symbol=BTCUSDT&type=MARKET");

  OrderRequest limit = order(Limit, Buy, 2, 25000);
  limit.client_order_id = ClientOrderId{"my-spot-1"};
  EXPECT_EQ(place(limit), "newClientOrderId=my-spot-1&price=25000&quantity=2&side=BUY&symbol=BTCUSDT&"
                          "timeInForce=GTC&type=LIMIT");
  // "timestamp" in its sorted place, "signature" last (the fake checked its value).
  const std::string query = fake_.last().query;
  EXPECT_LT(query.find("&timeInForce="), query.find("&timestamp="));
  EXPECT_LT(query.find("&timestamp="), query.find("&type="));
  EXPECT_LT(query.find("&type="), query.find("&signature="));

  limit.client_order_id.reset();
  limit.time_in_force = TimeInForce::PostOnly;
  EXPECT_EQ(place(limit), "price=25000&quantity=2&side=BUY&symbol=BTCUSDT&timeInForce=PostOnly&type=LIMIT");

  // Only the listed extras pass, in their exact case; other types send no price and no time in force.
  OrderRequest stop = order(StopLimit, Sell, 2, 20);
  stop.extra_params = ExtraParams{{"stopPrice", "10"}, {"stopprice", "11"}, {"reduceOnly", "true"},
                                  {"newOrderRespType", "ACK"}};
  EXPECT_EQ(place(stop), "newOrderRespType=ACK&quantity=2&side=SELL&stopPrice=10&symbol=BTCUSDT&type=STOPLIMIT");

  // What no order can carry is refused before signing; the pair need not be listed (BitMart checks that).
  OrderRequest unlisted = order(Market, Buy, 1, 0);
  unlisted.currency_pair = CurrencyPair::make("DOGE", "USDT");
  EXPECT_EQ(place(unlisted), "quantity=1&side=BUY&symbol=DOGEUSDT&type=MARKET");
  const std::size_t before = fake_.count();
  EXPECT_EQ(place(order(Limit, Buy, 0, 20)),
            "!The quantity is invalid: 0.0, quantity must be finite and greater than: 0.0");
  EXPECT_TRUE(place(order(Market, Buy, std::nan(""), 20)).starts_with("!The quantity is invalid: NaN"));
  EXPECT_EQ(place(order(Limit, Buy, 1, INFINITY)), "!The price is invalid: inf, price must be finite");
  EXPECT_EQ(fake_.count(), before);
}

TEST_F(BitmartSpotOrders, ReadsRepliesCancelsAndTheCodeTable) {
  auto placed = block_on(client_->place_order(order(OrderTypeKind::Limit, OrderSide::Buy, 1.5, 20)));
  ASSERT_TRUE(placed) << placed.error().debug();
  EXPECT_EQ(placed->exchange, Exchange::BitmartSpot);
  EXPECT_EQ(placed->exchange_order_id.value, "740155425738313728");
  EXPECT_EQ(placed->client_order_id.value, "my-spot-1");

  fake_.serve_signed("DELETE", "/api/v3/order", spot_fixture("delete_api_v3_order"));
  auto cancelled = block_on(client_->cancel_order({.currency_pair = kBtc, .order_id = ClientOrderId{"my-spot-1"}}));
  ASSERT_TRUE(cancelled) << cancelled.error().debug();
  EXPECT_EQ(fake_.last().method, "DELETE");
  EXPECT_EQ(unsigned_part(fake_.last().query), "origClientOrderId=my-spot-1&symbol=BTCUSDT");
  EXPECT_EQ(cancelled->exchange, Exchange::BitmartSpot);
  ASSERT_TRUE(block_on(client_->cancel_order({.currency_pair = kBtc, .order_id = ExchangeOrderId{"12345"}})));
  EXPECT_EQ(unsigned_part(fake_.last().query), "orderId=12345&symbol=BTCUSDT");
  const std::size_t before = fake_.count();
  EXPECT_EQ(message_of(block_on(client_->cancel_order({.order_id = ExchangeOrderId{"12345"}}))),
            "Symbol is required!");
  EXPECT_EQ(fake_.count(), before);

  // {code 0 or 200, msg} is the scheme's success, not an error; another code is the exchange's error.
  for (std::string_view body : {R"({"code":200,"msg":"success"})", R"({"code":0,"msg":""})"}) {
    fake_.serve_signed("DELETE", "/api/v3/openOrders", std::string{body});
    EXPECT_EQ(message_of(block_on(client_->cancel_all_orders({.currency_pair = kBtc}))), "ok") << body;
    EXPECT_EQ(unsigned_part(fake_.last().query), "symbol=BTCUSDT");
  }
  fake_.on_signed("DELETE", "/api/v3/openOrders",
                  [](const RecordedRequest&) { return bitmart_error(-2011, "Unknown order sent."); });
  EXPECT_EQ(message_of(block_on(client_->cancel_all_orders({.currency_pair = kBtc}))), "Unknown order sent.");
  fake_.on("GET", "/api/v3/depth", [](const RecordedRequest&) { return bitmart_error(-1003, "Too much"); });
  auto limited = block_on(client_->get_order_book_snapshot(kBtc, std::nullopt));
  ASSERT_FALSE(limited);
  const auto* error = limited.error().payload<ExchangeError>();
  ASSERT_NE(error, nullptr) << limited.error().debug();
  EXPECT_EQ(error->kind(), ExchangeErrorKind::RateLimit);
  EXPECT_EQ(error->code, -1003);
}

TEST_F(BitmartSpotOrders, QueriesOpenOrdersBalancesAndTheBook) {
  fake_.serve_signed("GET", "/api/v3/openOrders", spot_fixture("get_api_v3_openOrders"));
  ExtraParams extra{{"limit", "+50"}, {"orderId", "123"}, {"foo", "bar"}};
  auto open = block_on(client_->get_open_orders(kBtc, extra));
  ASSERT_TRUE(open) << open.error().debug();
  EXPECT_EQ(unsigned_part(fake_.last().query), "limit=+50&orderId=123&symbol=BTCUSDT");
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].exchange, Exchange::BitmartSpot);
  const std::size_t before = fake_.count();
  for (std::string_view limit : {"0", "1001"})
    EXPECT_EQ(message_of(block_on(client_->get_open_orders(std::nullopt, ExtraParams{{"limit", std::string{limit}}}))),
              "Invalid limit request params input, only 1 to 1000 are valid!");
  EXPECT_TRUE(message_of(block_on(client_->get_open_orders(std::nullopt, ExtraParams{{"limit", "12.5"}})))
                  .starts_with(R"(Unable to parse limit value: "12.5")"));
  EXPECT_EQ(fake_.count(), before);

  fake_.serve_signed("GET", "/sapi/v1/capital/config/getall", spot_fixture("get_sapi_v1_capital_config_getall"));
  auto balances = block_on(client_->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().debug();
  EXPECT_EQ(unsigned_part(fake_.last().query), "");
  ASSERT_EQ(balances->size(), 2u);
  EXPECT_EQ((*balances)[0].wallet_balance, 1.75);
  EXPECT_EQ((*balances)[0].exchange, Exchange::BitmartSpot);

  // The book is public and names the pair as BitMart writes it, 50 levels unless a limit is given as it is.
  fake_.serve("GET", "/api/v3/depth", spot_fixture("get_api_v3_depth"));
  auto book = block_on(client_->get_order_book_snapshot(kBtc, std::nullopt));
  ASSERT_TRUE(book) << book.error().debug();
  EXPECT_EQ(fake_.last().query, "limit=50&symbol=BTC_USDT");
  EXPECT_EQ(book->symbol, kBtc);
  EXPECT_EQ(book->exchange, Exchange::BitmartSpot);
  ASSERT_EQ(book->bids.size(), 1u);
  EXPECT_EQ(book->bids[0].price, 1.5);
  ASSERT_TRUE(block_on(client_->get_order_book_snapshot(kBtc, ExtraParams{{"limit", "7"}})));
  EXPECT_EQ(fake_.last().query, "limit=7&symbol=BTC_USDT");
}

TEST(BitmartSpotClient, AnswersInstrumentsAndRefusalsWithoutARequest) {
  FakeBitmart fake;
  auto client = make_client(fake);
  auto one = block_on(client->get_symbol_info(kBtc, std::nullopt));
  ASSERT_TRUE(one) << one.error().debug();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->begin()->first, "BTC_USDT");
  EXPECT_EQ(block_on(client->get_symbol_info(std::nullopt, std::nullopt))->size(), 2u);
  EXPECT_EQ(message_of(block_on(client->get_symbol_info(CurrencyPair::make("DOGE", "USDT"), std::nullopt))),
            "Unable to find symbol info for DOGE_USDT");

  EXPECT_EQ(message_of(block_on(client->get_open_positions(kBtc, std::nullopt))),
            "Rest API does not support get open positions!");
  EXPECT_EQ(message_of(block_on(client->replace_order({}))), "BitmartSpot does not support replace_order");
  EXPECT_EQ(message_of(block_on(client->get_funding_rate(kBtc))), "BitmartSpot has yet to implement get_funding_rate");
  EXPECT_EQ(message_of(block_on(client->place_batch_order({}))),
            "BitmartSpot has yet to implement place_batch_order");
  EXPECT_EQ(fake.count(), 1u);
}

TEST(BitmartSpotClient, ServesTheUnifiedFactory) {
  FakeBitmart fake;
  fake.serve("GET", std::string{kSymbolsPath}, fixture(kSymbols));
  fake.serve_signed("POST", "/api/v3/order", spot_fixture("post_api_v3_order"));
  auto credentials = ExchangeCredentials::create(
      Exchange::BitmartSpot, ApiCredentials{.api_key = std::string{kKey}, .api_secret = std::string{kSecret}});
  ASSERT_TRUE(credentials) << credentials.error().message();
  auto unified = block_on(
      zt_exchanges::client::Client::unified_rest_client(*credentials, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(unified) << unified.error().debug();
  EXPECT_EQ((*unified)->client_id(), "bitmart-spot");

  auto placed = block_on((*unified)->unified_create_order(order(OrderTypeKind::Limit, OrderSide::Buy, 1.5, 20)));
  ASSERT_TRUE(placed) << placed.error().to_string();
  EXPECT_EQ(placed->exchange, Exchange::BitmartSpot);
  EXPECT_EQ(placed->exchange_order_id.value, "740155425738313728");

  auto refused = block_on((*unified)->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "An error occurred while calling the exchange's rest API: Rest API does not support get open positions!");
}

}  // namespace
}  // namespace bitmart_spot_test
