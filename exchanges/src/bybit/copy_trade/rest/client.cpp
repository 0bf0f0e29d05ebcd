// Bybit copy-trading REST client: routes, the instrument load and the operations. Bodies are in requests.cpp;
// reading replies and the instrument cache come from common/.
#include "zt_exchanges/bybit/copy_trade/rest/client.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "bybit/market.hpp"
#include "common/own_list.hpp"
#include "common/rest_client_base_impl.hpp"
#include "requests.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/case.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/excerpt.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/bybit/api.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/common/positions.hpp"
#include "zt_exchanges/bybit/routes.hpp"

namespace zt_exchanges::bybit::copy_trade::rest::client {

using entities::Exchange;
using requests::Decimal;
using zt_core::failed;
using zt_core::client::rest::exchange_client::JsonBody;

namespace {

// Marks what this client returns for acknowledgements, positions and balances. Open orders are the
// exception: models::into_unified sets BybitLinear on them, so code that compares exchanges sees
// two values from one client.
constexpr Exchange kExchange = Exchange::BybitCopyTrade;
constexpr API kApi = API::V3;
constexpr std::string_view kParseOrder = "Unable to parse order: ";
// The status of an opening order whose position is still open; closing the order closes the position.
constexpr std::string_view kFilledOpening = "openorderfilled";

using common::Request;
using common::Route;
using enum zt_core::client::rest::common::HTTPMethod;

// The routes of Bybit's copy-trading API (contract v3).
constexpr Route kSymbolInfo{GET, routes::kCopySymbols, "get_symbol_info",
                            "Unable to parse symbol info: "};
constexpr Route kPlaceOrder{POST, routes::kCopyOrderCreate, "place_order", kParseOrder};
constexpr Route kCancelOrder{POST, routes::kCopyOrderCancel, "cancel_order", kParseOrder};
// Takes the id of the opening order, not of a position. place_order calls it once for each filled
// order it offsets, before kPlaceOrder is used.
constexpr Route kCloseOrder{POST, routes::kCopyOrderClose, "close_order", kParseOrder};
constexpr Route kOpenOrders{GET, routes::kCopyOrderList, "get_open_orders", kParseOrder};
constexpr Route kOpenPositions{GET, routes::kCopyPositionList, "get_open_positions",
                               "Unable to parse positions: "};
constexpr Route kBalance{GET, routes::kCopyWalletBalance, "get_account_balance",
                         "Unable to parse balance: "};

// Ignores ASCII case by folding `status` one byte at a time, so "OpenOrderFilled" matches. The
// length is compared first: that keeps the index into kFilledOpening in range and turns away a
// longer status that merely begins with the same text.
bool is_filled_opening(std::string_view status) {
  if (status.size() != kFilledOpening.size()) return false;
  for (std::size_t i = 0; i < status.size(); ++i) {
    const char c = status[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kFilledOpening[i]) return false;
  }
  return true;
}

// The answer to an order that the closings covered in full: nothing was placed.
entities::UnifiedOrder<Records::Create> closed_in_full() {
  // Both ids hold the marker kClosePositionId instead of ids from a reply. The other fields keep
  // their defaults: the symbol, side and quantity of the request are not copied in.
  return entities::UnifiedOrder<Records::Create>{.exchange_order_id = {std::string{kClosePositionId}},
                                                 .client_order_id = {std::string{kClosePositionId}},
                                                 .exchange = kExchange};
}

}  // namespace

// Runs without a Client, because Client::create needs the instruments before the object exists;
// the connection is therefore built here from its two parts. The pair and the extra parameters are
// unnamed and have no effect: the request carries no query, and whatever the reply lists is
// returned.
asio::awaitable<Result<models::GetFuturesSymbolResult>> get_symbol_info(std::string base_url,
                                                                        ExchangeClient rest_client,
                                                                        std::optional<entities::CurrencyPair>,
                                                                        traits::MaybeExtra) {
  const common::Connection connection{std::move(rest_client), std::move(base_url), kLogTarget};
  auto reply = co_await common::call<models::Response<models::GetFuturesSymbolResult>>(
      connection, kSymbolInfo, Request{"Get symbol info"});
  if (!reply) co_return failed(reply);
  co_return std::move(reply->result);
}

// Closes the position behind one opening order. requests::close_body sends an exchange id as
// "parentOrderId" and a client id as "parentOrderLinkId". The coroutine keeps `connection` by
// reference, so the caller must keep it alive until the call has been awaited to its end.
asio::awaitable<Result<entities::UnifiedOrder<models::CloseOrderResult>>> close_order(
    const common::Connection& connection, entities::OrderId order_id, entities::CurrencyPair pair,
    traits::MaybeExtra) {
  Request request = Request{"Close order for '" + zt_core::text::debug(order_id) + "'"}.body(
      JsonBody::of(requests::close_body(order_id, pair)));
  auto reply = co_await common::call<models::Response<models::CloseOrderResult>>(connection, kCloseOrder,
                                                                                  std::move(request));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(*reply, pair, kExchange);
}

// The instrument maps arrive filled: create loads them first and constructs the client last, so
// place_order and get_open_positions can look symbols up without loading anything themselves.
Client::Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
               traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
    : common::RestClientBase<Market>{std::move(connection), std::move(client_id), std::move(symbol_info),
                                     std::move(unified_symbol_info), std::move(unread)} {}

// Connects, loads the instruments, then builds the client. A failure in either of the first two
// steps is returned as the error, so a caller never holds a client whose instrument load failed.
asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPI config) {
  auto market = bybit::connect_market({kApi, kExchange, kLogTarget, kDefaultRecvWindowMs}, config);
  if (!market) co_return failed(market);
  auto& connection = market->connection;
  // Holds `connection` by reference, while get_symbol_info takes its arguments by value and so
  // works on copies. The connection must stay whole until load_instruments has returned; it is
  // moved into the client only after that.
  const auto fetch = [&] {
    return client::get_symbol_info(connection.base_url, connection.rest, std::nullopt, std::nullopt);
  };
  const auto symbol_of = [](const auto& record) { return record.symbol; };
  using List = models::GetFuturesSymbolResult;
  // The template learns from &List::list where the reply keeps its instruments, and from symbol_of
  // which symbol each one goes by. config.cache is moved out only here, after connect_market has
  // had its use of `config`.
  auto instruments = co_await common::load_instruments<List, &List::list>(
      std::move(config.cache), std::move(market->cache_key), fetch, symbol_of);
  if (!instruments) co_return failed(instruments);
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(market->client_id),
                                     std::move(instruments->by_symbol), std::move(instruments->unified), std::move(instruments->unread));
}

// ---- orders --------------------------------------------------------------------------------------------------

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  const std::string description = "Place order for " + zt_core::text::debug(request);
  // Every refusal that does not depend on the account comes before the first closing.
  auto order = requests::prepare_order(request, symbol_info_);
  if (!order) co_return failed(order);
  // One placement at a time: another one listing the same filled orders would close them a second time.
  auto held = co_await placing_.lock();
  // `held` lives until the coroutine returns, so the lock spans the listing, the closings and the
  // placement. Releasing it sooner would let a second placement list orders that this one is about
  // to close.
  if (!held) co_return zt_core::fail("The order was not placed: its placement was cancelled while waiting");

  // Fetched with the lock held: a list taken before waiting could still show orders that another
  // placement has closed since. get_open_orders ignores the pair it is given, so the answer covers
  // every pair and the loop below has to filter.
  auto open = co_await get_open_orders(request.currency_pair, std::nullopt);
  if (!open) co_return failed(open);
  // The filled opening orders this order offsets: the same pair's, opened on the other side. Orders of other
  // pairs or of the same side are positions the caller did not name, and stay open.
  const std::string symbol = request.currency_pair.symbol();
  // An order the list left out may be one this order offsets: placed without it, the order would open a position
  // where it was meant to close one.
  for (const entities::LeftOutOrder& left : open->left_out())
    if (left.symbol.empty() || left.symbol == symbol)
      co_return zt_core::fail("The order was not placed: the open orders left out " + left.name() + " (" + left.why +
                              "), which it may offset");
  // A buy of 3 that meets filled sell openings of 1 and 1.5 on its pair collects both ids, sums
  // `closed` to 2.5 and leaves 0.5 to place. The loop only gathers; no closing is sent until the
  // checks after it have passed.
  std::vector<entities::OrderId> to_close;
  // A Decimal, because it is compared for equality with the order's quantity below. In doubles 0.1
  // + 0.2 differs from 0.3, and an order covered in full would seem to have a remainder.
  Decimal closed;
  for (const auto& unified : *open) {
    const auto& list = unified.orig.list.list;
    // `orig` holds the whole reply, not this order's own record, so the record is found again by
    // its id. It is needed for the copy-trade status and the full size, which the unified order
    // does not carry.
    const auto record = std::find_if(list.begin(), list.end(), [&](const models::GetOrderData& entry) {
      return entry.order_id == unified.exchange_order_id.value;
    });
    // into_unified took the id from this same list, so a miss means the two no longer agree.
    // Skipping the order would understate `closed`, hence the stop while nothing has been closed.
    if (record == list.end())
      co_return zt_core::fail("Unexpected error: failed to find exchange_order_id " +
                              zt_core::text::debug(unified.exchange_order_id) + " in the `orig` field");
    if (!is_filled_opening(record->copy_trade_order_status)) continue;
    if (record->symbol != symbol || unified.side == request.side) continue;
    // Counts the record's full `qty`, not unified.quantity, which holds the unfilled rest when the
    // reply gives one. For a filled order that rest says nothing about the size of the position it
    // opened.
    auto qty = Decimal::from_double(record->qty);
    if (!qty) co_return failed(qty);
    auto sum = closed.checked_add(*qty);
    if (!sum) co_return failed(sum);
    closed = *sum;
    to_close.emplace_back(entities::ExchangeOrderId{record->order_id});
  }
  // A closing closes its whole position: when they would exceed the request, nothing is closed.
  if (order->quantity < closed) {
    // A sell of 1 against filled buys of 0.6 and 0.7 ends here, since 1.3 exceeds 1; closing just
    // one of them is not tried. The message shows request.quantity as the caller gave it, while
    // the comparison uses the quantity cut to the lot, so the two can differ.
    std::string message = "Closed position qty is larger than input quantity so invalid qty, input_qty: ";
    zt_core::text::append_debug_float(message, request.quantity);
    message += ", closed_position_qty:";
    zt_core::text::append_debug_float(message, closed.to_double());
    co_return zt_core::fail(std::move(message));
  }
  // What is left to place is refused, if at all, before the first closing: a refusal after them would leave the
  // positions closed and the order unplaced.
  std::optional<requests::Body> body;
  // `body` stays empty only when the closings match the quantity exactly, and that is what later
  // tells the placement to send no order. With nothing to close, `closed` is zero and the whole
  // quantity remains.
  if (order->quantity != closed) {
    auto remaining = order->quantity.checked_sub(closed);
    if (!remaining) co_return failed(remaining);
    // The remainder goes through the lot check again, because a quantity that passed as a whole
    // may be too small once the closings are taken off: 1 less 0.8 leaves 0.2. `closed` is passed
    // along only for the error text.
    auto created = requests::create_body(*order, *remaining, closed);
    if (!created) co_return failed(created);
    body = std::move(*created);
  }
  // One closing at a time, each awaited before the next. The first failure is returned at once:
  // closings already done stand, the remaining ones are not sent, and neither is the order.
  for (auto& parent : to_close) {
    auto result = co_await close_order(std::move(parent), request.currency_pair, std::nullopt);
    if (!result) co_return failed(result);
    ZT_LOG_INFO(kLogTarget, "Closed order: {}", zt_core::text::debug(*result));
  }
  if (!body) co_return closed_in_full();
  Request create = Request{description}.body(JsonBody::of(*body));
  auto reply = co_await common::call<models::Response<models::CreateOrderResult>>(connection_, kPlaceOrder,
                                                                                   std::move(create));
  if (!reply) co_return failed(reply);
  // The record is filled from the request, so its quantity is the one asked for, not the remainder
  // that was sent: 3 in the example above, where "qty" was 0.5.
  co_return models::into_unified(*reply, request, kExchange);
}

// Forwards to the free function; the `client::` qualifier is needed because the plain name would
// find this member again. place_order calls it with placing_ held, so it does not take that lock
// itself.
auto Client::close_order(entities::OrderId order_id, entities::CurrencyPair pair, traits::MaybeExtra extra) const
    -> asio::awaitable<Result<entities::UnifiedOrder<models::CloseOrderResult>>> {
  co_return co_await client::close_order(connection_, std::move(order_id), std::move(pair), std::move(extra));
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  // Fails before anything is sent when the request names no currency pair. An exchange id goes out
  // as "orderId", a client id as "orderLinkId".
  auto body = requests::cancel_body(request);
  if (!body) co_return failed(body);
  auto reply = co_await common::call<models::Response<models::CancelOrderResult>>(
      connection_, kCancelOrder, Request{"Cancel order"}.body(JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return models::cancel_into_unified(*reply, kExchange);
}

// ---- queries -------------------------------------------------------------------------------------------------

auto Client::get_open_orders(std::optional<entities::CurrencyPair>, traits::MaybeExtra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  // The pair and the extra parameters are ignored: one call without a query, and callers that want
  // a single pair filter the result themselves, as place_order does.
  auto reply = co_await common::call<models::Response<models::GetOrderResult>>(connection_, kOpenOrders,
                                                                                Request{"Get All order"});
  if (!reply) co_return failed(reply);
  // An order whose side does not read is left out, named, and never hides the others (nor is it closed).
  auto& listed = reply->result.list;
  // Must run before into_unified, which fails the whole list at the first side it does not know.
  // Both compare in lower case, so "Buy" and "BUY" are kept. The predicate appends to left_out, a
  // different container from the one being erased, and runs once per order, so an order is
  // recorded once.
  std::erase_if(listed.list, [&listed](const models::GetOrderData& entry) {
    const std::string side = zt_core::text::ascii_lower(entry.side);
    if (side == "buy" || side == "sell") return false;
    const std::string why = "unknown order side " + zt_core::text::excerpt(entry.side);
    ZT_LOG_WARN(kLogTarget, "Open order {} of {} left out: {}", zt_core::text::excerpt(entry.order_id),
                zt_core::text::excerpt(entry.symbol), why);
    // The symbol goes along because place_order refuses to trade when a left-out order has its
    // pair's symbol, or an empty one.
    listed.left_out.push_back({entry.order_id, entry.order_link_id, entry.symbol, why});
    return true;
  });
  auto orders = models::into_unified(reply->result);
  if (!orders) co_return failed(orders);
  co_return entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>{std::move(*orders), listed.left_out};
}

auto Client::get_open_positions(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<entities::OpenPositionListing> {
  common::Params query;
  if (pair) query["symbol"] = pair->symbol();
  auto reply = co_await common::call<models::Response<models::GetPositionResult>>(
      connection_, kOpenPositions, Request{"Get open positions"}.query(std::move(query)));
  if (!reply) co_return failed(reply);
  // Three outcomes: no position for a symbol known_position does not accept, an error for a record
  // that does not convert, otherwise the position. The symbol is checked first because
  // into_unified treats one missing from the map as an error. A record of size 0 is not dropped
  // here; it converts to a Closed position.
  const auto convert = [this](const models::PositionInfo& record)
      -> zt_core::Result<std::optional<entities::UnifiedPosition>> {
    if (!common::known_position(unified_symbol_info_, record.symbol, kLogTarget)) return std::nullopt;
    auto position = models::into_unified(record, kExchange, unified_symbol_info_);
    if (!position) return failed(position);
    return std::move(*position);
  };
  const common::Unconverted skipped{std::string{kLogTarget}, "Position"};
  co_return common::own_positions(common::PositionsAsked::narrowed(pair),
                                                             std::move(reply->result.list), skipped,
                                                             kOpenPositions.error_prefix,
                                                             &models::PositionInfo::symbol, convert);
}

// The coins asked for are ignored. The reply describes a single balance, so the vector holds
// exactly one entry, whatever coin that is.
auto Client::get_account_balance(std::optional<std::vector<std::string>>, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  auto reply = co_await common::call<models::Response<models::GetBalanceResult>>(connection_, kBalance,
                                                                                  Request{"Get wallet balance"});
  if (!reply) co_return failed(reply);
  co_return std::vector<entities::UnifiedBalance>{models::into_unified(reply->result, kExchange)};
}

}  // namespace zt_exchanges::bybit::copy_trade::rest::client

// Emits MarketCore's members for this Market in this translation unit, so that others can link
// against them. It stands outside the client's namespace because an explicit instantiation must
// sit in a namespace that encloses the template.
template class zt_exchanges::common::MarketCore<zt_exchanges::bybit::copy_trade::rest::client::Market>;
