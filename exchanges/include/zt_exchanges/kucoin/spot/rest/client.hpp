// The REST connector of KuCoin spot. It fetches the symbol list on every construction (its records are the
// raw instrument map) and keeps the unified map in the trader's cache under this market's own key; afterwards it
// is read-only, so any number of operations may run at once on one client. Orders that name "auto_borrow" or
// "auto_repay" are placed as margin orders.
//
//   auto client = co_await kucoin::spot::rest::Client::create({.cache = cache, .api_key = k, .api_secret = s,
//                                                              .api_passphrase = p});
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
#include "zt_exchanges/kucoin/spot/rest/client_base.hpp"
#include "zt_exchanges/kucoin/spot/rest/models.hpp"

namespace zt_exchanges::kucoin::spot::rest::client {

using zt_core::Result;
using zt_core::client::rest::exchange_client::ExchangeClient;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase;

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::CreateOrderResult;
  using BatchCreate = models::CreateBatchOrderResult;
};

struct Market {
  using Records = client::Records;
  using InstrumentMap = rest::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::KucoinSpot;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker},
                                        .batch_order_types = common::OrderKinds{common::takes::Limit,
                                                                                common::takes::LimitMaker},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kNoAmendment};
  static constexpr std::string_view kLogTarget = "zt_exchanges::kucoin::spot::rest::client";
  static constexpr std::string_view kAccountType = "trade";
  static constexpr std::string_view kTradeType = "";  // KuCoin's default, "TRADE"
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOpenPositions, common::kSpotHasNoPositions},
      {common::Operation::ReplaceOrder, common::kNotSupported},
      {common::Operation::GetOrder, common::kYetToImplement},
      {common::Operation::GetFeeRate, common::kYetToImplement},
      {common::Operation::GetAccountInfo, common::kYetToImplement},
      {common::Operation::GetPositionInfo, common::kYetToImplement},
      {common::Operation::GetFundingRate, common::kYetToImplement},
      {common::Operation::CancelBatchOrder, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
  };
};

class Client final : public ClientBase<Market> {
 public:
  // Builds the transport and fetches the symbol list. Fails for a failed fetch or an unreadable reply, and for a
  // cache that reports an error.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(
      RestConfigCachedWithAPIPassphrase config);

  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // One pair per batch; the orders KuCoin refuses come back as failed entries of the error's outcome.
  Async<std::vector<entities::UnifiedOrder<Records::BatchCreate>>> place_batch_order(
      std::vector<entities::OrderRequest> requests) const override;

 private:
  struct Private {};

 public:
  Client(Private, Parts parts) : ClientBase{std::move(parts)} {}
};

// The whole symbol list of GET /api/v2/symbols; `symbol` and `params` are not read.
[[nodiscard]] asio::awaitable<Result<models::Response<zt_core::json::Records<models::SymbolInfoResult>>>> get_symbol_info(
    std::string base_url, ExchangeClient rest_client, std::optional<entities::CurrencyPair> symbol,
    traits::MaybeExtra params);

}  // namespace zt_exchanges::kucoin::spot::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::kucoin::spot::rest::client::Market>;
extern template class zt_exchanges::kucoin::spot::rest::ClientBase<zt_exchanges::kucoin::spot::rest::client::Market>;

namespace zt_exchanges::kucoin::spot::rest {
using client::Client;
}  // namespace zt_exchanges::kucoin::spot::rest
