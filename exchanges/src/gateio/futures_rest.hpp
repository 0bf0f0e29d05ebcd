// The order calls of the Gate.io futures markets (USDT- and BTC-settled), instantiated once per market by that
// market's client.cpp. A market gives its exchange, its settle currency's routes, its records and its contract
// map (records with quanto_multiplier, order_size_min and order_size_max, by contract name), and the few rules
// in which the markets differ: how a quantity becomes contracts, where the settle currency goes in a query, and
// the conversion of its reply records:
//
//   struct OrderMarket {
//     using Records = client::Records;           // Create, Cancel, Query, Replace, BatchCreate
//     using InstrumentMap = models::ContractMap;
//     static constexpr entities::Exchange kExchange = entities::Exchange::GateIoLinear;
//     static constexpr std::string_view kLogTarget = client::kLogTarget;   // where an order left out is warned of
//     static constexpr std::string_view kSettle = "usdt";
//     static constexpr futures::SettleQuery kSettleQuery{.cancel = true, .open_orders = false};
//     static constexpr futures::OrderRoutes kRoutes{…};
//     static Result<double> contract_size(double quantity, const futures::ContractRules& rules);
//     template <class Record> static auto unified(const Record& record, const common::SymbolInfoMap& symbols);
//   };
//   template struct futures::Orders<OrderMarket>;   // in the market's client.cpp
//
// A market that serves only some of the calls leaves the other routes empty and instantiates none explicitly:
// the calls it uses are instantiated where it uses them.
#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/common/batch.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/common/trigger_id.hpp"
#include "zt_exchanges/gateio/futures.hpp"
#include "common/own_list.hpp"
#include "gateio/cancel_tally.hpp"
#include "gateio/paging.hpp"

namespace zt_exchanges::gateio::futures {

using zt_core::json::Value;

// A contract's size rules, in contracts and base units per contract.
struct ContractRules {
  double quanto_multiplier = 0.0;
  std::uint64_t order_size_min = 0;
  std::uint64_t order_size_max = 0;
};

// The whole number of contracts `quantity` base units make, through the one lot step (common::lot_quantity): cut
// toward zero in exact decimals (0.0003 at a multiplier of 0.0001 is 3), then checked before anything is sent:
// "The quantity is invalid: 5e-5, quantity must be greater: 0.0001" for less than one contract (NaN included),
// "The quote amount is invalid: 0.0, quote amount must be greater: 1" below the minimum and "…, quote amount must
// be at most: 1000000" above the maximum (an infinite or zero multiplier ends here).
[[nodiscard]] zt_core::Result<double> contract_size(double quantity, const ContractRules& rules);

// A contract count as Gate.io's futures and options orders take it ("size": an integer, FuturesOrder and
// OptionsOrder); a count beyond the integers Gate.io reads is refused rather than cut.
[[nodiscard]] zt_core::Result<long long> whole_size(double size);
// A price as those orders take it ("price": a text), "0" for a market order.
[[nodiscard]] std::string price_text(double price);

// The plain order object of `request` on `contract` (POST …/orders, and one entry of …/batch_orders), the
// fields of Gate.io's FuturesOrder only: keys in byte order, "size" a whole number (whole_size), "price" a text,
// "close" and "text" only where they apply. A market order goes at price "0" with "ioc", a LimitMaker at its
// price with "poc"; the other kinds (stops, block trades) are refused.
[[nodiscard]] zt_core::Result<Value> plain_order(const entities::OrderRequest& request, std::string_view contract,
                                                 double size);

// The time in force of a price-triggered order's initial order: IOC for a StopMarket (price "0"), the request's
// own for a StopLimit (GTC or IOC; post-only or another is refused).
[[nodiscard]] zt_core::Result<entities::TimeInForce> trigger_time_in_force(const entities::OrderRequest& request);

// The price-triggered order (POST …/price_orders) of a StopMarket or StopLimit request: "initial" with a whole
// "size" and `tif` (trigger_time_in_force's), "trigger" with the rule of the trigger direction (1: price >=
// trigger, Up; 2: price <= trigger, Down).
[[nodiscard]] zt_core::Result<Value> trigger_order(const entities::OrderRequest& request, std::string_view contract,
                                                   double size, entities::TimeInForce tif);

// The contracts `quantity` makes on a BTC-settled contract: the quantity counts contracts of one dollar where the
// multiplier is 0 (BTC_USD), as the unified symbol information says, and is divided by a positive multiplier;
// cut toward zero, then bounded, as contract_size. "The CONT amount is invalid: 0.0, CONT amount must be greater:
// 1" below the minimum (NaN included) and "…, CONT amount must be at most: 1000000" above the maximum (infinite
// included).
[[nodiscard]] zt_core::Result<double> inverse_contract_size(double quantity, const ContractRules& rules);

// The order record of a price-triggered order as it was sent (its "initial" order), under the id Gate.io gave it.
template <class Record>
Record sent_trigger(std::uint64_t id, const entities::OrderRequest& request, std::string contract, double size,
                    entities::TimeInForce tif) {
  Record record;
  record.id = id;
  record.contract = std::move(contract);
  record.size = size;
  record.left = static_cast<decltype(record.left)>(std::fabs(size));
  record.price = request.order_type.kind == entities::OrderTypeKind::StopLimit ? request.price : 0.0;
  record.tif = tif;
  record.is_reduce_only = request.reduce_only;
  record.order_status = "open";
  return record;
}

// The order record of a listed or cancelled price-triggered order: its "initial" order under the trigger's id.
template <class Record>
Record price_order_record(const PriceOrder& order) {
  Record record;
  record.id = order.id;
  record.contract = order.initial.contract;
  record.size = order.initial.size;
  record.left = static_cast<decltype(record.left)>(std::fabs(order.initial.size));
  record.price = order.initial.price;
  record.tif = order.initial.tif;
  record.is_reduce_only = order.initial.is_reduce_only;
  record.status = order.status;
  record.text = order.initial.text;
  return record;
}

// Which calls name the settle currency in their query as well as in their path.
struct SettleQuery {
  bool cancel = false;       // DELETE …/orders/{id}
  bool open_orders = false;  // GET …/orders
};

// The routes of the order calls of one settle currency; order ids fill "{id}".
struct OrderRoutes {
  common::Route place;          // POST …/orders
  common::Route place_trigger;  // POST …/price_orders; no path: a stop is refused before signing
  common::Route cancel_trigger;      // DELETE …/price_orders/{id}
  common::Route cancel_all_trigger;  // DELETE …/price_orders
  common::Route open_triggers;       // GET …/price_orders
  common::Route cancel;         // DELETE …/orders/{id}
  common::Route cancel_all;     // DELETE …/orders
  common::Route replace;        // PUT …/orders/{id}
  common::Route place_batch;    // POST …/batch_orders
  common::Route open_orders;    // GET …/orders
};

// What an order call reads of its client; the client outlives every call it starts.
template <class InstrumentMap>
struct OrderContext {
  const common::Connection* connection = nullptr;
  const InstrumentMap* contracts = nullptr;
  const common::SymbolInfoMap* symbols = nullptr;
};

// The extra parameters the open-order list passes on; "limit" and "offset" set the walk's page size and start.
inline constexpr std::string_view kPagingKeys[] = {"page", "offset", "last_id"};

// "List futures orders" pages by "limit" and "offset"; 100 is the page Gate.io documents as its default.
inline constexpr paging::Scheme kOpenOrderPages{.key = paging::Key::Offset, .largest_page = 100};

// What names an open order left out of GET …/orders, and a price-triggered one left out of GET …/price_orders
// (its contract is its initial order's).
template <class Market>
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = Market::kLogTarget;
  static constexpr std::string_view kIdKey = "id";
  static constexpr std::string_view kSymbolKey = "contract";
};
template <class Market>
struct TriggerKeys {
  static constexpr std::string_view kLogTarget = Market::kLogTarget;
  static constexpr std::string_view kIdKey = "id";
  static constexpr std::string_view kSymbolKey = "initial.contract";
  // The one name of a price-triggered order, placed, listed or left out alike: its id behind the trigger mark
  // (common::trigger_id.hpp), so that a caller asking by the id it was handed finds the order it placed.
  static std::string order_id(std::string_view venue_id) { return common::trigger_order_id(venue_id); }
};

// A stop on a market Gate.io serves no price-triggered orders on: a plain order would fill at once, so none goes.
[[nodiscard]] zt_core::Error stop_refused(entities::Exchange exchange, const entities::OrderType& type);

// "Place batch order: 1 of 3 entries failed: entry 1: SIZE_TOO_SMALL: size too small"; the done orders in the
// error's payload.
inline constexpr std::string_view kBatchTitle = "Place batch order";

// Why a price-triggered order is left out of a cancel of one side: its record tells no side that trigger_side
// trusts: "its side is not told by its record (size 0.0, order_type \"\", auto_size \"\")".
[[nodiscard]] std::string unsided(const PriceOrder& order);

// A cancel-all's "side" ("ask" or "bid", as Gate.io's futures cancel-all takes it), or the refusal of another
// before anything is sent: it also picks the price-triggered orders cancelled one by one.
[[nodiscard]] zt_core::Result<void> checked_side(const std::string& side);

// The side an open-order list is asked for by the same "side" ("bid" buys, "ask" sells); none when it names none
// or another value, which the list passes over as it always has (the cancel-all refuses it before sending).
[[nodiscard]] std::optional<entities::OrderSide> listed_side(
    const zt_core::domain::exchanges::traits::MaybeExtra& extra);

// The orders of `listing` of `side`, as their records tell it (a stop's as trigger_side reads it, as the cancel of
// one side picks it): Gate.io's futures and options order lists take no side, so a list asked for one side (the
// read-back of a one-sided cancel-all among them) asks it of the records. An order whose record tells no side stays
// listed, as that cancel leaves it open and names it; what the list left out stays left out.
template <class O>
[[nodiscard]] entities::OpenOrderListing<O> of_side(entities::OpenOrderListing<O> listing,
                                                   std::optional<entities::OrderSide> side) {
  if (!side) return listing;
  std::vector<entities::LeftOutOrder> left_out = listing.left_out();
  std::vector<O> kept;
  for (O& order : std::move(listing).read())
    if (!order.side || *order.side == *side) kept.push_back(std::move(order));
  return entities::OpenOrderListing<O>{std::move(kept), std::move(left_out)};
}

// The error of a cancel-all whose plain orders were cancelled and whose price-triggered orders were not reached
// (their list or their own cancel-all failed): it tells that the first were, and why the second were not, with
// `failure` as its cause.
[[nodiscard]] zt_core::Error plain_orders_only(std::string_view contract, const std::string* side,
                                               zt_core::Error failure);

template <class Market>
struct Orders {
  using Records = typename Market::Records;
  using Context = OrderContext<typename Market::InstrumentMap>;
  template <class T>
  using Async = asio::awaitable<zt_core::Result<T>>;
  template <class Record>
  using Unified = entities::UnifiedOrder<Record>;

  static Async<Unified<typename Records::Create>> place(Context context, entities::OrderRequest request) {
    if (request.order_type.is_stop()) {
      if (Market::kRoutes.place_trigger.path.empty())
        co_return std::unexpected(stop_refused(Market::kExchange, request.order_type));
      co_return co_await place_trigger(context, std::move(request));
    }
    auto body = order_body(context, request);
    if (!body) co_return zt_core::failed(body);
    auto reply = co_await common::call<typename Records::Create>(
        *context.connection, Market::kRoutes.place,
        common::Request{zt_core::text::lazy_debug("Place order for ", request)}.body(JsonBody::of(*body)));
    if (!reply) co_return zt_core::failed(reply);
    co_return Market::unified(*reply, *context.symbols);
  }

  // Gate.io answers a price-triggered order with its id alone ({"id": 1432329}, "Create a price-triggered
  // order"): the order is the one sent, waiting on its trigger, under that id.
  static Async<Unified<typename Records::Create>> place_trigger(Context context, entities::OrderRequest request) {
    auto size = signed_size(context, request);
    if (!size) co_return zt_core::failed(size);
    const std::string contract = contract_of(request.currency_pair);
    auto tif = trigger_time_in_force(request);
    if (!tif) co_return zt_core::failed(tif);
    auto body = trigger_order(request, contract, *size, *tif);
    if (!body) co_return zt_core::failed(body);
    auto reply = co_await common::call<TriggerOrderReply>(
        *context.connection, Market::kRoutes.place_trigger,
        common::Request{zt_core::text::lazy_debug("Place order for ", request)}.body(JsonBody::of(*body)));
    if (!reply) co_return zt_core::failed(reply);
    auto order = Market::unified(
        sent_trigger<typename Records::Create>(reply->id, request, contract, *size, *tif), *context.symbols);
    if (!order) co_return zt_core::failed(order);
    order->exchange_order_id = entities::ExchangeOrderId{TriggerKeys<Market>::order_id(std::to_string(reply->id))};
    order->order_type = request.order_type;
    co_return std::move(*order);
  }

  // Gate.io reads no DELETE body, so none is sent (and none is signed). A price-triggered order's id carries the
  // trigger mark and goes to its own route.
  static Async<Unified<typename Records::Cancel>> cancel(Context context, entities::CancelOrderRequest request) {
    if (auto trigger_id = common::trigger_venue_id(request.order_id))
      co_return co_await cancel_trigger(context, std::move(*trigger_id));
    common::Params query;
    if (Market::kSettleQuery.cancel) query = settle_query();
    auto reply = co_await common::call<typename Records::Cancel>(
        *context.connection, Market::kRoutes.cancel,
        common::Request{"Cancel order"}
            .segment("id", common::gateio_order_id(request.order_id))
            .query(std::move(query)));
    if (!reply) co_return zt_core::failed(reply);
    co_return Market::unified(*reply, *context.symbols);
  }

  // "Cancel a price-triggered order" answers the order it cancelled.
  static Async<Unified<typename Records::Cancel>> cancel_trigger(Context context, std::string id) {
    auto reply = co_await common::call<PriceOrder>(*context.connection, Market::kRoutes.cancel_trigger,
                                                   common::Request{"Cancel order"}.segment("id", std::move(id)));
    if (!reply) co_return zt_core::failed(reply);
    co_return unified_trigger<typename Records::Cancel>(*reply, context);
  }

  // Every parameter, "side" included, goes in the signed query: a DELETE body would reach Gate.io unread. The
  // plain orders' cancel-all leaves the price-triggered ones, which have a cancel-all of their own.
  static Async<void> cancel_all(Context context, entities::CancelAllOrdersRequest request) {
    common::Params query = settle_query();
    query["contract"] = contract_of(request.currency_pair);
    const std::string* side = common::params::find(request.extra_params, "side");
    if (side != nullptr) {
      if (auto checked = checked_side(*side); !checked) co_return checked;
      query["side"] = *side;
    }
    auto plain = co_await common::call_unread(*context.connection, Market::kRoutes.cancel_all,
                                              common::Request{"Cancel all order"}.query(std::move(query)));
    if (!plain || Market::kRoutes.cancel_all_trigger.path.empty()) co_return plain;
    if (side != nullptr) {
      auto cancelling = cancel_triggers_of_side(context, request.currency_pair, *side);  // GCC 12: named
      co_return co_await std::move(cancelling);
    }
    common::Params trigger_query;
    trigger_query["contract"] = contract_of(request.currency_pair);
    auto cancelling = common::call_unread(*context.connection, Market::kRoutes.cancel_all_trigger,
                                          common::Request{"Cancel all order"}.query(std::move(trigger_query)));
    auto triggers = co_await std::move(cancelling);
    if (!triggers) co_return std::unexpected(plain_orders_only(contract_of(request.currency_pair), nullptr,
                                                               std::move(triggers.error())));
    co_return triggers;
  }

  // Gate.io's cancel-all of price-triggered orders takes no side: the open ones of the side ("bid" buys, "ask"
  // sells, as trigger_side reads each record) are cancelled one by one, each of them whatever became of the
  // others (CancelTally). A stop whose record tells no side is left open and named, never taken for either side.
  // The list is read order by order, so that one record that does not read, or a walk the list moved under
  // twice, leaves out what it must and still reaches every order it holds.
  static Async<void> cancel_triggers_of_side(Context context, entities::CurrencyPair pair, std::string side) {
    auto listing = open_trigger_records(context, pair);
    auto open = co_await std::move(listing);
    if (!open) co_return std::unexpected(plain_orders_only(contract_of(pair), &side, std::move(open.error())));
    const entities::OrderSide asked = side == "bid" ? entities::OrderSide::Buy : entities::OrderSide::Sell;
    CancelTally cancels{{.head = "Cancel all order of " + contract_of(pair) + " on side \"" + side + "\"",
                         .before = "its plain orders were cancelled",
                         .orders = "price-triggered order(s) of that side"}};
    for (const PriceOrder& order : open->list) {
      const std::string id = TriggerKeys<Market>::order_id(std::to_string(order.id));
      const std::optional<entities::OrderSide> order_side = trigger_side(order);
      if (!order_side) {
        cancels.leave(id, unsided(order));
        continue;
      }
      if (*order_side != asked) continue;
      auto cancelling = common::call_unread(*context.connection, Market::kRoutes.cancel_trigger,
                                            common::Request{"Cancel order"}.segment("id", std::to_string(order.id)));
      cancels.note(id, co_await std::move(cancelling));
    }
    co_return std::move(cancels).finish(open->left_out);
  }

  // A price-triggered order is not on the plain route an amendment goes to: refused before signing.
  static Async<Unified<typename Records::Replace>> replace(Context context, entities::ReplaceOrderRequest request) {
    if (common::trigger_venue_id(request.order_id))
      co_return zt_core::fail("The price-triggered order " + request.order_id.to_string() +
                              " cannot be amended: cancel it and place another");
    auto size = checked_size(context, request.currency_pair, request.quantity);
    if (!size) co_return zt_core::failed(size);
    const double signed_size = request.side == entities::OrderSide::Sell ? -*size : *size;
    auto whole = whole_size(signed_size);
    if (!whole) co_return zt_core::failed(whole);
    // FuturesOrderAmendment: "size" an integer, "price" a text.
    const Value body = Value::object({{"price", Value{price_text(request.price)}}, {"size", Value{*whole}}});
    auto reply = co_await common::call<typename Records::Replace>(
        *context.connection, Market::kRoutes.replace,
        common::Request{zt_core::text::lazy_debug("Place order for ", request)}
            .segment("id", common::gateio_order_id(request.order_id))
            .body(JsonBody::of(body)));
    if (!reply) co_return zt_core::failed(reply);
    co_return Market::unified(*reply, *context.symbols);
  }

  // Gate.io answers a batch entry by entry: the orders it placed are returned; when any entry was refused, the
  // call fails with an error naming the refused entries that carries the whole common::BatchOutcome.
  // A batch entry is a plain order ("Create a batch of futures orders"): a stop waits on …/price_orders, which
  // takes one order per call, so a batch holding one is refused whole before anything is signed.
  static Async<std::vector<Unified<typename Records::BatchCreate>>> place_batch(
      Context context, std::vector<entities::OrderRequest> orders) {
    Value::Array entries;
    entries.reserve(orders.size());
    for (std::size_t i = 0; i < orders.size(); ++i) {
      const entities::OrderRequest& order = orders[i];
      if (order.order_type.is_stop())
        co_return zt_core::fail(std::string{kBatchTitle} + ": entry " + std::to_string(i) + " is a " +
                                std::string{order.order_type.to_string()} +
                                " order, which Gate.io places one at a time on its price-triggered route: "
                                "nothing was sent");
      auto entry = order_body(context, order);
      if (!entry) co_return zt_core::failed(entry);
      entries.push_back(std::move(*entry));
    }
    // Settled by the "text" each entry went out with.
    std::vector<common::EntryIds> sent = common::gateio_entry_ids(common::ids_sent(entries, {"", "text"}));
    auto reply = co_await common::call<std::vector<BatchEntry<typename Records::BatchCreate>>>(
        *context.connection, Market::kRoutes.place_batch,
        common::Request{zt_core::text::lazy_debug("Place batch order for ", orders)}.body(
            JsonBody::of(Value{std::move(entries)})));
    if (!reply) co_return zt_core::failed(reply);
    using Placed = common::Answered<Unified<typename Records::BatchCreate>>;
    std::vector<Placed> answered;
    for (auto& entry : *reply) {
      if (!entry.order) {
        answered.push_back(Placed::refusal(
            {}, std::nullopt, entry.message.empty() ? entry.label : entry.label + ": " + entry.message));
        continue;
      }
      common::EntryIds ids{std::to_string(entry.order->id), common::gateio_client_id(entry.order->text)};
      auto order = Market::unified(*entry.order, *context.symbols);
      // A placed order whose contract this client does not list is still a live order: reported, not dropped.
      if (!order) {
        answered.push_back(Placed::refusal(std::move(ids), std::nullopt,
                                           "placed as order " + std::to_string(entry.order->id) +
                                               ", not converted: " + order.error().message()));
        continue;
      }
      answered.push_back(Placed::accepted(std::move(ids), std::move(*order)));
    }
    auto outcome = common::settle(sent, std::move(answered));
    co_return common::finish(std::move(outcome), kBatchTitle);
  }

  static Async<entities::OpenOrderListing<Unified<typename Records::Query>>> open_orders(
      Context context, std::optional<entities::CurrencyPair> pair, zt_core::domain::exchanges::traits::MaybeExtra extra) {
    if (!pair) co_return zt_core::fail("Symbol is required!");
    const std::optional<entities::OrderSide> side = listed_side(extra);
    common::Params query{{"contract", pair->symbol_by_exchange(Market::kExchange)}, {"status", "open"}};
    if (Market::kSettleQuery.open_orders) query.merge(settle_query());
    for (std::string_view key : kPagingKeys)
      if (const std::string* value = common::params::find(extra, key)) query[std::string{key}] = *value;
    auto size = paging::page_size(extra, kOpenOrderPages);
    if (!size) co_return zt_core::failed(size);
    // The stops waiting on their trigger are listed apart from the orders on the book, and read the same way,
    // first: a stop that triggers between the two reads has left the first list for the second, so it is listed
    // (as the order it became) rather than in neither.
    std::optional<entities::OpenOrderListing<Unified<typename Records::Query>>> stops;
    if (!Market::kRoutes.open_triggers.path.empty()) {
      auto listing = open_trigger_records(context, *pair);
      auto triggers = co_await std::move(listing);
      if (!triggers) co_return zt_core::failed(triggers);
      stops = common::converted_orders<Unified<typename Records::Query>>(
          std::move(*triggers), Market::kLogTarget,
          [](const PriceOrder& record) {
            return std::pair{TriggerKeys<Market>::order_id(std::to_string(record.id)), record.initial.contract};
          },
          [&](const PriceOrder& record) { return unified_trigger<typename Records::Query>(record, context); });
    }
    // Read order by order, on every page: one that does not read or convert is left out, named, and the others
    // returned; a page is full by what Gate.io listed on it.
    using Listed = common::ListedReply<typename Records::Query, OpenOrderKeys<Market>>;
    auto reply = co_await paging::all<typename Records::Query, Listed>(
        *context.connection, Market::kRoutes.open_orders, "Get all open order", std::move(query), kOpenOrderPages,
        *size);
    if (!reply) co_return zt_core::failed(reply);
    auto orders = common::converted_orders<Unified<typename Records::Query>>(
        std::move(*reply), Market::kLogTarget,
        [](const auto& record) { return std::pair{std::to_string(record.id), record.contract}; },
        [&](const auto& record) { return Market::unified(record, *context.symbols); });
    if (stops) orders.append(std::move(*stops));
    co_return of_side(std::move(orders), side);
  }

  // The contract name of a pair: base, "_", quote, as sent in every "contract".
  static std::string contract_of(const entities::CurrencyPair& pair) { return pair.base + "_" + pair.quote; }

 private:
  using JsonBody = common::JsonBody;

  static common::Params settle_query() { return common::Params{{"settle", std::string{Market::kSettle}}}; }

  // "List all auto orders" of the pair's contract waiting on their trigger, every page of them, order by order:
  // one that does not read is left out, named, and the others listed.
  using TriggerList = common::ListedReply<PriceOrder, TriggerKeys<Market>>;
  static Async<TriggerList> open_trigger_records(const Context& context, const entities::CurrencyPair& pair) {
    common::Params query;
    query["contract"] = contract_of(pair);
    query["status"] = "open";
    co_return co_await paging::all<PriceOrder, TriggerList>(
        *context.connection, Market::kRoutes.open_triggers, "Get all open order", std::move(query), kOpenOrderPages,
        kOpenOrderPages.largest_page, [](const PriceOrder& record) { return std::to_string(record.id); });
  }

  // The unified order of a price-triggered order: its stop type and trigger, its id marked as the trigger
  // route's.
  template <class Record>
  static zt_core::Result<Unified<Record>> unified_trigger(const PriceOrder& record, const Context& context) {
    auto type = stop_type_of(record);
    if (!type) return zt_core::failed(type);
    auto order = Market::unified(price_order_record<Record>(record), *context.symbols);
    if (!order) return zt_core::failed(order);
    order->exchange_order_id = entities::ExchangeOrderId{TriggerKeys<Market>::order_id(std::to_string(record.id))};
    order->order_type = *type;
    // A whole-position close (size 0) tells its side in its type, as the cancel of one side reads it.
    order->side = trigger_side(record);
    return std::move(*order);
  }

  static zt_core::Result<double> checked_size(const Context& context, const entities::CurrencyPair& pair,
                                              double quantity) {
    const auto* contract = common::find_instrument(*context.contracts, contract_of(pair));
    if (contract == nullptr) return std::unexpected(common::invalid_pair(pair));
    return Market::contract_size(
        quantity, ContractRules{contract->quanto_multiplier, contract->order_size_min, contract->order_size_max});
  }

  // The checked size of an order, negative for a sell.
  static zt_core::Result<double> signed_size(const Context& context, const entities::OrderRequest& request) {
    auto size = checked_size(context, request.currency_pair, request.quantity);
    if (!size) return zt_core::failed(size);
    return request.side == entities::OrderSide::Sell ? -*size : *size;
  }

  // The checked plain body of one order.
  static zt_core::Result<Value> order_body(const Context& context, const entities::OrderRequest& request) {
    auto size = signed_size(context, request);
    if (!size) return zt_core::failed(size);
    return plain_order(request, contract_of(request.currency_pair), *size);
  }
};

}  // namespace zt_exchanges::gateio::futures
