// The OKX spot client against the fake OKX service: the spot instrument record, construction from one list
// through the cache, order bodies as bytes (market buys in the base currency, the borrow keys), the checks made
// before sending, per-entry outcomes, the queries, the refusals and the unified factory.
#include "zt_exchanges/okx/spot/rest/client.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "okx/fake_okx.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/okx/spot/rest/models.hpp"

namespace okx_spot_test {
namespace {

using okx_test::envelope;
using okx_test::FakeOkx;
using okx_test::fixture;
using okx_test::kKey;
using okx_test::kPassphrase;
using okx_test::kSecret;
using zt_core::block_on;
using zt_core::domain::exchanges::common::ExchangeError;
using Kind = zt_core::domain::exchanges::common::ExchangeErrorKind;
namespace entities = zt_core::domain::exchanges::entities;
using entities::CurrencyPair;
using entities::Environment;
using entities::Exchange;
using entities::OrderSide;
using entities::OrderType;
namespace spot = zt_exchanges::okx::spot::rest;
namespace models = zt_exchanges::okx::models;
using List = models::InstrumentList<spot::models::SymbolInfoResult>;

constexpr std::string_view kInstruments = "/api/v5/public/instruments";
constexpr std::string_view kCacheKey = "aws.okx.com_symbol_info_okx_spot";
const CurrencyPair kBtc{"BTC", "USDT"};

spot::client::RestConfigCachedWithAPIPassphrase config(zt_core::cache::SharedCache cache,
                                                       Environment environment = Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .api_passphrase = std::string{kPassphrase},
          .environment = environment};
}

std::shared_ptr<const spot::Client> make_client(FakeOkx& fake) {
  fake.serve("GET", std::string{kInstruments}, fixture("http_get_public_instruments_spot.json"));
  auto client = block_on(spot::Client::create(config(zt_core::cache::make_shared_cache(100))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  if (result) return "ok";
  if (const auto* exchange = result.error().template find_payload<ExchangeError>()) return exchange->message;
  return result.error().message();
}

entities::OrderRequest order(OrderType type, OrderSide side, double quantity, double price = 25000.5) {
  return entities::OrderRequest{.currency_pair = kBtc,
                                .side = side,
                                .order_type = type,
                                .quantity = quantity,
                                .price = price};
}

// One instrument in OKX's keys with the given members replacing the fixture's.
std::string instrument(std::string_view members) {
  return R"({"code":"0","msg":"","data":[{"alias":"","baseCcy":"BTC","category":"1","ctType":"","ctValCcy":"",)"
         R"("expTime":"","instFamily":"","instId":"BTC-USDT","instType":"SPOT","lever":"10","listTime":"1",)"
         R"("lotSz":"0.00000001","maxIcebergSz":"9","maxLmtSz":"500","maxStopSz":"9","maxTriggerSz":"9",)"
         R"("maxTwapSz":"9","minSz":"0.00001","optType":"","quoteCcy":"USDT","settleCcy":"","state":"live",)"
         R"("stk":"","uly":"")" +
         std::string{members} + "}]}";
}

TEST(OkxSpotInstruments, ReadsTheContractFieldsAsOptionalAndWritesThemBackAsNull) {
  auto list = zt_core::json::from_str<List>(fixture("http_get_public_instruments_spot.json"));
  ASSERT_TRUE(list) << list.error().to_string();
  const auto& btc = list->result.read.at(0);
  EXPECT_TRUE(std::isnan(btc.contract_value));
  EXPECT_TRUE(std::isnan(btc.contract_multiplier));
  EXPECT_EQ(btc.max_market_size, 1000000);
  EXPECT_TRUE(std::isnan(list->result.read.at(1).max_market_size));

  const std::string text = zt_core::json::to_string(*list);
  EXPECT_NE(text.find(R"("contract_value":null,"contract_multiplier":null)"), std::string::npos) << text;
  auto back = zt_core::json::from_str<List>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, *list);

  struct Case {
    std::string members;
    std::string want;  // "ok" or the start of the reader's error
  };
  const Case cases[] = {
      {R"(,"tickSz":"1,000.5","maxMktSz":"UNKNOWN")", "ok"},
      {R"(,"tickSz":"0.1","ctVal":null,"ctMult":"")", "ok"},
      {R"(,"tickSz":"INF")", R"("INF" is not a finite number)"},
      {R"(,"tickSz":"0.1","ctVal":"NaN")", R"("NaN" is not a finite number)"},
      {R"(,"tickSz":"")", "error while parsing a float"},
      {R"(,"tickSz":"0.1","maxLmtSz":null)", "duplicate field `max_limit_size`"},
      {R"(,"tickSz":"0.1","ctVal":true)", "data did not match any variant of untagged enum StringOrFloatOpt"},
      {R"(,"tickSz":"0.1","instrument_id":"X")", "duplicate field `instrument_id`"},
  };
  // Each instrument that does not read is left out with the reader's error; the list reads on.
  const auto error_of = [](const std::string& text) {
    auto list = zt_core::json::from_str<List>(text);
    if (!list) return "the list failed: " + list.error().to_string();
    return list->result.unread.empty() ? std::string{"ok"} : list->result.unread.front().error;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    EXPECT_TRUE(error_of(instrument(c.members)).starts_with(c.want)) << error_of(instrument(c.members));
  }
  EXPECT_TRUE(error_of(R"({"code":"0","data":[{"instType":"SPOT"}]})").starts_with("missing field `instrument_id`"));
}

TEST(OkxSpotInstruments, ConvertToUnifiedRules) {
  auto list = zt_core::json::from_str<List>(fixture("http_get_public_instruments_spot.json"));
  ASSERT_TRUE(list);
  auto rules = spot::models::into_unified(*list, Exchange::OkxSpot);
  ASSERT_TRUE(rules) << rules.error().message();
  const auto& btc = rules->at("BTC-USDT");
  EXPECT_EQ(btc.symbol, kBtc);
  EXPECT_EQ(btc.qty_step, 0.00000001);  // of "lotSz", not of "minSz"
  EXPECT_EQ(btc.tick_size, 0.1);
  EXPECT_EQ(btc.min_qty, 0.00001);
  // "maxLmtSz" is in BTC; "maxMktSz" in USDT (OKX, Get instruments), a market order's value and no BTC figure.
  EXPECT_EQ(btc.max_qty, 100);
  EXPECT_EQ(btc.max_market_qty, std::nullopt);
  EXPECT_EQ(btc.max_amount, 1000000);
  EXPECT_EQ(btc.min_amount, 0.0);
  EXPECT_FALSE(btc.quanto_multiplier);
  EXPECT_EQ(rules->at("ETH-USDT").max_qty, 10000);

  // A tick beyond what a decimal holds has no decimal places: the conversion fails.
  auto endless = zt_core::json::from_str<List>(instrument(R"(,"tickSz":"1e30")"));
  ASSERT_TRUE(endless);
  EXPECT_FALSE(spot::models::into_unified(*endless, Exchange::OkxSpot));
  EXPECT_EQ(spot::models::into_unified(*list, Exchange::OkxOption).error().message(),
            "Unsupported exchange: OkxOption");
  EXPECT_TRUE(spot::models::into_unified(List{}, Exchange::OkxOption));
}

TEST(OkxSpotClient, BuildsBothMapsFromOneListThroughTheCache) {
  FakeOkx fake;
  fake.serve("GET", std::string{kInstruments}, fixture("http_get_public_instruments_spot.json"));
  auto cache = zt_core::cache::make_shared_cache(100);
  auto client = block_on(spot::Client::create(config(cache)));
  ASSERT_TRUE(client) << client.error().debug();
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().query, "instType=SPOT");
  EXPECT_EQ((*client)->client_id(), "okx-spot");
  EXPECT_EQ((*client)->exchange(), Exchange::OkxSpot);
  EXPECT_EQ((*client)->symbol_info().size(), 2u);
  auto stored = cache->get(std::string{kCacheKey});
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE((*stored)->starts_with(R"({"ret_code":"0",)"));

  // A hit sends nothing, and an instrument the venue lists only now is in neither map: the two agree.
  FakeOkx later;
  ASSERT_TRUE(cache->insert(std::string{kCacheKey}, instrument(R"(,"tickSz":"0.1")")));
  later.serve("GET", std::string{kInstruments}, fixture("http_get_public_instruments_spot.json"));
  auto cached = block_on(spot::Client::create(config(cache)));
  ASSERT_TRUE(cached) << cached.error().debug();
  EXPECT_EQ(later.count(), 0u);
  EXPECT_EQ((*cached)->symbol_info().size(), 1u);
  EXPECT_EQ((*cached)->unified_symbol_info().size(), 1u);
  auto eth = order(OrderType::limit(), OrderSide::Buy, 1);
  eth.currency_pair = CurrencyPair{"ETH", "USDT"};
  EXPECT_EQ(message_of(block_on((*cached)->place_order(eth))),
            "This currency pair is invalid: CurrencyPair { base: \"ETH\", quote: \"USDT\" }");
  EXPECT_EQ(message_of(block_on((*cached)->get_symbol_info(CurrencyPair{"DOGE", "EUR"}, std::nullopt))),
            "Unable to find symbol info for DOGE-EUR");

  auto testnet = block_on(spot::Client::create(config(zt_core::cache::make_shared_cache(10), Environment::Testnet)));
  ASSERT_FALSE(testnet);
  EXPECT_EQ(testnet.error().message(), "not implemented: Testnet is not supported on OKX");
}

TEST(OkxSpotClient, PlacesOrdersInTheBaseCurrency) {
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("POST", "/api/v5/trade/order", fixture("http_post_trade_order.json"));

  // Cut to BTC-USDT's lot of 0.00000001 ("lotSz"), not to the places of its least size.
  auto limit = order(OrderType::limit(), OrderSide::Buy, 0.123456789);
  limit.client_order_id = entities::ClientOrderId{"Abc123"};
  limit.time_in_force = entities::TimeInForce::IOC;
  limit.reduce_only = limit.hedge_mode = true;  // no positions on spot: neither changes the body
  auto placed = block_on(client->place_order(limit));
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(fake.last().body,
            R"({"clOrdId":"Abc123","instId":"BTC-USDT","ordType":"ioc","px":"25000.5","side":"buy","sz":"0.12345678","tdMode":"cash"})");
  EXPECT_EQ(placed->symbol, "BTC/USDT");
  EXPECT_EQ(placed->quantity, 0.123456789);
  EXPECT_EQ(placed->exchange, Exchange::OkxSpot);

  struct Case {
    std::string name;
    entities::OrderRequest request;
    std::string body;
  };
  auto post_only = order(OrderType::limit(), OrderSide::Buy, 0.0001, 10000);
  post_only.post_only = true;
  auto post_only_tif = order(OrderType::limit(), OrderSide::Sell, 1, 30000);
  post_only_tif.time_in_force = entities::TimeInForce::PostOnly;
  auto fill_or_kill = order(OrderType::limit(), OrderSide::Sell, 1, 30000);
  fill_or_kill.time_in_force = entities::TimeInForce::FOK;
  // A caller who wants margin on the spot market names the mode.
  auto margin = order(OrderType::limit(), OrderSide::Sell, 1, 30000);
  margin.extra_params = entities::ExtraParams{{"tradeMode", "cross"}};
  auto protect = order(OrderType::limit(), OrderSide::Buy, 1, 1.0);
  protect.extra_params = entities::ExtraParams{{"stopLossPrice", "24000"}, {"takeProfitTriggerType", "last"},
                                               {"ccy", "USDT"}, {"banAmend", "true"}, {"reduceOnly", "true"}};
  auto borrow = order(OrderType::market(), OrderSide::Buy, 0.0001, 10000);
  borrow.extra_params = entities::ExtraParams{{"auto_repay", "auto_repay"}, {"auto_borrow", "auto_borrow"},
                                              {"tgtCcy", "quote_ccy"}, {"quickMgnType", "manual"}};
  const Case cases[] = {
      // Worth exactly 1.0 USDT: the smallest market buy.
      {"market buy", order(OrderType::market(), OrderSide::Buy, 0.0001, 10000),
       R"({"instId":"BTC-USDT","ordType":"market","side":"buy","sz":"0.0001","tdMode":"cash","tgtCcy":"base_ccy"})"},
      {"market sell", order(OrderType::market(), OrderSide::Sell, 0.0001, 1),
       R"({"instId":"BTC-USDT","ordType":"market","side":"sell","sz":"0.0001","tdMode":"cash"})"},
      // A spot market's own order trades cash: "cross" would make it a margin order that may borrow.
      {"post only", post_only,
       R"({"instId":"BTC-USDT","ordType":"post_only","px":"10000","side":"buy","sz":"0.0001","tdMode":"cash"})"},
      // OKX carries a limit order's time in force in its type.
      {"post only by time in force", post_only_tif,
       R"({"instId":"BTC-USDT","ordType":"post_only","px":"30000","side":"sell","sz":"1","tdMode":"cash"})"},
      {"fill or kill", fill_or_kill,
       R"({"instId":"BTC-USDT","ordType":"fok","px":"30000","side":"sell","sz":"1","tdMode":"cash"})"},
      {"margin by tradeMode", margin,
       R"({"instId":"BTC-USDT","ordType":"limit","px":"30000","side":"sell","sz":"1","tdMode":"cross"})"},
      // OKX's maker-only limit order is "post_only", at its price.
      {"limit maker", order(OrderType::of(entities::OrderTypeKind::LimitMaker), OrderSide::Sell, 1, 30000),
       R"({"instId":"BTC-USDT","ordType":"post_only","px":"30000","side":"sell","sz":"1","tdMode":"cash"})"},
      {"maximum", order(OrderType::limit(), OrderSide::Sell, 100, 2),
       R"({"instId":"BTC-USDT","ordType":"limit","px":"2","side":"sell","sz":"100","tdMode":"cash"})"},
      {"minimum", order(OrderType::market(), OrderSide::Sell, 0.00001, 2),
       R"({"instId":"BTC-USDT","ordType":"market","side":"sell","sz":"0.00001","tdMode":"cash"})"},
      // Protective prices go out as given, also on an order priced 1.0.
      {"protect", protect,
       R"({"banAmend":true,"ccy":"USDT","instId":"BTC-USDT","ordType":"limit","px":"1","side":"buy","slOrdPx":"24000","slTriggerPx":"24000","sz":"1","tdMode":"cash","tpTriggerPxType":"last"})"},
      // Both borrow keys: "auto_repay" wins whatever order they were given in; the extra "tgtCcy" replaces the
      // market buy's own, and "quickMgnType" itself is not a spot key.
      {"borrow", borrow,
       R"({"instId":"BTC-USDT","ordType":"market","quickMgnType":"auto_repay","side":"buy","sz":"0.0001","tdMode":"cash","tgtCcy":"quote_ccy"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = block_on(client->place_order(c.request));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(fake.last().body, c.body);
  }
}

TEST(OkxSpotClient, RefusesOrdersBeforeSendingThem) {
  FakeOkx fake;
  auto client = make_client(fake);
  auto unknown = order(OrderType::limit(), OrderSide::Buy, 1);
  unknown.currency_pair = CurrencyPair{"XRP", "USDT"};
  auto ban_amend = order(OrderType::limit(), OrderSide::Buy, 1);
  ban_amend.extra_params = entities::ExtraParams{{"banAmend", "yes"}};
  const std::pair<std::string, entities::OrderRequest> cases[] = {
      {"This currency pair is invalid: CurrencyPair { base: \"XRP\", quote: \"USDT\" }", unknown},
      {"The quantity is invalid: 9e-6, quantity must be within: 1e-5, and: 100.0",
       order(OrderType::limit(), OrderSide::Buy, 0.000009)},
      {"The quantity is invalid: 100.0001, quantity must be within: 1e-5, and: 100.0",
       order(OrderType::market(), OrderSide::Sell, 100.0001)},
      {"The quantity is invalid: 0.0001, in market order the quantity multiply market price must be more than 1.0",
       order(OrderType::market(), OrderSide::Buy, 0.0001, 9999)},
      // OKX takes "banAmend" as a JSON boolean.
      {"Invalid banAmend \"yes\": expected true or false", ban_amend},
      {"OkxSpot cannot place a StopMarket order: OKX triggers orders only from its algo-order route, which is not "
       "served",
       order(OrderType::stop_market(entities::Direction::Up, 26000), OrderSide::Buy, 12.9)},
  };
  for (const auto& [want, request] : cases) EXPECT_EQ(message_of(block_on(client->place_order(request))), want);
  EXPECT_EQ(fake.count(), 1u);  // the instrument list only
}

TEST(OkxSpotClient, CancelsAndReportsEveryRefusedBatchEntry) {
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("POST", "/api/v5/trade/cancel-order", fixture("http_post_trade_cancel_order.json"));
  auto cancelled = block_on(client->cancel_order({.currency_pair = kBtc,
                                                  .order_id = entities::ClientOrderId{"c1"},
                                                  .extra_params = entities::ExtraParams{{"instType", "SPOT"}}}));
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(fake.last().body, R"({"clOrdId":"c1","instId":"BTC-USDT"})");
  EXPECT_EQ(cancelled->exchange_order_id.value, "12345689");
  EXPECT_EQ(cancelled->exchange, Exchange::OkxSpot);

  fake.serve("POST", "/api/v5/trade/batch-orders", fixture("http_post_trade_batch_orders_partial.json"));
  auto sell = order(OrderType::limit(), OrderSide::Sell, 0.5, 30000);
  auto placed = block_on(client->place_batch_order({order(OrderType::limit(), OrderSide::Buy, 0.5), sell}));
  ASSERT_FALSE(placed);
  EXPECT_EQ(fake.last().body,
            R"([{"instId":"BTC-USDT","ordType":"limit","px":"25000.5","side":"buy","sz":"0.5","tdMode":"cash"},)"
            R"({"instId":"BTC-USDT","ordType":"limit","px":"30000","side":"sell","sz":"0.5","tdMode":"cash"}])");
  EXPECT_EQ(placed.error().message(),
            "Place batch order: 1 of 2 entries failed: entry 1: code 51008: Order failed. Insufficient USDT margin in "
            "account");
  using Outcome = zt_exchanges::common::BatchOutcome<entities::UnifiedOrder<models::CreateBatchOrderResult>>;
  const auto* outcome = placed.error().payload<Outcome>();
  ASSERT_NE(outcome, nullptr);
  ASSERT_EQ(outcome->done.size(), 1u);
  EXPECT_EQ(outcome->done[0].exchange, Exchange::OkxSpot);

  fake.serve("POST", "/api/v5/trade/cancel-batch-orders",
             envelope(R"([{"ordId":"1","clOrdId":"","sCode":"0","sMsg":""},)"
                      R"({"ordId":"2","clOrdId":"","sCode":"51400","sMsg":"Cancellation failed as the order does not exist."}])"));
  auto batch = block_on(client->cancel_batch_order({{.currency_pair = kBtc, .order_id = entities::ExchangeOrderId{"1"}},
                                                    {.currency_pair = kBtc, .order_id = entities::ExchangeOrderId{"2"}}}));
  ASSERT_FALSE(batch);
  EXPECT_EQ(fake.last().body, R"([{"instId":"BTC-USDT","ordId":"1"},{"instId":"BTC-USDT","ordId":"2"}])");
  EXPECT_NE(batch.error().message().find("code 51400"), std::string::npos) << batch.error().message();

  // A reply without the entry an order needs is a parsing error.
  fake.serve("POST", "/api/v5/trade/order", envelope("[]"));
  auto empty = block_on(client->place_order(order(OrderType::limit(), OrderSide::Buy, 1)));
  ASSERT_FALSE(empty);
  const auto* parsing = empty.error().find_payload<ExchangeError>();
  ASSERT_NE(parsing, nullptr);
  EXPECT_EQ(parsing->kind(), Kind::ParsingError);
  EXPECT_TRUE(parsing->message.starts_with("Unable to parse order: ")) << parsing->message;
}

TEST(OkxSpotClient, QueriesPendingOrdersAndBalances) {
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("GET", "/api/v5/trade/orders-pending", fixture("http_get_trade_orders_pending_spot.json"));
  fake.serve("GET", "/api/v5/account/balance", fixture("http_get_account_balance.json"));

  auto orders = block_on(client->get_open_orders(
      kBtc, entities::ExtraParams{{"instType", "SWAP"}, {"instId", "X"}, {"uly", "BTC-USDT"}, {"limit", "100"}}));
  ASSERT_TRUE(orders) << orders.error().message();
  EXPECT_EQ(fake.last().query, "instId=BTC-USDT&instType=SPOT&limit=100&uly=BTC-USDT");
  ASSERT_EQ(orders->size(), 1u);
  const auto& pending = orders->at(0);
  EXPECT_EQ(pending.symbol, "BTC-USDT");
  EXPECT_EQ(pending.price, 27000.5);
  EXPECT_EQ(pending.quantity, 0.5);  // a spot "sz" is in the base currency already
  EXPECT_EQ(pending.order_type, OrderType::limit());
  EXPECT_EQ(pending.time_in_force, entities::TimeInForce::FOK);
  EXPECT_FALSE(pending.is_reduce_only);  // spot has no positions to reduce, whatever the record says
  EXPECT_EQ(pending.exchange, Exchange::OkxSpot);

  EXPECT_EQ(message_of(block_on(client->get_open_orders(std::nullopt, entities::ExtraParams{{"limit", "101"}}))),
            "Invalid limit request params input, must within 1 to 100!");
  ASSERT_TRUE(block_on(client->get_open_orders(std::nullopt, std::nullopt)));
  EXPECT_EQ(fake.last().query, "instType=SPOT&limit=100");

  auto balances = block_on(client->get_account_balance(std::nullopt, entities::ExtraParams{{"ccy", "BTC"}}));
  ASSERT_TRUE(balances) << balances.error().message();
  EXPECT_EQ(fake.last().target, "/api/v5/account/balance");
  ASSERT_FALSE(balances->empty());
  EXPECT_EQ(balances->at(0).exchange, Exchange::OkxSpot);
}

TEST(OkxSpotClient, RefusedOperationsSendNothing) {
  FakeOkx fake;
  auto client = make_client(fake);
  zt_core::log::ScopedCapture logs{std::string{spot::client::kLogTarget}, zt_core::log::Level::Warn};
  EXPECT_EQ(message_of(block_on(client->cancel_all_orders({.currency_pair = kBtc}))), "OKX has no [cancel_all_orders]");
  EXPECT_TRUE(logs.sink().contains("OKX has no [cancel_all_orders]"));
  EXPECT_EQ(message_of(block_on(client->replace_order({.currency_pair = kBtc}))),
            "OkxSpot does not support replace_order");
  EXPECT_EQ(message_of(block_on(client->replace_batch_order({}))), "OkxSpot has yet to implement replace_batch_order");
  EXPECT_EQ(message_of(block_on(client->get_order_book_snapshot(kBtc, std::nullopt))),
            "OkxSpot does not support get_order_book_snapshot");
  EXPECT_EQ(message_of(block_on(client->get_funding_rate(kBtc))), "OkxSpot has yet to implement get_funding_rate");
  EXPECT_EQ(message_of(block_on(client->get_open_positions(kBtc, std::nullopt))),
            "Rest API does not support get open positions!");
  EXPECT_EQ(fake.count(), 1u);
}

TEST(OkxSpotClient, ServesTheUnifiedFactory) {
  FakeOkx fake;
  fake.serve("GET", std::string{kInstruments}, fixture("http_get_public_instruments_spot.json"));
  fake.serve("POST", "/api/v5/trade/order", fixture("http_post_trade_order.json"));
  auto credentials = entities::ExchangeCredentials::create(
      Exchange::OkxSpot, entities::ApiCredentialsWithPassphrase{.api_key = std::string{kKey},
                                                                 .api_secret = std::string{kSecret},
                                                                 .api_passphrase = std::string{kPassphrase},
                                                                 .environment = Environment::Mainnet});
  ASSERT_TRUE(credentials) << credentials.error().message();
  auto unified = block_on(
      zt_exchanges::client::Client::unified_rest_client(*credentials, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(unified) << unified.error().debug();
  EXPECT_EQ((*unified)->client_id(), "okx-spot");
  auto placed = block_on((*unified)->unified_create_order(order(OrderType::limit(), OrderSide::Buy, 1)));
  ASSERT_TRUE(placed) << placed.error().to_string();
  EXPECT_EQ(placed->exchange, Exchange::OkxSpot);
  EXPECT_EQ(zt_core::json::to_string(placed->orig),
            R"({"order_id":"312269865356374016","order_link_id":"oktswap6","s_code":"0","s_msg":"","tag":""})");
  auto refused = block_on((*unified)->unified_funding_rate(kBtc));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "An error occurred while calling the exchange's rest API: OkxSpot has yet to implement get_funding_rate");
}

}  // namespace
}  // namespace okx_spot_test
