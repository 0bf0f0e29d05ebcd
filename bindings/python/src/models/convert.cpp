// Conversions between the Python model values and the core and library records. No Python here: these run
// inside the engine's tasks, before a result is handed to Python.
#include <array>
#include <chrono>
#include <limits>
#include <utility>

#include <fmt/core.h>

#include "models/enum_names.hpp"
#include "models/types.hpp"

namespace kestrelia::models {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// The core exchange of each Python Exchange, in Python order.
constexpr std::array kCoreExchanges{
    core::Exchange::BinanceSpot,   core::Exchange::BinanceLinear, core::Exchange::BinanceInverse,
    core::Exchange::BybitSpot,     core::Exchange::BybitLinear,   core::Exchange::BybitInverse,
    core::Exchange::OkxSpot,       core::Exchange::OkxLinear,     core::Exchange::OkxInverse,
    core::Exchange::KucoinSpot,    core::Exchange::KucoinLinear,  core::Exchange::KucoinInverse,
    core::Exchange::GateIoSpot,    core::Exchange::GateIoLinear,  core::Exchange::GateIoInverse,
    core::Exchange::ZoomexLinear,  core::Exchange::ZoomexInverse,
};
static_assert(kCoreExchanges.size() == enum_count<Exchange>);

// The Python OrderStatus of each core status, in core order; UselessStatus has none.
constexpr std::array<std::optional<OrderStatus>, 14> kStatusFromCore{
    OrderStatus::Created,       OrderStatus::PartiallyFilled, OrderStatus::PartiallyFilledCancelled,
    OrderStatus::Filled,        OrderStatus::Cancelled,       OrderStatus::Untriggered,
    OrderStatus::Triggered,     OrderStatus::Deactivated,     OrderStatus::Active,
    OrderStatus::Rejected,      OrderStatus::Updated,         OrderStatus::CancelRejected,
    OrderStatus::ReplaceRejected, std::nullopt,
};

zt_core::Error no_counterpart(std::string_view what, std::string_view value) {
  return zt_core::Error{fmt::format("The {} {} has no counterpart in kestrelia.models", what, value)};
}

}  // namespace

std::string_view debug_name(Exchange exchange) noexcept {
  return EnumNames<Exchange>::values[static_cast<std::size_t>(exchange)][0];
}
std::string_view debug_name(RuntimeMode mode) noexcept {
  return EnumNames<RuntimeMode>::values[static_cast<std::size_t>(mode)][0];
}

Timestamp Timestamp::from(DateTime time) noexcept {
  const std::int64_t count = time.time_since_epoch().count();
  std::int64_t seconds = count / kNanosPerSecond;
  std::int64_t nanos = count % kNanosPerSecond;
  if (nanos < 0) {  // floor towards the past, so the fraction is never negative
    --seconds;
    nanos += kNanosPerSecond;
  }
  return Timestamp{seconds, static_cast<std::uint32_t>(nanos)};
}

std::optional<std::int64_t> Timestamp::unix_nanos() const noexcept {
  const __int128 count = static_cast<__int128>(seconds) * kNanosPerSecond + nanos;
  if (count < std::numeric_limits<std::int64_t>::min() || count > std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  return static_cast<std::int64_t>(count);
}

Result<DateTime> Timestamp::to_date_time() const {
  const auto count = unix_nanos();
  if (!count) {
    return fail("lies outside the supported range 1677-09-21T00:12:43.145224192Z to "
                "2262-04-11T23:47:16.854775807Z");
  }
  return DateTime{std::chrono::nanoseconds{*count}};
}

core::Exchange to_core(Exchange exchange) noexcept { return kCoreExchanges[static_cast<std::size_t>(exchange)]; }

core::Environment to_core(Environment environment) noexcept {
  switch (environment) {
    case Environment::Testnet: return core::Environment::Testnet;
    case Environment::Demo: return core::Environment::Demo;
    case Environment::Mainnet: break;
  }
  return core::Environment::Mainnet;
}

core::OrderSide to_core(OrderSide side) noexcept {
  return side == OrderSide::Buy ? core::OrderSide::Buy : core::OrderSide::Sell;
}
core::OrderType to_core(OrderType type) noexcept {
  switch (type) {
    case OrderType::Limit: return core::OrderType::limit();
    case OrderType::LimitMaker: return core::OrderType::of(core::OrderTypeKind::LimitMaker);
    case OrderType::BlockTrade: return core::OrderType::of(core::OrderTypeKind::BlockTrade);
    case OrderType::BlockTradeLimit: return core::OrderType::of(core::OrderTypeKind::BlockTradeLimit);
    case OrderType::Market: break;
  }
  return core::OrderType::market();
}
core::TimeInForce to_core(TimeInForce tif) noexcept { return static_cast<core::TimeInForce>(tif); }
core::Direction to_core(Direction direction) noexcept {
  return direction == Direction::Up ? core::Direction::Up : core::Direction::Down;
}
core::CurrencyPair to_core(const Symbol& symbol) { return core::CurrencyPair{symbol.base, symbol.quote}; }

Result<Exchange> from_core(core::Exchange exchange) {
  for (std::size_t i = 0; i < kCoreExchanges.size(); ++i)
    if (kCoreExchanges[i] == exchange) return static_cast<Exchange>(i);
  return std::unexpected(no_counterpart("exchange", core::to_string(exchange)));
}

Result<OrderType> from_core(const core::OrderType& type) {
  switch (type.kind) {
    case core::OrderTypeKind::Market:
    case core::OrderTypeKind::StopMarket: return OrderType::Market;
    case core::OrderTypeKind::Limit:
    case core::OrderTypeKind::StopLimit: return OrderType::Limit;
    case core::OrderTypeKind::LimitMaker: return OrderType::LimitMaker;
    case core::OrderTypeKind::BlockTrade: return OrderType::BlockTrade;
    case core::OrderTypeKind::BlockTradeLimit: return OrderType::BlockTradeLimit;
  }
  return std::unexpected(no_counterpart("order type", type.to_string()));
}

Result<TimeInForce> from_core(core::TimeInForce tif) {
  if (tif == core::TimeInForce::UNKNOWN) return std::unexpected(no_counterpart("time in force", core::to_string(tif)));
  return static_cast<TimeInForce>(tif);
}

Result<OrderStatus> from_core(core::OrderStatus status) {
  const auto index = static_cast<std::size_t>(status);
  if (index < kStatusFromCore.size() && kStatusFromCore[index]) return *kStatusFromCore[index];
  return std::unexpected(no_counterpart("order status", core::to_string(status)));
}

Result<Interval> from_core(core::Interval interval) {
  if (interval == core::Interval::Tick) return std::unexpected(no_counterpart("interval", core::to_string(interval)));
  return static_cast<Interval>(static_cast<std::uint8_t>(interval) - 1);
}

OrderSide from_core(core::OrderSide side) noexcept {
  return side == core::OrderSide::Buy ? OrderSide::Buy : OrderSide::Sell;
}
Direction from_core(core::Direction direction) noexcept {
  return direction == core::Direction::Up ? Direction::Up : Direction::Down;
}
PositionSide from_core(core::PositionSide side) noexcept { return static_cast<PositionSide>(side); }
PositionMargin from_core(core::PositionMargin margin) noexcept {
  return margin == core::PositionMargin::Cross ? PositionMargin::Cross : PositionMargin::Isolated;
}
Symbol from_core(const core::CurrencyPair& pair) { return Symbol{pair.base, pair.quote}; }

Result<OrderResponse> from_core(zt_core::domain::exchanges::rest_caller::OrderResponse response) {
  auto exchange = from_core(response.exchange);
  if (!exchange) return std::unexpected(exchange.error());
  return OrderResponse{*exchange, std::move(response.exchange_order_id.value),
                       std::move(response.client_order_id.value)};
}

Result<OrderUpdate> from_core(core::UnifiedOrderUpdate update) {
  auto order_type = from_core(update.order_type);
  if (!order_type) return std::unexpected(order_type.error());
  auto tif = from_core(update.time_in_force);
  if (!tif) return std::unexpected(tif.error());
  auto status = from_core(update.status);
  if (!status) return std::unexpected(status.error());
  auto exchange = from_core(update.exchange);
  if (!exchange) return std::unexpected(exchange.error());
  return OrderUpdate{
      .symbol = Symbol{std::move(update.symbol.base), std::move(update.symbol.quote)},
      .order_type = *order_type,
      .side = from_core(update.side),
      .time_in_force = *tif,
      .exchange_order_id = std::move(update.exchange_order_id),
      .order_time = Timestamp::from(update.order_time),
      .updated_time = Timestamp::from(update.updated_time),
      .size = update.size,
      .filled_size = update.filled_size,
      .remain_size = update.remain_size,
      .price = update.price,
      .client_order_id = std::move(update.client_order_id),
      .status = *status,
      .exchange = *exchange,
      .is_reduce_only = update.is_reduce_only,
      .is_hedge_mode = update.is_hedge_mode,
  };
}

Result<ExchangePosition> from_core(core::UnifiedPosition position) {
  auto exchange = from_core(position.exchange);
  if (!exchange) return std::unexpected(exchange.error());
  std::optional<PositionMargin> margin;
  if (position.margin) margin = from_core(*position.margin);
  return ExchangePosition{
      .symbol = Symbol{std::move(position.symbol.base), std::move(position.symbol.quote)},
      .quantity = position.quantity,
      .value = position.value,
      .entry_price = position.entry_price,
      .cumulative_realized_pnl = position.cumulative_realized_pnl,
      .unrealized_pnl = position.unrealized_pnl,
      .liquidation_price = position.liquidation_price,
      .position_side = from_core(position.position_side),
      .margin = margin,
      .initial_margin = position.initial_margin,
      .leverage = position.leverage,
      .exchange = *exchange,
  };
}

Result<Balance> from_core(core::UnifiedBalance balance) {
  auto exchange = from_core(balance.exchange);
  if (!exchange) return std::unexpected(exchange.error());
  return Balance{*exchange,
                 std::move(balance.coin),
                 balance.wallet_balance,
                 balance.available_balance,
                 balance.initial_margin,
                 balance.margin_balance,
                 balance.maintenance_margin};
}

Result<Order> from_core(core::UnifiedGetOrder order) {
  auto exchange = from_core(order.exchange);
  if (!exchange) return std::unexpected(exchange.error());
  std::optional<TimeInForce> tif;
  if (order.time_in_force) {
    auto converted = from_core(*order.time_in_force);
    if (!converted) return std::unexpected(converted.error());
    tif = *converted;
  }
  std::optional<OrderType> order_type;
  if (order.order_type) {
    auto converted = from_core(*order.order_type);
    if (!converted) return std::unexpected(converted.error());
    order_type = *converted;
  }
  std::optional<OrderSide> side;
  if (order.side) side = from_core(*order.side);
  // The open-order record of the unified interface carries price and quantity as plain numbers, an absent
  // value meaning 0.0; the core record keeps them optional, so the same rule applies here.
  return Order{
      .exchange_order_id = std::move(order.exchange_order_id.value),
      .client_order_id = std::move(order.client_order_id.value),
      .symbol = std::move(order.symbol),
      .time_in_force = tif,
      .side = side,
      .order_type = order_type,
      .exchange = *exchange,
      .price = order.price.value_or(0.0),
      .quantity = order.quantity.value_or(0.0),
      .is_reduce_only = order.is_reduce_only,
  };
}

ActiveOrder from_library(kestrelia::trader::ActiveOrder order) {
  return ActiveOrder{
      .params = ActiveOrderParams{order.params.quantity, order.params.take_profit, order.params.stop_loss,
                                  from_core(order.params.side)},
      .client_order_id = std::move(order.client_order_id),
  };
}

OpenedTrade from_library(const kestrelia::trader::Trade& trade) {
  return OpenedTrade{trade.quantity, from_core(trade.side), trade.entry_price, Timestamp::from(trade.entry_time)};
}

Position from_library(const kestrelia::trader::Position& position) {
  return Position{PositionData{position.long_side.quantity, position.long_side.avg_price},
                  PositionData{position.short_side.quantity, position.short_side.avg_price}};
}

FloatWithTime from_library(const kestrelia::trader::ValueWithTime<double>& value) noexcept {
  return FloatWithTime{value.value, Timestamp::from(value.timestamp)};
}

kestrelia::strategy::OrderParams to_library(const OrderParams& params) {
  std::optional<kestrelia::strategy::StopParams> stop;
  if (params.stop) stop = kestrelia::strategy::StopParams{params.stop->trigger_price, to_core(params.stop->trigger_direction)};
  return kestrelia::strategy::OrderParams{
      .side = to_core(params.side),
      .quantity = params.quantity,
      .limit = params.limit,
      .stop = stop,
      .reduce = params.reduce,
      .symbol = to_core(params.symbol),
      .market_price = params.market_price,
  };
}

}  // namespace kestrelia::models
