// BitMart futures REST client, both markets: the market record of the scheme's futures connector (contract list,
// new-order query) and its instances.
#include "zt_exchanges/bitmart/futures/rest/client.hpp"

#include "common/binance_futures_client_impl.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/order_checks.hpp"

namespace zt_exchanges::bitmart::futures::rest {

namespace {

using entities::OrderTypeKind;
using zt_core::text::display_float;

// The sizing of POST /fapi/v1/order: the quantity as the trader cut it, the price of the limit types, the time in
// force of a limit order and the trigger of the stop types, under the scheme's keys. A figure with no decimal
// text BitMart could read (NaN, an infinity) and a quantity of 0 or below are refused here.
Result<void> put_sizing(common::Params& query, const entities::OrderRequest& r, entities::Exchange exchange) {
  if (auto ok = common::check_order_quantity(r.quantity); !ok) return ok;
  query["quantity"] = display_float(r.quantity);
  const OrderTypeKind kind = r.order_type.kind;
  if (kind == OrderTypeKind::Limit || kind == OrderTypeKind::StopLimit) {
    if (auto ok = common::check_finite("price", r.price); !ok) return ok;
    query["price"] = display_float(r.price);
  }
  if (kind == OrderTypeKind::Limit)
    query["timeInForce"] = r.post_only ? std::string{"PostOnly"}
                                       : std::string{entities::to_exchange_format(r.time_in_force, exchange)};
  if (kind == OrderTypeKind::StopMarket || kind == OrderTypeKind::StopLimit) {
    if (auto ok = common::check_finite("trigger price", r.order_type.trigger_price); !ok) return ok;
    query["stopPrice"] = display_float(r.order_type.trigger_price);
  }
  return {};
}

}  // namespace

template <class Kind>
Result<void> Market<Kind>::check_contracts(const ContractList& list) {
  auto converted = Kind::symbol_info(list);
  if (!converted) return zt_core::failed(converted);
  return {};
}

template <class Kind>
auto Market<Kind>::instruments(ContractList list) -> InstrumentMap {
  InstrumentMap contracts;
  for (auto& record : list.data.symbols) {
    std::string symbol = record.symbol;
    contracts.insert_or_assign(std::move(symbol), std::move(record));
  }
  return contracts;
}

// POST /fapi/v1/order. BitMart checks the order against its contract itself: no instrument is looked up here.
template <class Kind>
Result<common::Params> Market<Kind>::new_order(const entities::OrderRequest& r, const InstrumentMap&) {
  common::Params query;
  if (r.client_order_id) query["newClientOrderId"] = r.client_order_id->value;
  query["symbol"] = order_symbol(r.currency_pair);
  if (auto sized = put_sizing(query, r, kExchange); !sized) return zt_core::failed(sized);
  // In hedge mode the position side says which leg the order reduces.
  if (r.reduce_only && !r.hedge_mode) query["reduceOnly"] = "true";
  query["positionSide"] = std::string{common::binance_family::position_side(r)};
  query["side"] = std::string{entities::to_exchange_format(r.side, kExchange)};
  query["type"] = r.order_type.to_exchange_format(kExchange);
  common::binance_family::put_order_extras(query, r);
  return query;
}

}  // namespace zt_exchanges::bitmart::futures::rest

template class zt_exchanges::common::binance_family::FuturesClient<
    zt_exchanges::bitmart::futures::rest::Market<zt_exchanges::bitmart::futures::rest::Linear>>;
template class zt_exchanges::common::binance_family::FuturesClient<
    zt_exchanges::bitmart::futures::rest::Market<zt_exchanges::bitmart::futures::rest::Inverse>>;
template class zt_exchanges::common::MarketCore<
    zt_exchanges::bitmart::futures::rest::Market<zt_exchanges::bitmart::futures::rest::Linear>>;
template class zt_exchanges::common::MarketCore<
    zt_exchanges::bitmart::futures::rest::Market<zt_exchanges::bitmart::futures::rest::Inverse>>;
