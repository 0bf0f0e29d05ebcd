// BitMart spot REST client: the instrument load and the new-order query. The operations are
// binance_family::SpotClient's, shared with MEXC spot; the code table is the Binance scheme's, as on BitMart's
// futures routes.
#include "zt_exchanges/bitmart/spot/rest/client.hpp"

#include "common/binance_family_spot_client_impl.hpp"
#include "zt_exchanges/bitmart/error_handler.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::bitmart::spot::rest {

using common::Params;
using common::Request;
using common::Route;
using zt_core::failed;
using enum zt_core::client::rest::common::HTTPMethod;

namespace {

constexpr Route kSymbols{GET, "/spot/v1/symbols/details", "get_symbol_info", "Unable to parse symbol info: "};

// The instrument list, unsigned.
asio::awaitable<Result<models::SymbolList>> fetch_symbol_info(const common::Connection& connection,
                                                              const HeadersBuilderBitmart& signer) {
  Params none;
  auto uri = build_uri(connection.base_url, kSymbols.path, none, signer.rkey(), false, false);
  if (!uri) co_return failed(uri);
  co_return co_await common::call<models::SymbolList>(connection, kSymbols,
                                                      Request{"Get Exchange Info"}.uri(std::move(*uri)));
}

}  // namespace

Result<Params> Market::new_order(const entities::OrderRequest& request, const InstrumentMap&) {
  return common::binance_family::spot_order_query(request, request.currency_pair.symbol(),
                                                  common::binance_family::kSpotOrderExtras);
}

auto Client::create(RestConfigCachedWithAPI config) -> asio::awaitable<Result<std::shared_ptr<Client>>> {
  std::string client_id = config.client_id.value_or(to_string(API::Spot));
  auto url = bitmart::base_url(API::Spot, config.environment, EndpointKind::Rest);
  if (!url) co_return failed(url);
  auto key = get_cache_key(API::Spot, config.environment, EndpointKind::Rest, "symbol_info");
  if (!key) co_return failed(key);
  auto signer = std::make_shared<const HeadersBuilderBitmart>(
      API::Spot, std::move(config.api_key), config.api_secret, config.recv_window.value_or(kDefaultRecvWindowMs));
  auto connection = common::connect({.client_id = client_id,
                                     .exchange = Market::kExchange,
                                     .error_hook = std::make_shared<futures::rest::error::ErrorHandlerBitmart>(),
                                     .signer = signer,
                                     .base_url = std::move(*url),
                                     .log_target = kLogTarget});
  const auto fetch = [&] { return fetch_symbol_info(connection, *signer); };
  auto list = co_await common::load_cache_first<models::SymbolList>(std::move(config.cache), std::move(*key), fetch);
  if (!list) co_return failed(list);
  auto unified = models::into_unified(*list);
  if (!unified) co_return failed(unified);
  InstrumentMap symbol_info;
  for (auto& record : list->data.symbols) {
    std::string symbol = record.symbol;
    symbol_info.insert_or_assign(std::move(symbol), std::move(record));
  }
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(signer), std::move(client_id),
                                     std::move(symbol_info), std::move(*unified));
}

}  // namespace zt_exchanges::bitmart::spot::rest

template class zt_exchanges::common::MarketCore<zt_exchanges::bitmart::spot::rest::Market>;
template class zt_exchanges::common::binance_family::SpotClient<zt_exchanges::bitmart::spot::rest::Market>;
