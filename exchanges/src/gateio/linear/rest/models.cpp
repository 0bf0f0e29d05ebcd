// Conversions of the Gate.io USDT-settled futures replies to unified records.
#include "zt_exchanges/gateio/linear/rest/models.hpp"

#include <cmath>
#include <limits>

#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::gateio::linear::rest::models {

namespace {

using entities::Exchange;
constexpr Exchange kExchange = Exchange::GateIoLinear;

// The first two pieces of `name` split at "_", empty pieces kept ("BTC__USDT" gives "BTC" and "").
zt_core::Result<entities::CurrencyPair> pair_of_name(std::string_view name) {
  const std::size_t first = name.find('_');
  if (first == std::string_view::npos) return zt_core::fail("unable to find quote in symbol");
  const std::string_view rest = name.substr(first + 1);
  return entities::CurrencyPair::make(name.substr(0, first), rest.substr(0, rest.find('_')));
}

// Decimal places of `value` as the unified record holds them; a value without decimal form (infinite, NaN) or
// with more places than the record holds fails.
zt_core::Result<std::uint8_t> places_of(double value, std::string_view what) {
  auto places = zt_core::utils::precision::get_decimal_place(value);
  if (!places || *places > 255)
    return zt_core::fail("the " + std::string{what} + " " + zt_core::text::debug(value) + " has no decimal places");
  return static_cast<std::uint8_t>(*places);
}

}  // namespace

zt_core::Result<entities::UnifiedSymbolInfo> into_unified(const SymbolInfoResult& contract) {
  auto symbol = pair_of_name(contract.name);
  if (!symbol) return zt_core::failed(symbol);
  if (auto step = places_of(contract.quanto_multiplier, "quanto_multiplier"); !step) return zt_core::failed(step);
  if (auto tick = places_of(contract.order_price_round, "order_price_round"); !tick) return zt_core::failed(tick);
  entities::UnifiedSymbolInfo info;
  info.tick_size = contract.order_price_round;  // the tick a price is a whole number of
  info.symbol = std::move(*symbol);
  info.exchange = kExchange;
  info.max_qty = contract.quanto_multiplier * static_cast<double>(contract.order_size_max);
  info.min_qty = contract.quanto_multiplier * static_cast<double>(contract.order_size_min);
  // "order_size_min" and "order_size_max" count contracts; Gate.io lists no bound on an order's value.
  info.max_amount = std::numeric_limits<double>::max();
  info.min_amount = 0.0;
  info.quanto_multiplier = contract.quanto_multiplier;
  info.qty_step = contract.quanto_multiplier;  // an order is a whole number of contracts
  return info;
}

zt_core::Result<std::pair<std::string, entities::UnifiedSymbolInfo>> unified_entry(const SymbolInfoResult& contract) {
  auto info = into_unified(contract);
  if (!info) return zt_core::failed(info);
  std::string key = info->symbol.symbol("_");
  return std::pair{std::move(key), std::move(*info)};
}

zt_core::Result<common::SymbolInfoMap> into_unified(const std::vector<SymbolInfoResult>& contracts) {
  return common::collect_unified(contracts, unified_entry);
}

zt_core::Result<entities::UnifiedOrder<CreateOrderResult>> into_unified(const CreateOrderResult& record,
                                                                        Exchange exchange,
                                                                        const common::SymbolInfoMap& symbols) {
  return futures::unified_order(record, exchange, symbols, kExchange, record.is_reduce_only);
}

zt_core::Result<entities::UnifiedOrder<ReplaceOrderResult>> into_unified(const ReplaceOrderResult& record,
                                                                         Exchange exchange,
                                                                         const common::SymbolInfoMap& symbols) {
  return futures::unified_order(record, exchange, symbols, kExchange, record.is_reduce_only);
}

zt_core::Result<entities::UnifiedOrder<CancelOrderResult>> into_unified(const CancelOrderResult& record,
                                                                        Exchange exchange,
                                                                        const common::SymbolInfoMap& symbols) {
  return futures::unified_order(record, exchange, symbols, kExchange, record.reduce_only);
}

zt_core::Result<entities::UnifiedOrder<GetOrderResult>> into_unified(const GetOrderResult& record,
                                                                     Exchange exchange,
                                                                     const common::SymbolInfoMap& symbols) {
  return futures::unified_order(record, exchange, symbols, kExchange, record.is_reduce_only);
}

zt_core::Result<entities::UnifiedFundingRate> funding_rate_of(const SymbolInfoResult& contract,
                                                            entities::CurrencyPair pair, Exchange exchange) {
  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000);
  if (contract.funding_next_apply > kMaxSeconds)
    return zt_core::fail("the next funding time " + std::to_string(contract.funding_next_apply) + " of " +
                         contract.name + " is no date");
  auto next = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(contract.funding_next_apply) *
                                                             1000);
  if (!next) return zt_core::failed(next);
  entities::UnifiedFundingRate rate;
  rate.mark_price = contract.mark_price;
  rate.index_price = contract.index_price;
  rate.symbol = std::move(pair);
  rate.funding_rate = contract.funding_rate;
  rate.next_funding_time = *next;
  rate.exchange = exchange;
  return rate;
}

zt_core::Result<entities::UnifiedPosition> into_unified(const Position& position, Exchange exchange,
                                                        const ContractMap& contracts) {
  const auto contract = contracts.find(position.contract);
  if (contract == contracts.end()) return std::unexpected(futures::missing_symbol(position.contract, exchange));
  auto symbol = entities::CurrencyPair::construct(position.contract, {"_"});
  if (!symbol) return zt_core::failed(symbol);
  auto side = futures::position_side(position.mode, position.size);
  if (!side) return zt_core::failed(side);
  auto quantity = futures::quantity_of(position.size, contract->second.quanto_multiplier, position.contract);
  if (!quantity) return zt_core::failed(quantity);
  entities::UnifiedPosition out;
  out.symbol = std::move(*symbol);
  out.quantity = *quantity;
  out.value = out.quantity * position.entry_price;
  out.entry_price = position.entry_price;
  out.cumulative_realized_pnl = position.realised_pnl;
  out.unrealized_pnl = position.unrealised_pnl;
  out.liquidation_price = position.liq_price;
  out.position_side = *side;
  out.initial_margin = position.margin;
  out.leverage = position.leverage;
  out.exchange = kExchange;
  return out;
}

std::vector<entities::UnifiedBalance> into_unified(MarginAccountBalanceResultResponse account) {
  std::vector<entities::UnifiedBalance> balances;
  balances.reserve(account.balances.size());
  for (auto& [coin, amounts] : account.balances) {
    entities::UnifiedBalance balance;
    // The cross-margin account lives on the spot side of Gate.io.
    balance.exchange = Exchange::GateIoSpot;
    balance.coin = coin;
    balance.wallet_balance = amounts.freeze + amounts.available;
    balance.available_balance = amounts.available;
    balance.initial_margin = account.total_initial_margin;
    balance.margin_balance = account.total_available_margin;
    balance.maintenance_margin = account.total_maintenance_margin;
    balances.push_back(std::move(balance));
  }
  return balances;
}

}  // namespace zt_exchanges::gateio::linear::rest::models
