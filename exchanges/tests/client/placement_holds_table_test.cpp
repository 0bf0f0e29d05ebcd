// A venue's refusal for its limit on placements holds what that limit counts and nothing else, each venue's fake
// refusing as its venue documents (Binance's 429 -1015 "Too many new orders" with Retry-After; Gate.io's 429
// TOO_MANY_REQUESTS with X-Gate-RateLimit-Reset-Timestamp 5 s ahead; OKX's 429 50061, the sub-account's orders, for
// its 2 s): a further placement, single or batch, is refused unsent for what is left of the wait, while the cancel
// of the order standing, the cancel-all and the read of the open orders go out and are answered, though they share
// the placement's path. The cancel is the strategy's way out of its risk: a limit of placements refused nothing of
// it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/market_fakes.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/runtime.hpp"

namespace placement_holds_table_test {
namespace {

using namespace std::chrono_literals;
using namespace zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

// How long the venue tells the placements to wait.
constexpr auto kTold = 5s;

// A route answered with a body of its own.
struct Body {
  std::string_view method;
  std::string_view path;
  std::string_view body;
};

struct Row {
  std::string_view name;
  Exchange market;
  // What the cancel, the cancel-all and the read are answered with.
  std::vector<market_fakes::Served> served;
  std::vector<Body> bodies;
  double quantity;
  bool batches;      // the market places batches
  bool cancels_all;  // the market cancels all of an instrument's orders in one call
  std::string_view held;  // what the refusal names as held, in the error of the placement refused unsent
  // The wait the refusal tells lies in [shortest, longest].
  std::chrono::milliseconds shortest = kTold - 1s;
  std::chrono::milliseconds longest = kTold;
};

OrderRequest limit_order(const market_fakes::Instrument& instrument, double quantity) {
  OrderRequest request;
  request.currency_pair = instrument.pair;
  request.side = OrderSide::Buy;
  request.order_type = OrderType::limit();
  request.quantity = quantity;
  request.price = 28000.0;
  request.extra_params = instrument.extra;
  return request;
}

TEST(PlacementHolds, ARefusalOfPlacementsHoldsThePlacementsAndNeverTheCancelsOrReads) {
  const std::vector<Row> rows = {
      {"Binance USD-M: 429 -1015 with Retry-After", Exchange::BinanceLinear,
       {{"DELETE", "/fapi/v1/order", "http_delete_fapi_v1_order_linear.json"},
        {"GET", "/fapi/v1/openOrders", "http_get_fapi_v1_openOrders_linear.json"}},
       {{"DELETE", "/fapi/v1/allOpenOrders",
         R"({"code":200,"msg":"The operation of cancel all open order is done."})"}},
       0.01, true, true, "new orders (POST /fapi/v1/order, POST /fapi/v1/batchOrders"},
      {"Binance spot: the same, on the spot account", Exchange::BinanceSpot,
       {{"DELETE", "/api/v3/order", "http_delete_api_v3_order_spot.json"},
        {"GET", "/api/v3/openOrders", "http_get_api_v3_openOrders_spot.json"}},
       {{"DELETE", "/api/v3/openOrders", "[]"}}, 0.001, false, true, "new orders (POST /api/v3/order)"},
      {"Gate.io USDT futures: 429 TOO_MANY_REQUESTS until X-Gate-RateLimit-Reset-Timestamp", Exchange::GateIoLinear,
       {{"DELETE", "/api/v4/futures/usdt/orders/1001", "http_delete_api_v4_futures_usdt_orders_id.json"}},
       {{"DELETE", "/api/v4/futures/usdt/orders", "[]"},
        {"DELETE", "/api/v4/futures/usdt/price_orders", "[]"},
        {"GET", "/api/v4/futures/usdt/orders", "[]"}},
       0.01, true, true, "placements (POST /api/v4/futures/usdt/orders, POST /api/v4/futures/usdt/batch_orders"},
      {"Gate.io spot: the same, on the spot market", Exchange::GateIoSpot,
       {{"DELETE", "/api/v4/spot/orders/1001", "http_post_api_v4_spot_orders.json"}},
       {{"DELETE", "/api/v4/spot/orders", "[]"}, {"GET", "/api/v4/spot/orders", "[]"}}, 0.01, true, true,
       "placements (POST /api/v4/spot/orders, POST /api/v4/spot/batch_orders"},
      {"OKX: 429 50061, the sub-account's orders for its 2 s", Exchange::OkxLinear,
       {{"POST", "/api/v5/trade/cancel-order", "http_post_trade_cancel_order.json"}},
       {{"GET", "/api/v5/trade/orders-pending", R"({"code":"0","msg":"","data":[]})"}}, 0.02, true, false,
       "new orders (POST /api/v5/trade/order, POST /api/v5/trade/batch-orders", 2s, 2s},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto fake = market_fakes::fake_of(row.market);
    ASSERT_NE(fake, nullptr);
    for (const auto& served : row.served) fake->serve(served);
    for (const Body& body : row.bodies)
      fake->serve(std::string{body.method}, std::string{body.path}, std::string{body.body});
    auto rest = market_fakes::connect(*fake);
    ASSERT_TRUE(rest.has_value()) << rest.error().debug();
    const auto instrument = market_fakes::instrument_of(row.market);
    ASSERT_TRUE(instrument.has_value());
    ASSERT_TRUE(fake->order_limit) << "the fake plays no limit of placements";
    fake->order_limit(0, kTold);

    const auto place = [&] { return (*rest)->unified_create_order(limit_order(*instrument, row.quantity)); };
    const auto [refused, sent] = market_fakes::refused(*fake, place);
    ASSERT_TRUE(refused.has_value()) << "the venue's refusal was taken for a placement";
    EXPECT_EQ(sent, 1u);
    EXPECT_EQ(refused->kind(), ExchangeErrorKind::RateLimit) << refused->debug();
    ASSERT_TRUE(refused->error_type.retry_after.has_value());
    EXPECT_GE(*refused->error_type.retry_after, row.shortest) << refused->debug();
    EXPECT_LE(*refused->error_type.retry_after, row.longest) << refused->debug();

    // What the limit counts: a further placement, and a batch of them, refused at once, unsent.
    const auto [held, resent] = market_fakes::refused(*fake, place);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(resent, 0u) << "a placement went into the hold";
    EXPECT_EQ(held->kind(), ExchangeErrorKind::RateLimit);
    EXPECT_TRUE(held->message.starts_with("request not sent: ")) << held->message;
    EXPECT_NE(held->message.find(row.held), std::string::npos) << held->message;
    ASSERT_TRUE(held->error_type.retry_after.has_value());
    EXPECT_LE(*held->error_type.retry_after, *refused->error_type.retry_after);
    const auto batch = [&] {
      return (*rest)->unified_batch_create_order(
          {limit_order(*instrument, row.quantity), limit_order(*instrument, row.quantity)});
    };
    if (row.batches) {
      const auto [batch_held, batch_sent] = market_fakes::refused(*fake, batch);
      EXPECT_EQ(batch_sent, 0u) << "a batch placement went into the hold";
      ASSERT_TRUE(batch_held.has_value());
      EXPECT_EQ(batch_held->kind(), ExchangeErrorKind::RateLimit) << batch_held->debug();
    }

    // What it does not count goes out, and is answered.
    const auto cancel = [&] {
      return (*rest)->unified_cancel_order(
          CancelOrderRequest{.currency_pair = instrument->pair, .order_id = ExchangeOrderId{"1001"}});
    };
    const auto [cancel_error, cancel_sent] = market_fakes::refused(*fake, cancel);
    EXPECT_EQ(cancel_sent, 1u) << "the cancel of the order standing was held with the placements";
    EXPECT_FALSE(cancel_error.has_value()) << cancel_error->debug();
    const auto cancel_all = [&] {
      return (*rest)->unified_cancel_all_orders(CancelAllOrdersRequest{.currency_pair = instrument->pair});
    };
    if (row.cancels_all) {
      const auto [cancel_all_error, cancel_all_sent] = market_fakes::refused(*fake, cancel_all);
      EXPECT_GE(cancel_all_sent, 1u) << "the cancel-all was held with the placements";
      EXPECT_FALSE(cancel_all_error.has_value()) << cancel_all_error->debug();
    }
    const auto open_orders = [&] { return (*rest)->unified_get_open_orders(instrument->pair, instrument->extra); };
    const auto [read_error, read_sent] = market_fakes::refused(*fake, open_orders);
    EXPECT_GE(read_sent, 1u) << "the read of the open orders was held with the placements";
    EXPECT_FALSE(read_error.has_value()) << read_error->debug();

    // And the placements are still held after all of it.
    const auto [still, still_sent] = market_fakes::refused(*fake, place);
    EXPECT_EQ(still_sent, 0u);
    EXPECT_TRUE(still.has_value());
  }
}

}  // namespace
}  // namespace placement_holds_table_test
