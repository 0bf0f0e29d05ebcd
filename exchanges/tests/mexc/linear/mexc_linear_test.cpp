// The MEXC USDT-margined futures client against the fake MEXC contract API (which recomputes every signature as
// MEXC does): the contract load through its own cache entry, each order's body as sent, its contract count in exact
// decimals, the checks made before anything is signed, the cancels and queries, the refused operations, and the
// unified face through the factory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "support/fake_mexc.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/mexc/linear/rest/client.hpp"

namespace mexc_linear_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using mexc_futures_test::config;
using mexc_futures_test::FakeMexc;
using mexc_futures_test::FakeReply;
using mexc_futures_test::fixture;
using mexc_futures_test::kContracts;
using mexc_futures_test::kKey;
using mexc_futures_test::kSecret;
using mexc_futures_test::mexc_error;
using mexc_futures_test::RecordedRequest;
using zt_core::block_on;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using Client = zt_exchanges::mexc::linear::rest::Client;

// Written out in full rather than asked of the client, so a change in how the key is built makes
// the cache lookups below fail instead of following along.
constexpr std::string_view kCacheKey = "contract.mexc.com_symbol_info_linear_contract";
constexpr std::string_view kSubmit = "/api/v1/private/order/submit";
// Its "data" is the bare order id and nothing else about the order, so the other fields an
// accepted order reports have to come from the request.
constexpr std::string_view kSubmitted = "http_post_api_v1_private_order_submit_mexc.json";
const CurrencyPair kBtc = CurrencyPair::make("BTC", "USDT");

// Turns either outcome into text, so that an unexpected success shows up as a mismatch against
// "ok" and the error of a successful result is never read.
template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

// Creating a client fetches the contract list when its cache has no entry, so the route is served
// first. With an empty cache this costs one request on the fake, which is why the counts in later
// tests start from 1. The default null cache becomes a fresh one for each call, and no test then
// reads a list left by another.
std::shared_ptr<const Client> make_client(FakeMexc& fake, zt_core::cache::SharedCache cache = nullptr) {
  fake.serve("GET", "/api/v1/contract/detail", fixture(kContracts));
  auto client = block_on(Client::create(config(cache ? cache : zt_core::cache::make_shared_cache(100))));
  // A throw, because the ASSERT_ macros of GoogleTest only work in functions returning void. It
  // also lets the fixture's constructor fail before any test body runs on a null client.
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

// The valid base order that the tables copy and alter one or two fields at a time. The quantity is
// in coins, not contracts; every field not set here keeps its default, so the body carries no
// "externalOid" unless a test sets a client order id.
OrderRequest limit_buy(double quantity, double price) {
  OrderRequest r;
  r.currency_pair = kBtc;
  r.side = OrderSide::Buy;
  r.order_type = OrderType::limit();
  r.quantity = quantity;
  r.price = price;
  return r;
}

// Three builds share one cache, and the fake's request count tells where each got its list: 1
// after the first, still 1 after the second, 2 after the entry was spoilt.
TEST(MexcLinearClient, LoadsTheContractListOnceThroughItsOwnCacheEntry) {
  FakeMexc fake;
  auto cache = zt_core::cache::make_shared_cache(100);
  auto client = make_client(fake, cache);
  ASSERT_EQ(fake.count(), 1u);
  const RecordedRequest sent = fake.last();
  EXPECT_EQ(sent.target, "/api/v1/contract/detail");
  EXPECT_EQ(client->client_id(), "mexc-linear_contract");
  EXPECT_EQ(client->exchange(), Exchange::MexcLinear);
  EXPECT_EQ(client->symbol_info().size(), 3u);
  EXPECT_EQ(client->unified_symbol_info().at("BTC_USDT").exchange, Exchange::MexcLinear);
  // Two layers are checked: the outer result says whether the cache answered, the inner optional
  // whether the entry exists.
  auto stored = cache->get(std::string{kCacheKey});
  ASSERT_TRUE(stored && *stored);
  // MEXC's reply spells this field "baseCoin", so finding "base_asset" shows that the client
  // stores its own rewritten form of the list and not the raw reply.
  EXPECT_NE((*stored)->find(R"("base_asset":"BTC")"), std::string::npos);

  // A second client reads the cached list.
  auto again = block_on(Client::create(config(cache)));
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ((*again)->unified_symbol_info(), client->unified_symbol_info());

  // An entry that does not read is a miss: fetched again and replaced, not a failure of every later build.
  ASSERT_TRUE(cache->insert(std::string{kCacheKey}, "{not a list"));
  auto repaired = block_on(Client::create(config(cache)));
  ASSERT_TRUE(repaired) << repaired.error().debug();
  EXPECT_EQ(fake.count(), 2u);
  // The spoilt text held no pair at all, so finding BTC_USDT proves that the fetched list was
  // written over it.
  EXPECT_NE(cache->get(std::string{kCacheKey})->value_or("").find("BTC_USDT"), std::string::npos);
}

TEST(MexcLinearClient, RefusesAFailedListAndEnvironmentsMexcLacks) {
  FakeMexc fake;
  fake.serve("GET", "/api/v1/contract/detail", fixture("http_get_api_v1_contract_detail_failed_mexc.json"));
  auto cache = zt_core::cache::make_shared_cache(100);
  // success false is an error report, never an empty list that would refuse every pair later.
  auto refused = block_on(Client::create(config(cache)));
  ASSERT_FALSE(refused);
  // The payload pointer is null when the error is of another kind, so it is asserted before it is
  // read. The refusal has to arrive as an exchange error with MEXC's own code, which callers can
  // tell apart from a transport failure.
  const auto* error = refused.error().payload<ExchangeError>();
  ASSERT_NE(error, nullptr) << refused.error().debug();
  EXPECT_EQ(error->code, 1002);
  // A refused list must leave no entry behind. If it were stored, the next build on this cache
  // would find it and skip the fetch.
  EXPECT_EQ(cache->get(std::string{kCacheKey}).value(), std::nullopt);
  EXPECT_EQ(fake.count(), 1u);

  // The cache is still empty here, so a build that got as far as the list would have to send a
  // request. The count staying at 1 shows that the environment is checked first.
  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Testnet)))),
            "not implemented: Testnet environment is not supported on MEXC");
  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Demo)))),
            "not implemented: Demo environment is not supported on MEXC");
  EXPECT_EQ(fake.count(), 1u);
}

// Gives each test a fresh fake with a client already built on it and a signed submit route that
// accepts every order. The contract list has been fetched by then, so a test starts with a count
// of 1.
class MexcLinearOrders : public ::testing::Test {
 protected:
  MexcLinearOrders() : client_{make_client(fake_)} {
    fake_.serve_signed("POST", std::string{kSubmit}, fixture(kSubmitted));
  }

  // The body sent, or the error's message ("(sent)" when a request left).
  std::string place(OrderRequest request) {
    // Taken before the call so that a failure can tell whether a request left. A table entry
    // without the " (sent)" ending therefore checks two things at once: the message, and that
    // nothing was sent.
    const std::size_t before = fake_.count();
    auto order = block_on(client_->place_order(std::move(request)));
    // The "!" keeps an error from being mistaken for a body, which begins with "{".
    if (!order) return "!" + order.error().message() + (fake_.count() == before ? "" : " (sent)");
    EXPECT_EQ(fake_.last().method, "POST");
    EXPECT_EQ(fake_.last().query, "");
    // The last recorded request is this order's only because the call succeeded; after a local
    // refusal it would still be the contract list request.
    return fake_.last().body;
  }

  // Must stay declared before the client: members are initialized in declaration order, and the
  // constructor builds the client by sending a request to this fake.
  FakeMexc fake_;
  std::shared_ptr<const Client> client_;
};

// Whole bodies are compared, so a missing, added or reordered key fails as well as a wrong value.
// The expected keys stand in alphabetical order and numbers are unquoted.
TEST_F(MexcLinearOrders, SendsEachOrderAsMexcReadsIt) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  OrderRequest limit = limit_buy(1.29, 43000);
  limit.client_order_id = ClientOrderId{"my-order-1"};
  // The price stays in a market order's body, as the expected text shows with 43000.5 beside type
  // 5.
  OrderRequest market = limit_buy(1.29, 43000.5);
  market.order_type = OrderType::market();
  OrderRequest post_only = limit_buy(1.29, 43000);
  post_only.post_only = true;
  // Set against the post-only flag on purpose: the expected type is 2 (post-only) and not 3 (IOC),
  // so the flag outranks the time in force.
  post_only.time_in_force = TimeInForce::IOC;
  OrderRequest ioc = limit_buy(1.29, 43000);
  ioc.time_in_force = TimeInForce::IOC;
  OrderRequest fok = limit_buy(1.29, 43000);
  fok.time_in_force = TimeInForce::FOK;
  OrderRequest maker = limit_buy(1.29, 43000);
  // A second way to ask for post-only. It must end in the same type 2 as the flag does.
  maker.order_type = OrderType::of(OrderTypeKind::LimitMaker);
  // Copies the market order, so side and mode are what vary from here on. The four side numbers
  // follow from side and reduce-only: buy gives 1, reduce-only buy 2, sell 3, reduce-only sell 4.
  OrderRequest hedge_close = market;
  hedge_close.hedge_mode = true;
  hedge_close.reduce_only = true;
  // Differs from the hedge close by the mode alone. The side number stays 2, and "reduceOnly"
  // appears in the body.
  OrderRequest one_way_close = hedge_close;
  one_way_close.hedge_mode = false;
  OrderRequest open_sell = market;
  open_sell.side = OrderSide::Sell;
  OrderRequest close_long = open_sell;
  close_long.reduce_only = true;
  close_long.hedge_mode = true;
  OrderRequest extras = limit_buy(1.29, 43000);
  // The values arrive as text and leave as numbers: "20" becomes 20. "Leverage" is dropped for its
  // capital letter, and "type" cannot override the order type, so the body keeps type 1 and not 5.
  extras.extra_params = ExtraParams{{"leverage", "20"},        {"openType", "1"},  {"positionId", "1394650"},
                                    {"stopLossPrice", "42000.5"}, {"takeProfitPrice", "45000"},
                                    {"positionMode", "2"},     {"Leverage", "7"},  {"type", "5"}};
  const std::vector<Case> cases{
      // 1.29 BTC is 12900 contracts of 0.0001 BTC; cross margin unless the caller names the open type.
      {"limit", limit,
       R"({"externalOid":"my-order-1","openType":2,"price":43000,"side":1,"symbol":"BTC_USDT","type":1,"vol":12900})"},
      {"market", market, R"({"openType":2,"price":43000.5,"side":1,"symbol":"BTC_USDT","type":5,"vol":12900})"},
      {"post-only", post_only, R"({"openType":2,"price":43000,"side":1,"symbol":"BTC_USDT","type":2,"vol":12900})"},
      {"IOC", ioc, R"({"openType":2,"price":43000,"side":1,"symbol":"BTC_USDT","type":3,"vol":12900})"},
      {"FOK", fok, R"({"openType":2,"price":43000,"side":1,"symbol":"BTC_USDT","type":4,"vol":12900})"},
      {"limit maker", maker, R"({"openType":2,"price":43000,"side":1,"symbol":"BTC_USDT","type":2,"vol":12900})"},
      // A reduce-only buy closes the short; "reduceOnly" only where MEXC reads it, in one-way mode.
      {"hedge close", hedge_close,
       R"({"openType":2,"price":43000.5,"side":2,"symbol":"BTC_USDT","type":5,"vol":12900})"},
      {"one-way close", one_way_close,
       R"({"openType":2,"price":43000.5,"reduceOnly":true,"side":2,"symbol":"BTC_USDT","type":5,"vol":12900})"},
      {"open sell", open_sell, R"({"openType":2,"price":43000.5,"side":3,"symbol":"BTC_USDT","type":5,"vol":12900})"},
      {"close long", close_long,
       R"({"openType":2,"price":43000.5,"side":4,"symbol":"BTC_USDT","type":5,"vol":12900})"},
      // MEXC's own parameters pass in their exact case; anything else is dropped.
      {"extras", extras,
       R"({"leverage":20,"openType":1,"positionId":1394650,"positionMode":2,"price":43000,"side":1,)"
       R"("stopLossPrice":42000.5,"symbol":"BTC_USDT","takeProfitPrice":45000,"type":1,"vol":12900})"},
  };
  // The trace puts the case's name into a failure message. The comparison does not stop the loop,
  // so one run reports every case that broke.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
}

// The quantity ÷ the contract size, cut toward zero in exact decimals: each of these quotients falls just under
// the whole number in doubles (0.0003 / 0.0001 is 2.9999999999999996).
TEST_F(MexcLinearOrders, CountsContractsInExactDecimals) {
  // The expected count is kept as text because it is searched for in the body as sent, with no
  // number parsing in between.
  struct Case {
    std::string base;
    double quantity;
    std::string vol;
  };
  // ETH_USDT's lot is "volUnit" 5 contracts of 0.01 ETH, from "minVol" 10: 12 or 17 contracts MEXC refuses.
  const std::vector<Case> cases{
      {"BTC", 0.0003, "3"}, {"BTC", 0.0029, "29"}, {"BTC", 0.00035, "3"}, {"ETH", 0.57, "55"},
      {"ETH", 0.29, "25"},  {"ETH", 1.005, "100"}, {"ETH", 0.12, "10"},   {"ETH", 0.17, "15"},
      {"ETH", 0.1, "10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " " + std::to_string(c.quantity));
    OrderRequest request = limit_buy(c.quantity, 2000);
    request.currency_pair = CurrencyPair::make(c.base, "USDT");
    const std::string body = place(request);
    // The closing brace is part of the search: "vol" is the body's last key, and without the brace
    // an expected 3 would also match 30 or 3000.
    EXPECT_NE(body.find(R"("vol":)" + c.vol + "}"), std::string::npos) << body;
  }
}

// Each order has one thing wrong, so the message names the check that refused it. Messages are
// compared in full, including how numbers are written: 0.00005 prints as 5e-5 and 100 as 100.0.
TEST_F(MexcLinearOrders, ChecksTheOrderBeforeSigning) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  OrderRequest unlisted = limit_buy(1, 43000);
  unlisted.currency_pair = CurrencyPair::make("DOGE", "USDT");
  // Half a contract. Cutting toward zero would leave a count of 0, which must end in a refusal and
  // not in an order for nothing.
  OrderRequest below_one_contract = limit_buy(0.00005, 43000);
  // 101 BTC is 1,010,000 contracts, just over the most of 1,000,000.
  OrderRequest above_max = limit_buy(101, 43000);
  // Nine contracts: more than one contract but under the pair's least of 10. A check against the
  // contract size alone would let it through.
  OrderRequest eth_below_least = limit_buy(0.09, 2000);
  eth_below_least.currency_pair = CurrencyPair::make("ETH", "USDT");
  // Comparisons with NaN are false, so a range check that only asks "below the least" or "above
  // the most" would accept it. The check has to refuse whatever is not shown to be inside.
  OrderRequest not_a_number = limit_buy(std::nan(""), 43000);
  OrderRequest infinite = limit_buy(std::numeric_limits<double>::infinity(), 43000);
  // A default price of 0 would otherwise go out as a limit order at price 0.
  OrderRequest no_price = limit_buy(1, 0);
  OrderRequest stop_market = limit_buy(1, 43000);
  // Quantity and price are fine here, which leaves the order type as the reason for refusal. The
  // stop order must not be turned into a plain market or limit order.
  stop_market.order_type = OrderType::stop_market(Direction::Up, 45000);
  OrderRequest stop_limit = limit_buy(1, 43000);
  stop_limit.order_type = OrderType::stop_limit(Direction::Down, 42000);
  OrderRequest bad_leverage = limit_buy(1, 43000);
  bad_leverage.extra_params = ExtraParams{{"leverage", "x"}};
  OrderRequest bad_open_type = limit_buy(1, 43000);
  // Parses as an integer, unlike the leverage above, and is refused because only 1 and 2 are open
  // types.
  bad_open_type.extra_params = ExtraParams{{"openType", "3"}};
  OrderRequest bad_stop_loss = limit_buy(1, 43000);
  // Reads as a number and fails the range rule instead, under the parameter's own name.
  bad_stop_loss.extra_params = ExtraParams{{"stopLossPrice", "-1"}};
  const std::vector<Case> cases{
      {"unlisted pair", unlisted, R"(!This currency pair is invalid: CurrencyPair { base: "DOGE", quote: "USDT" })"},
      // One contract (0.0001 BTC) to the contract's most (1,000,000 contracts, 100 BTC).
      {"below one contract", below_one_contract,
       "!The quantity is invalid: 5e-5, quantity must be within: 0.0001, and: 100.0"},
      {"above the most", above_max, "!The quantity is invalid: 101.0, quantity must be within: 0.0001, and: 100.0"},
      {"not a number", not_a_number, "!The quantity is invalid: NaN, quantity must be within: 0.0001, and: 100.0"},
      {"infinite", infinite, "!The quantity is invalid: inf, quantity must be within: 0.0001, and: 100.0"},
      // ETH_USDT from "minVol" 10 contracts of 0.01 ETH, to "maxVol" 500,000.
      {"below ETH's least", eth_below_least,
       "!The quantity is invalid: 0.09, quantity must be within: 0.1, and: 5000.0"},
      {"limit without price", no_price, "!The price is invalid: 0.0, price must be a finite number above 0"},
      {"stop market", stop_market,
       "!MexcLinear cannot place a StopMarket order: MEXC futures orders are limit, post-only, IOC, FOK or market"},
      {"stop limit", stop_limit,
       "!MexcLinear cannot place a StopLimit order: MEXC futures orders are limit, post-only, IOC, FOK or market"},
      {"leverage", bad_leverage,
       R"(!Unable to parse leverage value: "x", error: ParseIntError { kind: InvalidDigit })"},
      {"open type", bad_open_type, "!The openType must be 1 (isolated) or 2 (cross)"},
      {"stop-loss price", bad_stop_loss,
       "!The stopLossPrice is invalid: -1.0, stopLossPrice must be a finite number above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
  // Counts over the whole table, so it also catches a request that a single case's text might not
  // show.
  EXPECT_EQ(fake_.count(), 1u);  // the contract list only
}

TEST_F(MexcLinearOrders, ReadsTheOrderIdAndMexcsErrors) {
  OrderRequest request = limit_buy(1.29, 43000);
  request.client_order_id = ClientOrderId{"my-order-1"};
  auto order = block_on(client_->place_order(request));
  ASSERT_TRUE(order) << order.error().debug();
  // The id is compared as text. Reading it through a double would put digits at risk, since whole
  // numbers above 2^53 are not all representable there.
  EXPECT_EQ(order->exchange_order_id.value, "102057569836905984");  // above 2^53, digits kept
  // The submit reply holds only the order id, so from here down the fields can only come from the
  // request and the contract it was matched to.
  EXPECT_EQ(order->client_order_id.value, "my-order-1");
  EXPECT_EQ(order->symbol, "BTC_USDT");
  EXPECT_EQ(order->exchange, Exchange::MexcLinear);
  EXPECT_EQ(order->order_type, OrderType::limit());
  EXPECT_EQ(order->time_in_force, TimeInForce::GTC);
  EXPECT_EQ(order->side, OrderSide::Buy);
  // 12900 contracts times 0.0001 BTC is 1.29. The comparison is exact, with no tolerance, so the
  // conversion back must not add a rounding error.
  EXPECT_EQ(order->quantity, 1.29);  // the contracts sent, in BTC
  EXPECT_EQ(order->price, 43000.0);
  EXPECT_EQ(order->is_reduce_only, false);

  struct Case {
    FakeReply reply;
    ExchangeErrorKind kind;
    std::string message;
  };
  // The first three are MEXC's refusals under their own codes. The last is the accepted reply with
  // a stray character after the JSON: it must become a parsing error, not an order with part of
  // its fields.
  const std::vector<Case> cases{
      {mexc_error(2005, "Balance insufficient"), ExchangeErrorKind::InsufficientFunds, "Balance insufficient"},
      {mexc_error(510, "Excessive frequency of requests"), ExchangeErrorKind::RateLimit,
       "Excessive frequency of requests"},
      {mexc_error(1002, "Contract not allow place order!"), ExchangeErrorKind::InvalidOrder,
       "Contract not allow place order!"},
      {FakeReply::json(fixture(kSubmitted) + "x"), ExchangeErrorKind::ParsingError, "Unable to parse order: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh fake and client for each case, so that the fixture's accepting route and the
    // previous case's reply play no part.
    FakeMexc fake;
    auto client = make_client(fake);
    fake.on_signed("POST", std::string{kSubmit}, [&](const RecordedRequest&) { return c.reply; });
    auto failed = block_on(client->place_order(limit_buy(1.29, 43000)));
    ASSERT_FALSE(failed);
    const auto* error = failed.error().payload<ExchangeError>();
    ASSERT_NE(error, nullptr) << failed.error().debug();
    EXPECT_EQ(error->kind(), c.kind);
    // Only the beginning is compared, because the parsing error continues with the reader's own
    // text.
    EXPECT_TRUE(error->message.starts_with(c.message)) << error->message;
  }
}

// A request signed with another secret is what MEXC refuses: the fake recomputes the signature.
TEST(MexcLinearClient, AWrongSignatureIsRefused) {
  FakeMexc fake;
  fake.serve("GET", "/api/v1/contract/detail", fixture(kContracts));
  // The route would answer a correctly signed request with balances, so the failure below comes
  // from the secret alone.
  fake.serve_signed("GET", "/api/v1/private/account/assets",
                    fixture("http_get_api_v1_private_account_assets_mexc.json"));
  auto settings = config(zt_core::cache::make_shared_cache(10));
  // Changed before the build, because the settings are moved into the client there. The API key
  // stays the right one.
  settings.api_secret = "another-secret";
  auto client = block_on(Client::create(std::move(settings)));
  // The build still succeeds: the contract list is public and unsigned, so a wrong secret first
  // shows on a private call.
  ASSERT_TRUE(client) << client.error().debug();
  auto balances = block_on((*client)->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_FALSE(balances);
  const auto* error = balances.error().payload<ExchangeError>();
  ASSERT_NE(error, nullptr) << balances.error().debug();
  EXPECT_EQ(error->kind(), ExchangeErrorKind::Authentication);
  EXPECT_EQ(error->code, 602);
}

TEST(MexcLinearClient, CancelsByEitherIdAndEveryOrderOfAPair) {
  FakeMexc fake;
  auto client = make_client(fake);
  // One fixed reply serves the three cancels by exchange id below. It reports a success for the
  // first id, code 2040 for the second and nothing about "5", so the client must look up the
  // outcome of the id it asked for.
  fake.serve_signed("POST", "/api/v1/private/order/cancel", fixture("http_post_api_v1_private_order_cancel_mexc.json"));
  fake.serve_signed("POST", "/api/v1/private/order/cancel_with_external", R"({"success":true,"code":0})");
  fake.serve_signed("POST", "/api/v1/private/order/cancel_all", R"({"success":true,"code":0})");

  auto by_exchange = block_on(client->cancel_order({.currency_pair = kBtc,
                                                    .order_id = ExchangeOrderId{"108886241042563584"},
                                                    .extra_params = ExtraParams{{"x", "1"}}}));
  ASSERT_TRUE(by_exchange) << by_exchange.error().debug();
  // The body is a bare array with the id as a number; neither the pair nor the extra parameter "x"
  // is sent.
  EXPECT_EQ(fake.last().body, "[108886241042563584]");
  EXPECT_EQ(by_exchange->exchange_order_id.value, "108886241042563584");
  EXPECT_EQ(by_exchange->symbol, "BTC_USDT");
  EXPECT_EQ(by_exchange->exchange, Exchange::MexcLinear);
  EXPECT_EQ(by_exchange->orig.error_code, 0);

  // MEXC answers a cancel with an outcome per order: one that failed is the call's failure.
  auto missing =
      block_on(client->cancel_order({.currency_pair = kBtc, .order_id = ExchangeOrderId{"101716841474621953"}}));
  // The envelope of this reply is the same one that passed above. Checking only its code would
  // report an order as cancelled that MEXC says does not exist.
  ASSERT_FALSE(missing);
  const auto* error = missing.error().payload<ExchangeError>();
  ASSERT_NE(error, nullptr) << missing.error().debug();
  EXPECT_EQ(error->kind(), ExchangeErrorKind::OrderNotFound);
  EXPECT_EQ(error->message, "order not exist");
  EXPECT_EQ(error->code, 2040);
  // Silence about the order is an error too: without an outcome the client cannot claim the cancel
  // took place.
  EXPECT_EQ(message_of(block_on(client->cancel_order({.currency_pair = kBtc, .order_id = ExchangeOrderId{"5"}}))),
            "MEXC named no outcome for the cancel of order 5");

  // A client order id goes to a different route, and there the pair is part of the body.
  auto by_client = block_on(client->cancel_order({.currency_pair = kBtc, .order_id = ClientOrderId{"myOrder1"}}));
  ASSERT_TRUE(by_client) << by_client.error().debug();
  EXPECT_EQ(fake.last().path, "/api/v1/private/order/cancel_with_external");
  EXPECT_EQ(fake.last().body, R"({"externalOid":"myOrder1","symbol":"BTC_USDT"})");
  // The served reply is only a success flag and a code, so both ids here are carried over from the
  // request.
  EXPECT_EQ(by_client->client_order_id.value, "myOrder1");
  EXPECT_EQ(by_client->orig.external_oid, "myOrder1");

  const std::size_t sent = fake.count();
  // The pair is demanded even though a cancel by exchange id does not send it; the order returned
  // needs its symbol.
  EXPECT_EQ(message_of(block_on(client->cancel_order({.order_id = ExchangeOrderId{"1"}}))), "Symbol is required!");
  // The id is put into the body as a bare number, so anything but digits has to be refused before
  // it is sent.
  EXPECT_EQ(message_of(block_on(client->cancel_order({.currency_pair = kBtc, .order_id = ExchangeOrderId{"../1"}}))),
            R"(Unable to parse orderId value: "../1", error: ParseIntError { kind: InvalidDigit })");
  EXPECT_EQ(fake.count(), sent);

  auto all = block_on(client->cancel_all_orders({.currency_pair = kBtc}));
  ASSERT_TRUE(all) << all.error().debug();
  EXPECT_EQ(fake.last().path, "/api/v1/private/order/cancel_all");
  EXPECT_EQ(fake.last().body, R"({"symbol":"BTC_USDT"})");
  // Registering the same route again replaces its answer for later calls. The cancel that just
  // passed must now fail on MEXC's code.
  fake.on_signed("POST", "/api/v1/private/order/cancel_all",
                 [](const RecordedRequest&) { return mexc_error(1001, "Contract does not exist"); });
  EXPECT_FALSE(block_on(client->cancel_all_orders({.currency_pair = kBtc})));
}

TEST(MexcLinearClient, QueriesOrdersPositionsBalanceAndDepth) {
  FakeMexc fake;
  auto client = make_client(fake);
  const std::string orders_fixture = fixture("http_get_api_v1_private_order_list_open_orders_mexc.json");
  // Two routes, because the pair is a path segment and not a query parameter: without a pair the
  // path ends at open_orders.
  fake.serve_signed("GET", "/api/v1/private/order/list/open_orders", orders_fixture);
  fake.serve_signed("GET", "/api/v1/private/order/list/open_orders/BTC_USDT", orders_fixture);
  fake.serve_signed("GET", "/api/v1/private/position/open_positions",
                    fixture("http_get_api_v1_private_position_open_positions_mexc.json"));
  fake.serve_signed("GET", "/api/v1/private/account/assets",
                    fixture("http_get_api_v1_private_account_assets_mexc.json"));
  fake.serve("GET", "/api/v1/contract/depth/BTC_USDT", fixture("http_get_api_v1_contract_depth_mexc.json"));

  auto orders = block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders) << orders.error().debug();
  EXPECT_EQ(fake.last().path, "/api/v1/private/order/list/open_orders");
  // Paging parameters go out even when the caller gives none. Two orders are fewer than a page of
  // 100, so the first page is also the last one asked for.
  EXPECT_EQ(fake.last().query, "page_num=1&page_size=100");
  ASSERT_EQ(orders->size(), 2u);
  const auto& maker = (*orders)[0];
  EXPECT_EQ(maker.exchange_order_id.value, "102015012431820288");
  EXPECT_EQ(maker.client_order_id.value, "my-order-1");
  EXPECT_EQ(maker.symbol, "BTC_USDT");
  EXPECT_EQ(maker.side, OrderSide::Buy);
  EXPECT_EQ(maker.is_reduce_only, false);
  // MEXC's single type number is split in two here: a post-only order is reported as a limit order
  // whose time in force is PostOnly.
  EXPECT_EQ(maker.order_type, OrderType::limit());
  EXPECT_EQ(maker.time_in_force, TimeInForce::PostOnly);
  // Plain doubles give 3 * 0.0001 = 0.00030000000000000003, which is not equal to 0.0003, so this
  // exact comparison holds only with decimal arithmetic.
  EXPECT_EQ(maker.quantity, 0.0003);  // 3 contracts of 0.0001 BTC
  EXPECT_EQ(maker.price, 43000.5);
  const auto& close = (*orders)[1];  // its id came as text
  // Ends in 289 where the first order's id ends in 288. As doubles, which are 16 apart at this
  // size, both would be the same number and the two orders could not be told apart.
  EXPECT_EQ(close.exchange_order_id.value, "102015012431820289");
  EXPECT_EQ(close.side, OrderSide::Sell);
  EXPECT_EQ(close.is_reduce_only, true);
  EXPECT_EQ(close.order_type, OrderType::market());
  // The contract size follows each order's own symbol: with BTC's 0.0001 the same 7 contracts
  // would read as 0.0007.
  EXPECT_EQ(close.quantity, 0.07);  // 7 contracts of 0.01 ETH
  ASSERT_TRUE(block_on(client->get_open_orders(kBtc, std::nullopt)));
  EXPECT_EQ(fake.last().path, "/api/v1/private/order/list/open_orders/BTC_USDT");
  EXPECT_EQ(fake.last().query, "page_num=1&page_size=100");

  auto positions = block_on(client->get_open_positions(CurrencyPair::make("ETH", "USDT"), std::nullopt));
  ASSERT_TRUE(positions) << positions.error().debug();
  // For positions the pair does travel in the query, unlike for open orders.
  EXPECT_EQ(fake.last().query, "symbol=ETH_USDT");
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ((*positions)[0].symbol, CurrencyPair::make("ETH", "USDT"));
  EXPECT_EQ((*positions)[0].quantity, 0.01);  // one contract of 0.01 ETH
  EXPECT_EQ((*positions)[0].position_side, PositionSide::HedgeLong);
  EXPECT_EQ((*positions)[0].exchange, Exchange::MexcLinear);
  ASSERT_TRUE(block_on(client->get_open_positions(std::nullopt, std::nullopt)));
  EXPECT_EQ(fake.last().query, "");

  auto balances = block_on(client->get_account_balance(std::vector<std::string>{"BTC"}, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().debug();
  EXPECT_EQ(fake.last().query, "");
  // Asked for BTC, the client still sends no filter and returns all three coins of the reply, so a
  // caller who wants one coin has to pick it out.
  ASSERT_EQ(balances->size(), 3u);
  EXPECT_EQ((*balances)[2].coin, "USDT");
  EXPECT_EQ((*balances)[2].wallet_balance, 0.03176562);
  EXPECT_EQ((*balances)[0].exchange, Exchange::MexcLinear);

  // The depth is public: no key, no signature.
  auto book = block_on(client->get_order_book_snapshot(kBtc, std::nullopt));
  ASSERT_TRUE(book) << book.error().debug();
  // The depth used when the caller names none.
  EXPECT_EQ(fake.last().query, "limit=20");
  EXPECT_EQ(fake.last().header("signature"), std::nullopt);
  EXPECT_EQ(fake.last().header("apikey"), std::nullopt);
  EXPECT_EQ(book->update_id, 1u);
  EXPECT_EQ(book->symbol, kBtc);
  ASSERT_EQ(book->asks.size(), 2u);
  EXPECT_EQ(book->asks[0].quantity, 0.0121);  // 121 contracts of 0.0001 BTC
  // The caller's "limit" replaces the default, while "Limit" in another case is dropped and
  // neither wins nor is sent along.
  ASSERT_TRUE(block_on(client->get_order_book_snapshot(kBtc, ExtraParams{{"limit", "5"}, {"Limit", "7"}})));
  EXPECT_EQ(fake.last().query, "limit=5");
}

// MEXC's open orders come in pages of at most 100: every page is read, the last one being shorter.
TEST(MexcLinearClient, ReadsEveryPageOfOpenOrders) {
  FakeMexc fake;
  auto client = make_client(fake);
  // The ids run from 1 to 101, so the last one tells both how many orders were read and in which
  // order the pages were joined.
  const auto order_json = [](int id) {
    return R"({"orderId":)" + std::to_string(id) +
           R"(,"symbol":"BTC_USDT","price":43000,"vol":1,"side":1,"orderType":1,"state":2})";
  };
  // The first page is full with ids 1 to 100, and any other query gets the single id 101. A full
  // page cannot show whether it is the last, so the client has to ask again.
  fake.on_signed("GET", "/api/v1/private/order/list/open_orders", [&](const RecordedRequest& r) {
    const bool first = r.query == "page_num=1&page_size=100";
    std::string data;
    for (int i = 1; i <= (first ? 100 : 1); ++i) data += (data.empty() ? "" : ",") + order_json((first ? 0 : 100) + i);
    return FakeReply::json(R"({"success":true,"code":0,"data":[)" + data + "]}");
  });
  auto orders = block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders) << orders.error().debug();
  ASSERT_EQ(orders->size(), 101u);
  EXPECT_EQ(orders->back().exchange_order_id.value, "101");
  // Marks the list as whole. Callers can rely on it to tell a full list from one that was cut
  // short.
  EXPECT_TRUE(orders->complete());
  // The contract list and two pages, twice: the pages tell no total, and a second walk listing the same orders
  // shows that the list did not move.
  EXPECT_EQ(fake.count(), 5u);
  EXPECT_EQ(fake.last().query, "page_num=2&page_size=100");
}

TEST(MexcLinearClient, AnswersInstrumentsAndRefusalsWithoutARequest) {
  FakeMexc fake;
  auto client = make_client(fake);
  // Answered from the list loaded at creation, which is why the count at the end of the test is
  // still 1.
  auto one = block_on(client->get_symbol_info(kBtc, std::nullopt));
  ASSERT_TRUE(one) << one.error().debug();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->begin()->first, "BTC_USDT");
  EXPECT_EQ(block_on(client->get_symbol_info(std::nullopt, std::nullopt))->size(), 3u);
  // A pair that is not listed is an error and not an empty map, so a caller cannot mistake it for
  // a successful lookup.
  EXPECT_EQ(message_of(block_on(client->get_symbol_info(CurrencyPair::make("DOGE", "USDT"), std::nullopt))),
            "Unable to find symbol info for DOGE_USDT");

  // Two wordings are kept apart: "has yet to implement" for what the client lacks and "does not
  // support" for replacing an order.
  EXPECT_EQ(message_of(block_on(client->get_funding_rate(kBtc))), "MexcLinear has yet to implement get_funding_rate");
  EXPECT_EQ(message_of(block_on(client->replace_order({}))), "MexcLinear does not support replace_order");
  EXPECT_EQ(message_of(block_on(client->place_batch_order({}))), "MexcLinear has yet to implement place_batch_order");
  EXPECT_EQ(message_of(block_on(client->cancel_batch_order({}))), "MexcLinear has yet to implement cancel_batch_order");
  EXPECT_EQ(message_of(block_on(client->replace_batch_order({}))),
            "MexcLinear has yet to implement replace_batch_order");
  EXPECT_EQ(fake.count(), 1u);
}

TEST(MexcLinearClient, ServesTheUnifiedFactory) {
  FakeMexc fake;
  // Served before the factory runs, since building the client already fetches the contract list.
  fake.serve("GET", "/api/v1/contract/detail", fixture(kContracts));
  fake.serve_signed("POST", std::string{kSubmit}, fixture(kSubmitted));
  fake.serve_signed("GET", "/api/v1/private/order/list/open_orders",
                    fixture("http_get_api_v1_private_order_list_open_orders_mexc.json"));
  auto credentials = ExchangeCredentials::create(
      Exchange::MexcLinear, ApiCredentials{.api_key = std::string{kKey}, .api_secret = std::string{kSecret}});
  ASSERT_TRUE(credentials) << credentials.error().message();
  // The factory is handed only credentials and a cache, and picks the client from the exchange
  // named in the credentials. The client id below shows that it chose the linear one.
  auto unified = block_on(
      zt_exchanges::client::Client::unified_rest_client(*credentials, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(unified) << unified.error().debug();
  EXPECT_EQ((*unified)->client_id(), "mexc-linear_contract");

  OrderRequest request = limit_buy(1.29, 43000);
  request.client_order_id = ClientOrderId{"my-order-1"};
  auto order = block_on((*unified)->unified_create_order(request));
  ASSERT_TRUE(order) << order.error().to_string();
  EXPECT_EQ(order->exchange, Exchange::MexcLinear);
  EXPECT_EQ(order->exchange_order_id.value, "102057569836905984");
  EXPECT_EQ(order->client_order_id.value, "my-order-1");
  // The original reply travels with the unified order. Written back, it has sorted keys and the id
  // as a number with all its digits.
  EXPECT_EQ(zt_core::json::to_string(order->orig), R"({"code":0,"data":102057569836905984,"success":true})");

  auto open = block_on((*unified)->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open) << open.error().to_string();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[1].price, 1209.05);

  auto refused = block_on((*unified)->unified_funding_rate(kBtc));
  ASSERT_FALSE(refused);
  // The unified face keeps the client's message and puts its own sentence in front, so code
  // matching on the text must expect the prefix.
  EXPECT_EQ(refused.error().to_string(),
            "An error occurred while calling the exchange's rest API: MexcLinear has yet to implement get_funding_rate");
}

}  // namespace
}  // namespace mexc_linear_test
