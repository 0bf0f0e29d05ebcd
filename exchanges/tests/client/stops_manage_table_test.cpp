// Every market the factory builds, managing the stops it places: a stop placed through the connector shows in
// its open orders (waiting on its trigger, with that trigger, in the caller's unit), is cancelled by the id the
// placement returned and is taken by a cancel-all, against a venue that keeps its stops as the venue does
// (support/stop_books.hpp); or the market refuses the stop before anything is signed. A stop placed under a client
// order id is cancelled by that id with the venue's documented key, or refused unsigned where the venue's trigger
// route keeps no id of the caller's. A stop the client can place but neither see nor cancel stays armed on the
// venue with no way to take it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/market_fakes.hpp"
#include "support/stop_books.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"

namespace stops_manage_table_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::rest_caller::UnifiedRestClient;
using market_fakes::Instrument;

enum class Stops { Managed, Refused };
enum class CancelAll { Managed, Refused };
enum class ByClientId { Managed, Refused };

struct Row {
  Exchange market;
  Stops stops;
  CancelAll cancel_all = CancelAll::Managed;
  ByClientId by_client_id = ByClientId::Managed;
};

constexpr double kTrigger = 29000.5;
constexpr double kQuantity = 1.0;

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      {Exchange::BybitLinear, Stops::Managed},
      {Exchange::BybitInverse, Stops::Managed},
      {Exchange::BybitSpot, Stops::Managed},
      {Exchange::BybitSpotMargin, Stops::Managed},
      {Exchange::BybitOption, Stops::Refused},
      {Exchange::BybitCopyTrade, Stops::Refused},
      {Exchange::OkxLinear, Stops::Refused},
      {Exchange::OkxInverse, Stops::Refused},
      {Exchange::OkxOption, Stops::Refused},
      {Exchange::OkxSpot, Stops::Refused},
      {Exchange::OkxSpotMargin, Stops::Refused},
      // A price-triggered order's "text" names its source (web, api, app), not an id of the caller's: a stop
      // with a client order id is refused, so none is ever looked for on the plain route.
      {Exchange::GateIoLinear, Stops::Managed, CancelAll::Managed, ByClientId::Refused},
      // The BTC-settled market has no cancel-all; its stops are cancelled one by one.
      {Exchange::GateIoInverse, Stops::Managed, CancelAll::Refused, ByClientId::Refused},
      {Exchange::GateIoOption, Stops::Refused},
      {Exchange::GateIoSpot, Stops::Refused},
      {Exchange::GateIoSpotMargin, Stops::Refused},
      {Exchange::KucoinSpot, Stops::Refused},
      {Exchange::KucoinSpotMargin, Stops::Refused},
      {Exchange::KucoinLinear, Stops::Managed},
      {Exchange::KucoinInverse, Stops::Managed},
      {Exchange::BinanceLinear, Stops::Refused},
      {Exchange::BinanceInverse, Stops::Managed},
      {Exchange::BinanceOption, Stops::Refused},
      {Exchange::BinanceSpot, Stops::Managed},
      {Exchange::BinanceSpotMargin, Stops::Managed},
      {Exchange::MexcLinear, Stops::Refused},
      {Exchange::MexcInverse, Stops::Refused},
      {Exchange::MexcSpot, Stops::Refused},
      {Exchange::BitmartLinear, Stops::Refused},
      {Exchange::BitmartInverse, Stops::Refused},
      {Exchange::BitmartSpot, Stops::Refused},
      {Exchange::ZoomexLinear, Stops::Refused},
      {Exchange::ZoomexInverse, Stops::Refused},
      {Exchange::ParadigmFutureSpreadDashboard, Stops::Refused},
      {Exchange::GmexSpot, Stops::Refused},
  };
  return kRows;
}

// A sell stop that waits for the price to fall to the trigger: a stop-loss.
OrderRequest stop_of(const Instrument& instrument, OrderType type) {
  OrderRequest request;
  request.currency_pair = instrument.pair;
  request.side = OrderSide::Sell;
  request.order_type = type;
  request.quantity = kQuantity;
  request.price = 28900.0;
  request.extra_params = instrument.extra;
  return request;
}

const OrderType kStopLimit = OrderType::stop_limit(Direction::Down, kTrigger);
const OrderType kStopMarket = OrderType::stop_market(Direction::Down, kTrigger);

struct Market {
  std::unique_ptr<market_fakes::MarketFake> fake;
  std::shared_ptr<market_fakes::StopBook> book;
  std::shared_ptr<UnifiedRestClient> rest;
};

std::vector<UnifiedGetOrder> listed(const Market& m, const Instrument& instrument) {
  auto orders = zt_core::block_on(m.rest->unified_get_open_orders(instrument.pair, instrument.extra));
  EXPECT_TRUE(orders.has_value()) << (orders ? std::string{} : orders.error().to_string());
  return orders ? orders->read() : std::vector<UnifiedGetOrder>{};
}

// The listed order of `id`, checked against the stop that was placed under it.
void expect_listed(const std::vector<UnifiedGetOrder>& orders, const std::string& id, const OrderType& placed) {
  SCOPED_TRACE("order " + id);
  const auto order = std::find_if(orders.begin(), orders.end(),
                                  [&](const UnifiedGetOrder& o) { return o.exchange_order_id.value == id; });
  ASSERT_TRUE(order != orders.end()) << "the stop is not among the " << orders.size() << " open orders";
  ASSERT_TRUE(order->order_type.has_value());
  EXPECT_EQ(order->order_type->kind, placed.kind);
  EXPECT_EQ(order->order_type->trigger_price, kTrigger);
  EXPECT_EQ(order->order_type->trigger_direction, Direction::Down);
  EXPECT_EQ(order->quantity, kQuantity) << "not in the unit the stop was placed in";
  EXPECT_EQ(order->side, OrderSide::Sell);
}

void expect_refused(const Row& row, const Instrument& instrument) {
  auto fake = market_fakes::fake_of(row.market);
  ASSERT_NE(fake, nullptr);
  auto rest = market_fakes::connect(*fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  const std::size_t before = fake->requests().size();
  auto placed = zt_core::block_on((*rest)->unified_create_order(stop_of(instrument, kStopLimit)));
  EXPECT_FALSE(placed.has_value()) << "a stop the market cannot manage was accepted";
  EXPECT_TRUE(fake->requests_after(before).empty()) << "a refused stop went out";
}

void expect_managed(const Row& row, const Instrument& instrument) {
  Market m;
  m.fake = market_fakes::fake_of(row.market);
  ASSERT_NE(m.fake, nullptr);
  m.book = market_fakes::serve_stop_book(*m.fake);
  ASSERT_NE(m.book, nullptr) << "no stop book serves " << to_string(row.market);
  auto rest = market_fakes::connect(*m.fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  m.rest = *rest;

  auto limit = zt_core::block_on(m.rest->unified_create_order(stop_of(instrument, kStopLimit)));
  ASSERT_TRUE(limit.has_value()) << limit.error().to_string();
  auto market = zt_core::block_on(m.rest->unified_create_order(stop_of(instrument, kStopMarket)));
  ASSERT_TRUE(market.has_value()) << market.error().to_string();
  ASSERT_EQ(m.book->waiting(), 2u) << "the venue did not take both stops";

  const auto before = listed(m, instrument);
  EXPECT_EQ(before.size(), 2u);
  expect_listed(before, limit->exchange_order_id.value, kStopLimit);
  expect_listed(before, market->exchange_order_id.value, kStopMarket);

  CancelOrderRequest cancel{.currency_pair = instrument.pair, .order_id = limit->exchange_order_id};
  auto cancelled = zt_core::block_on(m.rest->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
  EXPECT_EQ(m.book->waiting(), 1u) << "the cancel did not reach the stop";
  EXPECT_EQ(m.book->other_orders_cancelled(), 0u) << "the cancel reached another order of the same number";
  const auto after = listed(m, instrument);
  EXPECT_EQ(after.size(), 1u);
  expect_listed(after, market->exchange_order_id.value, kStopMarket);

  const std::size_t sent = m.fake->requests().size();
  auto all =
      zt_core::block_on(m.rest->unified_cancel_all_orders(CancelAllOrdersRequest{.currency_pair = instrument.pair}));
  if (row.cancel_all == CancelAll::Refused) {
    EXPECT_FALSE(all.has_value());
    EXPECT_TRUE(m.fake->requests_after(sent).empty()) << "a refused cancel-all went out";
    cancel.order_id = market->exchange_order_id;
    auto last = zt_core::block_on(m.rest->unified_cancel_order(cancel));
    ASSERT_TRUE(last.has_value()) << last.error().to_string();
  } else {
    ASSERT_TRUE(all.has_value()) << all.error().to_string();
  }
  EXPECT_EQ(m.book->waiting(), 0u) << "a stop survived";
  EXPECT_TRUE(listed(m, instrument).empty());

  SCOPED_TRACE("by client order id");
  OrderRequest named = stop_of(instrument, kStopLimit);
  const ClientOrderId client_id{std::string{market_fakes::kStopClientId}};
  named.client_order_id = client_id;
  const std::size_t before_named = m.fake->requests().size();
  auto placed = zt_core::block_on(m.rest->unified_create_order(named));
  if (row.by_client_id == ByClientId::Refused) {
    EXPECT_FALSE(placed.has_value()) << "a stop the market cannot find by its client id was accepted";
    EXPECT_TRUE(m.fake->requests_after(before_named).empty()) << "a refused stop went out";
    return;
  }
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  ASSERT_EQ(m.book->waiting(), 1u);
  auto by_id = zt_core::block_on(m.rest->unified_cancel_order(
      CancelOrderRequest{.currency_pair = instrument.pair, .order_id = client_id, .extra_params = instrument.extra}));
  ASSERT_TRUE(by_id.has_value()) << by_id.error().to_string();
  EXPECT_EQ(m.book->waiting(), 0u) << "the cancel by client order id did not reach the stop";
}

TEST(StopsManageTable, EveryPlacedStopIsListedAndCancelledOrRefusedUnsigned) {
  market_fakes::for_each_row("stops manage", rows(), [](const Row& row, const Instrument& instrument) {
    if (row.stops == Stops::Refused)
      expect_refused(row, instrument);
    else
      expect_managed(row, instrument);
  });
}

}  // namespace
}  // namespace stops_manage_table_test
