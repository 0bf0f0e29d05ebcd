// The REST connector of Bybit copy trading (API v3, "/contract/v3/…/copytrading/…"). Placing an order first
// closes every filled opening order of the account, then places only the quantity the closings did not cover.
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

class Client final : public traits::RestClient<Records>, public traits::BybitCopyTradeClient<models::CloseOrderResult> {
 public:
  // Builds the signed transport and loads the instrument list: from the cache when it holds the list, else from
  // Bybit, stored in the cache. Fails for the Demo environment, a failed fetch or an unreadable reply.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  asio::awaitable<Result<std::string>> base_url() const override;
  std::string client_id() const override { return client_id_; }
  entities::Exchange exchange() const override { return entities::Exchange::BybitCopyTrade; }

  // Checks the order, closes every filled opening order (any symbol, any side), then places the requested
  // quantity less the closed quantity; when the closings cover it exactly, nothing is placed and both ids of the
  // answer are "ClosePosition". Hedge mode is refused.
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // Closes the position that the opening order `order_id` opened; `extra` is not used.
  asio::awaitable<Result<entities::UnifiedOrder<models::CloseOrderResult>>> close_order(
      entities::OrderId order_id, entities::CurrencyPair pair, traits::MaybeExtra extra) const override;
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  Async<entities::UnifiedOrder<Records::Query>> get_order(entities::CancelOrderRequest request) const override;
  // Every open order of the account: the pair does not narrow the list.
  Async<std::vector<entities::UnifiedOrder<Records::Query>>> get_open_orders(std::optional<entities::CurrencyPair> pair,
                                                                            traits::MaybeExtra extra) const override;
  Async<std::vector<entities::UnifiedPosition>> get_open_positions(std::optional<entities::CurrencyPair> pair,
                                                                   traits::MaybeExtra extra) const override;
  // The copy-trading wallet: always exactly one balance.
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  Async<traits::SymbolInfoMap> get_symbol_info(std::optional<entities::CurrencyPair> pair,
                                               traits::MaybeExtra extra) const override;
  Async<entities::UnifiedOrder<Records::Replace>> replace_order(entities::ReplaceOrderRequest request) const override;
  Async<entities::UnifiedOrderBook> get_order_book_snapshot(entities::CurrencyPair pair,
                                                            traits::MaybeExtra extra) const override;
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

  // "Client { rest_client: …, base_url: …, client_id: …, symbol_info: …, unified_symbol_info: … }"; the
  // transport shows only its signer's type name, never a key.
  [[nodiscard]] std::string debug() const;

  [[nodiscard]] const InstrumentMap& symbol_info() const noexcept { return symbol_info_; }
  [[nodiscard]] const traits::SymbolInfoMap& unified_symbol_info() const noexcept { return unified_symbol_info_; }

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
         traits::SymbolInfoMap unified_symbol_info);

 private:
  common::Connection connection_;
  std::string client_id_;
  InstrumentMap symbol_info_;
  traits::SymbolInfoMap unified_symbol_info_;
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

namespace zt_exchanges::bybit::copy_trade::rest {
using client::Client;
}  // namespace zt_exchanges::bybit::copy_trade::rest
