// The Gate.io BTC-settled futures client against the fake Gate.io service (which recomputes every SIGN): its
// construction through the shared cache, the bytes of every request (method, path, query, body), the checks
// made before anything is signed, the refusals, the replies read and converted, and the unified face.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gateio/inverse/fake_gateio_inverse.hpp"
#include "zt_core/log.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/client/client.hpp"

namespace gateio_inverse_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::cache::make_shared_cache;
using zt_core::domain::exchanges::common::ExchangeError;
using Kind = zt_core::domain::exchanges::common::ExchangeErrorKind;

// The value is the path without a query. order_lists() compares it for equality with a request's
// path, so "/price_orders" and "/orders/<id>" stay out of its result, and the cancel tests append
// "/<id>" to it.
constexpr std::string_view kOrders = "/api/v4/futures/btc/orders";

// The result is null when the error carries no ExchangeError payload, so kind and message are
// readable only for errors that do. The callers keep the failed result in a local while they read
// through the pointer.
const ExchangeError* exchange_error(const zt_core::Error& error) { return error.find_payload<ExchangeError>(); }

// Flattens the two levels of a lookup: a failed get and an absent key both come back as nullopt. A
// check for "no entry" therefore cannot tell the two apart.
std::optional<std::string> cached(const zt_core::cache::SharedCache& cache, std::string_view key) {
  auto entry = cache->get(std::string{key});
  return entry ? *entry : std::nullopt;
}

// One fake and one cache run through successive creations, and each stage starts from what the
// previous one left in both. The stages go first fetch, cache hit, miss with a bad list,
// unreadable entry, empty list, so moving one changes what the next one proves.
TEST(GateIoInverseConstruction, FetchesTheContractsAndKeepsItsOwnCacheEntry) {
  FakeGateIo fake;
  // Creating a client fetches the contracts, so this route has to be served before create runs.
  fake.serve("GET", std::string{kContractsPath}, fixture(kContracts));
  auto cache = make_shared_cache(100);
  // The host's own key and the USDT-settled market's entry: never read as ours, never written.
  constexpr std::string_view kHostKey = "fx-api.gateio.ws_symbol_info";
  constexpr std::string_view kLinearKey = "fx-api.gateio.ws_symbol_info_gate_io_linear";
  // Both foreign entries hold "{}", which is also a readable empty map. They are compared with
  // "{}" again after the creation, so any write to either key would show.
  ASSERT_TRUE(cache->insert(std::string{kHostKey}, "{}").has_value());
  ASSERT_TRUE(cache->insert(std::string{kLinearKey}, "{}").has_value());

  auto client = zt_core::block_on(inverse::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  EXPECT_EQ(fake.last().method, "GET");
  // Gate.io's trailing slash; the list's first page of the largest size.
  EXPECT_EQ(fake.last().target, "/api/v4/futures/btc/contracts/?limit=100&offset=0");
  EXPECT_EQ((*client)->client_id(), "gateio-inverse_contract");
  EXPECT_EQ((*client)->exchange(), Exchange::GateIoInverse);
  EXPECT_EQ(zt_core::block_on((*client)->base_url()).value_or(""), "fx-api.gateio.ws");
  EXPECT_EQ((*client)->symbol_info().size(), 2U);
  const auto stored = cached(cache, kCacheKey);
  ASSERT_TRUE(stored.has_value());
  // Only the BTC_USD record is matched, by substring, so the check does not depend on what
  // surrounds it in the map. The contract lists a multiplier of 0 and the unified record carries
  // 1.0. The max_amount is the largest finite double, so with min_amount 0.0 the amount sets no
  // practical bound and the quantity limits do the work.
  EXPECT_NE(stored->find(R"("BTC_USD":{"symbol":"BTC/USD",)"
                         R"("option_info":null,"exchange":"gate_io_inverse","tick_size":0.1,"max_qty":1000000.0,)"
                         R"("min_qty":1.0,"max_amount":1.7976931348623157e308,"min_amount":0.0,)"
                         R"("quanto_multiplier":1.0,"qty_step":1.0,)"
                         R"("max_market_qty":null})"),
            std::string::npos)
      << *stored;
  EXPECT_EQ(cached(cache, kHostKey), "{}");
  EXPECT_EQ(cached(cache, kLinearKey), "{}");

  // A hit: the contracts are fetched again (they size the orders), the unified map is the cached one even where
  // the two disagree, and a contract that would not convert does not matter.
  std::string list = fixture(kContracts);
  // The nine characters replaced are the name with its two quotes, and only the first occurrence
  // changes. Without the underscore the name no longer splits into base and quote, which is what
  // makes the conversion fail on a miss further down.
  list.replace(list.find("\"ETH_USD\""), 9, "\"ETHUSD\"");
  fake.serve("GET", std::string{kContractsPath}, list);
  // The cached text is read back, loses ETH_USD and is stored again under the same key. The cache
  // now knows one contract while the served list has two, so the sizes below tell which source was
  // used.
  auto map = zt_core::json::from_str<zt_exchanges::common::SymbolInfoMap>(*stored);
  ASSERT_TRUE(map.has_value());
  map->erase("ETH_USD");
  ASSERT_TRUE(cache->insert(std::string{kCacheKey}, zt_core::json::to_string(*map)).has_value());
  // Counts are compared as differences because the fake has already recorded the earlier fetch.
  const std::size_t before = fake.count();
  auto again = zt_core::block_on(inverse::Client::create(config(cache)));
  ASSERT_TRUE(again.has_value()) << again.error().debug();
  // Exactly one more request: a cache hit saves the conversion, not the fetch.
  EXPECT_EQ(fake.count(), before + 1);
  // symbol_info() comes from the list just fetched, so it holds the altered name.
  EXPECT_TRUE((*again)->symbol_info().contains("ETHUSD"));
  // A size of 1 can only come from the edited cache entry, since converting the served list would
  // have failed on "ETHUSD".
  EXPECT_EQ((*again)->unified_symbol_info().size(), 1U);

  // A miss: the same list fails to convert and nothing is stored.
  auto fresh = make_shared_cache(10);
  // The fake still serves the altered list. Only the cache differs from the hit above, so the
  // failure is due to the conversion that a miss requires.
  auto unconvertible = zt_core::block_on(inverse::Client::create(config(fresh)));
  ASSERT_FALSE(unconvertible.has_value());
  EXPECT_EQ(unconvertible.error().message(), "Failed to convert into UnifiedSymbolInfo");
  // A failed conversion must not leave a partial map behind, since a later creation would take it
  // for a hit.
  EXPECT_FALSE(cached(fresh, kCacheKey).has_value());

  // An entry that does not read is a miss: converted again and replaced.
  fake.serve("GET", std::string{kContractsPath}, fixture(kContracts));
  // This overwrites the one-contract map, so the two contracts expected below can only come from a
  // new conversion.
  ASSERT_TRUE(cache->insert(std::string{kCacheKey}, "not json").has_value());
  auto repaired = zt_core::block_on(inverse::Client::create(config(cache)));
  ASSERT_TRUE(repaired.has_value()) << repaired.error().debug();
  EXPECT_EQ((*repaired)->unified_symbol_info().size(), 2U);
  EXPECT_TRUE(cached(cache, kCacheKey)->starts_with(R"({"BTC_USD":)"));

  // An empty list is a valid reply. The client is built with no contracts, and "{}" is stored like
  // any other map.
  fake.serve("GET", std::string{kContractsPath}, "[]");
  auto empty_cache = make_shared_cache(10);
  auto empty = zt_core::block_on(inverse::Client::create(config(empty_cache)));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE((*empty)->symbol_info().empty());
  EXPECT_EQ(cached(empty_cache, kCacheKey), "{}");
  // Asking without a pair returns the whole map, so an empty map is a success here. A named pair
  // that is absent is an error, as the symbol checks of a later test show.
  auto all = zt_core::block_on((*empty)->get_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->empty());
}

// Each creation gets a cache of its own, so no entry stored by an earlier one can turn a failure
// into a hit.
TEST(GateIoInverseConstruction, FailuresLeaveNoClient) {
  FakeGateIo fake;
  // No route is served yet. The environment is refused before the contracts are asked for, which
  // the count of 0 confirms.
  auto demo = zt_core::block_on(inverse::Client::create(config(make_shared_cache(10), Environment::Demo)));
  ASSERT_FALSE(demo.has_value());
  EXPECT_EQ(demo.error().message(), "not implemented: Demo environment is not supported on GateIO");
  EXPECT_EQ(fake.count(), 0U);

  // The reply is well-formed JSON but an object where the client expects a list, so the failure
  // arises in reading the reply and not in the transport.
  fake.serve("GET", std::string{kContractsPath}, R"({"BTC_USD":{}})");
  auto unreadable = zt_core::block_on(inverse::Client::create(config(make_shared_cache(10))));
  ASSERT_FALSE(unreadable.has_value());
  ASSERT_NE(exchange_error(unreadable.error()), nullptr);
  EXPECT_EQ(exchange_error(unreadable.error())->kind(), Kind::ParsingError);
  // Only the prefix is compared, since what follows it is the parser's own detail.
  EXPECT_TRUE(exchange_error(unreadable.error())->message.starts_with("Unable to parse order: "));

  // The handler takes the place of the reply served above for the same route. From here the
  // contracts request ends in a 401, which the client reports as an Authentication error.
  fake.on("GET", std::string{kContractsPath},
          [](const RecordedRequest&) { return gateio_error("INVALID_KEY", "Invalid key", 401); });
  auto refused = zt_core::block_on(inverse::Client::create(config(make_shared_cache(10))));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(exchange_error(refused.error())->kind(), Kind::Authentication);

  // Testnet: one host serves the contracts and the account.
  fake.serve("GET", std::string{kContractsPath}, fixture(kContracts));
  // The fake answers the same path for either environment, so what tells testnet apart here is the
  // host that base_url() returns.
  auto testnet = zt_core::block_on(inverse::Client::create(config(make_shared_cache(10), Environment::Testnet)));
  ASSERT_TRUE(testnet.has_value()) << testnet.error().debug();
  EXPECT_EQ(zt_core::block_on((*testnet)->base_url()).value_or(""), "fx-api-testnet.gateio.ws");
}

// Every test gets its own fake and a client already built against it. The constructor serves the
// routes most tests share, and a test overrides or adds a route before the call that needs it.
// Building the client has already sent a request, so tests compare fake_.count() with a value
// taken beforehand instead of with zero.
class GateIoInverseOrders : public ::testing::Test {
 protected:
  // client_ is initialised from fake_, which works because fake_ is declared first and members are
  // initialised in declaration order.
  GateIoInverseOrders() : client_{make_client(fake_)} {
    // Placing an order is answered with 201, not 200, so the client has to accept both as success.
    fake_.serve("POST", std::string{kOrders}, fixture("http_post_api_v4_futures_btc_orders.json"), 201);
    // Only this one id is served. A test that cancels another id installs its own handler.
    fake_.serve("DELETE", std::string{kOrders} + "/15675394", fixture("http_delete_api_v4_futures_btc_orders_id.json"));
    // Gate.io answers a price-triggered order of any settle currency with its id alone.
    fake_.serve("POST", "/api/v4/futures/btc/price_orders",
                fixture("http_post_api_v4_futures_usdt_price_orders.json"), 201);
    // get_open_orders asks for the waiting stops before the plain orders. An empty list lets that
    // first request succeed without adding anything to the counts the tests check.
    fake_.serve("GET", "/api/v4/futures/btc/price_orders", "[]");
  }

  // The requests of the plain order list, which the stops' list follows.
  std::vector<RecordedRequest> order_lists() const {
    // The requests keep the order in which they were sent, so back() is the last page asked for
    // and the element before it the page before.
    std::vector<RecordedRequest> out;
    for (auto& r : fake_.requests())
      if (r.method == "GET" && r.path == kOrders) out.push_back(std::move(r));
    return out;
  }

  // The body placed, or "!" + the error's message, with " (sent)" when a request went out anyway.
  std::string place(OrderRequest request) {
    // The count taken before the call separates a local refusal from one that came after a
    // request. A table entry that expects a bare "!..." therefore also states that nothing was
    // sent.
    const std::size_t before = fake_.count();
    auto order = zt_core::block_on(client_->place_order(std::move(request)));
    if (!order) return "!" + order.error().message() + (fake_.count() == before ? "" : " (sent)");
    // last() belongs to this order only because the call succeeded. After a local refusal it would
    // still show an earlier request.
    return fake_.last().target + " " + fake_.last().body;
  }

  // Builds a plain limit order quoted in USD and leaves every other field at its default. The
  // tests turn it into market and stop orders by overwriting order_type, so those keep the price
  // given here unless the client drops it.
  static OrderRequest limit(std::string base, OrderSide side, double quantity, double price) {
    OrderRequest r;
    r.currency_pair = CurrencyPair::make(std::move(base), "USD");
    r.side = side;
    r.order_type = OrderType::limit();
    r.quantity = quantity;
    r.price = price;
    return r;
  }

  // This must stay declared before client_, which is built from it. Members are destroyed in
  // reverse order, so this object's reference to the client also goes before the fake does.
  FakeGateIo fake_;
  std::shared_ptr<const inverse::Client> client_;
};

// The first order is checked in both directions, request and converted reply. The table then
// covers only the request or the refusal, and the last part covers the reply to a stop.
TEST_F(GateIoInverseOrders, PlacesOrdersSizedInContracts) {
  // The size sent is the quantity divided by the multiplier, cut to a whole number and negative
  // for a sell. post_only becomes the tif "poc", and the client order id gets a "t-" prefix.
  OrderRequest sell = limit("ETH", OrderSide::Sell, 0.00257, 2000.05);
  sell.post_only = true;
  sell.client_order_id = ClientOrderId{"inv-1"};
  auto order = zt_core::block_on(client_->place_order(sell));
  ASSERT_TRUE(order.has_value()) << order.error().debug();
  EXPECT_EQ(fake_.last().method, "POST");
  // 0.00257 / 0.0001 is 25.699999999999996: cut to 25, not rounded.
  EXPECT_EQ(fake_.last().target + " " + fake_.last().body,
            R"(/api/v4/futures/btc/orders {"contract":"ETH_USD","price":"2000.05","reduce_only":false,)"
            R"("size":-25,"text":"t-inv-1","tif":"poc"})");
  EXPECT_EQ(order->exchange, Exchange::GateIoInverse);
  EXPECT_EQ(order->exchange_order_id.value, "15675394");
  EXPECT_EQ(order->side, OrderSide::Sell);
  EXPECT_EQ(order->order_type, OrderType::limit());
  // The size comes back in contracts and is turned into the base quantity: 25 × 0.0001 = 0.0025.
  // That is less than the 0.00257 asked for, because the fraction of a contract was cut before
  // sending.
  EXPECT_DOUBLE_EQ(*order->quantity, 0.0025);
  EXPECT_EQ(order->orig.order_status, "open");  // read from "status"
  // The remaining size is kept with its fraction and stays in contracts, unlike the converted
  // quantity above.
  EXPECT_EQ(order->orig.left, 24.5);

  // "want" has the form place() returns: the target, a space and the body, or "!" and the message
  // of a refusal.
  struct Case {
    std::string name;
    OrderRequest request;
    std::string want;
  };
  // On the plain route a reduce-only order also sends "close":false, a key that is left out when
  // reduce_only is not set.
  OrderRequest close = limit("BTC", OrderSide::Buy, 2, 50000);
  close.reduce_only = true;
  // post_only and FOK are set so that the expected body shows a market order overriding both: it
  // goes out as "ioc" at price "0".
  OrderRequest market = limit("BTC", OrderSide::Buy, 100, 0);
  market.order_type = OrderType::market();
  market.post_only = true;
  market.time_in_force = TimeInForce::FOK;
  // The price of 50000 must not reach the request: a stop market sends "0" as its initial price,
  // and 49000 goes into the trigger. A falling trigger is sent as rule 2, a rising one as rule 1.
  OrderRequest stop = limit("BTC", OrderSide::Sell, 2, 50000);
  stop.order_type = OrderType::stop_market(Direction::Down, 49000);
  stop.time_in_force = TimeInForce::IOC;
  // The quantity is cut to 25 contracts as on the plain route, while the limit price of 2100.5 and
  // the trigger of 2050 stay separate. No time in force is set, so the order goes out as "gtc".
  OrderRequest stop_limit = limit("ETH", OrderSide::Buy, 0.00257, 2100.5);
  stop_limit.order_type = OrderType::stop_limit(Direction::Up, 2050);
  stop_limit.reduce_only = true;
  // The lower-case pair must be refused as it stands and not folded to BTC_USD. The expected
  // message repeats it unchanged.
  OrderRequest lower_case = limit("btc", OrderSide::Buy, 2, 50000);
  lower_case.currency_pair.quote = "usd";
  // The limits are compared with the number of contracts after cutting, not with the quantity
  // given: 0.5 becomes 0 and is refused as below 1, 250.9 becomes 250, and 10.00001 / 0.0001 is
  // cut to 100000, exactly ETH_USD's maximum. NaN fails the minimum check and infinity the
  // maximum, so neither reaches a request.
  const Case cases[] = {
      // BTC_USD lists a multiplier of 0: the quantity counts contracts of one dollar, whatever the price.
      {"limit buy", limit("BTC", OrderSide::Buy, 2, 50000),
       R"(/api/v4/futures/btc/orders {"contract":"BTC_USD","price":"50000","reduce_only":false,)"
       R"("size":2,"tif":"gtc"})"},
      {"reduce-only", close,
       R"(/api/v4/futures/btc/orders {"close":false,"contract":"BTC_USD","price":"50000","reduce_only":true,)"
       R"("size":2,"tif":"gtc"})"},
      {"market: ioc at no price, sized without one", market,
       R"(/api/v4/futures/btc/orders {"contract":"BTC_USD","price":"0","reduce_only":false,)"
       R"("size":100,"tif":"ioc"})"},
      // A stop waits on Gate.io's trigger: never a plain order, which would fill at once.
      {"stop market falls", stop,
       R"(/api/v4/futures/btc/price_orders {"initial":{"contract":"BTC_USD","price":"0","size":-2,"tif":"ioc"},)"
       R"("trigger":{"price":"49000","price_type":2,"rule":2,"strategy_type":0}})"},
      {"reduce-only stop limit rises and rests, in contracts", stop_limit,
       R"(/api/v4/futures/btc/price_orders {"initial":{"contract":"ETH_USD","price":"2100.5","reduce_only":true,)"
       R"("size":25,"tif":"gtc"},"trigger":{"price":"2050","price_type":2,"rule":1,"strategy_type":0}})"},
      {"a fraction of a dollar is cut", limit("BTC", OrderSide::Sell, 250.9, 50000),
       R"(/api/v4/futures/btc/orders {"contract":"BTC_USD","price":"50000","reduce_only":false,)"
       R"("size":-250,"tif":"gtc"})"},
      {"the minimum", limit("ETH", OrderSide::Buy, 0.0001, 1),
       R"(/api/v4/futures/btc/orders {"contract":"ETH_USD","price":"1","reduce_only":false,)"
       R"("size":1,"tif":"gtc"})"},
      {"less than a contract", limit("BTC", OrderSide::Buy, 0.5, 50000),
       "!The CONT amount is invalid: 0.0, CONT amount must be greater: 1"},
      {"above the maximum", limit("BTC", OrderSide::Buy, 1000001, 50000),
       "!The CONT amount is invalid: 1000001.0, CONT amount must be at most: 1000000"},
      {"an infinite quantity", limit("BTC", OrderSide::Buy, std::numeric_limits<double>::infinity(), 50000),
       "!The CONT amount is invalid: inf, CONT amount must be at most: 1000000"},
      {"a NaN quantity", limit("BTC", OrderSide::Buy, std::nan(""), 50000),
       "!The CONT amount is invalid: NaN, CONT amount must be greater: 1"},
      {"the maximum", limit("ETH", OrderSide::Buy, 10.00001, 1),
       R"(/api/v4/futures/btc/orders {"contract":"ETH_USD","price":"1","reduce_only":false,)"
       R"("size":100000,"tif":"gtc"})"},
      {"above the maximum (10.001 / 0.0001 is 100010, 100009.99… in doubles)", limit("ETH", OrderSide::Buy, 10.001, 1),
       "!The CONT amount is invalid: 100010.0, CONT amount must be at most: 100000"},
      {"unknown contract", limit("XRP", OrderSide::Buy, 1, 1),
       R"(!This currency pair is invalid: CurrencyPair { base: "XRP", quote: "USD" })"},
      {"contract names are case-sensitive", lower_case,
       R"(!This currency pair is invalid: CurrencyPair { base: "btc", quote: "usd" })"},
  };
  // place() takes the request by value, so the table stays intact. A mismatch is reported with the
  // case's name and the remaining cases still run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.want);
  }

  // The stop is the order sent, waiting under the id Gate.io gave it, marked as the trigger route's.
  auto waiting = zt_core::block_on(client_->place_order(stop));
  ASSERT_TRUE(waiting.has_value()) << waiting.error().debug();
  // The reply carries nothing but the id, so the order type checked next has to come from the
  // request. The "trigger-" prefix sets this id apart from a plain order's, which is returned
  // bare.
  EXPECT_EQ(waiting->exchange_order_id.value, "trigger-1432329");
  EXPECT_EQ(waiting->order_type, stop.order_type);
  EXPECT_EQ(waiting->exchange, Exchange::GateIoInverse);
}

// The "settle" parameter names another currency on purpose. The target below shows that it neither
// changes the route nor appears as a query.
TEST_F(GateIoInverseOrders, CancelsWithoutQueryOrBody) {
  auto cancelled = zt_core::block_on(client_->cancel_order(CancelOrderRequest{
      .currency_pair = CurrencyPair::make("ETH", "USD"), .order_id = ExchangeOrderId{"15675394"},
      .extra_params = ExtraParams{{"settle", "usdt"}}}));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().debug();
  EXPECT_EQ(fake_.last().method, "DELETE");
  EXPECT_EQ(fake_.last().target, "/api/v4/futures/btc/orders/15675394");
  EXPECT_EQ(fake_.last().body, "");  // what is signed is what is sent: no "null"
  EXPECT_EQ(cancelled->exchange, Exchange::GateIoInverse);
  EXPECT_EQ(cancelled->is_reduce_only, true);  // the record's is_reduce_only
  EXPECT_EQ(cancelled->orig.finish_time, 1546569990.5);

  // A client order id goes into the path with the same "t-" prefix it got when the order was
  // placed. Without it, an order placed as "inv-1" would not be found under its id.
  fake_.on("DELETE", std::string{kOrders} + "/t-inv-1",
           [](const RecordedRequest&) { return gateio_error("ORDER_NOT_FOUND", "Order not found"); });
  // No currency pair is given: the id alone is enough to cancel.
  auto missing = zt_core::block_on(client_->cancel_order(CancelOrderRequest{.order_id = ClientOrderId{"inv-1"}}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(fake_.last().target, "/api/v4/futures/btc/orders/t-inv-1");
  ASSERT_NE(exchange_error(missing.error()), nullptr);
  EXPECT_EQ(exchange_error(missing.error())->kind(), Kind::InvalidOrder);
  // The error's message is the exchange's label, not the readable text sent beside it.
  EXPECT_EQ(exchange_error(missing.error())->message, "ORDER_NOT_FOUND");

  // An id is one path segment: one that would reach another route is refused before anything is signed.
  const std::size_t before = fake_.count();
  // The slash would split the id into two path segments. The unchanged count shows that no request
  // was made.
  auto escaped = zt_core::block_on(client_->cancel_order(CancelOrderRequest{.order_id = ClientOrderId{"../accounts"}}));
  ASSERT_FALSE(escaped.has_value());
  EXPECT_EQ(fake_.count(), before);
}

// Each call is expected to end in a message built by the client itself, with no request sent for
// any of them.
TEST_F(GateIoInverseOrders, RefusesWhatTheMarketDoesNotOfferWithoutARequest) {
  const std::size_t before = fake_.count();
  ReplaceOrderRequest amend;
  amend.currency_pair = CurrencyPair::make("BTC", "USD");
  amend.order_id = ExchangeOrderId{"15675394"};
  // The calls run while this array is being initialised, so the request count has to be taken
  // before it. The empty batches are refused like the filled one. A call that succeeded would give
  // "ok" and fail the comparison.
  const std::pair<std::string, std::string> cases[] = {
      {message_of(zt_core::block_on(client_->replace_order(amend))), "GateIoInverse does not support replace_order"},
      {message_of(zt_core::block_on(client_->place_batch_order({}))),
       "GateIoInverse has yet to implement place_batch_order"},
      {message_of(zt_core::block_on(client_->cancel_batch_order({}))),
       "GateIoInverse has yet to implement cancel_batch_order"},
      {message_of(zt_core::block_on(client_->replace_batch_order({amend}))),
       "GateIoInverse has yet to implement replace_batch_order"},
      {message_of(zt_core::block_on(
           client_->cancel_all_orders(CancelAllOrdersRequest{.currency_pair = CurrencyPair::make("BTC", "USD")}))),
       "GateIoInverse has yet to implement cancel_all_orders"},
      {message_of(zt_core::block_on(client_->get_open_positions(CurrencyPair::make("BTC", "USD"), std::nullopt))),
       "gate_io_inverse API does not support get open positions yet!"},
      {message_of(zt_core::block_on(client_->get_order_book_snapshot(CurrencyPair::make("BTC", "USD"), std::nullopt))),
       "GateIoInverse does not support get_order_book_snapshot"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // One check covers all the calls above, so a request from any of them breaks it.
  EXPECT_EQ(fake_.count(), before);
}

TEST_F(GateIoInverseOrders, OpenOrdersKeepCloseOrdersWithoutSide) {
  fake_.serve("GET", std::string{kOrders}, fixture("http_get_api_v4_futures_btc_orders.json"));
  // Of the extra parameters, "limit" and "last_id" reach the query, while "side" and the unknown
  // "Page" are dropped. "contract" loses to the currency pair, so ETH_USD never replaces BTC_USD.
  // The client adds offset, settle and status itself.
  auto open = zt_core::block_on(client_->get_open_orders(
      CurrencyPair::make("BTC", "USD"),
      ExtraParams{{"limit", "50"}, {"side", "buy"}, {"Page", "2"}, {"contract", "ETH_USD"}, {"last_id", "12"}}));
  ASSERT_TRUE(open.has_value()) << open.error().debug();
  // The stops first, then the orders they trigger into.
  const auto requests = fake_.requests();
  ASSERT_GE(requests.size(), 2U);
  // The caller's limit and last_id apply to the plain orders only: the stops are asked for with a
  // limit of 100. This is the second to last request because two orders are fewer than the 50
  // asked for, which ends the list after one page.
  EXPECT_EQ(requests[requests.size() - 2].target,
            "/api/v4/futures/btc/price_orders?contract=BTC_USD&limit=100&offset=0&status=open");
  EXPECT_EQ(fake_.last().target,
            "/api/v4/futures/btc/orders?contract=BTC_USD&last_id=12&limit=50&offset=0&settle=btc&status=open");
  ASSERT_EQ(open->size(), 2U);
  EXPECT_EQ((*open)[0].side, OrderSide::Sell);
  // The quantity is positive although the order is a sell, so the direction is found in side
  // alone.
  EXPECT_EQ((*open)[0].quantity, 3.0);
  EXPECT_EQ((*open)[0].exchange, Exchange::GateIoInverse);
  EXPECT_EQ((*open)[1].side, std::nullopt);  // a close order of size 0 stays in the list
  EXPECT_EQ((*open)[1].is_reduce_only, true);

  const std::size_t before = fake_.count();
  // Without a pair the call is refused locally, whatever the extra parameters say.
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_open_orders(std::nullopt, ExtraParams{{"limit", "5"}}))),
            "Symbol is required!");
  EXPECT_EQ(fake_.count(), before);

  std::string foreign = fixture("http_get_api_v4_futures_btc_orders.json");
  // Only the first order's contract changes, so the second still belongs to a loaded contract and
  // has to survive. The quotes are part of the nine characters replaced.
  foreign.replace(foreign.find("\"BTC_USD\""), 9, "\"XRP_USD\"");
  fake_.serve("GET", std::string{kOrders}, foreign);
  // An order of a contract the client has not loaded is left out, named by its id and contract; the others stay.
  zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
  // The capture has to exist before this call, or the warning would not be recorded.
  auto listed = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USD"), std::nullopt));
  ASSERT_TRUE(listed.has_value()) << listed.error().debug();
  // One unknown contract costs one order, not the whole list: the call succeeds, and the warning
  // checked below is the only trace of the order left out.
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ(listed->front().exchange_order_id.value, "15675395");
  const auto warned = capture.sink().texts();
  ASSERT_EQ(warned.size(), 1U) << testing::PrintToString(warned);
  EXPECT_NE(warned[0].find(R"(Open order "15675394" of "XRP_USD" left out: Cannot find symbol info for XRP_USD in )"
                           R"(exchange gate_io_inverse)"),
            std::string::npos)
      << warned[0];
}

// Gate.io hands the open orders out a page at a time: every page is read, from the caller's start to the first
// short page, and a page that fails fails the list rather than cutting it.
TEST_F(GateIoInverseOrders, OpenOrdersFollowEveryPage) {
  // The reply is chosen by the offset in the query. With a limit of 2, the first page holds two
  // orders and is full, so the walk goes on at offset 2. There it finds one order, fewer than 2,
  // and stops with three in all.
  fake_.serve_pages(std::string{kOrders}, "offset",
                    {{"0", fixture("http_get_api_v4_futures_btc_orders.json")},
                     {"2", fixture("http_get_api_v4_futures_btc_orders_page2.json")}});
  auto open = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USD"), ExtraParams{{"limit", "2"}}));
  ASSERT_TRUE(open.has_value()) << open.error().debug();
  ASSERT_EQ(open->size(), 3U);
  EXPECT_EQ((*open)[2].exchange_order_id.value, "15675396");
  EXPECT_EQ((*open)[2].quantity, 7.0);
  const auto requests = order_lists();
  ASSERT_GE(requests.size(), 2U);
  // order_lists() leaves out the request for the stops, so the last two entries are the two pages
  // of this walk.
  EXPECT_EQ(requests[requests.size() - 2].target,
            "/api/v4/futures/btc/orders?contract=BTC_USD&limit=2&offset=0&settle=btc&status=open");
  EXPECT_EQ(requests.back().target,
            "/api/v4/futures/btc/orders?contract=BTC_USD&limit=2&offset=2&settle=btc&status=open");

  // Without a limit the walk asks for Gate.io's documented page of 100.
  auto whole = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USD"), std::nullopt));
  ASSERT_TRUE(whole.has_value()) << whole.error().debug();
  // The page at offset 0 still holds two orders, but two are now fewer than the 100 asked for. The
  // walk ends there, and the order at offset 2 is not reached.
  EXPECT_EQ(whole->size(), 2U);
  EXPECT_EQ(order_lists().back().target,
            "/api/v4/futures/btc/orders?contract=BTC_USD&limit=100&offset=0&settle=btc&status=open");

  // Offset 0 gets a full page, so the client has to ask for the next one, and that request is
  // refused with 429.
  fake_.on("GET", std::string{kOrders}, [](const RecordedRequest& r) {
    if (r.query.find("offset=0") != std::string::npos)
      return FakeReply::json(fixture("http_get_api_v4_futures_btc_orders.json"));
    return gateio_error("TOO_MANY_REQUESTS", "Request Rate limit Exceeded", 429);
  });
  auto cut = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USD"), ExtraParams{{"limit", "2"}}));
  // The two orders already read are not returned, so a caller cannot mistake them for the complete
  // list.
  ASSERT_FALSE(cut.has_value());
  EXPECT_NE(exchange_error(cut.error()), nullptr);

  // A page size that is no count is refused before anything is signed.
  const std::size_t before = fake_.count();
  auto unreadable =
      zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USD"), ExtraParams{{"limit", "two"}}));
  ASSERT_FALSE(unreadable.has_value());
  // Not even the stops were asked for, although that request comes first and does not use the
  // caller's limit.
  EXPECT_EQ(fake_.count(), before);
}

// The routes are served again with different replies as the test goes on, so each serve applies to
// the calls after it until the next one for the same path.
TEST_F(GateIoInverseOrders, AccountFundingAndSymbols) {
  // The account as recorded, its unread numbers as text ("user": "6333333").
  fake_.serve("GET", "/api/v4/futures/btc/accounts", fixture("http_get_api_v4_futures_btc_accounts_recorded.json"));
  // The caller asks for ETH and still gets the BTC balance: the account holds one settle currency,
  // and the coin list neither filters it nor adds a query.
  auto balances = zt_core::block_on(client_->get_account_balance(std::vector<std::string>{"ETH"}, std::nullopt));
  ASSERT_TRUE(balances.has_value()) << balances.error().debug();
  EXPECT_EQ(fake_.last().target, "/api/v4/futures/btc/accounts");
  ASSERT_EQ(balances->size(), 1U);
  EXPECT_EQ((*balances)[0].exchange, Exchange::GateIoInverse);
  EXPECT_EQ((*balances)[0].coin, "BTC");
  EXPECT_EQ((*balances)[0].wallet_balance, 1.2345);
  EXPECT_EQ((*balances)[0].available_balance, 1.1946);
  EXPECT_DOUBLE_EQ((*balances)[0].initial_margin.value_or(0), 0.0399);  // the positions' margin and the open orders'

  // The cross-margin account's shape is not the futures account.
  fake_.serve("GET", "/api/v4/futures/btc/accounts", fixture("http_get_api_v4_margin_cross_accounts.json"));
  auto foreign = zt_core::block_on(client_->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_FALSE(foreign.has_value());
  ASSERT_NE(exchange_error(foreign.error()), nullptr);
  EXPECT_EQ(exchange_error(foreign.error())->kind(), Kind::ParsingError);
  EXPECT_TRUE(exchange_error(foreign.error())->message.starts_with("Unable to parse order: Error(\"missing field `currency`"))
      << exchange_error(foreign.error())->message;

  const std::string contract = fixture("http_get_api_v4_futures_btc_contracts_btc_usd.json");
  fake_.serve("GET", "/api/v4/futures/btc/contracts/BTC_USD", contract);
  // The rate comes from a new request for this one contract, not from the contracts loaded at
  // construction.
  auto funding = zt_core::block_on(client_->get_funding_rate(CurrencyPair::make("BTC", "USD")));
  ASSERT_TRUE(funding.has_value()) << funding.error().debug();
  EXPECT_EQ(fake_.last().target, "/api/v4/futures/btc/contracts/BTC_USD");
  EXPECT_EQ(funding->symbol, CurrencyPair::make("BTC", "USD"));
  EXPECT_EQ(funding->funding_rate, -0.000125);
  EXPECT_EQ(funding->mark_price, 37985.6);
  EXPECT_EQ(funding->index_price, 37954.92);
  // The fixture gives the next funding time as 90 in seconds, hence the 90'000 milliseconds here.
  EXPECT_EQ(funding->next_funding_time, *zt_core::utils::time::get_datetime_from_millis(90'000));  // seconds
  EXPECT_EQ(funding->exchange, Exchange::GateIoInverse);

  std::string far = contract;
  // The value is 2^64 - 1, which still fits an unsigned 64-bit integer but overflows it when
  // multiplied by 1000 for milliseconds. The error therefore speaks of a date, naming value and
  // contract, and not of an unreadable reply.
  far.replace(far.find("\"funding_next_apply\": 90"), 24, "\"funding_next_apply\": 18446744073709551615");
  fake_.serve("GET", "/api/v4/futures/btc/contracts/BTC_USD", far);
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_funding_rate(CurrencyPair::make("BTC", "USD")))),
            "the next funding time 18446744073709551615 of BTC_USD is no date");

  auto one = zt_core::block_on(client_->get_symbol_info(CurrencyPair::make("BTC", "USD"), std::nullopt));
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1U);
  // The map is keyed by the contract name, base and quote joined by an underscore.
  EXPECT_EQ(one->begin()->first, "BTC_USD");
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_symbol_info(CurrencyPair::make("XRP", "USD"), std::nullopt))),
            "Unable to find symbol info for XRP_USD");
}

// The same client is called through the unified interface, which returns common types and wraps
// the errors in its own text. The last part obtains a client from the factory instead.
TEST_F(GateIoInverseOrders, UnifiedFaceAndFactory) {
  // The wrapper shares client_, so its calls reach the same fake and the routes served by the
  // constructor.
  auto unified = zt_core::domain::exchanges::rest_caller::make_unified<inverse::Client>(client_);
  // This order sets neither post_only nor a client order id. The "PostOnly" and "inv-1" expected
  // below can thus only come from the exchange's reply.
  OrderRequest sell = limit("ETH", OrderSide::Sell, 0.00257, 2000.05);
  auto created = zt_core::block_on(unified->unified_create_order(sell));
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_EQ(created->exchange, Exchange::GateIoInverse);
  EXPECT_EQ(created->exchange_order_id.value, "15675394");
  EXPECT_EQ(created->client_order_id.value, "inv-1");  // the caller's id, without the "t-" Gate.io keeps
  // The full text is compared, so a changed key, order or number format breaks it. The size stays
  // the signed count of contracts, -25.0, and absent fields are written as null.
  EXPECT_EQ(zt_core::json::to_string(created->orig),
            R"({"auto_size":null,"close":null,"contract":"ETH_USD","create_time":1546569968.123,"fill_price":"0",)"
            R"("finish_as":null,"finish_time":null,"iceberg":300,"id":15675394,"is_close":false,"is_liq":false,)"
            R"("is_reduce_only":false,"left":24.5,"mkfr":"-0.00025","order_status":"open","price":"2000.05",)"
            R"("reduce_only":null,"refu":0,"size":-25.0,"text":"t-inv-1","tif":"PostOnly","tkfr":"0.00075",)"
            R"("user":100000})");

  auto cancelled = zt_core::block_on(unified->unified_cancel_order(CancelOrderRequest{.order_id = ExchangeOrderId{"15675394"}}));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
  const std::string orig = zt_core::json::to_string(cancelled->orig);
  // The finish time is written as text here, although the client's own record holds it as a
  // number. The cancelled order keeps the key "status", where a placed one is written with
  // "order_status".
  EXPECT_NE(orig.find(R"("finish_time":"1546569990.5")"), std::string::npos) << orig;
  EXPECT_NE(orig.find(R"("status":"finished")"), std::string::npos) << orig;

  fake_.serve("GET", std::string{kOrders}, fixture("http_get_api_v4_futures_btc_orders.json"));
  auto open = zt_core::block_on(unified->unified_get_open_orders(CurrencyPair::make("BTC", "USD"), std::nullopt));
  ASSERT_TRUE(open.has_value()) << open.error().to_string();
  ASSERT_EQ(open->size(), 2U);
  // The close order stays in the unified list too, with a price of 0.0.
  EXPECT_EQ((*open)[1].price, 0.0);

  sell.currency_pair = CurrencyPair::make("XRP", "USD");
  auto invalid = zt_core::block_on(unified->unified_create_order(sell));
  ASSERT_FALSE(invalid.has_value());
  // The client's message follows a fixed prefix added by the unified interface, so it has to be
  // looked for after the prefix and not at the start.
  EXPECT_TRUE(invalid.error().to_string().starts_with(
      "An error occurred while calling the exchange's rest API: This currency pair is invalid: "))
      << invalid.error().to_string();
  auto cancel_all = zt_core::block_on(
      unified->unified_cancel_all_orders(CancelAllOrdersRequest{.currency_pair = CurrencyPair::make("BTC", "USD")}));
  ASSERT_FALSE(cancel_all.has_value());
  // The refusal passes through unchanged as the end of the wrapped text.
  EXPECT_TRUE(cancel_all.error().to_string().ends_with("GateIoInverse has yet to implement cancel_all_orders"));
  auto symbols = zt_core::block_on(unified->unified_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(symbols.has_value());
  EXPECT_EQ(symbols->size(), 2U);

  auto credentials = ExchangeCredentials::from_exchange_public(Exchange::GateIoInverse, Environment::Mainnet,
                                                               std::string{kKey}, std::string{kSecret}, "");
  // The cache is new, so the factory's client has to fetch the contracts again. That works because
  // the route served by make_client is still in place in this test.
  auto rest = zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(credentials, make_shared_cache(10)));
  ASSERT_TRUE(rest.has_value()) << rest.error().debug();
  EXPECT_EQ((*rest)->exchange(), Exchange::GateIoInverse);
  EXPECT_EQ((*rest)->client_id(), "gateio-inverse_contract");
}

}  // namespace
}  // namespace gateio_inverse_test
