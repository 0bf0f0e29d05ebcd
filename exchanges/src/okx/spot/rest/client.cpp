// OKX spot: the market row, the sizing both spot rows share, and the client's instantiation. The operations are
// okx::Orders'.
#include "zt_exchanges/okx/spot/rest/client.hpp"

#include "common/rest_client_base_impl.hpp"
#include "okx/orders_impl.hpp"
#include "okx/spot/rest/client_impl.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace zt_exchanges::okx::spot::rest::client {

// Cut to the pair's "lotSz" (0.00000001 BTC on BTC-USDT) within "minSz" and "maxLmtSz", in exact decimals.
Result<double> base_quantity(double quantity, const okx::models::SymbolInfoResult& instrument) {
  auto cut = common::lot_quantity(quantity, {instrument.lot_size, instrument.min_size, instrument.max_limit_size});
  if (!cut) return zt_core::failed(cut);
  return cut->to_double();
}

Result<double> spot_order_size(const entities::OrderRequest& request, const okx::models::SymbolInfoResult& instrument,
                               bool in_quote) {
  auto quantity = base_quantity(request.quantity, instrument);
  if (!quantity) return quantity;
  const bool market_buy = request.order_type.kind == entities::OrderTypeKind::Market &&
                          request.side == entities::OrderSide::Buy;
  if (!market_buy) return quantity;
  // The request's price stands for the market price; a NaN worth (no price) is refused like a small one.
  const double worth = *quantity * request.price;
  if (!(worth >= 1.0))
    return std::unexpected(
        common::refused_figure("The quantity is invalid: " + zt_core::text::debug_float(request.quantity) +
                               ", in market order the quantity multiply market price must be more than 1.0"));
  if (!in_quote) return quantity;
  return common::quote_amount(*quantity, request.price, instrument.tick_size);
}

std::string Market::inst_id(const entities::CurrencyPair& pair) { return pair.symbol_by_exchange(kExchange); }

Result<double> Market::order_size(const entities::OrderRequest& request,
                                  const okx::models::SymbolInfoResult& instrument) {
  return spot_order_size(request, instrument, false);
}

Result<double> Market::amend_size(double quantity, const okx::models::SymbolInfoResult& instrument) {
  return base_quantity(quantity, instrument);
}

Result<common::SymbolKey> Market::symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra&) {
  std::string id = inst_id(pair);
  return common::SymbolKey{id, id};
}

}  // namespace zt_exchanges::okx::spot::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::okx::spot::rest::client::Market>;
template class zt_exchanges::okx::OrderCalls<zt_exchanges::okx::spot::rest::client::Market>;
template class zt_exchanges::okx::spot::rest::client::ClientOf<zt_exchanges::okx::spot::rest::client::Market>;
