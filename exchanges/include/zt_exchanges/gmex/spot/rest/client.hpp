// The REST connector of GMEX spot: market and limit orders, cancels by exchange or client order id, the open
// orders and the market list, over requests that carry the API key and no signature. The market list loads once
// at construction through the shared cache; every other operation of the interface fails at once with "GmexSpot
// has yet to implement <operation>". Read-only after construction: any number of operations may run at once.
//
//   auto client = co_await gmex::spot::rest::Client::create({.cache = cache, .api_key = key});
//   std::shared_ptr<UnifiedRestClient> unified = rest_caller::make_unified<Client>(*client);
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
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/gmex/spot/rest/models.hpp"

namespace zt_exchanges::gmex::spot::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::client::rest::exchange_client::ExchangeClient;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::gmex::spot::rest::client";

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::OpenOrderDataResult;
};

// GMEX's market records by pair name ("BTC/USDT").
using InstrumentMap = std::map<std::string, models::SymbolInfoResult>;

struct Market {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::GmexSpot;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit},
                                        .times_in_force = {common::takes::GTC},
                                        .post_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kNoAmendment};
  static constexpr common::Refusals kRefusals{
      {common::Operation::CancelAllOrders, common::kYetToImplement},
      {common::Operation::GetOrder, common::kYetToImplement},
      {common::Operation::GetOpenPositions, common::kYetToImplement},
      {common::Operation::GetAccountBalance, common::kYetToImplement},
      {common::Operation::ReplaceOrder, common::kYetToImplement},
      {common::Operation::GetOrderBookSnapshot, common::kYetToImplement},
      {common::Operation::GetFeeRate, common::kYetToImplement},
      {common::Operation::GetAccountInfo, common::kYetToImplement},
      {common::Operation::GetPositionInfo, common::kYetToImplement},
      {common::Operation::GetFundingRate, common::kYetToImplement},
      {common::Operation::PlaceBatchOrder, common::kYetToImplement},
      {common::Operation::CancelBatchOrder, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
  };
  // The maps are keyed by GMEX's pair names: base, "/", quote (the base alone for an empty quote).
  static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra&) {
    std::string key = pair.symbol_by_exchange(kExchange);
    return common::SymbolKey{key, key};
  }
};

class Client final : public common::RestClientBase<Market> {
 public:
  // Builds the transport and loads the market list of the first coin entry: from the cache when it holds the
  // list, else from GMEX, stored in the cache. Fails for the Demo environment ("not yet implemented"), an API key
  // that is no valid header value, a failed fetch, a reply without coin entries and a market whose pair name has
  // no "/" ("Invalid symbol: BTCUSDT").
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  // Market and limit orders only. The size is cut toward zero to the decimals of the market's minimum quantity;
  // a market buy is sized in the quote coin (quantity × price) and has no minimum. Without a client order id
  // one is made, and the result carries the id that was sent.
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  // By exchange order id (needs the pair; the extra parameter "side" names a sell order with anything but "buy")
  // or by client order id.
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // Every open order, page after page, or those of `pair`; the extra parameters are not read.
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
         traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread);
};

// The markets of the first coin entry of GMEX's market list. With a symbol, the query names it as base and
// quote joined without separator; `params` is not read. A reply without coin entries fails.
[[nodiscard]] asio::awaitable<Result<zt_core::json::Records<models::SymbolInfoResult>>> get_symbol_info(
    std::string base_url, ExchangeClient rest_client, std::optional<entities::CurrencyPair> symbol,
    traits::MaybeExtra params);

}  // namespace zt_exchanges::gmex::spot::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::gmex::spot::rest::client::Market>;

namespace zt_exchanges::gmex::spot::rest {
using client::Client;
}  // namespace zt_exchanges::gmex::spot::rest
