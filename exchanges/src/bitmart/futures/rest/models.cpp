// BitMart futures replies to unified records: contracts to instruments, and sizes counted in contracts to the
// unit the market's orders take, in exact decimals.
#include "zt_exchanges/bitmart/futures/rest/models.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zt_core/text/float.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/contracts.hpp"
#include "zt_exchanges/common/order_checks.hpp"

namespace zt_exchanges::bitmart::futures::rest::models {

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

// Volumes ("min_volume", "max_volume" and the step "vol_precision") count contracts; `unit` is what one contract
// counts in the unified record (its "contract_size" coins on linear, itself on inverse, whose orders count USD).
zt_core::Result<double> in_unit(double contracts, double unit, const SymbolInfoResult& record, std::string_view field) {
  auto quantity = common::contracts_quantity(contracts, unit);
  if (!quantity)
    return zt_core::fail("Unable to convert contract " + record.symbol + ": " + std::string{field} + " " +
                         zt_core::text::display_float(contracts) + " has no quantity: " + quantity.error().message());
  return quantity;
}

template <class Unit>
zt_core::Result<common::SymbolInfoMap> symbol_info(const ContractList& list, Exchange exchange, Unit unit_of) {
  common::SymbolInfoMap map;
  for (const SymbolInfoResult& record : list.data.symbols.read) {
    if (auto size = places(record.contract_size, record, "contract size"); !size) return zt_core::failed(size);
    if (auto tick = places(record.price_precision, record, "price precision"); !tick) return zt_core::failed(tick);
    const double unit = unit_of(record);
    auto lot = in_unit(record.vol_precision > 0 ? record.vol_precision : 1.0, unit, record, "vol_precision");
    if (!lot) return zt_core::failed(lot);
    auto least = in_unit(record.min_volume, unit, record, "min_volume");
    if (!least) return zt_core::failed(least);
    auto most = in_unit(record.max_volume, unit, record, "max_volume");
    if (!most) return zt_core::failed(most);
    UnifiedSymbolInfo info;
    info.symbol = entities::CurrencyPair{record.base_asset, record.quote_asset};
    info.exchange = exchange;
    info.tick_size = record.price_precision;  // the price step (0.1), despite its name
    info.qty_step = *lot;
    info.min_qty = *least;
    info.max_qty = record.max_volume > 0 ? *most : std::numeric_limits<double>::max();
    // BitMart lists no bound on a contract order's value.
    info.max_amount = std::numeric_limits<double>::max();
    info.min_amount = 0.0;
    info.quanto_multiplier = record.contract_size;
    map.insert_or_assign(record.symbol, std::move(info));
  }
  return map;
}

}  // namespace

zt_core::Result<common::SymbolInfoMap> linear_symbol_info(const ContractList& list) {
  return symbol_info(list, Exchange::BitmartLinear,
                     [](const SymbolInfoResult& record) { return record.contract_size; });
}

zt_core::Result<common::SymbolInfoMap> inverse_symbol_info(const ContractList& list) {
  return symbol_info(list, Exchange::BitmartInverse, [](const SymbolInfoResult&) { return 1.0; });
}

// ---- quantities ----------------------------------------------------------------------------------------------

namespace {

zt_core::Error no_whole_contract(double quantity, double contract_value) {
  std::string message = "The quantity is invalid: ";
  zt_core::text::append_debug_float(message, quantity);
  message += ", quantity must be greater: ";
  zt_core::text::append_debug_float(message, contract_value);
  return common::refused_figure(std::move(message));
}

}  // namespace

zt_core::Result<std::uint64_t> whole_contracts(double quantity, double contract_value) {
  // Written so that a NaN fails.
  if (!(quantity >= contract_value && contract_value > 0) || !std::isfinite(quantity))
    return std::unexpected(no_whole_contract(quantity, contract_value));
  auto whole = common::whole_contracts(quantity, contract_value);
  if (!whole || !(*whole >= 1.0) || *whole > static_cast<double>(std::uint64_t{1} << 53))
    return std::unexpected(no_whole_contract(quantity, contract_value));
  return static_cast<std::uint64_t>(*whole);
}

double quantity_of(double contracts, double contract_value) {
  auto quantity = common::contracts_quantity(contracts, contract_value);
  return quantity ? *quantity : contracts * contract_value;
}

// ---- orders --------------------------------------------------------------------------------------------------

namespace {

bool rests_at_price(entities::OrderTypeKind kind) {
  return kind == entities::OrderTypeKind::Limit || kind == entities::OrderTypeKind::LimitMaker;
}

}  // namespace

entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult record, const entities::OrderRequest& request,
                                                       std::string symbol, double quantity, Exchange exchange) {
  entities::UnifiedOrder<CreateOrderResult> order;
  order.exchange_order_id = entities::ExchangeOrderId{record.order_id};
  if (request.client_order_id) order.client_order_id = *request.client_order_id;
  order.symbol = std::move(symbol);
  order.time_in_force = request.time_in_force;
  order.side = request.side;
  order.order_type = request.order_type;
  order.exchange = exchange;
  if (rests_at_price(request.order_type.kind)) order.price = request.price;
  order.quantity = quantity;
  order.is_reduce_only = request.reduce_only;
  order.orig = std::move(record);
  return order;
}

entities::UnifiedOrder<CancelOrderResult> cancelled(CancelOrderResult record, const entities::OrderId& id,
                                                    std::string symbol, Exchange exchange) {
  entities::UnifiedOrder<CancelOrderResult> order;
  if (const auto* by_exchange = std::get_if<entities::ExchangeOrderId>(&id)) order.exchange_order_id = *by_exchange;
  if (const auto* by_client = std::get_if<entities::ClientOrderId>(&id)) order.client_order_id = *by_client;
  order.symbol = std::move(symbol);
  order.exchange = exchange;
  order.orig = std::move(record);
  return order;
}

entities::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult record, std::optional<double> contract_value,
                                                    Exchange exchange) {
  entities::UnifiedOrder<GetOrderResult> order;
  order.exchange_order_id = entities::ExchangeOrderId{record.order_id};
  order.client_order_id = entities::ClientOrderId{record.client_order_id};
  order.symbol = record.symbol;
  if (record.side == 1 || record.side == 2) order.side = entities::OrderSide::Buy;
  if (record.side == 3 || record.side == 4) order.side = entities::OrderSide::Sell;
  if (record.type == "limit") order.order_type = entities::OrderType::limit();
  if (record.type == "market") order.order_type = entities::OrderType::market();
  order.exchange = exchange;
  order.price = record.price;
  if (contract_value) order.quantity = quantity_of(record.size, *contract_value);
  order.is_reduce_only = record.side == 2 || record.side == 3;
  order.orig = std::move(record);
  return order;
}

// ---- account -------------------------------------------------------------------------------------------------

zt_core::Result<entities::UnifiedPosition> into_unified(const PositionResult& record, entities::CurrencyPair pair,
                                                        double contract_value, Exchange exchange) {
  if (record.position_type != 1 && record.position_type != 2)
    return zt_core::fail("Unable to read the position of " + record.symbol + ": position_type " +
                         std::to_string(record.position_type) + " is neither 1 (long) nor 2 (short)");
  entities::UnifiedPosition position;
  position.symbol = std::move(pair);
  position.quantity = quantity_of(std::abs(record.current_amount), contract_value);
  position.value = position.quantity * record.entry_price;
  position.entry_price = record.entry_price;
  position.cumulative_realized_pnl = record.realized_value;
  position.unrealized_pnl = record.unrealized_value;
  const bool long_side = record.position_type == 1;
  const bool one_way = record.position_mode == "one_way_mode";
  using entities::PositionSide;
  if (position.quantity == 0) {
    position.position_side = PositionSide::Closed;
  } else if (one_way) {
    position.position_side = long_side ? PositionSide::OneWayLong : PositionSide::OneWayShort;
  } else {
    position.position_side = long_side ? PositionSide::HedgeLong : PositionSide::HedgeShort;
  }
  if (record.margin_type == "Cross" || record.margin_type == "cross") position.margin = entities::PositionMargin::Cross;
  if (record.margin_type == "Isolated" || record.margin_type == "isolated")
    position.margin = entities::PositionMargin::Isolated;
  position.leverage = record.leverage;
  position.exchange = exchange;
  constexpr auto kLatest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (record.timestamp != 0 && record.timestamp <= kLatest) {
    auto time = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(record.timestamp));
    if (time) position.updated_time = *time;
  }
  return position;
}

std::vector<entities::UnifiedBalance> into_unified(zt_core::json::Records<GetBalanceResult> assets, Exchange exchange,
                                                  const common::Unconverted& unread) {
  std::vector<entities::UnifiedBalance> balances;
  balances.reserve(assets.read.size());
  for (const GetBalanceResult& asset : unread.read(std::move(assets)))
    balances.push_back(entities::UnifiedBalance{.exchange = exchange,
                                                .coin = asset.currency,
                                                .wallet_balance = asset.equity,
                                                .available_balance = asset.available_balance,
                                                .initial_margin = asset.position_deposit,
                                                .margin_balance = asset.equity,
                                                .maintenance_margin = std::nullopt});
  return balances;
}

// ---- market data ---------------------------------------------------------------------------------------------

namespace {

std::vector<entities::Level> levels_of(const std::vector<DepthLevel>& side, double contract_value,
                                       std::optional<std::size_t> levels) {
  const std::size_t count = std::min(side.size(), levels.value_or(side.size()));
  std::vector<entities::Level> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(entities::Level{side[i].price, quantity_of(side[i].volume, contract_value)});
  return out;
}

}  // namespace

zt_core::Result<entities::UnifiedOrderBook> into_unified(const OrderBookSnapshot& book, entities::CurrencyPair pair,
                                                         double contract_value, std::optional<std::size_t> levels,
                                                         Exchange exchange) {
  if (book.timestamp > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return zt_core::fail("Unable to read the book of " + book.symbol + ": timestamp " +
                         std::to_string(book.timestamp) + " is out of range");
  auto time = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(book.timestamp));
  if (!time) return zt_core::failed(time);
  entities::UnifiedOrderBook unified;
  unified.symbol = std::move(pair);
  unified.bids = levels_of(book.bids, contract_value, levels);
  unified.asks = levels_of(book.asks, contract_value, levels);
  unified.time = *time;
  unified.exchange = exchange;
  return unified;
}

namespace detail {
void write_decimal_text(const double& value, zt_core::json::Writer& w) {
  w.string(zt_core::text::display_float(value));
}
}  // namespace detail

}  // namespace zt_exchanges::bitmart::futures::rest::models
