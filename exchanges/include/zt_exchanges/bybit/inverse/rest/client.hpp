// The REST connector of Bybit inverse (coin-margined) perpetuals (v5, category "inverse"): orders, open orders,
// positions, the wallet and funding rates over the signed Bybit transport, with the instrument list loaded once
// at construction through the shared cache. Amending, the order book and the batch operations are not offered
// and fail before anything is sent. Read-only after construction: any number of operations may run at once.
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
#include "zt_exchanges/bybit/models/balance.hpp"
#include "zt_exchanges/bybit/models/futures_symbol.hpp"
#include "zt_exchanges/bybit/models/order.hpp"
#include "zt_exchanges/bybit/models/position.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::bybit::inverse::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::client::rest::exchange_client::ExchangeClient;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::bybit::inverse::rest::client";
// The receive window of every signed request unless the configuration names one.
inline constexpr std::uint64_t kDefaultRecvWindowMs = 15000;

struct Records : traits::NoRecords {
  using Create = bybit::models::CreateOrderResult;
  using Cancel = bybit::models::CancelOrderResult;
  using Query = bybit::models::GetOrderResult;
  using Replace = bybit::models::ReplaceOrderResult;
  using BatchCreate = bybit::models::CreateBatchOrderResult;
  using BatchCancel = bybit::models::CancelBatchOrderResult;
  using BatchReplace = bybit::models::ReplaceBatchOrderResult;
};

// Bybit's own instrument records by symbol ("BTCUSD").
using InstrumentMap = std::map<std::string, bybit::models::GetFuturesSymbolData>;

// The market record of the shared base: amending, the order book and the batches are not offered.
struct Market {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::BybitInverse;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::StopMarket, common::takes::StopLimit},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .reduce_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kNoAmendment};
  static constexpr common::Refusals kRefusals{
      {common::Operation::ReplaceOrder, common::kNotSupported},
      {common::Operation::GetOrderBookSnapshot, common::kNotSupported},
      {common::Operation::PlaceBatchOrder, common::kYetToImplement},
      {common::Operation::CancelBatchOrder, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
      {common::Operation::GetOrder, common::kYetToImplement},
      {common::Operation::GetFeeRate, common::kYetToImplement},
      {common::Operation::GetAccountInfo, common::kYetToImplement},
      {common::Operation::GetPositionInfo, common::kYetToImplement},
  };
};

class Client final : public common::RestClientBase<Market> {
 public:
  // Builds the transport and loads the instrument list: from the cache when it holds the list, else every page
  // from Bybit, stored in the cache. Fails for the Demo environment, a failed fetch, an unreadable reply or a
  // category other than inverse or linear. The client is shared: the traders and the unified facade hold it.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  // The quantity and the price are sent as given, neither cut to decimals nor snapped to a step.
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  // One page: the caller pages with the "cursor" and "limit" extra parameters.
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  Async<entities::OpenPositionListing> get_open_positions(std::optional<entities::CurrencyPair> pair,
                                                          traits::MaybeExtra extra) const override;
  // Needs the extra parameter "account_type": "UNIFIED" or "CONTRACT".
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  // What the two above read, as Bybit lists it: for a listener's read-back, which converts the records itself.
  // The positions are read record by record, so that one that does not read is left out of the read-back alone.
  Async<zt_core::json::Records<bybit::models::PositionInfo>> open_position_records(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const;
  Async<bybit::models::GetBalanceResult> wallet_records(std::optional<std::vector<std::string>> coins,
                                                 traits::MaybeExtra extra) const;
  Async<entities::UnifiedFundingRate> get_funding_rate(entities::CurrencyPair pair) const override;

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
         traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread);
};

// Every instrument of the inverse category, page after page (1000 a page unless `params` holds "limit"),
// merged into one list; only "baseCoin", "cursor" and "limit" (1 to 50) of `params` are read.
[[nodiscard]] asio::awaitable<Result<bybit::models::GetFuturesSymbolResult>> get_symbol_info(
    std::string base_url, ExchangeClient rest_client, std::optional<entities::CurrencyPair> symbol,
    traits::MaybeExtra params);

}  // namespace zt_exchanges::bybit::inverse::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::bybit::inverse::rest::client::Market>;

namespace zt_exchanges::bybit::inverse::rest {
using client::Client;
}  // namespace zt_exchanges::bybit::inverse::rest
