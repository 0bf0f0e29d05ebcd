// The OKX option client against the fake OKX service: both option families loaded once through the market's own
// cache entry, order bodies as bytes with the option id and the one contract rule of placements and amendments,
// cancellations signed for the client's environment, the batches, the queries, the refusals, the error
// classification of its replies and the unified factory.
#include "zt_exchanges/okx/option/rest/client.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "okx/fake_okx.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"

namespace okx_option_test {
namespace {

using okx_test::envelope;
using okx_test::FakeOkx;
using okx_test::fixture;
using okx_test::partial_batch_answer;
using okx_test::kKey;
using okx_test::kPassphrase;
using okx_test::kSecret;
using zt_core::block_on;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_testing::FakeReply;
using zt_testing::RecordedRequest;
using Kind = zt_core::domain::exchanges::common::ExchangeErrorKind;
namespace entities = zt_core::domain::exchanges::entities;
using entities::CurrencyPair;
using entities::Environment;
using entities::Exchange;
using entities::ExtraParams;
using entities::OrderSide;
using entities::OrderType;
namespace option = zt_exchanges::okx::option::rest;
namespace models = zt_exchanges::okx::models;

constexpr std::string_view kInstruments = "/api/v5/public/instruments";
constexpr std::string_view kCacheKey = "aws.okx.com_symbol_info_okx_option";
const CurrencyPair kBtc{"BTC", "USD"};
// The call BTC-USD-240329-50000-C (multiplier 0.1, contract value 1) and the put BTC-USD-240329-48000-P
// (multiplier 0.1, contract value 2).
const ExtraParams kCall{{"option_delivery_date", "1711699200000"}, {"option_price", "50000"}, {"option_type", "c"}};
const ExtraParams kPut{{"option_delivery_date", "1711699200000"}, {"option_price", "48000"}, {"option_type", "P"}};
constexpr std::string_view kCallId = "BTC-USD-240329-50000-C";

// Serves each family's fixture, by the "instFamily" the request names.
void serve_families(FakeOkx& fake) {
  fake.on("GET", std::string{kInstruments}, [](const RecordedRequest& r) {
    if (r.query == "instFamily=BTC-USD&instType=OPTION")
      return FakeReply::json(fixture("http_get_public_instruments_option_btc.json"));
    if (r.query == "instFamily=ETH-USD&instType=OPTION")
      return FakeReply::json(fixture("http_get_public_instruments_option_eth.json"));
    return okx_test::okx_error("51000", "Parameter instFamily error");
  });
}

option::client::RestConfigCachedWithAPIPassphrase config(zt_core::cache::SharedCache cache,
                                                         Environment environment = Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .api_passphrase = std::string{kPassphrase},
          .environment = environment};
}

std::shared_ptr<const option::Client> make_client(FakeOkx& fake, Environment environment = Environment::Mainnet) {
  serve_families(fake);
  auto client = block_on(option::Client::create(config(zt_core::cache::make_shared_cache(100), environment)));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

// The message of a failed result (an exchange error's own message), or "ok".
template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  if (result) return "ok";
  if (const auto* exchange = result.error().template find_payload<ExchangeError>()) return exchange->message;
  return result.error().message();
}

entities::OrderRequest limit_order(double quantity, double price = 0.0125, const ExtraParams& option = kCall) {
  return entities::OrderRequest{.currency_pair = kBtc,
                                .side = OrderSide::Buy,
                                .order_type = OrderType::limit(),
                                .quantity = quantity,
                                .client_order_id = entities::ClientOrderId{"c1"},
                                .price = price,
                                .extra_params = option};
}

entities::ReplaceOrderRequest amendment(double quantity, double price, const ExtraParams& option = kCall) {
  return {.currency_pair = kBtc,
          .quantity = quantity,
          .order_id = entities::ExchangeOrderId{"7"},
          .price = price,
          .extra_params = option};
}

TEST(OkxOptionClient, LoadsBothFamiliesOnceUnderItsOwnCacheEntry) {
  FakeOkx fake;
  serve_families(fake);
  auto cache = zt_core::cache::make_shared_cache(100);
  // A swap list another OKX market stored is neither taken for the option list nor replaced by it.
  const std::string swaps = fixture("http_get_public_instruments_swap.json");
  ASSERT_TRUE(cache->insert("aws.okx.com_symbol_info_okx_linear", swaps));
  auto client = block_on(option::Client::create(config(cache)));
  ASSERT_TRUE(client) << client.error().debug();
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query, "instFamily=BTC-USD&instType=OPTION");
  EXPECT_EQ(requests[1].query, "instFamily=ETH-USD&instType=OPTION");
  EXPECT_EQ((*client)->client_id(), "okx-option");
  EXPECT_EQ((*client)->exchange(), Exchange::OkxOption);
  EXPECT_EQ(*block_on((*client)->base_url()), "aws.okx.com");
  EXPECT_EQ((*client)->unified_symbol_info().size(), 3u);
  EXPECT_EQ((*client)->symbol_info().size(), 3u);

  // One list of both families, BTC first, under the option market's key; the next client reads it.
  auto stored = cache->get(std::string{kCacheKey});
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE((*stored)->starts_with(R"({"ret_code":"0","ret_msg":"","result":[{"instrument_type":"OPTION",)"));
  EXPECT_LT((*stored)->find("BTC-USD-240329-48000-P"), (*stored)->find("ETH-USD-240329-3000-C"));
  EXPECT_EQ(**cache->get("aws.okx.com_symbol_info_okx_linear"), swaps);
  auto again = block_on(option::Client::create(config(cache)));
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_EQ((*again)->unified_symbol_info(), (*client)->unified_symbol_info());

  auto one = block_on((*client)->get_symbol_info(kBtc, kCall));
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->begin()->first, kCallId);
  EXPECT_EQ(message_of(block_on((*client)->get_symbol_info(kBtc, std::nullopt))),
            "Unable to find symbol info for BTC-USD---");
  EXPECT_EQ(block_on((*client)->get_symbol_info(std::nullopt, std::nullopt))->size(), 3u);
}

TEST(OkxOptionClient, StoresNothingWhenTheSecondFamilyFails) {
  FakeOkx fake;
  fake.on("GET", std::string{kInstruments}, [](const RecordedRequest& r) {
    if (r.query == "instFamily=BTC-USD&instType=OPTION")
      return FakeReply::json(fixture("http_get_public_instruments_option_btc.json"));
    return okx_test::okx_error("50011", "Too Many Requests");
  });
  auto cache = zt_core::cache::make_shared_cache(10);
  auto client = block_on(option::Client::create(config(cache)));
  ASSERT_FALSE(client);
  const auto* error = client.error().find_payload<ExchangeError>();
  ASSERT_NE(error, nullptr) << client.error().message();
  EXPECT_EQ(error->kind(), Kind::RateLimit);
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_FALSE(*cache->get(std::string{kCacheKey}));

  auto testnet = block_on(option::Client::create(config(cache, Environment::Testnet)));
  ASSERT_FALSE(testnet);
  EXPECT_EQ(testnet.error().message(), "not implemented: Testnet is not supported on OKX");
}

TEST(OkxOptionClient, PlacesOrdersInWholeContractsOfTheMultiplier) {
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("POST", "/api/v5/trade/order", fixture("http_post_trade_order.json"));

  // 0.35 BTC of the call is 3 contracts of 0.1 BTC, cut toward zero. OKX requires a margin mode on every order:
  // isolated unless the caller names one.
  auto placed = block_on(client->place_order(limit_order(0.35)));
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(fake.last().target, "/api/v5/trade/order");
  EXPECT_EQ(fake.last().body,
            R"({"clOrdId":"c1","instId":"BTC-USD-240329-50000-C","ordType":"limit","px":"0.0125","side":"buy","sz":"3","tdMode":"isolated"})");
  EXPECT_EQ(placed->exchange_order_id.value, "312269865356374016");
  EXPECT_EQ(placed->client_order_id.value, "oktswap6");
  EXPECT_EQ(placed->symbol, kCallId);
  EXPECT_EQ(placed->quantity, 0.35);
  EXPECT_EQ(placed->exchange, Exchange::OkxOption);

  struct Case {
    std::string name;
    entities::OrderRequest request;
    std::string body;
  };
  auto maker = limit_order(0.3);
  maker.order_type = OrderType::of(entities::OrderTypeKind::LimitMaker);
  auto post_only = limit_order(0.3);
  post_only.post_only = true;
  auto hedge = limit_order(0.3);
  hedge.hedge_mode = true;
  auto extras = limit_order(0.3, 100, kCall);
  extras.extra_params->insert({{"tradeMode", "cash"}, {"tgtCcy", "base_ccy"}, {"takeProfitPrice", "100"},
                               {"stopLossPrice", "90"}, {"ccy", "BTC"}});
  const Case cases[] = {
      {"post only", post_only,
       R"({"clOrdId":"c1","instId":"BTC-USD-240329-50000-C","ordType":"post_only","px":"0.0125","side":"buy","sz":"3","tdMode":"isolated"})"},
      // OKX's maker-only limit order is "post_only", at its price.
      {"limit maker", maker,
       R"({"clOrdId":"c1","instId":"BTC-USD-240329-50000-C","ordType":"post_only","px":"0.0125","side":"buy","sz":"3","tdMode":"isolated"})"},
      // Options have no position sides, so hedge mode sends no "posSide".
      {"hedge", hedge,
       R"({"clOrdId":"c1","instId":"BTC-USD-240329-50000-C","ordType":"limit","px":"0.0125","side":"buy","sz":"3","tdMode":"isolated"})"},
      {"extras", extras,
       R"({"clOrdId":"c1","instId":"BTC-USD-240329-50000-C","ordType":"limit","px":"100","side":"buy","slOrdPx":"90","slTriggerPx":"90","sz":"3","tdMode":"cash","tgtCcy":"base_ccy","tpOrdPx":"100","tpTriggerPx":"100"})"},
      // A contract value other than 1 divides after the cut: 0.5 / 0.1 = 5 contracts, / 2 = 2.5. Placement and
      // amendment size alike, so an order can be amended to its own size.
      {"put", limit_order(0.5, 0.0125, kPut),
       R"({"clOrdId":"c1","instId":"BTC-USD-240329-48000-P","ordType":"limit","px":"0.0125","side":"buy","sz":"2.5","tdMode":"isolated"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = block_on(client->place_order(c.request));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(fake.last().body, c.body);
    EXPECT_EQ(r->is_reduce_only, c.request.reduce_only);
  }
}

TEST(OkxOptionClient, RefusesOrdersBeforeSendingThem) {
  FakeOkx fake;
  auto client = make_client(fake);
  auto unlisted = limit_order(0.3);
  unlisted.extra_params->insert_or_assign("option_price", "50000.0");
  auto small = limit_order(0.05);
  auto large = limit_order(1000.1);  // 10,001 contracts, beyond the limit-order maximum ("maxLmtSz" 10000)
  auto market = limit_order(2, 0.3);
  market.order_type = OrderType::market();
  auto block_trade = limit_order(0.3);
  block_trade.order_type = OrderType::of(entities::OrderTypeKind::BlockTrade);
  auto bad_date = limit_order(0.3);
  bad_date.extra_params->insert_or_assign("option_delivery_date", "29-03-2024");
  auto bad_tp = limit_order(0.3, 100);
  bad_tp.extra_params->insert_or_assign("takeProfitPrice", "abc");  // unreadable counts as 1.0, below a buy's 100
  auto stop = limit_order(0.3);
  stop.order_type = OrderType::stop_market(entities::Direction::Up, 0.02);
  const std::pair<std::string, entities::OrderRequest> cases[] = {
      {"This currency pair is invalid: CurrencyPair { base: \"BTC\", quote: \"USD\" }", unlisted},
      {"The quantity is invalid: 0.05, one contract value is: 1.0, so quantity must be greater than: 1.0", small},
      {"The quantity is invalid: 1000.1, one contract value is: 1.0, so a limit order's quantity must be at most: "
       "1000.0 (maxLmtSz 10000 contracts)",
       large},
      // "Place order" documents market orders for spot, margin, futures and swaps only; nor has it block trades.
      {"OkxOption does not support Market orders", market},
      {"OkxOption does not support BlockTrade orders", block_trade},
      {"The tp price is invalid: \"abc\"", bad_tp},
      {"OkxOption cannot place a StopMarket order: OKX triggers orders only from its algo-order route, which is "
       "not served",
       stop},
  };
  for (const auto& [want, request] : cases) {
    EXPECT_EQ(message_of(block_on(client->place_order(request))), want);
    // The first failing entry of a batch fails it whole, with the entries before it still unsent.
    EXPECT_EQ(message_of(block_on(client->place_batch_order({limit_order(0.3), request}))), want);
  }
  EXPECT_TRUE(message_of(block_on(client->place_order(bad_date)))
                  .starts_with("Invalid option_delivery_date \"29-03-2024\": expected Unix milliseconds"));
  EXPECT_TRUE(message_of(block_on(client->cancel_order({.currency_pair = kBtc,
                                                        .order_id = entities::ExchangeOrderId{"1"},
                                                        .extra_params = bad_date.extra_params})))
                  .starts_with("Invalid option_delivery_date"));
  EXPECT_EQ(message_of(block_on(client->replace_order(amendment(0.05, 0.01)))),
            "The quantity is invalid: 0.05, one contract value is: 1.0, so quantity must be greater than: 1.0");
  EXPECT_EQ(message_of(block_on(client->replace_order(amendment(1000.1, 0.01)))),
            "The quantity is invalid: 1000.1, one contract value is: 1.0, so a limit order's quantity must be at "
            "most: 1000.0 (maxLmtSz 10000 contracts)");
  entities::CancelOrderRequest no_pair{.order_id = entities::ExchangeOrderId{"1"}, .extra_params = kCall};
  EXPECT_EQ(message_of(block_on(client->cancel_order(no_pair))), "Currency pair is required");
  EXPECT_EQ(message_of(block_on(client->cancel_batch_order({no_pair}))), "Currency pair is required");
  EXPECT_EQ(fake.count(), 2u);  // the instrument lists only
}

TEST(OkxOptionClient, CancelsAndAmendsSignedForTheClientsEnvironment) {
  // The fake refuses a request whose "x-simulated-trading" is not the environment's: "0" on Mainnet.
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("POST", "/api/v5/trade/cancel-order", fixture("http_post_trade_cancel_order.json"));
  fake.serve("POST", "/api/v5/trade/amend-order", fixture("http_post_trade_amend_order.json"));

  auto cancelled = block_on(client->cancel_order(
      {.currency_pair = kBtc, .order_id = entities::ClientOrderId{"c9"}, .extra_params = kCall}));
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(fake.last().body, R"({"clOrdId":"c9","instId":"BTC-USD-240329-50000-C"})");
  EXPECT_EQ(fake.last().header("x-simulated-trading"), "0");
  EXPECT_EQ(cancelled->exchange_order_id.value, "12345689");
  EXPECT_EQ(cancelled->exchange, Exchange::OkxOption);
  EXPECT_FALSE(cancelled->symbol);
  // Without option fields the id is sent as it stands; OKX names what it does not know.
  ASSERT_TRUE(block_on(client->cancel_order({.currency_pair = kBtc, .order_id = entities::ExchangeOrderId{"1"}})));
  EXPECT_EQ(fake.last().body, R"({"instId":"BTC-USD---","ordId":"1"})");

  struct Case {
    entities::ReplaceOrderRequest request;
    std::string body;
  };
  const Case cases[] = {
      {amendment(0.35, 0.0051), R"({"instId":"BTC-USD-240329-50000-C","newPx":"0.0051","newSz":"3","ordId":"7"})"},
      {amendment(0.35, 0.0051, kPut), R"({"instId":"BTC-USD-240329-48000-P","newPx":"0.0051","newSz":"1.5","ordId":"7"})"},
      // 600 contracts: beyond "maxMktSz" 500, within "maxLmtSz" 10000, the maximum a resting order answers to.
      {amendment(60, 0.0051), R"({"instId":"BTC-USD-240329-50000-C","newPx":"0.0051","newSz":"600","ordId":"7"})"},
  };
  for (const Case& c : cases) {
    auto amended = block_on(client->replace_order(c.request));
    ASSERT_TRUE(amended) << amended.error().message();
    EXPECT_EQ(fake.last().target, "/api/v5/trade/amend-order");
    EXPECT_EQ(fake.last().body, c.body);
    EXPECT_EQ(amended->symbol, "BTC/USD");
    EXPECT_EQ(amended->quantity, c.request.quantity);
    EXPECT_EQ(amended->exchange_order_id.value, "12344");
  }

  FakeOkx demo{"1"};
  auto demo_client = make_client(demo, Environment::Demo);
  demo.serve("POST", "/api/v5/trade/cancel-order", fixture("http_post_trade_cancel_order.json"));
  ASSERT_TRUE(block_on(demo_client->cancel_order(
      {.currency_pair = kBtc, .order_id = entities::ExchangeOrderId{"1"}, .extra_params = kCall})));
  EXPECT_EQ(demo.last().header("x-simulated-trading"), "1");
}

TEST(OkxOptionClient, SendsBatchesAndKeepsTheAcceptedEntries) {
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("POST", "/api/v5/trade/batch-orders", partial_batch_answer("c1", "c1"));
  fake.serve("POST", "/api/v5/trade/amend-batch-orders",
             envelope(R"([{"ordId":"7","clOrdId":"","reqId":"","sCode":"0","sMsg":""},)"
                      R"({"ordId":"7","clOrdId":"c8","reqId":"","sCode":"0","sMsg":""}])"));
  fake.serve("POST", "/api/v5/trade/cancel-batch-orders", envelope("[]"));

  auto placed = block_on(client->place_batch_order({limit_order(0.3), limit_order(0.5, 0.02, kPut)}));
  EXPECT_EQ(fake.last().body,
            R"([{"clOrdId":"c1","instId":"BTC-USD-240329-50000-C","ordType":"limit","px":"0.0125","side":"buy","sz":"3","tdMode":"isolated"},)"
            R"({"clOrdId":"c1","instId":"BTC-USD-240329-48000-P","ordType":"limit","px":"0.02","side":"buy","sz":"2.5","tdMode":"isolated"}])");
  ASSERT_FALSE(placed);
  using Outcome = zt_exchanges::common::BatchOutcome<entities::UnifiedOrder<models::CreateBatchOrderResult>>;
  const auto* outcome = placed.error().payload<Outcome>();
  ASSERT_NE(outcome, nullptr) << placed.error().message();
  ASSERT_EQ(outcome->done.size(), 1u);
  EXPECT_EQ(outcome->done[0].exchange, Exchange::OkxOption);
  EXPECT_EQ(outcome->done[0].exchange_order_id.value, "12345689");

  auto amended = block_on(client->replace_batch_order({amendment(0.35, 0.01), amendment(0.35, 0.02, kPut)}));
  ASSERT_TRUE(amended) << amended.error().message();
  EXPECT_EQ(fake.last().body, R"([{"instId":"BTC-USD-240329-50000-C","newPx":"0.01","newSz":"3","ordId":"7"},)"
                              R"({"instId":"BTC-USD-240329-48000-P","newPx":"0.02","newSz":"1.5","ordId":"7"}])");
  ASSERT_EQ(amended->size(), 2u);
  EXPECT_EQ(amended->at(1).client_order_id.value, "c8");
  EXPECT_FALSE(amended->at(1).symbol);

  auto none = block_on(client->cancel_batch_order({}));
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(fake.last().body, "[]");
  EXPECT_TRUE(none->empty());
}

TEST(OkxOptionClient, QueriesPendingOrdersAndBalances) {
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("GET", "/api/v5/trade/orders-pending", fixture("http_get_trade_orders_pending_option.json"));
  fake.serve("GET", "/api/v5/account/balance", fixture("http_get_account_balance.json"));

  auto all = block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(fake.last().target, "/api/v5/trade/orders-pending?instType=OPTION&limit=100");
  ASSERT_EQ(all->size(), 1u);
  const auto& order = all->at(0);
  EXPECT_EQ(order.symbol, kCallId);
  EXPECT_EQ(order.client_order_id.value, "opt7");
  EXPECT_EQ(order.price, 0.0125);
  EXPECT_EQ(order.quantity, 0.3);  // "sz" 3 contracts of ctMult 0.1 × ctVal 1: the unit orders are placed in
  EXPECT_EQ(order.order_type->kind, entities::OrderTypeKind::LimitMaker);
  EXPECT_EQ(order.time_in_force, entities::TimeInForce::PostOnly);
  EXPECT_EQ(order.is_reduce_only, false);
  EXPECT_EQ(order.exchange, Exchange::OkxOption);

  // The option fields name the instrument and are not sent; "instType" and "instId" of the caller are dropped.
  ExtraParams filters = kCall;
  filters.insert({{"state", "live"}, {"instType", "SWAP"}, {"instId", "X"}, {"limit", "+50"}, {"uly", "BTC-USD"}});
  ASSERT_TRUE(block_on(client->get_open_orders(kBtc, filters)));
  EXPECT_EQ(fake.last().query, "instId=BTC-USD-240329-50000-C&instType=OPTION&limit=50&state=live&uly=BTC-USD");

  const std::size_t sent = fake.count();
  for (std::string_view limit : {"0", "101"})
    EXPECT_EQ(message_of(block_on(client->get_open_orders(std::nullopt, ExtraParams{{"limit", std::string{limit}}}))),
              "Invalid limit request params input, must within 1 to 100!");
  EXPECT_TRUE(message_of(block_on(client->get_open_orders(std::nullopt, ExtraParams{{"limit", "ten"}})))
                  .starts_with("Unable to parse limit value: \"ten\""));
  EXPECT_EQ(fake.count(), sent);

  auto balances = block_on(client->get_account_balance(std::nullopt, ExtraParams{{"ccy", "ignored"}}));
  ASSERT_TRUE(balances) << balances.error().message();
  EXPECT_EQ(fake.last().target, "/api/v5/account/balance");
  ASSERT_FALSE(balances->empty());
  EXPECT_EQ(balances->at(0).coin, "USDT");
  EXPECT_EQ(balances->at(0).wallet_balance, 1000.5);
  EXPECT_EQ(balances->at(0).exchange, Exchange::OkxOption);
  ASSERT_TRUE(block_on(client->get_account_balance(std::vector<std::string>{"BTC", "ETH"}, std::nullopt)));
  EXPECT_EQ(fake.last().query, "ccy=BTC,ETH");
}

TEST(OkxOptionClient, ClassifiesRepliesByStatusAndCode) {
  FakeOkx fake;
  auto client = make_client(fake);
  struct Case {
    std::string name;
    FakeReply reply;
    Kind kind;
    std::string message;
    std::optional<std::int64_t> code;
  };
  const Case cases[] = {
      {"order refused", okx_test::okx_error("51326", "Order price out of range"), Kind::InvalidOrder,
       "Order price out of range", 51326},
      {"just outside the order codes", okx_test::okx_error("51327", "x"), Kind::Unknown, "x", 51327},
      {"margin", okx_test::okx_error("52916", "Insufficient margin"), Kind::InsufficientFunds, "Insufficient margin",
       52916},
      {"rate limit", okx_test::okx_error("50011", "Too Many Requests"), Kind::RateLimit, "", std::nullopt},
      {"401", FakeReply::json(R"({"code":"50113","msg":"Invalid Sign"})", 401), Kind::Authentication,
       R"({"code":"50113","msg":"Invalid Sign"})", std::nullopt},
      {"entry refused", FakeReply::json(fixture("http_post_trade_order_rejected.json")), Kind::InvalidOrder,
       "Order failed. Insufficient USDT margin in account", 51008},
      {"no entry", FakeReply::json(envelope("[]")), Kind::ParsingError, "Unable to parse order: ", std::nullopt},
      {"not an envelope", FakeReply::json(R"({"code":"0","msg":"","data":[{"ordId":1}]})"), Kind::ParsingError,
       "Unable to parse order: ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt_testing::lift_bans_of(fake.base_url());  // a rate limit holds the route: each row as if the first
    fake.on("POST", "/api/v5/trade/order", [reply = c.reply](const RecordedRequest&) { return reply; });
    auto r = block_on(client->place_order(limit_order(0.3)));
    ASSERT_FALSE(r);
    const auto* error = r.error().find_payload<ExchangeError>();
    ASSERT_NE(error, nullptr) << r.error().message();
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_TRUE(error->message.starts_with(c.message)) << error->message;
    EXPECT_EQ(error->code, c.code);
  }
}

TEST(OkxOptionClient, RefusedOperationsSendNothing) {
  FakeOkx fake;
  auto client = make_client(fake);
  zt_core::log::ScopedCapture logs{std::string{option::client::kLogTarget}, zt_core::log::Level::Warn};
  EXPECT_EQ(message_of(block_on(client->cancel_all_orders({.currency_pair = kBtc}))), "OKX has no [cancel_all_orders]");
  EXPECT_TRUE(logs.sink().contains("OKX has no [cancel_all_orders]"));
  EXPECT_EQ(message_of(block_on(client->get_order_book_snapshot(kBtc, std::nullopt))),
            "OkxOption does not support get_order_book_snapshot");
  EXPECT_EQ(message_of(block_on(client->get_funding_rate(kBtc))), "OkxOption has yet to implement get_funding_rate");
  EXPECT_EQ(message_of(block_on(client->get_open_positions(kBtc, std::nullopt))),
            "okx_option API does not support get open positions yet!");
  EXPECT_EQ(fake.count(), 2u);
}

TEST(OkxOptionClient, ServesTheUnifiedFactory) {
  FakeOkx fake;
  serve_families(fake);
  fake.serve("POST", "/api/v5/trade/order", fixture("http_post_trade_order.json"));
  fake.serve("POST", "/api/v5/trade/cancel-order", fixture("http_post_trade_cancel_order.json"));
  fake.serve("POST", "/api/v5/trade/batch-orders", envelope("[]"));
  auto credentials = entities::ExchangeCredentials::create(
      Exchange::OkxOption, entities::ApiCredentialsWithPassphrase{.api_key = std::string{kKey},
                                                                   .api_secret = std::string{kSecret},
                                                                   .api_passphrase = std::string{kPassphrase},
                                                                   .environment = Environment::Mainnet});
  ASSERT_TRUE(credentials) << credentials.error().message();
  EXPECT_TRUE(zt_exchanges::client::Client::serves(Exchange::OkxOption));
  auto unified = block_on(
      zt_exchanges::client::Client::unified_rest_client(*credentials, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(unified) << unified.error().debug();
  EXPECT_EQ((*unified)->exchange(), Exchange::OkxOption);

  auto order = block_on((*unified)->unified_create_order(limit_order(0.3)));
  ASSERT_TRUE(order) << order.error().to_string();
  EXPECT_EQ(order->exchange, Exchange::OkxOption);
  EXPECT_EQ(zt_core::json::to_string(order->orig),
            R"({"order_id":"312269865356374016","order_link_id":"oktswap6","s_code":"0","s_msg":"","tag":""})");
  auto cancel = block_on((*unified)->unified_cancel_order(
      {.currency_pair = kBtc, .order_id = entities::ExchangeOrderId{"1"}, .extra_params = kCall}));
  ASSERT_TRUE(cancel) << cancel.error().to_string();
  EXPECT_EQ(zt_core::json::to_string(cancel->orig),
            R"({"code":"0","msg":"","order_id":"12345689","order_link_id":"oktswap6"})");
  auto none = block_on((*unified)->unified_batch_create_order({}));
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_TRUE(none->empty());
  auto all = block_on((*unified)->unified_cancel_all_orders({.currency_pair = kBtc}));
  ASSERT_FALSE(all);
  EXPECT_NE(all.error().to_string().find("OKX has no [cancel_all_orders]"), std::string::npos);
  EXPECT_EQ(fake.count(), 5u);
}

}  // namespace
}  // namespace okx_option_test
