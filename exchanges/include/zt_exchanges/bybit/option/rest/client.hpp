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
#include "zt_exchanges/common/rest_client_base.hpp"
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

// The market record of the shared base: the order book, funding and the account queries are not offered.
struct Market {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::BybitOption;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .reduce_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kPriceAndSize};
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOrder, common::kYetToImplement},
      {common::Operation::GetOrderBookSnapshot, common::kNotSupported},
      {common::Operation::GetFundingRate, common::kYetToImplement},
      {common::Operation::GetFeeRate, common::kYetToImplement},
      {common::Operation::GetAccountInfo, common::kYetToImplement},
      {common::Operation::GetPositionInfo, common::kYetToImplement},
  };
  // An option is listed under its own symbol, built from the pair's base and the option parameters of `extra`.
  [[nodiscard]] static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair,
                                                            const traits::MaybeExtra& extra);
};

class Client final : public common::RestClientBase<Market> {
 public:
  // Builds the transport and loads every option instrument: from the cache when it holds the list, else every
  // page from Bybit, stored in the cache. Fails for the Demo environment, a failed fetch, an unreadable reply or
  // a list that does not convert. The client is shared: the traders and the unified facade hold it.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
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

// Every option instrument, page after page (1000 a page unless `params` holds "limit"), merged into one list.
// With `symbol`, only that option (its symbol built from the pair's base and the option parameters of
// `params`); of the rest of `params` only "baseCoin", "cursor" and "limit" (1 to 50) are read.
[[nodiscard]] asio::awaitable<Result<bybit::models::GetOptionSymbolResult>> get_symbol_info(
    std::string base_url, ExchangeClient rest_client, std::optional<entities::CurrencyPair> symbol,
    traits::MaybeExtra params);

}  // namespace zt_exchanges::bybit::option::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::bybit::option::rest::client::Market>;

namespace zt_exchanges::bybit::option::rest {
using client::Client;
}  // namespace zt_exchanges::bybit::option::rest
