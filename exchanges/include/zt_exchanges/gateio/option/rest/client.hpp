// The REST connector of Gate.io options (API v4, /options): orders, open orders, positions and the options
// balance, signed by HeadersBuilderGateIo. The contracts of the underlyings BTC_USDT and ETH_USDT are fetched on
// every construction (their records size the orders); only the unified map goes through the shared cache. A
// contract is named from the caller's pair and the extra parameters "option_delivery_date" (Unix milliseconds),
// "option_price" and "option_type" ("BTC_USDT-20240628-60000-C"). Read-only after construction, so any number of
// operations may run at once.
//
//   auto client = co_await Client::create({.cache = cache, .api_key = key, .api_secret = secret});
//   auto order = co_await (*client)->place_order(request);  // request.extra_params names the contract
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
#include "zt_exchanges/gateio/option/rest/models.hpp"

namespace zt_exchanges::gateio::option::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::gateio::option::rest::client";

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::ReplaceOrderResult;
};

// Gate.io's contract records by contract name.
using InstrumentMap = models::ContractMap;

// The market record of the shared base: what the market does not offer, and where a pair's contract is found.
struct Market {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::GateIoOption;
  // Options orders are gtc, ioc or poc; an option order is found by its number only.
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker},
                                        .times_in_force = {common::takes::GTC, common::takes::IOC,
                                                           common::takes::PostOnly},
                                        .post_only = true,
                                        .reduce_only = true,
                                        .client_id = common::ClientId::GateIo,
                                        .cancel_client_id = common::ClientId::None,
                                        .amends = common::takes::kNoAmendment};
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOrder, common::kNotSupported},
      {common::Operation::ReplaceOrder, common::kNotSupported},
      {common::Operation::GetOrderBookSnapshot, common::kNotSupported},
      {common::Operation::GetFeeRate, common::kNotSupported},
      {common::Operation::GetAccountInfo, common::kNotSupported},
      {common::Operation::GetPositionInfo, common::kNotSupported},
      {common::Operation::GetFundingRate, common::kYetToImplement},
      {common::Operation::PlaceBatchOrder, common::kYetToImplement},
      {common::Operation::CancelBatchOrder, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
  };
  // Under the contract the pair and the option parameters name ("BTC_USDT---" without them).
  static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra);
};

// The contract a pair and the extra parameters "option_delivery_date", "option_price" and "option_type" name:
// base "_" quote "-" %Y%m%d "-" strike "-" C|P. Fails, naming it, for a delivery date that is no millisecond time.
[[nodiscard]] Result<std::string> contract_name(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra);

class Client final : public common::RestClientBase<Market> {
 public:
  // Builds the transport, fetches GET /api/v4/options/contracts for BTC_USDT, then for ETH_USDT, and takes the
  // unified map from the cache (under the host's key qualified with the market) or converts the contracts and
  // stores it. Fails for the Demo environment before any request, a failed fetch, an unreadable reply or a
  // contract that does not convert.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  // One order on the contract the request's pair and extra parameters name: the size is the whole number of
  // contracts of the quantity, within the contract's limits, negative for a sell; a price for Limit only.
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  // By the order's id, exchange or client, whatever the pair.
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // Every open order of the named contract; the extra parameters "side" and "underlying" narrow it.
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  // The open orders of the named contract (a pair is required); "to", "from", "limit", "offset" and
  // "underlying" among the extra parameters go into the query as given.
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  // Every options position of the account, whatever the pair; with one, a record of the option it names (or of an
  // underlying's options) that does not read fails the call.
  Async<entities::OpenPositionListing> get_open_positions(std::optional<entities::CurrencyPair> pair,
                                                          traits::MaybeExtra extra) const override;
  // What the above reads, as Gate.io lists it: for a listener's read-back, which converts the records itself. Read
  // record by record, so that a position that does not read is left out of the read-back alone.
  Async<zt_core::json::Records<models::Position>> open_position_records() const;
  // The options account (GET /api/v4/options/accounts): one balance in its settle currency, of GateIoOption.
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;

  // The contract list fetched anew, of the pair's underlying when a pair is given (every underlying without);
  // the extra parameters are not sent, and the client's maps stay.
  Async<zt_core::json::Records<models::SymbolInfoResult>> get_native_symbol_info(std::optional<entities::CurrencyPair> pair,
                                                                      traits::MaybeExtra extra) const;

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
         traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread);
};

}  // namespace zt_exchanges::gateio::option::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::gateio::option::rest::client::Market>;

namespace zt_exchanges::gateio::option::rest {
using client::Client;
}  // namespace zt_exchanges::gateio::option::rest
