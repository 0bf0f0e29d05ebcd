// Conversions of the Binance spot replies and the lenient filter list.
#include "zt_exchanges/binance/spot/rest/models.hpp"

#include <algorithm>
#include <limits>

#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_exchanges/binance/lenient.hpp"

namespace zt_exchanges::binance::spot::rest::models {

namespace json = zt_core::json;
using entities::Exchange;
using entities::OrderType;
using entities::OrderTypeKind;

namespace {

constexpr Exchange kExchange = Exchange::BinanceSpot;

}  // namespace

json::Result<std::vector<SymbolFilters>> read_filters(json::Node node) {
  return binance::read_known_kinds<SymbolFilters>(node);
}

std::string serialize(const SymbolInfoResult& result) { return json::to_string(result); }

zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& result) {
  return into_unified(result, kExchange);
}

zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& result, Exchange exchange) {
  common::SymbolInfoMap out;
  for (const SymbolData& data : result.symbols.read) {
    const PriceFilter* price = nullptr;
    const LotSize* lot = nullptr;
    const MarketLotSize* market_lot = nullptr;
    const Notional* notional = nullptr;
    for (const SymbolFilters& filter : data.symbol_filters) {
      if (const auto* f = std::get_if<PriceFilter>(&filter)) price = f;
      else if (const auto* f = std::get_if<LotSize>(&filter)) lot = f;
      else if (const auto* f = std::get_if<MarketLotSize>(&filter)) market_lot = f;
      else if (const auto* f = std::get_if<Notional>(&filter)) notional = f;
    }
    if (lot == nullptr) return zt_core::fail("Unable to find 'minQty' in SymbolFilters");
    if (price == nullptr) return zt_core::fail("Unable to find 'minPrice' in SymbolFilters");
    auto quantity_precision = zt_core::utils::precision::get_decimal_place(lot->min_qty);
    if (!quantity_precision) return zt_core::failed(quantity_precision);
    if (auto tick = zt_core::utils::precision::get_decimal_place(price->tick_size); !tick)
      return zt_core::failed(tick);
    entities::UnifiedSymbolInfo info;
    info.symbol = entities::CurrencyPair{data.base_asset, data.quote_asset};
    info.exchange = exchange;
    info.tick_size = price->tick_size;
    // LOT_SIZE holds a limit order: its least, most and "stepSize", the lot (without one, the least's last place);
    // MARKET_LOT_SIZE's "maxQty" is a market order's most apart.
    info.max_qty = lot->max_qty;
    info.min_qty = lot->min_qty;
    info.qty_step = lot->step_size > 0 ? lot->step_size : zt_core::utils::precision::step_of_places(*quantity_precision);
    if (market_lot && market_lot->max_qty > 0) info.max_market_qty = market_lot->max_qty;
    info.max_amount = notional ? notional->max_notional : std::numeric_limits<double>::max();
    info.min_amount = notional ? notional->min_notional : 0.0;
    out.insert_or_assign(data.symbol, std::move(info));
  }
  return out;
}

std::optional<OrderType> known_order_type(std::string_view text) {
  if (text == "MARKET") return OrderType::of(OrderTypeKind::Market);
  if (text == "LIMIT") return OrderType::of(OrderTypeKind::Limit);
  if (text == "LIMIT_MAKER") return OrderType::of(OrderTypeKind::LimitMaker);
  return std::nullopt;
}

entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult record) {
  return unified_order(std::move(record), kExchange);
}

entities::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult record) {
  return unified_order(std::move(record), kExchange);
}

entities::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult record) {
  return unified_order(std::move(record), kExchange);
}

std::vector<entities::UnifiedBalance> into_unified(std::vector<GetBalanceResult> coins) {
  return into_unified(std::move(coins), kExchange);
}

std::vector<entities::UnifiedBalance> into_unified(std::vector<GetBalanceResult> coins, Exchange exchange) {
  std::vector<entities::UnifiedBalance> out;
  out.reserve(coins.size());
  for (GetBalanceResult& coin : coins) {
    entities::UnifiedBalance balance;
    balance.exchange = exchange;
    balance.coin = std::move(coin.coin);
    balance.wallet_balance = coin.free + coin.locked;
    balance.available_balance = coin.free;
    out.push_back(std::move(balance));
  }
  return out;
}

}  // namespace zt_exchanges::binance::spot::rest::models
