// The operations every OKX market serves alike, over a market row: placing, amending and cancelling orders
// (single and in batches), the pending orders, the balances and the funding rate. A market is then a row:
//
//   struct Market {
//     using Records = okx::Records;
//     using InstrumentMap = okx::InstrumentMap;
//     static constexpr Exchange kExchange = Exchange::OkxLinear;
//     static constexpr std::string_view kInstType = "SWAP";
//     static constexpr std::string_view kLogTarget = "zt_exchanges::okx::linear::rest::client";
//     static constexpr common::Refusals kRefusals{...};
//     static std::string inst_id(const CurrencyPair& pair);                               // "BTC-USDT-SWAP"
//     static Result<double> order_size(double quantity, const models::SymbolInfoResult&); // what "sz" carries
//     static Result<common::SymbolKey> symbol_key(const CurrencyPair&, const MaybeExtra&);
//   };
//   class Client final : public okx::Orders<Market> { ... create ... };
//
// The template's bodies live in okx/orders_impl.hpp; a market's .cpp instantiates them once and its header
// declares that instance `extern`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/okx/models.hpp"

namespace zt_exchanges::okx {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::ReplaceOrderResult;
  using BatchCreate = models::CreateBatchOrderResult;
  using BatchCancel = models::CancelBatchOrderResult;
  using BatchReplace = models::ReplaceBatchOrderResult;
};

// OKX's own instrument records by instrument id ("BTC-USDT-SWAP").
using InstrumentMap = std::map<std::string, models::SymbolInfoResult>;

// The range of the "limit" extra parameter of the pending-order query (OKX takes at most 100 a page).
inline constexpr std::string_view kLimitRange = "Invalid limit request params input, must within 1 to 100!";

template <class Market>
class Orders : public common::RestClientBase<Market> {
 public:
  template <class T>
  using Async = asio::awaitable<zt_core::Result<T>>;
  template <class T>
  using Order = entities::UnifiedOrder<T>;

  Async<Order<Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<Order<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // OKX has no call that cancels every order of an instrument: a warning on the market's log target, then
  // "OKX has no [cancel_all_orders]", and nothing is sent.
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  Async<std::vector<Order<Records::Query>>> get_open_orders(std::optional<entities::CurrencyPair> pair,
                                                            traits::MaybeExtra extra) const override;
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  Async<Order<Records::Replace>> replace_order(entities::ReplaceOrderRequest request) const override;
  Async<entities::UnifiedFundingRate> get_funding_rate(entities::CurrencyPair pair) const override;
  Async<std::vector<Order<Records::BatchCreate>>> place_batch_order(
      std::vector<entities::OrderRequest> requests) const override;
  Async<std::vector<Order<Records::BatchCancel>>> cancel_batch_order(
      std::vector<entities::CancelOrderRequest> requests) const override;
  Async<std::vector<Order<Records::BatchReplace>>> replace_batch_order(
      std::vector<entities::ReplaceOrderRequest> requests) const override;

  // The first mark price of the instrument's mark-price reply.
  Async<models::MarkPriceData> get_markprice(entities::CurrencyPair pair) const;

 protected:
  Orders(common::Connection connection, std::string client_id, InstrumentMap symbol_info,
         common::SymbolInfoMap unified_symbol_info)
      : common::RestClientBase<Market>{std::move(connection), std::move(client_id), std::move(symbol_info),
                                       std::move(unified_symbol_info)} {}
};

}  // namespace zt_exchanges::okx
