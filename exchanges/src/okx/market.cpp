// The connection and the instrument list every OKX market client starts from.
#include "okx/market.hpp"

#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/okx/error_handler.hpp"
#include "zt_exchanges/okx/headers_builder.hpp"
#include "zt_exchanges/okx/spot/rest/models.hpp"

namespace zt_exchanges::okx {

namespace {
using enum zt_core::client::rest::common::HTTPMethod;
constexpr common::Route kInstruments{GET, "/api/v5/public/instruments", "get_symbol_info",
                                     "Unable to parse symbol info result: "};
}  // namespace

zt_core::Result<MarketConnection> connect_market(
    const MarketSpec& market, zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase& config) {
  std::string client_id = config.client_id.value_or(to_string(market.api));
  auto signer = HeadersBuilderOkx::create(market.api, std::move(config.api_key), config.api_secret,
                                          std::move(config.api_passphrase), config.environment);
  if (!signer) return zt_core::failed(signer);
  auto url = base_url(config.environment, EndpointKind::Rest);
  if (!url) return zt_core::failed(url);
  auto key = get_cache_key(market.exchange, config.environment);
  if (!key) return zt_core::failed(key);
  auto connection = common::connect({
      .client_id = client_id,
      .exchange = market.exchange,
      .error_hook = make_error_handler(),
      .signer = std::move(*signer),
      .base_url = std::move(*url),
      .log_target = market.log_target,
      .pace = zt_core::client::rest::VenuePace{.counted = {market.order_count.begin(), market.order_count.end()}},
  });
  return MarketConnection{std::move(connection), std::move(client_id), std::move(*key), market.exchange};
}

asio::awaitable<zt_core::Result<models::InstrumentList<models::SymbolInfoResult>>> fetch_instruments(
    common::Connection connection, std::string inst_type, std::optional<std::string> inst_id) {
  common::Params query{{"instType", std::move(inst_type)}};
  if (inst_id) query["instId"] = std::move(*inst_id);
  co_return co_await common::call<models::InstrumentList<models::SymbolInfoResult>>(
      connection, kInstruments, common::Request{"Get Symbol Info"}.query(std::move(query)));
}

namespace {
// What an instrument list left out: such a list is not cached, so each load names its records again.
constexpr auto left_out = [](const auto& list) { return list.result.unread.size(); };

}  // namespace

asio::awaitable<zt_core::Result<Instruments>> load_instruments(zt_core::cache::SharedCache cache,
                                                               const MarketConnection& market,
                                                               std::string inst_type) {
  const auto fetch = [&] { return fetch_instruments(market.connection, inst_type, std::nullopt); };
  using List = models::InstrumentList<models::SymbolInfoResult>;
  auto list = co_await common::load_cache_first<List>(std::move(cache), market.cache_key, fetch, left_out);
  if (!list) co_return zt_core::failed(list);
  auto unified = models::into_unified(*list, market.exchange);
  if (!unified) co_return zt_core::failed(unified);
  Instruments instruments{{}, std::move(*unified), common::UnreadInstruments{std::move(list->result.unread)}};
  for (models::SymbolInfoResult& record : list->result.read) {
    std::string id = record.instrument_id;
    instruments.by_id.insert_or_assign(std::move(id), std::move(record));
  }
  co_return instruments;
}

const common::Route kInstrumentsRoute = kInstruments;
asio::awaitable<zt_core::Result<Instruments>> load_spot_instruments(zt_core::cache::SharedCache cache,
                                                                    const MarketConnection& market) {
  using List = models::InstrumentList<spot::rest::models::SymbolInfoResult>;
  const auto fetch = [&] {
    return common::call<List>(market.connection, kInstruments,
                              common::Request{"Get Symbol Info"}.query(common::Params{{"instType", "SPOT"}}));
  };
  auto list = co_await common::load_cache_first<List>(std::move(cache), market.cache_key, fetch, left_out);
  if (!list) co_return zt_core::failed(list);
  auto unified = spot::rest::models::into_unified(*list, market.exchange);
  if (!unified) co_return zt_core::failed(unified);
  Instruments instruments{{}, std::move(*unified), common::UnreadInstruments{std::move(list->result.unread)}};
  for (spot::rest::models::SymbolInfoResult& record : list->result.read) {
    std::string id = record.instrument_id;
    instruments.by_id.insert_or_assign(std::move(id), std::move(record));
  }
  co_return instruments;
}

}  // namespace zt_exchanges::okx
