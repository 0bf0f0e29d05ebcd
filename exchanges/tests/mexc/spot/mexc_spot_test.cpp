// The MEXC spot client against the fake MEXC service on the spot host (which recomputes every signature): the
// instrument list and its cache entry, each order's query as sent, the checks made before anything is signed,
// the cancels, open orders, balances and depth, the refused operations, and the unified face through the factory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "support/fake_mexc.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/mexc/spot/rest/client.hpp"

namespace mexc_spot_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using mexc_futures_test::config;
using mexc_futures_test::FakeMexcSpot;
using mexc_futures_test::FakeReply;
using mexc_futures_test::fixture;
using mexc_futures_test::kKey;
using mexc_futures_test::kSecret;
using mexc_futures_test::mexc_spot_error;
using mexc_futures_test::RecordedRequest;
using mexc_futures_test::unsigned_part;
using zt_core::block_on;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using Client = zt_exchanges::mexc::spot::rest::Client;
namespace models = zt_exchanges::mexc::spot::rest::models;

constexpr std::string_view kHost = "api.mexc.com";
constexpr std::string_view kCacheKey = "api.mexc.com_symbol_info";
constexpr std::string_view kSymbols = "http_get_api_v3_exchangeInfo_mexc_spot.json";
const CurrencyPair kMx = CurrencyPair::make("MX", "USDT");

// The message of the failure: the exchange error's own where the failure carries one.
template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  if (result) return "ok";
  if (const auto* error = result.error().template payload<ExchangeError>()) return error->message;
  return result.error().message();
}

std::shared_ptr<const Client> make_client(FakeMexcSpot& fake, zt_core::cache::SharedCache cache = nullptr) {
  fake.serve("GET", "/api/v3/exchangeInfo", fixture(kSymbols));
  auto client = block_on(Client::create(config(cache ? cache : zt_core::cache::make_shared_cache(100))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

OrderRequest order(OrderTypeKind kind, OrderSide side, double quantity, double price) {
  OrderRequest r;
  r.currency_pair = kMx;
  r.side = side;
  r.order_type = OrderType::of(kind);
  r.quantity = quantity;
  r.price = price;
  return r;
}

// One instrument record as MEXC writes it, with `overrides` spliced in front (a later key would duplicate).
std::string symbol_record(std::string_view overrides) {
  return std::string{R"({"symbols":[{)"} + std::string{overrides} +
         R"("symbol":"AUSDT","status":"ENABLED","baseAsset":"A","baseAssetPrecision":2,"quotePrecision":2,)"
         R"("baseCommissionPrecision":2,"quoteCommissionPrecision":2,"orderTypes":[],"isSpotTradingAllowed":true,)"
         R"("isMarginTradingAllowed":false,"permissions":[],"filters":[],"quoteAmountPrecision":"1",)"
         R"("maxQuoteAmount":"1","makerCommission":"0","takerCommission":"0","quoteAmountPrecisionMarket":"1",)"
         R"("maxQuoteAmountMarket":"1","fullName":"A"}],"timezone":"CST","serverTime":1,"rateLimits":[],)"
         R"("exchangeFilters":[]})";
}

TEST(MexcSpotModels, ReadsTheListWritesItBackAndConvertsIt) {
  auto list = zt_core::json::from_str<models::SymbolInfoResult>(fixture(kSymbols));
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->symbols.read.size(), 2u);
  // A lenient number reads from a number or a text alike.
  EXPECT_EQ(list->symbols.read[1].max_quote_amount_market, 1000.0);
  EXPECT_EQ(list->symbols.read[0].base_size_precision, 0.000001);
  // MEXC's documented record: its filters are objects, kept as sent.
  ASSERT_EQ(list->symbols.read[0].symbol_filters.size(), 1u);
  EXPECT_EQ(zt_core::json::to_string(list->symbols.read[0].symbol_filters[0]),
            R"({"askMultiplierDown":"0.005","bidMultiplierUp":"0.005","filterType":"PERCENT_PRICE_BY_SIDE"})");

  // The cache text: snake-case names only, decimals as texts, reading back into an equal record.
  const std::string written = zt_core::json::to_string(*list);
  EXPECT_NE(written.find(R"("base_size_precision":"0.000001")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("max_quote_amount_market":"1000")"), std::string::npos);
  EXPECT_EQ(written.find("baseAsset"), std::string::npos);
  EXPECT_EQ(written.find("contractAddress"), std::string::npos);
  EXPECT_EQ(zt_core::json::from_str<models::SymbolInfoResult>(written).value(), *list);

  const auto unified = models::into_unified(*list).value();
  const UnifiedSymbolInfo& mx = unified.at("MXUSDT");
  EXPECT_EQ(mx.symbol, kMx);
  EXPECT_EQ(mx.qty_step, 0.01);  // its lot of 0.01, below its least size of 0.1
  EXPECT_EQ(mx.tick_size, 0.0001);
  EXPECT_DOUBLE_EQ(mx.tick_size, 0.0001);
  EXPECT_EQ(mx.min_qty, 0.1);
  EXPECT_EQ(mx.max_qty, std::numeric_limits<double>::max());
  EXPECT_EQ(mx.min_amount, 1.0);
  EXPECT_EQ(mx.max_amount, 5000000.0);
  EXPECT_EQ(mx.exchange, Exchange::MexcSpot);
  EXPECT_EQ(unified.at("BTCUSDT").qty_step, 0.00000001);

  struct Case {
    std::string_view overrides;
    std::string_view outcome;  // "ok", or a piece of the reader's error
  };
  const Case cases[] = {
      {R"("quoteAsset":"USDT","quoteAssetPrecision":2,"baseSizePrecision":"0.01",)", "ok"},
      {R"("quoteAsset":"USDT","quote_asset":"USDT","quoteAssetPrecision":2,"baseSizePrecision":"0.01",)",
       "duplicate field `quote_asset`"},
      {R"("quoteAsset":"USDT","quoteAssetPrecision":"2","baseSizePrecision":"0.01",)", "expected u16"},
      {R"("quoteAsset":"USDT","baseSizePrecision":"0.01",)", "missing field `quote_asset_precision`"},
      {R"("quoteAsset":"USDT","quoteAssetPrecision":2,"baseSizePrecision":"1,000.5",)", "ok"},
      // More places than a decimal holds: the instrument stays.
      {R"("quoteAsset":"USDT","quoteAssetPrecision":256,"baseSizePrecision":"0.01",)", "ok"},
      // A venue's number is a finite decimal or it does not read.
      {R"("quoteAsset":"USDT","quoteAssetPrecision":2,"baseSizePrecision":"INF",)", R"("INF" is not a finite number)"},
  };
  // A symbol that does not read is left out with the reader's error; the list reads on.
  for (const Case& c : cases) {
    auto read = zt_core::json::from_str<models::SymbolInfoResult>(symbol_record(c.overrides));
    ASSERT_TRUE(read) << read.error().message();
    const std::string outcome = read->symbols.unread.empty() ? "ok" : read->symbols.unread[0].error;
    EXPECT_NE(outcome.find(c.outcome), std::string::npos) << c.overrides << " -> " << outcome;
  }
  auto odd = zt_core::json::from_str<models::SymbolInfoResult>(symbol_record(cases[5].overrides)).value();
  EXPECT_EQ(zt_core::json::from_str<models::SymbolInfoResult>(zt_core::json::to_string(odd)).value(), odd);
  const UnifiedSymbolInfo info = models::into_unified(odd).value().at("AUSDT");
  EXPECT_EQ(info.qty_step, 0.01);
  EXPECT_TRUE(std::isnan(info.tick_size));  // 256 places: more than a decimal holds, a tick no price takes
}

TEST(MexcSpotClient, LoadsTheListOnceThroughTheSpotHostsCacheEntry) {
  FakeMexcSpot fake;
  auto cache = zt_core::cache::make_shared_cache(100);
  auto client = make_client(fake, cache);
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().target, "/api/v3/exchangeInfo");  // unsigned, no query
  EXPECT_EQ(client->client_id(), "mexc-spot");
  EXPECT_EQ(client->exchange(), Exchange::MexcSpot);
  EXPECT_EQ(block_on(client->base_url()).value(), kHost);
  EXPECT_EQ(client->symbol_info().at("MXUSDT").base_size_precision, 0.1);
  auto stored = cache->get(std::string{kCacheKey});
  ASSERT_TRUE(stored && *stored);
  EXPECT_NE((*stored)->find(R"("base_asset":"MX")"), std::string::npos);

  // The debug form shows neither the key nor the secret.
  const std::string debug = client->debug();
  EXPECT_EQ(debug.find(kSecret), std::string::npos);
  EXPECT_EQ(debug.find(kKey), std::string::npos);

  auto again = block_on(Client::create(config(cache)));
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ((*again)->unified_symbol_info(), client->unified_symbol_info());
  EXPECT_EQ((*again)->symbol_info(), client->symbol_info());

  // A cached text that does not read is a miss: fetched again and replaced, not a failure of every later build.
  ASSERT_TRUE(cache->insert(std::string{kCacheKey}, "{not a list"));
  auto repaired = block_on(Client::create(config(cache)));
  ASSERT_TRUE(repaired) << repaired.error().debug();
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_NE(cache->get(std::string{kCacheKey})->value_or("").find("MXUSDT"), std::string::npos);
}

TEST(MexcSpotClient, RefusesEnvironmentsMexcLacksAndAFailedFetch) {
  FakeMexcSpot fake;
  auto cache = zt_core::cache::make_shared_cache(100);
  // The Testnet host would be the production one: a testnet run would trade real funds.
  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Testnet)))),
            "not implemented: Testnet environment is not supported on MEXC");
  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Demo)))),
            "not implemented: Demo environment is not supported on MEXC");
  EXPECT_EQ(fake.count(), 0u);

  fake.serve("GET", "/api/v3/exchangeInfo", R"({"timezone":"CST"})");
  const std::string unreadable = message_of(block_on(Client::create(config(cache))));
  EXPECT_TRUE(unreadable.starts_with("Unable to parse symbol info: ")) << unreadable;
  EXPECT_EQ(cache->get(std::string{kCacheKey}).value(), std::nullopt);
}

class MexcSpotOrders : public ::testing::Test {
 protected:
  MexcSpotOrders() : client_{make_client(fake_)} {
    fake_.serve_signed("POST", "/api/v3/order", fixture("http_post_api_v3_order_mexc_spot.json"));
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

  FakeMexcSpot fake_;
  std::shared_ptr<const Client> client_;
};

TEST_F(MexcSpotOrders, SendsEachOrderTypesQuery) {
  using enum OrderTypeKind;
  using enum OrderSide;
  // A market buy sends the cut quantity in the base asset, not quantity × price: that would buy about price
  // times as much as asked.
  EXPECT_EQ(place(order(Market, Buy, 1.599, 20)), "quantity=1.59&side=BUY&symbol=MXUSDT&type=MARKET");
  EXPECT_EQ(place(order(Market, Sell, 1.5, 20)), "quantity=1.5&side=SELL&symbol=MXUSDT&type=MARKET");

  OrderRequest limit = order(Limit, Buy, 1.239, 0.123456789 * 100);
  limit.client_order_id = ClientOrderId{"my-spot-1"};
  EXPECT_EQ(place(limit), "newClientOrderId=my-spot-1&price=12.3456789&quantity=1.23&side=BUY&symbol=MXUSDT&"
                          "type=LIMIT");
  // The query's own order: "timestamp" in its sorted place, "signature" last (the fake checked its value).
  const std::string query = fake_.last().query;
  EXPECT_LT(query.find("&symbol="), query.find("&timestamp="));
  EXPECT_LT(query.find("&timestamp="), query.find("&type="));
  EXPECT_LT(query.find("&type="), query.find("&signature="));

  // MEXC has no "timeInForce": a limit order's time in force is its type (MEXC's order type list).
  limit.client_order_id.reset();
  struct Case {
    TimeInForce time_in_force;
    bool post_only;
    std::string_view type;
  };
  const Case cases[] = {{TimeInForce::PostOnly, false, "LIMIT_MAKER"},
                        {TimeInForce::GTC, true, "LIMIT_MAKER"},
                        {TimeInForce::IOC, false, "IMMEDIATE_OR_CANCEL"},
                        {TimeInForce::FOK, false, "FILL_OR_KILL"},
                        {TimeInForce::UNKNOWN, false, "LIMIT"}};
  for (const Case& c : cases) {
    limit.time_in_force = c.time_in_force;
    limit.post_only = c.post_only;
    EXPECT_EQ(place(limit), "price=12.3456789&quantity=1.23&side=BUY&symbol=MXUSDT&type=" + std::string{c.type})
        << c.type;
  }
  EXPECT_EQ(place(order(LimitMaker, Sell, 1.5, 20)), "price=20&quantity=1.5&side=SELL&symbol=MXUSDT&type=LIMIT_MAKER");

  // Only the listed extras pass, in their exact case.
  OrderRequest market = order(Market, Sell, 2, 20);
  market.extra_params = ExtraParams{{"quoteOrderQty", "30"}, {"quoteorderqty", "31"}, {"reduceOnly", "true"}};
  EXPECT_EQ(place(market), "quantity=2&quoteOrderQty=30&side=SELL&symbol=MXUSDT&type=MARKET");
}

// MEXC spot's order types are LIMIT, MARKET, LIMIT_MAKER, IMMEDIATE_OR_CANCEL and FILL_OR_KILL: a stop or block
// trade would go out as a type MEXC refuses, so it is refused before anything is signed.
TEST_F(MexcSpotOrders, RefusesOrderTypesMexcSpotHasNot) {
  using enum OrderTypeKind;
  OrderRequest stop_limit = order(StopLimit, OrderSide::Sell, 2, 20);
  stop_limit.order_type = OrderType::stop_limit(Direction::Down, 19);
  stop_limit.extra_params = ExtraParams{{"stopPrice", "10"}};
  EXPECT_EQ(place(stop_limit), "!MexcSpot cannot place a StopLimit order: MEXC spot orders are LIMIT, MARKET, "
                               "LIMIT_MAKER, IMMEDIATE_OR_CANCEL or FILL_OR_KILL");
  OrderRequest stop_market = order(StopMarket, OrderSide::Buy, 2, 20);
  stop_market.order_type = OrderType::stop_market(Direction::Up, 21);
  EXPECT_TRUE(place(stop_market).starts_with("!MexcSpot cannot place a StopMarket order: ")) << place(stop_market);
  EXPECT_TRUE(place(order(BlockTrade, OrderSide::Buy, 2, 20)).starts_with("!MexcSpot cannot place a BlockTrade"));
  EXPECT_EQ(fake_.count(), 1u);  // the instrument list only
}

TEST_F(MexcSpotOrders, RefusesBeforeSigningWhatTheInstrumentOrTheQueryCannotTake) {
  using enum OrderTypeKind;
  using enum OrderSide;
  OrderRequest unknown = order(Limit, Buy, 1, 20);
  unknown.currency_pair = CurrencyPair::make("DOGE", "USDT");
  EXPECT_EQ(place(unknown), R"(!This currency pair is invalid: CurrencyPair { base: "DOGE", quote: "USDT" })");
  EXPECT_EQ(place(order(Limit, Buy, 0.05, 20)), "!The quantity is invalid: 0.05, quantity must be within: 0.1, and: inf");
  // A notional outside its bounds names those bounds, not the smallest quantity: a market order's
  // ("maxQuoteAmountMarket" 1,000), any other's ("maxQuoteAmount" 5,000,000).
  EXPECT_EQ(place(order(Limit, Buy, 300000, 20)),
            "!The notional is invalid: 6000000.0, notional must be within: 1.0, and: 5000000.0");
  EXPECT_EQ(place(order(Market, Buy, 100, 20)),
            "!The notional is invalid: 2000.0, notional must be within: 1.0, and: 1000.0");
  EXPECT_TRUE(place(order(Limit, Buy, 1, std::nan(""))).starts_with("!The notional is invalid: NaN"));
  // A value the query cannot carry as it is never leaves malformed.
  OrderRequest blank = order(Limit, Buy, 1, 20);
  blank.client_order_id = ClientOrderId{"my order"};
  EXPECT_FALSE(place(blank).ends_with("(sent)"));
  EXPECT_TRUE(place(blank).starts_with("!"));
  EXPECT_EQ(fake_.count(), 1u);  // the instrument list only
  // Without a price, MEXC values a market order at its own market price.
  EXPECT_EQ(place(order(Market, Buy, 1, 0)), "quantity=1&side=BUY&symbol=MXUSDT&type=MARKET");
}

// MEXC's documented acknowledgement: a text order id, no client order id, status or time in force.
TEST_F(MexcSpotOrders, ReadsThePlacementIntoAUnifiedOrder) {
  OrderRequest request = order(OrderTypeKind::Limit, OrderSide::Buy, 1.5, 20);
  request.client_order_id = ClientOrderId{"my-spot-1"};
  auto placed = block_on(client_->place_order(request));
  ASSERT_TRUE(placed) << placed.error().debug();
  EXPECT_EQ(placed->exchange, Exchange::MexcSpot);
  EXPECT_EQ(placed->exchange_order_id.value, "06a480e69e604477bfb48dddd5f0b750");
  EXPECT_EQ(placed->client_order_id.value, "my-spot-1");  // the request's: the reply names none
  EXPECT_EQ(placed->quantity, 1.5);
  EXPECT_EQ(placed->price, 20.0);
  EXPECT_EQ(placed->order_type, OrderType::limit());
  EXPECT_EQ(placed->time_in_force, std::nullopt);
  EXPECT_EQ(placed->is_reduce_only, std::nullopt);

  fake_.serve_signed("POST", "/api/v3/order", R"({"symbol":"MXUSDT","orderId":"1"})");
  auto unreadable = block_on(client_->place_order(order(OrderTypeKind::Limit, OrderSide::Buy, 1.5, 20)));
  EXPECT_TRUE(message_of(unreadable).starts_with("Unable to parse order: ")) << message_of(unreadable);
}

TEST_F(MexcSpotOrders, CancelsByEitherIdAndEveryOrderOfAPair) {
  fake_.serve_signed("DELETE", "/api/v3/order", fixture("http_delete_api_v3_order_mexc_spot.json"));
  CancelOrderRequest by_client{.currency_pair = kMx, .order_id = ClientOrderId{"my-spot-1"}};
  by_client.extra_params = ExtraParams{{"recvWindow", "1"}};
  auto cancelled = block_on(client_->cancel_order(by_client));
  ASSERT_TRUE(cancelled) << cancelled.error().debug();
  EXPECT_EQ(fake_.last().method, "DELETE");
  EXPECT_EQ(unsigned_part(fake_.last().query), "origClientOrderId=my-spot-1&symbol=MXUSDT");
  // The order is named by the id it was placed with; MEXC's documented cancel reply gives the id as a number.
  EXPECT_EQ(cancelled->client_order_id.value, "my-spot-1");
  EXPECT_EQ(cancelled->exchange_order_id.value, "12345");
  EXPECT_EQ(cancelled->price, 20.0);
  EXPECT_EQ(cancelled->quantity, 1.5);
  EXPECT_EQ(cancelled->orig.status, "CANCELED");
  EXPECT_EQ(cancelled->exchange, Exchange::MexcSpot);

  ASSERT_TRUE(block_on(client_->cancel_order({.currency_pair = kMx, .order_id = ExchangeOrderId{"12345"}})));
  EXPECT_EQ(unsigned_part(fake_.last().query), "orderId=12345&symbol=MXUSDT");

  const std::size_t before = fake_.count();
  EXPECT_EQ(message_of(block_on(client_->cancel_order({.order_id = ExchangeOrderId{"12345"}}))),
            "Symbol is required!");
  EXPECT_EQ(fake_.count(), before);

  // The cancel-all reply is not read; a {code 200, msg} body is MEXC's success, not an error.
  fake_.serve_signed("DELETE", "/api/v3/openOrders", R"({"code":200,"msg":"success"})");
  ASSERT_TRUE(block_on(client_->cancel_all_orders({.currency_pair = kMx})));
  EXPECT_EQ(unsigned_part(fake_.last().query), "symbol=MXUSDT");
  fake_.on_signed("DELETE", "/api/v3/openOrders",
                  [](const RecordedRequest&) { return mexc_spot_error(-2011, "Unknown order sent."); });
  EXPECT_EQ(message_of(block_on(client_->cancel_all_orders({.currency_pair = kMx}))), "Unknown order sent.");
}

TEST_F(MexcSpotOrders, ListsOpenOrdersWithTheFiltersMexcTakes) {
  fake_.serve_signed("GET", "/api/v3/openOrders", fixture("http_get_api_v3_openOrders_mexc_spot.json"));
  auto open = block_on(client_->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open) << open.error().debug();
  EXPECT_EQ(unsigned_part(fake_.last().query), "");
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].exchange_order_id.value, "1");
  EXPECT_EQ((*open)[0].client_order_id.value, "my-spot-1");
  EXPECT_EQ((*open)[0].price, 0.1);
  EXPECT_EQ((*open)[0].quantity, 1.5);
  EXPECT_EQ((*open)[0].time_in_force, TimeInForce::GTC);
  EXPECT_EQ((*open)[0].exchange, Exchange::MexcSpot);

  ExtraParams extra{{"limit", "0100"}, {"startTime", "1702434123456"}, {"orderLinkId", "x"}, {"side", "BUY"}};
  ASSERT_TRUE(block_on(client_->get_open_orders(kMx, extra)));
  EXPECT_EQ(unsigned_part(fake_.last().query), "limit=0100&orderLinkId=x&startTime=1702434123456&symbol=MXUSDT");

  struct Case {
    std::string_view limit;
    std::string_view message;
  };
  const Case cases[] = {
      {"1", "ok"},
      {"1000", "ok"},
      {"0", "Invalid limit request params input, only 1 to 1000 are valid!"},
      {"1001", "Invalid limit request params input, only 1 to 1000 are valid!"},
      {"-5", R"(Unable to parse limit value: "-5", error: ParseIntError { kind: InvalidDigit })"},
      {"abc", R"(Unable to parse limit value: "abc", error: ParseIntError { kind: InvalidDigit })"},
  };
  for (const Case& c : cases) {
    const std::size_t before = fake_.count();
    auto result = block_on(client_->get_open_orders(std::nullopt, ExtraParams{{"limit", std::string{c.limit}}}));
    EXPECT_EQ(message_of(result), c.message) << c.limit;
    EXPECT_EQ(fake_.count(), before + (result ? 1 : 0)) << c.limit;
  }
}

TEST_F(MexcSpotOrders, ReadsBalancesAndTheBook) {
  fake_.serve_signed("GET", "/api/v3/account", fixture("http_get_api_v3_account_mexc_spot.json"));
  auto balances = block_on(client_->get_account_balance(std::vector<std::string>{"BTC"}, ExtraParams{{"a", "b"}}));
  ASSERT_TRUE(balances) << balances.error().debug();
  EXPECT_EQ(unsigned_part(fake_.last().query), "");
  ASSERT_EQ(balances->size(), 2u);
  EXPECT_EQ((*balances)[0].coin, "USDT");
  EXPECT_EQ((*balances)[0].wallet_balance, 1.75);
  EXPECT_EQ((*balances)[0].available_balance, 1.5);
  EXPECT_EQ((*balances)[1].wallet_balance, 0.0);  // coins at zero are listed too
  EXPECT_EQ((*balances)[1].exchange, Exchange::MexcSpot);

  fake_.serve("GET", "/api/v3/depth", fixture("http_get_api_v3_depth_mexc_spot.json"));
  auto book = block_on(client_->get_order_book_snapshot(kMx, std::nullopt));
  ASSERT_TRUE(book) << book.error().debug();
  EXPECT_EQ(fake_.last().query, "limit=20&symbol=MXUSDT");  // public: the fake refuses a timestamp or signature
  EXPECT_EQ(book->update_id, 1u);
  EXPECT_EQ(book->symbol, kMx);
  ASSERT_EQ(book->bids.size(), 1u);
  EXPECT_EQ(book->bids[0].price, 1.5);
  EXPECT_EQ(book->bids[0].quantity, 2.0);
  EXPECT_TRUE(book->asks.empty());
  EXPECT_EQ(book->exchange, Exchange::MexcSpot);
  ASSERT_TRUE(block_on(client_->get_order_book_snapshot(
      kMx, ExtraParams{{"limit", "5"}, {"LIMIT", "7"}, {"symbol", "BTCUSDT"}})));
  EXPECT_EQ(fake_.last().query, "limit=5&symbol=MXUSDT");

  fake_.on("GET", "/api/v3/depth",
           [](const RecordedRequest&) { return mexc_spot_error(-1003, "Too much request weight"); });
  auto limited = block_on(client_->get_order_book_snapshot(kMx, std::nullopt));
  ASSERT_FALSE(limited);
  const auto* error = limited.error().payload<ExchangeError>();
  ASSERT_NE(error, nullptr) << limited.error().debug();
  EXPECT_EQ(error->kind(), ExchangeErrorKind::RateLimit);
  EXPECT_EQ(error->message, "TOO_MANY_REQUETS");
  EXPECT_EQ(error->code, -1003);
}

TEST(MexcSpotClient, AnswersInstrumentsAndRefusalsWithoutARequest) {
  FakeMexcSpot fake;
  auto client = make_client(fake);
  auto one = block_on(client->get_symbol_info(kMx, std::nullopt));
  ASSERT_TRUE(one) << one.error().debug();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->begin()->first, "MXUSDT");
  EXPECT_EQ(block_on(client->get_symbol_info(std::nullopt, std::nullopt))->size(), 2u);
  EXPECT_EQ(message_of(block_on(client->get_symbol_info(CurrencyPair::make("DOGE", "USDT"), std::nullopt))),
            "Unable to find symbol info for DOGEUSDT");

  EXPECT_EQ(message_of(block_on(client->get_open_positions(kMx, std::nullopt))),
            "Rest API does not support get open positions!");
  EXPECT_EQ(message_of(block_on(client->replace_order({}))), "MexcSpot does not support replace_order");
  EXPECT_EQ(message_of(block_on(client->get_funding_rate(kMx))), "MexcSpot has yet to implement get_funding_rate");
  EXPECT_EQ(message_of(block_on(client->place_batch_order({}))), "MexcSpot has yet to implement place_batch_order");
  EXPECT_EQ(message_of(block_on(client->cancel_batch_order({}))), "MexcSpot has yet to implement cancel_batch_order");
  EXPECT_EQ(message_of(block_on(client->replace_batch_order({}))), "MexcSpot has yet to implement replace_batch_order");
  EXPECT_EQ(fake.count(), 1u);
}

TEST(MexcSpotClient, ServesTheUnifiedFactory) {
  FakeMexcSpot fake;
  fake.serve("GET", "/api/v3/exchangeInfo", fixture(kSymbols));
  fake.serve_signed("POST", "/api/v3/order", fixture("http_post_api_v3_order_mexc_spot.json"));
  fake.serve_signed("DELETE", "/api/v3/order", fixture("http_delete_api_v3_order_mexc_spot.json"));
  auto credentials = ExchangeCredentials::create(
      Exchange::MexcSpot, ApiCredentials{.api_key = std::string{kKey}, .api_secret = std::string{kSecret}});
  ASSERT_TRUE(credentials) << credentials.error().message();
  auto unified = block_on(
      zt_exchanges::client::Client::unified_rest_client(*credentials, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(unified) << unified.error().debug();
  EXPECT_EQ((*unified)->client_id(), "mexc-spot");

  auto placed = block_on((*unified)->unified_create_order(order(OrderTypeKind::Limit, OrderSide::Buy, 1.5, 20)));
  ASSERT_TRUE(placed) << placed.error().to_string();
  EXPECT_EQ(placed->exchange, Exchange::MexcSpot);
  EXPECT_EQ(placed->exchange_order_id.value, "06a480e69e604477bfb48dddd5f0b750");
  const std::string orig = zt_core::json::to_string(placed->orig);
  EXPECT_NE(orig.find(R"("order_id":"06a480e69e604477bfb48dddd5f0b750")"), std::string::npos) << orig;

  auto cancelled = block_on((*unified)->unified_cancel_order({.currency_pair = kMx, .order_id = ClientOrderId{"a"}}));
  ASSERT_TRUE(cancelled) << cancelled.error().to_string();
  EXPECT_EQ(cancelled->client_order_id.value, "my-spot-1");

  auto refused = block_on((*unified)->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "An error occurred while calling the exchange's rest API: Rest API does not support get open positions!");
}

}  // namespace
}  // namespace mexc_spot_test
