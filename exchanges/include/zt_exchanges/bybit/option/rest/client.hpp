// The REST connector of Bybit options (v5, category "option"): orders, batches, open orders, positions and the
// wallet over the signed Bybit transport, with every option instrument loaded once at construction through the
// shared cache. An option is named by base, delivery day, strike and type ("BTC-29DEC23-40000-C"), built from
// the request's pair and its extra parameters "option_delivery_date", "option_price" and "option_type".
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
#include "zt_exchanges/bybit/models/option_symbol.hpp"
#include "zt_exchanges/bybit/models/order.hpp"
#include "zt_exchanges/bybit/models/position.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::bybit::option::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::client::rest::exchange_client::ExchangeClient;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::bybit::option::rest::client";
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

// Bybit's own option records by symbol ("BTC-29DEC23-40000-C").
using InstrumentMap = std::map<std::string, bybit::models::GetOptionSymbolData>;

class Client final : public traits::RestClient<Records> {
 public:
  // Builds the transport and loads every option instrument: from the cache when it holds the list, else every
  // page from Bybit, stored in the cache. Fails for the Demo environment, a failed fetch, an unreadable reply or
  // a list that does not convert. The client is shared: the traders and the unified facade hold it.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  asio::awaitable<Result<std::string>> base_url() const override;
  std::string client_id() const override { return client_id_; }
  entities::Exchange exchange() const override { return entities::Exchange::BybitOption; }

  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  Async<entities::UnifiedOrder<Records::Query>> get_order(entities::CancelOrderRequest request) const override;
  Async<std::vector<entities::UnifiedOrder<Records::Query>>> get_open_orders(std::optional<entities::CurrencyPair> pair,
                                                                            traits::MaybeExtra extra) const override;
  Async<std::vector<entities::UnifiedPosition>> get_open_positions(std::optional<entities::CurrencyPair> pair,
                                                                   traits::MaybeExtra extra) const override;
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

  // "Client { rest_client: …, base_url: …, client_id: …, symbol_info: …, unified_symbol_info: … }". The
  // transport shows only its signer's type name: neither the API key nor the HMAC key appears.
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
};

// Every option instrument, page after page (1000 a page unless `params` holds "limit"), merged into one list.
// With `symbol`, only that option (its symbol built from the pair's base and the option parameters of
// `params`); of the rest of `params` only "baseCoin", "cursor" and "limit" (1 to 50) are read.
[[nodiscard]] asio::awaitable<Result<bybit::models::GetOptionSymbolResult>> get_symbol_info(
    std::string base_url, ExchangeClient rest_client, std::optional<entities::CurrencyPair> symbol,
    traits::MaybeExtra params);

}  // namespace zt_exchanges::bybit::option::rest::client

namespace zt_exchanges::bybit::option::rest {
using client::Client;
}  // namespace zt_exchanges::bybit::option::rest
