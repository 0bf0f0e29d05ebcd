// The REST connector of Gate.io BTC-settled perpetual futures (API v4, /futures/btc): orders, open orders, the
// futures account and funding rates, signed by HeadersBuilderGateIo. Amends, batches, cancel-all, positions and
// the order book are refused without a request. The contract list is fetched on every construction (its
// records size the orders); only the unified map goes through the shared cache. Read-only after construction,
// so any number of operations may run at once.
//
//   auto client = co_await Client::create({.cache = cache, .api_key = key, .api_secret = secret});
//   std::shared_ptr<UnifiedRestClient> unified = rest_caller::make_unified<Client>(*client);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/gateio/inverse/rest/models.hpp"

namespace zt_exchanges::gateio::inverse::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::gateio::inverse::rest::client";

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::CreateOrderResult;
};

// Gate.io's contract records by contract name ("BTC_USD").
using InstrumentMap = models::ContractMap;

// The market record of the shared base: what the market does not offer, and where a pair's contract is found.
struct Market {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::GateIoInverse;
  static constexpr common::Takes kTakes = gateio::futures::kTakes;
  static constexpr common::Refusals kRefusals{
      {common::Operation::CancelAllOrders, common::kYetToImplement},
      {common::Operation::GetOrder, common::kNotSupported},
      {common::Operation::GetOpenPositions, common::kPositionsNotFetched},
      {common::Operation::ReplaceOrder, common::kNotSupported},
      {common::Operation::GetOrderBookSnapshot, common::kNotSupported},
      {common::Operation::GetFeeRate, common::kNotSupported},
      {common::Operation::GetAccountInfo, common::kNotSupported},
      {common::Operation::GetPositionInfo, common::kNotSupported},
      {common::Operation::PlaceBatchOrder, common::kYetToImplement},
      {common::Operation::CancelBatchOrder, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
  };
  // Under "BASE_QUOTE" (the base alone when the quote is empty).
  static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra);
};

class Client final : public common::RestClientBase<Market> {
 public:
  // Builds the transport, fetches GET /api/v4/futures/btc/contracts/ and takes the unified map from the cache
  // (under the host's key qualified with the market) or converts the contracts and stores it. Fails for the Demo
  // environment before any request, a failed fetch, an unreadable reply or a contract that does not convert.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  // A plain order on …/orders (a stop goes as one too, at no price). The size is the quantity in contracts of
  // the contract's multiplier, or of the order's price where the multiplier is zero, cut toward zero and within
  // the contract's limits; negative for a sell.
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // The open orders of one contract (a pair is required); the extra parameters "page", "limit", "offset" and
  // "last_id" page the list.
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  // The BTC-settled futures account, whatever the arguments: one balance of its currency.
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  Async<entities::UnifiedFundingRate> get_funding_rate(entities::CurrencyPair pair) const override;

  // One contract, GET …/contracts/{name} with the name "BASE_QUOTE".
  Async<models::SymbolInfoResult> get_fundingrate_info(entities::CurrencyPair pair) const;

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
         traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread);
};

}  // namespace zt_exchanges::gateio::inverse::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::gateio::inverse::rest::client::Market>;

namespace zt_exchanges::gateio::inverse::rest {
using client::Client;
}  // namespace zt_exchanges::gateio::inverse::rest
