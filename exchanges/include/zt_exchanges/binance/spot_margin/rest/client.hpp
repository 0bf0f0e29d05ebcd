// The REST connector of Binance cross margin: places margin orders that borrow on buying, cancels them, lists
// open margin orders, reads coin balances and order-book snapshots. It trades the spot instruments: the
// instrument list, its filters, the order checks and the cache entry are spot's; the orders go to
// /sapi/v1/margin/... and the unified records carry `binance_spot_margin`, while `exchange()` answers
// `binance_spot` (the market's order book and depth are spot's). Read-only after construction, so any number of
// operations may run at once on one client. Replacements, positions, funding rates and batches refuse at once.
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
#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/binance/headers_builder.hpp"
#include "zt_exchanges/binance/spot_margin/rest/models.hpp"
#include "zt_exchanges/binance/spot/rest/client_base.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::binance::spotmargin::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::binance::spotmargin::rest::client";

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::CreateOrderResult;  // never produced: margin refuses replacements
};

using spot::rest::InstrumentMap;

// The market record of the shared base: spot's instruments, refusals and exchange value.
struct Market {
  using Records = client::Records;
  using InstrumentMap = spot::rest::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::BinanceSpot;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker, common::takes::StopMarket,
                                                        common::takes::StopLimit},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kNoAmendment};
  static constexpr common::Refusals kRefusals = spot::rest::kSpotRefusals;
  // Neither the API key, the secret nor anything of the signing key appears in the debug form.
  static constexpr std::string_view kDebugFields = ", rkey: <redacted>";
};

// The instrument list, its look-up and the refusals of what the spot instruments do not offer are `ClientBase`'s.
class Client final : public spot::rest::ClientBase<Market> {
 public:
  // Builds the transport and loads the instrument list: from the spot cache entry when it holds the list, else
  // with one GET /api/v3/exchangeInfo, stored there. Fails for the Demo environment, a failed fetch, an
  // unreadable reply or an instrument without "LOT_SIZE" or "PRICE_FILTER".
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  // POST /sapi/v1/margin/order after spot's checks against the instrument's filters, with "sideEffectType"
  // "MARGIN_BUY" unless `extra_params` names another. The quantity is in the base asset for every order.
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  // DELETE /sapi/v1/margin/order by "orderId" or "origClientOrderId"; the pair is required.
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // DELETE /sapi/v1/margin/openOrders for the pair; the reply is not read.
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  // GET /sapi/v1/margin/openOrders, for one pair when given; `extra` is not sent.
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  // GET /sapi/v1/capital/config/getall: every coin of the account; both arguments are ignored.
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  // GET /api/v3/depth with "limit" (spot's largest depth unless `extra` names one, sent as given) and "symbol".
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

}  // namespace zt_exchanges::binance::spotmargin::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::binance::spotmargin::rest::client::Market>;

namespace zt_exchanges::binance::spotmargin::rest {
using client::Client;
}  // namespace zt_exchanges::binance::spotmargin::rest
