// OKX spot margin: the market row and the client's instantiation. The operations are okx::Orders', the sizing and
// construction the spot client's.
#include "zt_exchanges/okx/spotmargin/rest/client.hpp"

#include "common/rest_client_base_impl.hpp"
#include "okx/orders_impl.hpp"
#include "okx/spot/rest/client_impl.hpp"

namespace zt_exchanges::okx::spotmargin::rest::client {

std::string Market::inst_id(const entities::CurrencyPair& pair) { return pair.symbol_by_exchange(kExchange); }

// A market buy borrows the quote currency it spends, so OKX takes its size as that amount.
Result<double> Market::order_size(const entities::OrderRequest& request,
                                  const okx::models::SymbolInfoResult& instrument) {
  return spot::rest::client::spot_order_size(request, instrument, true);
}

Result<double> Market::amend_size(double quantity, const okx::models::SymbolInfoResult& instrument) {
  return spot::rest::client::base_quantity(quantity, instrument);
}

Result<common::SymbolKey> Market::symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra&) {
  std::string id = inst_id(pair);
  return common::SymbolKey{id, id};
}

}  // namespace zt_exchanges::okx::spotmargin::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::okx::spotmargin::rest::client::Market>;
template class zt_exchanges::okx::OrderCalls<zt_exchanges::okx::spotmargin::rest::client::Market>;
template class zt_exchanges::okx::spot::rest::client::ClientOf<zt_exchanges::okx::spotmargin::rest::client::Market>;
