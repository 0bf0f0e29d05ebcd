// Binance USD-M queries: the new order with its instrument checks. Cancel, replace and the batch lists are
// shared with COIN-M (binance/futures_rest.hpp).
#include "requests.hpp"


#include "zt_core/text/float.hpp"
#include "binance/futures_rest.hpp"
#include "zt_exchanges/binance/futures.hpp"
#include "zt_exchanges/common/binance_family.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/order_checks.hpp"

namespace zt_exchanges::binance::linear::rest::client::requests {

namespace {

using entities::Exchange;
using entities::OrderSide;
using entities::OrderTypeKind;
using zt_core::text::display_float;

constexpr Exchange kExchange = Exchange::BinanceLinear;

// Since 2025-12-09 USD-M answers -4120 to a conditional type on POST /fapi/v1/order and /fapi/v1/batchOrders:
// such orders live in the Algo Service (POST /fapi/v1/algoOrder), under their own ids, cancel route and open-order
// list (USDⓈ-M "New Algo Order", "Cancel Algo Order", "Current All Algo Open Orders"), which this client does not
// speak. Refused here, a stop is never signed only to be refused, nor sent as a plain order.
constexpr std::string_view kStopsRefused =
    "Binance USD-M takes stop orders only through its Algo Order API (POST /fapi/v1/algoOrder), which this "
    "client does not use: ";

}  // namespace

Result<Query> new_order(const entities::OrderRequest& r, const InstrumentMap& instruments) {
  if (r.order_type.is_stop()) return zt_core::fail(std::string{kStopsRefused} + r.order_type.debug() + " refused");
  Query query;
  if (r.client_order_id) query["newClientOrderId"] = r.client_order_id->value;
  query["symbol"] = r.currency_pair.symbol();
  const models::SymbolData* instrument = common::find_instrument(instruments, r.currency_pair);
  if (!instrument) return std::unexpected(common::invalid_pair(r.currency_pair));
  auto limits = futures::order_limits(instrument->symbol_filters);
  if (!limits) return zt_core::failed(limits);
  const bool at_market_price = r.order_type.kind == OrderTypeKind::Market;
  auto cut = futures::checked_order_quantity(r.quantity, r.price, *limits, at_market_price, r.reduce_only);
  if (!cut) return zt_core::failed(cut);

  switch (r.order_type.kind) {
    case OrderTypeKind::Market: query["quantity"] = cut->to_normalized_string(); break;
    case OrderTypeKind::Limit:
      query["price"] = display_float(r.price);
      query["quantity"] = cut->to_normalized_string();
      query["timeInForce"] =
          r.post_only ? std::string{"GTX"} : std::string{entities::to_exchange_format(r.time_in_force, kExchange)};
      break;
    default: break;
  }
  common::binance_family::put_position(query, r);
  query["side"] = std::string{entities::to_exchange_format(r.side, kExchange)};
  query["type"] = r.order_type.to_exchange_format(kExchange);
  common::binance_family::put_order_extras(query, r);
  return query;
}

Result<std::string> amended_quantity(const entities::ReplaceOrderRequest& r, const InstrumentMap& instruments) {
  const models::SymbolData* instrument = common::find_instrument(instruments, r.currency_pair);
  if (!instrument) return std::unexpected(common::invalid_pair(r.currency_pair));
  auto limits = futures::order_limits(instrument->symbol_filters);
  if (!limits) return zt_core::failed(limits);
  return common::lot_text(r.quantity, futures::order_lot(*limits, false));
}

}  // namespace zt_exchanges::binance::linear::rest::client::requests
