// The operations every OKX market serves alike, over a market row: placing, amending and cancelling orders
// (single and in batches), the pending orders, the balances and the funding rate. A market is then a row:
//
//   struct Market {
//     using Records = okx::Records;
//     using InstrumentMap = okx::InstrumentMap;
//     static constexpr Exchange kExchange = Exchange::OkxLinear;
//     static constexpr std::string_view kInstType = "SWAP";
//     static constexpr std::string_view kLogTarget = "zt_exchanges::okx::linear::rest::client";
//     static constexpr okx::OrderForm kOrderForm{};
//     static constexpr common::Refusals kRefusals{...};
//     static std::string inst_id(const CurrencyPair& pair);                                  // "BTC-USDT-SWAP"
//     // What "sz" carries for a new order and "newSz" for an amendment, or why the order is refused.
//     static Result<double> order_size(const OrderRequest&, const models::SymbolInfoResult&);
//     static Result<double> amend_size(double quantity, const models::SymbolInfoResult&);
//     static Result<common::SymbolKey> symbol_key(const CurrencyPair&, const MaybeExtra&);
//     // Optional, in place of inst_id where the id also takes the request's extra parameters (options):
//     static Result<std::string> instrument_id(const CurrencyPair&, const MaybeExtra&);
//   };
//   class Client final : public okx::Orders<Market> { ... create ... };
//
// An operation the row's refusal table names is answered from the table and not served here, so a market that
// lacks one (OKX inverse swaps have no single amend) is the same template with one more row. The bodies live in
// okx/orders_impl.hpp; a market's .cpp instantiates `OrderCalls<Market>` once and its header declares that
// instance `extern`.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// What a market's order bodies write differently.
struct OrderForm {
  // "reduceOnly" is a JSON boolean, "only applicable to MARGIN orders, and FUTURES/SWAP orders in net mode" ("Place
  // order"); the record refuses it where the form has none.
  enum class ReduceOnly : std::uint8_t {
    None,              // spot and options: nothing to reduce, or no net mode to reduce it in
    FlagOutsideHedge,  // swaps: true, left out in hedge mode, where "posSide" names the side closed and OKX makes
                       // a closing order reduce-only by itself
    Flag,              // margin: true, which has no long/short mode
  };
  ReduceOnly reduce_only = ReduceOnly::FlagOutsideHedge;
  bool sends_ccy = false;  // the "ccy" extra parameter, the margin currency
  // The "tdMode" of an order where the caller names none, which OKX requires on every order: "cross" for swaps and
  // margin, "cash" for a spot market's own orders (which would otherwise be cross-margin orders that may borrow),
  // "isolated" for options, whose margin then reaches no further than the option.
  std::string_view trade_mode = "cross";
  bool trade_mode_replaceable = false;  // the "tradeMode" extra parameter replaces `trade_mode` (spot, options)
  // "posSide" in hedge mode, which OKX takes for FUTURES and SWAP only: options and spot have no position sides.
  bool position_sides = true;
  // A pending order's reduce-only flag is reported; spot orders open no position, so theirs is not.
  bool reports_reduce_only = true;
  // Stop-loss and take-profit prices are checked against the order's price; else they go out as given.
  bool checks_protective_prices = true;
  // "sz" counts contracts of ctVal × ctMult (swaps, options), so a pending order's size is reported as that many
  // coins, the unit orders are placed in; a spot order's "sz" is already in the currency traded.
  bool sized_in_contracts = true;
  // A market buy carries "tgtCcy":"base_ccy", so OKX reads its "sz" in the base currency, not the quote.
  bool market_buy_in_base = false;
  // "Place order" documents "ordType" market for SPOT, MARGIN, FUTURES and SWAP only: an options market refuses
  // a market order before anything is signed.
  bool takes_market_orders = true;
  enum class QuickMargin : std::uint8_t {
    FromExtra,       // the "quickMgnType" extra parameter, as given
    FromBorrowKeys,  // the value of the "auto_borrow" or "auto_repay" extra parameter; with both, "auto_repay"
                     // (the later key) wins, so the result does not hang on how the map is walked
    AutoBorrow,      // always "auto_borrow", with "ccy" the currency the order spends: the quote to buy, the base
                     // to sell (a "ccy" extra parameter still replaces it)
  };
  QuickMargin quick_margin = QuickMargin::FromExtra;
};

// The bodies of the operations, compiled once per market; `Orders<Market>` serves them.
template <class Market>
class OrderCalls : public common::RestClientBase<Market> {
 public:
  template <class T>
  using Async = asio::awaitable<zt_core::Result<T>>;
  template <class T>
  using Order = entities::UnifiedOrder<T>;
  using Records = typename Market::Records;

  // The first mark price of the instrument's mark-price reply.
  Async<models::MarkPriceData> get_markprice(entities::CurrencyPair pair) const;

 protected:
  OrderCalls(common::Connection connection, std::string client_id, InstrumentMap symbol_info,
             common::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
      : common::RestClientBase<Market>{std::move(connection), std::move(client_id), std::move(symbol_info),
                                       std::move(unified_symbol_info), std::move(unread)} {}

  Async<Order<typename Records::Create>> serve_place_order(entities::OrderRequest request) const;
  Async<Order<typename Records::Cancel>> serve_cancel_order(entities::CancelOrderRequest request) const;
  // OKX has no call that cancels every order of an instrument: a warning on the market's log target, then
  // "OKX has no [cancel_all_orders]", and nothing is sent.
  Async<void> serve_cancel_all_orders(entities::CancelAllOrdersRequest request) const;
  Async<entities::OpenOrderListing<Order<typename Records::Query>>> serve_get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const;
  Async<std::vector<entities::UnifiedBalance>> serve_get_account_balance(
      std::optional<std::vector<std::string>> coins, traits::MaybeExtra extra) const;
  Async<Order<typename Records::Replace>> serve_replace_order(entities::ReplaceOrderRequest request) const;
  Async<entities::UnifiedFundingRate> serve_get_funding_rate(entities::CurrencyPair pair) const;
  Async<std::vector<Order<typename Records::BatchCreate>>> serve_place_batch_order(
      std::vector<entities::OrderRequest> requests) const;
  Async<std::vector<Order<typename Records::BatchCancel>>> serve_cancel_batch_order(
      std::vector<entities::CancelOrderRequest> requests) const;
  Async<std::vector<Order<typename Records::BatchReplace>>> serve_replace_batch_order(
      std::vector<entities::ReplaceOrderRequest> requests) const;
};

namespace internal {

using common::Operation;
template <class T>
using Async = asio::awaitable<zt_core::Result<T>>;
template <class T>
using Order = entities::UnifiedOrder<T>;

// One layer per served operation: the interface's function, answered by the body of `OrderCalls`.
template <class Base, Operation>
class Serve;

#define ZT_OKX_SERVE(op, Answer, name, params, args)          \
  template <class Base>                                       \
  class Serve<Base, Operation::op> : public Base {            \
   public:                                                    \
    using Base::Base;                                         \
    Async<Answer> name params const override {                \
      return this->serve_##name args;                         \
    }                                                         \
  };

ZT_OKX_SERVE(PlaceOrder, Order<typename Base::Records::Create>, place_order, (entities::OrderRequest r),
             (std::move(r)))
ZT_OKX_SERVE(CancelOrder, Order<typename Base::Records::Cancel>, cancel_order, (entities::CancelOrderRequest r),
             (std::move(r)))
ZT_OKX_SERVE(CancelAllOrders, void, cancel_all_orders, (entities::CancelAllOrdersRequest r), (std::move(r)))
ZT_OKX_SERVE(GetOpenOrders, entities::OpenOrderListing<Order<typename Base::Records::Query>>, get_open_orders,
             (std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra),
             (std::move(pair), std::move(extra)))
ZT_OKX_SERVE(GetAccountBalance, std::vector<entities::UnifiedBalance>, get_account_balance,
             (std::optional<std::vector<std::string>> coins, traits::MaybeExtra extra),
             (std::move(coins), std::move(extra)))
ZT_OKX_SERVE(ReplaceOrder, Order<typename Base::Records::Replace>, replace_order,
             (entities::ReplaceOrderRequest r), (std::move(r)))
ZT_OKX_SERVE(GetFundingRate, entities::UnifiedFundingRate, get_funding_rate, (entities::CurrencyPair pair),
             (std::move(pair)))
ZT_OKX_SERVE(PlaceBatchOrder, std::vector<Order<typename Base::Records::BatchCreate>>, place_batch_order,
             (std::vector<entities::OrderRequest> r), (std::move(r)))
ZT_OKX_SERVE(CancelBatchOrder, std::vector<Order<typename Base::Records::BatchCancel>>, cancel_batch_order,
             (std::vector<entities::CancelOrderRequest> r), (std::move(r)))
ZT_OKX_SERVE(ReplaceBatchOrder, std::vector<Order<typename Base::Records::BatchReplace>>, replace_batch_order,
             (std::vector<entities::ReplaceOrderRequest> r), (std::move(r)))

#undef ZT_OKX_SERVE

// The operations OKX markets serve, each layered unless the market's table refuses it.
inline constexpr Operation kServed[] = {
    Operation::PlaceOrder,       Operation::CancelOrder,      Operation::CancelAllOrders,
    Operation::GetOpenOrders,    Operation::GetAccountBalance, Operation::ReplaceOrder,
    Operation::GetFundingRate,   Operation::PlaceBatchOrder,  Operation::CancelBatchOrder,
    Operation::ReplaceBatchOrder,
};

template <class Market, class Base, std::size_t index = 0>
struct Stack {
  static constexpr Operation kOperation = kServed[index];
  using Layer = std::conditional_t<Market::kRefusals.refuses(kOperation), Base, Serve<Base, kOperation>>;
  using type = typename Stack<Market, Layer, index + 1>::type;
};
template <class Market, class Base>
struct Stack<Market, Base, std::size(kServed)> {
  using type = Base;
};

}  // namespace internal

// The base of an OKX market's client: every operation OKX serves that the market does not refuse.
template <class Market>
using Orders = typename internal::Stack<Market, OrderCalls<Market>>::type;

}  // namespace zt_exchanges::okx
