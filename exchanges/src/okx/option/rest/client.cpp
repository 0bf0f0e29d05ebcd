// OKX options: the market row and the client's construction. The operations are okx::Orders'.
#include "zt_exchanges/okx/option/rest/client.hpp"

#include "common/rest_client_base_impl.hpp"
#include "okx/market.hpp"
#include "okx/orders_impl.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::okx::option::rest::client {

namespace {

using OptionList = okx::models::InstrumentList<models::SymbolInfoResult>;

// Both families as one list: the first reply's code and message, its records followed by the second's.
asio::awaitable<Result<OptionList>> fetch_families(const common::Connection& connection) {
  OptionList list;
  bool first = true;
  for (std::string_view family : kFamilies) {
    auto reply = co_await okx::fetch_instrument_family<OptionList>(connection, std::string{Market::kInstType},
                                                                   std::string{family});
    if (!reply) co_return zt_core::failed(reply);
    if (first) {
      list.ret_code = reply->ret_code;
      list.ret_msg = std::move(reply->ret_msg);
      first = false;
    }
    common::append_page(list.result, std::move(reply->result));
  }
  co_return list;
}

}  // namespace

Result<std::string> Market::instrument_id(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra) {
  return models::option_instrument_id(pair, extra);
}

// Options take limit orders only (a market order is refused by the order form), sized in contracts; were a market
// order to reach the count, it would answer to "maxMktSz".
Result<double> Market::order_size(const entities::OrderRequest& request,
                                  const okx::models::SymbolInfoResult& instrument) {
  return requests::option_contract_count(request.quantity, instrument,
                                         request.order_type.kind == entities::OrderTypeKind::Market);
}

// Amendments and new orders count contracts by one rule; an amendment changes a resting order, held to "maxLmtSz".
Result<double> Market::amend_size(double quantity, const okx::models::SymbolInfoResult& instrument) {
  return requests::option_contract_count(quantity, instrument, false);
}

Result<common::SymbolKey> Market::symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra) {
  auto id = instrument_id(pair, extra);
  if (!id) return zt_core::failed(id);
  return common::SymbolKey{*id, *id};
}

Client::Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
               common::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
    : okx::Orders<Market>{std::move(connection), std::move(client_id), std::move(symbol_info),
                          std::move(unified_symbol_info), std::move(unread)} {}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPIPassphrase config) {
  auto market =
      okx::connect_market({API::Option, Market::kExchange, kLogTarget, orders_detail::kOrderCount}, config);
  if (!market) co_return zt_core::failed(market);
  const auto fetch = [&] { return fetch_families(market->connection); };
  auto list = co_await common::load_cache_first<OptionList>(std::move(config.cache), market->cache_key, fetch,
                                                            [](const OptionList& l) { return l.result.unread.size(); });
  if (!list) co_return zt_core::failed(list);
  auto unified = models::into_unified(*list, Market::kExchange);
  if (!unified) co_return zt_core::failed(unified);
  InstrumentMap by_id;
  for (const models::SymbolInfoResult& record : list->result.read)
    by_id.insert_or_assign(record.instrument_id, models::as_contract(record));
  co_return std::make_shared<Client>(Private{}, std::move(market->connection), std::move(market->client_id),
                                     std::move(by_id), std::move(*unified),
                                     common::UnreadInstruments{std::move(list->result.unread)});
}

}  // namespace zt_exchanges::okx::option::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::okx::option::rest::client::Market>;
template class zt_exchanges::okx::OrderCalls<zt_exchanges::okx::option::rest::client::Market>;
