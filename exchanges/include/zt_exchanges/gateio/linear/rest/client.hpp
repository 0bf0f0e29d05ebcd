// The REST connector of Gate.io USDT-settled perpetual futures (API v4, /futures/usdt): orders, price-triggered
// orders, batch orders, open orders, positions, the futures account balance and funding rates, signed by
// HeadersBuilderGateIo. The contract list is fetched on every construction (its records size the orders); only
// the unified map goes through the shared cache. Read-only after construction, so any number of operations may
// run at once.
//
//   auto client = co_await Client::create({.cache = cache, .api_key = key, .api_secret = secret});
//   std::shared_ptr<UnifiedRestClient> unified = rest_caller::make_unified<Client>(*client);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/json/records.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/gateio/linear/rest/models.hpp"

namespace zt_exchanges::gateio::linear::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::gateio::linear::rest::client";

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::ReplaceOrderResult;
  using BatchCreate = models::CreateOrderResult;
};

// Gate.io's contract records by contract name ("BTC_USDT").
using InstrumentMap = models::ContractMap;

// The market record of the shared base: what the market does not offer, and where a pair's contract is found.
struct Market {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::GateIoLinear;
  static constexpr common::Takes kTakes = gateio::futures::kTakes;
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOrder, common::kNotSupported},
      {common::Operation::GetOrderBookSnapshot, common::kNotSupported},
      {common::Operation::GetFeeRate, common::kNotSupported},
      {common::Operation::GetAccountInfo, common::kNotSupported},
      {common::Operation::GetPositionInfo, common::kNotSupported},
      {common::Operation::CancelBatchOrder, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
  };
  // Under "BASE_QUOTE" (the base alone when the quote is empty).
  static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra);
};

class Client final : public common::RestClientBase<Market> {
 public:
  // Builds the transport, fetches GET /api/v4/futures/usdt/contracts and takes the unified map from the cache
  // (under the host's key qualified with the market) or converts the contracts and stores it. Fails for the Demo
  // environment before any request, a failed fetch, an unreadable reply or a contract that does not convert.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  // Plain orders on …/orders; StopMarket and StopLimit as price-triggered orders on …/price_orders. The size is
  // the whole number of contracts of the quantity, within the contract's limits, negative for a sell.
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // Every open order of the pair's contract; an extra "side" narrows it to one side.
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  // The open orders of one contract (a pair is required); the extra parameters "page", "limit", "offset" and
  // "last_id" page the list.
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  // Every position of the account, whatever the pair; with one, a record of its contract that does not read
  // fails the call.
  Async<entities::OpenPositionListing> get_open_positions(std::optional<entities::CurrencyPair> pair,
                                                          traits::MaybeExtra extra) const override;
  // What the above reads, as Gate.io lists it: for a listener's read-back, which converts the records itself. Read
  // record by record, so that a position that does not read is left out of the read-back alone.
  Async<zt_core::json::Records<models::Position>> open_position_records() const;
  // The USDT-settled futures account (GET /api/v4/futures/usdt/accounts): one USDT balance, of GateIoLinear.
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  Async<entities::UnifiedOrder<Records::Replace>> replace_order(entities::ReplaceOrderRequest request) const override;
  Async<entities::UnifiedFundingRate> get_funding_rate(entities::CurrencyPair pair) const override;
  // Gate.io answers a batch entry by entry: the orders it placed are returned; when any entry was refused, the
  // call fails with an error naming the refused entries that carries the whole common::BatchOutcome.
  Async<std::vector<entities::UnifiedOrder<Records::BatchCreate>>> place_batch_order(
      std::vector<entities::OrderRequest> requests) const override;

  // The contract list fetched anew; the pair and parameters do not narrow it, and the client's maps stay.
  Async<zt_core::json::Records<models::SymbolInfoResult>> get_native_symbol_info(std::optional<entities::CurrencyPair> pair,
                                                                      traits::MaybeExtra extra) const;
  // One contract, GET …/contracts/{name} with the name "BASE_QUOTE".
  Async<models::SymbolInfoResult> get_fundingrate_info(entities::CurrencyPair pair) const;

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
         traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread);
};

}  // namespace zt_exchanges::gateio::linear::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::gateio::linear::rest::client::Market>;

namespace zt_exchanges::gateio::linear::rest {
using client::Client;
}  // namespace zt_exchanges::gateio::linear::rest
