// The checked query of a new order on the Binance spot instruments.
#include "zt_exchanges/binance/spot/rest/order_params.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <variant>

#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/binance_family.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/refusals.hpp"
#include "zt_exchanges/common/step_cut.hpp"
#include "zt_exchanges/common/takes.hpp"
#include "zt_core/text/case.hpp"

namespace zt_exchanges::binance::spot::rest {

namespace entities = zt_core::domain::exchanges::entities;
using common::Params;
using entities::OrderTypeKind;
using zt_core::failed;
using zt_core::Result;
using zt_core::text::display_float;

namespace {

// Binance USD-M's wording, for the notional a spot order is judged by as well.
zt_core::Error order_value_below(double value, double min_notional) {
  return common::refused_figure("The order value is invalid: " + zt_core::text::debug_float(value) +
                                ", order value must be greater than: " + zt_core::text::debug_float(min_notional));
}

// The lot of an order: LOT_SIZE's step and bounds, narrowed by MARKET_LOT_SIZE's for an order at the market's price
// (a bound of 0 there is none).
common::Lot order_lot(const models::LotSize& lot, const models::MarketLotSize& market_lot, bool at_market_price) {
  common::Lot out{lot.step_size, lot.min_qty, lot.max_qty};
  if (!at_market_price) return out;
  out.min = std::max(out.min, market_lot.min_qty);
  if (market_lot.max_qty > 0) out.max = std::min(out.max, market_lot.max_qty);
  return out;
}

// The price an order's NOTIONAL is judged at: its own, or for a stop-market order without one its trigger, which is
// where it will trade (a caller need not make a price up for it). A market order without a price has none here:
// Binance values it at the average price of the last "avgPriceMins" minutes, which only Binance knows.
std::optional<double> valued_at(const entities::OrderRequest& r) {
  if (r.order_type.kind == OrderTypeKind::StopMarket && !(r.price > 0)) return r.order_type.trigger_price;
  if (r.order_type.kind == OrderTypeKind::Market && r.price == 0) return std::nullopt;
  return r.price;
}

// "type" in Binance's spelling, with the keys that type needs. A stop is a market or limit order that waits until
// the last price reaches "stopPrice"; Binance names it by the way it waits for its side (STOP_LOSS rises for a
// buy and falls for a sell, TAKE_PROFIT the other way), so its type follows the request's direction.
// Binance answers every type but MARKET and LIMIT with an ACK unless told otherwise: the order's ids without its
// price, quantity or state, which the order reply is read from. RESULT is asked for those types.
Result<void> put_type(Params& params, const entities::OrderRequest& r, entities::Exchange exchange) {
  const auto put_price_and_time_in_force = [&] {
    params["price"] = display_float(r.price);
    params["timeInForce"] = std::string{entities::to_string(r.time_in_force)};
  };
  // Binance's maker-only order is its own type, LIMIT_MAKER, which takes no time in force ("timeInForce" is GTC,
  // IOC or FOK): a limit order asked post-only by its flag or its time in force goes as that type, so it can
  // never fill as a taker.
  const bool maker_only = r.post_only || r.time_in_force == entities::TimeInForce::PostOnly;
  switch (r.order_type.kind) {
    case OrderTypeKind::Limit:
      if (maker_only) {
        params["type"] = "LIMIT_MAKER";
        params["price"] = display_float(r.price);
        params["newOrderRespType"] = "RESULT";
        return {};
      }
      params["type"] = "LIMIT";
      put_price_and_time_in_force();
      return {};
    case OrderTypeKind::LimitMaker:  // maker-only: its price, but no time in force
      params["type"] = "LIMIT_MAKER";
      params["price"] = display_float(r.price);
      params["newOrderRespType"] = "RESULT";
      return {};
    case OrderTypeKind::StopMarket:
      params["type"] = std::string{common::binance_family::stop_type(r, common::binance_family::kSpotStopTypes)};
      params["newOrderRespType"] = "RESULT";
      break;
    case OrderTypeKind::StopLimit:
      // A stop-limit order has no maker-only form on Binance spot.
      if (maker_only)
        return std::unexpected(common::not_taken(exchange, "post-only StopLimit orders", "GTC, IOC, FOK"));
      params["type"] = std::string{common::binance_family::stop_type(r, common::binance_family::kSpotStopTypes)};
      put_price_and_time_in_force();
      params["newOrderRespType"] = "RESULT";
      break;
    default:  // Market; block trades are refused before
      params["type"] = "MARKET";
      return {};
  }
  const double trigger = r.order_type.trigger_price;
  if (std::isfinite(trigger) && trigger > 0) params["stopPrice"] = display_float(trigger);
  return {};
}

}  // namespace

Result<Params> order_params(const entities::OrderRequest& r, const std::map<std::string, models::SymbolData>& instruments,
                            std::span<const std::string_view> extras, entities::Exchange exchange) {
  // "New order" knows no block trade ("Enum Definitions", order types): refused before it is signed.
  if (r.order_type.kind == OrderTypeKind::BlockTrade || r.order_type.kind == OrderTypeKind::BlockTradeLimit)
    return std::unexpected(common::order_type_refused(exchange, r.order_type));
  Params params;
  if (r.client_order_id) params["newClientOrderId"] = r.client_order_id->value;
  params["symbol"] = r.currency_pair.symbol();
  const auto instrument = instruments.find(r.currency_pair.symbol());
  if (instrument == instruments.end()) return std::unexpected(common::invalid_pair(r.currency_pair));

  const models::MarketLotSize* market_lot = nullptr;
  const models::PriceFilter* price = nullptr;
  const models::LotSize* lot = nullptr;
  const models::Notional* notional = nullptr;
  for (const auto& filter : instrument->second.symbol_filters) {
    if (const auto* f = std::get_if<models::MarketLotSize>(&filter)) market_lot = f;
    else if (const auto* f = std::get_if<models::PriceFilter>(&filter)) price = f;
    else if (const auto* f = std::get_if<models::LotSize>(&filter)) lot = f;
    else if (const auto* f = std::get_if<models::Notional>(&filter)) notional = f;
  }
  if (market_lot == nullptr) return zt_core::fail("no market_min_qty");
  if (price == nullptr) return zt_core::fail("no min_price");
  if (lot == nullptr) return zt_core::fail("no min_qty");
  if (notional == nullptr) return zt_core::fail("no min_notional");

  const bool at_market_price = r.order_type.is_at_market();
  auto quantity = common::lot_quantity(r.quantity, order_lot(*lot, *market_lot, at_market_price));
  if (!quantity) return failed(quantity);
  // NOTIONAL applies to an order at the market's price only where "applyMinToMarket" says so. Written so that a NaN
  // price fails.
  const std::optional<double> valued = valued_at(r);
  if (valued && (!at_market_price || notional->apply_min_to_market)) {
    const double value = quantity->to_double() * *valued;
    if (!(value >= notional->min_notional)) return std::unexpected(order_value_below(value, notional->min_notional));
  }
  // The cut quantity for every order, market buys included: "quantity" is always in the base asset, so
  // sending quantity × price here would buy about price times as much as asked.
  params["quantity"] = quantity->to_normalized_string();
  params["side"] = zt_core::text::ascii_upper(entities::to_string(r.side));
  if (auto typed = put_type(params, r, exchange); !typed) return zt_core::failed(typed);
  if (r.extra_params)
    for (const auto& [key, value] : *r.extra_params)
      if (std::find(extras.begin(), extras.end(), key) != extras.end()) params[key] = value;
  // Binance refuses a stop without "stopPrice" anyway; refused here, the order is never signed or sent.
  if (r.order_type.is_stop() && !params.contains("stopPrice"))
    return zt_core::fail("A " + std::string{r.order_type.to_string()} +
                         " order needs a trigger price above 0 (or a \"stopPrice\" extra parameter), got " +
                         zt_core::text::debug_float(r.order_type.trigger_price));
  return params;
}


Result<Params> cancel_params(const entities::CancelOrderRequest& request) {
  if (!request.currency_pair) return zt_core::fail("Symbol is required!");
  Params params{{"symbol", request.currency_pair->symbol()}};
  if (const auto* client = std::get_if<entities::ClientOrderId>(&request.order_id))
    params["origClientOrderId"] = client->value;
  else
    params["orderId"] = request.order_id.to_string();
  return params;
}

}  // namespace zt_exchanges::binance::spot::rest
