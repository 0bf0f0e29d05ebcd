// BitMart spot order, cancel and open-order bodies ("New Order (v2)", "Cancel Order (v3)" and "Current Open
// Orders (v4)" of the BitMart spot API).
#include "requests.hpp"

#include <limits>
#include <variant>

#include "zt_core/text/float.hpp"
#include "zt_core/utils/decimal.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace zt_exchanges::bitmart::spot::rest::requests {

namespace spot_requests {

using entities::OrderSide;
using entities::OrderTypeKind;
using entities::TimeInForce;
using zt_core::json::Value;
using zt_core::text::display_float;

constexpr entities::Exchange kSpot = entities::Exchange::BitmartSpot;

// The quote amount a market buy spends: the cut quantity × price in exact decimals.
Result<std::string> notional_of(const zt_core::utils::Decimal& q, double price) {
  using zt_core::utils::Decimal;
  auto p = Decimal::from_double(price);
  if (!p) return zt_core::failed(p);
  auto product = q.checked_mul(*p);
  if (!product) return zt_core::failed(product);
  return product->normalize().to_string();
}

// The type of a limit order: its time in force names it.
Result<std::string_view> limit_type(const entities::OrderRequest& r) {
  if (r.post_only || r.time_in_force == TimeInForce::PostOnly || r.order_type.kind == OrderTypeKind::LimitMaker)
    return "limit_maker";
  if (r.time_in_force == TimeInForce::IOC) return "ioc";
  if (r.time_in_force == TimeInForce::FOK)
    return zt_core::fail(std::string{entities::debug_name(kSpot)} +
                         " cannot place a FOK order: BitMart spot orders are limit, limit_maker or ioc");
  return "limit";
}

// The type with its size, price or notional; the size cut to the symbol's lot.
Result<void> put_sizing(Body& body, const entities::OrderRequest& r, const common::Lot& lot) {
  const OrderTypeKind kind = r.order_type.kind;
  if (kind != OrderTypeKind::Market && kind != OrderTypeKind::Limit && kind != OrderTypeKind::LimitMaker)
    return zt_core::fail(std::string{entities::debug_name(kSpot)} + " does not support " +
                         std::string{r.order_type.to_string()} + " orders");
  auto size = common::lot_quantity(r.quantity, lot);
  if (!size) return zt_core::failed(size);
  if (kind == OrderTypeKind::Market) {
    body["type"] = Value{"market"};
    if (r.side == OrderSide::Sell) {
      body["size"] = Value{size->to_normalized_string()};
      return {};
    }
    // BitMart counts a market buy in the quote coin it spends.
    if (auto ok = common::check_price(r.price, true, "price"); !ok) return ok;
    auto notional = notional_of(*size, r.price);
    if (!notional) return zt_core::failed(notional);
    body["notional"] = Value{std::move(*notional)};
    return {};
  }
  if (auto ok = common::check_price(r.price, true, "price"); !ok) return ok;
  auto type = limit_type(r);
  if (!type) return zt_core::failed(type);
  body["type"] = Value{*type};
  body["size"] = Value{size->to_normalized_string()};
  body["price"] = Value{display_float(r.price)};
  return {};
}

}  // namespace spot_requests

Result<Body> order_body(const entities::OrderRequest& request, const std::string& symbol,
                        const InstrumentMap& instruments) {
  using zt_core::json::Value;
  if (auto ok = common::check_price(request.quantity, true, "quantity"); !ok) return zt_core::failed(ok);
  const models::SymbolInfoResult* instrument = common::find_instrument(instruments, symbol);
  if (instrument == nullptr) return std::unexpected(common::invalid_pair(request.currency_pair));
  // "base_min_size" is both the smallest size and its step (ccxt reads the amount's precision from it too).
  const common::Lot lot{instrument->base_min_size, instrument->base_min_size,
                        instrument->base_max_size.value_or(std::numeric_limits<double>::infinity())};
  Body body;
  if (auto ok = spot_requests::put_sizing(body, request, lot); !ok) return zt_core::failed(ok);
  body["symbol"] = Value{symbol};
  body["side"] = Value{std::string{entities::to_exchange_format(request.side, spot_requests::kSpot)}};
  if (request.client_order_id) body["client_order_id"] = Value{request.client_order_id->value};
  if (const std::string* stp = common::params::find(request.extra_params, "stpMode")) body["stpMode"] = Value{*stp};
  return body;
}

Result<Body> cancel_body(const entities::OrderId& id, const std::string& symbol) {
  const bool by_client = std::holds_alternative<entities::ClientOrderId>(id);
  std::string value = std::visit([](const auto& order_id) { return order_id.value; }, id);
  if (value.empty()) return zt_core::fail("The order id is empty: BitMart cancels an order by its id");
  Body body;
  body["symbol"] = zt_core::json::Value{symbol};
  body[by_client ? "client_order_id" : "order_id"] = zt_core::json::Value{std::move(value)};
  return body;
}

Result<std::uint64_t> open_orders_limit(const zt_core::domain::exchanges::traits::MaybeExtra& extra) {
  namespace params = common::params;
  const std::string* limit = params::find(extra, "limit");
  if (limit == nullptr) return kLargestOpenOrderPage;
  auto number = params::bounded<std::uint8_t>("limit", *limit, 1, 200,
                                              "Invalid limit request params input, only 1 to 200 are valid!");
  if (!number) return zt_core::failed(number);
  return std::uint64_t{*number};
}

Result<Body> open_orders_body(std::optional<std::string> symbol,
                              const zt_core::domain::exchanges::traits::MaybeExtra& extra) {
  namespace params = common::params;
  using zt_core::json::Value;
  Body body;
  body["orderMode"] = Value{"spot"};
  if (symbol) body["symbol"] = Value{std::move(*symbol)};
  auto limit = open_orders_limit(extra);
  if (!limit) return zt_core::failed(limit);
  body["limit"] = Value{*limit};
  for (std::string_view key : {"startTime", "endTime"}) {
    const std::string* text = params::find(extra, key);
    if (text == nullptr) continue;
    auto millis = params::unsigned_u64(key, *text);
    if (!millis) return zt_core::failed(millis);
    body[std::string{key}] = Value{*millis};
  }
  return body;
}

}  // namespace zt_exchanges::bitmart::spot::rest::requests
