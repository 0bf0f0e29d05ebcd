// MEXC contract replies to unified records.
#include "zt_exchanges/mexc/futures/rest/models.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "zt_core/text/excerpt.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/decimal.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/contracts.hpp"
#include "zt_exchanges/common/inverse.hpp"
#include "zt_exchanges/mexc/error_handler.hpp"

namespace zt_exchanges::mexc::futures::rest::models {

namespace {

using entities::Exchange;
using entities::UnifiedSymbolInfo;
using zt_core::utils::precision::get_decimal_place;

zt_core::Result<std::uint8_t> places(double value, const SymbolInfoResult& record, std::string_view field) {
  auto decimals = get_decimal_place(value);
  if (!decimals)
    return zt_core::fail("Unable to convert contract " + record.symbol + ": " + std::string{field} + " " +
                         zt_core::text::display_float(value) + " has no decimal places");
  return static_cast<std::uint8_t>(*decimals);
}

// The fields both markets fill alike.
// The lot and the least and most of an order are record_lot's; MEXC lists no bound on an order's value.
zt_core::Result<UnifiedSymbolInfo> common_info(const SymbolInfoResult& record, Exchange exchange) {
  if (auto tick = places(record.price_unit, record, "price unit"); !tick) return zt_core::failed(tick);
  UnifiedSymbolInfo info;
  info.symbol = entities::CurrencyPair{record.base_asset, record.quote_asset};
  info.exchange = exchange;
  info.tick_size = record.price_unit;
  info.max_amount = std::numeric_limits<double>::max();
  info.min_amount = 0.0;
  return info;
}

// The least, the most and the lot of a contract's orders in `unit` (coins of a contract on linear, 1 on inverse),
// exact where the decimals hold them, and the contract size as the multiplier.
zt_core::Result<void> record_lot(UnifiedSymbolInfo& info, const SymbolInfoResult& record, double unit) {
  const auto in_unit = [&](double contracts, std::string_view field) -> zt_core::Result<double> {
    auto quantity = common::contracts_quantity(contracts, unit);
    if (!quantity)
      return zt_core::fail("Unable to convert contract " + record.symbol + ": " + std::string{field} + " " +
                           zt_core::text::display_float(contracts) + " has no quantity: " +
                           quantity.error().message());
    return quantity;
  };
  auto step = volume_step(record);
  if (!step) return zt_core::failed(step);
  auto lot = in_unit(*step, "volume step");
  if (!lot) return zt_core::failed(lot);
  auto least = in_unit(record.min_vol, "minVol");
  if (!least) return zt_core::failed(least);
  auto most = in_unit(record.max_vol, "maxVol");
  if (!most) return zt_core::failed(most);
  info.qty_step = *lot;
  info.min_qty = *least;
  info.max_qty = *most;
  info.quanto_multiplier = record.contract_size;
  return {};
}

template <class Unit>
zt_core::Result<common::SymbolInfoMap> symbol_info(const ContractList& list, Exchange exchange, Unit unit_of) {
  common::SymbolInfoMap map;
  for (const SymbolInfoResult& record : list.data.read) {
    auto info = common_info(record, exchange);
    if (!info) return zt_core::failed(info);
    if (auto lot = record_lot(*info, record, unit_of(record)); !lot) return zt_core::failed(lot);
    map.insert_or_assign(record.symbol, std::move(*info));
  }
  return map;
}

// "side": 1 open long, 2 close short, 3 open short, 4 close long. A close is a reduce-only order.
struct Side {
  entities::OrderSide side;
  bool reduce_only;
};
zt_core::Result<Side> side_of(std::int32_t side) {
  switch (side) {
    case 1: return Side{entities::OrderSide::Buy, false};
    case 2: return Side{entities::OrderSide::Buy, true};
    case 3: return Side{entities::OrderSide::Sell, false};
    case 4: return Side{entities::OrderSide::Sell, true};
    default: return zt_core::fail("Unknown MEXC order side: " + std::to_string(side));
  }
}

// "orderType": 1 limit, 2 post-only, 3 IOC, 4 FOK, 5 market, 6 market converted to a limit at the current price.
struct Type {
  entities::OrderType type;
  std::optional<entities::TimeInForce> time_in_force;
};
zt_core::Result<Type> type_of(std::int32_t order_type) {
  using entities::OrderType;
  using entities::TimeInForce;
  switch (order_type) {
    case 1: return Type{OrderType::limit(), TimeInForce::GTC};
    case 2: return Type{OrderType::limit(), TimeInForce::PostOnly};
    case 3: return Type{OrderType::limit(), TimeInForce::IOC};
    case 4: return Type{OrderType::limit(), TimeInForce::FOK};
    case 5:
    case 6: return Type{OrderType::market(), std::nullopt};
    default: return zt_core::fail("Unknown MEXC order type: " + std::to_string(order_type));
  }
}

zt_core::Result<std::optional<entities::PositionSide>> position_side_of(const PositionData& record) {
  switch (record.position_type) {
    case 1: return std::optional{entities::PositionSide::HedgeLong};
    case 2: return std::optional{entities::PositionSide::HedgeShort};
    default: return zt_core::fail("Unknown MEXC position type: " + std::to_string(record.position_type));
  }
}

zt_core::Result<entities::PositionMargin> margin_of(std::int32_t open_type) {
  if (open_type == 1) return entities::PositionMargin::Isolated;
  if (open_type == 2) return entities::PositionMargin::Cross;
  return zt_core::fail("Unknown MEXC open type: " + std::to_string(open_type));
}

zt_core::Result<std::vector<entities::Level>> levels_of(const std::vector<std::vector<double>>& levels, double unit) {
  std::vector<entities::Level> out;
  out.reserve(levels.size());
  for (const std::vector<double>& level : levels) {
    if (level.size() < 2) return zt_core::fail("A MEXC depth level holds no price and volume");
    auto quantity = quantity_of(level[1], unit);
    if (!quantity) return zt_core::failed(quantity);
    out.push_back(entities::Level{.price = level[0], .quantity = *quantity});
  }
  return out;
}

}  // namespace

zt_core::Result<void> check_envelope(const ContractList& list) {
  if (list.success && list.code == 0) return {};
  return zt_core::fail("MEXC refused the contract list: code " + std::to_string(list.code) + ", success " +
                       (list.success ? "true" : "false"));
}

zt_core::Result<common::SymbolInfoMap> linear_symbol_info(const ContractList& list) {
  return symbol_info(list, entities::Exchange::MexcLinear,
                     [](const SymbolInfoResult& record) { return record.contract_size; });
}

zt_core::Result<common::SymbolInfoMap> inverse_symbol_info(const ContractList& list) {
  return symbol_info(list, entities::Exchange::MexcInverse, [](const SymbolInfoResult&) { return 1.0; });
}

zt_core::Result<double> volume_step(const SymbolInfoResult& contract) {
  if (contract.vol_unit > 0) return static_cast<double>(contract.vol_unit);
  auto step = zt_core::utils::Decimal::from_parts(1, contract.vol_scale, false);
  if (!step) return zt_core::failed(step);
  return step->to_double();
}

zt_core::Result<double> quantity_of(double contracts, double unit) {
  return common::contracts_quantity(contracts, unit);
}

zt_core::Result<entities::UnifiedOrder<GetOrderResult>> into_unified(GetOrderResult record, std::optional<double> unit,
                                                                     entities::Exchange exchange) {
  auto side = side_of(record.side);
  if (!side) return zt_core::failed(side);
  auto type = type_of(record.order_type);
  if (!type) return zt_core::failed(type);
  std::optional<double> quantity;
  if (unit) {
    auto converted = quantity_of(record.vol, *unit);
    if (!converted) return zt_core::failed(converted);
    quantity = *converted;
  }
  entities::UnifiedOrder<GetOrderResult> order;
  order.exchange_order_id = entities::ExchangeOrderId{std::to_string(record.order_id)};
  order.client_order_id = entities::ClientOrderId{record.external_oid.value_or("")};
  order.symbol = record.symbol;
  order.time_in_force = type->time_in_force;
  order.side = side->side;
  order.order_type = type->type;
  order.exchange = exchange;
  order.price = record.price;
  order.quantity = quantity;
  order.is_reduce_only = side->reduce_only;
  order.orig = std::move(record);
  return order;
}

zt_core::Result<entities::UnifiedPosition> into_unified(const PositionData& record, double unit,
                                                        const common::SymbolInfoMap& symbols,
                                                        entities::Exchange exchange) {
  const auto found = symbols.find(record.symbol);
  if (found == symbols.end())
    return zt_core::fail("Symbol " + zt_core::text::unquoted_excerpt(record.symbol) + " not found");
  auto side = position_side_of(record);
  if (!side) return zt_core::failed(side);
  auto margin = margin_of(record.open_type);
  if (!margin) return zt_core::failed(margin);
  auto quantity = quantity_of(record.hold_vol, unit);
  if (!quantity) return zt_core::failed(quantity);
  std::optional<zt_core::utils::time::DateTime> updated;
  if (record.update_time) {
    if (*record.update_time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return zt_core::fail("The update time of MEXC position " + record.symbol + " is out of range");
    auto time = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(*record.update_time));
    if (!time) return zt_core::failed(time);
    updated = *time;
  }
  // An inverse contract is worth its contract size in USD and its money is in the coin; "im" is MEXC's own
  // margin figure, already in the settlement coin.
  const double value =
      exchange == entities::Exchange::MexcInverse
          ? common::inverse_value(*quantity * found->second.quanto_multiplier.value_or(1.0), record.hold_avg_price)
          : *quantity * record.hold_avg_price;
  return entities::UnifiedPosition{
      .symbol = found->second.symbol,
      .quantity = *quantity,
      .value = value,
      .entry_price = record.hold_avg_price,
      .cumulative_realized_pnl = record.realised,
      .unrealized_pnl = 0.0,  // the position list carries none: it needs the fair price
      .liquidation_price = record.liquidate_price,
      .position_side = *quantity > 0 ? **side : entities::PositionSide::Closed,
      .margin = *margin,
      .initial_margin = record.im,
      .leverage = record.leverage,
      .exchange = exchange,
      .updated_time = updated};
}

zt_core::Result<entities::UnifiedOrder<CancelOrderResult>> cancel_into_unified(std::vector<CancelOrderResult> outcomes,
                                                                               std::uint64_t order_id,
                                                                               std::string symbol,
                                                                               entities::Exchange exchange) {
  const auto found = std::ranges::find(outcomes, std::optional{order_id}, &CancelOrderResult::order_id);
  if (found == outcomes.end())
    return zt_core::fail("MEXC named no outcome for the cancel of order " + std::to_string(order_id));
  if (found->error_code != 0)
    return std::unexpected(error::futures_error(found->error_code, found->error_msg).into_error());
  entities::UnifiedOrder<CancelOrderResult> order;
  order.exchange_order_id = entities::ExchangeOrderId{std::to_string(order_id)};
  order.symbol = std::move(symbol);
  order.exchange = exchange;
  order.orig = std::move(*found);
  return order;
}

std::vector<entities::UnifiedBalance> into_unified(const std::vector<AssetData>& assets,
                                                   entities::Exchange exchange) {
  std::vector<entities::UnifiedBalance> balances;
  balances.reserve(assets.size());
  for (const AssetData& asset : assets) {
    entities::UnifiedBalance balance;
    balance.exchange = exchange;
    balance.coin = asset.currency;
    balance.wallet_balance = asset.equity;
    balance.available_balance = asset.available_balance;
    balance.initial_margin = asset.position_margin;
    balances.push_back(std::move(balance));
  }
  return balances;
}

zt_core::Result<entities::UnifiedOrderBook> into_unified(const DepthData& depth, double unit,
                                                         entities::CurrencyPair pair, entities::Exchange exchange) {
  auto bids = levels_of(depth.bids, unit);
  if (!bids) return zt_core::failed(bids);
  auto asks = levels_of(depth.asks, unit);
  if (!asks) return zt_core::failed(asks);
  zt_core::utils::time::DateTime time = std::chrono::system_clock::now();
  if (depth.timestamp && *depth.timestamp <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    if (auto at = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(*depth.timestamp)))
      time = *at;
  }
  return entities::UnifiedOrderBook{.update_id = depth.version,
                                    .symbol = std::move(pair),
                                    .bids = std::move(*bids),
                                    .asks = std::move(*asks),
                                    .time = time,
                                    .exchange = exchange};
}

}  // namespace zt_exchanges::mexc::futures::rest::models
