// The REST connector of BitMart's spot market, on the Binance request scheme of BitMart's REST host: places and
// cancels spot orders, lists open orders, reads coin balances and order-book snapshots (the operations shared
// with MEXC spot, binance_family::SpotClient), with the instrument list of GET /spot/v1/symbols/details loaded
// once at construction through the shared cache. Every account request is signed in its query, once per call.
// Read-only after construction, so any number of operations may run at once on one client. What spot does not
// offer (positions, replacements, funding rate, batches) is refused at once without a request.
//
//   auto client = co_await bitmart::spot::rest::Client::create({.cache = cache, .api_key = key, .api_secret = s});
//   std::shared_ptr<UnifiedRestClient> unified = rest_caller::make_unified<bitmart::spot::rest::Client>(*client);
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/bitmart/api.hpp"
#include "zt_exchanges/bitmart/headers_builder.hpp"
#include "zt_exchanges/bitmart/spot/rest/models.hpp"
#include "zt_exchanges/common/binance_family_spot_client.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"

namespace zt_exchanges::bitmart::spot::rest {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::bitmart::spot::rest::client";

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::CreateOrderResult;  // never produced: spot refuses replacements
};

// BitMart's own instrument records by their symbol ("BTC_USDT").
using InstrumentMap = std::map<std::string, models::SymbolInfoResult>;

struct Market {
  using Records = rest::Records;
  using InstrumentMap = rest::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::BitmartSpot;
  static constexpr common::Refusals kRefusals = common::binance_family::kSpotClientRefusals;
  // The debug form names the signing key's algorithm only: neither the API key nor the secret appears.
  static constexpr std::string_view kDebugFields = ", rkey: Key { algorithm: HMAC_SHA256 }";
  // BitMart checks an order against its instrument itself: none is looked up. The quantity goes out as the
  // request gives it (the trader has cut it to the instrument's decimals), the symbol joined ("BTCUSDT").
  static Result<common::Params> new_order(const entities::OrderRequest& request, const InstrumentMap& instruments);
  // The depth route names the pair as BitMart writes it: "BTC_USDT".
  static std::string depth_symbol(const entities::CurrencyPair& pair) {
    return pair.symbol_by_exchange(kExchange);
  }
  // Instruments are found under BitMart's own symbol, "BTC_USDT".
  static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra&) {
    std::string symbol = pair.symbol_by_exchange(kExchange);
    return common::SymbolKey{symbol, symbol};
  }
};

// The spot operations are binance_family::SpotClient's; the book is asked for 50 levels unless `extra` names a
// "limit".
class Client final : public common::binance_family::SpotClient<Market> {
  using Base = common::binance_family::SpotClient<Market>;

 public:
  // Builds the transport and loads the instrument list: from the cache when it holds a readable list, else with
  // one unsigned GET /spot/v1/symbols/details, stored in the cache under the REST host, "_symbol_info" and
  // "_spot" (a futures list never reads as the spot one). Fails for the Testnet and Demo environments (BitMart
  // has neither: its one host would trade real funds), a failed fetch or an unreadable reply.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::shared_ptr<const HeadersBuilderBitmart> signer,
         std::string client_id, InstrumentMap symbol_info, traits::SymbolInfoMap unified_symbol_info)
      : Base{std::move(connection), std::move(signer), std::move(client_id), std::move(symbol_info),
             std::move(unified_symbol_info)} {}
};

}  // namespace zt_exchanges::bitmart::spot::rest

extern template class zt_exchanges::common::MarketCore<zt_exchanges::bitmart::spot::rest::Market>;
extern template class zt_exchanges::common::binance_family::SpotClient<zt_exchanges::bitmart::spot::rest::Market>;
