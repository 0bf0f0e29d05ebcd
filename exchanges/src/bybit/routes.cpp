// Bybit's documented limits on the routes of routes.hpp: one row per route, with its figure on each business line.
#include "zt_exchanges/bybit/routes.hpp"

#include <array>
#include <utility>

#include "zt_core/client/rest/pacer.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"

namespace zt_exchanges::bybit::routes {

namespace {

using namespace std::chrono_literals;
using zt_core::client::rest::RateLimit;
using zt_core::client::rest::RouteLimit;
using zt_core::client::rest::VenuePace;

// "600 requests within a 5-second window per IP" to api.bybit.com and its other hosts, beyond which it answers
// "403, access too frequent" (Rate Limit Rules, HTTP IP limit).
constexpr RateLimit kPerAddress{600, 5s};
constexpr RateLimit kStreamConnections{500, 5min};

// A batch costs each of its orders: "Number of consumption = number of requests * number of orders included in a
// single request" (Rate Limit Rules, Instructions for batch endpoints, category linear, spot or inverse). A body
// that does not read costs one: the venue refuses it whole.
std::size_t orders_in_batch(std::string_view body) {
  const auto read = zt_core::json::from_str<zt_core::json::Value>(body);
  const zt_core::json::Value* orders = read ? read->find("request") : nullptr;
  return orders != nullptr && orders->is_array() ? orders->as_array().size() : 1;
}

// One route's limit per account (UID) in any second on each line; 0: the line does not call it.
struct Row {
  std::string_view path;
  std::size_t derivatives;
  std::size_t spot;
  std::size_t option;
  // A batch: each of its orders counts, but on the option line, whose batches count as one request each.
  bool counts_orders = false;
};

// Rate Limit Rules, API Rate Limit Table (UTA2.0 Pro), "per second per UID". The order calls are the default
// figures an account may have raised ("upgradable": the answers' X-Bapi-Limit then tells the account's own).
// The market routes are public, held by the address's limit only.
constexpr Row kPerSecond[] = {
    // path               inverse, linear  spot  option
    {kOrderCreate,        10,              20,   10},
    {kOrderAmend,         10,              10,   10},
    {kOrderCancel,        10,              20,   10},
    {kOrderCancelAll,     10,              20,   1},
    {kOrderCreateBatch,   10,              20,   10, true},
    {kOrderAmendBatch,    10,              20,   10, true},
    {kOrderCancelBatch,   10,              20,   10, true},
    {kOrderRealtime,      50,              50,   50},
    {kOrderHistory,       50,              50,   50},
    {kPositionList,       50,              0,    50},
    {kWalletBalance,      50,              50,   50},
    {kAccountInfo,        50,              50,   50},
    {kFeeRate,            5,               5,    5},
};

// Copy trading's own limits per account, a minute (Bybit copy trading, "Rate limits per endpoint": 100 a minute for
// each order route, 75 for the position list, 120 for the wallet balance).
constexpr std::pair<std::string_view, std::size_t> kCopyTradingPerMinute[] = {
    {kCopyOrderCreate, 100}, {kCopyOrderCancel, 100}, {kCopyOrderClose, 100},
    {kCopyOrderList, 100},   {kCopyPositionList, 75}, {kCopyWalletBalance, 120},
};

std::size_t figure_of(const Row& row, Line line) {
  switch (line) {
    case Line::Derivatives: return row.derivatives;
    case Line::Spot: return row.spot;
    case Line::Option: return row.option;
    case Line::CopyTrade: return 0;
  }
  return 0;
}

VenuePace documented(Line line, std::string_view name) {
  VenuePace pace{kPerAddress, {}, "X-Bapi-Limit"};
  pace.line = name;
  if (line == Line::CopyTrade) {
    for (const auto& [path, per_minute] : kCopyTradingPerMinute)
      pace.per_account.push_back(RouteLimit{path, {per_minute, 1min}});
    return pace;
  }
  for (const Row& row : kPerSecond) {
    const std::size_t figure = figure_of(row, line);
    if (figure == 0) continue;
    const bool per_order = row.counts_orders && line != Line::Option;
    pace.per_account.push_back(RouteLimit{row.path, {figure, 1s}, per_order ? orders_in_batch : nullptr});
  }
  return pace;
}

}  // namespace

const VenuePace& pace(Line line) {
  static const std::array<VenuePace, 4> paces{
      with_margin(documented(Line::Derivatives, "derivatives")), with_margin(documented(Line::Spot, "spot")),
      with_margin(documented(Line::Option, "option")), with_margin(documented(Line::CopyTrade, "copy trading"))};
  return paces[static_cast<std::size_t>(line)];
}

zt_core::client::rest::RateLimit stream_connections() noexcept { return with_margin(kStreamConnections); }

}  // namespace zt_exchanges::bybit::routes
