// Every stop order type over every market the factory builds, both ways and for both sides, alone and in a batch:
// it reaches the venue's trigger route carrying its trigger price and the way it waits, and the venue's fake
// accepts it, or the connector refuses it before anything is signed. A stop sent as a plain order fills at once,
// at the market, which is the one thing its caller did not ask for.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/market_fakes.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"

namespace stops_table_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using market_fakes::Instrument;
using market_fakes::kLastPrice;

// How a stop tells the venue which way it waits, where no fake judges its trigger against the market: the member
// and its texts for a rise and a fall. None where the fake judges it (Binance, Bybit futures) or the venue finds
// the way itself (Bybit spot).
struct Way {
  std::string_view field;
  std::string_view up;
  std::string_view down;
};

// Where a stop goes: the route, the member or parameter that carries its trigger, the way it waits and the
// fixture the route answers with; an empty path: refused before signing.
struct Outcome {
  std::string_view path;
  std::string_view trigger_field;
  std::string_view reply;
  Way way{};
};
constexpr Outcome kRefused{};

struct Row {
  Exchange market;
  Outcome stop_market;
  Outcome stop_limit;
  Outcome batch;  // a batch of one stop, of either kind
};

// A row whose two stop kinds go the same way, placing a batch of one stop as `batch` says (none by default).
Row both(Exchange market, Outcome outcome, Outcome batch = kRefused) { return Row{market, outcome, outcome, batch}; }

constexpr Outcome kBybit{"/v5/order/create", "triggerPrice", "http_post_order_create.json"};
constexpr Outcome kBybitBatch{"/v5/order/create-batch", "triggerPrice", "http_post_order_create_batch_stop.json"};
constexpr Way kGateIoRule{"trigger.rule", "1", "2"};
constexpr Outcome kGateIoUsdt{"/api/v4/futures/usdt/price_orders", "trigger.price",
                              "http_post_api_v4_futures_usdt_price_orders.json", kGateIoRule};
constexpr Outcome kGateIoBtc{"/api/v4/futures/btc/price_orders", "trigger.price",
                             "http_post_api_v4_futures_usdt_price_orders.json", kGateIoRule};
constexpr Outcome kKucoinFutures{"/api/v1/orders", "stopPrice", "http_post_api_v1_orders_futures.json",
                                 {"stop", "up", "down"}};

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      both(Exchange::BybitLinear, kBybit, kBybitBatch),
      both(Exchange::BybitInverse, kBybit),
      both(Exchange::BybitSpot, kBybit),
      both(Exchange::BybitSpotMargin, kBybit),
      both(Exchange::BybitOption, kRefused),
      both(Exchange::BybitCopyTrade, kRefused),
      both(Exchange::OkxLinear, kRefused),
      both(Exchange::OkxInverse, kRefused),
      both(Exchange::OkxOption, kRefused),
      both(Exchange::OkxSpot, kRefused),
      both(Exchange::OkxSpotMargin, kRefused),
      // Gate.io's batch route takes plain orders only: a batch holding a stop is refused whole.
      both(Exchange::GateIoLinear, kGateIoUsdt),
      both(Exchange::GateIoInverse, kGateIoBtc),
      both(Exchange::GateIoOption, kRefused),
      both(Exchange::GateIoSpot, kRefused),
      both(Exchange::GateIoSpotMargin, kRefused),
      both(Exchange::KucoinSpot, kRefused),
      both(Exchange::KucoinSpotMargin, kRefused),
      both(Exchange::KucoinLinear, kKucoinFutures),
      both(Exchange::KucoinInverse, kKucoinFutures),
      // USD-M takes stops only on its algo-order route, which the client does not serve.
      both(Exchange::BinanceLinear, kRefused),
      both(Exchange::BinanceInverse,
           {"/dapi/v1/order", "stopPrice", "http_post_dapi_v1_order_inverse.json"},
           {"/dapi/v1/batchOrders", "stopPrice", "http_post_dapi_v1_batchOrders_inverse_stop.json"}),
      both(Exchange::BinanceOption, kRefused),
      both(Exchange::BinanceSpot,
           {"/api/v3/order", "stopPrice", "http_post_api_v3_order_spot.json"}),
      both(Exchange::BinanceSpotMargin,
           {"/sapi/v1/margin/order", "stopPrice", "http_post_sapi_v1_margin_order_spot_margin.json"}),
      both(Exchange::MexcLinear, kRefused),
      both(Exchange::MexcInverse, kRefused),
      both(Exchange::MexcSpot, kRefused),
      both(Exchange::BitmartLinear, kRefused),
      both(Exchange::BitmartInverse, kRefused),
      both(Exchange::BitmartSpot, kRefused),
      both(Exchange::ZoomexLinear, kRefused),
      both(Exchange::ZoomexInverse, kRefused),
      both(Exchange::ParadigmFutureSpreadDashboard, kRefused),
      both(Exchange::GmexSpot, kRefused),
  };
  return kRows;
}

// A trigger on the side of the last price the stop waits on: above it for a rise, below it for a fall.
double trigger_of(Direction way) { return way == Direction::Up ? kLastPrice + 500.5 : kLastPrice - 500.5; }

OrderRequest stop_of(const Instrument& instrument, OrderTypeKind kind, Direction way, OrderSide side) {
  OrderRequest request;
  request.currency_pair = instrument.pair;
  request.side = side;
  request.order_type = kind == OrderTypeKind::StopMarket ? OrderType::stop_market(way, trigger_of(way))
                                                         : OrderType::stop_limit(way, trigger_of(way));
  request.quantity = 1.0;
  request.price = 29100.0;
  request.extra_params = instrument.extra;
  return request;
}

// What reached the venue for one placement, checked against `expected`; `placed` is whether it succeeded, with
// its error otherwise.
void check_sent(const std::vector<zt_testing::RecordedRequest>& sent, const std::string& placed,
                const Outcome& expected, const OrderRequest& request) {
  if (expected.path.empty()) {
    EXPECT_NE(placed, "placed") << "a stop the market cannot place was accepted";
    EXPECT_TRUE(sent.empty()) << "a refused stop went out: " << sent.front().method << " " << sent.front().target
                              << " " << sent.front().body;
    return;
  }
  ASSERT_FALSE(sent.empty()) << "the stop never reached the venue: " << placed;
  const zt_testing::RecordedRequest& stop = sent.front();
  EXPECT_EQ(stop.path, expected.path) << stop.body;
  EXPECT_EQ(market_fakes::number_sent(stop, expected.trigger_field), request.order_type.trigger_price)
      << "the trigger is missing: " << stop.target << " " << stop.body;
  if (!expected.way.field.empty()) {
    const bool up = request.order_type.trigger_direction == Direction::Up;
    EXPECT_EQ(market_fakes::text_sent(stop, expected.way.field), up ? expected.way.up : expected.way.down)
        << "the stop waits the wrong way: " << stop.target << " " << stop.body;
  }
  EXPECT_EQ(placed, "placed") << "the venue refused the stop: " << stop.target << " " << stop.body;
}

template <class T>
std::string outcome_text(const T& answer) {
  return answer ? std::string{"placed"} : answer.error().to_string();
}

void check_market(const Row& row, const Instrument& instrument) {
  auto fake = market_fakes::fake_of(row.market);
  ASSERT_NE(fake, nullptr) << "no fake serves " << to_string(row.market);
  std::set<std::string_view> served;
  for (const Outcome* outcome : {&row.stop_market, &row.stop_limit, &row.batch})
    if (!outcome->path.empty() && served.insert(outcome->path).second)
      fake->serve("POST", std::string{outcome->path}, fake->fixture(outcome->reply));
  auto rest = market_fakes::connect(*fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();

  for (const OrderTypeKind kind : {OrderTypeKind::StopMarket, OrderTypeKind::StopLimit}) {
    for (const Direction way : {Direction::Up, Direction::Down}) {
      for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell}) {
        const OrderRequest request = stop_of(instrument, kind, way, side);
        SCOPED_TRACE(request.order_type.debug() + " " + std::string{to_string(side)});
        const Outcome& single = kind == OrderTypeKind::StopMarket ? row.stop_market : row.stop_limit;
        std::size_t before = fake->requests().size();
        const auto placed = zt_core::block_on((*rest)->unified_create_order(request));
        check_sent(fake->requests_after(before), outcome_text(placed), single, request);

        SCOPED_TRACE("in a batch");
        before = fake->requests().size();
        const auto batch = zt_core::block_on((*rest)->unified_batch_create_order({request}));
        check_sent(fake->requests_after(before), outcome_text(batch), row.batch, request);
      }
    }
  }
}

TEST(StopsTable, EveryStopReachesATriggerRouteOrIsRefusedUnsigned) {
  market_fakes::for_each_row("stops", rows(), check_market);
}

// A stop kind the unified order types gain must join the table, or it would go out unchecked.
TEST(StopsTable, NamesEveryStopKind) {
  for (auto kind = OrderTypeKind::Market; kind <= OrderTypeKind::BlockTradeLimit;
       kind = static_cast<OrderTypeKind>(static_cast<int>(kind) + 1)) {
    if (!OrderType::of(kind).is_stop()) continue;
    EXPECT_TRUE(kind == OrderTypeKind::StopMarket || kind == OrderTypeKind::StopLimit)
        << "the stops table does not place a " << to_string(kind);
  }
}

}  // namespace
}  // namespace stops_table_test
