// Gate.io spot and spot-margin REST clients: routes, order bodies, construction and the operations, one
// template over the two markets. Reading replies, checks and the cache come from common/.
#include "zt_exchanges/gateio/spot/rest/client.hpp"

#include "common/own_list.hpp"
#include "common/rest_client_base_impl.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/batch.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/refusals.hpp"
#include "zt_exchanges/common/step_cut.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/common/takes.hpp"
#include "zt_exchanges/gateio/api.hpp"
#include "zt_exchanges/gateio/error_handler.hpp"
#include "zt_exchanges/gateio/futures.hpp"
#include "zt_exchanges/gateio/headers_builder.hpp"
#include "gateio/cancel_tally.hpp"
#include "gateio/limits.hpp"
#include "gateio/paging.hpp"

namespace zt_exchanges::gateio::spot::rest::client {

using entities::Exchange;
using zt_core::failed;
using zt_core::json::Value;

namespace {

using common::JsonBody;
using common::Request;
using common::Route;
using enum zt_core::client::rest::common::HTTPMethod;

constexpr std::string_view kParseOrder = "Unable to parse order: ";
constexpr std::string_view kAccount = "cross_margin";

// The routes of the spot host both markets call; the balance's parse prefix is that of the orders.
constexpr Route kCurrencyPairs{GET, "/api/v4/spot/currency_pairs/", "get_symbol_info", "Unable to parse symbol_info: "};
constexpr Route kPlace{POST, "/api/v4/spot/orders", "place_order", kParseOrder};
constexpr Route kCancel{DELETE, "/api/v4/spot/orders/{id}", "cancel_order", kParseOrder};
constexpr Route kCancelAll{DELETE, "/api/v4/spot/orders", "cancel_all_orders", kParseOrder};
constexpr Route kOpenOrders{GET, "/api/v4/spot/orders", "get_open_orders", kParseOrder};
constexpr Route kAmend{PATCH, "/api/v4/spot/orders/{id}", "replace_order", kParseOrder};
constexpr Route kMarginAccount{GET, "/api/v4/margin/cross/accounts", "get_account_balance", kParseOrder};
constexpr Route kOrderBook{GET, "/api/v4/spot/order_book", "get_order_book_snapshot", "Unable to parse order book: "};
constexpr Route kPlaceBatch{POST, "/api/v4/spot/batch_orders", "place_batch_order",
                            "Unable to parse create batch order: "};
constexpr Route kCancelBatch{POST, "/api/v4/spot/cancel_batch_orders", "cancel_batch_order",
                             "Unable to parse cancel batch order: "};

// The extra parameters the open-order list passes on; "limit" and "page" set the walk's page size and start.
constexpr std::string_view kOpenOrderFilters[] = {"to", "page", "from", "side"};

// "List orders" with status open pages by "page" (from 1) and "limit", which Gate.io caps at 100 there.
constexpr paging::Scheme kOpenOrderPages{.key = paging::Key::Page, .largest_page = 100};

// What names an open order left out of GET /api/v4/spot/orders.
template <class Market>
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = Market::kLogTarget;
  static constexpr std::string_view kIdKey = "id";
  static constexpr std::string_view kSymbolKey = "currency_pair";
};

// What names an entry of the cancel-all's answer that does not read.
template <class Market>
struct CancelAllKeys {
  static constexpr std::string_view kLogTarget = Market::kLogTarget;
  static constexpr std::string_view kIdKey = "id";
  static constexpr std::string_view kSymbolKey = "currency_pair";
};

// Gate.io's pair id of a request's pair, as the request spells it: base, "_", quote.
std::string pair_id(const entities::CurrencyPair& pair) { return pair.base + "_" + pair.quote; }

// The checked quantity of an order: through the one lot step, on the lot the pair's symbol information holds
// (10^-"amount_precision", Gate.io's "Amount scale", from "min_base_amount" to "max_base_amount"), so it is
// sent as a backtest fills it, and its value in quote at `price`. A market sell given no price (0) has no value
// here: Gate.io values it at its own market price. A market buy sends its value, so it always needs a price.
struct Amount {
  double quantity = 0.0;
  double value = 0.0;
};

zt_core::Result<Amount> checked_amount(const InstrumentMap& pairs, Exchange market, const entities::CurrencyPair& pair,
                                       double quantity, double price, bool unpriced_sell) {
  const models::SymbolInfoResult* rules = common::find_instrument(pairs, pair_id(pair));
  if (rules == nullptr) return std::unexpected(common::invalid_pair(pair));
  auto lot = common::lot_quantity(quantity, common::symbol_lot(models::into_unified(*rules, market), false));
  if (!lot) return failed(lot);
  const double cut = lot->to_double();
  const double value = cut * price;
  if (!unpriced_sell && !(value >= rules->min_quote_amount.value_or(1.0)))
    return zt_core::fail("The quote amount is invalid: " + zt_core::text::debug(value) +
                         ", quote amount must be greater: " +
                         (rules->min_quote_amount ? "Some(" + zt_core::text::debug(*rules->min_quote_amount) + ")"
                                                  : std::string{"None"}));
  return Amount{cut, value};
}

struct BodyRules {
  Exchange market;
  bool auto_borrow = false;  // every order borrows
};

// The checked order body of POST /spot/orders and of each entry of /spot/batch_orders. Both name the
// cross-margin account: an order without "account" goes to the spot account (API v4 Order: "account", default
// "spot"), where no other call of this client would list or cancel it.
zt_core::Result<Value> order_body(const InstrumentMap& pairs, const entities::OrderRequest& request,
                                  const BodyRules& rules) {
  // The order route's types are limit and market; Gate triggers a spot order through its price-triggered route
  // (POST /spot/price_orders), which this client does not place. Sent here, a stop would lose its trigger.
  if (request.order_type.is_stop())
    return zt_core::fail(std::string{entities::debug_name(rules.market)} + " cannot place a " +
                         std::string{request.order_type.to_string()} +
                         " order: Gate.io spot orders are limit or market");
  // "type" is limit or market, and a maker-only order is a limit order with "time_in_force" poc (API v4 "Create
  // an order", Order: "type", "time_in_force"); Gate.io has no block trades on this route.
  const entities::OrderTypeKind kind = request.order_type.kind;
  if (kind == entities::OrderTypeKind::BlockTrade || kind == entities::OrderTypeKind::BlockTradeLimit)
    return std::unexpected(common::order_type_refused(rules.market, request.order_type));
  const bool market_order = kind == entities::OrderTypeKind::Market;
  const bool unpriced_sell = market_order && request.side == entities::OrderSide::Sell && request.price == 0;
  auto amount =
      checked_amount(pairs, rules.market, request.currency_pair, request.quantity, request.price, unpriced_sell);
  if (!amount) return failed(amount);
  const bool maker = kind == entities::OrderTypeKind::LimitMaker;
  // Gate.io counts a market buy in quote.
  const bool market_buy = market_order && request.side == entities::OrderSide::Buy;
  Value::Object body;
  body.emplace("currency_pair", Value{pair_id(request.currency_pair)});
  body.emplace("amount", Value{zt_core::text::display_float(market_buy ? amount->value : amount->quantity)});
  body.emplace("account", Value{kAccount});
  if (!market_order) body.emplace("price", Value{zt_core::text::display_float(request.price)});
  body.emplace("side", Value{entities::to_exchange_format(request.side, rules.market)});
  body.emplace("type", Value{std::string_view{market_order ? "market" : "limit"}});
  // A market order is "ioc" or "fok" (Order: "time_in_force"); a caller's FOK is kept, any other goes as "ioc".
  const bool fill_or_kill = market_order && request.time_in_force == entities::TimeInForce::FOK;
  body.emplace("time_in_force", Value{maker ? std::string{"poc"}
                                            : fill_or_kill ? std::string{"fok"} : futures::time_in_force_of(request)});
  if (request.client_order_id) body.emplace("text", Value{common::gateio_prefixed(request.client_order_id->value)});
  if (const std::string* iceberg = common::params::find(request.extra_params, "iceberg"))
    body.emplace("iceberg", Value{*iceberg});
  if (common::params::find(request.extra_params, "auto_repay") != nullptr) body.emplace("auto_repay", Value{true});
  if (rules.auto_borrow || common::params::find(request.extra_params, "auto_borrow") != nullptr)
    body.emplace("auto_borrow", Value{true});
  return Value{std::move(body)};
}

common::Params account_query(const entities::CurrencyPair& pair, Exchange market) {
  return common::Params{{"currency_pair", pair.symbol_by_exchange(market)}, {"account", std::string{kAccount}}};
}

}  // namespace

Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair, Exchange market) {
  std::string key = pair.symbol_by_exchange(market);
  return common::SymbolKey{key, key};
}

Async<zt_core::json::Records<models::SymbolInfoResult>> get_symbol_info(const common::Connection& connection) {
  co_return co_await common::call<zt_core::json::Records<models::SymbolInfoResult>>(connection, kCurrencyPairs,
                                                                                    Request{"Get Exchange Info"});
}

template <class Market>
BasicClient<Market>::BasicClient(Private, common::Connection connection, std::string client_id,
                                 InstrumentMap symbol_info, traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
    : Base{std::move(connection), std::move(client_id), std::move(symbol_info), std::move(unified_symbol_info), std::move(unread)} {}

template <class Market>
asio::awaitable<Result<std::shared_ptr<BasicClient<Market>>>> BasicClient<Market>::create(
    RestConfigCachedWithAPI config) {
  constexpr Exchange kExchange = Market::kExchange;
  std::string client_id = config.client_id.value_or(gateio::to_string(API::Spot));
  auto base = gateio::base_url(API::Spot, config.environment, EndpointKind::Rest);
  if (!base) co_return failed(base);
  // Spot and spot margin share the host's key; the loader qualifies it with the market.
  auto cache_key = gateio::get_cache_key(API::Spot, config.environment, EndpointKind::Rest, "symbol_info");
  if (!cache_key) co_return failed(cache_key);
  common::Connection connection = common::connect(
      {.client_id = client_id,
       .exchange = kExchange,
       .error_hook = std::make_shared<ErrorHandlerGateIo>(ErrorHandlerGateIo::Labels::SpotAndOptions),
       .signer = std::make_shared<HeadersBuilderGateIo>(config.api_key, config.api_secret),
       .base_url = std::move(*base),
       .log_target = Market::kLogTarget,
       .pace = limits::of_orders("spot", {kPlace, kPlaceBatch, kAmend}, {kCancel, kCancelAll, kCancelBatch})});
  // Fetched on every construction: the records size every order.
  const auto fetch = [&] { return client::get_symbol_info(connection); };
  const auto id_of = [](const models::SymbolInfoResult& pair) { return pair.id; };
  const auto entry_of = [](const models::SymbolInfoResult& pair) { return models::unified_entry(pair, kExchange); };
  auto instruments = co_await common::load_instruments_fetch_first<models::SymbolInfoResult>(
      std::move(config.cache), std::move(*cache_key), kExchange, fetch, id_of, entry_of);
  if (!instruments) co_return failed(instruments);
  co_return std::make_shared<BasicClient>(Private{}, std::move(connection), std::move(client_id),
                                          std::move(instruments->by_symbol), std::move(instruments->unified), std::move(instruments->unread));
}

// ---- orders --------------------------------------------------------------------------------------------------

template <class Market>
auto BasicClient<Market>::place_order(entities::OrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Create>> {
  auto body = order_body(this->symbol_info_, request,
                         {.market = Market::kExchange, .auto_borrow = Market::kAutoBorrow});
  if (!body) co_return failed(body);
  auto reply = co_await common::call<models::CreateOrderResult>(
      this->connection_, kPlace, Request{zt_core::text::lazy_debug("Place order for ", request)}.body(JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(*reply, Market::kExchange, this->unified_symbol_info_);
}

// Gate.io reads no DELETE body, so every parameter goes in the signed query and no body is sent.
template <class Market>
auto BasicClient<Market>::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  if (!request.currency_pair) co_return zt_core::fail("Symbol is required!");
  auto reply = co_await common::call<models::CancelOrderResult>(
      this->connection_, kCancel,
      Request{"Cancel order"}
          .segment("id", common::gateio_order_id(request.order_id))
          .query(account_query(*request.currency_pair, Market::kExchange)));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(*reply, Market::kExchange, this->unified_symbol_info_);
}

// Gate.io answers the cancel-all 200 with one entry per order it took up, its success "determined by order list":
// each entry is read, and the call is done only when every order was cancelled or had already ended.
template <class Market>
auto BasicClient<Market>::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  common::Params query = account_query(request.currency_pair, Market::kExchange);
  if (const std::string* side = common::params::find(request.extra_params, "side")) query["side"] = *side;
  using Answer = common::ListedReply<models::CancelAllEntry, CancelAllKeys<Market>>;
  auto reply = co_await common::call<Answer>(this->connection_, kCancelAll,
                                             Request{"Cancel all order"}.query(std::move(query)));
  if (!reply) co_return failed(reply);
  CancelTally tally{{.head = "Cancel all order of " + pair_id(request.currency_pair),
                     .orders = "order(s) answered",
                     .unread = "the answer held, unread,",
                     .unread_fate = "not known to be cancelled, it may be open"}};
  for (const models::CancelAllEntry& entry : reply->list)
    tally.note_entry(entry.id, entry.succeeded, entry.label, entry.message);
  co_return std::move(tally).finish(reply->left_out);
}

template <class Market>
auto BasicClient<Market>::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  if (!pair) co_return zt_core::fail("Symbol is required!");
  common::Params query{{"currency_pair", pair_id(*pair)}, {"status", "open"}, {"account", std::string{kAccount}}};
  for (std::string_view key : kOpenOrderFilters)
    if (const std::string* value = common::params::find(extra, key)) query[std::string{key}] = *value;
  auto size = paging::page_size(extra, kOpenOrderPages);
  if (!size) co_return failed(size);
  // Read order by order, on every page: one that does not read or convert is left out, named, and the others
  // returned; a page is full by what Gate.io listed on it.
  using Listed = common::ListedReply<models::GetOrderResult, OpenOrderKeys<Market>>;
  auto reply = co_await paging::all<models::GetOrderResult, Listed>(this->connection_, kOpenOrders,
                                                                    "Get all open order", std::move(query),
                                                                    kOpenOrderPages, *size);
  if (!reply) co_return failed(reply);
  co_return common::converted_orders<entities::UnifiedOrder<Records::Query>>(
      std::move(*reply), Market::kLogTarget,
      [](const models::GetOrderResult& record) { return std::pair{record.id, record.currency_pair}; },
      [this](const models::GetOrderResult& record) {
        return models::into_unified(record, Market::kExchange, this->unified_symbol_info_);
      });
}

template <class Market>
auto BasicClient<Market>::replace_order(entities::ReplaceOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Replace>> {
  auto amount = checked_amount(this->symbol_info_, Market::kExchange, request.currency_pair, request.quantity,
                               request.price, false);
  if (!amount) co_return failed(amount);
  // "Amend an order" takes its figures in an OrderPatch body ("amount", "price"); the pair and the account that
  // find the order stay in the query.
  Value::Object patch;
  patch.emplace("amount", Value{zt_core::text::display_float(amount->quantity)});
  patch.emplace("price", Value{zt_core::text::display_float(request.price)});
  auto reply = co_await common::call<models::CreateOrderResult>(
      this->connection_, kAmend,
      Request{zt_core::text::lazy_debug("Replace order for ", request)}
          .segment("id", common::gateio_order_id(request.order_id))
          .query(account_query(request.currency_pair, Market::kExchange))
          .body(JsonBody::of(Value{std::move(patch)})));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(*reply, Market::kExchange, this->unified_symbol_info_);
}

// ---- account and market data ---------------------------------------------------------------------------------

template <class Market>
auto BasicClient<Market>::get_account_balance(std::optional<std::vector<std::string>>, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  auto reply = co_await common::call<models::BalanceResultResponse>(this->connection_, kMarginAccount,
                                                                    Request{"Get wallet balance"});
  if (!reply) co_return failed(reply);
  co_return models::into_unified(std::move(*reply), Market::kExchange);
}

template <class Market>
auto BasicClient<Market>::get_order_book_snapshot(entities::CurrencyPair pair, traits::MaybeExtra) const
    -> Async<entities::UnifiedOrderBook> {
  const std::vector<std::uint64_t> depths = entities::order_book_depth(Market::kExchange);
  const std::uint64_t deepest = depths.empty() ? 100 : *std::max_element(depths.begin(), depths.end());
  common::Params query{{"currency_pair", pair.symbol_by_exchange(Market::kExchange)},
                       {"limit", std::to_string(deepest)},
                       {"with_id", "true"}};
  auto reply = co_await common::call<models::OrderBookSnapshot>(
      this->connection_, kOrderBook, Request{"Order book for '" + pair.to_string() + "'"}.query(std::move(query)));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(*reply, Market::kExchange, std::move(pair));
}

// ---- batches -------------------------------------------------------------------------------------------------

template <class Market>
auto BatchCalls<Market, true>::place_batch_order(std::vector<entities::OrderRequest> requests) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchCreate>>> {
  Value::Array entries;
  entries.reserve(requests.size());
  for (const auto& request : requests) {
    auto entry = order_body(this->symbol_info_, request,
                            {.market = Market::kExchange, .auto_borrow = Market::kAutoBorrow});
    if (!entry) co_return failed(entry);
    entries.push_back(std::move(*entry));
  }
  // Settled by the "text" each entry went out with.
  std::vector<common::EntryIds> sent = common::gateio_entry_ids(common::ids_sent(entries, {"", "text"}));
  auto reply = co_await common::call<std::vector<futures::BatchEntry<models::CreateOrderResult>>>(
      this->connection_, kPlaceBatch,
      Request{zt_core::text::lazy_debug("Place batch order for ", requests)}.body(
          JsonBody::of(Value{std::move(entries)})));
  if (!reply) co_return failed(reply);
  using Placed = common::Answered<entities::UnifiedOrder<Records::BatchCreate>>;
  std::vector<Placed> answered;
  for (auto& entry : *reply) {
    if (!entry.order) {
      answered.push_back(
          Placed::refusal({}, std::nullopt, entry.message.empty() ? entry.label : entry.label + ": " + entry.message));
      continue;
    }
    common::EntryIds ids{entry.order->id, common::gateio_client_id(entry.order->text)};
    auto order = models::into_unified(*entry.order, Market::kExchange, this->unified_symbol_info_);
    // A placed order whose pair this client does not list is still a live order: reported, not dropped.
    if (!order) {
      answered.push_back(Placed::refusal(std::move(ids), std::nullopt,
                                         "placed as order " + entry.order->id + ", not converted: " +
                                             order.error().message()));
      continue;
    }
    answered.push_back(Placed::accepted(std::move(ids), std::move(*order)));
  }
  auto outcome = common::settle(sent, std::move(answered));
  co_return common::finish(std::move(outcome), "Place batch order");
}

template <class Market>
auto BatchCalls<Market, true>::cancel_batch_order(std::vector<entities::CancelOrderRequest> requests) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchCancel>>> {
  Value::Array entries;
  entries.reserve(requests.size());
  for (const auto& request : requests) {
    if (!request.currency_pair) co_return zt_core::fail("Symbol is required!");
    // A cross-margin order is found only with "account" "cross_margin" (API v4 CancelBatchOrder: "account").
    Value::Object entry;
    entry.emplace("account", Value{kAccount});
    entry.emplace("currency_pair", Value{request.currency_pair->symbol_by_exchange(Market::kExchange)});
    entry.emplace("id", Value{common::gateio_order_id(request.order_id)});
    entries.emplace_back(std::move(entry));
  }
  auto reply = co_await common::call<std::vector<models::CancelBatchOrderResult>>(
      this->connection_, kCancelBatch,
      Request{"Cancel a batch of order"}.body(JsonBody::of(Value{std::move(entries)})));
  if (!reply) co_return failed(reply);
  using Cancelled = common::Answered<entities::UnifiedOrder<Records::BatchCancel>>;
  std::vector<Cancelled> answered;
  for (const auto& entry : *reply) {
    common::EntryIds ids{entry.id, common::gateio_client_id(entry.text)};
    if (!entry.succeeded) {
      std::string why = entry.label.empty() ? "not cancelled" : entry.label;
      if (!entry.message.empty()) why += ": " + entry.message;
      answered.push_back(Cancelled::refusal(std::move(ids), std::nullopt, "order " + entry.id + ": " + why));
      continue;
    }
    auto order = models::into_unified(entry, Market::kExchange, this->unified_symbol_info_);
    if (!order) {
      answered.push_back(Cancelled::refusal(std::move(ids), std::nullopt,
                                            "cancelled order " + entry.id + ", not converted: " +
                                                order.error().message()));
      continue;
    }
    answered.push_back(Cancelled::accepted(std::move(ids), std::move(*order)));
  }
  auto outcome = common::settle(common::gateio_entry_ids(common::ids_of(requests)), std::move(answered));
  co_return common::finish(std::move(outcome), "Cancel batch order");
}

template class BatchCalls<SpotMarket>;
template class BasicClient<SpotMarket>;
template class BasicClient<SpotMarginMarket>;

}  // namespace zt_exchanges::gateio::spot::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::gateio::spot::rest::client::SpotMarket>;
template class zt_exchanges::common::MarketCore<zt_exchanges::gateio::spot::rest::client::SpotMarginMarket>;
