// OKX coin-margined swaps: the market row and the client's construction. The operations are okx::Orders'.
#include "zt_exchanges/okx/inverse/rest/client.hpp"

#include "common/rest_client_base_impl.hpp"
#include "okx/market.hpp"
#include "okx/orders_impl.hpp"

namespace zt_exchanges::okx::inverse::rest::client {

std::string Market::inst_id(const entities::CurrencyPair& pair) { return pair.symbol_by_exchange(kExchange); }

Result<double> Market::order_size(const entities::OrderRequest& request, const models::SymbolInfoResult& instrument) {
  return requests::order_contract_count(request, instrument);
}

// An amendment changes a resting order, which a market order never is: it is held to "maxLmtSz".
Result<double> Market::amend_size(double quantity, const models::SymbolInfoResult& instrument) {
  return requests::contract_count(quantity, instrument, false);
}

Result<common::SymbolKey> Market::symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra&) {
  std::string id = inst_id(pair);
  return common::SymbolKey{id, id};
}

Client::Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
               common::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
    : okx::Orders<Market>{std::move(connection), std::move(client_id), std::move(symbol_info),
                          std::move(unified_symbol_info), std::move(unread)} {}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPIPassphrase config) {
  auto market = okx::connect_market(
      {API::InverseContract, Market::kExchange, kLogTarget, orders_detail::kOrderCount}, config);
  if (!market) co_return zt_core::failed(market);
  auto instruments = co_await okx::load_instruments(std::move(config.cache), *market, std::string{Market::kInstType});
  if (!instruments) co_return zt_core::failed(instruments);
  co_return std::make_shared<Client>(Private{}, std::move(market->connection), std::move(market->client_id),
                                     std::move(instruments->by_id), std::move(instruments->unified), std::move(instruments->unread));
}

}  // namespace zt_exchanges::okx::inverse::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::okx::inverse::rest::client::Market>;
template class zt_exchanges::okx::OrderCalls<zt_exchanges::okx::inverse::rest::client::Market>;
