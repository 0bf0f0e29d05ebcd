// The REST connector of Bybit copy trading (API v3, "/contract/v3/…/copytrading/…"). Placing an order first
// closes the filled opening orders of the same pair on the other side, then places only the quantity the closings
// did not cover.
// Queries run at once on one client; placements are taken one at a time, so two of them never close the same
// order. Cancel-all, amending, batches, the order book and funding are not offered and fail without a request.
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
#include "zt_core/sync/mutex.hpp"
#include "zt_exchanges/bybit/copy_trade/rest/models.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::bybit::copy_trade::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::client::rest::exchange_client::ExchangeClient;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response and closed-order lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::bybit::copy_trade::rest::client";
// The receive window of every signed request unless the configuration names one.
inline constexpr std::uint64_t kDefaultRecvWindowMs = 15000;
// The id of the answer to an order that the closings covered in full: nothing was placed.
inline constexpr std::string_view kClosePositionId = "ClosePosition";

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
};

// The copy-trading instrument records by symbol ("BTCUSDT").
using InstrumentMap = std::map<std::string, models::GetFuturesSymbolData>;

// The market record of the shared base: what copy trading does not offer.
struct Market {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::BybitCopyTrade;
  // The copy-trading create route takes no time in force: every limit order rests until filled or cancelled.
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit},
                                        .times_in_force = {common::takes::GTC},
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kNoAmendment};
  static constexpr common::Refusals kRefusals{
      // Bybit's copy-trading API has no cancel-all endpoint.
      {common::Operation::CancelAllOrders, common::refuse_with("not implemented")},
      {common::Operation::ReplaceOrder, common::kNotSupported},
      {common::Operation::GetOrderBookSnapshot, common::kNotSupported},
      {common::Operation::GetOrder, common::kYetToImplement},
      {common::Operation::GetFeeRate, common::kYetToImplement},
      {common::Operation::GetAccountInfo, common::kYetToImplement},
      {common::Operation::GetPositionInfo, common::kYetToImplement},
      {common::Operation::GetFundingRate, common::kYetToImplement},
      {common::Operation::PlaceBatchOrder, common::kYetToImplement},
      {common::Operation::CancelBatchOrder, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
  };
};

class Client final : public common::RestClientBase<Market>,
                     public traits::BybitCopyTradeClient<models::CloseOrderResult> {
 public:
  // Builds the signed transport and loads the instrument list: from the cache when it holds the list, else from
  // Bybit, stored in the cache. Fails for the Demo environment, a failed fetch or an unreadable reply.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  // Checks the order, closes the filled opening orders of its pair on the other side, then places the requested
  // quantity less the closed quantity; when the closings cover it exactly, nothing is placed and both ids of the
  // answer are "ClosePosition". When they would exceed it, the order is refused before anything is closed.
  // Hedge mode is refused.
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // Closes the position that the opening order `order_id` opened; `extra` is not used.
  asio::awaitable<Result<entities::UnifiedOrder<models::CloseOrderResult>>> close_order(
      entities::OrderId order_id, entities::CurrencyPair pair, traits::MaybeExtra extra) const override;
  // Every open order of the account: the pair does not narrow the list. An order whose side does not read is left
  // out with a warning naming it.
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  Async<entities::OpenPositionListing> get_open_positions(std::optional<entities::CurrencyPair> pair,
                                                          traits::MaybeExtra extra) const override;
  // The copy-trading wallet: always exactly one balance.
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
         traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread);

 private:
  // Held by a placement from its open-order listing to its reply.
  mutable zt_core::sync::AsyncMutex placing_;
};

// The copy-trading instrument list (GET /contract/v3/public/copytrading/symbol/list); the pair and the
// parameters are not used: the list is always whole.
[[nodiscard]] asio::awaitable<Result<models::GetFuturesSymbolResult>> get_symbol_info(
    std::string base_url, ExchangeClient rest_client, std::optional<entities::CurrencyPair> symbol,
    traits::MaybeExtra params);

// Closes the position that `order_id` opened (POST /contract/v3/private/copytrading/order/close).
[[nodiscard]] asio::awaitable<Result<entities::UnifiedOrder<models::CloseOrderResult>>> close_order(
    const common::Connection& connection, entities::OrderId order_id, entities::CurrencyPair pair,
    traits::MaybeExtra extra);

}  // namespace zt_exchanges::bybit::copy_trade::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::bybit::copy_trade::rest::client::Market>;

namespace zt_exchanges::bybit::copy_trade::rest {
using client::Client;
}  // namespace zt_exchanges::bybit::copy_trade::rest
