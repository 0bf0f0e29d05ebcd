// MEXC futures REST client, both markets: the market record of the scheme's futures connector (host, cache entry,
// contract list, new-order query) and its instances. The new-order query is in requests.cpp.
#include "zt_exchanges/mexc/futures/rest/client.hpp"

#include "common/binance_futures_client_impl.hpp"
#include "requests.hpp"

namespace zt_exchanges::mexc::futures::rest {

template <class Kind>
std::string Market<Kind>::default_client_id() {
  return to_string(kApi);
}

template <class Kind>
Result<std::string> Market<Kind>::base_url(entities::Environment environment) {
  return mexc::base_url(kApi, environment, EndpointKind::Rest);
}

template <class Kind>
Result<std::string> Market<Kind>::cache_key(entities::Environment environment) {
  return get_cache_key(kApi, environment, EndpointKind::Rest, "symbol_info");
}

template <class Kind>
Result<void> Market<Kind>::check_contracts(const ContractList& list) {
  return models::check_envelope(list);
}

template <class Kind>
auto Market<Kind>::instruments(ContractList list) -> InstrumentMap {
  InstrumentMap contracts;
  for (auto& record : list.data) {
    std::string symbol = record.symbol;
    contracts.insert_or_assign(std::move(symbol), std::move(record));
  }
  return contracts;
}

template <class Kind>
Result<common::Params> Market<Kind>::new_order(const entities::OrderRequest& request, const InstrumentMap& contracts) {
  return requests::new_order(request, contracts, kExchange);
}

template <class Kind>
const models::SymbolInfoResult* Market<Kind>::find_contract(const InstrumentMap& contracts,
                                                            const entities::CurrencyPair& pair) {
  return requests::find_contract(contracts, pair);
}

}  // namespace zt_exchanges::mexc::futures::rest

template class zt_exchanges::common::binance_family::FuturesClient<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Linear>>;
template class zt_exchanges::common::binance_family::FuturesClient<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Inverse>>;
template class zt_exchanges::common::MarketCore<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Linear>>;
template class zt_exchanges::common::MarketCore<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Inverse>>;
