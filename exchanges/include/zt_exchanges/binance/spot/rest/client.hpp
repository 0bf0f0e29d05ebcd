// The REST connector of the Binance spot market: places and cancels spot orders, lists open orders, reads coin
// balances and order-book snapshots, with the instrument list loaded once at construction through the shared
// cache. Every account request is signed in its query (binance::build_uri). Read-only after construction, so
// any number of operations may run at once on one client. Operations spot does not offer (replace, positions,
// funding rate, batches) refuse at once without a request.
//
//   auto client = co_await Client::create({.cache = cache, .api_key = key, .api_secret = secret});
//   std::shared_ptr<UnifiedRestClient> unified = rest_caller::make_unified<Client>(*client);
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/client/rest/exchange_client.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/binance/headers_builder.hpp"
#include "zt_exchanges/binance/spot/rest/models.hpp"
#include "zt_exchanges/binance/spot/rest/client_base.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::binance::spot::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::binance::spot::rest::client";

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::CreateOrderResult;  // never produced: spot refuses replacements
};

using rest::InstrumentMap;

// The market record of the shared base: spot's instruments, refusals and exchange value.
struct Market {
  using Records = client::Records;
  using InstrumentMap = rest::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::BinanceSpot;
  // Spot holds no position to reduce.
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker, common::takes::StopMarket,
                                                        common::takes::StopLimit},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kNoAmendment};
  static constexpr common::Refusals kRefusals = kSpotRefusals;
  // The debug form names the signing key's algorithm only: neither the API key nor the secret appears.
  static constexpr std::string_view kDebugFields = ", rkey: Key { algorithm: HMAC_SHA256 }";
};

// The instrument list, its look-up and the refusals of what the spot instruments do not offer are `ClientBase`'s.
class Client final : public ClientBase<Market> {
 public:
  // Builds the transport and loads the instrument list: from the cache when it holds the list, else with one
  // GET /api/v3/exchangeInfo, stored in the cache. Fails for the Demo environment, a failed fetch, an
  // unreadable reply or an instrument without "LOT_SIZE" or "PRICE_FILTER".
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  // POST /api/v3/order after the quantity checks against the instrument's filters; the quantity goes out cut to
  // the decimals of the lot minimum. A market buy sends the cut quantity too: the order is for that much base.
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  // DELETE /api/v3/order by "orderId" or "origClientOrderId"; the pair is required.
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // DELETE /api/v3/openOrders for the pair; the reply is not read.
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  // GET /api/v3/openOrders; of `extra` only "orderId", "startTime", "endTime", "orderLinkId" and "limit"
  // (1 to 1000) are sent.
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  // GET /sapi/v1/capital/config/getall: every coin of the account; both arguments are ignored.
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  // GET /api/v3/depth with "limit" (20 unless `extra` names one, sent as given) and "symbol".
  Async<entities::UnifiedOrderBook> get_order_book_snapshot(entities::CurrencyPair pair,
                                                            traits::MaybeExtra extra) const override;

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::shared_ptr<const HeadersBuilderBinance> headers,
         std::string client_id, InstrumentMap symbol_info, traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
      : ClientBase{std::move(connection), std::move(headers), std::move(client_id), std::move(symbol_info),
                   std::move(unified_symbol_info), std::move(unread)} {}
};

// GET /api/v3/exchangeInfo (public), for one symbol when `symbol` is given.
[[nodiscard]] asio::awaitable<Result<models::SymbolInfoResult>> get_symbol_info(
    std::string base_url, zt_core::client::rest::exchange_client::ExchangeClient rest_client,
    std::optional<entities::CurrencyPair> symbol);

}  // namespace zt_exchanges::binance::spot::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::binance::spot::rest::client::Market>;

namespace zt_exchanges::binance::spot::rest {
using client::Client;
}  // namespace zt_exchanges::binance::spot::rest
