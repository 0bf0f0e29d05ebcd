// Order enumerations: wire forms per exchange, the lenient status spellings and the JSON forms.
#include <gtest/gtest.h>

#include <limits>

#include "domain/support.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/text/debug.hpp"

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

namespace json = zt_core::json;
using domain_test::error_of;

TEST(OrderEnumsJson, ReadersAcceptTheirSpellingsOnly) {
  EXPECT_EQ(json::from_str<OrderStatus>(R"("PENDING_NEW")"), OrderStatus::Rejected);
  EXPECT_EQ(json::from_str<OrderStatus>(R"({"live":null})"), OrderStatus::Created);
  EXPECT_EQ(json::from_str<OrderSide>(R"({"Buy":null})"), OrderSide::Buy);
  EXPECT_EQ(json::from_str<OrderSide>(R"("sell")"), OrderSide::Sell);
  EXPECT_EQ(json::from_str<TimeInForce>(R"("GOOD_TILL_CANCELED")"), TimeInForce::GTC);
  EXPECT_EQ(json::from_str<TimeInForce>(R"("poc")"), TimeInForce::PostOnly);
  EXPECT_EQ(json::from_str<Direction>(R"("Down")"), Direction::Down);
  EXPECT_EQ(json::from_str<TriggerByType>(R"("LastPrice")"), TriggerByType::LastPrice);
  EXPECT_EQ(json::from_str<OrderType>(R"("Block trade-Limit")"), OrderType::of(OrderTypeKind::BlockTradeLimit));
  EXPECT_EQ(json::from_str<OrderType>(R"({"post_only":null})"), OrderType::of(OrderTypeKind::LimitMaker));

  struct Case { std::string error, expected; };
  const Case cases[] = {
      {error_of<OrderStatus>(R"("Canceled")"),
       "unknown variant `Canceled`, expected one of `Created`, `PartiallyFilled`, `PartiallyFilledCancelled`, "
       "`Filled`, `Cancelled`, `Untriggered`, `Triggered`, `Deactivated`, `Active`, `Rejected`, `Updated`, "
       "`CancelRejected`, `ReplaceRejected`, `UselessStatus` at line 1 column 10"},
      {error_of<OrderSide>(R"({"Buy":1})"), "invalid type: integer `1`, expected unit at line 1 column 8"},
      {error_of<OrderSide>(R"({"BUY":null,"SELL":null})"), "expected value at line 1 column 11"},
      {error_of<OrderSide>("true"), "expected value at line 1 column 1"},
      {error_of<TriggerByType>(R"("markPrice")"),
       "unknown variant `markPrice`, expected one of `MarkPrice`, `IndexPrice`, `LastPrice`, `UNKNOWN` at line 1 "
       "column 11"},
      {error_of<TimeInForce>(R"("Gtc")"),
       "unknown variant `Gtc`, expected one of `GTC`, `IOC`, `FOK`, `PostOnly`, `UNKNOWN` at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
  // The JSON form of a direction is its value name only: the lower-case text form is refused.
  const std::string up = error_of<Direction>(R"("up")");
  EXPECT_EQ(up.rfind("unknown variant `up`, expected ", 0), 0u) << up;
  EXPECT_NE(up.find("`Up`"), std::string::npos) << up;
}

TEST(OrderEnumsJson, WritersAndDebugUseValueNames) {
  EXPECT_EQ(json::to_string(OrderStatus::PartiallyFilledCancelled), R"("PartiallyFilledCancelled")");
  EXPECT_EQ(json::to_string(TimeInForce::PostOnly), R"("PostOnly")");
  EXPECT_EQ(json::to_string(Direction::Up), R"("Up")");
  EXPECT_EQ(json::to_string(OrderType::of(OrderTypeKind::LimitMaker)), R"("LimitMaker")");
  EXPECT_EQ(zt_core::text::debug(TriggerByType::MarkPrice), "MarkPrice");
  EXPECT_EQ(zt_core::text::debug(SpotMarginType::AutoRepay), "AutoRepay");
  EXPECT_EQ(zt_core::text::debug(OrderType::stop_limit(Direction::Up, 2.0)),
            "StopLimit { trigger_direction: Up, trigger_price: 2.0 }");
}

TEST(OrderTypeJson, StopVariantsCarryTheirTrigger) {
  const auto stop = OrderType::stop_market(Direction::Down, 101.5);
  EXPECT_EQ(json::to_string(stop), R"({"StopMarket":{"trigger_direction":"Down","trigger_price":101.5}})");
  struct Case { std::string_view text; OrderType expected; };
  const Case accepted[] = {
      {R"({"StopMarket":{"trigger_direction":"Down","trigger_price":101.5}})", stop},
      {R"({"stop_market":{"trigger_price":101.5,"extra":[1],"trigger_direction":"Down"}})", stop},
      {R"({"STOP_LIMIT":["Up",7]})", OrderType::stop_limit(Direction::Up, 7.0)},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    auto type = json::from_str<OrderType>(c.text);
    ASSERT_TRUE(type.has_value()) << type.error().to_string();
    EXPECT_EQ(*type, c.expected);
  }
  struct Refusal { std::string_view text, error; };
  const Refusal refused[] = {
      {R"("StopMarket")", "invalid type: unit variant, expected struct variant at line 1 column 12"},
      {R"("stop_limit")", "invalid type: unit variant, expected struct variant at line 1 column 12"},
      {R"({"StopLimit":5})",
       "invalid type: integer `5`, expected struct variant OrderType::StopLimit at line 1 column 14"},
      {R"({"StopMarket":{"trigger_direction":"Up"}})", "missing field `trigger_price` at line 1 column 40"},
      {R"({"StopMarket":{"trigger_direction":"Up","trigger_price":1,"trigger_price":2}})",
       "duplicate field `trigger_price` at line 1 column 73"},
      {R"({"StopMarket":["Up"]})",
       "invalid length 1, expected struct variant OrderType::StopMarket with 2 elements at line 1 column 20"},
      {R"({"StopMarket":{"trigger_direction":"Up","trigger_price":"1"}})",
       "invalid type: string \"1\", expected f64 at line 1 column 59"},
      {R"({"Limit":{"trigger_direction":"Up","trigger_price":1}})",
       "invalid type: map, expected unit at line 1 column 9"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of<OrderType>(c.text), c.error);
  }
}
