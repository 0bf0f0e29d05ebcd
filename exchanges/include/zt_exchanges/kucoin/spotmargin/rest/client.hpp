// The REST connector of KuCoin spot margin: spot's host, signer, code table and instruments, with orders placed
// on the margin route with automatic borrowing and balances read from the margin account. Everything it returns
// carries KucoinSpotMargin, and its unified instrument map has a cache entry apart from spot's. Read-only after
// construction, so any number of operations may run at once on one client.
//
//   auto client = co_await kucoin::spotmargin::rest::Client::create({.cache = cache, .api_key = k,
//                                                                    .api_secret = s, .api_passphrase = p});
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/client/rest/exchange_client.hpp"
#include "zt_exchanges/kucoin/spot/rest/client_base.hpp"
#include "zt_exchanges/kucoin/spotmargin/rest/models.hpp"

namespace zt_exchanges::kucoin::spotmargin::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
namespace spot_models = spot::rest::models;
using zt_core::Result;
using zt_core::client::rest::exchange_client::ExchangeClient;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase;

struct Records : traits::NoRecords {
  using Create = spot_models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = spot_models::GetOrderResult;
  using Replace = spot_models::CreateOrderResult;  // never produced: replacements are refused
};

struct Market {
  using Records = client::Records;
  using InstrumentMap = spot::rest::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::KucoinSpotMargin;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kNoAmendment};
  static constexpr std::string_view kLogTarget = "zt_exchanges::kucoin::spotmargin::rest::client";
  static constexpr std::string_view kAccountType = "margin";
  // Without it KuCoin's cancel-all and order list take the spot account's orders (their "tradeType" is TRADE).
  static constexpr std::string_view kTradeType = "MARGIN_TRADE";
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOpenPositions, common::kSpotHasNoPositions},
      {common::Operation::ReplaceOrder, common::kNotSupported},
      {common::Operation::GetOrder, common::kYetToImplement},
      {common::Operation::GetFeeRate, common::kYetToImplement},
      {common::Operation::GetAccountInfo, common::kYetToImplement},
      {common::Operation::GetPositionInfo, common::kYetToImplement},
      {common::Operation::GetFundingRate, common::kYetToImplement},
      {common::Operation::PlaceBatchOrder, common::kYetToImplement},
      {common::Operation::CancelBatchOrder, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
  };
};

class Client final : public spot::rest::ClientBase<Market> {
 public:
  // Builds the transport and fetches the symbol list. Fails for a failed fetch or an unreadable reply, and for a
  // cache that reports an error.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(
      RestConfigCachedWithAPIPassphrase config);

  // POST /api/v1/margin/order with "autoBorrow" "true"; the extra parameters cannot change the account or the
  // borrowing ("tradeType", "auto_borrow" and "auto_repay" are not sent).
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;

 private:
  struct Private {};

 public:
  Client(Private, Parts parts) : ClientBase{std::move(parts)} {}
};

// The whole symbol list of GET /api/v2/symbols; `symbol` and `params` are not read.
[[nodiscard]] asio::awaitable<Result<spot_models::Response<zt_core::json::Records<spot_models::SymbolInfoResult>>>>
get_symbol_info(std::string base_url, ExchangeClient rest_client, std::optional<entities::CurrencyPair> symbol,
                traits::MaybeExtra params);

}  // namespace zt_exchanges::kucoin::spotmargin::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::kucoin::spotmargin::rest::client::Market>;
extern template class zt_exchanges::kucoin::spot::rest::ClientBase<
    zt_exchanges::kucoin::spotmargin::rest::client::Market>;

namespace zt_exchanges::kucoin::spotmargin::rest {
using client::Client;
}  // namespace zt_exchanges::kucoin::spotmargin::rest
