// Conversions of the Gate.io BTC-settled futures replies to unified records.
#include "zt_exchanges/gateio/inverse/rest/models.hpp"

#include <utility>

namespace zt_exchanges::gateio::inverse::rest::models {

namespace {
using entities::Exchange;
constexpr Exchange kExchange = Exchange::GateIoInverse;
}  // namespace

zt_core::Result<entities::UnifiedSymbolInfo> into_unified(const SymbolInfoResult& contract) {
  // Gate.io lists the BTC contract with a multiplier of 0: its size is counted in whole contracts.
  linear::SymbolInfoResult counted = contract;
  if (counted.quanto_multiplier <= 0.0) counted.quanto_multiplier = 1.0;
  auto info = linear::into_unified(std::as_const(counted));
  if (!info) return info;
  info->exchange = kExchange;
  info->max_qty = static_cast<double>(contract.order_size_max);
  info->min_qty = static_cast<double>(contract.order_size_min);
  return info;
}

zt_core::Result<std::pair<std::string, entities::UnifiedSymbolInfo>> unified_entry(
    const SymbolInfoResult& contract) {
  auto info = into_unified(contract);
  if (!info) return zt_core::failed(info);
  std::string key = info->symbol.symbol("_");
  return std::pair{std::move(key), std::move(*info)};
}

zt_core::Result<entities::UnifiedOrder<CreateOrderResult>> into_unified(const CreateOrderResult& record,
                                                                        Exchange exchange,
                                                                        const common::SymbolInfoMap& symbols) {
  return futures::unified_order(record, exchange, symbols, exchange, record.is_reduce_only);
}

zt_core::Result<entities::UnifiedOrder<CancelOrderResult>> into_unified(
    const CancelOrderResult& record, Exchange exchange, const common::SymbolInfoMap& symbols) {
  return futures::unified_order(record, exchange, symbols, exchange, record.is_reduce_only);
}

zt_core::Result<entities::UnifiedOrder<GetOrderResult>> into_unified(const GetOrderResult& record,
                                                                             Exchange exchange,
                                                                             const common::SymbolInfoMap& symbols) {
  return futures::unified_order(record, exchange, symbols, exchange, record.is_reduce_only);
}

std::vector<entities::UnifiedBalance> into_unified(BalanceResultResponse account) {
  return {futures_balance(std::move(account), kExchange)};
}

entities::UnifiedBalance futures_balance(BalanceResultResponse account, Exchange market) {
  entities::UnifiedBalance balance;
  balance.exchange = market;
  balance.coin = std::move(account.currency);
  balance.wallet_balance = account.total;
  balance.available_balance = account.available;
  balance.initial_margin = account.position_margin + account.order_margin;
  return balance;
}

}  // namespace zt_exchanges::gateio::inverse::rest::models
