// The OKX coin-margined swap client against the fake OKX service: construction through the cache, order bodies
// as bytes with the inverse size and type rules, amendments in batches only, the queries, the refusals, the
// error classification of its replies and the unified factory.
#include "zt_exchanges/okx/inverse/rest/client.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "okx/fake_okx.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"

namespace okx_inverse_test {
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
using Kind = zt_core::domain::exchanges::common::ExchangeErrorKind;
namespace entities = zt_core::domain::exchanges::entities;
using entities::CurrencyPair;
using entities::Environment;
using entities::Exchange;
using entities::OrderSide;
using entities::OrderType;
namespace inverse = zt_exchanges::okx::inverse::rest;
namespace models = zt_exchanges::okx::models;

constexpr std::string_view kInstruments = "/api/v5/public/instruments";
constexpr std::string_view kCacheKey = "aws.okx.com_symbol_info_okx_inverse";
const CurrencyPair kBtc{"BTC", "USD"};

inverse::client::RestConfigCachedWithAPIPassphrase config(zt_core::cache::SharedCache cache,
                                                          Environment environment = Environment::Mainnet,
                                                          std::string key = std::string{kKey}) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::move(key),
          .api_secret = std::string{kSecret},
          .api_passphrase = std::string{kPassphrase},
          .environment = environment};
}

std::shared_ptr<const inverse::Client> make_client(FakeOkx& fake) {
  fake.serve("GET", std::string{kInstruments}, fixture("http_get_public_instruments_swap_inverse.json"));
  auto client = block_on(inverse::Client::create(config(zt_core::cache::make_shared_cache(100))));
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

// A limit buy of `quantity` US dollars of BTC-USD-SWAP, whose contracts are worth 100 USD each.
entities::OrderRequest limit_order(double quantity, double price = 42000.5) {
  return entities::OrderRequest{.currency_pair = kBtc,
                                .side = OrderSide::Buy,
                                .order_type = OrderType::limit(),
                                .quantity = quantity,
                                .client_order_id = entities::ClientOrderId{"c1"},
                                .price = price};
}

TEST(OkxInverseClient, LoadsTheSwapListOnceThroughTheCache) {
  FakeOkx fake;
  fake.serve("GET", std::string{kInstruments}, fixture("http_get_public_instruments_swap_inverse.json"));
  auto cache = zt_core::cache::make_shared_cache(100);
  auto client = block_on(inverse::Client::create(config(cache)));
  ASSERT_TRUE(client) << client.error().debug();
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().query, "instType=SWAP");
  EXPECT_EQ((*client)->client_id(), "okx-inverse_contract");
  EXPECT_EQ((*client)->exchange(), Exchange::OkxInverse);
  EXPECT_EQ(*block_on((*client)->base_url()), "aws.okx.com");

  // The pair is the settlement coin over the contract-value currency; the quantity limits are in that currency,
  // the unit orders are sized in: minSz 1, maxLmtSz 10,000 and maxMktSz 600 contracts of 100 USD, in lots of one.
  const entities::UnifiedSymbolInfo& btc = (*client)->unified_symbol_info().at("BTC-USD-SWAP");
  EXPECT_EQ(btc.symbol, kBtc);
  EXPECT_EQ(btc.min_qty, 100.0);
  EXPECT_EQ(btc.max_qty, 1000000.0);
  EXPECT_EQ(btc.max_market_qty, 60000.0);
  EXPECT_EQ(btc.max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(btc.quanto_multiplier, 100.0);
  EXPECT_EQ(btc.qty_step, 100.0);
  EXPECT_EQ(btc.tick_size, 0.1);

  auto stored = cache->get(std::string{kCacheKey});
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE((*stored)->starts_with(R"({"ret_code":"0",)"));
  auto again = block_on(inverse::Client::create(config(cache)));
  ASSERT_TRUE(again);
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ((*again)->unified_symbol_info(), (*client)->unified_symbol_info());

  auto one = block_on((*client)->get_symbol_info(kBtc, entities::ExtraParams{{"ignored", "x"}}));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  EXPECT_EQ(message_of(block_on((*client)->get_symbol_info(CurrencyPair{"XRP", "USD"}, std::nullopt))),
            "Unable to find symbol info for XRP-USD-SWAP");
}

TEST(OkxInverseClient, ConstructionRefusesWhatCannotBeSignedAndReadsTheDemoHost) {
  FakeOkx fake;
  auto testnet = block_on(inverse::Client::create(config(zt_core::cache::make_shared_cache(10), Environment::Testnet)));
  ASSERT_FALSE(testnet);
  EXPECT_EQ(testnet.error().message(), "not implemented: Testnet is not supported on OKX");
  // A key no HTTP header can carry ends the construction with an error, before anything is sent.
  auto unsafe = block_on(inverse::Client::create(
      config(zt_core::cache::make_shared_cache(10), Environment::Mainnet, "k\r\nX-Evil: 1")));
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(fake.count(), 0u);

  FakeOkx demo{"1"};
  demo.serve("GET", std::string{kInstruments}, envelope("[]"));
  auto client = block_on(inverse::Client::create(config(zt_core::cache::make_shared_cache(10), Environment::Demo)));
  ASSERT_TRUE(client) << client.error().debug();
  EXPECT_EQ(*block_on((*client)->base_url()), "www.okx.com");
  EXPECT_TRUE((*client)->symbol_info().empty());
  EXPECT_EQ(message_of(block_on((*client)->place_order(limit_order(250)))),
            "This currency pair is invalid: CurrencyPair { base: \"BTC\", quote: \"USD\" }");
}

TEST(OkxInverseClient, PlacesOrdersInWholeContractsOfTheContractValue) {
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("POST", "/api/v5/trade/order", fixture("http_post_trade_order.json"));

  // 250 USD is 2 contracts of 100 USD, cut toward zero.
  auto placed = block_on(client->place_order(limit_order(250)));
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(fake.last().target, "/api/v5/trade/order");
  EXPECT_EQ(fake.last().body,
            R"({"clOrdId":"c1","instId":"BTC-USD-SWAP","ordType":"limit","px":"42000.5","side":"buy","sz":"2","tdMode":"cross"})");
  EXPECT_EQ(placed->exchange_order_id.value, "312269865356374016");
  EXPECT_EQ(placed->symbol, "BTC/USD");
  EXPECT_EQ(placed->exchange, Exchange::OkxInverse);

  struct Case {
    std::string name;
    entities::OrderRequest request;
    std::string body;
  };
  auto market = limit_order(60000);  // 600 contracts: the market maximum itself
  market.order_type = OrderType::market();
  market.client_order_id.reset();
  auto post_only = limit_order(500);
  post_only.post_only = true;
  auto hedge = limit_order(500);
  hedge.hedge_mode = hedge.reduce_only = true;
  hedge.side = OrderSide::Sell;
  auto reduce = limit_order(500);
  reduce.reduce_only = true;
  auto extras = limit_order(500, 100);
  extras.extra_params = entities::ExtraParams{{"ccy", "BTC"},           {"tgtCcy", "base_ccy"},
                                              {"stopLossPrice", "90"},  {"takeProfitPrice", "100"},
                                              {"takeProfitTriggerType", "last"}, {"unknown", "x"}};
  auto unpriced = limit_order(500, 1.0);
  unpriced.extra_params = entities::ExtraParams{{"stopLossPrice", "2"}};
  auto maker = limit_order(500);
  maker.order_type = OrderType::of(entities::OrderTypeKind::LimitMaker);
  const Case cases[] = {
      {"market", market, R"({"instId":"BTC-USD-SWAP","ordType":"market","side":"buy","sz":"600","tdMode":"cross"})"},
      {"post only", post_only,
       R"({"clOrdId":"c1","instId":"BTC-USD-SWAP","ordType":"post_only","px":"42000.5","side":"buy","sz":"5","tdMode":"cross"})"},
      // In hedge mode the side closed is "posSide", and OKX takes no "reduceOnly" there.
      {"hedge", hedge,
       R"({"clOrdId":"c1","instId":"BTC-USD-SWAP","ordType":"limit","posSide":"long","px":"42000.5","side":"sell","sz":"5","tdMode":"cross"})"},
      {"reduce", reduce,
       R"({"clOrdId":"c1","instId":"BTC-USD-SWAP","ordType":"limit","px":"42000.5","reduceOnly":true,"side":"buy","sz":"5","tdMode":"cross"})"},
      // A maker-only limit order is sized as a limit order: the market maximum is not its to meet.
      {"limit maker", maker,
       R"({"clOrdId":"c1","instId":"BTC-USD-SWAP","ordType":"post_only","px":"42000.5","side":"buy","sz":"5","tdMode":"cross"})"},
      {"extras", extras,
       R"({"ccy":"BTC","clOrdId":"c1","instId":"BTC-USD-SWAP","ordType":"limit","px":"100","side":"buy","slOrdPx":"90","slTriggerPx":"90","sz":"5","tdMode":"cross","tgtCcy":"base_ccy","tpOrdPx":"100","tpTriggerPx":"100","tpTriggerPxType":"last"})"},
      {"unpriced", unpriced,
       R"({"clOrdId":"c1","instId":"BTC-USD-SWAP","ordType":"limit","px":"1","side":"buy","sz":"5","tdMode":"cross"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = block_on(client->place_order(c.request));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(fake.last().body, c.body);
  }
}

TEST(OkxInverseClient, RefusesOrdersBeforeSendingThem) {
  FakeOkx fake;
  auto client = make_client(fake);
  auto unknown = limit_order(250);
  unknown.currency_pair = CurrencyPair{"XRP", "USD"};
  auto market = limit_order(60100);  // 601 contracts
  market.order_type = OrderType::market();
  auto stop = limit_order(250);
  stop.order_type = OrderType::stop_market(entities::Direction::Up, 43000);
  auto bad_sl = limit_order(500, 100);
  bad_sl.side = OrderSide::Sell;
  bad_sl.extra_params = entities::ExtraParams{{"stopLossPrice", "90"}};
  const std::pair<std::string, entities::OrderRequest> cases[] = {
      {"This currency pair is invalid: CurrencyPair { base: \"XRP\", quote: \"USD\" }", unknown},
      {"The quantity is invalid: 50.0, one contract value is: 100.0, so quantity must be greater than: 100.0",
       limit_order(50)},
      {"The quantity is invalid: 1000100.0, one contract value is: 100.0, so a limit order's quantity must be at "
       "most: 1000000.0 (maxLmtSz 10000 contracts)",
       limit_order(1000100)},
      {"The quantity is invalid: NaN, one contract value is: 100.0, so quantity must be greater than: 100.0",
       limit_order(std::nan(""))},
      {"The quantity is invalid: 60100.0, one contract value is: 100.0, so a market order's quantity must be at "
       "most: 60000.0 (maxMktSz 600 contracts)",
       market},
      {"The market order quantity(Cont) is invalid: 2.0, market order quantity must smaller than 600.0", stop},
      {"The sl price is invalid: \"90\"", bad_sl},
  };
  for (const auto& [want, request] : cases) {
    EXPECT_EQ(message_of(block_on(client->place_order(request))), want);
    // The first failing entry of a batch fails it whole, with the entries before it still unsent.
    EXPECT_EQ(message_of(block_on(client->place_batch_order({limit_order(250), request}))), want);
  }
  entities::CancelOrderRequest no_pair{.order_id = entities::ExchangeOrderId{"1"}};
  EXPECT_EQ(message_of(block_on(client->cancel_order(no_pair))), "Currency pair is required");
  EXPECT_EQ(message_of(block_on(client->cancel_batch_order({no_pair}))), "Currency pair is required");
  EXPECT_EQ(fake.count(), 1u);  // the instrument list only
}

TEST(OkxInverseClient, AmendsInBatchesOnly) {
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("POST", "/api/v5/trade/amend-batch-orders",
             envelope(R"([{"ordId":"1","clOrdId":"","reqId":"","sCode":"0","sMsg":""},)"
                      R"({"ordId":"5","clOrdId":"c1","reqId":"","sCode":"0","sMsg":""}])"));
  auto amended = block_on(client->replace_batch_order(
      {{.currency_pair = kBtc, .quantity = 250, .order_id = entities::ExchangeOrderId{"1"}, .price = 41000},
       {.currency_pair = kBtc, .quantity = 500, .order_id = entities::ClientOrderId{"c1"}, .price = 0.5}}));
  ASSERT_TRUE(amended) << amended.error().message();
  EXPECT_EQ(fake.last().body, R"([{"instId":"BTC-USD-SWAP","newPx":"41000","newSz":"2","ordId":"1"},)"
                              R"({"clOrdId":"c1","instId":"BTC-USD-SWAP","newPx":"0.5","newSz":"5"}])");
  EXPECT_EQ(amended->at(0).exchange_order_id.value, "1");
  fake.serve("POST", "/api/v5/trade/amend-batch-orders",
             envelope(R"([{"ordId":"1","clOrdId":"","reqId":"","sCode":"0","sMsg":""}])"));

  // An amendment changes a resting order: it is held to the limit maximum (10000 contracts), not the market one
  // (600).
  ASSERT_TRUE(block_on(client->replace_batch_order(
      {{.currency_pair = kBtc, .quantity = 60100, .order_id = entities::ExchangeOrderId{"1"}, .price = 41000}})));
  EXPECT_EQ(fake.last().body, R"([{"instId":"BTC-USD-SWAP","newPx":"41000","newSz":"601","ordId":"1"}])");
  const std::size_t sent = fake.count();
  EXPECT_EQ(message_of(block_on(client->replace_batch_order(
                {{.currency_pair = kBtc, .quantity = 1000100, .order_id = entities::ExchangeOrderId{"1"}}}))),
            "The quantity is invalid: 1000100.0, one contract value is: 100.0, so a limit order's quantity must be at "
            "most: 1000000.0 (maxLmtSz 10000 contracts)");
  EXPECT_EQ(message_of(block_on(client->replace_order(
                {.currency_pair = kBtc, .quantity = 250, .order_id = entities::ExchangeOrderId{"1"}}))),
            "OkxInverse does not support replace_order");
  EXPECT_EQ(fake.count(), sent);
}

TEST(OkxInverseClient, CancelsAndPlacesBatchesKeepingTheAcceptedEntries) {
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("POST", "/api/v5/trade/cancel-order", fixture("http_post_trade_cancel_order.json"));
  fake.serve("POST", "/api/v5/trade/cancel-batch-orders",
             envelope(R"([{"ordId":"9","clOrdId":"","sCode":"0","sMsg":""}])"));
  fake.serve("POST", "/api/v5/trade/batch-orders", partial_batch_answer("c1", "c1"));

  auto cancelled = block_on(client->cancel_order({.currency_pair = kBtc, .order_id = entities::ClientOrderId{"ab"}}));
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(fake.last().body, R"({"clOrdId":"ab","instId":"BTC-USD-SWAP"})");
  EXPECT_EQ(cancelled->exchange, Exchange::OkxInverse);
  EXPECT_FALSE(cancelled->symbol);

  auto batch =
      block_on(client->cancel_batch_order({{.currency_pair = kBtc, .order_id = entities::ExchangeOrderId{"9"}}}));
  ASSERT_TRUE(batch) << batch.error().message();
  EXPECT_EQ(fake.last().body, R"([{"instId":"BTC-USD-SWAP","ordId":"9"}])");

  auto eth = limit_order(20, 2000);
  eth.currency_pair = CurrencyPair{"ETH", "USD"};
  auto placed = block_on(client->place_batch_order({limit_order(250), eth}));
  EXPECT_EQ(fake.last().body,
            R"([{"clOrdId":"c1","instId":"BTC-USD-SWAP","ordType":"limit","px":"42000.5","side":"buy","sz":"2","tdMode":"cross"},)"
            R"({"clOrdId":"c1","instId":"ETH-USD-SWAP","ordType":"limit","px":"2000","side":"buy","sz":"2","tdMode":"cross"}])");
  ASSERT_FALSE(placed);
  using Outcome = zt_exchanges::common::BatchOutcome<entities::UnifiedOrder<models::CreateBatchOrderResult>>;
  const auto* outcome = placed.error().payload<Outcome>();
  ASSERT_NE(outcome, nullptr);
  ASSERT_EQ(outcome->done.size(), 1u);
  EXPECT_EQ(outcome->done[0].exchange, Exchange::OkxInverse);
}

TEST(OkxInverseClient, QueriesPendingOrdersBalancesAndFunding) {
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("GET", "/api/v5/trade/orders-pending", fixture("http_get_trade_orders_pending_inverse.json"));
  fake.serve("GET", "/api/v5/account/balance", fixture("http_get_account_balance.json"));
  fake.serve("GET", "/api/v5/public/funding-rate", fixture("http_get_public_funding_rate_inverse.json"));
  fake.serve("GET", "/api/v5/public/mark-price", fixture("http_get_public_mark_price_inverse.json"));

  auto orders = block_on(client->get_open_orders(kBtc, entities::ExtraParams{{"instType", "FUTURES"}, {"limit", "100"}}));
  ASSERT_TRUE(orders) << orders.error().message();
  EXPECT_EQ(fake.last().query, "instId=BTC-USD-SWAP&instType=SWAP&limit=100");
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ(orders->at(0).symbol, "BTC-USD-SWAP");
  EXPECT_EQ(orders->at(0).quantity, 300.0);  // "sz" 3 contracts of 100 USD: the unit orders are placed in
  EXPECT_EQ(orders->at(0).side, OrderSide::Sell);
  EXPECT_EQ(orders->at(0).time_in_force, entities::TimeInForce::IOC);
  EXPECT_EQ(orders->at(0).exchange, Exchange::OkxInverse);

  // Without coins the query is empty: the URI has no "?", and the signature (checked by the fake) covers the
  // path alone, as sent.
  auto all = block_on(client->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(fake.last().target, "/api/v5/account/balance");
  EXPECT_EQ(all->at(0).exchange, Exchange::OkxInverse);
  ASSERT_TRUE(block_on(client->get_account_balance(std::vector<std::string>{"BTC", "ETH"}, std::nullopt)));
  EXPECT_EQ(fake.last().query, "ccy=BTC,ETH");

  const std::size_t before = fake.count();
  auto rate = block_on(client->get_funding_rate(kBtc));
  ASSERT_TRUE(rate) << rate.error().message();
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests[before].target, "/api/v5/public/funding-rate?instId=BTC-USD-SWAP");
  EXPECT_EQ(requests[before + 1].target, "/api/v5/public/mark-price?instId=BTC-USD-SWAP&instType=SWAP");
  EXPECT_EQ(rate->mark_price, 42298.4);
  EXPECT_EQ(rate->funding_rate, 0.0001);
  EXPECT_EQ(rate->symbol, kBtc);
  EXPECT_EQ(rate->exchange, Exchange::OkxInverse);

  // An unreadable funding reply ends the call before the mark price is asked for.
  fake.serve("GET", "/api/v5/public/funding-rate",
             envelope(R"([{"instType":"SWAP","instId":"BTC-USD-SWAP","fundingRate":"abc","fundingTime":"0",)"
                      R"("nextFundingRate":"","nextFundingTime":"0"}])"));
  const std::size_t sent = fake.count();
  EXPECT_TRUE(message_of(block_on(client->get_funding_rate(kBtc))).starts_with("Unable to parse funding rate: "));
  EXPECT_EQ(fake.count(), sent + 1);
}

TEST(OkxInverseClient, ClassifiesRepliesByStatusAndCode) {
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
      {"order refused", okx_test::okx_error("51000", "Parameter sz error"), Kind::InvalidOrder, "Parameter sz error",
       51000},
      {"rate limit", okx_test::okx_error("50011", "Too Many Requests"), Kind::RateLimit, "", std::nullopt},
      {"429", okx_test::okx_error("0", "", 429), Kind::RateLimit, "", std::nullopt},
      {"403 judged by its body", okx_test::okx_error("50110", "IP not allowed", 403), Kind::Authentication,
       "IP not allowed", 50110},
      {"empty body", FakeReply::json("", 200), Kind::ParsingError, "Unable to parse order: ", std::nullopt},
      {"no entry", FakeReply::json(envelope("[]")), Kind::ParsingError, "Unable to parse order: ", std::nullopt},
      {"html page", FakeReply::text("<html>oops</html>", 500), Kind::ServiceUnavailable, "<html>oops</html>",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt_testing::lift_bans_of(fake.base_url());  // a rate limit holds the route: each row as if the first
    fake.on("POST", "/api/v5/trade/order", [reply = c.reply](const zt_testing::RecordedRequest&) { return reply; });
    auto r = block_on(client->place_order(limit_order(250)));
    ASSERT_FALSE(r);
    const auto* error = r.error().find_payload<ExchangeError>();
    ASSERT_NE(error, nullptr) << r.error().message();
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_TRUE(error->message.starts_with(c.message)) << error->message;
    EXPECT_EQ(error->code, c.code);
  }
}

TEST(OkxInverseClient, RefusedOperationsSendNothing) {
  FakeOkx fake;
  auto client = make_client(fake);
  zt_core::log::ScopedCapture logs{std::string{inverse::client::kLogTarget}, zt_core::log::Level::Warn};
  EXPECT_EQ(message_of(block_on(client->cancel_all_orders({.currency_pair = kBtc}))), "OKX has no [cancel_all_orders]");
  EXPECT_TRUE(logs.sink().contains("OKX has no [cancel_all_orders]"));
  EXPECT_EQ(message_of(block_on(client->get_order_book_snapshot(kBtc, std::nullopt))),
            "OkxInverse does not support get_order_book_snapshot");
  EXPECT_EQ(message_of(block_on(client->get_open_positions(std::nullopt, std::nullopt))),
            "okx_inverse API does not support get open positions yet!");
  EXPECT_EQ(fake.count(), 1u);
}

TEST(OkxInverseClient, ServesTheUnifiedFactory) {
  FakeOkx fake;
  fake.serve("GET", std::string{kInstruments}, fixture("http_get_public_instruments_swap_inverse.json"));
  fake.serve("POST", "/api/v5/trade/order", fixture("http_post_trade_order.json"));
  auto credentials = entities::ExchangeCredentials::create(
      Exchange::OkxInverse, entities::ApiCredentialsWithPassphrase{.api_key = std::string{kKey},
                                                                    .api_secret = std::string{kSecret},
                                                                    .api_passphrase = std::string{kPassphrase},
                                                                    .environment = Environment::Mainnet});
  ASSERT_TRUE(credentials) << credentials.error().message();
  EXPECT_TRUE(zt_exchanges::client::Client::serves(Exchange::OkxInverse));
  auto unified = block_on(
      zt_exchanges::client::Client::unified_rest_client(*credentials, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(unified) << unified.error().debug();
  EXPECT_EQ((*unified)->exchange(), Exchange::OkxInverse);
  auto order = block_on((*unified)->unified_create_order(limit_order(250)));
  ASSERT_TRUE(order) << order.error().to_string();
  EXPECT_EQ(order->exchange, Exchange::OkxInverse);
  EXPECT_EQ(zt_core::json::to_string(order->orig),
            R"({"order_id":"312269865356374016","order_link_id":"oktswap6","s_code":"0","s_msg":"","tag":""})");
  auto replaced = block_on((*unified)->unified_replace_order(
      {.currency_pair = kBtc, .quantity = 250, .order_id = entities::ExchangeOrderId{"1"}}));
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().to_string().find("OkxInverse does not support replace_order"), std::string::npos)
      << replaced.error().to_string();
  EXPECT_EQ(fake.count(), 2u);
}

}  // namespace
}  // namespace okx_inverse_test
