// MEXC spot replies to unified records.
#include "zt_exchanges/mexc/spot/rest/models.hpp"

#include <cmath>
#include <limits>

#include "zt_core/utils/precision.hpp"

namespace zt_exchanges::mexc::spot::rest::models {

namespace {

using entities::OrderTypeKind;

// The order types the unified order names; others (IMMEDIATE_OR_CANCEL, FILL_OR_KILL) leave it unset.
std::optional<entities::OrderType> known_order_type(std::string_view text) {
  const auto kind = entities::parse_order_type_kind(text);
  if (!kind || (*kind != OrderTypeKind::Market && *kind != OrderTypeKind::Limit &&
                *kind != OrderTypeKind::LimitMaker))
    return std::nullopt;
  return entities::OrderType::of(*kind);
}

template <class Record>
entities::UnifiedOrder<Record> unified_order(Record record, std::string client_order_id) {
  entities::UnifiedOrder<Record> order;
  order.exchange_order_id = entities::ExchangeOrderId{record.order_id};
  order.client_order_id = entities::ClientOrderId{std::move(client_order_id)};
  order.symbol = record.symbol;
  if constexpr (requires { record.time_in_force; }) order.time_in_force = record.time_in_force;
  order.side = record.side;
  order.order_type = known_order_type(record.order_type);
  order.exchange = entities::Exchange::MexcSpot;
  order.price = record.price;
  order.quantity = record.orig_quantity;
  order.orig = std::move(record);
  return order;
}

}  // namespace

double quantity_step(const SymbolData& instrument) {
  return zt_core::utils::precision::step_of_places(static_cast<std::uint32_t>(instrument.base_asset_precision));
}

zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& result) {
  common::SymbolInfoMap out;
  for (const SymbolData& data : result.symbols.read) {
    entities::UnifiedSymbolInfo info;
    info.symbol = entities::CurrencyPair{data.base_asset, data.quote_asset};
    info.exchange = entities::Exchange::MexcSpot;
    // MEXC lists a pair's tick and lot as decimal places ("quoteAssetPrecision", "baseAssetPrecision").
    info.tick_size = zt_core::utils::precision::step_of_places(static_cast<std::uint32_t>(data.quote_asset_precision));
    info.qty_step = quantity_step(data);
    info.max_qty = std::numeric_limits<double>::max();
    info.min_qty = data.base_size_precision;
    // A limit order's value bounds, in the quote coin ("quoteAmountPrecision", "maxQuoteAmount"); the "…Market"
    // figures bound a market order's.
    info.max_amount = data.max_quote_amount;
    info.min_amount = data.quote_amount_precision;
    out.insert_or_assign(data.symbol, std::move(info));
  }
  return out;
}

entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult record,
                                                       const entities::OrderRequest& request) {
  std::string client_order_id = record.client_order_id.value_or(
      request.client_order_id ? request.client_order_id->value : std::string{});
  return unified_order(std::move(record), std::move(client_order_id));
}

entities::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult record) {
  std::string client_order_id = record.orig_client_order_id.value_or(std::string{});
  return unified_order(std::move(record), std::move(client_order_id));
}

entities::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult record) {
  std::string client_order_id = record.client_order_id.value_or(std::string{});
  return unified_order(std::move(record), std::move(client_order_id));
}

std::vector<entities::UnifiedBalance> into_unified(AccountResult account, const common::Unconverted& unread) {
  std::vector<entities::UnifiedBalance> out;
  out.reserve(account.balances.read.size());
  for (AccountBalance& coin : unread.read(std::move(account.balances)))
    out.push_back(entities::UnifiedBalance{.exchange = entities::Exchange::MexcSpot,
                                           .coin = std::move(coin.asset),
                                           .wallet_balance = coin.free + coin.locked,
                                           .available_balance = coin.free});
  return out;
}

}  // namespace zt_exchanges::mexc::spot::rest::models
