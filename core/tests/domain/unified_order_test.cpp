// Unified order results, order responses with the batch rule, positions and balances.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/domain/exchanges/rest_caller.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/text/debug.hpp"

using namespace zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::rest_caller::OrderResponse;
using zt_core::domain::exchanges::rest_caller::order_responses;
namespace json = zt_core::json;

namespace {

// An exchange's own reply record, as a connector model would describe it.
struct CreateOrderReply {
  std::string order_id;
  std::string order_link_id;
  bool operator==(const CreateOrderReply&) const = default;
};

UnifiedOrder<std::monostate> bare_order(std::string id) {
  return UnifiedOrder<std::monostate>{.exchange_order_id = {id},
                                      .client_order_id = {"c-" + id},
                                      .symbol = "BTCUSDT",
                                      .side = OrderSide::Buy,
                                      .exchange = Exchange::BybitOption,
                                      .price = 1.5};
}

}  // namespace

template <>
struct zt_core::json::Describe<CreateOrderReply> {
  static constexpr std::string_view name = "CreateOrderReply";
  static constexpr std::tuple fields{field("orderId", &CreateOrderReply::order_id),
                                     field("orderLinkId", &CreateOrderReply::order_link_id)};
};

TEST(UnifiedOrder, DebugShowsTheRawRecordInItsOwnForm) {
  const UnifiedOrder<CreateOrderReply> order{.exchange_order_id = {"1"},
                                             .client_order_id = {"c-1"},
                                             .order_type = OrderType::limit(),
                                             .exchange = Exchange::BybitLinear,
                                             .quantity = 0.5,
                                             .orig = {"1", "c-1"}};
  EXPECT_EQ(zt_core::text::debug(order),
            R"(UnifiedOrder { exchange_order_id: ExchangeOrderId("1"), client_order_id: ClientOrderId("c-1"), )"
            R"(symbol: None, time_in_force: None, side: None, order_type: Some(Limit), exchange: BybitLinear, )"
            R"(price: None, quantity: Some(0.5), is_reduce_only: None, )"
            R"(orig: CreateOrderReply { orderId: "1", orderLinkId: "c-1" } })");
  EXPECT_TRUE(zt_core::text::debug(bare_order("7")).ends_with(", is_reduce_only: None, orig: () }"));
  EXPECT_EQ(json::from_str<UnifiedOrder<CreateOrderReply>>(json::to_string(order)), order);

  const UnifiedGetOrder query = UnifiedGetOrder::from(order);
  EXPECT_EQ(query.exchange_order_id, order.exchange_order_id);
  EXPECT_EQ(query.quantity, 0.5);
  EXPECT_EQ(zt_core::text::debug(query).rfind("UnifiedGetOrder { exchange_order_id: ExchangeOrderId(\"1\"), ", 0), 0u);
}

TEST(OrderResponse, BatchWithoutRawRecordsKeepsOrderAndNullsOrig) {
  const std::vector<UnifiedOrder<std::monostate>> batch{bare_order("1"), bare_order("2"), bare_order("3")};
  const auto responses = order_responses(batch);
  ASSERT_EQ(responses.size(), 3u);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(responses[i].exchange, Exchange::BybitOption);
    EXPECT_EQ(responses[i].exchange_order_id, batch[i].exchange_order_id);
    EXPECT_EQ(responses[i].client_order_id, batch[i].client_order_id);
    EXPECT_TRUE(responses[i].orig.is_null());
  }
  EXPECT_TRUE(order_responses({}).empty());
}

TEST(OrderResponse, RawReplyKeysAreSorted) {
  auto orig = json::from_str<json::Value>(R"({"b":1,"a":"x"})");
  ASSERT_TRUE(orig.has_value());
  const OrderResponse response{Exchange::OkxSpot, {"9"}, {"c-9"}, *orig};
  EXPECT_EQ(zt_core::text::debug(response),
            R"(OrderResponse { exchange: OkxSpot, exchange_order_id: ExchangeOrderId("9"), )"
            R"(client_order_id: ClientOrderId("c-9"), orig: Object {"a": String("x"), "b": Number(1)} })");
  EXPECT_EQ(json::to_string(response),
            R"({"exchange":"okx_spot","exchange_order_id":"9","client_order_id":"c-9","orig":{"a":"x","b":1}})");
  const OrderResponse copy = response;
  EXPECT_EQ(copy, response);
}

TEST(UnifiedPosition, SidesAndForms) {
  EXPECT_EQ(one_way_side(0.0), PositionSide::Closed);
  EXPECT_EQ(one_way_side(-0.0), PositionSide::Closed);
  EXPECT_EQ(one_way_side(0.3), PositionSide::OneWayLong);
  EXPECT_EQ(one_way_side(-2.0), PositionSide::OneWayShort);

  const UnifiedPosition position{
      .symbol = CurrencyPair::make("BTC", "USDT"),
      .quantity = 0.5,
      .value = 30'000.0,
      .entry_price = 60'000.0,
      .unrealized_pnl = -12.5,
      .liquidation_price = 40'000.0,
      .position_side = PositionSide::HedgeShort,
      .margin = PositionMargin::Isolated,
      .initial_margin = 3'000.0,
      .leverage = 10.0,
      .exchange = Exchange::GateIoLinear,
      .updated_time = std::chrono::sys_days{std::chrono::year{2024} / 3 / 29} + std::chrono::seconds{1}};
  const std::string text = json::to_string(position);
  EXPECT_EQ(text,
            R"({"symbol":"BTC/USDT","quantity":0.5,"value":30000.0,"entry_price":60000.0,)"
            R"("cumulative_realized_pnl":null,"unrealized_pnl":-12.5,"liquidation_price":40000.0,)"
            R"("position_side":"HedgeShort","margin":"Isolated","initial_margin":3000.0,"leverage":10.0,)"
            R"("exchange":"gate_io_linear","updated_time":"2024-03-29T00:00:01Z"})");
  EXPECT_EQ(json::from_str<UnifiedPosition>(text), position);
  EXPECT_EQ(zt_core::text::debug(position),
            R"(UnifiedPosition { symbol: CurrencyPair { base: "BTC", quote: "USDT" }, quantity: 0.5, )"
            R"(value: 30000.0, entry_price: 60000.0, cumulative_realized_pnl: None, unrealized_pnl: -12.5, )"
            R"(liquidation_price: 40000.0, position_side: HedgeShort, margin: Some(Isolated), )"
            R"(initial_margin: 3000.0, leverage: 10.0, exchange: GateIoLinear, )"
            R"(updated_time: Some(2024-03-29T00:00:01Z) })");
}

TEST(UnifiedBalance, MarginFiguresAreOptional) {
  const UnifiedBalance spot{.exchange = Exchange::BybitSpot,
                            .coin = "USDT",
                            .wallet_balance = 100.0,
                            .available_balance = 80.0};
  const std::string text = json::to_string(spot);
  EXPECT_EQ(text,
            R"({"exchange":"bybit_spot","coin":"USDT","wallet_balance":100.0,"available_balance":80.0,)"
            R"("initial_margin":null,"margin_balance":null,"maintenance_margin":null})");
  auto back = json::from_str<UnifiedBalance>(
      R"({"exchange":"bybit_spot","coin":"USDT","wallet_balance":100,"available_balance":80})");
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, spot);
  EXPECT_FALSE(back->initial_margin || back->margin_balance || back->maintenance_margin);
  EXPECT_EQ(zt_core::text::debug(spot),
            R"(UnifiedBalance { exchange: BybitSpot, coin: "USDT", wallet_balance: 100.0, )"
            R"(available_balance: 80.0, initial_margin: None, margin_balance: None, maintenance_margin: None })");
}
