// The REST connector of Binance COIN-M futures (dapi): orders, batch orders, open orders, positions, balance
// and premium index over the signed Binance query, with the instrument list loaded once at construction through
// the shared cache. Symbols are contracts: base and quote, with "_PERP" for a USD quote ("BTCUSD_PERP"). The
// order book is not offered here. Read-only after construction, so any number of operations may run at once.
//
//   auto client = co_await Client::create({.cache = cache, .api_key = key, .api_secret = secret});
//   std::shared_ptr<UnifiedRestClient> unified = rest_caller::make_unified<Client>(*client);
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/binance/headers_builder.hpp"
#include "zt_exchanges/binance/inverse/rest/models.hpp"
#include "zt_exchanges/binance/models.hpp"
#include "zt_exchanges/common/binance_family.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::binance::inverse::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::binance::inverse::rest::client";

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::ReplaceOrderResult;
  using BatchCreate = models::CreateOrderResult;
  using BatchCancel = models::CancelOrderResult;
  using BatchReplace = models::ReplaceOrderResult;
};

// Binance's own instrument records by symbol ("BTCUSD_PERP").
using InstrumentMap = std::map<std::string, models::SymbolData>;

// The market record of the shared base: what the market does not offer.
struct Market {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::BinanceInverse;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker, common::takes::StopMarket,
                                                        common::takes::StopLimit},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .reduce_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kPriceAndSize};
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOrder, common::kNotSupported},
      {common::Operation::GetFeeRate, common::kNotSupported},
      {common::Operation::GetAccountInfo, common::kNotSupported},
      {common::Operation::GetPositionInfo, common::kNotSupported},
      {common::Operation::GetOrderBookSnapshot, common::kNotSupported},
  };
  // A pair is listed under its contract ("BTCUSD_PERP") and answered under its joined symbol ("BTCUSD").
  [[nodiscard]] static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair,
                                                            const traits::MaybeExtra& extra);
};

class Client final : public common::RestClientBase<Market> {
 public:
  // Builds the transport and loads the instrument list: from the cache when it holds the list, else from
  // GET /dapi/v1/exchangeInfo, stored in the cache under a key naming the market and host. Fails for the Demo
  // environment, a failed fetch, an unreadable reply or an instrument without LOT_SIZE or PRICE_FILTER.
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
  // "Modify Order" amends the order the request's `order_id` names ("orderId", or "origClientOrderId" for a client
  // id) to its new price and quantity. The request's `client_order_id` is the client id the amended order is to
  // carry: Binance keeps the one the order was placed with, so any other is refused before signing, as are a new
  // type, time in force, post-only or reduce-only flag. The batch amends each entry alike.
  Async<entities::UnifiedOrder<Records::Replace>> replace_order(entities::ReplaceOrderRequest request) const override;
  Async<entities::UnifiedFundingRate> get_funding_rate(entities::CurrencyPair pair) const override;
  // Binance answers a batch entry by entry: the orders it accepted are returned; when any entry failed, the
  // call fails with an error naming the failed entries that carries the whole common::BatchOutcome.
  Async<std::vector<entities::UnifiedOrder<Records::BatchCreate>>> place_batch_order(
      std::vector<entities::OrderRequest> requests) const override;
  // All requests must name one pair and one id kind: a batch that mixes them is refused before sending, since
  // Binance cancels one symbol per call by exchange ids or by client ids, not both.
  Async<std::vector<entities::UnifiedOrder<Records::BatchCancel>>> cancel_batch_order(
      std::vector<entities::CancelOrderRequest> requests) const override;
  Async<std::vector<entities::UnifiedOrder<Records::BatchReplace>>> replace_batch_order(
      std::vector<entities::ReplaceOrderRequest> requests) const override;

  // The raw position-risk records, of one pair ("BTCUSD", sent as "pair") and margin asset ("marginAsset"), or
  // all when neither is given.
  Async<std::vector<binance::models::PositionRisk>> position_information(std::optional<std::string> pair,
                                                                         std::optional<std::string> margin_asset) const;
  // Every position-risk record, read record by record: for a stream that reads the list on every account update,
  // so that one record that does not read is left out alone.
  Async<zt_core::json::Records<binance::models::PositionRisk>> position_records() const;

 private:
  struct Private {};
  // What the order calls shared with the other futures market read of this client.
  [[nodiscard]] common::binance_family::OrderContext<InstrumentMap> orders() const;

 public:
  Client(Private, common::Connection connection, std::shared_ptr<const HeadersBuilderBinance> signer,
         std::string client_id, InstrumentMap symbol_info, traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread);

 private:
  std::shared_ptr<const HeadersBuilderBinance> signer_;  // its HMAC key signs every query
};

}  // namespace zt_exchanges::binance::inverse::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::binance::inverse::rest::client::Market>;

namespace zt_exchanges::binance::inverse::rest {
using client::Client;
}  // namespace zt_exchanges::binance::inverse::rest
