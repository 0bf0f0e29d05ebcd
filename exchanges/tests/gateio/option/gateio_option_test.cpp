// The Gate.io options client against the fake Gate.io service (which recomputes every SIGN): its construction
// over two underlyings through the shared cache, the bytes of every request (method, path, query, body), the
// checks made before anything is signed, the replies read and converted, and the unified face the factory hands
// out.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>

#include "gateio/fake_gateio.hpp"
#include "zt_core/log.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/gateio/option/rest/client.hpp"

namespace gateio_option_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using gateio_test::FakeGateIo;
using gateio_test::fixture;
using gateio_test::gateio_error;
using gateio_test::kKey;
using gateio_test::kSecret;
using zt_core::cache::make_shared_cache;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_testing::FakeReply;
using zt_testing::RecordedRequest;
using Kind = zt_core::domain::exchanges::common::ExchangeErrorKind;
namespace option = zt_exchanges::gateio::option::rest;

// The same path is used for both underlyings and without one. The query tells the requests apart,
// so the handler below answers according to it.
constexpr std::string_view kContractsPath = "/api/v4/options/contracts";
constexpr std::string_view kOrders = "/api/v4/options/orders";
// The options host is the futures host: the map is cached under its key qualified with the market.
constexpr std::string_view kCacheKey = "fx-api.gateio.ws_symbol_info_gate_io_option";
// A contract's name is the underlying, the expiry day, the strike and the letter of its type,
// joined by dashes. The client has to build this exact text from a pair and the extra parameters.
constexpr std::string_view kCall = "BTC_USDT-20240628-60000-C";
// 28 June 2024, 08:00 UTC: the expiry of the fixture contracts.
constexpr std::string_view kDeliveryMs = "1719561600000";

// The key and the secret are the ones the fake uses when it recomputes a SIGN. No client id is
// given, so a client built from this has to come up with its own. The cache is passed in so that a
// test can share one between clients or look into it afterwards.
option::client::RestConfigCachedWithAPI config(zt_core::cache::SharedCache cache,
                                               Environment environment = Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .environment = environment,
          .recv_window = std::nullopt};
}

// The contract list of the underlying a request names; anything else is Gate.io's refusal.
void serve_contracts(FakeGateIo& fake, std::string btc = fixture("http_get_api_v4_options_contracts_btc_usdt.json"),
                     std::string eth = fixture("http_get_api_v4_options_contracts_eth_usdt.json")) {
  // The lists are moved into the handler, which outlives this call and has to own what it returns.
  fake.on("GET", std::string{kContractsPath}, [btc = std::move(btc), eth = std::move(eth)](const RecordedRequest& r) {
    if (r.query == "underlying=BTC_USDT") return FakeReply::json(btc);
    if (r.query == "underlying=ETH_USDT") return FakeReply::json(eth);
    // A request without an underlying gets a valid empty list, which is different from the refusal
    // of an unknown underlying.
    if (r.query.empty()) return FakeReply::json("[]");
    return gateio_error("INVALID_PARAM_VALUE", "unknown underlying");
  });
}

// The contract lists have to be served before `create`, because building the client requests them.
// Those two requests are already in the fake's count when a test starts.
std::shared_ptr<const option::Client> make_client(FakeGateIo& fake) {
  serve_contracts(fake);
  auto client = zt_core::block_on(option::Client::create(config(make_shared_cache(100))));
  // An ASSERT can only be used in a function returning void, so a failed construction is reported
  // by throwing.
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

// Gives the typed error carried inside a general one, or null if there is none. The tests check
// for null before they look at its kind.
const ExchangeError* exchange_error(const zt_core::Error& error) { return error.find_payload<ExchangeError>(); }

// A failed lookup and an absent key both become nullopt, so a test that expects nothing cached
// does not have to tell them apart.
std::optional<std::string> cached(const zt_core::cache::SharedCache& cache, std::string_view key) {
  auto entry = cache->get(std::string{key});
  return entry ? *entry : std::nullopt;
}

// The three parameters that, together with a pair, name an option. With BTC/USDT the defaults give
// the contract in `kCall`: the milliseconds become the day 20240628 and "call" becomes C.
ExtraParams option_params(std::string type = "call", std::string price = "60000") {
  return {{"option_delivery_date", std::string{kDeliveryMs}}, {"option_price", price}, {"option_type", type}};
}

TEST(GateIoOptionConstruction, FetchesBothUnderlyingsSignedAndCachesTheUnifiedMap) {
  FakeGateIo fake;
  serve_contracts(fake);
  auto cache = make_shared_cache(100);
  auto client = zt_core::block_on(option::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  // The query is part of what is signed: the fake refuses a SIGN made over an empty query.
  const auto requests = fake.requests();
  // One request for each underlying, BTC first. The order matters to the tests that make the first
  // list fail.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].target, "/api/v4/options/contracts?underlying=BTC_USDT");
  EXPECT_EQ(requests[1].target, "/api/v4/options/contracts?underlying=ETH_USDT");
  // The configuration named no client id, so this is the default one.
  EXPECT_EQ((*client)->client_id(), "gateio-option");
  EXPECT_EQ((*client)->exchange(), Exchange::GateIoOption);
  EXPECT_EQ(*zt_core::block_on((*client)->base_url()), "fx-api.gateio.ws");
  // Three contracts over the two lists, merged into one map that is keyed by contract name.
  EXPECT_EQ((*client)->symbol_info().size(), 3U);
  EXPECT_EQ((*client)->symbol_info().at("ETH_USDT-20240628-3500-C").multiplier, 0.1);

  const auto& call = (*client)->unified_symbol_info().at(std::string{kCall});
  EXPECT_EQ(call.symbol, CurrencyPair::make("BTC", "USDT"));
  EXPECT_EQ(call.qty_step, 0.01);
  EXPECT_EQ(call.tick_size, 0.1);
  // Both the step and the minimum are one contract, that is, the multiplier 0.01.
  EXPECT_EQ(call.min_qty, 0.01);
  // 1.0 is 100 contracts of 0.01. An order for 1.5 further down runs into this limit.
  EXPECT_EQ(call.max_qty, 1.0);
  EXPECT_EQ(call.min_amount, 0.0);
  EXPECT_EQ(call.max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(call.quanto_multiplier, 0.01);
  ASSERT_TRUE(call.option_info.has_value());
  EXPECT_EQ(call.option_info->price, 60000.0);
  EXPECT_EQ(call.option_info->settle_coin, "USDT");
  EXPECT_EQ(call.option_info->option_type, OptionType::Call);
  // The list gives the expiry in seconds, 1719561600, and the date is built from milliseconds, so
  // the conversion multiplies by 1000.
  EXPECT_EQ(call.option_info->delivery_time, *zt_core::utils::time::get_datetime_from_millis(1719561600000));
  EXPECT_EQ((*client)->unified_symbol_info().at("BTC_USDT-20240628-60000-P").option_info->option_type, OptionType::Put);

  // The cached text is the unified map and not the reply as received. It is written with the
  // contract name as the key, so its start can be compared as plain text.
  auto stored = cached(cache, kCacheKey);
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->starts_with(R"({"BTC_USDT-20240628-60000-C":{"symbol":"BTC/USDT","option_info":{)"))
      << *stored;
  // The linear and inverse markets share the host's own key: the options map is never written there.
  EXPECT_FALSE(cached(cache, "fx-api.gateio.ws_symbol_info").has_value());

  // A second client over the same cache fetches both lists again but takes the cached map as it stands.
  ASSERT_TRUE(cache->insert(std::string{kCacheKey}, "{}").has_value());
  // The entry was replaced by a readable but empty map, so the source of the second client's map
  // can be seen: three contracts would mean it was built again from the lists, none means it came
  // from the cache.
  auto again = zt_core::block_on(option::Client::create(config(cache)));
  ASSERT_TRUE(again.has_value());
  // Two requests by the first client and two by the second: a cached unified map does not save
  // fetching the native lists.
  EXPECT_EQ(fake.count(), 4U);
  EXPECT_EQ((*again)->symbol_info().size(), 3U);
  EXPECT_TRUE((*again)->unified_symbol_info().empty());
}

TEST(GateIoOptionConstruction, UnreadableEntryIsAMissAndEmptyListsCacheAnEmptyMap) {
  FakeGateIo fake;
  serve_contracts(fake, "[]", "[]");
  auto cache = make_shared_cache(100);
  // This entry is not JSON, unlike the "{}" of the test above, which is a valid map and is used as
  // it is.
  ASSERT_TRUE(cache->insert(std::string{kCacheKey}, "not json").has_value());
  auto client = zt_core::block_on(option::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  EXPECT_TRUE((*client)->symbol_info().empty());
  // The unreadable entry has been replaced. An empty map is a complete answer for two empty lists,
  // so it is written to the cache like any other.
  EXPECT_EQ(cached(cache, kCacheKey), "{}");
}

TEST(GateIoOptionConstruction, Refusals) {
  // Most cases below share this cache on purpose. If one of the failed constructions wrote to it,
  // the checks for an absent entry would notice, here or in a later case.
  auto cache = make_shared_cache(100);
  {
    FakeGateIo fake;
    auto demo = zt_core::block_on(option::Client::create(config(cache, Environment::Demo)));
    ASSERT_FALSE(demo.has_value());
    EXPECT_EQ(demo.error().message(), "not implemented: Demo environment is not supported on GateIO");
    // The environment is refused before any request goes out.
    EXPECT_EQ(fake.count(), 0U);
  }
  // A contract that does not convert fails the construction, naming what it could not convert, and caches nothing.
  const std::string btc = fixture("http_get_api_v4_options_contracts_btc_usdt.json");
  // Changes the first match only, so one contract of the list is altered and the others stay good.
  // A fragment that does not occur makes `replace` throw std::out_of_range, since `find` then
  // returns npos.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string list = btc;
    list.replace(list.find(from), from.size(), to);
    return list;
  };
  struct Case {
    std::string list;
    std::string cause;
  };
  // 18446744073709551615 is the largest unsigned 64-bit number, so the record itself still reads.
  // It is the step to a date that fails, and it must be refused rather than overflow into some
  // other day.
  const Case cases[] = {
      {with(R"("underlying": "BTC_USDT")", R"("underlying": "BTCUSDT")"), "Invalid symbol: BTCUSDT"},
      {with(R"("expiration_time": 1719561600)", R"("expiration_time": 18446744073709551615)"),
       "the expiration_time 18446744073709551615 is beyond what a date holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    FakeGateIo fake;
    // Only the BTC list is changed. The good ETH list does not rescue the construction.
    serve_contracts(fake, c.list);
    auto client = zt_core::block_on(option::Client::create(config(cache)));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().message(), "Failed to convert into UnifiedSymbolInfo");
    // The message stays general. The contract's actual trouble is deeper in the chain of causes,
    // which `debug()` prints.
    EXPECT_NE(client.error().debug().find(c.cause), std::string::npos) << client.error().debug();
    EXPECT_FALSE(cached(cache, kCacheKey).has_value());
  }
  // A venue's number is a finite decimal or its record does not read: the contract of a multiplier "INF" is left
  // out naming its field, and a list that left one out is not cached.
  {
    FakeGateIo fake;
    serve_contracts(fake, with(R"("multiplier": "0.01")", R"("multiplier": "INF")"));
    auto client = zt_core::block_on(option::Client::create(config(cache)));
    // The difference from the cases above: a record that does not read is set aside and the client
    // is still built, while one that reads but does not convert stops the construction.
    ASSERT_TRUE(client.has_value()) << client.error().message();
    ASSERT_FALSE((*client)->unread_instruments().empty());
    const zt_core::json::Unread& unread = (*client)->unread_instruments().records()[0];
    EXPECT_EQ(unread.field, "multiplier");
    EXPECT_NE(unread.error.find(R"(field `multiplier` holds string "INF", not a number)"), std::string::npos)
        << unread.error;
    // A second client would take a cached map as it stands, so storing this one would hide the
    // left-out contract from clients that could have read it.
    EXPECT_FALSE(cached(cache, kCacheKey).has_value());
  }
  // A failed first list: no second request, nothing cached.
  FakeGateIo failing;
  // An object where a list is expected. The reply as a whole does not read, so there are no single
  // records to leave out.
  failing.serve("GET", std::string{kContractsPath}, "{}");
  auto unreadable = zt_core::block_on(option::Client::create(config(cache)));
  ASSERT_FALSE(unreadable.has_value());
  ASSERT_NE(exchange_error(unreadable.error()), nullptr);
  EXPECT_EQ(exchange_error(unreadable.error())->kind(), Kind::ParsingError);
  EXPECT_TRUE(exchange_error(unreadable.error())->message.starts_with("Unable to parse order: "))
      << unreadable.error().message();
  // The count of 1 shows that the failure of the BTC list ended the construction before the ETH
  // list was requested.
  EXPECT_EQ(failing.count(), 1U);
  EXPECT_FALSE(cached(cache, kCacheKey).has_value());

  // Testnet: one host for the contracts and the cross-margin account.
  FakeGateIo testnet;
  serve_contracts(testnet);
  // This client gets a cache of its own and the same handlers, and the check is simply that it can
  // be built for Testnet, where Demo was refused.
  auto client = zt_core::block_on(option::Client::create(config(make_shared_cache(10), Environment::Testnet)));
  ASSERT_TRUE(client.has_value());
}

class GateIoOptionOrders : public ::testing::Test {
 protected:
  // Building the client already sends the two contract requests. The order routes can be set up
  // afterwards, because `create` does not use them.
  GateIoOptionOrders() : client_{make_client(fake_)} {
    // Accepted orders are answered with 201, so the client must not insist on 200.
    fake_.serve("POST", std::string{kOrders}, fixture("http_post_api_v4_options_orders.json"), 201);
    fake_.serve("DELETE", std::string{kOrders} + "/2155401", fixture("http_delete_api_v4_options_orders_id.json"));
    fake_.serve("DELETE", std::string{kOrders}, "[]");
  }

  // The body placed, or "!" + the error's message, with " (sent)" when a request went out anyway.
  std::string place(OrderRequest request) {
    // The count is taken first, because the fake has already seen the construction's requests and
    // those of earlier calls.
    const std::size_t before = fake_.count();
    auto order = zt_core::block_on(client_->place_order(std::move(request)));
    // The suffix tells a refusal made by the client from an error that came back after sending. A
    // row that expects the bare message therefore also proves that nothing was sent.
    if (!order) return "!" + order.error().message() + (fake_.count() == before ? "" : " (sent)");
    return fake_.last().body;
  }

  // A valid order to start from; the tests change one or two fields of it. The pair alone does not
  // name an option, so the extra parameters are set here as well.
  static OrderRequest limit(OrderSide side, double quantity, double price = 150.5) {
    OrderRequest r;
    r.currency_pair = CurrencyPair::make("BTC", "USDT");
    r.side = side;
    r.order_type = OrderType::limit();
    r.time_in_force = TimeInForce::GTC;
    r.quantity = quantity;
    r.price = price;
    r.extra_params = option_params();
    return r;
  }

  // Has to stay above `client_`: members are initialised in the order they are declared, and
  // `make_client` needs a working fake. For the same reason the client is destroyed first.
  FakeGateIo fake_;
  std::shared_ptr<const option::Client> client_;
};

TEST_F(GateIoOptionOrders, PlaceSendsTheContractSizeAndTimeInForce) {
  // The beginning shared by the expected bodies. The keys are in alphabetical order, so a body
  // with "close" starts differently and is written out in full.
  const std::string contract = R"({"contract":"BTC_USDT-20240628-60000-C",)";
  struct Case {
    const char* name;
    OrderRequest request;
    std::string want;
  };
  auto sell = limit(OrderSide::Sell, 0.05);
  auto market = limit(OrderSide::Buy, 0.05);
  market.order_type = OrderType::market();
  // Post-only and fill-or-kill are both set against the market type. The expected body has "ioc"
  // and the price "0", so the order type wins over both, and the FOK that is refused for a limit
  // order is not refused here.
  market.post_only = true;
  market.time_in_force = TimeInForce::FOK;
  auto post_only = limit(OrderSide::Buy, 0.05);
  post_only.post_only = true;
  auto post_only_tif = limit(OrderSide::Buy, 0.05);
  post_only_tif.time_in_force = TimeInForce::PostOnly;
  auto stop = limit(OrderSide::Buy, 0.05);
  stop.order_type = OrderType::stop_limit(Direction::Up, 170.0);
  // 0.019 / 0.01 is 1.9 contracts. It is cut to 1 and not rounded to 2, so a reduce-only order
  // does not close more than was asked for.
  auto reduce = limit(OrderSide::Sell, 0.019);
  reduce.reduce_only = true;
  // The id is sent as the text "t-mine", with the prefix put in front by the client.
  reduce.client_order_id = ClientOrderId{"mine"};
  reduce.time_in_force = TimeInForce::IOC;
  auto put = limit(OrderSide::Buy, 0.01);
  // The type is given in upper case here and in lower case by default; both have to lead to the
  // letter in the contract name.
  put.extra_params = option_params("PUT");
  auto maker = limit(OrderSide::Buy, 0.05);
  maker.order_type = OrderType::of(OrderTypeKind::LimitMaker);
  auto fok = limit(OrderSide::Buy, 0.05);
  fok.time_in_force = TimeInForce::FOK;
  auto block_trade = limit(OrderSide::Buy, 0.05);
  block_trade.order_type = OrderType::of(OrderTypeKind::BlockTrade);
  // The quantity is sent as a count of contracts, and its sign is the side: a buy of 0.05 is 0.05
  // / 0.01 = 5 and a sell is -5. There is no separate field for the side. Rows that start with "!"
  // are refused by the client before sending.
  const Case cases[] = {
      {"buy limit", limit(OrderSide::Buy, 0.05),
       contract + R"("price":"150.5","reduce_only":false,"size":5,"tif":"gtc"})"},
      {"sell", sell, contract + R"("price":"150.5","reduce_only":false,"size":-5,"tif":"gtc"})"},
      {"market takes at once, whatever else it says", market,
       contract + R"("price":"0","reduce_only":false,"size":5,"tif":"ioc"})"},
      {"post only", post_only, contract + R"("price":"150.5","reduce_only":false,"size":5,"tif":"poc"})"},
      {"post-only time in force", post_only_tif,
       contract + R"("price":"150.5","reduce_only":false,"size":5,"tif":"poc"})"},
      // A maker-only order is a limit order with poc, not price 0 (a market order's price) with gtc.
      {"limit maker", maker, contract + R"("price":"150.5","reduce_only":false,"size":5,"tif":"poc"})"},
      {"a block trade is refused", block_trade, "!GateIoOption does not support BlockTrade orders"},
      {"fill or kill is refused: options take gtc, ioc or poc", fok,
       "!GateIoOption cannot place a FOK order: Gate.io options orders are gtc, ioc or poc"},
      // Gate.io's options API has no trigger route: a plain order would fill at once, so nothing is sent.
      {"a stop is refused", stop, "!GateIoOption has no price-triggered orders: the StopLimit order was not sent"},
      {"reduce only, client id, cut toward zero", reduce,
       R"({"close":false,"contract":"BTC_USDT-20240628-60000-C","price":"150.5","reduce_only":true,"size":-1,)"
       R"("text":"t-mine","tif":"ioc"})"},
      {"put", put,
       R"({"contract":"BTC_USDT-20240628-60000-P","price":"150.5","reduce_only":false,"size":1,"tif":"gtc"})"},
      // 0.57 / 0.01 and 0.29 / 0.01 fall just under the whole number in doubles: cut in decimals.
      {"0.57 is 57 contracts", limit(OrderSide::Buy, 0.57),
       contract + R"("price":"150.5","reduce_only":false,"size":57,"tif":"gtc"})"},
      {"0.29 is 29 contracts", limit(OrderSide::Sell, 0.29),
       contract + R"("price":"150.5","reduce_only":false,"size":-29,"tif":"gtc"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.want);
    // A refused row sends nothing, so the last request is still the POST of an earlier row. The
    // first row therefore has to be one that is sent; otherwise this would see the GET from the
    // construction.
    EXPECT_EQ(fake_.last().method, "POST");
    EXPECT_EQ(fake_.last().target, kOrders);
  }

  auto placed = zt_core::block_on(client_->place_order(limit(OrderSide::Buy, 0.05)));
  ASSERT_TRUE(placed.has_value()) << placed.error().debug();
  EXPECT_EQ(placed->exchange_order_id.value, "2155401");
  // The reply's text is "t-opt-1". The prefix is taken off again, so the caller gets back the id
  // in the form it would have given.
  EXPECT_EQ(placed->client_order_id.value, "opt-1");
  // An order's symbol is the full contract name, not the pair from the request, since a pair alone
  // would not tell which option it is.
  EXPECT_EQ(placed->symbol, std::string{kCall});
  EXPECT_EQ(placed->side, OrderSide::Buy);
  EXPECT_EQ(placed->order_type, OrderType::limit());
  // The way back from contracts: 5 × 0.01 = 0.05, the quantity that was asked for.
  EXPECT_EQ(placed->quantity, 0.05);
  EXPECT_EQ(placed->price, 150.5);
  EXPECT_EQ(placed->is_reduce_only, false);
  EXPECT_EQ(placed->exchange, Exchange::GateIoOption);
}

TEST_F(GateIoOptionOrders, PlaceChecksBeforeAnythingIsSent) {
  auto bare = limit(OrderSide::Buy, 0.05);
  // Without the extra parameters no listed contract can be named. The message shows the pair,
  // because that is all the request gave.
  bare.extra_params.reset();
  auto other_case = limit(OrderSide::Buy, 0.05);
  // The lookup is case-sensitive, so "btc" does not find the BTC contract.
  other_case.currency_pair = CurrencyPair::make("btc", "USDT");
  auto bad_date = limit(OrderSide::Buy, 0.05);
  (*bad_date.extra_params)["option_delivery_date"] = "2024-06-28";
  // A comparison with NaN is false, so a check written as "less than the minimum" would let it
  // through. It has to be refused explicitly, and it gets the same message as a quantity that is
  // too small.
  auto nan = limit(OrderSide::Buy, std::numeric_limits<double>::quiet_NaN());
  // The limits are checked against the unified rules loaded at construction. 0.009 is below one
  // contract of 0.01. 1.5 is 150 contracts, above the 100 allowed, and the message gives both
  // figures in contracts. The date message is compared only as far as its start.
  const std::pair<OrderRequest, std::string> cases[] = {
      {bare, R"(!This currency pair is invalid: CurrencyPair { base: "BTC", quote: "USDT" })"},
      {other_case, R"(!This currency pair is invalid: CurrencyPair { base: "btc", quote: "USDT" })"},
      {bad_date, "!Invalid option_delivery_date \"2024-06-28\": expected Unix milliseconds, "},
      {limit(OrderSide::Buy, 0.009), "!The quantity is invalid: 0.009, quantity must be greater: 0.01"},
      {nan, "!The quantity is invalid: NaN, quantity must be greater: 0.01"},
      {limit(OrderSide::Buy, 1.5), "!The quote amount is invalid: 150.0, quote amount must be at most: 100"},
  };
  for (const auto& [request, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_TRUE(place(request).starts_with(want)) << place(request);
  }
}

TEST_F(GateIoOptionOrders, PlaceRepliesThatFail) {
  // A failing status without Gate.io's error body is no accepted order.
  fake_.serve("POST", std::string{kOrders}, "", 500);
  auto empty = zt_core::block_on(client_->place_order(limit(OrderSide::Buy, 0.05)));
  ASSERT_FALSE(empty.has_value());
  ASSERT_NE(exchange_error(empty.error()), nullptr);
  // The body is empty, so there is no label to go by and the kind comes from the HTTP status.
  EXPECT_EQ(exchange_error(empty.error())->kind(), Kind::ServiceUnavailable);

  struct Case {
    FakeReply reply;
    Kind kind;
    std::string message;
  };
  // The label in the error body decides the kind. "TOO_MANY_ORDERS" comes with status 200 and
  // still has to fail, so the body is checked even when the status looks like success. The last
  // row is the reverse: a success status with a record that lacks needed fields, which is a
  // parsing error and not an accepted order.
  const Case cases[] = {
      {gateio_error("BALANCE_NOT_ENOUGH", "not enough"), Kind::InsufficientFunds, "BALANCE_NOT_ENOUGH"},
      {gateio_error("ORDER_NOT_FOUND", "gone"), Kind::InvalidOrder, "ORDER_NOT_FOUND"},
      {gateio_error("NOT_FOUND", "no such"), Kind::UnviableParameter, "NOT_FOUND"},
      {gateio_error("TOO_MANY_ORDERS", "slow", 200), Kind::Unknown, "TOO_MANY_ORDERS"},
      {FakeReply::json(R"({"contract":"x"})", 201), Kind::ParsingError, "Unable to parse order: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Setting the route again replaces the reply of the row before. The handler keeps its own copy
    // of the reply.
    fake_.on("POST", std::string{kOrders}, [reply = c.reply](const RecordedRequest&) { return reply; });
    auto placed = zt_core::block_on(client_->place_order(limit(OrderSide::Buy, 0.05)));
    ASSERT_FALSE(placed.has_value());
    ASSERT_NE(exchange_error(placed.error()), nullptr);
    EXPECT_EQ(exchange_error(placed.error())->kind(), c.kind);
    EXPECT_TRUE(exchange_error(placed.error())->message.starts_with(c.message))
        << exchange_error(placed.error())->message;
  }
}

TEST_F(GateIoOptionOrders, CancelSendsNoBody) {
  // The pair and the option parameters do not appear in the request that results: the id in the
  // path is enough. They are set here to show that they are not added to it.
  CancelOrderRequest request{.currency_pair = CurrencyPair::make("ETH", "USDT"),
                             .order_id = ExchangeOrderId{"2155401"},
                             .extra_params = option_params()};
  auto cancelled = zt_core::block_on(client_->cancel_order(request));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().debug();
  EXPECT_EQ(fake_.last().method, "DELETE");
  EXPECT_EQ(fake_.last().target, "/api/v4/options/orders/2155401");
  EXPECT_EQ(fake_.last().body, "");
  // The request gives no side, quantity or time in force, so these three come from the reply's
  // record.
  EXPECT_EQ(cancelled->side, OrderSide::Sell);
  EXPECT_EQ(cancelled->quantity, 0.03);
  EXPECT_EQ(cancelled->time_in_force, TimeInForce::PostOnly);

  // An id is one path segment, never a route of its own.
  const std::size_t before = fake_.count();
  // Put into the path unchanged, this id would turn the cancel into a request for another route.
  // It also shows that a client id is accepted in `order_id` and goes through the same check.
  request.order_id = ClientOrderId{"../positions"};
  EXPECT_NE(message_of(zt_core::block_on(client_->cancel_order(request))), "ok");
  EXPECT_EQ(fake_.count(), before);
}

TEST_F(GateIoOptionOrders, CancelAllPutsEveryParameterInTheSignedQuery) {
  ExtraParams extra = option_params("CALL");
  extra["side"] = "ask";
  extra["underlying"] = "BTC_USDT";
  // A cancel-all has no use for a limit, and the target below does not contain it, while `side`
  // and `underlying` are passed on.
  extra["limit"] = "5";
  auto done = zt_core::block_on(client_->cancel_all_orders({CurrencyPair::make("BTC", "USDT"), extra}));
  ASSERT_TRUE(done.has_value()) << done.error().debug();
  EXPECT_EQ(fake_.last().method, "DELETE");
  EXPECT_EQ(fake_.last().target, "/api/v4/options/orders?contract=BTC_USDT-20240628-60000-C&side=ask&underlying=BTC_USDT");
  EXPECT_EQ(fake_.last().body, "");

  // Without parameters, the date, strike and type are empty, and three bare dashes follow the
  // pair. The request is still sent.
  ASSERT_TRUE(zt_core::block_on(client_->cancel_all_orders({CurrencyPair::make("BTC", "USDT"), std::nullopt})));
  EXPECT_EQ(fake_.last().target, "/api/v4/options/orders?contract=BTC_USDT---");

  // A value that would change how the query splits is refused before anything is signed.
  const std::size_t before = fake_.count();
  // Sent unescaped, the "&" would end the side and add a second contract to the query, so the
  // request would ask for something other than the caller's parameters say.
  extra["side"] = "ask&contract=ETH_USDT-20240628-3500-C";
  EXPECT_NE(message_of(zt_core::block_on(client_->cancel_all_orders({CurrencyPair::make("BTC", "USDT"), extra}))),
            "ok");
  EXPECT_EQ(fake_.count(), before);
}

TEST_F(GateIoOptionOrders, OpenOrders) {
  fake_.serve("GET", std::string{kOrders}, fixture("http_get_api_v4_options_orders.json"));
  ExtraParams extra = option_params("Call");
  // Of these, `limit` and `offset` reach the query. The status is replaced by "open", because that
  // is what this call is for, the side is not sent, and "Limit" with a capital is a different key
  // that is ignored.
  extra.insert({{"limit", "10"}, {"offset", "20"}, {"status", "finished"}, {"side", "bid"}, {"Limit", "3"}});
  auto open = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USDT"), extra));
  ASSERT_TRUE(open.has_value()) << open.error().debug();
  EXPECT_EQ(fake_.last().target,
            "/api/v4/options/orders?contract=BTC_USDT-20240628-60000-C&limit=10&offset=20&status=open");
  ASSERT_EQ(open->size(), 2U);
  EXPECT_EQ((*open)[0].exchange_order_id.value, "2155402");
  EXPECT_EQ((*open)[0].side, OrderSide::Buy);
  EXPECT_EQ((*open)[1].side, std::nullopt);  // a size of 0 has no side, and stays in the list
  // Its size is 0 and it is still in the list, as a market order with no side.
  EXPECT_EQ((*open)[1].order_type, OrderType::market());
  EXPECT_EQ((*open)[1].is_reduce_only, false);
  // Gate.io's list takes no side: one asked for the sells (a one-sided cancel-all's read-back) leaves out the buy
  // by its record's size, and keeps the order whose record tells no side.
  ExtraParams asks = extra;
  // The side is applied to the orders after they have been read, so the request does not change.
  // The buy 2155402 drops out and 2155403, which has no side, stays.
  asks["side"] = "ask";
  auto sells = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USDT"), asks));
  ASSERT_TRUE(sells.has_value()) << sells.error().debug();
  ASSERT_EQ(sells->size(), 1U);
  EXPECT_EQ((*sells)[0].exchange_order_id.value, "2155403");

  // A full page names more: the walk reads on from the caller's offset to the short page.
  fake_.serve_pages(std::string{kOrders}, "offset",
                    {{"20", fixture("http_get_api_v4_options_orders.json")},
                     {"22", R"([{"id":2155499,"create_time":1,"status":"open","contract":"BTC_USDT-20240628-60000-C",)"
                            R"("size":3,"iceberg":0,"price":"150","is_close":false,"is_liq":false,"tif":"gtc",)"
                            R"("left":3,"fill_price":"0","text":""}])"}});
  // With a limit of 2, the first page's two orders fill it, so another page is asked for at offset
  // 20 + 2 = 22. That page has one order, fewer than the limit, which ends the walk with three
  // orders in total.
  extra["limit"] = "2";
  auto walked = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USDT"), extra));
  ASSERT_TRUE(walked.has_value()) << walked.error().debug();
  ASSERT_EQ(walked->size(), 3U);
  EXPECT_EQ((*walked)[2].exchange_order_id.value, "2155499");
  EXPECT_EQ(fake_.last().target,
            "/api/v4/options/orders?contract=BTC_USDT-20240628-60000-C&limit=2&offset=22&status=open");

  const std::size_t before = fake_.count();
  // The list cannot be asked for without a pair, and the refusal comes before any request.
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_open_orders(std::nullopt, extra))), "Symbol is required!");
  EXPECT_EQ(fake_.count(), before);

  // An order in a contract listed after the client was built is left out, named by its id and contract.
  fake_.serve("GET", std::string{kOrders},
              R"([{"id":1,"create_time":1,"status":"open","contract":"BTC_USDT-20240705-70000-C","size":1,)"
              R"("iceberg":0,"price":"1","is_close":false,"is_liq":false,"tif":"gtc","left":1,"fill_price":"0",)"
              R"("text":""}])");
  // Has to be created before the call, because it collects warnings only while it exists.
  zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
  auto listed = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(listed.has_value()) << listed.error().debug();
  // The call succeeds with nothing read, so an empty list alone does not mean that there are no
  // open orders: the warning is what tells of the one left out.
  EXPECT_TRUE(listed->read().empty());
  const auto warned = capture.sink().texts();
  ASSERT_EQ(warned.size(), 1U) << testing::PrintToString(warned);
  EXPECT_NE(warned[0].find(R"(Open order "1" of "BTC_USDT-20240705-70000-C" left out: Cannot find symbol info for )"
                           R"(BTC_USDT-20240705-70000-C in exchange gate_io_option)"),
            std::string::npos)
      << warned[0];
  // Without parameters the walk starts at offset 0 with pages of 100.
  EXPECT_EQ(fake_.last().target, "/api/v4/options/orders?contract=BTC_USDT---&limit=100&offset=0&status=open");
}

TEST_F(GateIoOptionOrders, PositionsBalanceAndContracts) {
  fake_.serve("GET", "/api/v4/options/positions", fixture("http_get_api_v4_options_positions.json"));
  auto positions = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions.has_value()) << positions.error().debug();
  // No underlying was asked for, so no query is sent.
  EXPECT_EQ(fake_.last().target, "/api/v4/options/positions");
  ASSERT_EQ(positions->size(), 2U);
  const UnifiedPosition& short_call = (*positions)[0];
  // The contract name is split at its underscore, which leaves the expiry, the strike and the type
  // in the quote. This pair differs from the BTC/USDT used to place an order, and it names the
  // option on its own.
  EXPECT_EQ(short_call.symbol, CurrencyPair::make("BTC", "USDT-20240628-60000-C"));
  // The size is -2 contracts: 2 × 0.01 = 0.02, with the sign turned into the short side.
  EXPECT_DOUBLE_EQ(short_call.quantity, 0.02);
  EXPECT_DOUBLE_EQ(short_call.value, 0.8);
  EXPECT_EQ(short_call.position_side, PositionSide::OneWayShort);
  EXPECT_EQ(short_call.cumulative_realized_pnl, 1000.5);
  EXPECT_EQ(short_call.unrealized_pnl, -12.75);
  EXPECT_EQ(short_call.liquidation_price, 0.0);  // its close order is the holder's own, not a liquidation
  EXPECT_EQ(short_call.leverage, 1.0);
  EXPECT_EQ(short_call.exchange, Exchange::GateIoOption);
  EXPECT_EQ((*positions)[1].liquidation_price, 0.0);
  EXPECT_EQ((*positions)[1].position_side, PositionSide::OneWayLong);

  // The balance is the options account's, never the spot cross-margin account's.
  fake_.serve("GET", "/api/v4/margin/cross/accounts", fixture("http_get_api_v4_margin_cross_accounts.json"));
  // Both accounts are served, so a request to the wrong one would succeed and be caught by the
  // target and the figures below instead of failing for lack of a route.
  fake_.serve("GET", "/api/v4/options/accounts", fixture("http_get_api_v4_options_accounts.json"));
  auto balances = zt_core::block_on(client_->get_account_balance(std::vector<std::string>{"BTC"}, std::nullopt));
  ASSERT_TRUE(balances.has_value()) << balances.error().debug();
  EXPECT_EQ(fake_.last().target, "/api/v4/options/accounts");
  // BTC was asked for and the USDT balance came back: the list of coins does not filter the
  // options account.
  ASSERT_EQ(balances->size(), 1U);
  const auto& usdt = balances->front();
  EXPECT_EQ(usdt.exchange, Exchange::GateIoOption);
  EXPECT_EQ(usdt.coin, "USDT");
  EXPECT_EQ(usdt.wallet_balance, 1650.443022);
  EXPECT_EQ(usdt.available_balance, 548.831772);
  EXPECT_EQ(usdt.initial_margin, 1101.61125);  // the positions' margin and the open orders'
  EXPECT_EQ(usdt.maintenance_margin, 501.2);

  // Only the underlying reaches the query. The date, strike and type are left out, so the whole
  // list of that underlying is returned.
  auto native = zt_core::block_on(client_->get_native_symbol_info(CurrencyPair::make("ETH", "USDT"), option_params()));
  ASSERT_TRUE(native.has_value()) << native.error().debug();
  EXPECT_EQ(fake_.last().target, "/api/v4/options/contracts?underlying=ETH_USDT");
  EXPECT_EQ(native->read.size(), 1U);
  // Without a pair the query is empty, and the reply covers no particular underlying.
  ASSERT_TRUE(zt_core::block_on(client_->get_native_symbol_info(std::nullopt, option_params())).has_value());
  EXPECT_EQ(fake_.last().target, kContractsPath);

  const std::size_t before = fake_.count();
  // The short form "c" is accepted for the type. This call and the ones after it are answered from
  // the map loaded at construction, which the unchanged request count at the end confirms.
  auto one = zt_core::block_on(client_->get_symbol_info(CurrencyPair::make("BTC", "USDT"), option_params("c")));
  ASSERT_TRUE(one.has_value()) << one.error().debug();
  ASSERT_EQ(one->size(), 1U);
  EXPECT_EQ(one->begin()->first, kCall);
  // The strike goes into the name as the text that was given. "60000.0" is the same number as
  // "60000" but makes a different name, so it is not found.
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_symbol_info(CurrencyPair::make("BTC", "USDT"),
                                                                  option_params("c", "60000.0")))),
            "Unable to find symbol info for BTC_USDT-20240628-60000.0-C");
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_symbol_info(CurrencyPair::make("BTC", "USDT"), std::nullopt))),
            "Unable to find symbol info for BTC_USDT---");
  // Twenty digits, more than 64 bits can hold. The value has to be refused with the message for a
  // bad date, not wrapped into some other day.
  ExtraParams far{{"option_delivery_date", "99999999999999999999"}};
  EXPECT_TRUE(message_of(zt_core::block_on(client_->get_symbol_info(CurrencyPair::make("BTC", "USDT"), far)))
                  .starts_with("Invalid option_delivery_date \"99999999999999999999\""));
  // Without a pair the whole map is returned, both underlyings together.
  EXPECT_EQ(zt_core::block_on(client_->get_symbol_info(std::nullopt, std::nullopt))->size(), 3U);
  EXPECT_EQ(fake_.count(), before);
}

// Gate.io lists every options position without an underlying: a call that names an option (by its extra
// parameters, or by the pair its position reports) or an underlying fails naming the record of that option when it
// does not read, and one of another option that does not read is left out with its warning.
TEST_F(GateIoOptionOrders, OneOptionsPositionThatDoesNotReadFailsTheCall) {
  std::string reply = fixture("http_get_api_v4_options_positions.json");
  // The 10 is the length of the fragment `"size": -2`, so exactly that is replaced. The contract
  // name stays readable, which lets the client tell whose record is broken.
  reply.replace(reply.find(R"("size": -2)"), 10, R"("size": "abc")");  // BTC_USDT-20240628-60000-C
  fake_.serve("GET", "/api/v4/options/positions", reply);
  struct Case {
    std::string name;
    CurrencyPair pair;
    ExtraParams extra;
    bool fails;
    // What it answers with: the asked option's or underlying's positions alone, of the account's Gate.io lists.
    std::vector<CurrencyPair> positions;
  };
  const CurrencyPair eth_call = CurrencyPair::make("ETH", "USDT-20240628-3500-C");
  // The broken record belongs to the 60000 call. The first three rows ask for something that
  // includes it and must fail, since an answer without it would look like no position. The other
  // rows ask for something else and must still be answered; for the strike 65000 that answer is an
  // empty list.
  const std::vector<Case> cases{
      {"the option its parameters name", CurrencyPair::make("BTC", "USDT"), option_params(), true, {}},
      {"the option its pair names", CurrencyPair::make("BTC", "USDT-20240628-60000-C"), {}, true, {}},
      {"its underlying", CurrencyPair::make("BTC", "USDT"), {}, true, {}},
      {"another strike", CurrencyPair::make("BTC", "USDT"), option_params("call", "65000"), false, {}},
      {"another underlying", CurrencyPair::make("ETH", "USDT"), {}, false, {eth_call}},
      {"that underlying's option", eth_call, {}, false, {eth_call}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each row, so that a warning from one row is not counted in the next.
    zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
    auto positions = zt_core::block_on(client_->get_open_positions(c.pair, c.extra));
    if (c.fails) {
      ASSERT_FALSE(positions.has_value()) << positions->size() << " positions returned";
      EXPECT_TRUE(positions.error().message().starts_with(
          R"(Type: ParsingError Message: Unable to parse positions: )"
          R"(position of "BTC_USDT-20240628-60000-C" does not read: record 0 (field `size`): )"))
          << positions.error().message();
      // A refused call has no positions to compare, and its error has already named the record.
      continue;
    }
    ASSERT_TRUE(positions.has_value()) << positions.error().debug();
    std::vector<CurrencyPair> symbols;
    for (const UnifiedPosition& position : *positions) symbols.push_back(position.symbol);
    // The symbols are compared as a whole list, so an extra position from another underlying fails
    // the row as much as a missing one.
    EXPECT_EQ(symbols, c.positions);
    const auto warned = capture.sink().texts();
    // Exactly one warning, for the record that did not read. Positions that read but were not
    // asked for are dropped without one.
    ASSERT_EQ(warned.size(), 1U) << testing::PrintToString(warned);
    EXPECT_NE(warned[0].find(R"(Position of "BTC_USDT-20240628-60000-C" left out: record 0 (field `size`))"),
              std::string::npos)
        << warned[0];
  }
}

TEST_F(GateIoOptionOrders, UnifiedFaceAndFactory) {
  // The wrapper shares the fixture's client, so it uses the same fake and the same contracts as
  // the tests above.
  auto unified = zt_core::domain::exchanges::rest_caller::make_unified<option::Client>(client_);
  auto created = zt_core::block_on(unified->unified_create_order(limit(OrderSide::Buy, 0.05)));
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_EQ(created->exchange, Exchange::GateIoOption);
  EXPECT_EQ(created->exchange_order_id.value, "2155401");
  EXPECT_EQ(created->client_order_id.value, "opt-1");
  // `orig` is the native record written back as JSON, not the bytes of the reply: the state is
  // under "order_status", the time in force is "GTC", and the size is still 5 contracts while the
  // unified order holds a quantity.
  EXPECT_EQ(zt_core::json::to_string(created->orig),
            R"({"contract":"BTC_USDT-20240628-60000-C","create_time":1719300000,"fill_price":"0",)"
            R"("finish_as":null,"finish_time":null,"iceberg":0,"id":2155401,"is_close":false,"is_liq":false,)"
            R"("left":5,"order_status":"open","price":"150.5","size":5.0,"text":"t-opt-1","tif":"GTC"})");

  fake_.serve("GET", std::string{kOrders}, fixture("http_get_api_v4_options_orders.json"));
  auto open = zt_core::block_on(unified->unified_get_open_orders(CurrencyPair::make("BTC", "USDT"), option_params()));
  ASSERT_TRUE(open.has_value()) << open.error().to_string();
  ASSERT_EQ(open->size(), 2U);
  EXPECT_EQ((*open)[1].price, 0.0);
  // The second order has neither a price nor a size. The unified list reports zeros for it and
  // does not drop it.
  EXPECT_EQ((*open)[1].quantity, 0.0);
  auto no_symbol = zt_core::block_on(unified->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_FALSE(no_symbol.has_value());
  // The unified face puts its own sentence in front, and the client's message follows unchanged.
  EXPECT_EQ(no_symbol.error().to_string(), "An error occurred while calling the exchange's rest API: Symbol is required!");

  // The refused operations: each message names the REST operation, and nothing is sent.
  const std::size_t before = fake_.count();
  const auto text = [](const auto& result) { return result ? std::string{"ok"} : result.error().to_string(); };
  const std::string head = "An error occurred while calling the exchange's rest API: GateIoOption";
  const CurrencyPair pair = CurrencyPair::make("BTC", "USDT");
  // Two wordings are kept apart: "does not support" for replacing an order and for the order book,
  // "has yet to implement" for the funding rate and the batch calls.
  EXPECT_EQ(text(zt_core::block_on(unified->unified_replace_order({}))), head + " does not support replace_order");
  EXPECT_EQ(text(zt_core::block_on(unified->unified_order_book_snapshot(pair, std::nullopt))),
            head + " does not support get_order_book_snapshot");
  EXPECT_EQ(text(zt_core::block_on(unified->unified_funding_rate(pair))),
            head + " has yet to implement get_funding_rate");
  EXPECT_EQ(text(zt_core::block_on(unified->unified_batch_create_order({}))),
            head + " has yet to implement place_batch_order");
  EXPECT_EQ(text(zt_core::block_on(unified->unified_batch_cancel_order({}))),
            head + " has yet to implement cancel_batch_order");
  EXPECT_EQ(text(zt_core::block_on(unified->unified_batch_replace_order({}))),
            head + " has yet to implement replace_batch_order");
  EXPECT_EQ(fake_.count(), before);

  auto credentials = ExchangeCredentials::from_exchange_public(Exchange::GateIoOption, Environment::Mainnet,
                                                               std::string{kKey}, std::string{kSecret}, "");
  // The factory builds a new client over an empty cache, so the contract lists are requested
  // again. The handlers set by `make_client` have to be still in place for this to work.
  auto rest = zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(credentials, make_shared_cache(10)));
  ASSERT_TRUE(rest.has_value()) << rest.error().debug();
  // The credentials' exchange chose the client: through the unified interface it reports the
  // options market and the default client id.
  EXPECT_EQ((*rest)->exchange(), Exchange::GateIoOption);
  EXPECT_EQ((*rest)->client_id(), "gateio-option");
}

}  // namespace
}  // namespace gateio_option_test
