// GMEX spot order and cancel bodies.
#include "requests.hpp"

#include <cmath>

#include "zt_core/text/float.hpp"
#include "zt_core/utils/uuid.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace zt_exchanges::gmex::spot::rest::requests {

namespace {

using entities::OrderSide;
using entities::OrderTypeKind;
using zt_core::client::rest::exchange_client::JsonBody;

constexpr entities::Exchange kExchange = entities::Exchange::GmexSpot;

// GMEX's order types.
constexpr std::uint8_t kLimit = 1;
constexpr std::uint8_t kMarket = 2;
constexpr std::uint8_t kLimitPostOnly = 4;

// The amount GMEX trades, as sent: the quantity through the one lot step, on the lot the market's symbol
// information holds (a whole number of its "qty_decimals" places, from "min_qty"), or for a market buy the quote
// coin's value quantity × price, which has no minimum and is cut to the places of the market's "tick_size".
zt_core::Result<std::string> order_amount(const entities::OrderRequest& request, const models::SymbolInfoResult& market) {
  const bool market_buy = request.order_type.kind == OrderTypeKind::Market && request.side == OrderSide::Buy;
  if (!market_buy) {
    auto info = models::into_unified(market);
    if (!info) return zt_core::failed(info);
    return common::lot_text(request.quantity, common::symbol_lot(*info, request.order_type.is_at_market()));
  }
  // "inf" or "NaN" must never reach GMEX as an amount.
  const double size = request.quantity * request.price;
  if (!std::isfinite(size)) {
    std::string message = "The order size is not a finite number: ";
    zt_core::text::append_debug_float(message, size);
    return zt_core::fail(std::move(message));
  }
  auto cut = common::quote_amount(request.quantity, request.price, market.tick_size);
  if (!cut) return zt_core::failed(cut);
  return zt_core::text::display_float(*cut);
}

zt_core::Result<std::uint8_t> order_type(const entities::OrderRequest& request) {
  switch (request.order_type.kind) {
    case OrderTypeKind::Market: return kMarket;
    case OrderTypeKind::Limit: return request.post_only ? kLimitPostOnly : kLimit;
    default: return zt_core::fail("not implemented: unimplemented order type in gmex spot");
  }
}

zt_core::Result<std::string> client_order_id(const entities::OrderRequest& request) {
  if (request.client_order_id) return request.client_order_id->value;
  auto made = entities::ClientOrderId::construct(zt_core::utils::new_uuid_v4(), kExchange);
  if (!made) return zt_core::failed(made);
  return std::move(made->value);
}

}  // namespace

zt_core::Result<models::CreateOrderReq> order(const entities::OrderRequest& request,
                                              const client::InstrumentMap& markets) {
  std::string symbol = request.currency_pair.symbol_by_exchange(kExchange);
  const auto* market = common::find_instrument(markets, symbol);
  if (market == nullptr) return std::unexpected(common::invalid_pair(request.currency_pair));
  // The price goes out with every order type, as trigger and entrust price.
  if (auto ok = common::check_order_figures(request.quantity, request.price); !ok) return zt_core::failed(ok);
  auto amount = order_amount(request, *market);
  if (!amount) return zt_core::failed(amount);
  auto type = order_type(request);
  if (!type) return zt_core::failed(type);
  auto id = client_order_id(request);
  if (!id) return zt_core::failed(id);
  const std::string price = zt_core::text::display_float(request.price);
  const std::string size = std::move(*amount);
  return models::CreateOrderReq{.trigger_price = price,
                                .entrust_price = price,
                                .amount = size,
                                .direction = request.side == OrderSide::Sell ? "sell" : "buy",
                                .total = size,
                                .symbol = std::move(symbol),
                                .type = *type,
                                .client_order_id = std::move(*id)};
}

zt_core::Result<JsonBody> cancel(const entities::CancelOrderRequest& request) {
  if (const auto* client_id = std::get_if<entities::ClientOrderId>(&request.order_id))
    return JsonBody::of(models::CancelOrderReqClientOrderId{client_id->value});
  if (!request.currency_pair) return zt_core::fail("Symbol is required!");
  std::uint8_t entrust_type = 1;
  if (request.extra_params) {
    if (const auto side = request.extra_params->find("side"); side != request.extra_params->end()) {
      std::string lower = side->second;
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      entrust_type = lower == "buy" ? 1 : 2;
    }
  }
  return JsonBody::of(models::CancelOrderReq{.entrust_id = request.order_id.to_string(),
                                             .entrust_type = entrust_type,
                                             .symbol = request.currency_pair->symbol_by_exchange(kExchange)});
}

}  // namespace zt_exchanges::gmex::spot::rest::requests
