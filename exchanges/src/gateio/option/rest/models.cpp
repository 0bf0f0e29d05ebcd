// Conversions of the Gate.io options replies to unified records.
#include "zt_exchanges/gateio/option/rest/models.hpp"

#include <cmath>
#include <limits>

#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/takes.hpp"
#include "zt_exchanges/gateio/futures.hpp"

namespace zt_exchanges::gateio::option::rest::models {

namespace {

using entities::Exchange;
constexpr Exchange kExchange = Exchange::GateIoOption;

// Decimal places of `value` as the unified record holds them; a value without decimal form (infinite, NaN) or
// with more places than the record holds fails.
zt_core::Result<std::uint8_t> places_of(double value, std::string_view what) {
  auto places = zt_core::utils::precision::get_decimal_place(value);
  if (!places || *places > 255)
    return zt_core::fail("the " + std::string{what} + " " + zt_core::text::debug(value) + " has no decimal places");
  return static_cast<std::uint8_t>(*places);
}

// The expiry second as a date; Gate.io sends seconds, the unified record holds the instant.
zt_core::Result<entities::DateTime> expiry_of(std::uint64_t seconds) {
  constexpr std::uint64_t kMaxSeconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
  if (seconds <= kMaxSeconds) {
    auto time = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(seconds * 1000));
    if (time) return *time;
  }
  return zt_core::fail("the expiration_time " + std::to_string(seconds) + " is beyond what a date holds");
}

template <class Record>
zt_core::Result<entities::UnifiedOrder<Record>> unified_order(const Record& record, Exchange exchange,
                                                              const common::SymbolInfoMap& symbols) {
  const auto it = symbols.find(record.contract);
  if (it == symbols.end()) return std::unexpected(futures::missing_symbol(record.contract, exchange));
  auto quantity = futures::quantity_of(record.size, it->second, record.contract);
  if (!quantity) return zt_core::failed(quantity);
  entities::UnifiedOrder<Record> order;
  order.exchange_order_id = entities::ExchangeOrderId{std::to_string(record.id)};
  order.client_order_id = entities::ClientOrderId{common::gateio_client_id(record.text)};
  order.symbol = record.contract;
  order.time_in_force = record.tif;
  order.side = futures::side_of(record.size);  // a size of 0 has no side
  order.order_type = futures::order_type_of(record.tif);
  order.exchange = kExchange;
  order.price = record.price;
  order.quantity = *quantity;
  order.is_reduce_only = false;
  order.orig = record;
  return order;
}

}  // namespace

zt_core::Result<entities::UnifiedSymbolInfo> into_unified(const SymbolInfoResult& contract) {
  auto symbol = entities::CurrencyPair::construct(contract.underlying, {"_"});
  if (!symbol) return zt_core::failed(symbol);
  if (auto step = places_of(contract.multiplier, "multiplier"); !step) return zt_core::failed(step);
  if (auto tick = places_of(contract.order_price_round, "order_price_round"); !tick) return zt_core::failed(tick);
  auto delivery = expiry_of(contract.expiration_time);
  if (!delivery) return zt_core::failed(delivery);
  entities::UnifiedSymbolInfo info;
  info.symbol = std::move(*symbol);
  info.option_info = entities::UnifiedOptionInfo{
      .price = contract.strike_price,
      .settle_coin = "USDT",
      .option_type = contract.is_call ? entities::OptionType::Call : entities::OptionType::Put,
      .delivery_time = *delivery};
  info.exchange = kExchange;
  info.tick_size = contract.order_price_round;
  info.max_qty = contract.multiplier * static_cast<double>(contract.order_size_max);
  info.min_qty = contract.multiplier * static_cast<double>(contract.order_size_min);
  // "order_size_min" and "order_size_max" count contracts; Gate.io lists no bound on an order's value.
  info.max_amount = std::numeric_limits<double>::max();
  info.min_amount = 0.0;
  info.quanto_multiplier = contract.multiplier;
  info.qty_step = contract.multiplier;  // an order is a whole number of contracts
  return info;
}

zt_core::Result<std::pair<std::string, entities::UnifiedSymbolInfo>> unified_entry(const SymbolInfoResult& contract) {
  auto info = into_unified(contract);
  if (!info) return zt_core::failed(info);
  return std::pair{contract.name, std::move(*info)};
}

zt_core::Result<entities::UnifiedOrder<CreateOrderResult>> into_unified(const CreateOrderResult& record,
                                                                        Exchange exchange,
                                                                        const common::SymbolInfoMap& symbols) {
  return unified_order(record, exchange, symbols);
}

zt_core::Result<entities::UnifiedOrder<CancelOrderResult>> into_unified(const CancelOrderResult& record,
                                                                        Exchange exchange,
                                                                        const common::SymbolInfoMap& symbols) {
  return unified_order(record, exchange, symbols);
}

zt_core::Result<entities::UnifiedOrder<GetOrderResult>> into_unified(const GetOrderResult& record, Exchange exchange,
                                                                     const common::SymbolInfoMap& symbols) {
  return unified_order(record, exchange, symbols);
}

zt_core::Result<entities::UnifiedPosition> into_unified(const Position& position, Exchange exchange,
                                                        const ContractMap& contracts) {
  const auto contract = contracts.find(position.contract);
  if (contract == contracts.end()) return std::unexpected(futures::missing_symbol(position.contract, exchange));
  auto symbol = entities::CurrencyPair::construct(position.contract, {"_"});
  if (!symbol) return zt_core::failed(symbol);
  auto quantity = futures::quantity_of(position.size, contract->second.multiplier, position.contract);
  if (!quantity) return zt_core::failed(quantity);
  entities::UnifiedPosition out;
  out.symbol = std::move(*symbol);
  out.quantity = *quantity;
  out.value = out.quantity * position.entry_price;
  out.entry_price = position.entry_price;
  out.cumulative_realized_pnl = position.realised_pnl;
  out.unrealized_pnl = position.unrealised_pnl;
  // Gate.io names no liquidation price for an options position; only a close order it placed to liquidate
  // ("is_liq") tells where the position goes. Any other close order is the holder's own.
  out.liquidation_price = position.close_order && position.close_order->is_liq ? position.close_order->price : 0.0;
  out.initial_margin = 0.0;
  out.leverage = 1.0;
  out.position_side = entities::one_way_side(position.size);
  out.exchange = kExchange;
  return out;
}

namespace detail {

void write_optional_integer_text(const std::optional<std::uint64_t>& value, zt_core::json::Writer& w) {
  if (!value) {
    w.null();
    return;
  }
  common::write_integer_text(*value, w);
}

}  // namespace detail

std::vector<entities::UnifiedBalance> into_unified(OptionsAccount account) {
  entities::UnifiedBalance balance;
  balance.exchange = kExchange;
  balance.coin = std::move(account.currency);
  balance.wallet_balance = account.total;
  balance.available_balance = account.available;
  balance.initial_margin = account.init_margin + account.order_margin;
  balance.maintenance_margin = account.maint_margin;
  return {std::move(balance)};
}

}  // namespace zt_exchanges::gateio::option::rest::models
