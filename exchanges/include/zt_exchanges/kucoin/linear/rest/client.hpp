// The REST connector of KuCoin USDT-margined futures. Orders are given in the base asset and sent as whole
// contracts (quantity / multiplier, cut toward zero). It fetches the contract list on every construction (its
// records are the raw instrument map) and keeps the unified map in the trader's cache under this market's own
// key; afterwards it is read-only, so any number of operations may run at once on one client.
//
//   auto client = co_await kucoin::linear::rest::Client::create({.cache = cache, .api_key = k, .api_secret = s,
//                                                                .api_passphrase = p});
#pragma once

#include <memory>
#include <string_view>

#include "zt_exchanges/kucoin/futures/rest/client_base.hpp"

namespace zt_exchanges::kucoin::linear::rest::client {

namespace futures = kucoin::futures::rest;
namespace entities = zt_core::domain::exchanges::entities;
namespace traits = zt_core::domain::exchanges::traits;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase;

struct Market {
  using Records = futures::Records;
  using InstrumentMap = futures::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::KucoinLinear;
  // KuCoin futures take GTC and IOC; post-only is a flag of its own.
  static constexpr common::Takes kTakes = futures::kTakes;
  static constexpr API kApi = API::LinearContract;
  static constexpr std::string_view kLogTarget = "zt_exchanges::kucoin::linear::rest::client";
  static constexpr futures::Sizing kSizing{futures::Sizing::Unit::BaseAsset, "The quote amount is invalid: ",
                                           ", quote amount must be greater: "};
  static constexpr std::string_view kFundingParsePrefix = "Unable to parse funding rate: ";
  static constexpr auto kContractIntoUnified = &futures::models::linear_contract_into_unified;
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOpenPositions, common::kPositionsNotFetched},
      {common::Operation::ReplaceOrder, common::kNotSupported},
      {common::Operation::GetOrder, common::kYetToImplement},
      {common::Operation::GetFeeRate, common::kYetToImplement},
      {common::Operation::GetAccountInfo, common::kYetToImplement},
      {common::Operation::GetPositionInfo, common::kYetToImplement},
      {common::Operation::PlaceBatchOrder, common::kYetToImplement},
      {common::Operation::CancelBatchOrder, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
  };
};

class Client final : public futures::ClientBase<Market> {
 public:
  // Builds the transport and fetches the contract list. Fails for a failed fetch or an unreadable reply, and
  // for a cache that reports an error.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(
      RestConfigCachedWithAPIPassphrase config);

  // GET /api/v1/level2/snapshot of the pair's contract, sizes in contracts; `extra` is not read.
  Async<entities::UnifiedOrderBook> get_order_book_snapshot(entities::CurrencyPair pair,
                                                            traits::MaybeExtra extra) const override;

 private:
  struct Private {};

 public:
  Client(Private, Parts parts) : ClientBase{std::move(parts)} {}
};

}  // namespace zt_exchanges::kucoin::linear::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::kucoin::linear::rest::client::Market>;
extern template class zt_exchanges::kucoin::futures::rest::ClientBase<
    zt_exchanges::kucoin::linear::rest::client::Market>;

namespace zt_exchanges::kucoin::linear::rest {
using client::Client;
}  // namespace zt_exchanges::kucoin::linear::rest
