// Bybit spot and spot-margin REST clients: routes, the instrument load and the operations, once for both
// markets. Bodies and queries are in requests.cpp; sending, logging and reading come from common/.
#include "zt_exchanges/bybit/spot/rest/client.hpp"

#include <iterator>
#include <type_traits>

#include "bybit/cancel_all.hpp"
#include "bybit/market.hpp"
#include "bybit/market_routes.hpp"
#include "bybit/paging.hpp"
#include "common/rest_client_base_impl.hpp"
#include "requests.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/bybit/api.hpp"
#include "zt_exchanges/bybit/models/replies.hpp"
#include "zt_exchanges/bybit/spot/rest/error.hpp"
#include "zt_exchanges/bybit/spotmargin/rest/client.hpp"
#include "zt_exchanges/common/paging.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::bybit::spot::rest::client {

namespace bm = bybit::models;
using common::Request;
using common::Route;
using zt_core::failed;
using zt_core::client::rest::exchange_client::JsonBody;
using enum zt_core::client::rest::common::HTTPMethod;

namespace {

using namespace bybit::market_routes;

// Sends the route's request and reads the reply with one of the shared strict readers.
template <class Reader>
auto call_read(const common::Connection& connection, const Route& route, Request request, Reader read)
    -> asio::awaitable<Result<typename std::invoke_result_t<Reader, std::string_view>::value_type>> {
  const common::ReplySite site = common::site_of(connection, route);
  auto sent = co_await common::send(connection, route, std::move(request));
  if (!sent) co_return std::unexpected(common::transport_error(sent.error()));
  common::log_raw(site, *sent);
  auto reply = read(sent->content);
  if (!reply) co_return std::unexpected(common::parse_failure(site, reply.error()));
  co_return std::move(*reply);
}

}  // namespace

namespace detail {

// Every instrument page from Bybit, merged. Bybit answers the spot list in one page today; the cursor is
// followed all the same, so a list that grows past one page is never cut short.
asio::awaitable<Result<bm::GetSpotSymbolResult>> fetch_instruments(common::Connection connection,
                                                                   std::optional<entities::CurrencyPair> symbol,
                                                                   traits::MaybeExtra params) {
  auto query = requests::instruments_query(symbol, params);
  if (!query) co_return failed(query);
  std::optional<std::string> first_cursor;
  if (const auto it = query->find("cursor"); it != query->end()) first_cursor = it->second;
  bm::GetSpotSymbolResult merged;
  bool first_page = true;
  const auto fetch = [&](const std::optional<std::string>& cursor)
      -> asio::awaitable<Result<bm::Response<requests::InstrumentPage>>> {
    if (cursor) (*query)["cursor"] = *cursor;
    co_return co_await common::call<bm::Response<requests::InstrumentPage>>(
        connection, kSymbolInfo, Request{"Get symbol info"}.query(*query));
  };
  using List = decltype(merged.list);
  const auto take = [&](bm::Response<requests::InstrumentPage> page) {
    if (std::exchange(first_page, false)) merged.category = page.result.category;
    const std::size_t records = page.result.list.size();
    return common::Paged<List>{std::move(page.result.list), {records, std::move(page.result.next_page_cursor)}};
  };
  auto walked = co_await common::fetch_pages<List>(
      common::CursorPager::following_cursors(std::move(first_cursor)), fetch, take);
  if (!walked) co_return failed(walked);
  merged.list = std::move(*walked);
  co_return merged;
}

}  // namespace detail

asio::awaitable<Result<bm::GetSpotSymbolResult>> get_symbol_info(std::string base_url, ExchangeClient rest_client,
                                                                 std::optional<entities::CurrencyPair> symbol,
                                                                 traits::MaybeExtra params) {
  common::Connection connection{std::move(rest_client), std::move(base_url), SpotMarket::kLogTarget};
  co_return co_await detail::fetch_instruments(std::move(connection), std::move(symbol), std::move(params));
}

template <class Market>
struct BasicClient<Market>::CheckedOrder {
  requests::Body body;
  std::optional<requests::ExtraHeaders> headers;
};

template <class Market>
BasicClient<Market>::BasicClient(Private, common::Connection connection, std::string client_id,
                                 InstrumentMap symbol_info, traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
    : Base{std::move(connection), std::move(client_id), std::move(symbol_info), std::move(unified_symbol_info), std::move(unread)} {}

template <class Market>
auto BasicClient<Market>::create(RestConfigCachedWithAPI config)
    -> asio::awaitable<Result<std::shared_ptr<BasicClient>>> {
  // One cache entry per environment, shared by spot and spot margin: both trade the same list.
  auto market = bybit::connect_market({API::SpotV5, Market::kExchange, Market::kLogTarget, kDefaultRecvWindowMs,
                                       std::make_shared<error::ErrorHandlerBybit>()},
                                      config);
  if (!market) co_return failed(market);
  auto& connection = market->connection;
  const auto fetch = [&] { return detail::fetch_instruments(connection, std::nullopt, std::nullopt); };
  const auto symbol_of = [](const auto& record) { return record.base_coin + record.quote_coin; };
  using List = bm::GetSpotSymbolResult;
  auto instruments = co_await common::load_instruments<List, &List::list>(
      std::move(config.cache), std::move(market->cache_key), fetch, symbol_of);
  if (!instruments) co_return failed(instruments);
  co_return std::make_shared<BasicClient>(Private{}, std::move(connection), std::move(market->client_id),
                                          std::move(instruments->by_symbol), std::move(instruments->unified), std::move(instruments->unread));
}

// ---- orders --------------------------------------------------------------------------------------------------

template <class Market>
auto BasicClient<Market>::send_order(const entities::OrderRequest& request, CheckedOrder order) const
    -> Async<entities::UnifiedOrder<typename Records::Create>> {
  Request sent = Request{zt_core::text::lazy_debug("Place order for ", request)}.body(JsonBody::of(order.body));
  if (order.headers) sent = std::move(sent).headers(std::move(*order.headers));
  auto reply = co_await common::call<bm::Response<bm::CreateOrderResult>>(connection_, kPlaceOrder, std::move(sent));
  if (!reply) co_return failed(reply);
  co_return bm::into_unified(*reply, request, Market::kExchange);
}

template <class Market>
auto BasicClient<Market>::place_order(entities::OrderRequest request) const
    -> Async<entities::UnifiedOrder<typename Records::Create>> {
  auto order = requests::spot_order(request, symbol_info_, Market::kMargin);
  if (!order) co_return failed(order);
  CheckedOrder checked{std::move(order->body), std::move(order->headers)};
  co_return co_await send_order(request, std::move(checked));
}

template <class Market>
auto BasicClient<Market>::replace_order(entities::ReplaceOrderRequest request) const
    -> Async<entities::UnifiedOrder<typename Records::Replace>> {
  // Everything the new order needs is checked first, on the order as it will be placed (its type read from the
  // "order_type" extra): once the old order is cancelled, a refusal would leave the caller with neither. The
  // amendment's own figure check does not see that type, so a Limit replacement without a price passes it.
  auto replacement = requests::replacement_order(request);
  if (!replacement) co_return failed(replacement);
  if (auto checked = this->check_figures(*replacement); !checked) co_return failed(checked);
  auto order = requests::spot_order(*replacement, symbol_info_, Market::kMargin);
  if (!order) co_return failed(order);
  entities::CancelOrderRequest cancel{.currency_pair = request.currency_pair, .order_id = request.order_id};
  auto cancelled = co_await cancel_order(std::move(cancel));
  if (!cancelled) co_return failed(cancelled);
  CheckedOrder checked{std::move(order->body), std::move(order->headers)};
  co_return co_await send_order(*replacement, std::move(checked));
}

// Bybit files a spot stop apart, as a conditional order ("orderFilter" "StopOrder"), and a spot cancel without
// a filter looks among the plain orders only (v5 "Cancel Order": "Order by default"). An order Bybit does not
// find there is looked for among the conditional ones: one account's order ids are unique across both, so the
// second try cannot reach another order, and the id stays the one the order stream reports.
template <class Market>
auto BasicClient<Market>::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<typename Records::Cancel>> {
  auto body = requests::cancel(request);
  if (!body) co_return failed(body);
  const bool filtered = body->contains("orderFilter");
  auto reply = co_await call_read(connection_, kCancelOrder, Request{"Cancel order"}.body(JsonBody::of(*body)),
                                  bm::read_cancel_reply);
  if (!reply && !filtered && requests::names_no_order(reply.error())) {
    (*body)["orderFilter"] = requests::kStopFilter;
    reply = co_await call_read(connection_, kCancelOrder, Request{"Cancel order"}.body(JsonBody::of(*body)),
                               bm::read_cancel_reply);
  }
  if (!reply) co_return failed(reply);
  co_return bm::cancel_into_unified(*reply, Market::kExchange);
}

// A spot cancel-all without a filter cancels the plain orders only (v5 "Cancel All Orders"); the conditional
// ones are cancelled by a second call, unless the caller named the kind. A classic account's call cancels 500
// orders at most, as a futures one does.
template <class Market>
auto BasicClient<Market>::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  requests::Body body = requests::cancel_all(request);
  const bool filtered = body.contains("orderFilter");
  auto plain = co_await cancel_all::orders(connection_, kCancelAll, body, cancel_all::kMostPerCall);
  if (!plain) co_return failed(plain);
  if (filtered) co_return Result<void>{};
  body["orderFilter"] = requests::kStopFilter;
  auto stops = co_await cancel_all::orders(connection_, kCancelAll, std::move(body), cancel_all::kMostPerCall, *plain);
  if (!stops) co_return failed(stops);
  co_return Result<void>{};
}

// ---- queries -------------------------------------------------------------------------------------------------

template <class Market>
auto BasicClient<Market>::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<typename Records::Query>>> {
  // Every page from the caller's "cursor" on, "limit" orders a page. A classic account lists the plain orders
  // only unless asked for another kind (v5 "Get Open & Closed Orders", "orderFilter"): without the caller's
  // filter, every page of the conditional ones (the stops this client places) and then the plain orders are
  // listed. The stops go first: one that triggers between the two reads has left the first list for the second,
  // so it is listed (as the order it became) rather than in neither.
  auto query = requests::open_orders_query(pair, extra);
  if (!query) co_return failed(query);
  if (query->contains("orderFilter")) {
    auto orders = co_await paging::open_orders(connection_, kOpenOrders, std::move(*query));
    if (!orders) co_return failed(orders);
    co_return orders->unified();
  }
  auto stop_query = *query;
  stop_query["orderFilter"] = requests::kStopFilter;
  stop_query.erase("cursor");  // the caller's place in the plain orders
  auto stop_pages = co_await paging::open_orders(connection_, kOpenOrders, std::move(stop_query));
  if (!stop_pages) co_return failed(stop_pages);
  auto stops = stop_pages->unified();
  if (!stops) co_return failed(stops);
  (*query)["orderFilter"] = "Order";
  auto orders = co_await paging::open_orders(connection_, kOpenOrders, std::move(*query));
  if (!orders) co_return failed(orders);
  auto listed = orders->unified();
  if (!listed) co_return listed;
  listed->append_unlisted(std::move(*stops));
  co_return listed;
}

template <class Market>
auto BasicClient<Market>::get_account_balance(std::optional<std::vector<std::string>> coins,
                                              traits::MaybeExtra extra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  auto reading = wallet_records(std::move(coins), std::move(extra));
  auto wallet = co_await std::move(reading);
  if (!wallet) co_return failed(wallet);
  co_return bm::into_unified(*wallet, Market::kExchange, common::Unconverted{std::string{Market::kLogTarget}, "Coin"});
}

template <class Market>
auto BasicClient<Market>::wallet_records(std::optional<std::vector<std::string>> coins,
                                         traits::MaybeExtra extra) const -> Async<bm::GetBalanceResult> {
  auto query = requests::wallet_query(coins, extra);
  if (!query) co_return failed(query);
  auto reply = co_await call_read(connection_, kBalance, Request{"Get wallet balance"}.query(std::move(*query)),
                                  bm::read_balance_reply);
  if (!reply) co_return failed(reply);
  co_return std::move(reply->result);
}

template class BasicClient<SpotMarket>;
template class BasicClient<SpotMarginMarket>;

}  // namespace zt_exchanges::bybit::spot::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::bybit::spot::rest::client::SpotMarket>;
template class zt_exchanges::common::MarketCore<zt_exchanges::bybit::spot::rest::client::SpotMarginMarket>;

namespace zt_exchanges::bybit::spotmargin::rest::client {

asio::awaitable<zt_core::Result<bybit::models::GetSpotSymbolResult>> get_symbol_info(
    std::string base_url, spot::rest::client::ExchangeClient rest_client,
    std::optional<zt_core::domain::exchanges::entities::CurrencyPair> symbol,
    zt_core::domain::exchanges::traits::MaybeExtra params) {
  zt_exchanges::common::Connection connection{std::move(rest_client), std::move(base_url),
                                              spot::rest::client::SpotMarginMarket::kLogTarget};
  co_return co_await spot::rest::client::detail::fetch_instruments(std::move(connection), std::move(symbol),
                                                           std::move(params));
}

}  // namespace zt_exchanges::bybit::spotmargin::rest::client
