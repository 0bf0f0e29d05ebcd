// The Zoomex inverse client against a fake Zoomex that recomputes every signature: every parameter in the
// signed query, the cancel and list routes, the symbol list it fetches and refuses, and its refusals.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "zoomex/fake_zoomex.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/zoomex/inverse/rest/client.hpp"

namespace zoomex_inverse_test {
namespace {

using namespace zoomex_test;
namespace entities = zt_core::domain::exchanges::entities;
namespace inverse = zt_exchanges::zoomex::inverse::rest;
using entities::CurrencyPair;
using entities::OrderSide;
using entities::OrderType;
using entities::TimeInForce;

constexpr std::string_view kPlacePath = "/private/v1/order/create/inverse";
constexpr std::string_view kCancelPath = "/private/v1/order/cancel/inverse";
constexpr std::string_view kListPath = "/private/v1/order/list/inverse";

const CurrencyPair kBtc{"BTC", "USD"};

struct Fixture {
  FakeZoomex fake{Market::Inverse};
  std::shared_ptr<const inverse::Client> client;

  Fixture() {
    fake.serve("GET", kSymbolsPath, fixture("http_get_public_v1_symbols_inverse.json"));
    fake.serve("POST", kPlacePath, fixture("http_post_private_v1_order_create_inverse.json"));
    fake.serve("POST", kCancelPath, fixture("http_post_private_v1_order_cancel_inverse.json"));
    fake.serve("GET", kListPath, fixture("http_get_private_v1_order_list_inverse.json"));
    fake.serve("GET", kBalancePath, fixture("http_get_private_v1_asset_wallet_balance.json"));
    auto built = zt_core::block_on(inverse::Client::create(config(zt_core::cache::make_shared_cache(10))));
    EXPECT_TRUE(built.has_value()) << message_of(built);
    if (built) client = *built;
  }
};

entities::OrderRequest order(OrderType type, OrderSide side, double quantity, double price) {
  entities::OrderRequest request;
  request.currency_pair = kBtc;
  request.order_type = type;
  request.side = side;
  request.quantity = quantity;
  request.price = price;
  return request;
}

TEST(ZoomexInverseConstruction, LoadsTheInstrumentListAndAnswersItsDefaults) {
  Fixture f;
  ASSERT_TRUE(f.client);
  ASSERT_EQ(f.fake.count(), 1u);
  EXPECT_EQ(f.fake.last().path, kSymbolsPath);
  EXPECT_EQ(f.client->client_id(), "zoomex-inverse_contract");
  EXPECT_EQ(f.client->recv_window_ms(), 1500u);
  EXPECT_EQ(f.client->exchange(), entities::Exchange::ZoomexInverse);
  auto demo = zt_core::block_on(inverse::Client::create(
      config(zt_core::cache::make_shared_cache(10), entities::Environment::Demo)));
  EXPECT_EQ(message_of(demo), "not implemented: Demo environment is not supported on Zoomex");
}

TEST(ZoomexInversePlaceOrder, SendsEveryParameterInTheSignedQuery) {
  Fixture f;
  ASSERT_TRUE(f.client);
  struct Case {
    const char* name;
    entities::OrderRequest request;
    std::string query;
  };
  auto market = order(OrderType::market(), OrderSide::Sell, 1.23456, 0);
  market.time_in_force = TimeInForce::IOC;
  auto closing = order(OrderType::limit(), OrderSide::Buy, 100, 8800.5);
  closing.reduce_only = true;
  closing.hedge_mode = true;
  closing.client_order_id = entities::ClientOrderId{"inv-1"};
  auto maker = order(OrderType::of(entities::OrderTypeKind::LimitMaker), OrderSide::Sell, 50, 9100);
  auto post_only = order(OrderType::limit(), OrderSide::Buy, 50, 8700);
  post_only.post_only = true;
  post_only.time_in_force = TimeInForce::IOC;
  auto overridden = closing;
  overridden.extra_params = entities::ExtraParams{{"close_on_trigger", "true"}, {"position_idx", "2"},
                                                  {"reduce_only", "false"}, {"order_link_id", "other"},
                                                  {"leverage", "3"}};
  const Case cases[] = {
      {"market: no price, the time in force in Zoomex's word, quantity cut to the lot of 1", market,
       "close_on_trigger=false&order_type=Market&qty=1&reduce_only=false&side=Sell&symbol=BTCUSD"
       "&time_in_force=ImmediateOrCancel"},
      {"a maker-only order is a post-only limit order", maker,
       "close_on_trigger=false&order_type=Limit&price=9100&qty=50&reduce_only=false&side=Sell&symbol=BTCUSD"
       "&time_in_force=PostOnly"},
      {"a limit order flagged post-only says so, whatever its time in force", post_only,
       "close_on_trigger=false&order_type=Limit&price=8700&qty=50&reduce_only=false&side=Buy&symbol=BTCUSD"
       "&time_in_force=PostOnly"},
      {"a reduce-only close names itself and its client order id", closing,
       "close_on_trigger=false&order_link_id=inv-1&order_type=Limit&price=8800.5&qty=100&reduce_only=true"
       "&side=Buy&symbol=BTCUSD&time_in_force=GoodTillCancel"},
      {"extras override reduce_only, add position_idx, never close_on_trigger", overridden,
       "close_on_trigger=false&order_link_id=inv-1&order_type=Limit&position_idx=2&price=8800.5&qty=100"
       "&reduce_only=false&side=Buy&symbol=BTCUSD&time_in_force=GoodTillCancel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto placed = zt_core::block_on(f.client->place_order(c.request));
    ASSERT_TRUE(placed.has_value()) << message_of(placed);
    const auto sent = f.fake.last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, kPlacePath);
    EXPECT_EQ(sent.body, "");
    EXPECT_EQ(own_query(sent.query), c.query);
  }
  auto placed = zt_core::block_on(f.client->place_order(closing));
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->exchange, entities::Exchange::ZoomexInverse);
  EXPECT_EQ(placed->client_order_id.value, "inv-1");
  EXPECT_EQ(placed->quantity, 1.0);
  EXPECT_FALSE(placed->is_reduce_only.has_value());
  EXPECT_EQ(placed->orig.leaves_quantity, 1.0);

  // A client order id that would split the signed query is refused before anything is sent.
  const std::size_t before = f.fake.count();
  auto injected = closing;
  injected.client_order_id = entities::ClientOrderId{"x&reduce_only=false"};
  auto refused = zt_core::block_on(f.client->place_order(injected));
  ASSERT_NE(exchange_error(refused), nullptr) << message_of(refused);
  EXPECT_EQ(exchange_error(refused)->kind(), ExchangeErrorKind::UnviableParameter);
  EXPECT_EQ(f.fake.count(), before);
}

// Zoomex's order routes take "Limit" and "Market" only: a stop or block trade is refused before anything is sent.
TEST(ZoomexInversePlaceOrder, RefusesOrderTypesZoomexDoesNotTake) {
  Fixture f;
  ASSERT_TRUE(f.client);
  const struct {
    OrderType type;
    std::string message;
  } cases[] = {
      {OrderType::stop_market(entities::Direction::Up, 9500),
       "Invalid order type: StopMarket { trigger_direction: Up, trigger_price: 9500.0 }, Zoomex takes only Limit "
       "and Market orders"},
      {OrderType::stop_limit(entities::Direction::Down, 8000),
       "Invalid order type: StopLimit { trigger_direction: Down, trigger_price: 8000.0 }, Zoomex takes only Limit "
       "and Market orders"},
      {OrderType::of(entities::OrderTypeKind::BlockTrade),
       "Invalid order type: BlockTrade, Zoomex takes only Limit and Market orders"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(message_of(zt_core::block_on(f.client->place_order(order(c.type, OrderSide::Buy, 100, 8800)))),
              c.message);
  }
  EXPECT_EQ(f.fake.count(), 1u);  // the instrument list alone
}

// Zoomex's documented inverse order records carry "last_exec_time" as seconds with a fraction once the order has
// traded, and leave the take-profit, the stop-loss and their triggers blank ("") where the order has none.
TEST(ZoomexInverseRecords, ReadATradedOrderWithoutTakeProfitOrStopLoss) {
  Fixture f;
  ASSERT_TRUE(f.client);
  f.fake.serve("POST", kPlacePath, fixture("http_post_private_v1_order_create_inverse_traded.json"));
  auto placed = zt_core::block_on(f.client->place_order(order(OrderType::limit(), OrderSide::Buy, 100, 19500)));
  ASSERT_TRUE(placed.has_value()) << message_of(placed);
  EXPECT_EQ(placed->exchange_order_id.value, "9a8b7c6d-0000-4000-8000-00000000000b");
  EXPECT_EQ(placed->quantity, 100.0);
  EXPECT_EQ(placed->orig.last_exec_time, 1655711524.37661);
  EXPECT_EQ(placed->orig.take_profit, 0.0);
  EXPECT_EQ(placed->orig.sl_trigger_by, entities::TriggerByType::UNKNOWN);

  f.fake.serve("GET", kListPath,
               R"({"ret_code":0,"ret_msg":"OK","ext_code":"","ext_info":"",)"
               R"("result":{"current_page":1,"last_page":1,"data":[{"user_id":160861,)"
               R"("position_idx":0,"order_status":"New","symbol":"BTCUSD","side":"Buy","order_type":"Limit",)"
               R"("price":"19500","qty":"100","time_in_force":"GoodTillCancel","order_link_id":"",)"
               R"("order_id":"9a8b7c6d-0000-4000-8000-00000000000b","created_at":"2022-06-20T07:52:04.376Z",)"
               R"("updated_at":"2022-06-20T07:52:04.380Z","leaves_qty":"100","leaves_value":"0.00512821",)"
               R"("cum_exec_qty":"0","cum_exec_value":"0","cum_exec_fee":"0","reject_reason":"EC_NoError",)"
               R"("take_profit":"","stop_loss":"","tp_trigger_by":"","sl_trigger_by":""}],"cursor":"c"},)"
               R"("time_now":"1655711675.340162"})");
  auto orders = zt_core::block_on(f.client->get_open_orders(kBtc, std::nullopt));
  ASSERT_TRUE(orders.has_value()) << message_of(orders);
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ((*orders)[0].orig.stop_loss, 0.0);
  EXPECT_EQ((*orders)[0].orig.tp_trigger_by, entities::TriggerByType::UNKNOWN);

  // A text that is neither blank nor a number still fails the record, which is left out of the list, named.
  f.fake.server().enqueue(FakeReply::json(
      R"({"ret_code":0,"ret_msg":"OK","result":{"current_page":1,"last_page":1,"data":[{"user_id":1,)"
      R"("order_id":"o","symbol":"BTCUSD",)"
      R"("side":"Buy","order_type":"Limit","price":"1","qty":"1","time_in_force":"GoodTillCancel",)"
      R"("order_status":"New","leaves_qty":"1","leaves_value":"1","cum_exec_qty":"0","cum_exec_value":"0",)"
      R"("cum_exec_fee":"0","reject_reason":"","order_link_id":"","created_at":"t","take_profit":"none",)"
      R"("stop_loss":"","tp_trigger_by":"","sl_trigger_by":""}]}})"));
  zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
  auto rest = zt_core::block_on(f.client->get_open_orders(kBtc, std::nullopt));
  ASSERT_TRUE(rest.has_value()) << message_of(rest);
  EXPECT_TRUE(rest->read().empty());
  EXPECT_TRUE(capture.sink().contains(R"(Open order "o" of "BTCUSD" left out: its "take_profit" does not read)"))
      << testing::PrintToString(capture.sink().texts());
}

// Zoomex inverse loads no instruments to check an order against: the figures themselves are checked.
TEST(ZoomexInversePlaceOrder, RefusesFiguresWithoutAValueBeforeSigning) {
  Fixture f;
  ASSERT_TRUE(f.client);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double quantity;
    double price;
    std::string message;
  };
  const Case cases[] = {
      {0, 8800.5, "The quantity is invalid: 0.0, quantity must be finite and greater than: 0.0"},
      {-100, 8800.5, "The quantity is invalid: -100.0, quantity must be finite and greater than: 0.0"},
      {kNaN, 8800.5, "The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {kInf, 8800.5, "The quantity is invalid: inf, quantity must be finite and greater than: 0.0"},
      {100, kInf, "The price is invalid: inf, price must be finite"},
      {100, kNaN, "The price is invalid: NaN, price must be finite"},
      // The contract's lot: whole USD from 1 to 1,000,000.
      {1e-8, 8800.5, "The quantity is invalid: 1e-8, quantity must be within: 1.0, and: 1000000.0"},
      {1e21, 8800.5, "The quantity is invalid: 1e21, quantity must be within: 1.0, and: 1000000.0"},
  };
  const std::size_t loaded = f.fake.count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto request = order(OrderType::limit(), OrderSide::Buy, c.quantity, c.price);
    EXPECT_EQ(message_of(zt_core::block_on(f.client->place_order(request))), c.message);
  }
  EXPECT_EQ(f.fake.count(), loaded);
}

TEST(ZoomexInverseQueries, CancelListAndBalance) {
  Fixture f;
  ASSERT_TRUE(f.client);
  auto cancelled = zt_core::block_on(f.client->cancel_order(
      {kBtc, entities::OrderId{entities::ClientOrderId{"inv-1"}}, entities::ExtraParams{{"order_id", "x"}}}));
  ASSERT_TRUE(cancelled.has_value()) << message_of(cancelled);
  EXPECT_EQ(f.fake.last().path, kCancelPath);
  EXPECT_EQ(own_query(f.fake.last().query), "order_link_id=inv-1&symbol=BTCUSD");
  EXPECT_EQ(cancelled->exchange_order_id.value, "9a8b7c6d-0000-4000-8000-00000000000a");
  EXPECT_EQ(cancelled->client_order_id.value, "");
  const std::size_t before = f.fake.count();
  EXPECT_EQ(message_of(zt_core::block_on(
                f.client->cancel_order({std::nullopt, entities::OrderId{entities::ExchangeOrderId{"1"}}, {}}))),
            "not yet implemented");
  EXPECT_EQ(f.fake.count(), before);

  auto orders = zt_core::block_on(f.client->get_open_orders(kBtc, entities::ExtraParams{{"page", "2"}, {"x", "y"}}));
  ASSERT_TRUE(orders.has_value()) << message_of(orders);
  EXPECT_EQ(f.fake.last().path, kListPath);
  EXPECT_EQ(own_query(f.fake.last().query), "page=2&symbol=BTCUSD");
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ((*orders)[0].price, 8800.0);
  EXPECT_EQ((*orders)[0].orig.leaves_value, "0.00011364");
  EXPECT_FALSE((*orders)[0].is_reduce_only.has_value());

  auto balances = zt_core::block_on(f.client->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances.has_value()) << message_of(balances);
  EXPECT_EQ(f.fake.last().path, kBalancePath);
  EXPECT_EQ(own_query(f.fake.last().query), "");
  ASSERT_EQ(balances->size(), 2u);
  EXPECT_EQ((*balances)[0].exchange, entities::Exchange::ZoomexInverse);

  // The inverse market accepts a success body without the rate-limit counters, as the linear one does.
  f.fake.server().enqueue(FakeReply::json(R"({"ret_code":0,"ret_msg":"OK","result":{"data":[]}})"));
  auto none = zt_core::block_on(f.client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(none.has_value()) << message_of(none);
  EXPECT_TRUE(none->read().empty());
}

TEST(ZoomexInverseSymbolInfo, FetchesTheListThenRefuses) {
  Fixture f;
  ASSERT_TRUE(f.client);
  EXPECT_EQ(message_of(zt_core::block_on(f.client->get_symbol_info(kBtc, std::nullopt))), "not yet implemented");
  EXPECT_EQ(f.fake.count(), 2u);  // after the instrument list of the construction
  EXPECT_EQ(f.fake.last().target, kSymbolsPath);
  // The inverse price filter is text: a number there does not read.
  f.fake.server().enqueue(FakeReply::json(
      R"({"ret_code":0,"ret_msg":"OK","result":[{"name":"BTCUSD","status":"Trading","base_currency":"BTC",)"
      R"("quote_currency":"USD","price_scale":2,"taker_fee":"0.00075","maker_fee":"-0.00025","funding_interval":480,)"
      R"("leverage_filter":{"min_leverage":1,"max_leverage":100,"leverage_step":"0.01"},)"
      R"("price_filter":{"min_price":"0.5","max_price":"999999","tick_size":0.5},)"
      R"("lot_size_filter":{"max_trading_qty":1000000,"min_trading_qty":1,"qty_step":1,)"
      R"("post_only_max_trading_qty":"5000000"}}]})"));
  auto unreadable = zt_core::block_on(f.client->get_symbol_info(std::nullopt, std::nullopt));
  ASSERT_NE(exchange_error(unreadable), nullptr) << message_of(unreadable);
  EXPECT_TRUE(exchange_error(unreadable)->message.starts_with("Unable to parse order: ")) << message_of(unreadable);
}

TEST(ZoomexInverseRefusals, AnswerAtOnceWithoutARequest) {
  Fixture f;
  ASSERT_TRUE(f.client);
  EXPECT_EQ(message_of(zt_core::block_on(f.client->cancel_all_orders({}))), "not yet implemented");
  EXPECT_EQ(message_of(zt_core::block_on(f.client->get_open_positions(std::nullopt, std::nullopt))),
            "zoomex_inverse API does not support get open positions yet!");
  EXPECT_EQ(message_of(zt_core::block_on(f.client->replace_order({}))),
            "ZoomexInverse does not support replace_order");
  EXPECT_EQ(message_of(zt_core::block_on(f.client->get_funding_rate(kBtc))),
            "ZoomexInverse has yet to implement get_funding_rate");
  EXPECT_EQ(message_of(zt_core::block_on(f.client->place_batch_order({}))),
            "ZoomexInverse has yet to implement place_batch_order");
  EXPECT_EQ(f.fake.count(), 1u);  // the instrument list alone
}

}  // namespace
}  // namespace zoomex_inverse_test
