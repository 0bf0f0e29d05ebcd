// Order enumerations: wire forms per exchange and the lenient status spellings.
#include <gtest/gtest.h>

#include "zt_core/domain/exchanges/entities/order.hpp"

using namespace zt_core::domain::exchanges::entities;

TEST(OrderWireForms, TypesPerExchange) {
  struct Case { OrderType type; Exchange exchange; std::string_view wire; };
  const auto stop_limit = OrderType::stop_limit(Direction::Down, 1.0);
  const Case cases[] = {
      {OrderType::of(OrderTypeKind::LimitMaker), Exchange::BinanceLinear, "LIMITMAKER"},
      {OrderType::of(OrderTypeKind::BlockTradeLimit), Exchange::OkxSpot, "blocktradelimit"},
      {stop_limit, Exchange::BinanceSpot, "STOP"},
      {OrderType::stop_market(Direction::Up, 1.0), Exchange::BinanceSpot, "STOP_MARKET"},
      {stop_limit, Exchange::OkxLinear, "conditional"},
      {stop_limit, Exchange::KucoinLinear, "limit"},
      {stop_limit, Exchange::ZoomexInverse, "Limit"},
      {stop_limit, Exchange::GateIoSpot, "stoplimit"},
      {stop_limit, Exchange::MexcSpot, "STOPLIMIT"},
      {stop_limit, Exchange::BybitLinear, "StopLimit"},
      {OrderType::market(), Exchange::GateIoLinear, "Market"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{debug_name(c.exchange)} + " " + std::string{c.type.to_string()});
    EXPECT_EQ(c.type.to_exchange_format(c.exchange), c.wire);
  }
}

TEST(OrderWireForms, SidesTimeInForceAndMarginModes) {
  EXPECT_EQ(to_exchange_format(OrderSide::Sell, Exchange::GateIoSpot), "sell");
  EXPECT_EQ(to_exchange_format(OrderSide::Sell, Exchange::GateIoLinear), "Sell");
  EXPECT_EQ(to_exchange_format(OrderSide::Buy, Exchange::MexcSpot), "BUY");
  EXPECT_EQ(to_exchange_format(TimeInForce::PostOnly, Exchange::BinanceLinear), "GTX");
  EXPECT_EQ(to_exchange_format(TimeInForce::PostOnly, Exchange::BinanceOption), "PostOnly");
  EXPECT_EQ(to_exchange_format(TimeInForce::PostOnly, Exchange::ParadigmFutureSpreadDashboard), "GOOD_TILL_CANCELED");
  EXPECT_EQ(to_exchange_format(TimeInForce::IOC, Exchange::ParadigmFutureSpreadDashboard), "IMMEDIATE_OR_CANCEL");
  EXPECT_EQ(to_exchange_format(SpotMarginType::AutoRepay, Exchange::BinanceSpotMargin), "AUTO_REPAY");
  EXPECT_EQ(to_exchange_format(SpotMarginType::AutoRepay, Exchange::KucoinSpotMargin), "true");
  EXPECT_EQ(to_exchange_format(SpotMarginType::AutoBorrow, Exchange::BitmartSpotMargin), "auto_borrow");
  EXPECT_EQ(opposite(OrderSide::Buy), OrderSide::Sell);
  EXPECT_EQ(as_string(Direction::Up), "up");
}

TEST(OrderStatusReader, AcceptsExchangeSpellingsExactly) {
  struct Case { std::string_view text; std::optional<OrderStatus> status; };
  const Case cases[] = {
      {"PENDING_NEW", OrderStatus::Rejected}, {"PENDING", OrderStatus::Created},
      {"PENDING_FILL", OrderStatus::Created}, {"live", OrderStatus::Created},
      {"match", OrderStatus::PartiallyFilled}, {"done", OrderStatus::Filled},
      {"CLOSED", OrderStatus::Filled},        {"EXPIRED", OrderStatus::Cancelled},
      {"canceled", OrderStatus::Cancelled},   {"PartiallyFilledCanceled", OrderStatus::PartiallyFilledCancelled},
      {"update", OrderStatus::Updated},       {"Canceled", std::nullopt},
      {"rejected", std::nullopt},             {"filled ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_order_status(c.text), c.status);
  }
  EXPECT_EQ(parse_direction("up"), std::nullopt);
  EXPECT_EQ(parse_time_in_force("GTX"), TimeInForce::PostOnly);
  EXPECT_EQ(parse_order_type_kind("post_only"), OrderTypeKind::LimitMaker);
}

TEST(OrderType, StopEqualityComparesTriggers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(OrderType::stop_market(Direction::Up, nan), OrderType::stop_market(Direction::Up, nan));
  EXPECT_EQ(OrderType::stop_market(Direction::Up, 2.5), OrderType::stop_market(Direction::Up, 2.5));
  EXPECT_NE(OrderType::stop_market(Direction::Up, 2.5), OrderType::stop_limit(Direction::Up, 2.5));
  EXPECT_EQ(OrderType::stop_market(Direction::Down, 101.5).debug(),
            "StopMarket { trigger_direction: Down, trigger_price: 101.5 }");
}
