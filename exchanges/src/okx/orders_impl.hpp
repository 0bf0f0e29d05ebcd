// The bodies of okx::OrderCalls<Market>. A market's .cpp includes this once and instantiates its row:
//   template class zt_exchanges::okx::OrderCalls<Market>;
#pragma once

#include <iterator>
#include <utility>

#include "common/own_list.hpp"
#include "okx/requests.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/common/batch.hpp"
#include "zt_exchanges/common/contracts.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/paging.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/okx/orders.hpp"

namespace zt_exchanges::okx {

namespace orders_detail {

using common::Route;
using enum zt_core::client::rest::common::HTTPMethod;

inline constexpr std::string_view kParseOrder = "Unable to parse order: ";
inline constexpr std::string_view kParseCancel = "Unable to parse cancel order: ";

// The routes of the OKX v5 API the order and account operations call.
inline constexpr Route kPlaceOrder{POST, "/api/v5/trade/order", "place_order", kParseOrder};
inline constexpr Route kReplaceOrder{POST, "/api/v5/trade/amend-order", "replace_order", kParseOrder};
inline constexpr Route kCancelOrder{POST, "/api/v5/trade/cancel-order", "cancel_order", kParseCancel};
inline constexpr Route kPlaceBatch{POST, "/api/v5/trade/batch-orders", "place_batch_order", kParseOrder};
inline constexpr Route kReplaceBatch{POST, "/api/v5/trade/amend-batch-orders", "replace_batch_order", kParseOrder};
inline constexpr Route kCancelBatch{POST, "/api/v5/trade/cancel-batch-orders", "cancel_batch_order", kParseCancel};
inline constexpr Route kOpenOrders{GET, "/api/v5/trade/orders-pending", "get_open_orders", kParseOrder};
// What counts in the sub-account's order count ("Sub-account rate limit", 1000 in 2 s): placements and amendments,
// single and batch, on every market; its cancels and reads count only in their own routes' limits.
inline constexpr zt_core::client::rest::CountedRoute kOrderCount[] = {
    {kPlaceOrder.verb, kPlaceOrder.path, {}, true},
    {kPlaceBatch.verb, kPlaceBatch.path, {}, true},
    {kReplaceOrder.verb, kReplaceOrder.path, {}, true},
    {kReplaceBatch.verb, kReplaceBatch.path, {}, true},
};
inline constexpr Route kBalance{GET, "/api/v5/account/balance", "get_account_balance", "Unable to parse balance: "};
inline constexpr Route kFundingRate{GET, "/api/v5/public/funding-rate", "get_funding_rate",
                                    "Unable to parse funding rate: "};
inline constexpr Route kMarkPrice{GET, "/api/v5/public/mark-price", "get_markprice",
                                  "Unable to parse mark price data: "};

using zt_core::client::rest::exchange_client::JsonBody;
using zt_core::domain::exchanges::common::ExchangeError;

// What names an order left out of GET /api/v5/trade/orders-pending.
template <class Market>
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = Market::kLogTarget;
  static constexpr std::string_view kIdKey = "ordId";
  static constexpr std::string_view kClientIdKey = "clOrdId";
  static constexpr std::string_view kSymbolKey = "instId";
};

// The first entry of a reply that must hold one, as a ParsingError when OKX sent none.
template <class T>
zt_core::Result<T> first_entry(std::vector<T>& entries, const Route& route) {
  if (entries.empty())
    return std::unexpected(common::transport_error(
        ExchangeError::parsing(std::string{route.error_prefix} + "the reply's \"data\" holds no entry")));
  return std::move(entries.front());
}

// The entry itself, or the error its "sCode" stands for.
template <class Ack>
zt_core::Result<Ack> accepted(std::vector<Ack>& entries, const Route& route) {
  auto entry = first_entry(entries, route);
  if (!entry) return entry;
  if (auto error = models::entry_error(*entry)) return std::unexpected(common::transport_error(*error));
  return entry;
}

// A size in contracts as the coins it stands for: contracts × ctVal × ctMult in exact decimals, the inverse of the
// placement's count (which divides by both). An instrument the client does not know fails rather than report
// contracts as coins.
inline zt_core::Result<double> contracts_in_coin(double contracts, const std::string& inst_id,
                                                 const InstrumentMap& instruments) {
  const models::SymbolInfoResult* instrument = common::find_instrument(instruments, inst_id);
  if (instrument == nullptr) return zt_core::fail("Unable to find symbol info for " + inst_id);
  auto coins_per_contract = common::contracts_quantity(instrument->contract_value, instrument->contract_multiplier);
  if (!coins_per_contract) return zt_core::failed(coins_per_contract);
  return common::contracts_quantity(contracts, *coins_per_contract);
}

// Where an OKX batch entry carries its ids: what its answer's entries are matched by.
inline constexpr common::IdKeys kEntryIds{"ordId", "clOrdId"};

template <class Request, class Build>
zt_core::Result<zt_core::json::Value::Array> batch_body(const std::vector<Request>& requests, Build build) {
  zt_core::json::Value::Array entries;
  entries.reserve(requests.size());
  for (const Request& request : requests) {
    auto entry = build(request);
    if (!entry) return zt_core::failed(entry);
    entries.emplace_back(std::move(*entry));
  }
  return entries;
}

}  // namespace orders_detail

namespace orders_detail {
// A market whose instrument id takes the request's extra parameters as well as its pair (options).
template <class Market>
concept IdTakesExtra = requires(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra) {
  Market::instrument_id(pair, extra);
};

// The instrument id of `pair` on the market.
template <class Market>
zt_core::Result<std::string> instrument_id_of(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra) {
  if constexpr (IdTakesExtra<Market>) {
    return Market::instrument_id(pair, extra);
  } else {
    return Market::inst_id(pair);
  }
}

// What the order bodies read of the market and of the client's instruments.
template <class Market>
zt_core::Result<requests::MarketRules> rules_of(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra,
                                                const InstrumentMap& instruments) {
  auto inst_id = instrument_id_of<Market>(pair, extra);
  if (!inst_id) return zt_core::failed(inst_id);
  return requests::MarketRules{.inst_id = std::move(*inst_id),
                               .order_size = &Market::order_size,
                               .amend_size = &Market::amend_size,
                               .form = Market::kOrderForm,
                               .instruments = &instruments,
                               .exchange = Market::kExchange};
}

template <class Market>
zt_core::Result<requests::Body> place_body_of(const entities::OrderRequest& request, const InstrumentMap& instruments) {
  auto rules = rules_of<Market>(request.currency_pair, request.extra_params, instruments);
  if (!rules) return zt_core::failed(rules);
  return requests::place_body(request, *rules);
}

template <class Market>
zt_core::Result<requests::Body> amend_body_of(const entities::ReplaceOrderRequest& request,
                                              const InstrumentMap& instruments) {
  auto rules = rules_of<Market>(request.currency_pair, request.extra_params, instruments);
  if (!rules) return zt_core::failed(rules);
  return requests::amend_body(request, *rules);
}
}  // namespace orders_detail

template <class Market>
auto OrderCalls<Market>::serve_place_order(entities::OrderRequest request) const
    -> Async<Order<typename Records::Create>> {
  using namespace orders_detail;
  auto body = place_body_of<Market>(request, this->symbol_info_);
  if (!body) co_return zt_core::failed(body);
  auto reply = co_await common::call<models::Response<typename Records::Create>>(
      this->connection_, kPlaceOrder,
      common::Request{zt_core::text::lazy_debug("Place order for ", request)}.body(JsonBody::of(*body)));
  if (!reply) co_return zt_core::failed(reply);
  auto entry = accepted(reply->result, kPlaceOrder);
  if (!entry) co_return zt_core::failed(entry);
  auto order = models::into_unified(*entry, request, Market::kExchange);
  // An option order is known by its instrument, which the pair alone does not name.
  if constexpr (IdTakesExtra<Market>) order.symbol = body->at("instId").as_string();
  co_return order;
}

template <class Market>
auto OrderCalls<Market>::serve_replace_order(entities::ReplaceOrderRequest request) const
    -> Async<Order<typename Records::Replace>> {
  using namespace orders_detail;
  auto body = amend_body_of<Market>(request, this->symbol_info_);
  if (!body) co_return zt_core::failed(body);
  auto reply = co_await common::call<models::Response<typename Records::Replace>>(
      this->connection_, kReplaceOrder,
      common::Request{zt_core::text::lazy_debug("Replace order for ", request)}.body(JsonBody::of(*body)));
  if (!reply) co_return zt_core::failed(reply);
  auto entry = accepted(reply->result, kReplaceOrder);
  if (!entry) co_return zt_core::failed(entry);
  co_return models::into_unified(*entry, request, Market::kExchange);
}

template <class Market>
auto OrderCalls<Market>::serve_cancel_order(entities::CancelOrderRequest request) const
    -> Async<Order<typename Records::Cancel>> {
  using namespace orders_detail;
  auto body = requests::cancel_body(request, &instrument_id_of<Market>);
  if (!body) co_return zt_core::failed(body);
  auto reply = co_await common::call<models::Response<typename Records::Cancel>>(
      this->connection_, kCancelOrder, common::Request{"Cancel order"}.body(JsonBody::of(*body)));
  if (!reply) co_return zt_core::failed(reply);
  auto entry = accepted(reply->result, kCancelOrder);
  if (!entry) co_return zt_core::failed(entry);
  co_return models::ids_into_unified(*entry, Market::kExchange);
}

template <class Market>
auto OrderCalls<Market>::serve_cancel_all_orders(entities::CancelAllOrdersRequest) const -> Async<void> {
  constexpr std::string_view kNoCancelAll = "OKX has no [cancel_all_orders]";
  if (zt_core::log::enabled(zt_core::log::Level::Warn, Market::kLogTarget))
    zt_core::log::emit_message(zt_core::log::Level::Warn, Market::kLogTarget, std::string{kNoCancelAll});
  co_return zt_core::fail(std::string{kNoCancelAll});
}

template <class Market>
auto OrderCalls<Market>::serve_place_batch_order(std::vector<entities::OrderRequest> orders) const
    -> Async<std::vector<Order<typename Records::BatchCreate>>> {
  using namespace orders_detail;
  const auto entry = [&](const entities::OrderRequest& r) { return place_body_of<Market>(r, this->symbol_info_); };
  auto body = batch_body(orders, entry);
  if (!body) co_return zt_core::failed(body);
  auto reply = co_await common::call<models::Response<typename Records::BatchCreate>>(
      this->connection_, kPlaceBatch,
      common::Request{zt_core::text::lazy_debug("Place order for ", orders)}.body(JsonBody::of(*body)));
  if (!reply) co_return zt_core::failed(reply);
  co_return common::finish(models::batch_outcome(common::ids_sent(*body, kEntryIds), *reply, Market::kExchange),
                           "Place batch order");
}

template <class Market>
auto OrderCalls<Market>::serve_replace_batch_order(std::vector<entities::ReplaceOrderRequest> orders) const
    -> Async<std::vector<Order<typename Records::BatchReplace>>> {
  using namespace orders_detail;
  const auto entry = [&](const entities::ReplaceOrderRequest& r) {
    return amend_body_of<Market>(r, this->symbol_info_);
  };
  auto body = batch_body(orders, entry);
  if (!body) co_return zt_core::failed(body);
  auto reply = co_await common::call<models::Response<typename Records::BatchReplace>>(
      this->connection_, kReplaceBatch,
      common::Request{zt_core::text::lazy_debug("Replace batch order for ", orders)}.body(JsonBody::of(*body)));
  if (!reply) co_return zt_core::failed(reply);
  co_return common::finish(models::batch_outcome(common::ids_sent(*body, kEntryIds), *reply, Market::kExchange),
                           "Replace batch order");
}

template <class Market>
auto OrderCalls<Market>::serve_cancel_batch_order(std::vector<entities::CancelOrderRequest> orders) const
    -> Async<std::vector<Order<typename Records::BatchCancel>>> {
  using namespace orders_detail;
  const auto entry = [](const entities::CancelOrderRequest& r) {
    return requests::cancel_body(r, &instrument_id_of<Market>);
  };
  auto body = batch_body(orders, entry);
  if (!body) co_return zt_core::failed(body);
  auto reply = co_await common::call<models::Response<typename Records::BatchCancel>>(
      this->connection_, kCancelBatch, common::Request{"Cancel batch order"}.body(JsonBody::of(*body)));
  if (!reply) co_return zt_core::failed(reply);
  co_return common::finish(models::batch_outcome(common::ids_sent(*body, kEntryIds), *reply, Market::kExchange),
                           "Cancel batch order");
}

template <class Market>
auto OrderCalls<Market>::serve_get_open_orders(std::optional<entities::CurrencyPair> pair,
                                               traits::MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<Order<typename Records::Query>>> {
  using namespace orders_detail;
  using Page = models::Response<typename Records::Query, common::ListedReply<typename Records::Query, OpenOrderKeys<Market>>>;
  std::optional<std::string> inst_id;
  if (pair) {
    auto id = instrument_id_of<Market>(*pair, extra);
    if (!id) co_return zt_core::failed(id);
    inst_id = std::move(*id);
  }
  auto query = requests::pending_orders_query(Market::kInstType, inst_id, extra);
  if (!query) co_return zt_core::failed(query);
  using PageList = common::ListedReply<typename Records::Query, OpenOrderKeys<Market>>;
  std::vector<entities::LeftOutOrder> left_out;
  const auto fetch = [&](const std::optional<std::string>& after) -> asio::awaitable<zt_core::Result<Page>> {
    requests::Query page_query = query->filters;
    page_query["limit"] = std::to_string(query->page_size);
    if (after) page_query["after"] = *after;
    co_return co_await common::call<Page>(this->connection_, kOpenOrders,
                                          common::Request{"Get all order"}.query(std::move(page_query)));
  };
  const auto take = [&](Page page) {
    // An order that does not read is left out, named, and never hides the others; it fills its page too.
    const std::size_t records = page.result.elements;
    // OKX names no next page: a full page may have one after its last order, a shorter page is the last. The
    // next page is asked for after the last id the page holds, its order read or not, so that none after it is
    // missed; a full page none of whose ids reads cannot be gone on from, and the list is then incomplete.
    std::string next;
    if (records >= query->page_size) {
      auto last = page.result.last_id();
      if (last) next = std::move(*last);
      else left_out.push_back(common::orders_past(Market::kLogTarget, "open orders"));
    }
    return common::Paged<PageList>{std::move(page.result), {records, std::move(next)}};
  };
  auto walked =
      co_await common::fetch_pages<PageList>(common::CursorPager::following_cursors(query->after), fetch, take);
  if (!walked) co_return zt_core::failed(walked);
  models::Response<typename Records::Query> joined;
  joined.result = std::move(walked->list);
  left_out.insert(left_out.begin(), std::make_move_iterator(walked->left_out.begin()),
                  std::make_move_iterator(walked->left_out.end()));
  auto orders = models::into_unified(std::move(joined), Market::kExchange);
  if constexpr (!Market::kOrderForm.reports_reduce_only) {
    for (auto& order : orders) order.is_reduce_only.reset();
  }
  using Listed = Order<typename Records::Query>;
  entities::OpenOrderListing<Listed> listing{std::move(orders), std::move(left_out)};
  if constexpr (Market::kOrderForm.sized_in_contracts) {
    // An order on a contract the client has not loaded (listed since) cannot tell its size in coins: it is left
    // out by name, and the others are told, as one that does not read.
    listing = common::converted_orders<Listed>(
        std::move(listing), Market::kLogTarget,
        [](const Listed& order) {
          return std::pair{std::string_view{order.orig.order_id}, std::string_view{order.orig.instrument_id}};
        },
        [this](Listed order) -> zt_core::Result<Listed> {
          auto quantity = contracts_in_coin(order.orig.size, order.orig.instrument_id, this->symbol_info_);
          if (!quantity) return zt_core::failed(quantity);
          order.quantity = *quantity;
          return order;
        });
  }
  co_return listing;
}

template <class Market>
auto OrderCalls<Market>::serve_get_account_balance(std::optional<std::vector<std::string>> coins,
                                                   traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  using namespace orders_detail;
  auto reply = co_await common::call<models::Response<models::GetBalanceResult>>(
      this->connection_, kBalance, common::Request{"Get Balance"}.query(requests::balance_query(coins)));
  if (!reply) co_return zt_core::failed(reply);
  co_return models::into_unified(std::move(*reply), Market::kExchange,
                                 common::Unconverted{std::string{Market::kLogTarget}, "Balance"});
}

template <class Market>
auto OrderCalls<Market>::get_markprice(entities::CurrencyPair pair) const -> Async<models::MarkPriceData> {
  using namespace orders_detail;
  auto inst_id = instrument_id_of<Market>(pair, std::nullopt);
  if (!inst_id) co_return zt_core::failed(inst_id);
  requests::Query query{{"instId", std::move(*inst_id)}, {"instType", std::string{Market::kInstType}}};
  auto reply = co_await common::call<models::Response<models::MarkPriceData>>(
      this->connection_, kMarkPrice,
      common::Request{"Mark price for '" + zt_core::text::debug(pair) + "'"}.query(std::move(query)));
  if (!reply) co_return zt_core::failed(reply);
  co_return first_entry(reply->result, kMarkPrice);
}

template <class Market>
auto OrderCalls<Market>::serve_get_funding_rate(entities::CurrencyPair pair) const
    -> Async<entities::UnifiedFundingRate> {
  using namespace orders_detail;
  auto inst_id = instrument_id_of<Market>(pair, std::nullopt);
  if (!inst_id) co_return zt_core::failed(inst_id);
  requests::Query query{{"instId", std::move(*inst_id)}};
  auto reply = co_await common::call<models::Response<models::FundingRateData>>(
      this->connection_, kFundingRate,
      common::Request{"funding rate for '" + zt_core::text::debug(pair) + "'"}.query(std::move(query)));
  if (!reply) co_return zt_core::failed(reply);
  auto mark = co_await get_markprice(std::move(pair));
  if (!mark) co_return zt_core::failed(mark);
  auto record = first_entry(reply->result, kFundingRate);
  if (!record) co_return zt_core::failed(record);
  co_return models::into_unified(*record, this->unified_symbol_info_, mark->mark_price, Market::kExchange);
}

}  // namespace zt_exchanges::okx
