// The OKX linear client against the fake OKX service: construction through the cache, every order call's body as
// bytes, the queries, the refusals, per-entry outcomes of order replies and the unified factory.
#include "zt_exchanges/okx/linear/rest/client.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "okx/fake_okx.hpp"
#include "support/batch_checks.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"

namespace okx_linear_test {
namespace {

using okx_test::envelope;
using okx_test::FakeOkx;
using okx_test::FakeReply;
using okx_test::fixture;
using okx_test::partial_batch_answer;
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
namespace linear = zt_exchanges::okx::linear::rest;
namespace models = zt_exchanges::okx::models;

constexpr std::string_view kInstruments = "/api/v5/public/instruments";
// The pair most orders here use. The client turns it into "BTC-USDT-SWAP" for the exchange, and
// gives it back as "BTC/USDT" on a placed order.
const CurrencyPair kBtc{"BTC", "USDT"};

// The cache is a parameter because it decides whether a client fetches the instrument list: two
// clients given one cache share the stored entry, while a fresh cache forces a request the fake
// can count. The client id is left unset, so the client falls back to "okx-linear_contract".
linear::client::RestConfigCachedWithAPIPassphrase config(zt_core::cache::SharedCache cache,
                                                         Environment environment = Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .api_passphrase = std::string{kPassphrase},
          .environment = environment};
}

// The list has to be served before the client is created, since creation fetches it. That fetch is
// the first request the fake records, so a test that sends nothing more ends with a count of 1,
// not 0. A failure throws because a gtest ASSERT cannot be used in a function that returns a
// value.
std::shared_ptr<const linear::Client> make_client(FakeOkx& fake) {
  fake.serve("GET", std::string{kInstruments}, fixture("http_get_public_instruments_swap.json"));
  auto client = block_on(linear::Client::create(config(zt_core::cache::make_shared_cache(100))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

// The message of a failed result (an exchange error's own message), or "ok".
template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  // A success gives "ok" instead of reading an error that is not there, so a call that was
  // expected to be refused shows up as a plain text mismatch.
  if (result) return "ok";
  // The payload is tried first because the exchange error carries its own message; the outer
  // error's text is only the fallback for failures without such a payload.
  if (const auto* exchange = result.error().template find_payload<ExchangeError>()) return exchange->message;
  return result.error().message();
}

// The "sz" text of an order body.
std::string sz_of(const std::string& body) {
  // Searches for the key with its opening quote, which is six characters long, so the value starts
  // at `at + 6` and runs to the next quote: "sz":"1.99" gives 1.99. A body without the field gives
  // an empty text, which matches no expected size.
  const std::size_t at = body.find(R"("sz":")");
  if (at == std::string::npos) return {};
  const std::size_t begin = at + 6;
  return body.substr(begin, body.find('"', begin) - begin);
}

// The quantity is in coins, not contracts. Tests take this valid buy order and change one or two
// fields, so a difference in the body or a refusal comes from that change alone. Each order made
// here has the client id "c1"; a batch whose entries must be told apart has to set its own.
entities::OrderRequest limit_order(double quantity, double price = 42000.5) {
  return entities::OrderRequest{.currency_pair = kBtc,
                                .side = OrderSide::Buy,
                                .order_type = OrderType::limit(),
                                .quantity = quantity,
                                .client_order_id = entities::ClientOrderId{"c1"},
                                .price = price};
}

TEST(OkxLinearClient, LoadsTheSwapListOnceThroughTheCache) {
  FakeOkx fake;
  fake.serve("GET", std::string{kInstruments}, fixture("http_get_public_instruments_swap.json"));
  auto cache = zt_core::cache::make_shared_cache(100);
  auto client = block_on(linear::Client::create(config(cache)));
  ASSERT_TRUE(client) << client.error().debug();
  ASSERT_EQ(fake.count(), 1u);
  // The query asks for swaps only; the other instrument types of the same route are not loaded.
  EXPECT_EQ(fake.last().query, "instType=SWAP");
  EXPECT_EQ((*client)->client_id(), "okx-linear_contract");
  EXPECT_EQ((*client)->exchange(), Exchange::OkxLinear);
  // The same host name starts the cache key read below, so a change of the mainnet host moves the
  // cached entry as well.
  EXPECT_EQ(*block_on((*client)->base_url()), "aws.okx.com");
  // One ETH contract is 0.1 ETH while one BTC contract is 0.01 BTC, so sizes have to be converted
  // per instrument. The batch test relies on this value: 1 ETH becomes "sz" 10.
  EXPECT_EQ((*client)->symbol_info().at("ETH-USDT-SWAP").contract_value, 0.1);

  // The entry is the list written back under the market's own key, and a second client reads it.
  auto stored = cache->get("aws.okx.com_symbol_info_okx_linear");
  ASSERT_TRUE(stored && *stored);
  // The entry opens with "ret_code", where an OKX reply has "code": what is stored is the client's
  // own form of the list, not the bytes of the reply.
  EXPECT_TRUE((*stored)->starts_with(R"({"ret_code":"0",)"));
  auto again = block_on(linear::Client::create(config(cache)));
  ASSERT_TRUE(again);
  // The count has not moved, so the second client was built from the cache alone, and the next
  // check shows that it holds the same symbols as the first.
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ((*again)->unified_symbol_info(), (*client)->unified_symbol_info());

  auto one = block_on((*client)->get_symbol_info(kBtc, std::nullopt));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  // A pair that is not in the list is an error naming the instrument id that was looked up, not an
  // empty list.
  EXPECT_EQ(message_of(block_on((*client)->get_symbol_info(CurrencyPair{"XRP", "USDT"}, std::nullopt))),
            "Unable to find symbol info for XRP-USDT-SWAP");
}

TEST(OkxLinearClient, ConstructionFailuresAndAnUnreadableCachedList) {
  FakeOkx fake;
  auto cache = zt_core::cache::make_shared_cache(100);
  // A cached text that no longer reads is a miss: the list is fetched again and the entry replaced.
  ASSERT_TRUE(cache->insert("aws.okx.com_symbol_info_okx_linear", "{not json"));
  fake.serve("GET", std::string{kInstruments}, fixture("http_get_public_instruments_swap.json"));
  ASSERT_TRUE(block_on(linear::Client::create(config(cache))));
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_TRUE((*cache->get("aws.okx.com_symbol_info_okx_linear"))->starts_with("{\"ret_code\""));

  // A fresh cache is used so that a fetch could not be hidden by a cached list: the unchanged
  // count below shows that Testnet is refused before anything is requested.
  auto testnet = block_on(linear::Client::create(config(zt_core::cache::make_shared_cache(10), Environment::Testnet)));
  ASSERT_FALSE(testnet);
  EXPECT_EQ(testnet.error().message(), "not implemented: Testnet is not supported on OKX");
  EXPECT_EQ(fake.count(), 1u);

  // A record that does not read is left out of the list; a reply that holds no list fails the construction.
  FakeOkx partial;
  // The "instId" is a number where a text is needed, so the one record cannot be read, but "data"
  // is still a list and the construction goes on. The client ends up with no symbols and keeps the
  // record under its unread instruments.
  partial.serve("GET", std::string{kInstruments}, R"({"code":"0","data":[{"instId":1}]})");
  auto left_out = block_on(linear::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_TRUE(left_out) << message_of(left_out);
  EXPECT_TRUE((*left_out)->unified_symbol_info().empty());
  EXPECT_EQ((*left_out)->unread_instruments().records().size(), 1u);
  FakeOkx broken;
  // Here "data" is an object instead of a list, so there are no records to go through one by one
  // and the whole construction fails.
  broken.serve("GET", std::string{kInstruments}, R"({"code":"0","data":{"instId":1}})");
  auto unreadable = block_on(linear::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(message_of(unreadable).starts_with("Unable to parse symbol info result: ")) << message_of(unreadable);
}

TEST(OkxLinearClient, DemoSignsAsSimulatedTradingOnTheMainHost) {
  FakeOkx fake{"1"};
  // An empty list is enough to build a client, but it then knows no pair. The order below is
  // therefore refused when its instrument is looked up, and the count stays at 1.
  fake.serve("GET", std::string{kInstruments}, envelope("[]"));
  auto client = block_on(linear::Client::create(config(zt_core::cache::make_shared_cache(10), Environment::Demo)));
  ASSERT_TRUE(client) << client.error().debug();
  // Demo has a host of its own here, different from the "aws.okx.com" of Mainnet.
  EXPECT_EQ(*block_on((*client)->base_url()), "www.okx.com");
  EXPECT_EQ(message_of(block_on((*client)->place_order(limit_order(1)))),
            "This currency pair is invalid: CurrencyPair { base: \"BTC\", quote: \"USDT\" }");
  EXPECT_EQ(fake.count(), 1u);
}

TEST(OkxLinearClient, PlacesOrdersInContractsCutToTheLot) {
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("POST", "/api/v5/trade/order", fixture("http_post_trade_order.json"));

  // BTC-USDT-SWAP trades lots of 0.01 contracts of 0.01 BTC: 0.0199 BTC is 1.99 contracts, not 1 (half the order),
  // and 0.00015 BTC, under one contract, is 0.01 of them.
  for (const auto& [quantity, sz] : {std::pair{0.0199, "1.99"}, std::pair{0.00015, "0.01"}}) {
    // The fake gives the same reply to each order, so only the recorded request body can show the
    // size that was worked out.
    ASSERT_TRUE(block_on(client->place_order(limit_order(quantity))).has_value()) << quantity;
    EXPECT_EQ(sz_of(fake.last().body), sz) << quantity;
  }
  // 0.29 BTC is 29 contracts of 0.01 (a float division would give 28.999…).
  auto placed = block_on(client->place_order(limit_order(0.29)));
  ASSERT_TRUE(placed) << placed.error().message();
  // Comparing the whole body also pins what must be absent: an unasked "posSide" or "reduceOnly"
  // would fail it. The keys stand in alphabetical order, and numbers such as the price and the
  // size are sent as text.
  EXPECT_EQ(fake.last().body,
            R"({"clOrdId":"c1","instId":"BTC-USDT-SWAP","ordType":"limit","px":"42000.5","side":"buy","sz":"29","tdMode":"cross"})");
  // Both ids are read from the reply, not from the request: the order was sent with the client id
  // "c1", and the fixture answers "oktswap6".
  EXPECT_EQ(placed->exchange_order_id.value, "312269865356374016");
  EXPECT_EQ(placed->client_order_id.value, "oktswap6");
  EXPECT_EQ(placed->symbol, "BTC/USDT");
  // The quantity is reported in coins as the caller gave it, 0.29, and not as the 29 contracts
  // that were sent.
  EXPECT_EQ(placed->quantity, 0.29);
  EXPECT_EQ(placed->exchange, Exchange::OkxLinear);

  // One accepted order per row: the name is put in the failure trace, and the body is the exact
  // text the request must produce. The quantity is 0.05 BTC in each, which is 5 contracts of 0.01,
  // so "sz" stays the same and the other fields tell the rows apart.
  struct Case {
    std::string name;
    entities::OrderRequest request;
    std::string body;
  };
  // The request still carries the price 42000.5, but a market order's body has no "px". With the
  // client id reset, "clOrdId" is left out altogether and not sent empty.
  auto market = limit_order(0.05);
  market.order_type = OrderType::market();
  market.client_order_id.reset();
  // The flag on a limit order is sent as the order type "post_only", not as a separate field.
  auto post_only = limit_order(0.05);
  post_only.post_only = true;
  // In hedge mode a reducing sell closes a long position, so "posSide" is "long" although the side
  // is "sell". The position side already says what is being reduced, and no "reduceOnly" is sent.
  auto hedge = limit_order(0.05);
  hedge.hedge_mode = hedge.reduce_only = true;
  hedge.side = OrderSide::Sell;
  // Outside hedge mode the same flag is sent as "reduceOnly":true and there is no "posSide".
  auto reduce = limit_order(0.05);
  reduce.reduce_only = true;
  // Each protective price fills two fields, the trigger and the order price: a stop loss of 90
  // becomes both "slTriggerPx" and "slOrdPx". The trigger type applies to the stop loss only,
  // "tgtCcy" is passed through, and a parameter the client does not know is dropped without an
  // error.
  auto protect = limit_order(0.05, 100);
  protect.extra_params = entities::ExtraParams{{"stopLossPrice", "90"}, {"takeProfitPrice", "100"}, {"stopLossTriggerType", "mark"},
                          {"tgtCcy", "base_ccy"}, {"unknown", "x"}};
  // At a price of 1.0 the stop loss is not sent: the order goes out with "px" 1 and no "sl"
  // fields. In the refusal test, a stop on the wrong side of a price of 100 is an error instead.
  auto unpriced = limit_order(0.05, 1.0);
  unpriced.extra_params = entities::ExtraParams{{"stopLossPrice", "2"}};
  const Case cases[] = {
      {"market", market, R"({"instId":"BTC-USDT-SWAP","ordType":"market","side":"buy","sz":"5","tdMode":"cross"})"},
      {"post only", post_only,
       R"({"clOrdId":"c1","instId":"BTC-USDT-SWAP","ordType":"post_only","px":"42000.5","side":"buy","sz":"5","tdMode":"cross"})"},
      {"hedge", hedge,
       R"({"clOrdId":"c1","instId":"BTC-USDT-SWAP","ordType":"limit","posSide":"long","px":"42000.5","side":"sell","sz":"5","tdMode":"cross"})"},
      {"reduce", reduce,
       R"({"clOrdId":"c1","instId":"BTC-USDT-SWAP","ordType":"limit","px":"42000.5","reduceOnly":true,"side":"buy","sz":"5","tdMode":"cross"})"},
      {"protect", protect,
       R"({"clOrdId":"c1","instId":"BTC-USDT-SWAP","ordType":"limit","px":"100","side":"buy","slOrdPx":"90","slTriggerPx":"90","slTriggerPxType":"mark","sz":"5","tdMode":"cross","tgtCcy":"base_ccy","tpOrdPx":"100","tpTriggerPx":"100"})"},
      {"unpriced", unpriced,
       R"({"clOrdId":"c1","instId":"BTC-USDT-SWAP","ordType":"limit","px":"1","side":"buy","sz":"5","tdMode":"cross"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result only says that the order was accepted; the body recorded last is the real
    // subject, so the check has to follow directly after the call.
    auto r = block_on(client->place_order(c.request));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(fake.last().body, c.body);
  }
}

TEST(OkxLinearClient, RefusesOrdersBeforeSendingThem) {
  FakeOkx fake;
  auto client = make_client(fake);
  // XRP is not in the served list, so there is no contract value to convert the quantity with, and
  // the order cannot be sized at all.
  auto unknown = limit_order(1);
  unknown.currency_pair = CurrencyPair{"XRP", "USDT"};
  auto small = limit_order(0.00009);  // 0.009 contracts, under the lot of 0.01
  auto huge = limit_order(1000.01);  // 100001 contracts: above the limit maximum ("maxLmtSz" 100000)
  auto huge_market = limit_order(100.01);  // 10001 contracts: above the market maximum ("maxMktSz" 10000)
  huge_market.order_type = OrderType::market();
  // For a sell the stop loss has to lie above the order price, so 90 against 100 is refused. The
  // same 90 is accepted in the "protect" case above, where the order is a buy.
  auto bad_sl = limit_order(0.05, 100);
  bad_sl.side = OrderSide::Sell;
  bad_sl.extra_params = entities::ExtraParams{{"stopLossPrice", "90"}};
  // "Place order" has no trigger: a stop sent there would lose it.
  auto stop = limit_order(0.05);
  stop.order_type = OrderType::stop_market(entities::Direction::Up, 43000);
  auto stop_limit = limit_order(0.05);
  stop_limit.order_type = OrderType::stop_limit(entities::Direction::Down, 41000);
  // Expected message first, then the request. The bounds in the messages are in coins and follow
  // from the contract value of 0.01 BTC: the lot of 0.01 contracts gives 0.0001, 100000 contracts
  // give 1000.0 and 10000 contracts give 100.0. The quantity is printed in its shortest form, so
  // 0.00009 reads 9e-5.
  const std::pair<std::string, entities::OrderRequest> cases[] = {
      {"This currency pair is invalid: CurrencyPair { base: \"XRP\", quote: \"USDT\" }", unknown},
      {"The quantity is invalid: 9e-5, one contract value is: 0.01, so quantity must be greater than: 0.0001", small},
      {"The quantity is invalid: 1000.01, one contract value is: 0.01, so a limit order's quantity must be at most: "
       "1000.0 (maxLmtSz 100000 contracts)",
       huge},
      {"The quantity is invalid: 100.01, one contract value is: 0.01, so a market order's quantity must be at most: "
       "100.0 (maxMktSz 10000 contracts)",
       huge_market},
      {"The sl price is invalid: \"90\"", bad_sl},
      {"OkxLinear cannot place a StopMarket order: OKX triggers orders only from its algo-order route, which is "
       "not served",
       stop},
      {"OkxLinear cannot place a StopLimit order: OKX triggers orders only from its algo-order route, which is "
       "not served",
       stop_limit},
  };
  for (const auto& [want, request] : cases) EXPECT_EQ(message_of(block_on(client->place_order(request))), want);
  // One entry that cannot be placed holds back the whole batch: the valid order in front of it is
  // not sent either, as the count at the end confirms.
  auto batch = block_on(client->place_batch_order({limit_order(0.05), stop}));
  EXPECT_TRUE(message_of(batch).starts_with("OkxLinear cannot place a StopMarket order")) << message_of(batch);
  // A cancel names its instrument through the pair, so an order id alone is not enough. The single
  // and the batch call refuse it with the same message.
  entities::CancelOrderRequest no_pair{.order_id = entities::ExchangeOrderId{"1"}};
  EXPECT_EQ(message_of(block_on(client->cancel_order(no_pair))), "Currency pair is required");
  EXPECT_EQ(message_of(block_on(client->cancel_batch_order({no_pair}))), "Currency pair is required");
  EXPECT_EQ(fake.count(), 1u);  // the instrument list only
}

TEST(OkxLinearClient, AnOrderOkxRefusesIsAnError) {
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("POST", "/api/v5/trade/order", fixture("http_post_trade_order_rejected.json"));
  auto refused = block_on(client->place_order(limit_order(0.05)));
  ASSERT_FALSE(refused);
  const auto* error = refused.error().find_payload<ExchangeError>();
  ASSERT_NE(error, nullptr);
  // Kind, message and code are compared together: code 51008 has to arrive as InvalidOrder with
  // OKX's own text, so that callers can act on the kind and still see the original code.
  EXPECT_EQ(*error, ExchangeError::of(Kind::InvalidOrder, "Order failed. Insufficient USDT margin in account", 51008));

  // No entry where one is needed is a parsing error, not a crash.
  fake.serve("POST", "/api/v5/trade/cancel-order", envelope("[]"));
  auto empty = block_on(client->cancel_order({.currency_pair = kBtc, .order_id = entities::ExchangeOrderId{"1"}}));
  ASSERT_FALSE(empty);
  const auto* parsing = empty.error().find_payload<ExchangeError>();
  ASSERT_NE(parsing, nullptr);
  EXPECT_EQ(parsing->kind(), Kind::ParsingError);
  EXPECT_TRUE(parsing->message.starts_with("Unable to parse cancel order: ")) << parsing->message;

  // The entry has its ids but no "sCode", so nothing in it says whether the amendment was
  // accepted. It must come back as a parsing error and not as an amended order.
  fake.serve("POST", "/api/v5/trade/amend-order", R"({"code":"0","data":[{"ordId":"1","clOrdId":""}]})");
  auto unreadable = block_on(client->replace_order({.currency_pair = kBtc, .quantity = 0.05,
                                                    .order_id = entities::ExchangeOrderId{"1"}}));
  // The text is searched for anywhere in the message, since other words may stand before it.
  EXPECT_TRUE(message_of(unreadable).find("Unable to parse order: ") != std::string::npos) << message_of(unreadable);
}

TEST(OkxLinearClient, AmendsAndCancelsByEitherId) {
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("POST", "/api/v5/trade/amend-order", fixture("http_post_trade_amend_order.json"));
  fake.serve("POST", "/api/v5/trade/cancel-order", fixture("http_post_trade_cancel_order.json"));

  // Side, order type and time in force are set here although an amendment cannot send them: the
  // body below holds only the ids, "newPx" and "newSz". The price of 0 shows that a given zero is
  // sent as "0" and not treated as no price.
  entities::ReplaceOrderRequest amend{.currency_pair = kBtc, .side = OrderSide::Sell, .quantity = 0.05,
                                      .order_id = entities::ClientOrderId{"c1"}, .price = 0,
                                      .order_type = OrderType::limit(), .time_in_force = entities::TimeInForce::IOC};
  auto amended = block_on(client->replace_order(amend));
  ASSERT_TRUE(amended) << amended.error().message();
  EXPECT_EQ(fake.last().path, "/api/v5/trade/amend-order");
  EXPECT_EQ(fake.last().body, R"({"clOrdId":"c1","instId":"BTC-USDT-SWAP","newPx":"0","newSz":"5"})");
  EXPECT_EQ(amended->exchange_order_id.value, "12344");
  // `orig` keeps the exchange's own entry, which gives access to fields the unified order does not
  // have, such as the request id.
  EXPECT_EQ(amended->orig.request_id, "b12344");
  // The side is taken from the request. Order type and time in force stay empty although the
  // request set them, so the result does not claim values that were never sent.
  EXPECT_EQ(amended->side, OrderSide::Sell);
  EXPECT_FALSE(amended->order_type);
  EXPECT_FALSE(amended->time_in_force);
  // An amendment changes a resting order: it is held to the limit maximum, not the market one (550 BTC is 55000
  // contracts, between "maxMktSz" 10000 and "maxLmtSz" 100000).
  amend.quantity = 550;
  ASSERT_TRUE(block_on(client->replace_order(amend)));
  EXPECT_EQ(fake.last().body, R"({"clOrdId":"c1","instId":"BTC-USDT-SWAP","newPx":"0","newSz":"55000"})");
  // Taken after the last amendment that went out, so that the comparison below shows the refusal
  // happened before sending. 1000.01 BTC is 100001 contracts, one above the limit maximum.
  const std::size_t sent = fake.count();
  amend.quantity = 1000.01;
  EXPECT_EQ(message_of(block_on(client->replace_order(amend))),
            "The quantity is invalid: 1000.01, one contract value is: 0.01, so a limit order's quantity must be at "
            "most: 1000.0 (maxLmtSz 100000 contracts)");
  EXPECT_EQ(fake.count(), sent);

  auto cancelled = block_on(client->cancel_order({.currency_pair = kBtc, .order_id = entities::ExchangeOrderId{"9"}}));
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(fake.last().target, "/api/v5/trade/cancel-order");
  // An exchange id goes out as "ordId", where the client id of the amendment above went out as
  // "clOrdId"; only one of the two is sent.
  EXPECT_EQ(fake.last().body, R"({"instId":"BTC-USDT-SWAP","ordId":"9"})");
  EXPECT_EQ(cancelled->exchange_order_id.value, "12345689");
  // The symbol stays empty although the request named the pair.
  EXPECT_FALSE(cancelled->symbol);
}

TEST(OkxLinearClient, BatchesReportEveryRefusedEntryAndKeepTheAcceptedOnes) {
  FakeOkx fake;
  auto client = make_client(fake);
  // This answer accepts the first entry and refuses the second with code 51008. The two arguments
  // are the client ids it names, and they have to match the ids of the orders sent, here "c1" for
  // both.
  fake.serve("POST", "/api/v5/trade/batch-orders", partial_batch_answer("c1", "c1"));
  // A second instrument in the batch shows that each entry is sized by its own contract: 0.05 BTC
  // is 5 contracts of 0.01, and 1 ETH is 10 contracts of 0.1.
  auto eth = limit_order(1, 2000);
  eth.currency_pair = CurrencyPair{"ETH", "USDT"};
  auto placed = block_on(client->place_batch_order({limit_order(0.05), eth}));
  ASSERT_FALSE(placed);
  EXPECT_EQ(fake.last().body,
            R"([{"clOrdId":"c1","instId":"BTC-USDT-SWAP","ordType":"limit","px":"42000.5","side":"buy","sz":"5","tdMode":"cross"},)"
            R"({"clOrdId":"c1","instId":"ETH-USDT-SWAP","ordType":"limit","px":"2000","side":"buy","sz":"10","tdMode":"cross"}])");
  // Entries are counted from 0, so "entry 1" is the second order, the ETH one.
  EXPECT_EQ(placed.error().message(),
            "Place batch order: 1 of 2 entries failed: entry 1: code 51008: Order failed. Insufficient USDT margin in "
            "account");
  using Outcome = zt_exchanges::common::BatchOutcome<entities::UnifiedOrder<models::CreateBatchOrderResult>>;
  // The call as a whole is an error, yet the accepted order is live on the exchange. It travels in
  // the error's payload, where a caller has to look for it so as not to lose track of it or place
  // it again.
  const auto* outcome = placed.error().payload<Outcome>();
  ASSERT_NE(outcome, nullptr);
  ASSERT_EQ(outcome->done.size(), 1u);
  EXPECT_EQ(outcome->done[0].exchange_order_id.value, "12345689");

  fake.serve("POST", "/api/v5/trade/cancel-batch-orders", envelope("[]"));
  // An empty list is not cut short in the client: a request with the body "[]" is still sent, and
  // the empty answer counts as a success.
  auto none = block_on(client->cancel_batch_order({}));
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(fake.last().body, "[]");
  EXPECT_TRUE(none->empty());

  // The "reqId" is empty but present, as amendments are answered with that field.
  fake.serve("POST", "/api/v5/trade/amend-batch-orders",
             envelope(R"([{"ordId":"1","clOrdId":"","reqId":"","sCode":"0","sMsg":""}])"));
  auto amended = block_on(client->replace_batch_order(
      {{.currency_pair = kBtc, .quantity = 0.05, .order_id = entities::ExchangeOrderId{"1"}, .price = 41000}}));
  ASSERT_TRUE(amended) << amended.error().message();
  EXPECT_EQ(fake.last().body, R"([{"instId":"BTC-USDT-SWAP","newPx":"41000","newSz":"5","ordId":"1"}])");
  EXPECT_EQ(amended->at(0).exchange_order_id.value, "1");

  // A whole-call failure: top-level code 1 without per-entry codes.
  fake.serve("POST", "/api/v5/trade/batch-orders", R"({"code":"1","msg":"Operation failed","data":[]})");
  // With no entry to report on, the top-level message is given as it stands, without the "1 of 2
  // entries failed" summary of a partly refused batch.
  EXPECT_EQ(message_of(block_on(client->place_batch_order({limit_order(0.05)}))), "Operation failed");
}

// OKX's "Endpoint request timeout" (50004) on an entry "does not mean that the request was successful or failed":
// the entry is not known, as a single placement answered so is, never refused.
TEST(OkxLinearClient, AnEntryOfUnknownOutcomeIsNotKnown) {
  FakeOkx fake;
  auto client = make_client(fake);
  constexpr std::string_view kTimeout =
      "Endpoint request timeout (does not mean that the request was successful or failed, please check the request "
      "result)";
  // The partly refused answer is turned into a timeout by two replacements, the inner one for the
  // entry's code and the outer one for its message. The first entry stays accepted, so only the
  // second is in doubt.
  fake.serve("POST", "/api/v5/trade/batch-orders",
             zt_testing::replaced(zt_testing::replaced(partial_batch_answer("c1", "c2"), R"("sCode":"51008")",
                                                       R"("sCode":"50004")"),
                                  "Order failed. Insufficient USDT margin in account", kTimeout));
  // The answer names "c1" and "c2", so the second order needs its own client id to be matched with
  // its entry.
  auto second = limit_order(0.05);
  second.client_order_id = entities::ClientOrderId{"c2"};
  auto placed = block_on(client->place_batch_order({limit_order(0.05), second}));
  zt_exchanges_testing::expect_second_of_unknown_outcome(placed, 50004, kTimeout);
}

TEST(OkxLinearClient, QueriesPendingOrdersBalancesAndFunding) {
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("GET", "/api/v5/trade/orders-pending", fixture("http_get_trade_orders_pending.json"));
  fake.serve("GET", "/api/v5/account/balance", fixture("http_get_account_balance.json"));
  fake.serve("GET", "/api/v5/public/funding-rate", fixture("http_get_public_funding_rate.json"));
  fake.serve("GET", "/api/v5/public/mark-price", fixture("http_get_public_mark_price.json"));

  // The limit is read as a number and written again, so "+20" is sent as 20. "state" is passed on,
  // while "other" is not a parameter of this query and is left out.
  auto orders = block_on(client->get_open_orders(kBtc, entities::ExtraParams{{"limit", "+20"}, {"state", "live"},
                                                                              {"other", "x"}}));
  ASSERT_TRUE(orders) << orders.error().message();
  EXPECT_EQ(fake.last().query, "instId=BTC-USDT-SWAP&instType=SWAP&limit=20&state=live");
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ(orders->at(0).order_type, OrderType::of(entities::OrderTypeKind::LimitMaker));
  EXPECT_EQ(orders->at(0).quantity, 0.02);  // "sz" 2 contracts of 0.01 BTC: the unit orders are placed in

  // The first two rows lie just outside the accepted range of 1 to 100, one at each end; the third
  // is not a number and gets a message of its own.
  const std::pair<std::string, std::string> limits[] = {
      {"0", "Invalid limit request params input, must within 1 to 100!"},
      {"101", "Invalid limit request params input, must within 1 to 100!"},
      {"abc", "Unable to parse limit value: \"abc\", error: ParseIntError { kind: InvalidDigit }"},
  };
  const std::size_t sent = fake.count();
  for (const auto& [limit, want] : limits)
    EXPECT_EQ(message_of(block_on(client->get_open_orders(std::nullopt, entities::ExtraParams{{"limit", limit}}))), want);
  EXPECT_EQ(fake.count(), sent);
  // Without a pair or parameters the query still names the instrument type, so only swaps are
  // listed, and the limit defaults to 100.
  ASSERT_TRUE(block_on(client->get_open_orders(std::nullopt, std::nullopt)));
  EXPECT_EQ(fake.last().query, "instType=SWAP&limit=100");

  auto balances = block_on(client->get_account_balance(std::vector<std::string>{"BTC", "USDT"}, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().message();
  // The currencies go out as one parameter joined by commas, and the commas are not
  // percent-encoded.
  EXPECT_EQ(fake.last().query, "ccy=BTC,USDT");
  EXPECT_EQ(balances->size(), 2u);

  const std::size_t before = fake.count();
  // One call makes two requests, because the result joins the funding rate with the mark price,
  // which comes from another route. The checks below fix their order: the rate first, then the
  // mark price.
  auto rate = block_on(client->get_funding_rate(kBtc));
  ASSERT_TRUE(rate) << rate.error().message();
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests[before].target, "/api/v5/public/funding-rate?instId=BTC-USDT-SWAP");
  EXPECT_EQ(requests[before + 1].target, "/api/v5/public/mark-price?instId=BTC-USDT-SWAP&instType=SWAP");
  EXPECT_EQ(rate->mark_price, 42310.6);
  EXPECT_EQ(rate->symbol, kBtc);

  // Only the mark price route is served anew; the funding rate still answers. The call fails all
  // the same, so a rate is never returned without its mark price.
  fake.serve("GET", "/api/v5/public/mark-price", envelope("[]"));
  EXPECT_TRUE(message_of(block_on(client->get_funding_rate(kBtc))).starts_with("Unable to parse mark price data: "));
}

// A pending-order reply whose records are the fixture's order under each of `ids`.
std::string pending_page(std::initializer_list<std::string_view> ids) {
  // Cuts one order out of the fixture as text: from the first brace after "data" to the last brace
  // before the final square bracket. This is a single record only because the fixture holds
  // exactly one order.
  const std::string text = fixture("http_get_trade_orders_pending.json");
  const std::size_t start = text.find('{', text.find("\"data\""));
  const std::string record = text.substr(start, text.rfind('}', text.rfind(']')) + 1 - start);
  // The space after the colon belongs to the fixture's own layout. If the id or the spacing there
  // changes, the search below finds nothing and `replace` throws std::out_of_range, so the helper
  // cannot hand out pages with the wrong ids.
  const std::string fixture_id = R"("ordId": "1752588852617379840")";
  std::string records;
  for (std::string_view id : ids) {
    std::string one = record;
    one.replace(one.find(fixture_id), fixture_id.size(), R"("ordId": ")" + std::string{id} + "\"");
    // The comma is put before each record but the first, so an empty `ids` gives an empty list
    // that still parses.
    records += (records.empty() ? "" : ",") + one;
  }
  return envelope("[" + records + "]");
}

TEST(OkxLinearClient, FollowsPendingOrdersToTheLastPage) {
  FakeOkx fake;
  auto client = make_client(fake);
  // OKX names no next page: a full page goes on "after" its last order id, a shorter one is the last. The fake
  // answers only the queries a correct walk sends.
  const std::map<std::string, std::string, std::less<>> pages{
      {"instType=SWAP&limit=2", pending_page({"9", "8"})},
      {"after=8&instType=SWAP&limit=2", pending_page({"7", "6"})},
      {"after=6&instType=SWAP&limit=2", pending_page({"5"})},
  };
  // The handler holds the map by reference, so the map has to outlive every request it answers. An
  // unexpected query gets an error, which fails the whole walk and so cannot pass unnoticed.
  fake.on("GET", "/api/v5/trade/orders-pending", [&](const zt_testing::RecordedRequest& r) {
    const auto page = pages.find(r.query);
    return page == pages.end() ? okx_test::okx_error("51000", "Parameter after error") : FakeReply::json(page->second);
  });
  const std::size_t before = fake.count();
  auto orders = block_on(client->get_open_orders(std::nullopt, entities::ExtraParams{{"limit", "2"}}));
  ASSERT_TRUE(orders) << orders.error().message();
  EXPECT_EQ(fake.count() - before, 3u);
  std::vector<std::string> ids;
  for (const auto& order : *orders) ids.push_back(order.exchange_order_id.value);
  EXPECT_EQ(ids, (std::vector<std::string>{"9", "8", "7", "6", "5"}));

  // A page served after an order may begin with orders of the page before again (orders of one creation time,
  // a batch's): each is listed once. Before, the two served twice were listed twice each.
  const std::map<std::string, std::string, std::less<>> repeating{
      {"instType=SWAP&limit=3", pending_page({"9", "8", "7"})},
      {"after=7&instType=SWAP&limit=3", pending_page({"8", "7", "6"})},
      {"after=6&instType=SWAP&limit=3", pending_page({"5"})},
  };
  fake.on("GET", "/api/v5/trade/orders-pending", [&](const zt_testing::RecordedRequest& r) {
    const auto page = repeating.find(r.query);
    return page == repeating.end() ? okx_test::okx_error("51000", "Parameter after error")
                                   : FakeReply::json(page->second);
  });
  auto once = block_on(client->get_open_orders(std::nullopt, entities::ExtraParams{{"limit", "3"}}));
  ASSERT_TRUE(once) << once.error().message();
  ids.clear();
  for (const auto& order : *once) ids.push_back(order.exchange_order_id.value);
  EXPECT_EQ(ids, (std::vector<std::string>{"9", "8", "7", "6", "5"}));
  // Complete means that no order was left out; the repeated ones do not count as missing.
  EXPECT_TRUE(once->complete());
  // Puts the two-per-page answers back, since the next query asks with a limit of 2 and
  // `repeating` has no such key.
  fake.on("GET", "/api/v5/trade/orders-pending", [&](const zt_testing::RecordedRequest& r) {
    const auto page = pages.find(r.query);
    return page == pages.end() ? okx_test::okx_error("51000", "Parameter after error") : FakeReply::json(page->second);
  });

  // The caller's "after" is where the walk starts.
  auto rest = block_on(client->get_open_orders(std::nullopt, entities::ExtraParams{{"after", "6"}, {"limit", "2"}}));
  ASSERT_TRUE(rest) << rest.error().message();
  ASSERT_EQ(rest->size(), 1u);

  // A venue that names an order already followed would keep the walk going for ever: an error, not a list.
  fake.serve("GET", "/api/v5/trade/orders-pending", pending_page({"9", "8"}));
  EXPECT_EQ(message_of(block_on(client->get_open_orders(std::nullopt, entities::ExtraParams{{"limit", "2"}}))),
            "Paging stopped after 2 pages: the exchange named the cursor 8 again");
  // A page that fails fails the list.
  fake.on("GET", "/api/v5/trade/orders-pending",
          [](const zt_testing::RecordedRequest&) { return okx_test::okx_error("51000", "Parameter instType error"); });
  // An error on a page must not be taken for the end of the list, or a caller would see too few
  // open orders and believe them to be all.
  EXPECT_FALSE(block_on(client->get_open_orders(std::nullopt, std::nullopt)));
}

// An open order on a contract the client has not loaded (listed since its instruments were) cannot tell its size in
// coins: it is left out by name, with one warning, and the others are told. Before, it failed the whole list.
TEST(OkxLinearClient, AnOpenOrderOnAContractNotLoadedIsLeftOutAlone) {
  FakeOkx fake;
  auto client = make_client(fake);
  // Has to be in place before the call whose warning it is to catch. It listens to the client's
  // own log target from the level Warn up.
  zt_core::log::ScopedCapture logs{std::string{linear::client::kLogTarget}, zt_core::log::Level::Warn};
  std::string page = pending_page({"9", "8"});
  // Searching from the end changes the last instrument id in the text, which belongs to the order
  // "8"; the order "9" keeps the loaded contract.
  page.replace(page.rfind("BTC-USDT-SWAP"), std::string_view{"BTC-USDT-SWAP"}.size(), "PEPE-USDT-SWAP");
  fake.serve("GET", "/api/v5/trade/orders-pending", page);

  auto orders = block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders) << orders.error().message();
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ(orders->read().at(0).exchange_order_id.value, "9");
  // The order that was read still has its size in coins: 2 contracts of 0.01 BTC.
  EXPECT_EQ(orders->read().at(0).quantity, 0.02);
  ASSERT_EQ(orders->left_out().size(), 1u);
  EXPECT_EQ(orders->left_out()[0].order_id, "8");
  EXPECT_EQ(orders->left_out()[0].symbol, "PEPE-USDT-SWAP");
  // The list did name this order, so its absence from the orders that were read must not be taken
  // to mean that it is closed.
  EXPECT_EQ(orders->still_open({.order_id = "8"}), entities::StillOpen::NotKnown);
  EXPECT_EQ(logs.sink().texts().size(), 1u);
  EXPECT_TRUE(logs.sink().contains(R"(Open order "8" of "PEPE-USDT-SWAP" left out: )"));
}

TEST(OkxLinearClient, RefusedOperationsSendNothing) {
  FakeOkx fake;
  auto client = make_client(fake);
  zt_core::log::ScopedCapture logs{std::string{linear::client::kLogTarget}, zt_core::log::Level::Warn};
  // This refusal is both returned and logged as a warning; for the two calls after it only the
  // returned message is checked.
  EXPECT_EQ(message_of(block_on(client->cancel_all_orders({.currency_pair = kBtc}))), "OKX has no [cancel_all_orders]");
  EXPECT_TRUE(logs.sink().contains("OKX has no [cancel_all_orders]"));
  EXPECT_EQ(message_of(block_on(client->get_order_book_snapshot(kBtc, std::nullopt))),
            "OkxLinear does not support get_order_book_snapshot");
  EXPECT_EQ(message_of(block_on(client->get_open_positions(std::nullopt, std::nullopt))),
            "okx_linear API does not support get open positions yet!");
  // The one request is the instrument list from construction, so none of the three calls reached
  // the exchange.
  EXPECT_EQ(fake.count(), 1u);
}

TEST(OkxLinearClient, ServesTheUnifiedFactory) {
  FakeOkx fake;
  // Both routes are served up front: the factory builds the client, which fetches the instrument
  // list, and the order follows through the unified interface.
  fake.serve("GET", std::string{kInstruments}, fixture("http_get_public_instruments_swap.json"));
  fake.serve("POST", "/api/v5/trade/order", fixture("http_post_trade_order.json"));
  // OKX needs a passphrase besides the key and the secret, so the credentials are made from the
  // type that carries one. Creating them can fail, hence the check before they are used.
  auto credentials = entities::ExchangeCredentials::create(
      Exchange::OkxLinear, entities::ApiCredentialsWithPassphrase{.api_key = std::string{kKey},
                                                                   .api_secret = std::string{kSecret},
                                                                   .api_passphrase = std::string{kPassphrase},
                                                                   .environment = Environment::Mainnet});
  ASSERT_TRUE(credentials) << credentials.error().message();
  EXPECT_TRUE(zt_exchanges::client::Client::serves(Exchange::OkxLinear));
  auto unified = block_on(
      zt_exchanges::client::Client::unified_rest_client(*credentials, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(unified) << unified.error().debug();
  auto order = block_on((*unified)->unified_create_order(limit_order(0.05)));
  ASSERT_TRUE(order) << order.error().to_string();
  EXPECT_EQ(order->exchange_order_id.value, "312269865356374016");
  // Written out as JSON, the exchange's entry has the client's own field names, such as
  // "order_link_id" and "s_code", in place of OKX's "clOrdId" and "sCode".
  EXPECT_EQ(zt_core::json::to_string(order->orig),
            R"({"order_id":"312269865356374016","order_link_id":"oktswap6","s_code":"0","s_msg":"","tag":""})");
}

// OKX answers each entry with its "ordId" and "clOrdId": an entry sent that no answered entry names (the answer
// stops at two of three, or names an order not asked in the third's place) is not known, whatever the call.
TEST(OkxLinearClient, AnEntryTheAnswerDoesNotSettleIsNotKnown) {
  FakeOkx fake;
  auto client = make_client(fake);
  std::vector<entities::OrderRequest> places;
  std::vector<entities::CancelOrderRequest> cancels;
  std::vector<entities::ReplaceOrderRequest> amends;
  // The three batches are built side by side with matching ids: placements carry the client ids c1
  // to c3, cancels and amendments the exchange ids 1 to 3. One set of answers can then serve all
  // of them.
  for (const char* id : {"1", "2", "3"}) {
    auto order = limit_order(0.05);
    order.client_order_id = entities::ClientOrderId{std::string{"c"} + id};
    places.push_back(order);
    cancels.push_back({.currency_pair = kBtc, .order_id = entities::ExchangeOrderId{id}});
    amends.push_back({.currency_pair = kBtc, .quantity = 0.05, .order_id = entities::ExchangeOrderId{id}, .price = 1});
  }
  // Makes one accepted entry. Its "sCode" is "0" throughout, so an entry that ends up unknown does
  // so because of the ids and not because of a refusal.
  const auto ack = [](std::string_view order_id, std::string_view client_id) {
    return R"({"ordId":")" + std::string{order_id} + R"(","clOrdId":")" + std::string{client_id} +
           R"(","sCode":"0","sMsg":""})";
  };
  // The first round answers two entries of three. The second answers three, so the number is right
  // but the last one names the order "9": counting the entries, or matching them by position,
  // would take the third order for accepted.
  for (const bool stranger : {false, true}) {
    SCOPED_TRACE(stranger ? "two and a stranger" : "two of three");
    const std::string third = stranger ? "," + ack("9", "c9") : "";
    fake.serve("POST", "/api/v5/trade/batch-orders",
               envelope("[" + ack("1", "c1") + "," + ack("2", "c2") + third + "]"));
    // The second argument is the text expected about the stranger, and is empty when there is
    // none. Placements are matched by client id, since their exchange ids are not known before the
    // answer.
    zt_exchanges_testing::expect_third_not_known(block_on(client->place_batch_order(places)),
                                                 stranger ? R"(order "9")" : "");
    // The client ids are empty here because these requests named their orders by exchange id, so
    // "ordId" is what settles each entry.
    const std::string answered = "[" + ack("1", "") + "," + ack("2", "") + third + "]";
    fake.serve("POST", "/api/v5/trade/cancel-batch-orders", envelope(answered));
    zt_exchanges_testing::expect_third_not_known(block_on(client->cancel_batch_order(cancels)),
                                                 stranger ? R"(order "9")" : "");
    std::string amended = answered;  // an amendment's acknowledgement carries its "reqId" too
    // The inserted text is 11 characters long and pushes the "sCode" just found to `at + 11`. The
    // step of 20 goes past it; a step of 11 or less would find the same key again and never end.
    // It is also short enough not to skip the "sCode" of the next entry.
    for (std::size_t at = 0; (at = amended.find(R"("sCode")", at)) != std::string::npos; at += 20)
      amended.insert(at, R"("reqId":"",)");
    fake.serve("POST", "/api/v5/trade/amend-batch-orders", envelope(amended));
    zt_exchanges_testing::expect_third_not_known(block_on(client->replace_batch_order(amends)),
                                                 stranger ? R"(order "9")" : "");
  }
}

}  // namespace
}  // namespace okx_linear_test
