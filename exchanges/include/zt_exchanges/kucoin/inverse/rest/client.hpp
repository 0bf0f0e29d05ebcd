// The REST connector of KuCoin coin-margined futures. Orders are given in contracts and sent as they are. It
// fetches the contract list on every construction (its records are the raw instrument map) and keeps the unified
// map in the trader's cache under this market's own key; afterwards it is read-only, so any number of operations
// may run at once on one client. KuCoin's inverse contracts have no order-book call here.
//
//   auto client = co_await kucoin::inverse::rest::Client::create({.cache = cache, .api_key = k, .api_secret = s,
//                                                                 .api_passphrase = p});
#pragma once

#include <memory>
#include <string_view>

#include "zt_exchanges/kucoin/futures/rest/client_base.hpp"

namespace zt_exchanges::kucoin::inverse::rest::client {

namespace futures = kucoin::futures::rest;
namespace entities = zt_core::domain::exchanges::entities;
namespace traits = zt_core::domain::exchanges::traits;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase;

struct Market {
  using Records = futures::Records;
  using InstrumentMap = futures::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::KucoinInverse;
  static constexpr common::Takes kTakes = futures::kTakes;
  static constexpr API kApi = API::InverseContract;
  static constexpr std::string_view kLogTarget = "zt_exchanges::kucoin::inverse::rest::client";
  static constexpr futures::Sizing kSizing{futures::Sizing::Unit::Contracts, "The CONT amount is invalid: ",
                                           ", CONT amount must be greater: "};
  static constexpr std::string_view kFundingParsePrefix = "Unable to parse positions: ";
  static constexpr auto kContractIntoUnified = &futures::models::inverse_contract_into_unified;
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOpenPositions, common::kPositionsNotFetched},
      {common::Operation::ReplaceOrder, common::kNotSupported},
      {common::Operation::GetOrderBookSnapshot, common::kNotSupported},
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

 private:
  struct Private {};

 public:
  Client(Private, Parts parts) : ClientBase{std::move(parts)} {}
};

}  // namespace zt_exchanges::kucoin::inverse::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::kucoin::inverse::rest::client::Market>;
extern template class zt_exchanges::kucoin::futures::rest::ClientBase<
    zt_exchanges::kucoin::inverse::rest::client::Market>;

namespace zt_exchanges::kucoin::inverse::rest {
using client::Client;
}  // namespace zt_exchanges::kucoin::inverse::rest
