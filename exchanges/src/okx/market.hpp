// The signed connection every OKX market client is built on, and its instrument list: read from the shared
// cache, or fetched from "/api/v5/public/instruments" and stored there, then keyed by instrument id.
//
//   auto market = okx::connect_market({API::LinearContract, Exchange::OkxLinear, kLogTarget}, config);
//   auto instruments = co_await okx::load_instruments(cache, *market, "SWAP");
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zt_core/asio.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/common/unread_instruments.hpp"
#include "zt_exchanges/okx/api.hpp"
#include "zt_exchanges/okx/orders.hpp"

namespace zt_exchanges::okx {

struct MarketSpec {
  API api;
  Exchange exchange;
  std::string_view log_target;
  // The routes that count in the sub-account's order count, which a 50061 holds (okx/orders_impl.hpp).
  std::span<const zt_core::client::rest::CountedRoute> order_count = {};
};

struct MarketConnection {
  common::Connection connection;
  std::string client_id;
  std::string cache_key;  // of the instrument list
  Exchange exchange;
};

// The signed connection of `market` in the configured environment; takes the credentials out of `config`.
// Fails for Testnet, which OKX does not offer.
[[nodiscard]] zt_core::Result<MarketConnection> connect_market(
    const MarketSpec& market, zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase& config);

// The instruments of `inst_type` ("SWAP", "SPOT"), or the one of `inst_id`. A reply that does not read fails
// with "Unable to parse symbol info result: …".
[[nodiscard]] asio::awaitable<zt_core::Result<models::InstrumentList<models::SymbolInfoResult>>> fetch_instruments(
    common::Connection connection, std::string inst_type, std::optional<std::string> inst_id);

struct Instruments {
  InstrumentMap by_id;  // a later record of an id replaces an earlier one
  common::SymbolInfoMap unified;
  common::UnreadInstruments unread;  // the instruments listed whose record does not read
};

// The list from the cache, or fetched and stored (a cached text that does not read is fetched again), converted
// for the market.
[[nodiscard]] asio::awaitable<zt_core::Result<Instruments>> load_instruments(zt_core::cache::SharedCache cache,
                                                                             const MarketConnection& market,
                                                                             std::string inst_type);

// GET "/api/v5/public/instruments", whose reply that does not read fails with "Unable to parse symbol info
// result: …".
extern const common::Route kInstrumentsRoute;
// The instruments of `inst_type` in one instrument family ("OPTION", "BTC-USD"), read as `List`.
template <class List>
[[nodiscard]] asio::awaitable<zt_core::Result<List>> fetch_instrument_family(common::Connection connection,
                                                                             std::string inst_type,
                                                                             std::string family) {
  common::Params query{{"instFamily", std::move(family)}, {"instType", std::move(inst_type)}};
  co_return co_await common::call<List>(connection, kInstrumentsRoute,
                                        common::Request{"Get Symbol Info"}.query(std::move(query)));
}
// The "SPOT" list, read with the spot instrument record (okx/spot/rest/models.hpp), from the cache or fetched and
// stored as load_instruments does; both maps come from that one list.
[[nodiscard]] asio::awaitable<zt_core::Result<Instruments>> load_spot_instruments(zt_core::cache::SharedCache cache,
                                                                                  const MarketConnection& market);

}  // namespace zt_exchanges::okx
