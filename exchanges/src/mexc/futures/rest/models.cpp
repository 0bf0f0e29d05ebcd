// MEXC futures replies to unified records.
#include "zt_exchanges/mexc/futures/rest/models.hpp"

#include <limits>

#include "zt_core/text/float.hpp"
#include "zt_core/utils/precision.hpp"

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
zt_core::Result<UnifiedSymbolInfo> common_info(const SymbolInfoResult& record, Exchange exchange) {
  auto quantity_places = places(record.contract_size, record, "contract size");
  if (!quantity_places) return zt_core::failed(quantity_places);
  auto price_places = places(record.price_unit, record, "price unit");
  if (!price_places) return zt_core::failed(price_places);
  UnifiedSymbolInfo info;
  info.symbol = entities::CurrencyPair{record.base_asset, record.quote_asset};
  info.quantity_precision = *quantity_places;
  info.price_precision = *price_places;
  info.exchange = exchange;
  info.tick_size = record.price_unit;
  info.max_amount = record.max_vol;
  info.min_amount = record.min_vol;
  return info;
}

template <class Fill>
zt_core::Result<common::SymbolInfoMap> symbol_info(const ContractList& list, Exchange exchange, Fill fill) {
  common::SymbolInfoMap map;
  for (const SymbolInfoResult& record : list.data) {
    auto info = common_info(record, exchange);
    if (!info) return zt_core::failed(info);
    fill(*info, record);
    map.insert_or_assign(record.symbol, std::move(*info));
  }
  return map;
}

template <class Record>
entities::UnifiedOrder<Record> unified_order(Record record, Exchange exchange) {
  entities::UnifiedOrder<Record> order;
  order.exchange_order_id = entities::ExchangeOrderId{std::to_string(record.order_id)};
  order.client_order_id = entities::ClientOrderId{record.client_order_id};
  order.symbol = record.symbol;
  order.time_in_force = record.time_in_force;
  order.side = record.side;
  order.order_type = record.order_type;
  order.exchange = exchange;
  order.price = record.price;
  order.quantity = record.orig_qty;
  order.is_reduce_only = record.reduce_only;
  order.orig = std::move(record);
  return order;
}

}  // namespace

zt_core::Result<void> check_envelope(const ContractList& list) {
  if (list.success && list.code == 0) return {};
  return zt_core::fail("MEXC refused the contract list: code " + std::to_string(list.code) + ", success " +
                       (list.success ? "true" : "false"));
}

zt_core::Result<common::SymbolInfoMap> linear_symbol_info(const ContractList& list) {
  return symbol_info(list, Exchange::MexcLinear, [](UnifiedSymbolInfo& info, const SymbolInfoResult& record) {
    info.max_qty = std::numeric_limits<double>::max();
    info.min_qty = record.contract_size;
  });
}

zt_core::Result<common::SymbolInfoMap> inverse_symbol_info(const ContractList& list) {
  return symbol_info(list, Exchange::MexcInverse, [](UnifiedSymbolInfo& info, const SymbolInfoResult& record) {
    info.max_qty = record.max_vol;
    info.min_qty = record.min_vol;
    info.quanto_multiplier = record.contract_size;
  });
}

entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult record, Exchange exchange) {
  return unified_order(std::move(record), exchange);
}
entities::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult record, Exchange exchange) {
  return unified_order(std::move(record), exchange);
}
entities::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult record, Exchange exchange) {
  return unified_order(std::move(record), exchange);
}

std::vector<entities::UnifiedBalance> into_unified(const GetBalanceResult& reply, Exchange exchange) {
  std::vector<entities::UnifiedBalance> balances;
  balances.reserve(reply.assets.size());
  for (const AssetData& asset : reply.assets) {
    entities::UnifiedBalance balance;
    balance.exchange = exchange;
    balance.coin = asset.asset;
    balance.wallet_balance = asset.wallet_balance;
    balance.available_balance = asset.available_balance;
    balances.push_back(std::move(balance));
  }
  return balances;
}

namespace detail {
void write_decimal_text(const double& value, zt_core::json::Writer& w) { w.string(zt_core::text::display_float(value)); }
}  // namespace detail

}  // namespace zt_exchanges::mexc::futures::rest::models
