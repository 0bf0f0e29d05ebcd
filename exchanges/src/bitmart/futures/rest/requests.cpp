// BitMart futures order, cancel and open-order requests ("Submit Order", "Cancel Order" and "Get All Open
// Orders" of the BitMart futures API).
#include "requests.hpp"

#include <algorithm>
#include <variant>

#include "zt_core/text/float.hpp"
#include "zt_exchanges/bitmart/futures/rest/models.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace zt_exchanges::bitmart::futures::rest::requests {

namespace futures_requests {

using entities::OrderSide;
using entities::OrderTypeKind;
using entities::TimeInForce;
using zt_core::json::Value;
namespace params = common::params;

// The order's "side": BitMart numbers both position modes alike, 2 and 3 being the reducing sides.
int side_of(const entities::OrderRequest& r) {
  if (r.side == OrderSide::Buy) return r.reduce_only ? 2 : 1;
  return r.reduce_only ? 3 : 4;
}

// "mode" of an order that rests at a price: 1 GTC, 2 FOK, 3 IOC, 4 maker only.
int mode_of(const entities::OrderRequest& r) {
  if (r.post_only || r.time_in_force == TimeInForce::PostOnly || r.order_type.kind == OrderTypeKind::LimitMaker)
    return 4;
  if (r.time_in_force == TimeInForce::IOC) return 3;
  if (r.time_in_force == TimeInForce::FOK) return 2;
  return 1;
}

// The type, price and mode: submit-order places limit and market orders; a maker-only order is a limit order
// of mode 4. Stop orders take BitMart's plan-order route, which this connector does not send.
Result<void> put_type(Body& body, const entities::OrderRequest& r, entities::Exchange exchange) {
  const OrderTypeKind kind = r.order_type.kind;
  if (kind == OrderTypeKind::Market) {
    body["type"] = Value{"market"};
    return {};
  }
  if (kind != OrderTypeKind::Limit && kind != OrderTypeKind::LimitMaker)
    return zt_core::fail(std::string{entities::debug_name(exchange)} + " does not support " +
                         std::string{r.order_type.to_string()} + " orders");
  if (auto ok = common::check_price(r.price, true, "price"); !ok) return ok;
  body["type"] = Value{"limit"};
  body["price"] = Value{zt_core::text::display_float(r.price)};
  body["mode"] = Value{mode_of(r)};
  return {};
}

// The documented options a caller may add; any other key is not sent.
Result<void> put_extras(Body& body, const entities::ExtraParams& extra) {
  static constexpr std::string_view kTexts[] = {"leverage", "open_type", "preset_stop_loss_price",
                                                "preset_take_profit_price"};
  static constexpr std::string_view kNumbers[] = {"preset_stop_loss_price_type", "preset_take_profit_price_type",
                                                  "stp_mode"};
  for (const auto& [key, text] : extra) {
    if (std::ranges::find(kTexts, key) != std::end(kTexts)) {
      body[key] = Value{text};
    } else if (std::ranges::find(kNumbers, key) != std::end(kNumbers)) {
      auto number = params::bounded<std::uint8_t>(key, text, 1, 3,
                                                  "Invalid " + key + " request params input, only 1 to 3 are valid!");
      if (!number) return zt_core::failed(number);
      body[key] = Value{static_cast<unsigned>(*number)};
    }
  }
  return {};
}

}  // namespace futures_requests

Result<PlacedOrder> order_body(const entities::OrderRequest& request, const std::string& symbol, double contract_value,
                               const common::Lot& volumes, entities::Exchange exchange) {
  using namespace futures_requests;
  if (auto ok = common::check_price(request.quantity, true, "quantity"); !ok) return zt_core::failed(ok);
  auto contracts = models::whole_contracts(request.quantity, contract_value);
  if (!contracts) return zt_core::failed(contracts);
  // Within the contract's "min_volume" and "max_volume", in contracts.
  if (auto within = common::lot_quantity(static_cast<double>(*contracts), volumes); !within)
    return zt_core::failed(within);
  PlacedOrder order;
  Body& body = order.body;
  if (auto ok = put_type(body, request, exchange); !ok) return zt_core::failed(ok);
  body["symbol"] = Value{symbol};
  body["side"] = Value{side_of(request)};
  body["size"] = Value{*contracts};
  if (request.client_order_id) body["client_order_id"] = Value{request.client_order_id->value};
  if (request.extra_params)
    if (auto ok = put_extras(body, *request.extra_params); !ok) return zt_core::failed(ok);
  order.quantity = models::quantity_of(static_cast<double>(*contracts), contract_value);
  return order;
}

Result<Body> cancel_body(const entities::OrderId& id, const std::string& symbol) {
  const bool by_client = std::holds_alternative<entities::ClientOrderId>(id);
  std::string value = std::visit([](const auto& order_id) { return order_id.value; }, id);
  if (value.empty())
    return zt_core::fail("The order id is empty: BitMart would cancel every order of " + symbol);
  Body body;
  body["symbol"] = zt_core::json::Value{symbol};
  body[by_client ? "client_order_id" : "order_id"] = zt_core::json::Value{std::move(value)};
  return body;
}

Result<std::uint64_t> open_orders_limit(const zt_core::domain::exchanges::traits::MaybeExtra& extra) {
  namespace params = common::params;
  const std::string* limit = params::find(extra, "limit");
  if (limit == nullptr) return kLargestOpenOrderPage;
  auto number = params::bounded<std::uint8_t>("limit", *limit, 1, 100,
                                              "Invalid limit request params input, only 1 to 100 are valid!");
  if (!number) return zt_core::failed(number);
  return std::uint64_t{*number};
}

Result<common::Params> open_orders_query(std::optional<std::string> symbol,
                                         const zt_core::domain::exchanges::traits::MaybeExtra& extra) {
  common::Params query;
  if (symbol) query["symbol"] = std::move(*symbol);
  for (std::string_view key : {"type", "order_state"})
    if (const std::string* value = common::params::find(extra, key)) query[std::string{key}] = *value;
  auto limit = open_orders_limit(extra);
  if (!limit) return zt_core::failed(limit);
  query["limit"] = std::to_string(*limit);
  return query;
}

}  // namespace zt_exchanges::bitmart::futures::rest::requests
