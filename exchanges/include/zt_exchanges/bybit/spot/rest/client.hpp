// The REST connectors of Bybit spot and Bybit spot margin (v5, category "spot" for both). One implementation
// serves the two markets; a market names its Exchange value, its log target, whether its orders borrow
// ("isLeverage" 1 on every order) and where a "Referer" extra goes (the request header, or the body). Both load
// the spot instrument list once, through the one cache entry the two markets share per environment, and are
// read-only afterwards, so any number of operations may run at once on one client.
//
//   auto client = co_await spot::rest::Client::create({.cache = cache, .api_key = key, .api_secret = secret});
//   std::shared_ptr<UnifiedRestClient> unified = rest_caller::make_unified<spot::rest::Client>(*client);
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/client/rest/exchange_client.hpp"
#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/bybit/models/balance.hpp"
#include "zt_exchanges/bybit/models/order.hpp"
#include "zt_exchanges/bybit/models/spot_symbol.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::bybit::spot::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::client::rest::exchange_client::ExchangeClient;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The receive window of every signed request unless the configuration names one.
inline constexpr std::uint64_t kDefaultRecvWindowMs = 5000;

// Bybit's own instrument records by base coin followed by quote coin ("BTCUSDT").
using InstrumentMap = std::map<std::string, bybit::models::GetSpotSymbolData>;

struct SpotRecords : traits::NoRecords {
  using Create = bybit::models::CreateOrderResult;
  using Cancel = bybit::models::CancelOrderResult;
  using Query = bybit::models::GetOrderResult;
  using Replace = bybit::models::CreateOrderResult;  // a replacement is a new order
  using BatchCreate = bybit::models::CreateBatchOrderResult;
  using BatchCancel = bybit::models::CancelBatchOrderResult;
  using BatchReplace = bybit::models::ReplaceBatchOrderResult;
};

// Spot margin has no batch records of its own.
struct SpotMarginRecords : traits::NoRecords {
  using Create = bybit::models::CreateOrderResult;
  using Cancel = bybit::models::CancelOrderResult;
  using Query = bybit::models::GetOrderResult;
  using Replace = bybit::models::CreateOrderResult;
};

// A spot replacement cancels the order and places a new one at the amendment's price and size, with its time in
// force and flags; the new order's type and client id come from the "order_type" and "new_client_order_id" extras.
inline constexpr common::Amends kReplacementTakes{common::Amend::Price, common::Amend::Size,
                                                  common::Amend::TimeInForce, common::Amend::PostOnly,
                                                  common::Amend::ReduceOnly};

// What neither spot market offers.
inline constexpr common::Refusals kSpotRefusals{
    {common::Operation::GetOpenPositions, common::kSpotHasNoPositions},
    {common::Operation::GetOrderBookSnapshot, common::kNotSupported},
    {common::Operation::GetFundingRate, common::kYetToImplement},
    {common::Operation::GetOrder, common::kYetToImplement},
    {common::Operation::GetFeeRate, common::kYetToImplement},
    {common::Operation::GetAccountInfo, common::kYetToImplement},
    {common::Operation::GetPositionInfo, common::kYetToImplement},
    {common::Operation::PlaceBatchOrder, common::kYetToImplement},
    {common::Operation::CancelBatchOrder, common::kYetToImplement},
    {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
};

struct SpotMarket {
  using Records = SpotRecords;
  using InstrumentMap = client::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::BybitSpot;
  // Spot holds no position to reduce.
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::StopMarket, common::takes::StopLimit},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = kReplacementTakes};
  static constexpr common::Refusals kRefusals = kSpotRefusals;
  static constexpr std::string_view kLogTarget = "zt_exchanges::bybit::spot::rest::client";
  // Orders borrow only when the caller asks ("auto_borrow"/"auto_repay"); "Referer" is the request header.
  static constexpr bool kMargin = false;
};

struct SpotMarginMarket {
  using Records = SpotMarginRecords;
  using InstrumentMap = client::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::BybitSpotMargin;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::StopMarket, common::takes::StopLimit},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = kReplacementTakes};
  static constexpr common::Refusals kRefusals = kSpotRefusals;
  static constexpr std::string_view kLogTarget = "zt_exchanges::bybit::spotmargin::rest::client";
  // Every order borrows ("isLeverage" 1); every extra parameter without a rule of its own, "Referer"
  // included, is a body field.
  static constexpr bool kMargin = true;
};

template <class Market>
class BasicClient final : public common::RestClientBase<Market> {
  using Base = common::RestClientBase<Market>;

 public:
  using Records = typename Market::Records;
  template <class T>
  using Async = asio::awaitable<Result<T>>;

  // Builds the transport and loads the spot instrument list: from the cache when it holds the list, else from
  // Bybit (every page), stored in the cache for both spot markets. Fails for the Demo environment, a failed
  // fetch or an unreadable reply.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<BasicClient>>> create(RestConfigCachedWithAPI config);

  Async<entities::UnifiedOrder<typename Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<entities::UnifiedOrder<typename Records::Cancel>> cancel_order(
      entities::CancelOrderRequest request) const override;
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  Async<entities::OpenOrderListing<entities::UnifiedOrder<typename Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  // What the above reads, as Bybit lists it: for a listener's read-back, which converts the records itself.
  Async<bybit::models::GetBalanceResult> wallet_records(std::optional<std::vector<std::string>> coins,
                                                 traits::MaybeExtra extra) const;
  // Cancels the order, then places the new one ("new_client_order_id" of the extra parameters is its client
  // order id; "order_type" "market" in any case makes it a market order, anything else a limit order). The new
  // order is checked before the old one is cancelled, so a replacement that cannot be placed cancels nothing.
  Async<entities::UnifiedOrder<typename Records::Replace>> replace_order(
      entities::ReplaceOrderRequest request) const override;

 private:
  struct Private {};

 public:
  BasicClient(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
              traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread);

 private:
  using Base::connection_;
  using Base::symbol_info_;

  // Sends a checked order body; shared by placement and replacement.
  struct CheckedOrder;
  Async<entities::UnifiedOrder<typename Records::Create>> send_order(const entities::OrderRequest& request,
                                                                    CheckedOrder order) const;
};

extern template class BasicClient<SpotMarket>;
extern template class BasicClient<SpotMarginMarket>;

}  // namespace zt_exchanges::bybit::spot::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::bybit::spot::rest::client::SpotMarket>;
extern template class zt_exchanges::common::MarketCore<zt_exchanges::bybit::spot::rest::client::SpotMarginMarket>;

namespace zt_exchanges::bybit::spot::rest::client {

using Client = BasicClient<SpotMarket>;

// Every spot instrument, following Bybit's page cursor until the list ends; only "baseCoin", "cursor" and
// "limit" (1 to 50) of `params` are read. The constructors call it with neither symbol nor parameters.
[[nodiscard]] asio::awaitable<Result<bybit::models::GetSpotSymbolResult>> get_symbol_info(
    std::string base_url, ExchangeClient rest_client, std::optional<entities::CurrencyPair> symbol,
    traits::MaybeExtra params);

}  // namespace zt_exchanges::bybit::spot::rest::client

namespace zt_exchanges::bybit::spot::rest {
using client::Client;
}  // namespace zt_exchanges::bybit::spot::rest
