// Every stop order type over every market the factory builds: it reaches the venue's trigger route carrying its
// trigger price, or the connector refuses it before anything is signed. A stop sent as a plain order fills at
// once, at the market, which is the one thing its caller did not ask for.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/market_fakes.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"

namespace stops_table_test {
namespace {

using namespace zt_core::domain::exchanges::entities;

// Where a stop goes: the route and the member or parameter that carries its trigger; an empty path: refused
// before signing.
struct Outcome {
  std::string_view path;
  std::string_view trigger_field;
};
constexpr Outcome kRefused{};

struct Row {
  Exchange market;
  CurrencyPair pair;
  Outcome stop_market;
  Outcome stop_limit;
  std::optional<ExtraParams> extra = std::nullopt;
};

constexpr double kTrigger = 29000.5;

CurrencyPair pair(std::string_view base, std::string_view quote) { return CurrencyPair::make(base, quote); }

// A row whose two stop kinds go the same way.
Row both(Exchange market, CurrencyPair pair, Outcome outcome, std::optional<ExtraParams> extra = std::nullopt) {
  return Row{market, std::move(pair), outcome, outcome, std::move(extra)};
}

ExtraParams option(std::string_view delivery_ms, std::string_view strike, std::string_view type) {
  return {{"option_delivery_date", std::string{delivery_ms}},
          {"option_price", std::string{strike}},
          {"option_type", std::string{type}}};
}

const std::vector<Row>& rows() {
  static const ExtraParams kLeverage{{"leverage", "5"}};
  static const std::vector<Row> kRows = {
      both(Exchange::BybitLinear, pair("BTC", "USDT"), {"/v5/order/create", "triggerPrice"}),
      both(Exchange::BybitInverse, pair("BTC", "USD"), {"/v5/order/create", "triggerPrice"}),
      both(Exchange::BybitSpot, pair("BTC", "USDT"), {"/v5/order/create", "triggerPrice"}),
      both(Exchange::BybitSpotMargin, pair("BTC", "USDT"), {"/v5/order/create", "triggerPrice"}),
      both(Exchange::BybitOption, pair("BTC", "USDT"), kRefused, option("1703836800000", "40000", "C")),
      both(Exchange::BybitCopyTrade, pair("BTC", "USDT"), kRefused),
      both(Exchange::OkxLinear, pair("BTC", "USDT"), kRefused),
      both(Exchange::OkxInverse, pair("BTC", "USD"), kRefused),
      both(Exchange::OkxOption, pair("BTC", "USD"), kRefused, option("1711699200000", "50000", "c")),
      both(Exchange::OkxSpot, pair("BTC", "USDT"), kRefused),
      both(Exchange::OkxSpotMargin, pair("BTC", "USDT"), kRefused),
      both(Exchange::GateIoLinear, pair("BTC", "USDT"), {"/api/v4/futures/usdt/price_orders", "trigger.price"}),
      both(Exchange::GateIoInverse, pair("BTC", "USD"), {"/api/v4/futures/btc/price_orders", "trigger.price"}),
      both(Exchange::GateIoOption, pair("BTC", "USDT"), kRefused, option("1719561600000", "60000", "call")),
      both(Exchange::GateIoSpot, pair("BTC", "USDT"), kRefused),
      both(Exchange::GateIoSpotMargin, pair("BTC", "USDT"), kRefused),
      both(Exchange::KucoinSpot, pair("BTC", "USDT"), kRefused),
      both(Exchange::KucoinSpotMargin, pair("BTC", "USDT"), kRefused),
      both(Exchange::KucoinLinear, pair("BTC", "USDT"), {"/api/v1/orders", "stopPrice"}, kLeverage),
      both(Exchange::KucoinInverse, pair("BTC", "USD"), {"/api/v1/orders", "stopPrice"}, kLeverage),
      // USD-M takes stops only on its algo-order route, which the client does not serve.
      both(Exchange::BinanceLinear, pair("BTC", "USDT"), kRefused),
      both(Exchange::BinanceInverse, pair("BTC", "USD"), {"/dapi/v1/order", "stopPrice"}),
      both(Exchange::BinanceOption, pair("BTC", "USDT"), kRefused, option("1711670400000", "60000", "Call")),
      both(Exchange::BinanceSpot, pair("BTC", "USDT"), {"/api/v3/order", "stopPrice"}),
      both(Exchange::BinanceSpotMargin, pair("BTC", "USDT"), {"/sapi/v1/margin/order", "stopPrice"}),
      both(Exchange::MexcLinear, pair("BTC", "USDT"), kRefused),
      both(Exchange::MexcInverse, pair("BTC", "USD"), kRefused),
      both(Exchange::MexcSpot, pair("MX", "USDT"), kRefused),
      both(Exchange::BitmartLinear, pair("BTC", "USDT"), kRefused),
      both(Exchange::BitmartInverse, pair("BTC", "USD"), kRefused),
      both(Exchange::BitmartSpot, pair("BTC", "USDT"), kRefused),
      both(Exchange::ZoomexLinear, pair("BTC", "USDT"), kRefused),
      both(Exchange::ZoomexInverse, pair("BTC", "USD"), kRefused),
      both(Exchange::ParadigmFutureSpreadDashboard, pair("BTC", "USD"), kRefused,
           ExtraParams{{"strategy_name", "BTC-PERPETUAL-BTC-28JUN24-FS"}}),
      both(Exchange::GmexSpot, pair("BTC", "USDT"), kRefused),
  };
  return kRows;
}

OrderRequest stop_of(const Row& row, OrderType type) {
  OrderRequest request;
  request.currency_pair = row.pair;
  request.side = OrderSide::Buy;
  request.order_type = type;
  request.quantity = 1.0;
  request.price = 29100.0;
  request.extra_params = row.extra;
  return request;
}

void check(const Row& row, OrderType type, const Outcome& expected) {
  SCOPED_TRACE(std::string{type.to_string()});
  auto fake = market_fakes::fake_of(row.market);
  ASSERT_NE(fake, nullptr) << "no fake serves " << to_string(row.market);
  auto rest = market_fakes::connect(*fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  const std::size_t before = fake->requests().size();

  auto placed = zt_core::block_on((*rest)->unified_create_order(stop_of(row, type)));
  const auto sent = fake->requests_after(before);
  if (expected.path.empty()) {
    EXPECT_FALSE(placed.has_value()) << "a stop the market cannot place was accepted";
    EXPECT_TRUE(sent.empty()) << "a refused stop went out: " << sent.front().method << " " << sent.front().target
                              << " " << sent.front().body;
    return;
  }
  ASSERT_FALSE(sent.empty()) << "the stop never reached the venue: "
                             << (placed ? std::string{"placed"} : placed.error().to_string());
  EXPECT_EQ(sent.front().path, expected.path) << sent.front().body;
  EXPECT_EQ(market_fakes::number_sent(sent.front(), expected.trigger_field), kTrigger)
      << "the trigger is missing: " << sent.front().target << " " << sent.front().body;
}

TEST(StopsTable, EveryStopReachesATriggerRouteOrIsRefusedUnsigned) {
  for (Exchange market : all_exchanges()) {
    if (!zt_exchanges::client::Client::serves(market)) continue;
    SCOPED_TRACE(to_string(market));
    const auto row = std::find_if(rows().begin(), rows().end(), [&](const Row& r) { return r.market == market; });
    EXPECT_TRUE(row != rows().end()) << "the stops table has no row for " << to_string(market);
    if (row == rows().end()) continue;
    check(*row, OrderType::stop_market(Direction::Up, kTrigger), row->stop_market);
    check(*row, OrderType::stop_limit(Direction::Up, kTrigger), row->stop_limit);
  }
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
