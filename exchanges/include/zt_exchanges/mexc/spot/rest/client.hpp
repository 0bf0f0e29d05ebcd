// The REST connector of MEXC's spot market, on the Binance request scheme of MEXC's spot host: places and cancels
// spot orders, lists open orders, reads coin balances and order-book snapshots (the operations of
// binance_family::SpotClient, over MEXC's own reply records and its GET /api/v3/account), with the
// instrument list of GET /api/v3/exchangeInfo loaded once at construction through the shared cache. Every
// account request is signed in its query, once per call, and carries the key in "X-MEXC-APIKEY".
// Read-only after construction, so any number of operations may run at once on one client. What spot does not
// offer (positions, replacements, funding rate, batches) is refused at once without a request.
//
//   auto client = co_await mexc::spot::rest::Client::create({.cache = cache, .api_key = key, .api_secret = secret});
//   std::shared_ptr<UnifiedRestClient> unified = rest_caller::make_unified<mexc::spot::rest::Client>(*client);
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/common/binance_family.hpp"
#include "zt_exchanges/common/binance_family_spot_client.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/mexc/api.hpp"
#include "zt_exchanges/mexc/headers_builder.hpp"
#include "zt_exchanges/mexc/spot/rest/models.hpp"

namespace zt_exchanges::mexc::spot::rest {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::mexc::spot::rest::client";

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::CreateOrderResult;  // never produced: spot refuses replacements
};

// MEXC's own instrument records by symbol ("BTCUSDT").
using InstrumentMap = std::map<std::string, models::SymbolData>;

struct Market {
  using Records = rest::Records;
  using InstrumentMap = rest::InstrumentMap;
  using Balance = models::AccountResult;
  static constexpr entities::Exchange kExchange = entities::Exchange::MexcSpot;
  static constexpr std::string_view kLogTarget = rest::kLogTarget;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kNoAmendment};
  // MEXC's coin balances; its "/api/v3/capital/config/getall" lists networks, not what the account holds.
  static constexpr common::Route kBalance{common::HTTPMethod::GET, "/api/v3/account",
                                          "get_account_balance", "Unable to parse order: "};
  static constexpr common::Refusals kRefusals = common::binance_family::kSpotClientRefusals;
  // The debug form names the signing key's algorithm only: neither the API key nor the secret appears.
  static constexpr std::string_view kDebugFields = ", rkey: Key { algorithm: HMAC_SHA256 }";
  // The listed instrument's checks (smallest quantity, market-order notional bounds) and the quantity cut to the
  // decimals of the smallest quantity; an unlisted pair is refused. A limit order's time in force goes into its
  // type (LIMIT, LIMIT_MAKER for post-only, IMMEDIATE_OR_CANCEL, FILL_OR_KILL): MEXC reads no "timeInForce".
  static Result<common::Params> new_order(const entities::OrderRequest& request, const InstrumentMap& instruments);
  static std::string depth_symbol(const entities::CurrencyPair& pair) { return pair.symbol(); }
  // MEXC's records to unified ones (models::into_unified).
  static entities::UnifiedOrder<models::CreateOrderResult> placed(models::CreateOrderResult record,
                                                                  const entities::OrderRequest& request);
  static entities::UnifiedOrder<models::CancelOrderResult> unified(models::CancelOrderResult record);
  static entities::UnifiedOrder<models::GetOrderResult> unified(models::GetOrderResult record);
  static std::vector<entities::UnifiedBalance> balances(models::AccountResult account);
};

// The spot operations are binance_family::SpotClient's: new orders are checked against the instrument (smallest
// quantity, notional bounds of a market order) and their quantity cut to the decimals of the smallest quantity,
// a market buy's too; the book is asked for 20 levels unless `extra` names a "limit".
class Client final : public common::binance_family::SpotClient<Market> {
  using Base = common::binance_family::SpotClient<Market>;

 public:
  // Builds the transport and loads the instrument list: from the cache when it holds a readable list, else with
  // one unsigned GET /api/v3/exchangeInfo, stored in the cache under the spot host and "_symbol_info". Fails for
  // the Testnet and Demo environments (MEXC has neither), a failed fetch or an unreadable reply.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::shared_ptr<const HeadersBuilderMexc> signer,
         std::string client_id, InstrumentMap symbol_info, traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
      : Base{std::move(connection), std::move(signer), std::move(client_id), std::move(symbol_info),
             std::move(unified_symbol_info), std::move(unread)} {}
};

}  // namespace zt_exchanges::mexc::spot::rest

extern template class zt_exchanges::common::MarketCore<zt_exchanges::mexc::spot::rest::Market>;
extern template class zt_exchanges::common::binance_family::SpotClient<zt_exchanges::mexc::spot::rest::Market>;
