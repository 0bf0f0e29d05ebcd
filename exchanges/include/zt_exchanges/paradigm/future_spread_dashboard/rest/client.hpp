// The REST connector of Paradigm's future-spread dashboard. Every instrument is a strategy (a spread of legs):
// the client loads the whole strategy catalogue once, from the trader's cache or page by page from Paradigm,
// and places orders on the strategy that the extra parameter "strategy_name" names. It replaces and cancels
// orders by Paradigm's order id, cancels all orders, lists the account's orders page by page and reads a
// strategy's book (extra parameter "strategy_id"). Read-only after construction: any number of operations may
// run at once.
//
//   auto client = co_await paradigm::future_spread_dashboard::rest::Client::create({.cache = cache, .api_key = k,
//                                                                                   .api_secret = base64_secret});
#pragma once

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
#include "zt_exchanges/paradigm/models.hpp"

namespace zt_exchanges::paradigm::future_spread_dashboard::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::client::rest::exchange_client::ExchangeClient;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response lines and the catalogue line.
inline constexpr std::string_view kLogTarget = "zt_exchanges::paradigm::future_spread_dashboard::rest::client";
// The receive window the signer gets when the configuration names none.
inline constexpr std::uint64_t kDefaultRecvWindow = 15000;

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::OrderResult;
  using Replace = models::ReplaceOrderResult;
};

struct Market {
  using Records = client::Records;
  using InstrumentMap = models::Strategies;  // the catalogue, in Paradigm's order
  static constexpr entities::Exchange kExchange = entities::Exchange::ParadigmFutureSpreadDashboard;
  // The dashboard names an order by its own id only, and a strategy order reduces no position. Its time in force is
  // GOOD_TILL_CANCELED or IMMEDIATE_OR_CANCEL: it has no fill-or-kill.
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker},
                                        .times_in_force = {common::takes::GTC, common::takes::IOC,
                                                           common::takes::PostOnly},
                                        .post_only = true,
                                        .client_id = common::ClientId::None,
                                        .cancel_client_id = common::ClientId::None,
                                        .amends = common::Amends{common::Amend::Price, common::Amend::Size, common::Amend::OrderType}};
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOrder, common::kYetToImplement},
      {common::Operation::GetOpenPositions, common::kYetToImplement},
      {common::Operation::GetAccountBalance, common::kYetToImplement},
      {common::Operation::GetFeeRate, common::kYetToImplement},
      {common::Operation::GetAccountInfo, common::kYetToImplement},
      {common::Operation::GetPositionInfo, common::kYetToImplement},
      {common::Operation::GetFundingRate, common::kYetToImplement},
      {common::Operation::PlaceBatchOrder, common::kYetToImplement},
      {common::Operation::CancelBatchOrder, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
  };
};

class Client final : public common::RestClientBase<Market> {
 public:
  // Builds the signer and the transport and loads the catalogue: from the cache when it holds a readable one,
  // else from Paradigm, stored in the cache. Fails for the Demo environment, a secret that is not canonical
  // Base64, an API key that is no valid header value, a failed or unreadable page and a cache that reports an
  // error.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  // Every strategy's rules by strategy name, whatever the pair and parameters; nothing is sent.
  Async<common::SymbolInfoMap> get_symbol_info(std::optional<entities::CurrencyPair> pair,
                                               traits::MaybeExtra extra) const override;
  // On the strategy named by the extra parameter "strategy_name" (exact name; an unknown one sends nothing), for
  // the account of "account_name" where given. Amounts go as decimal text; the client order id is not sent.
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  // By Paradigm's order id only; the order type is required.
  Async<entities::UnifiedOrder<Records::Replace>> replace_order(entities::ReplaceOrderRequest request) const override;
  // By Paradigm's order id only. Succeeds on a 2xx reply, whatever its body.
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // Every open order of the account: Paradigm's call takes no filter.
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  // Every order of the account, page by page; the pair and parameters are not read.
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  // The book of the strategy whose id the extra parameter "strategy_id" holds ("strategy_id is required!").
  Async<entities::UnifiedOrderBook> get_order_book_snapshot(entities::CurrencyPair pair,
                                                            traits::MaybeExtra extra) const override;

  [[nodiscard]] const models::Strategies& strategies() const noexcept { return symbol_info_; }

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::string client_id, models::Strategies strategies,
         traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread);
};

// The whole catalogue of GET /v1/fs/strategies, page by page: the strategies of every page in order, the last
// page's cursors. Ends on a page without "next", an empty page or a cursor already followed.
[[nodiscard]] asio::awaitable<Result<models::Strategies>> get_strategies(std::string base_url,
                                                                         ExchangeClient rest_client);

}  // namespace zt_exchanges::paradigm::future_spread_dashboard::rest::client

extern template class zt_exchanges::common::MarketCore<
    zt_exchanges::paradigm::future_spread_dashboard::rest::client::Market>;

namespace zt_exchanges::paradigm::future_spread_dashboard::rest {
using client::Client;
}  // namespace zt_exchanges::paradigm::future_spread_dashboard::rest
