// The REST connector of Bybit linear perpetuals (v5, category "linear"): the seventeen RestClient operations
// over the signed Bybit transport, with the instrument list loaded once at construction through the shared
// cache. Read-only after construction, so any number of operations may run at once on one client.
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
#include "zt_exchanges/bybit/models/fee_rate.hpp"
#include "zt_exchanges/bybit/models/futures_symbol.hpp"
#include "zt_exchanges/bybit/models/order.hpp"
#include "zt_exchanges/bybit/models/position.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::bybit::linear::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::client::rest::exchange_client::ExchangeClient;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::bybit::linear::rest::client";
// The receive window of every signed request unless the configuration names one.
inline constexpr std::uint64_t kDefaultRecvWindowMs = 15000;

struct Records : traits::NoRecords {
  using Create = bybit::models::CreateOrderResult;
  using Cancel = bybit::models::CancelOrderResult;
  using Query = bybit::models::GetOrderResult;
  using Replace = bybit::models::ReplaceOrderResult;
  using FeeRate = std::vector<bybit::models::FeeRateResult>;
  using AccountInfo = bybit::models::AccountInfoResult;
  using PositionInfo = std::vector<bybit::models::PositionInfo>;
  using BatchCreate = bybit::models::CreateBatchOrderResult;
  using BatchCancel = bybit::models::CancelBatchOrderResult;
  using BatchReplace = bybit::models::ReplaceBatchOrderResult;
};

// Bybit's own instrument records by symbol ("BTCUSDT").
using InstrumentMap = std::map<std::string, bybit::models::GetFuturesSymbolData>;

// The market record of the shared base: Bybit linear serves every operation but the order book.
struct Market {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::BybitLinear;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::StopMarket, common::takes::StopLimit},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .reduce_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kPriceAndSize};
  static constexpr common::Refusals kRefusals{{common::Operation::GetOrderBookSnapshot, common::kNotSupported}};
};

class Client final : public common::RestClientBase<Market> {
 public:
  // Builds the transport and loads the instrument list: from the cache when it holds the list, else every page
  // from Bybit, stored in the cache. Fails for the Demo environment, a failed fetch, an unreadable reply or a
  // category other than linear or inverse. The client is shared: the traders and the unified facade hold it.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  Async<entities::UnifiedOrder<Records::Query>> get_order(entities::CancelOrderRequest request) const override;
  // Bybit lists a linear market's open orders and positions only for a symbol or a settle coin (open orders also
  // for a base coin): without a pair or such an extra parameter, each settle coin of the instruments is listed in
  // turn (ascending: "USDC", then "USDT") and the lists are joined; the raw position records likewise.
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  Async<entities::OpenPositionListing> get_open_positions(std::optional<entities::CurrencyPair> pair,
                                                          traits::MaybeExtra extra) const override;
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  // What the two above read, as Bybit lists it: for a listener's read-back, which converts the records itself.
  // The positions are read record by record, so that one that does not read is left out of the read-back alone.
  Async<zt_core::json::Records<bybit::models::PositionInfo>> open_position_records(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const;
  Async<bybit::models::GetBalanceResult> wallet_records(std::optional<std::vector<std::string>> coins,
                                                 traits::MaybeExtra extra) const;
  Async<entities::UnifiedOrder<Records::Replace>> replace_order(entities::ReplaceOrderRequest request) const override;
  Async<Records::FeeRate> get_fee_rate(std::optional<entities::CurrencyPair> pair) const override;
  Async<Records::AccountInfo> get_account_info() const override;
  Async<Records::PositionInfo> get_position_info(traits::MaybeExtra extra) const override;
  Async<entities::UnifiedFundingRate> get_funding_rate(entities::CurrencyPair pair) const override;
  Async<std::vector<entities::UnifiedOrder<Records::BatchCreate>>> place_batch_order(
      std::vector<entities::OrderRequest> requests) const override;
  Async<std::vector<entities::UnifiedOrder<Records::BatchCancel>>> cancel_batch_order(
      std::vector<entities::CancelOrderRequest> requests) const override;
  Async<std::vector<entities::UnifiedOrder<Records::BatchReplace>>> replace_batch_order(
      std::vector<entities::ReplaceOrderRequest> requests) const override;

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
         traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread);
};

// Every instrument of the linear category, page after page (1000 a page unless `params` holds "limit"),
// merged into one list; only "baseCoin", "cursor" and "limit" (1 to 50) of `params` are read.
[[nodiscard]] asio::awaitable<Result<bybit::models::GetFuturesSymbolResult>> get_symbol_info(
    std::string base_url, ExchangeClient rest_client, std::optional<entities::CurrencyPair> symbol,
    traits::MaybeExtra params);

}  // namespace zt_exchanges::bybit::linear::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::bybit::linear::rest::client::Market>;

namespace zt_exchanges::bybit::linear::rest {
using client::Client;
}  // namespace zt_exchanges::bybit::linear::rest
