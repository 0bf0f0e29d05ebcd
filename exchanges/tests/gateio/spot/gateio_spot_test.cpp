// The Gate.io spot client against the fake Gate.io service (which recomputes every SIGN over the request as it
// arrived): its construction through the shared cache, the bytes of every request (method, path, query, body),
// the checks made before anything is signed, the replies read and converted, the batch outcomes and the
// unified face the factory hands out.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateio/spot/fake_gateio_spot.hpp"
#include "support/batch_checks.hpp"
#include "zt_core/log.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/common/batch.hpp"

namespace gateio_spot_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::cache::make_shared_cache;
using zt_core::domain::exchanges::common::ExchangeError;
using Kind = zt_core::domain::exchanges::common::ExchangeErrorKind;
namespace models = spot::models;

constexpr std::string_view kSpotKey = "api.gateio.ws_symbol_info_gate_io_spot";

const ExchangeError* exchange_error(const zt_core::Error& error) { return error.find_payload<ExchangeError>(); }

std::optional<std::string> cached(const zt_core::cache::SharedCache& cache, std::string_view key) {
  auto entry = cache->get(std::string{key});
  return entry ? *entry : std::nullopt;
}

TEST(GateIoSpotConstruction, FetchesThePairsAndCachesTheUnifiedMapUnderTheMarketsOwnEntry) {
  FakeGateIo fake;
  fake.serve("GET", std::string{kPairsPath}, fixture(kPairs));
  auto cache = make_shared_cache(100);
  auto client = zt_core::block_on(spot::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  ASSERT_EQ(fake.count(), 1U);
  EXPECT_EQ(fake.last().method, "GET");
  EXPECT_EQ(fake.last().target, kPairsPath);
  EXPECT_EQ((*client)->client_id(), "gateio-spot");
  EXPECT_EQ((*client)->exchange(), Exchange::GateIoSpot);
  EXPECT_EQ(zt_core::block_on((*client)->base_url()).value(), "api.gateio.ws");
  EXPECT_EQ((*client)->symbol_info().size(), 3U);  // an untradable pair is kept
  const auto& btc = (*client)->unified_symbol_info().at("BTC_USDT");
  EXPECT_EQ(btc.exchange, Exchange::GateIoSpot);
  EXPECT_EQ(btc.tick_size, 0.01);
  EXPECT_EQ(btc.min_qty, 0.001);
  EXPECT_EQ(btc.qty_step, 0.0001);  // "amount_precision" 4, not the places of "min_base_amount"
  EXPECT_EQ(btc.min_amount, 3.0);
  EXPECT_EQ(btc.max_qty, 1000.0);  // "max_base_amount"
  EXPECT_EQ(btc.max_amount, 5000000.0);  // "max_quote_amount"
  EXPECT_EQ((*client)->unified_symbol_info().at("ETH_USDT").max_qty, std::numeric_limits<double>::max());
  EXPECT_EQ((*client)->unified_symbol_info().at("ETH_USDT").min_amount, 0.0);
  auto one = zt_core::block_on((*client)->get_symbol_info(CurrencyPair::make("ETH", "USDT"), std::nullopt));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->size(), 1U);
  EXPECT_EQ(one->begin()->first, "ETH_USDT");
  EXPECT_EQ(message_of(zt_core::block_on((*client)->get_symbol_info(CurrencyPair::make("XRP", "USDT"), std::nullopt))),
            "Unable to find symbol info for XRP_USDT");
  const auto stored = cached(cache, kSpotKey);
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(stored->find(R"("ETH_USDT":{"symbol":"ETH/USDT",)"
                         R"("option_info":null,"exchange":"gate_io_spot","tick_size":0.01,)"),
            std::string::npos)
      << *stored;
  EXPECT_FALSE(cached(cache, "api.gateio.ws_symbol_info").has_value());

  // Spot margin shares the host's key but keeps its own entry: its map is never spot's, stamped GateIoSpot.
  auto margin = zt_core::block_on(spotmargin::Client::create(config(cache)));
  ASSERT_TRUE(margin.has_value()) << margin.error().debug();
  EXPECT_EQ(fake.count(), 2U);
  EXPECT_EQ((*margin)->unified_symbol_info().at("BTC_USDT").exchange, Exchange::GateIoSpotMargin);
  EXPECT_TRUE(cached(cache, "api.gateio.ws_symbol_info_gate_io_spot_margin").has_value());

  // A second spot client fetches the pairs again (they size its orders) and takes the cached map; an entry
  // that does not read is a miss and is replaced.
  ASSERT_TRUE(cache->insert(std::string{kSpotKey}, "{}").has_value());
  auto again = zt_core::block_on(spot::Client::create(config(cache)));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(fake.count(), 3U);
  EXPECT_EQ((*again)->symbol_info().size(), 3U);
  EXPECT_TRUE((*again)->unified_symbol_info().empty());
  ASSERT_TRUE(cache->insert(std::string{kSpotKey}, "not json").has_value());
  auto healed = zt_core::block_on(spot::Client::create(config(cache)));
  ASSERT_TRUE(healed.has_value()) << healed.error().debug();
  EXPECT_EQ((*healed)->unified_symbol_info().size(), 3U);
  EXPECT_TRUE(cached(cache, kSpotKey)->starts_with(R"({"BTC_USDT":)"));
}

TEST(GateIoSpotConstruction, Refusals) {
  FakeGateIo fake;
  auto cache = make_shared_cache(100);
  auto demo = zt_core::block_on(spot::Client::create(config(cache, Environment::Demo)));
  ASSERT_FALSE(demo.has_value());
  EXPECT_EQ(demo.error().message(), "not implemented: Demo environment is not supported on GateIO");
  EXPECT_EQ(fake.count(), 0U);

  for (const std::string reply : {"{}", "[] x"}) {
    SCOPED_TRACE(reply);
    fake.serve("GET", std::string{kPairsPath}, reply);
    auto unreadable = zt_core::block_on(spot::Client::create(config(cache)));
    ASSERT_FALSE(unreadable.has_value());
    ASSERT_NE(exchange_error(unreadable.error()), nullptr);
    EXPECT_EQ(exchange_error(unreadable.error())->kind(), Kind::ParsingError);
    EXPECT_TRUE(exchange_error(unreadable.error())->message.starts_with("Unable to parse symbol_info: "))
        << unreadable.error().message();
  }
  EXPECT_FALSE(cached(cache, kSpotKey).has_value());

  // A pair that does not read is left out, named; its list's map is not cached.
  fake.serve("GET", std::string{kPairsPath}, R"([{"id":"BTC_USDT"}])");
  auto partial = zt_core::block_on(spot::Client::create(config(cache)));
  ASSERT_TRUE(partial.has_value()) << partial.error().message();
  ASSERT_EQ((*partial)->unread_instruments().records().size(), 1u);
  EXPECT_EQ((*partial)->unread_instruments().records()[0].name, "BTC_USDT");
  EXPECT_FALSE(cached(cache, kSpotKey).has_value());

  fake.serve("GET", std::string{kPairsPath}, "[]\n");
  auto empty = zt_core::block_on(spot::Client::create(config(cache)));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(cached(cache, kSpotKey), "{}");
}

class GateIoSpotOrders : public ::testing::Test {
 protected:
  GateIoSpotOrders() : client_{make_client<spot::Client>(fake_)} {
    fake_.serve("POST", std::string{kOrders}, fixture("http_post_api_v4_spot_orders.json"), 201);
    fake_.serve("DELETE", std::string{kOrders} + "/12332324", fixture("http_post_api_v4_spot_orders.json"));
    fake_.serve("DELETE", std::string{kOrders} + "/t-123456", fixture("http_post_api_v4_spot_orders.json"));
    fake_.serve("DELETE", std::string{kOrders}, "[]");
    fake_.serve("PATCH", std::string{kOrders} + "/12332324", fixture("http_post_api_v4_spot_orders.json"));
  }

  // The body placed, or "!" + the error's message, with " (sent)" when a request went out anyway.
  std::string place(OrderRequest request) {
    const std::size_t before = fake_.count();
    auto order = zt_core::block_on(client_->place_order(std::move(request)));
    if (!order) return "!" + order.error().message() + (fake_.count() == before ? "" : " (sent)");
    return fake_.last().body;
  }

  static OrderRequest order(std::string_view base, OrderType type, OrderSide side, double quantity, double price) {
    OrderRequest r;
    r.currency_pair = CurrencyPair::make(base, "USDT");
    r.side = side;
    r.order_type = type;
    r.quantity = quantity;
    r.price = price;
    return r;
  }
  static OrderRequest limit(OrderSide side, double quantity, double price) {
    return order("BTC", OrderType::limit(), side, quantity, price);
  }

  FakeGateIo fake_;
  std::shared_ptr<const spot::Client> client_;
};

TEST_F(GateIoSpotOrders, PlacesCheckedAndCutOrdersOnTheCrossMarginAccount) {
  auto placed = zt_core::block_on(client_->place_order(limit(OrderSide::Buy, 0.01234, 50000)));
  ASSERT_TRUE(placed.has_value()) << placed.error().debug();
  EXPECT_EQ(fake_.last().method, "POST");
  EXPECT_EQ(fake_.last().target, kOrders);
  EXPECT_EQ(placed->exchange, Exchange::GateIoSpot);
  EXPECT_EQ(placed->exchange_order_id.value, "12332324");
  EXPECT_EQ(placed->client_order_id.value, "123456");  // the reply's "t-123456", as the caller named it
  EXPECT_EQ(placed->symbol, "BTC_USDT");
  EXPECT_EQ(placed->quantity, 0.012);
  EXPECT_EQ(placed->order_type, OrderType::limit());
  EXPECT_EQ(placed->is_reduce_only, std::nullopt);

  struct Case {
    std::string name;
    OrderRequest request;
    std::string want;
  };
  OrderRequest with_extras = limit(OrderSide::Sell, 0.01, 50000.123456);
  with_extras.client_order_id = ClientOrderId{"abc"};
  with_extras.extra_params = ExtraParams{{"iceberg", "0.005"}, {"auto_repay", "false"}, {"reduce_only", "true"}};
  OrderRequest borrow = limit(OrderSide::Buy, 0.01, 50000);
  borrow.extra_params = ExtraParams{{"auto_borrow", "no"}};
  OrderRequest post_only = limit(OrderSide::Buy, 0.01, 50000);
  post_only.post_only = true;
  OrderRequest post_only_tif = limit(OrderSide::Buy, 0.01, 50000);
  post_only_tif.time_in_force = TimeInForce::PostOnly;
  OrderRequest fok = limit(OrderSide::Buy, 0.01, 50000);
  fok.time_in_force = TimeInForce::FOK;
  OrderRequest market_buy = order("BTC", OrderType::market(), OrderSide::Buy, 0.01234, 50000);
  market_buy.post_only = true;
  OrderRequest maker = order("BTC", OrderType::of(OrderTypeKind::LimitMaker), OrderSide::Buy, 0.01, 50000);
  OrderRequest market_fok = order("BTC", OrderType::market(), OrderSide::Sell, 0.01234, 50000);
  market_fok.time_in_force = TimeInForce::FOK;
  OrderRequest lower_case = limit(OrderSide::Buy, 1, 1);
  lower_case.currency_pair = CurrencyPair::make("btc", "usdt");
  const Case cases[] = {
      {"limit: cut to the step's places, price as given", limit(OrderSide::Buy, 0.01234, 50000.5),
       R"({"account":"cross_margin","amount":"0.0123","currency_pair":"BTC_USDT","price":"50000.5","side":"buy",)"
       R"("time_in_force":"gtc","type":"limit"})"},
      {"client id and the three extras Gate.io reads", with_extras,
       R"({"account":"cross_margin","amount":"0.01","auto_repay":true,"currency_pair":"BTC_USDT",)"
       R"("iceberg":"0.005","price":"50000.123456","side":"sell","text":"t-abc","time_in_force":"gtc",)"
       R"("type":"limit"})"},
      {"auto_borrow only when asked", borrow,
       R"({"account":"cross_margin","amount":"0.01","auto_borrow":true,"currency_pair":"BTC_USDT",)"
       R"("price":"50000","side":"buy","time_in_force":"gtc","type":"limit"})"},
      {"post-only flag: poc", post_only,
       R"({"account":"cross_margin","amount":"0.01","currency_pair":"BTC_USDT","price":"50000","side":"buy",)"
       R"("time_in_force":"poc","type":"limit"})"},
      {"post-only time in force: poc as well", post_only_tif,
       R"({"account":"cross_margin","amount":"0.01","currency_pair":"BTC_USDT","price":"50000","side":"buy",)"
       R"("time_in_force":"poc","type":"limit"})"},
      {"fok", fok,
       R"({"account":"cross_margin","amount":"0.01","currency_pair":"BTC_USDT","price":"50000","side":"buy",)"
       R"("time_in_force":"fok","type":"limit"})"},
      {"market buy: its value in quote, ioc, no price", market_buy,
       R"({"account":"cross_margin","amount":"615","currency_pair":"BTC_USDT","side":"buy",)"
       R"("time_in_force":"ioc","type":"market"})"},
      // Gate.io has no "limitmaker" type: a maker-only order is a limit order with poc; no block trades at all.
      {"limit maker: a limit order at its price with poc", maker,
       R"({"account":"cross_margin","amount":"0.01","currency_pair":"BTC_USDT","price":"50000","side":"buy",)"
       R"("time_in_force":"poc","type":"limit"})"},
      {"block trade refused unsent", order("BTC", OrderType::of(OrderTypeKind::BlockTradeLimit), OrderSide::Buy, 0.01, 50000),
       "!GateIoSpot does not support BlockTradeLimit orders"},
      {"market sell: the cut quantity", order("BTC", OrderType::market(), OrderSide::Sell, 0.01234, 50000),
       R"({"account":"cross_margin","amount":"0.0123","currency_pair":"BTC_USDT","side":"sell",)"
       R"("time_in_force":"ioc","type":"market"})"},
      // A market order fills at once in part (ioc) or whole or not at all (fok).
      {"market fill or kill", market_fok,
       R"({"account":"cross_margin","amount":"0.0123","currency_pair":"BTC_USDT","side":"sell",)"
       R"("time_in_force":"fok","type":"market"})"},
      {"no minimum base: the step is 10^-amount_precision",
       order("ETH", OrderType::limit(), OrderSide::Buy, 1.23456, 2000),
       R"({"account":"cross_margin","amount":"1.234","currency_pair":"ETH_USDT","price":"2000","side":"buy",)"
       R"("time_in_force":"gtc","type":"limit"})"},
      // The lot is the pair's symbol information's, 10^-"amount_precision" from "min_base_amount", whatever the
      // least's own places or value: a least of exactly 1 is a least like any other.
      {"twelve places", order("PEPE", OrderType::limit(), OrderSide::Buy, 1.0000000000015, 1),
       R"({"account":"cross_margin","amount":"1.000000000001","currency_pair":"PEPE_USDT","price":"1",)"
       R"("side":"buy","time_in_force":"gtc","type":"limit"})"},
      {"below a least of 1", order("PEPE", OrderType::limit(), OrderSide::Buy, 0.5, 10),
       "!The quantity is invalid: 0.5, quantity must be within: 1.0, and: inf"},
      {"the least passes", limit(OrderSide::Buy, 0.001, 50000),
       R"({"account":"cross_margin","amount":"0.001","currency_pair":"BTC_USDT","price":"50000","side":"buy",)"
       R"("time_in_force":"gtc","type":"limit"})"},
      {"a least of 0.001 on 4 places takes 0.0015 whole", limit(OrderSide::Buy, 0.0015, 50000),
       R"({"account":"cross_margin","amount":"0.0015","currency_pair":"BTC_USDT","price":"50000","side":"buy",)"
       R"("time_in_force":"gtc","type":"limit"})"},
      {"below the least", limit(OrderSide::Buy, 0.0009, 50000),
       "!The quantity is invalid: 0.0009, quantity must be within: 0.001, and: 1000.0"},
      // "max_base_amount" bounds every cut; less than a step beyond it goes out as the most itself.
      {"beyond the greatest quantity", limit(OrderSide::Sell, 2000, 50000),
       "!The quantity is invalid: 2000.0, quantity must be within: 0.001, and: 1000.0"},
      {"less than a step beyond the greatest quantity", limit(OrderSide::Sell, 1000.00005, 50000),
       R"({"account":"cross_margin","amount":"1000","currency_pair":"BTC_USDT","price":"50000","side":"sell",)"
       R"("time_in_force":"gtc","type":"limit"})"},
      {"NaN quantity", limit(OrderSide::Buy, std::nan(""), 50000),
       "!The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {"below the minimum value", limit(OrderSide::Buy, 0.5, 2),
       "!The quote amount is invalid: 1.0, quote amount must be greater: Some(3.0)"},
      {"no minimum value: 1, shown as None", order("ETH", OrderType::limit(), OrderSide::Buy, 0.5, 1.5),
       "!The quote amount is invalid: 0.75, quote amount must be greater: None"},
      // Gate.io values a market sell at its market price: one given no price is left to it. A market buy sends its
      // quote amount, which needs a price.
      {"a market sell without a price", order("BTC", OrderType::market(), OrderSide::Sell, 1, 0),
       R"({"account":"cross_margin","amount":"1","currency_pair":"BTC_USDT","side":"sell","time_in_force":"ioc",)"
       R"("type":"market"})"},
      {"a market sell priced below the minimum value", order("BTC", OrderType::market(), OrderSide::Sell, 0.001, 2000),
       "!The quote amount is invalid: 2.0, quote amount must be greater: Some(3.0)"},
      {"a market buy at price 0 has no value", order("BTC", OrderType::market(), OrderSide::Buy, 1, 0),
       "!The quote amount is invalid: 0.0, quote amount must be greater: Some(3.0)"},
      {"a pair is found by its exact spelling", lower_case,
       R"(!This currency pair is invalid: CurrencyPair { base: "btc", quote: "usdt" })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.want);
  }
}

TEST_F(GateIoSpotOrders, RepliesAreClassifiedAndRead) {
  struct Case {
    FakeReply reply;
    Kind kind;
    std::string message_start;
  };
  const Case cases[] = {
      {gateio_error("BALANCE_NOT_ENOUGH", "Not enough balance"), Kind::InsufficientFunds, "BALANCE_NOT_ENOUGH"},
      {gateio_error("BALANCE_NOT_ENOUGH", "Not enough balance", 200), Kind::InsufficientFunds, "BALANCE_NOT_ENOUGH"},
      {gateio_error("AMOUNT_TOO_LITTLE", "too little"), Kind::InvalidOrder, "AMOUNT_TOO_LITTLE"},
      {gateio_error("SOMETHING_NEW", "?"), Kind::Unknown, "SOMETHING_NEW"},
      // A body that is no error record is no success either under a failure status.
      {FakeReply::text("<html>bad gateway</html>", 502), Kind::ServiceUnavailable, "<html>bad gateway</html>"},
      {FakeReply::json("{}", 400), Kind::Unknown, "{}"},
      {FakeReply::json("{}", 201), Kind::ParsingError, R"(Unable to parse order: Error("missing field `id`")"},
      {FakeReply::json("[]", 200), Kind::ParsingError, "Unable to parse order: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    fake_.on("POST", std::string{kOrders}, [reply = c.reply](const RecordedRequest&) { return reply; });
    auto placed = zt_core::block_on(client_->place_order(limit(OrderSide::Buy, 0.01, 50000)));
    ASSERT_FALSE(placed.has_value());
    const ExchangeError* error = exchange_error(placed.error());
    ASSERT_NE(error, nullptr) << placed.error().debug();
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_TRUE(error->message.starts_with(c.message_start)) << error->message;
  }
}

TEST_F(GateIoSpotOrders, CancelsSendEverythingInTheSignedQueryAndNoBody) {
  for (OrderId id : {OrderId{ExchangeOrderId{"12332324"}}, OrderId{ClientOrderId{"123456"}}}) {
    auto cancelled = zt_core::block_on(client_->cancel_order(CancelOrderRequest{
        .currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = id,
        .extra_params = ExtraParams{{"side", "buy"}}}));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().debug();
    EXPECT_EQ(fake_.last().method, "DELETE");
    EXPECT_EQ(fake_.last().target,
              "/api/v4/spot/orders/" + std::string{std::holds_alternative<ClientOrderId>(id) ? "t-" : ""} +
                  id.to_string() + "?account=cross_margin&currency_pair=BTC_USDT");
    EXPECT_EQ(fake_.last().body, "");
    EXPECT_EQ(cancelled->orig.status, "open");
  }

  const std::size_t before = fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(client_->cancel_order(CancelOrderRequest{.order_id = ExchangeOrderId{"1"}}))),
            "Symbol is required!");
  // An id is one path segment: one that would reach another route is refused before anything is signed.
  auto escaping = zt_core::block_on(client_->cancel_order(CancelOrderRequest{
      .currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = ClientOrderId{"../../margin/cross/accounts"}}));
  ASSERT_FALSE(escaping.has_value());
  EXPECT_EQ(exchange_error(escaping.error())->kind(), Kind::UnviableParameter);
  EXPECT_EQ(fake_.count(), before);

  fake_.on("DELETE", std::string{kOrders} + "/404",
           [](const RecordedRequest&) { return gateio_error("ORDER_NOT_FOUND", "Order not found"); });
  auto missing = zt_core::block_on(client_->cancel_order(CancelOrderRequest{
      .currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = ExchangeOrderId{"404"}}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(exchange_error(missing.error())->kind(), Kind::InvalidOrder);
  EXPECT_EQ(exchange_error(missing.error())->message, "ORDER_NOT_FOUND");

  // The side filter of the cancel-all is read by Gate.io only from the query.
  auto all = zt_core::block_on(client_->cancel_all_orders(CancelAllOrdersRequest{
      .currency_pair = CurrencyPair::make("ETH", "USDT"),
      .extra_params = ExtraParams{{"side", "sell"}, {"other", "x"}}}));
  ASSERT_TRUE(all.has_value()) << all.error().debug();
  EXPECT_EQ(fake_.last().target, "/api/v4/spot/orders?account=cross_margin&currency_pair=ETH_USDT&side=sell");
  EXPECT_EQ(fake_.last().body, "");
  fake_.serve("DELETE", std::string{kOrders},
              R"([{"id":"1852454420","currency_pair":"ETH_USDT","succeeded":true,"label":"","message":"",)"
              R"("status":"cancelled","finish_as":"cancelled","account":"cross_margin","side":"buy"}])");
  EXPECT_TRUE(zt_core::block_on(client_->cancel_all_orders(CancelAllOrdersRequest{
                                    .currency_pair = CurrencyPair::make("ETH", "USDT")}))
                  .has_value());
  EXPECT_EQ(fake_.last().target, "/api/v4/spot/orders?account=cross_margin&currency_pair=ETH_USDT");
}

// The cross-margin orders of BTC_USDT as Gate.io keeps them: listed by GET /spot/orders with status open, and
// cancelled by DELETE /spot/orders, which answers 200 with one entry per open order of the pair (of the "side"
// asked, if one is): the order with "succeeded" true as cancelled, or "succeeded" false with its label and
// message, the order then still open ("Cancel all open orders in specified currency pair", OrderCancel).
// `refused` names the orders it does not cancel and the label it answers; an order refused with
// ORDER_NOT_FOUND or ORDER_FINISHED had ended (filled, say) as the cancel reached it, and leaves the book.
struct SpotBook {
  struct Refusal {
    std::string label, message;
  };
  std::mutex mutex;  // the fake answers on its own thread
  std::map<std::string, std::string> open;  // id -> side
  std::map<std::string, Refusal> refused;

  static std::string record(const std::string& id, const std::string& side, const std::string& status) {
    return R"({"id":")" + id + R"(","text":"t-)" + id + R"(","currency_pair":"BTC_USDT","status":")" + status +
           R"(","type":"limit","account":"cross_margin","side":")" + side +
           R"(","amount":"0.01","price":"30000","time_in_force":"gtc","left":"0.01","filled_total":"0",)"
           R"("fee":"0","fee_currency":"BTC","point_fee":"0","gt_fee":"0","gt_discount":false,"rebated_fee":"0",)"
           R"("rebated_fee_currency":"USDT","create_time_ms":1548000000123,"update_time_ms":1548000100123})";
  }

  static void serve(const std::shared_ptr<SpotBook>& book, FakeGateIo& fake) {
    fake.on("GET", std::string{kOrders}, [book](const RecordedRequest& r) {
      std::lock_guard lock{book->mutex};
      std::string page = "[";
      if (FakeGateIo::query_value(r.query, "page").value_or("1") == "1")
        for (const auto& [id, side] : book->open) page += (page.size() > 1 ? "," : "") + record(id, side, "open");
      return FakeReply::json(page + "]");
    });
    fake.on("DELETE", std::string{kOrders}, [book](const RecordedRequest& r) {
      std::lock_guard lock{book->mutex};
      const auto side = FakeGateIo::query_value(r.query, "side");
      std::string answer = "[";
      for (auto it = book->open.begin(); it != book->open.end();) {
        const auto& [id, order_side] = *it;
        if (side && *side != order_side) {
          ++it;
          continue;
        }
        std::string entry = record(id, order_side, "cancelled");
        entry.pop_back();
        const auto refusal = book->refused.find(id);
        const bool ended = refusal != book->refused.end() &&
                           (refusal->second.label == "ORDER_NOT_FOUND" || refusal->second.label == "ORDER_FINISHED");
        if (refusal == book->refused.end())
          entry += R"(,"succeeded":true,"label":"","message":"","finish_as":"cancelled"})";
        else
          entry += R"(,"succeeded":false,"label":")" + refusal->second.label + R"(","message":")" +
                   refusal->second.message + R"("})";
        answer += (answer.size() > 1 ? "," : "") + entry;
        it = refusal == book->refused.end() || ended ? book->open.erase(it) : std::next(it);
      }
      return FakeReply::json(answer + "]");
    });
  }
};

// A cancel-all is done only as each entry of Gate.io's answer says: an order answered "succeeded" false is not
// cancelled (and still open), so the call fails naming it beside those cancelled; an order that had ended
// leaves nothing to cancel and is no failure, but is named when something else failed.
TEST_F(GateIoSpotOrders, ACancelAllIsDoneOnlyAsEachEntryOfItsAnswerSays) {
  struct Case {
    std::string label, message;
    std::string error;  // empty: the call succeeds
  };
  const Case cases[] = {
      {"TOO_MANY_REQUESTS", "Request Rate limit Exceeded",
       "Cancel all order of BTC_USDT: of its 3 order(s) answered, 2 cancelled (101, 103); not cancelled: 102: "
       "TOO_MANY_REQUESTS: Request Rate limit Exceeded"},
      {"ORDER_LOCKED", "Order is being processed",
       "Cancel all order of BTC_USDT: of its 3 order(s) answered, 2 cancelled (101, 103); not cancelled: 102: "
       "ORDER_LOCKED: Order is being processed"},
      {"ORDER_NOT_FOUND", "Order not found", ""},
      {"ORDER_FINISHED", "Order finished", ""},
  };
  const auto pair = CurrencyPair::make("BTC", "USDT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto book = std::make_shared<SpotBook>();
    book->open = {{"101", "buy"}, {"102", "sell"}, {"103", "buy"}};
    book->refused = {{"102", {c.label, c.message}}};
    SpotBook::serve(book, fake_);
    auto all = zt_core::block_on(client_->cancel_all_orders(CancelAllOrdersRequest{.currency_pair = pair}));
    EXPECT_EQ(fake_.last().target, "/api/v4/spot/orders?account=cross_margin&currency_pair=BTC_USDT");
    auto open = zt_core::block_on(client_->get_open_orders(pair, std::nullopt));
    ASSERT_TRUE(open.has_value()) << open.error().debug();
    if (c.error.empty()) {
      EXPECT_EQ(message_of(all), "ok");
      EXPECT_EQ(open->size(), 0U);
      continue;
    }
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error().message(), c.error);
    const auto* outcome = all.error().payload<zt_exchanges::common::BatchOutcome<std::string>>();
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->done, (std::vector<std::string>{"101", "103"}));
    ASSERT_EQ(outcome->failed.size(), 1U);
    EXPECT_EQ(outcome->failed[0].index, 1U);
    ASSERT_EQ(open->size(), 1U);
    EXPECT_EQ((*open)[0].exchange_order_id.value, "102");  // still open at the venue
  }
  {
    SCOPED_TRACE("a refusal beside an order that had ended, of one side");
    auto book = std::make_shared<SpotBook>();
    book->open = {{"101", "sell"}, {"102", "sell"}, {"103", "sell"}, {"104", "buy"}};
    book->refused = {{"101", {"ORDER_FINISHED", "Order finished"}}, {"103", {"ORDER_LOCKED", "Order is locked"}}};
    SpotBook::serve(book, fake_);
    EXPECT_EQ(message_of(zt_core::block_on(client_->cancel_all_orders(
                  CancelAllOrdersRequest{.currency_pair = pair, .extra_params = ExtraParams{{"side", "sell"}}}))),
              "Cancel all order of BTC_USDT: of its 3 order(s) answered, 1 cancelled (102), 1 had ended already "
              "(101); not cancelled: 103: ORDER_LOCKED: Order is locked");
    EXPECT_EQ(book->open.size(), 2U);  // 103 and the buy
  }
  {
    SCOPED_TRACE("entries that tell no verdict, or do not read");
    fake_.serve("DELETE", std::string{kOrders},
                R"([{"id":"101","currency_pair":"BTC_USDT","succeeded":true},{"id":"102","currency_pair":"BTC_USDT"},)"
                R"({"id":"103","currency_pair":"BTC_USDT","succeeded":"yes"}])");
    const std::string text =
        message_of(zt_core::block_on(client_->cancel_all_orders(CancelAllOrdersRequest{.currency_pair = pair})));
    EXPECT_TRUE(text.starts_with("Cancel all order of BTC_USDT: of its 2 order(s) answered, 1 cancelled (101); not "
                                 "cancelled: 102: answered without \"succeeded\": not known to be cancelled; the "
                                 "answer held, unread, \"103\" of \"BTC_USDT\" ("))
        << text;
    EXPECT_TRUE(text.ends_with(": not known to be cancelled, it may be open")) << text;
  }
}

TEST_F(GateIoSpotOrders, AmendsPriceAndQuantityInAnOrderPatchBody) {
  ReplaceOrderRequest amend;
  amend.currency_pair = CurrencyPair::make("BTC", "USDT");
  amend.side = OrderSide::Buy;
  amend.quantity = 0.02345;
  amend.price = 50000.123456;
  amend.order_id = ExchangeOrderId{"12332324"};
  amend.extra_params = ExtraParams{{"account", "spot"}};
  auto replaced = zt_core::block_on(client_->replace_order(amend));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().debug();
  EXPECT_EQ(fake_.last().method, "PATCH");
  // "Amend an order": the order found by its pair and account in the query, the new figures in the body.
  EXPECT_EQ(fake_.last().target, "/api/v4/spot/orders/12332324?account=cross_margin&currency_pair=BTC_USDT");
  EXPECT_EQ(fake_.last().body, R"({"amount":"0.0234","price":"50000.123456"})");
  EXPECT_EQ(replaced->orig.amount, 0.012);

  const std::size_t sent = fake_.count();
  amend.quantity = 0.00001;
  EXPECT_EQ(message_of(zt_core::block_on(client_->replace_order(amend))),
            "The quantity is invalid: 1e-5, quantity must be within: 0.001, and: 1000.0");
  amend.currency_pair = CurrencyPair::make("XRP", "USDT");
  EXPECT_TRUE(
      message_of(zt_core::block_on(client_->replace_order(amend))).starts_with("This currency pair is invalid: "));
  EXPECT_EQ(fake_.count(), sent);
}

TEST_F(GateIoSpotOrders, OpenOrdersBalanceAndBook) {
  fake_.serve("GET", std::string{kOrders}, fixture("http_get_api_v4_spot_orders.json"));
  auto open = zt_core::block_on(client_->get_open_orders(
      CurrencyPair::make("BTC", "USDT"),
      ExtraParams{{"limit", "10"}, {"page", "2"}, {"status", "finished"}, {"Side", "buy"}, {"account", "spot"}}));
  ASSERT_TRUE(open.has_value()) << open.error().debug();
  EXPECT_EQ(fake_.last().target,
            "/api/v4/spot/orders?account=cross_margin&currency_pair=BTC_USDT&limit=10&page=2&status=open");
  ASSERT_EQ(open->size(), 2U);
  EXPECT_EQ((*open)[0].quantity, 600.0 / 50000);  // a market buy counts in quote
  EXPECT_EQ((*open)[0].order_type, OrderType::market());
  EXPECT_EQ((*open)[1].quantity, 1000.5);
  EXPECT_EQ((*open)[1].order_type, OrderType::limit());  // poc rests
  EXPECT_EQ((*open)[1].time_in_force, TimeInForce::PostOnly);
  EXPECT_EQ((*open)[1].symbol, "ETH_USDT");

  // Gate.io pages open spot orders by number: a full page names more, the walk reads on to the short one.
  std::string second = fixture("http_get_api_v4_spot_orders.json");
  second = "[" + second.substr(second.find('{'), second.find("},") - second.find('{') + 1) + "]";
  second.replace(second.find(R"("id": "1001")"), 12, R"("id": "1003")");
  fake_.serve_pages(std::string{kOrders}, "page",
                    {{"1", fixture("http_get_api_v4_spot_orders.json")}, {"2", second}});
  auto walked = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USDT"), ExtraParams{{"limit", "2"}}));
  ASSERT_TRUE(walked.has_value()) << walked.error().debug();
  ASSERT_EQ(walked->size(), 3U);
  EXPECT_EQ((*walked)[2].exchange_order_id.value, "1003");
  EXPECT_EQ(fake_.last().target,
            "/api/v4/spot/orders?account=cross_margin&currency_pair=BTC_USDT&limit=2&page=2&status=open");

  const std::size_t before = fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt))), "Symbol is required!");
  EXPECT_EQ(fake_.count(), before);
  std::string foreign = fixture("http_get_api_v4_spot_orders.json");
  foreign.replace(foreign.find("ETH_USDT"), 8, "XRP_USDT");
  fake_.serve("GET", std::string{kOrders}, foreign);
  {
    // An order of a pair the client has not loaded is left out, named by its id and pair; the others stay.
    zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
    auto listed = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USDT"), std::nullopt));
    ASSERT_TRUE(listed.has_value()) << listed.error().debug();
    ASSERT_EQ(listed->size(), 1U);
    EXPECT_EQ(listed->front().exchange_order_id.value, "1001");
    const auto warned = capture.sink().texts();
    ASSERT_EQ(warned.size(), 1U) << testing::PrintToString(warned);
    EXPECT_NE(warned[0].find(R"(Open order "1002" of "XRP_USDT" left out: Cannot find symbol info for XRP_USDT in )"
                             R"(exchange gate_io_spot)"),
              std::string::npos)
        << warned[0];
  }

  fake_.serve("GET", "/api/v4/margin/cross/accounts", fixture("http_get_api_v4_margin_cross_accounts.json"));
  auto balances = zt_core::block_on(client_->get_account_balance(std::vector<std::string>{"BTC"}, std::nullopt));
  ASSERT_TRUE(balances.has_value()) << balances.error().debug();
  EXPECT_EQ(fake_.last().target, "/api/v4/margin/cross/accounts");
  ASSERT_EQ(balances->size(), 2U);
  const UnifiedBalance& usdt = (*balances)[1];
  EXPECT_EQ(usdt.exchange, Exchange::GateIoSpot);
  EXPECT_EQ(usdt.coin, "USDT");
  EXPECT_EQ(usdt.wallet_balance, 12.5);
  EXPECT_EQ(usdt.available_balance, 10.0);
  EXPECT_EQ(usdt.initial_margin, 1.25);
  EXPECT_EQ(usdt.margin_balance, 49.25);  // the available margin, not the margin balance
  EXPECT_EQ(usdt.maintenance_margin, 0.5);

  fake_.serve("GET", "/api/v4/spot/order_book", fixture("http_get_api_v4_spot_order_book.json"));
  auto book = zt_core::block_on(
      client_->get_order_book_snapshot(CurrencyPair::make("BTC", "USDT"), ExtraParams{{"limit", "5"}}));
  ASSERT_TRUE(book.has_value()) << book.error().debug();
  EXPECT_EQ(fake_.last().target, "/api/v4/spot/order_book?currency_pair=BTC_USDT&limit=100&with_id=true");
  EXPECT_EQ(book->update_id, 123456U);
  EXPECT_EQ(book->exchange, Exchange::GateIoSpot);
  EXPECT_EQ(book->symbol, CurrencyPair::make("BTC", "USDT"));
  ASSERT_EQ(book->bids.size(), 3U);
  EXPECT_EQ(book->bids[1], (Level{.price = 49999.9, .quantity = 2}));
  ASSERT_EQ(book->asks.size(), 2U);
  EXPECT_EQ(book->asks[0], (Level{.price = 50001.5, .quantity = 0.25}));
  fake_.serve("GET", "/api/v4/spot/order_book", R"({"id":1,"current":2,"asks":[],"bids":[]})");
  auto no_update = zt_core::block_on(client_->get_order_book_snapshot(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_FALSE(no_update.has_value());
  EXPECT_TRUE(exchange_error(no_update.error())->message.starts_with("Unable to parse order book: "))
      << no_update.error().message();
}

TEST_F(GateIoSpotOrders, BatchesReportEveryEntryGateIoRefused) {
  std::vector<OrderRequest> batch{limit(OrderSide::Buy, 0.01, 50000),
                                  order("ETH", OrderType::market(), OrderSide::Buy, 1.5, 2000)};
  batch[0].client_order_id = ClientOrderId{"123456"};
  batch[1].client_order_id = ClientOrderId{"654321"};
  fake_.serve("POST", "/api/v4/spot/batch_orders", fixture("http_post_api_v4_spot_batch_orders_partial.json"));
  auto placed = zt_core::block_on(client_->place_batch_order(batch));
  EXPECT_EQ(fake_.last().body,
            R"([{"account":"cross_margin","amount":"0.01","currency_pair":"BTC_USDT","price":"50000","side":"buy",)"
            R"("text":"t-123456","time_in_force":"gtc","type":"limit"},{"account":"cross_margin","amount":"3000",)"
            R"("currency_pair":"ETH_USDT","side":"buy",)"
            R"("text":"t-654321","time_in_force":"ioc","type":"market"}])");
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error().message(),
            "Place batch order: 1 of 2 entries failed: entry 1: BALANCE_NOT_ENOUGH: Not enough balance");
  using Placed = zt_exchanges::common::BatchOutcome<UnifiedOrder<models::CreateOrderResult>>;
  const Placed* outcome = placed.error().payload<Placed>();
  ASSERT_NE(outcome, nullptr);
  ASSERT_EQ(outcome->done.size(), 1U);
  EXPECT_EQ(outcome->done[0].exchange_order_id.value, "12332324");

  // A request that fails its checks stops the batch before anything is sent.
  const std::size_t before = fake_.count();
  batch[1].quantity = 0.0001;
  EXPECT_EQ(message_of(zt_core::block_on(client_->place_batch_order(batch))),
            "The quantity is invalid: 0.0001, cut toward zero to the lot step 0.001 it is 0.0, quantity must be "
            "within: 0.0, and: inf");
  EXPECT_EQ(fake_.count(), before);

  fake_.serve("POST", "/api/v4/spot/cancel_batch_orders", fixture("http_post_api_v4_spot_cancel_batch_orders.json"));
  auto cancelled = zt_core::block_on(client_->cancel_batch_order(
      {CancelOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = ExchangeOrderId{"12332324"}},
       CancelOrderRequest{.currency_pair = CurrencyPair::make("ETH", "USDT"), .order_id = ClientOrderId{"2"},
                          .extra_params = ExtraParams{{"account", "spot"}}}}));
  EXPECT_EQ(fake_.last().target, "/api/v4/spot/cancel_batch_orders");
  EXPECT_EQ(fake_.last().body,
            R"([{"account":"cross_margin","currency_pair":"BTC_USDT","id":"12332324"},)"
            R"({"account":"cross_margin","currency_pair":"ETH_USDT","id":"t-2"}])");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message(),
            "Cancel batch order: 1 of 2 entries failed: entry 1: order t-2: ORDER_NOT_FOUND: Order not found");
  using Cancelled = zt_exchanges::common::BatchOutcome<UnifiedOrder<models::CancelBatchOrderResult>>;
  const Cancelled* cancels = cancelled.error().payload<Cancelled>();
  ASSERT_NE(cancels, nullptr);
  ASSERT_EQ(cancels->done.size(), 1U);
  EXPECT_EQ(cancels->done[0].exchange_order_id.value, "12332324");
  EXPECT_EQ(cancels->done[0].client_order_id.value, "1");  // the reply's "text" "t-1", as the caller named it
  EXPECT_EQ(cancels->done[0].symbol, "BTC_USDT");
  EXPECT_EQ(cancels->done[0].side, std::nullopt);

  const std::size_t sent = fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(client_->cancel_batch_order(
                {CancelOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                                    .order_id = ExchangeOrderId{"1"}},
                 CancelOrderRequest{.order_id = ExchangeOrderId{"2"}}}))),
            "Symbol is required!");
  EXPECT_EQ(fake_.count(), sent);

  fake_.serve("POST", "/api/v4/spot/batch_orders", "[]");
  fake_.serve("POST", "/api/v4/spot/cancel_batch_orders", "[]");
  EXPECT_TRUE(zt_core::block_on(client_->place_batch_order({}))->empty());
  EXPECT_EQ(fake_.last().body, "[]");
  EXPECT_TRUE(zt_core::block_on(client_->cancel_batch_order({}))->empty());
  EXPECT_EQ(fake_.last().body, "[]");
}

// Gate.io answers a batch entry by entry with the order's "id" and "text": an entry sent that no answered entry
// names (the answer stops at two of three, or names an order not asked in the third's place) is not known.
TEST_F(GateIoSpotOrders, AnEntryTheAnswerDoesNotSettleIsNotKnown) {
  const std::string batch = fixture("http_post_api_v4_spot_batch_orders_partial.json");
  const std::string record = batch.substr(batch.find('{'), batch.find("},") - batch.find('{') + 1);
  const auto placed = [&](std::string_view id, std::string_view text) {
    const std::string ids = R"("order_id": ")" + std::string{id} + R"(", "id": ")" + std::string{id} + "\"";
    std::string entry = zt_testing::replaced(record, R"("order_id": "12332324", "id": "12332324")", ids);
    return zt_testing::replaced(std::move(entry), R"("text": "t-123456")", R"("text": ")" + std::string{text} + "\"");
  };
  const auto cancelled = [](std::string_view id) {
    return R"({"currency_pair": "BTC_USDT", "id": ")" + std::string{id} +
           R"(", "text": "", "succeeded": true, "label": "", "message": "", "account": "cross_margin"})";
  };
  std::vector<OrderRequest> places;
  std::vector<CancelOrderRequest> cancels;
  for (const char* id : {"1", "2", "3"}) {
    places.push_back(limit(OrderSide::Buy, 0.01, 50000));
    places.back().client_order_id = ClientOrderId{std::string{"c"} + id};
    cancels.push_back({.currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = ExchangeOrderId{id}});
  }
  for (const bool stranger : {false, true}) {
    SCOPED_TRACE(stranger ? "two and a stranger" : "two of three");
    fake_.serve("POST", "/api/v4/spot/batch_orders",
                "[" + placed("1", "t-c1") + "," + placed("2", "t-c2") + (stranger ? "," + placed("9", "t-c9") : "") +
                    "]");
    zt_exchanges_testing::expect_third_not_known(zt_core::block_on(client_->place_batch_order(places)),
                                                 stranger ? R"(order "9")" : "");
    fake_.serve("POST", "/api/v4/spot/cancel_batch_orders",
                "[" + cancelled("1") + "," + cancelled("2") + (stranger ? "," + cancelled("9") : "") + "]");
    zt_exchanges_testing::expect_third_not_known(zt_core::block_on(client_->cancel_batch_order(cancels)),
                                                 stranger ? R"(order "9")" : "");
  }
}

TEST_F(GateIoSpotOrders, UnifiedFaceRefusalsAndFactory) {
  auto unified = zt_core::domain::exchanges::rest_caller::make_unified<spot::Client>(client_);
  auto created = zt_core::block_on(unified->unified_create_order(limit(OrderSide::Buy, 0.01, 50000)));
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_EQ(created->exchange, Exchange::GateIoSpot);
  EXPECT_EQ(created->exchange_order_id.value, "12332324");
  EXPECT_EQ(zt_core::json::to_string(created->orig),
            R"({"account":"cross_margin","amount":"0.012","avg_deal_price":null,"create_time":"1548000000",)"
            R"("create_time_ms":1548000000123,"currency_pair":"BTC_USDT","fee":"0","fee_currency":"BTC",)"
            R"("filled_total":"0","gt_discount":false,"gt_fee":"0","iceberg":"0","id":"12332324","left":"0.012",)"
            R"("order_type":"Limit","point_fee":"0","price":"50000","rebated_fee":"0","rebated_fee_currency":"USDT",)"
            R"("side":"Buy","status":"open","text":"t-123456","time_in_force":"GTC","update_time":"1548000100",)"
            R"("update_time_ms":1548000100123})");

  fake_.serve("GET", std::string{kOrders}, fixture("http_get_api_v4_spot_orders.json"));
  auto open = zt_core::block_on(unified->unified_get_open_orders(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(open.has_value()) << open.error().to_string();
  ASSERT_EQ(open->size(), 2U);
  EXPECT_EQ((*open)[1].quantity, 1000.5);

  fake_.on("POST", std::string{kOrders},
           [](const RecordedRequest&) { return gateio_error("BALANCE_NOT_ENOUGH", "Not enough balance"); });
  auto poor = zt_core::block_on(unified->unified_create_order(limit(OrderSide::Buy, 0.01, 50000)));
  ASSERT_FALSE(poor.has_value());
  EXPECT_NE(poor.error().to_string().find("InsufficientFunds"), std::string::npos) << poor.error().to_string();

  const std::size_t before = fake_.count();
  struct Refusal {
    std::string got;
    std::string want;
  };
  const Refusal refusals[] = {
      {zt_core::block_on(unified->unified_get_open_positions(CurrencyPair::make("BTC", "USDT"), std::nullopt))
           .error()
           .to_string(),
       "Rest API does not support get open positions!"},
      {zt_core::block_on(unified->unified_funding_rate(CurrencyPair::make("BTC", "USDT"))).error().to_string(),
       "GateIoSpot has yet to implement get_funding_rate"},
      {zt_core::block_on(unified->unified_batch_replace_order({})).error().to_string(),
       "GateIoSpot has yet to implement replace_batch_order"},
  };
  for (const Refusal& r : refusals)
    EXPECT_EQ(r.got, "An error occurred while calling the exchange's rest API: " + r.want);
  EXPECT_EQ(fake_.count(), before);

  auto credentials = ExchangeCredentials::from_exchange_public(Exchange::GateIoSpot, Environment::Mainnet,
                                                               std::string{kKey}, std::string{kSecret}, "");
  auto rest = zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(credentials, make_shared_cache(10)));
  ASSERT_TRUE(rest.has_value()) << rest.error().debug();
  EXPECT_EQ((*rest)->exchange(), Exchange::GateIoSpot);
  EXPECT_EQ((*rest)->client_id(), "gateio-spot");
  EXPECT_EQ(fake_.last().target, kPairsPath);
}

}  // namespace
}  // namespace gateio_spot_test
