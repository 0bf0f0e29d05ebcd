// Bodies of the Bybit copy-trading client, with the checks that run before anything is sent.
#include "requests.hpp"

#include <algorithm>
#include <iterator>

#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/refusals.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace zt_exchanges::bybit::copy_trade::rest::client::requests {

using entities::Exchange;
using entities::OrderTypeKind;
using zt_core::text::display_float;

namespace {

constexpr Exchange kExchange = Exchange::BybitCopyTrade;

// The request parameters of POST /contract/v3/private/copytrading/order/create, and the broker code, which the
// live trader puts on every order; the caller's other extra parameters are not the exchange's.
bool takes_order_key(const std::string& key) {
  static constexpr std::string_view kKeys[] = {"Referer",   "orderLinkId", "orderType", "price",      "qty",
                                               "side",      "slTriggerBy", "stopLoss",  "symbol",     "takeProfit",
                                               "tpTriggerBy"};
  return std::binary_search(std::begin(kKeys), std::end(kKeys), std::string_view{key});
}

}  // namespace

Result<PreparedOrder> prepare_order(const entities::OrderRequest& r, const InstrumentMap& instruments) {
  if (r.hedge_mode) return zt_core::fail(std::string{kHedgeModeRefused});
  if (r.order_type.is_stop()) return zt_core::fail(std::string{kStopRefused});
  // The copy-trading order route ("Create Order") takes "orderType" Limit or Market, and no time in force that
  // would make a limit order maker-only.
  if (r.order_type.kind != OrderTypeKind::Limit && r.order_type.kind != OrderTypeKind::Market)
    return std::unexpected(common::order_type_refused(kExchange, r.order_type));
  const auto* instrument = common::find_instrument(instruments, r.currency_pair);
  if (!instrument) return std::unexpected(common::invalid_pair(r.currency_pair));
  const auto& filter = instrument->lot_size_filter;
  const common::Lot lot{filter.qty_step, filter.min_order_qty, filter.max_order_qty};
  // Cut to the lot before the closings are weighed against it, so what is left after them is whole lots too:
  // an uncut remainder smaller than one lot would go out as a size of 0.
  auto quantity = common::lot_quantity(r.quantity, lot);
  if (!quantity) return zt_core::failed(quantity);

  PreparedOrder order{.quantity = *quantity, .lot = lot};
  order.standard["symbol"] = r.currency_pair.symbol();
  if (r.order_type.kind == OrderTypeKind::Limit) order.standard["price"] = display_float(r.price);
  order.standard["side"] = entities::to_exchange_format(r.side, kExchange);
  order.standard["orderType"] = r.order_type.to_exchange_format(kExchange);
  if (r.client_order_id) order.standard["orderLinkId"] = r.client_order_id->value;
  if (r.extra_params) {
    for (const auto& [key, value] : *r.extra_params) {
      if (key == "takeProfit" || key == "stopLoss") {
        auto price = common::params::decimal(key, value);
        if (!price) return zt_core::failed(price);
        order.extras[key] = display_float(*price);
      } else if (takes_order_key(key)) {
        order.extras[key] = value;  // a standard member's name included: the caller's text wins
      }
    }
  }
  return order;
}

Result<Body> create_body(const PreparedOrder& order, const Decimal& remaining, const Decimal& closed) {
  auto cut = common::lot_quantity(remaining, order.lot);
  if (!cut)
    return std::unexpected(common::refused_figure(
        "Nothing was closed nor placed: the quantity left after closing " + closed.to_normalized_string() +
        " of filled orders is refused. " + cut.error().message()));
  Body body = order.standard;
  body["qty"] = cut->to_normalized_string();
  for (const auto& [key, value] : order.extras) body[key] = value;
  return body;
}

Result<Body> cancel_body(const entities::CancelOrderRequest& request) {
  if (!request.currency_pair) return zt_core::fail(std::string{kSymbolRequired});
  Body body;
  body["symbol"] = request.currency_pair->symbol();
  if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&request.order_id))
    body["orderId"] = exchange_id->value;
  else
    body["orderLinkId"] = std::get<entities::ClientOrderId>(request.order_id).value;
  return body;
}

Body close_body(const entities::OrderId& order_id, const entities::CurrencyPair& pair) {
  Body body;
  body["symbol"] = pair.symbol();
  if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&order_id))
    body["parentOrderId"] = exchange_id->value;
  else
    body["parentOrderLinkId"] = std::get<entities::ClientOrderId>(order_id).value;
  return body;
}

}  // namespace zt_exchanges::bybit::copy_trade::rest::client::requests
