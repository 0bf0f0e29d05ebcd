// One order read back by its id, open orders first, then the order history; each record turned into the form
// of the private stream's order topic.
#include "zt_exchanges/bybit/order_lookup.hpp"

#include <array>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "bybit/market.hpp"
#include "bybit/market_routes.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/bybit/inverse/rest/client.hpp"
#include "zt_exchanges/bybit/linear/rest/client.hpp"
#include "zt_exchanges/bybit/models/response.hpp"
#include "zt_exchanges/bybit/option/rest/client.hpp"
#include "zt_exchanges/bybit/spot/rest/client.hpp"

namespace zt_exchanges::bybit {

namespace {

namespace entities = zt_core::domain::exchanges::entities;
namespace stream = ::bybit::ws::models;
using zt_core::failed;
using zt_core::fail;

// Answers what became of one order. The account's exchange picks a table row, the row opens a
// connection, and a lookup then asks the open-order route and after it the history route. The
// first record whose id matches is converted field by field into the stream's order type. An order
// found on neither route comes back as an empty optional, while a failed request or an
// unconvertible record comes back as an error, so a caller can tell "not listed" from "could not
// be read".
constexpr std::string_view kLookupTarget = "zt_exchanges::bybit::order_lookup";

// Get Open & Closed Orders lists an order while it is open (openOnly 0, the default); Get Order History keeps it
// once it is closed: a fully cancelled or rejected one for 24 hours, a filled one for longer (Bybit v5 API
// reference, "Order").
constexpr const common::Route& kOpenOrder = market_routes::kGetOrder;
constexpr const common::Route& kClosedOrder = market_routes::kOrderHistory;

// The market each account streams orders of, with the API kind and receive window its connector signs with.
struct LookupMarket {
  entities::Exchange exchange;
  API api;
  std::string_view category;
  // Milliseconds. It goes to connect_market beside a config whose own recv_window is left empty.
  std::uint64_t recv_window_ms;
};

// An exchange without a row here is refused by OrderLookup::create. Each exchange appears once, so
// the scan there needs no early exit.
constexpr std::array kLookupMarkets{
    LookupMarket{entities::Exchange::BybitSpot, API::SpotV5, "spot", spot::rest::client::kDefaultRecvWindowMs},
    LookupMarket{entities::Exchange::BybitLinear, API::LinearV5, "linear", linear::rest::client::kDefaultRecvWindowMs},
    LookupMarket{entities::Exchange::BybitInverse, API::InverseV5, "inverse",
                 inverse::rest::client::kDefaultRecvWindowMs},
    LookupMarket{entities::Exchange::BybitOption, API::OptionV5, "option", option::rest::client::kDefaultRecvWindowMs},
};

// Wraps the text in a JSON string value and runs the JSON reader of T on it, so the accepted
// spellings are the reader's own. The reader's error is replaced by one that names the field and
// quotes the text.
template <class T>
zt_core::Result<T> read_text(const std::string& text, std::string_view what) {
  auto read = zt_core::json::from_value<T>(zt_core::json::Value{text});
  if (!read) return fail("unknown " + std::string{what} + " '" + text + "'");
  return std::move(*read);
}

// Narrows with a check: 255 passes and 256 fails. A bare cast would turn 256 into 0, which is
// itself a valid position index (one-way mode).
zt_core::Result<std::uint8_t> small(std::uint64_t value, std::string_view what) {
  if (value > std::numeric_limits<std::uint8_t>::max())
    return fail(std::string{what} + " out of range: " + std::to_string(value));
  return static_cast<std::uint8_t>(value);
}

}  // namespace

// Takes the entry by value so its strings can be moved out. The conversions that can fail come
// first, while the entry is still whole: the time-in-force error quotes order_id, which is moved
// away further down.
zt_core::Result<stream::private_::Order> stream_record(models::GetOrderData entry, std::string category) {
  stream::private_::Order order;
  auto status = read_text<stream::OrderStatus>(entry.order_status, "order status");
  if (!status) return failed(status);
  auto position_idx = small(entry.position_idx, "position index");
  if (!position_idx) return failed(position_idx);
  auto trigger_direction = small(entry.trigger_direction, "trigger direction");
  if (!trigger_direction) return failed(trigger_direction);
  switch (entry.time_in_force) {
    case entities::TimeInForce::GTC: order.time_in_force = stream::TimeInForce::GTC; break;
    case entities::TimeInForce::IOC: order.time_in_force = stream::TimeInForce::IOC; break;
    case entities::TimeInForce::FOK: order.time_in_force = stream::TimeInForce::FOK; break;
    case entities::TimeInForce::PostOnly: order.time_in_force = stream::TimeInForce::PostOnly; break;
    default: return fail("unknown time in force of order " + entry.order_id);
  }
  // Unlike the time in force above, an order type other than market or limit does not fail the
  // record; it is passed on as UNKNOWN.
  switch (entry.order_type.kind) {
    case entities::OrderTypeKind::Market: order.order_type = stream::OrderType::Market; break;
    case entities::OrderTypeKind::Limit: order.order_type = stream::OrderType::Limit; break;
    default: order.order_type = stream::OrderType::UNKNOWN; break;
  }
  order.category = std::move(category);
  order.order_id = std::move(entry.order_id);
  order.order_link_id = std::move(entry.order_link_id);
  order.is_leverage = std::move(entry.is_leverage);
  order.block_trade_id = std::move(entry.block_trade_id);
  order.symbol = std::move(entry.symbol);
  order.price = entry.price;
  order.qty = entry.qty;
  order.side = entry.side == entities::OrderSide::Buy ? stream::OrderSide::Buy : stream::OrderSide::Sell;
  order.position_idx = *position_idx;
  order.order_status = *status;
  order.cancel_type = std::move(entry.cancel_type);
  order.reject_reason = std::move(entry.reject_reason);
  order.avg_price = entry.avg_price;
  order.leaves_qty = entry.leaves_qty;
  order.leaves_value = entry.leaves_value;
  // A missing filled quantity becomes 0.0, so the result does not show whether it was absent or
  // really zero.
  order.cum_exec_qty = entry.cum_exec_qty.value_or(0.0);
  order.cum_exec_value = entry.cum_exec_value;
  order.cum_exec_fee = entry.cum_exec_fee;
  order.stop_order_type = std::move(entry.stop_order_type);
  // The stream's field is set from a formatted number; without a value it keeps its default.
  if (entry.order_iv) order.order_iv = zt_core::text::display_float(*entry.order_iv);
  order.trigger_price = entry.trigger_price;
  order.take_profit = entry.take_profit;
  order.stop_loss = entry.stop_loss;
  order.tp_trigger_by = std::move(entry.tp_trigger_by);
  order.sl_trigger_by = std::move(entry.sl_trigger_by);
  order.trigger_direction = *trigger_direction;
  order.trigger_by = std::move(entry.trigger_by);
  order.last_price_on_created = entry.last_price_on_created;
  order.reduce_only = entry.reduce_only;
  order.close_on_trigger = entry.close_on_trigger;
  order.created_time = entry.created_time;
  order.updated_time = entry.updated_time;
  return order;
}

OrderLookup::OrderLookup(Private, common::Connection connection, std::string category)
    : connection_{std::move(connection)}, category_{std::move(category)} {}

zt_core::Result<std::shared_ptr<const OrderLookup>> OrderLookup::create(
    const entities::ExchangeCredentials& credentials) {
  // Points into the static table, so it stays valid after the loop and stays null when no row
  // matches.
  const LookupMarket* market = nullptr;
  for (const LookupMarket& row : kLookupMarkets)
    if (row.exchange == credentials.exchange()) market = &row;
  if (market == nullptr)
    return fail(std::string{entities::to_string(credentials.exchange())} + " has no Bybit order records to read");
  zt_core::domain::exchanges::config::RestConfigCachedWithAPI config{.client_id = std::nullopt,
                                                                     .cache = nullptr,
                                                                     .api_key = credentials.api_key(),
                                                                     .api_secret = credentials.api_secret(),
                                                                     .environment = credentials.environment(),
                                                                     .recv_window = std::nullopt,
                                                                     .pace_lane = credentials.pace_lane()};
  auto connected = connect_market({market->api, market->exchange, kLookupTarget, market->recv_window_ms}, config);
  if (!connected) return failed(connected);
  // The category is copied into an owned string, which find later sends with each query.
  return std::make_shared<const OrderLookup>(Private{}, std::move(connected->connection),
                                             std::string{market->category});
}

// The strings are taken by value because the coroutine suspends on each request and reads them
// afterwards. The object itself is not kept alive by the coroutine, so it must outlive the
// awaitable.
asio::awaitable<zt_core::Result<std::optional<stream::private_::Order>>> OrderLookup::find(
    std::string symbol, std::string order_id, std::string order_link_id) const {
  // The exchange id wins when both ids are given; the client id is used only if order_id is empty.
  const bool by_link = order_id.empty();
  common::Params query{{"category", category_}, {"symbol", std::move(symbol)}};
  if (by_link)
    query.emplace("orderLinkId", order_link_id);
  else
    query.emplace("orderId", order_id);
  const std::string label = "Get order " + (by_link ? order_link_id : order_id);
  // A classic account lists its spot orders of one kind a query: the plain ones unless "orderFilter" asks for
  // another (v5 "Get Open & Closed Orders" and "Get Order History", "orderFilter"). A spot stop is filed as a
  // conditional order ("StopOrder"); asked without the filter, an open stop would read as unknown.
  std::vector<std::string_view> kinds{""};
  // Spot therefore makes up to four requests, "Order" then "StopOrder" on each route; the other
  // categories make at most two.
  if (category_ == "spot") kinds = {"Order", "StopOrder"};
  // Open orders must be asked first. An order that closes between the two reads then turns up in
  // the history; the other way round, both reads could miss it.
  for (const common::Route* route : {&kOpenOrder, &kClosedOrder}) {
    for (std::string_view kind : kinds) {
      // The same query map serves each pass, so the filter has to be overwritten: a plain emplace
      // would keep "Order" when "StopOrder" is due.
      if (!kind.empty()) query.insert_or_assign("orderFilter", std::string{kind});
      auto asking = common::call<models::Response<models::GetOrderResult>>(connection_, *route,
                                                                           common::Request{label}.query(query));
      auto reply = co_await std::move(asking);  // GCC 12: named, not a temporary
      // A failed request ends the lookup at once. Going on could report an order as not found
      // although one of the lists was never read.
      if (!reply) co_return failed(reply);
      for (models::GetOrderData& entry : reply->result.list) {
        // The reply is not taken on faith: with client id "a1" asked, an entry carrying "a2" is
        // passed over and the search goes on.
        if (by_link ? entry.order_link_id != order_link_id : entry.order_id != order_id) continue;
        // Moving out of the reply is fine here, since both outcomes return right after.
        auto record = stream_record(std::move(entry), category_);
        if (!record) co_return failed(record);
        co_return std::optional{std::move(*record)};
      }
    }
  }
  co_return std::optional<stream::private_::Order>{};
}

}  // namespace zt_exchanges::bybit
