// The REST connectors of Gate.io spot and Gate.io spot margin (API v4, spot host). One implementation serves the
// two markets, which trade the same cross-margin account through the same resources; a market names its
// Exchange value, its log target, whether every order borrows ("auto_borrow" true) and whether it sends
// batches. Both fetch the currency-pair list on every construction (its records size the orders) and keep the
// unified map in the shared cache, each market under its own entry; they are read-only afterwards, so any number
// of operations may run at once on one client.
//
// Single orders, cancels, the open-order list, the amendment and each entry of a batch (placed or cancelled)
// name "account" "cross_margin", so every call trades the one account.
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

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/gateio/spot/rest/models.hpp"

namespace zt_exchanges::gateio::spot::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// Gate.io's currency-pair records by pair id ("BTC_USDT").
using InstrumentMap = std::map<std::string, models::SymbolInfoResult>;

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::CreateOrderResult;
  using BatchCreate = models::CreateOrderResult;
  using BatchCancel = models::CancelBatchOrderResult;
};

// Under "BASE_QUOTE" (the base alone when the quote is empty).
[[nodiscard]] Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair, entities::Exchange market);

// A spot market order fills at once in part ("ioc") or whole or not at all ("fok"): Gate.io API v4 "Create an
// order", Order "time_in_force". GTC goes as "ioc".
inline constexpr common::TimesInForce kMarketTimesInForce{common::takes::GTC, common::takes::IOC,
                                                          common::takes::FOK};

struct SpotMarket {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::GateIoSpot;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .market_times_in_force = kMarketTimesInForce,
                                        .client_id = common::ClientId::GateIo,
                                        .cancel_client_id = common::ClientId::GateIo,
                                        .amends = common::takes::kPriceAndSize};
  static constexpr std::string_view kLogTarget = "zt_exchanges::gateio::spot::rest::client";
  // Orders borrow only when the caller asks ("auto_borrow" among the extra parameters).
  static constexpr bool kAutoBorrow = false;
  static constexpr bool kBatches = true;
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOrder, common::kNotSupported},
      {common::Operation::GetOpenPositions, common::kSpotHasNoPositions},
      {common::Operation::GetFeeRate, common::kNotSupported},
      {common::Operation::GetAccountInfo, common::kNotSupported},
      {common::Operation::GetPositionInfo, common::kNotSupported},
      {common::Operation::GetFundingRate, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
  };
  static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra&) {
    return client::symbol_key(pair, kExchange);
  }
};

struct SpotMarginMarket {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::GateIoSpotMargin;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .market_times_in_force = kMarketTimesInForce,
                                        .client_id = common::ClientId::GateIo,
                                        .cancel_client_id = common::ClientId::GateIo,
                                        .amends = common::takes::kPriceAndSize};
  static constexpr std::string_view kLogTarget = "zt_exchanges::gateio::spotmargin::rest::client";
  // Every order borrows what the account lacks.
  static constexpr bool kAutoBorrow = true;
  static constexpr bool kBatches = false;
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOrder, common::kNotSupported},
      {common::Operation::GetOpenPositions, common::kSpotHasNoPositions},
      {common::Operation::GetFeeRate, common::kNotSupported},
      {common::Operation::GetAccountInfo, common::kNotSupported},
      {common::Operation::GetPositionInfo, common::kNotSupported},
      {common::Operation::GetFundingRate, common::kYetToImplement},
      {common::Operation::PlaceBatchOrder, common::kYetToImplement},
      {common::Operation::CancelBatchOrder, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
  };
  static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra&) {
    return client::symbol_key(pair, kExchange);
  }
};

template <class T>
using Async = asio::awaitable<Result<T>>;

// The batch calls, served by a market with kBatches and refused from its table otherwise.
template <class Market, bool = Market::kBatches>
class BatchCalls : public common::RestClientBase<Market> {
 protected:
  using common::RestClientBase<Market>::RestClientBase;
};

template <class Market>
class BatchCalls<Market, true> : public common::RestClientBase<Market> {
 public:
  // Every order is checked as a single one before anything is sent. Gate.io answers entry by entry: the orders
  // it placed are returned; when any entry was refused, the call fails with an error naming the refused entries
  // that carries the whole common::BatchOutcome.
  Async<std::vector<entities::UnifiedOrder<Records::BatchCreate>>> place_batch_order(
      std::vector<entities::OrderRequest> requests) const override;
  // Each cancel by pair and id (exchange or client order id). As for placement, an entry Gate.io did not cancel
  // ("succeeded" false) fails the call with an error that carries the cancelled ones.
  Async<std::vector<entities::UnifiedOrder<Records::BatchCancel>>> cancel_batch_order(
      std::vector<entities::CancelOrderRequest> requests) const override;

 protected:
  using common::RestClientBase<Market>::RestClientBase;
};

template <class Market>
class BasicClient final : public BatchCalls<Market> {
  using Base = BatchCalls<Market>;

 public:
  // Builds the transport, fetches GET /api/v4/spot/currency_pairs/ and takes the unified map from the cache
  // (under the host's key qualified with the market) or converts the pairs and stores it. Fails for the Demo
  // environment before any request, a failed fetch or an unreadable reply.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<BasicClient>>> create(RestConfigCachedWithAPI config);

  // The quantity, checked against the pair's step and minimum order value, is cut toward zero to the step's
  // decimal places; a market buy sends its value in quote, as Gate.io counts it.
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // Every open order of the pair; an extra "side" narrows it to one side.
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  // The open orders of one pair (a pair is required); the extra parameters "page", "limit", "from", "to" and
  // "side" narrow the list.
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  // The cross-margin account: one balance per currency; the arguments do not narrow it.
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  // New price and quantity of an open order; the quantity is checked and cut as for a placement, so a requested
  // quantity is never dropped.
  Async<entities::UnifiedOrder<Records::Replace>> replace_order(entities::ReplaceOrderRequest request) const override;
  // The 100 best levels a side, with the book's update id.
  Async<entities::UnifiedOrderBook> get_order_book_snapshot(entities::CurrencyPair pair,
                                                            traits::MaybeExtra extra) const override;

 private:
  struct Private {};

 public:
  BasicClient(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
              traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread);
};

extern template class BatchCalls<SpotMarket>;
extern template class BasicClient<SpotMarket>;
extern template class BasicClient<SpotMarginMarket>;

// The currency-pair list of `connection`'s host, in reply order.
[[nodiscard]] Async<zt_core::json::Records<models::SymbolInfoResult>> get_symbol_info(
    const common::Connection& connection);

using Client = BasicClient<SpotMarket>;

}  // namespace zt_exchanges::gateio::spot::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::gateio::spot::rest::client::SpotMarket>;
extern template class zt_exchanges::common::MarketCore<zt_exchanges::gateio::spot::rest::client::SpotMarginMarket>;

namespace zt_exchanges::gateio::spot::rest {
using client::Client;
}  // namespace zt_exchanges::gateio::spot::rest
