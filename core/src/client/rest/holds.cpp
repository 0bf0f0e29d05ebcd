// The bans a venue's refusals for its limits put on the pace's keys, and how they are told.
#include "zt_core/client/rest/holds.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "zt_core/client/rest/exchange_client.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/duration.hpp"
#include "zt_core/text/timestamp.hpp"

namespace zt_core::client::rest {

namespace {

using domain::exchanges::common::ExchangeError;
using domain::exchanges::common::ExchangeErrorKind;
using domain::exchanges::common::ExchangeErrorType;
using domain::exchanges::common::LimitScope;
using exchange_client::kExchangeClientTarget;
using Clock = std::chrono::steady_clock;

// The venue's words in a refusal: its text, and its code where it gave one.
std::string answered(const ExchangeError& error) {
  std::string words = fmt::format("\"{}\"", error.message);
  if (error.code) words += fmt::format(" (code {})", *error.code);
  return words;
}

// Whose requests a ban holds back and until when, in the venue's words; never the key, which may hold an API key.
std::string ban_text(LimitScope scope, const HoldKeys& keys, std::string_view host,
                     std::chrono::system_clock::time_point until, const ExchangeError& error) {
  const std::string at = text::rfc3339_millis(std::chrono::time_point_cast<std::chrono::nanoseconds>(until));
  switch (scope) {
    case LimitScope::Address:
      return fmt::format("{} banned this address until {}, answering {}", host, at, answered(error));
    case LimitScope::Account:
      return fmt::format("{} holds this {}'s requests back until {}, answering {}", host,
                         keys.signed_request ? "account" : "address", at, answered(error));
    case LimitScope::Orders:
      return fmt::format("{} holds {} back until {}, answering {}", host, keys.orders_told, at, answered(error));
    case LimitScope::Route:
    default: return fmt::format("{} holds {} back until {}, answering {}", host, keys.route_told, at, answered(error));
  }
}

}  // namespace

// Every refusal for a limit that reaches here has a wait (the classification gives each one); the answers of the
// requests already under way when the first came only lengthen the ban, and say nothing more.
void hold_back(const ExchangeError& error, const HoldKeys& keys, std::string_view host, std::string_view operation) {
  if (error.kind() != ExchangeErrorKind::RateLimit || !error.error_type.retry_after ||
      *error.error_type.retry_after <= std::chrono::nanoseconds::zero())
    return;
  const auto wait = *error.error_type.retry_after;
  LimitScope scope = error.error_type.limit_scope;
  if (scope == LimitScope::Orders && keys.orders.empty()) scope = LimitScope::Account;
  const std::string& key = scope == LimitScope::Address   ? keys.address
                           : scope == LimitScope::Account ? keys.account
                           : scope == LimitScope::Orders  ? keys.orders
                                                          : keys.route;
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
  const auto until_utc =
      std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(wait);
  std::string told = ban_text(scope, keys, host, until_utc, error);
  std::string line;
  if (log::enabled(log::Level::Error, kExchangeClientTarget))
    line = fmt::format("REQUEST: [{}] {}; for {}, every request of the run it holds back fails at once, not sent",
                       operation, told, text::duration_debug(wait));
  if (!Pacer::shared().ban(key, until, std::move(told)) || line.empty()) return;
  log::emit(log::Record{log::Level::Error, std::string{kExchangeClientTarget}, {}, {{"message", std::move(line)}}});
}

namespace {

// A path as sent against a route table's: segment by segment, a "{name}" standing for any one non-empty segment.
bool path_matches(std::string_view pattern, std::string_view path) {
  while (!pattern.empty() && !path.empty()) {
    const std::size_t pattern_end = std::min(pattern.find('/'), pattern.size());
    const std::size_t path_end = std::min(path.find('/'), path.size());
    const std::string_view want = pattern.substr(0, pattern_end);
    const std::string_view got = path.substr(0, path_end);
    const bool any = want.size() > 2 && want.front() == '{' && want.back() == '}';
    if (any ? got.empty() : want != got) return false;
    pattern.remove_prefix(pattern_end);
    path.remove_prefix(path_end);
    if (pattern.empty() != path.empty()) return false;
    if (!pattern.empty()) {
      pattern.remove_prefix(1);
      path.remove_prefix(1);
    }
  }
  return pattern.empty() && path.empty();
}

// "POST /fapi/v1/order, POST /fapi/v1/batchOrders": every route of `pace` that `counts` counts in.
template <class Counts>
std::string routes_of(const VenuePace& pace, Counts counts) {
  std::string out;
  for (const CountedRoute& row : pace.counted)
    if (counts(row)) out += fmt::format("{}{} {}", out.empty() ? "" : ", ", row.method, row.path);
  return out;
}

}  // namespace

HoldKeys hold_keys(const VenuePace& pace, std::string_view host, std::string_view account, common::HTTPMethod method,
                   std::string_view path) {
  HoldKeys keys{.address = pace_key::address(host),
                .account = pace_key::account(host, account),
                .signed_request = !account.empty()};
  // A venue's line (Bybit's spot apart from its derivatives, Gate.io's USDT futures apart from its BTC ones) counts
  // its route and order limits apart on one host.
  const std::string own = pace.line.empty() ? keys.account : fmt::format("{} {}", keys.account, pace.line);
  const auto row = std::ranges::find_if(pace.counted, [&](const CountedRoute& counted) {
    return counted.method == method && path_matches(counted.path, path);
  });
  const std::string_view whose = account.empty() ? "" : "this account's ";
  if (row == pace.counted.end()) {
    keys.route = fmt::format("{} {} {}", own, method, path);
    keys.route_told = fmt::format("{}{} requests to {}", whose, method, path);
    return keys;
  }
  if (row->limit.empty()) {
    keys.route = fmt::format("{} {} {}", own, method, row->path);
    keys.route_told = fmt::format("{}{} requests to {}", whose, method, row->path);
  } else {
    keys.route = fmt::format("{} limit {}", own, row->limit);
    keys.route_told = fmt::format("{}{} ({})", whose, row->limit, routes_of(pace, [&](const CountedRoute& other) {
                                    return other.limit == row->limit;
                                  }));
  }
  if (row->counts_orders) {
    keys.orders = fmt::format("{} orders", own);
    keys.orders_told = fmt::format("{}new orders ({})", whose,
                                   routes_of(pace, [](const CountedRoute& other) { return other.counts_orders; }));
  }
  return keys;
}

void add_ban_slots(std::vector<PaceSlot>& slots, const HoldKeys& keys) {
  for (const std::string* key : {&keys.address, &keys.account, &keys.route, &keys.orders})
    if (!key->empty() && std::ranges::none_of(slots, [&](const PaceSlot& slot) { return slot.key == *key; }))
      slots.push_back(PaceSlot{*key, RateLimit{}});
}

ExchangeError held_error(common::HTTPMethod method, const Pacer::Ban& ban) {
  const auto left = std::max<std::chrono::nanoseconds>(
      std::chrono::nanoseconds::zero(), std::chrono::duration_cast<std::chrono::nanoseconds>(ban.until - Clock::now()));
  ExchangeError error = ExchangeError::make(
      ExchangeErrorType::rate_limit(left),
      fmt::format("{} not sent: {}", method == common::HTTPMethod::GET ? "Request" : "request", ban.told));
  error.held = true;
  return error;
}

}  // namespace zt_core::client::rest
