// MEXC futures new-order query. Cancels and the order calls themselves are the Binance scheme's
// (common/binance_family).
#include "requests.hpp"

#include <cmath>

#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/binance_family.hpp"
#include "zt_exchanges/common/order_checks.hpp"

namespace zt_exchanges::mexc::futures::rest::requests {

namespace {

using entities::OrderTypeKind;
using zt_core::text::append_debug_float;
using zt_core::text::display_float;

// The quantity must reach one price unit; an infinite one, which no decimal cut can hold, is refused here rather
// than left to fail the cut.
Result<double> checked_quantity(const entities::OrderRequest& r, const models::SymbolInfoResult& contract) {
  std::string message = "The quantity is invalid: ";
  append_debug_float(message, r.quantity);
  if (std::isinf(r.quantity)) return zt_core::fail(message + ", quantity must be finite");
  if (!(r.quantity >= contract.price_unit)) {
    message += ", quantity must be within: ";
    append_debug_float(message, contract.price_unit);
    return zt_core::fail(std::move(message));
  }
  auto cut = common::cut_quantity(r.quantity, contract.price_unit);
  if (!cut) return zt_core::failed(cut);
  // The cut quantity is what a market order sends; the message shows the order's own value.
  if (!(*cut * r.price >= contract.min_vol)) {
    std::string value = "The order value is invalid: ";
    append_debug_float(value, r.price * r.quantity);
    value += ", order value must be greater than: ";
    append_debug_float(value, contract.min_vol);
    return zt_core::fail(std::move(value));
  }
  return *cut;
}

}  // namespace

const models::SymbolInfoResult* find_contract(const InstrumentMap& contracts, const entities::CurrencyPair& pair) {
  if (const auto* contract = common::find_instrument(contracts, pair.base + "_" + pair.quote)) return contract;
  return common::find_instrument(contracts, pair);
}

Result<Query> new_order(const entities::OrderRequest& r, const InstrumentMap& contracts, entities::Exchange exchange) {
  Query query;
  if (r.client_order_id) query["newClientOrderId"] = r.client_order_id->value;
  query["symbol"] = r.currency_pair.base + r.currency_pair.quote;
  const models::SymbolInfoResult* contract = find_contract(contracts, r.currency_pair);
  if (!contract) return std::unexpected(common::invalid_pair(r.currency_pair));
  auto cut = checked_quantity(r, *contract);
  if (!cut) return zt_core::failed(cut);

  switch (r.order_type.kind) {
    case OrderTypeKind::Market: query["quantity"] = display_float(*cut); break;
    case OrderTypeKind::Limit:
      query["price"] = display_float(r.price);
      query["quantity"] = display_float(r.quantity);
      query["timeInForce"] = r.post_only ? std::string{"PostOnly"}
                                         : std::string{entities::to_exchange_format(r.time_in_force, exchange)};
      break;
    case OrderTypeKind::StopMarket:
      // Closes the whole position when triggered: no quantity, no price.
      query["closePosition"] = "true";
      query["stopPrice"] = display_float(r.order_type.trigger_price);
      break;
    case OrderTypeKind::StopLimit:
      query["stopPrice"] = display_float(r.order_type.trigger_price);
      query["quantity"] = display_float(r.quantity);
      query["price"] = display_float(r.price);
      break;
    default: break;
  }
  // In hedge mode the position side says which leg the order reduces.
  if (r.reduce_only && !r.hedge_mode) query["reduceOnly"] = "true";
  query["positionSide"] = std::string{common::binance_family::position_side(r)};
  query["side"] = std::string{entities::to_exchange_format(r.side, exchange)};
  query["type"] = r.order_type.to_exchange_format(exchange);
  common::binance_family::put_order_extras(query, r);
  return query;
}

}  // namespace zt_exchanges::mexc::futures::rest::requests
