// The common HTTP-status rules, the hook step and the REST log records.
#include "zt_core/domain/exchanges/exchange_error_handler.hpp"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "zt_core/log.hpp"
#include "zt_core/text/duration.hpp"
#include "zt_core/utils/deserializer.hpp"

namespace zt_core::domain::exchanges::common {

namespace {

using client::rest::common::content_excerpt;
using client::rest::common::RestResponse;
using entities::Exchange;
using log::Level;

// Binance bans an address that goes on after its 429s "from 2 minutes to 3 days", saying how long in Retry-After;
// without it, the shortest. The venues that answer 418 follow its scheme.
constexpr client::error_handler::StatusRefusal kIpBan{
    .status = 418, .keeps_words = true, .scope = LimitScope::Address, .wait = std::chrono::minutes{2}};
// The longest of those bans: the longest a Retry-After of a 418 without a row of its venue's is held, whatever
// else the venue documents.
constexpr std::chrono::seconds kLongestIpBan = std::chrono::days{3};

// The row of `status` among the venue's status refusals, else the common 418's; null for any other status.
const client::error_handler::StatusRefusal* status_refusal(const client::error_handler::VenueRules& rules,
                                                           std::uint16_t status) {
  for (const client::error_handler::StatusRefusal& row : rules.refusals)
    if (row.status == status) return &row;
  return status == kIpBan.status ? &kIpBan : nullptr;
}
// The shortest window any venue documents a limit over: how long a "too many" holds its key when neither the
// answer nor the venue's code table says.
constexpr auto kUntoldWait = std::chrono::seconds{1};

void emit_field(Level level, std::string_view field, std::string text) {
  log::emit(log::Record{level, std::string{kExchangeCommonTarget}, {}, {{std::string{field}, std::move(text)}}});
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the one date form HTTP senders must use (RFC 9110, IMF-fixdate).
// Seconds, not the system clock's nanoseconds, which end in 2262: a date a venue writes may lie past that.
std::optional<std::chrono::sys_seconds> http_date(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text.size() != 29 || text[3] != ',' || text.substr(25) != " GMT") return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
    auto parsed = utils::deserializer::parse_i64(text.substr(at, digits));
    if (!parsed || *parsed < 0) return std::nullopt;
    return static_cast<int>(*parsed);
  };
  const auto day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
             second = number(23, 2);
  unsigned month = 0;
  while (month < 12 && kMonths[month] != text.substr(8, 3)) ++month;
  if (!day || !year || !hour || !minute || !second || month == 12 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{month + 1},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days{date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
         std::chrono::seconds{*second};
}

// How long a Retry-After header asks to wait, whole seconds or until an HTTP date, bounded by what the venue
// documents; an HTTP date already past by our clock tells nothing.
std::optional<std::chrono::nanoseconds> retry_after(const client::http::Headers& headers,
                                                    std::chrono::system_clock::time_point now,
                                                    const client::error_handler::VenueRules& rules) {
  const auto told = headers.get("Retry-After");
  if (!told) return std::nullopt;
  std::optional<std::chrono::nanoseconds> wait;
  if (auto seconds = client::error_handler::told_count(*told)) {
    wait = client::error_handler::saturated_wait(*seconds, std::chrono::seconds{1});
  } else if (auto at = http_date(*told)) {
    const auto left = *at - std::chrono::floor<std::chrono::seconds>(now);
    if (left <= std::chrono::seconds::zero()) return std::nullopt;
    wait = client::error_handler::saturated_wait(left.count(), std::chrono::seconds{1});
  }
  if (!wait) return std::nullopt;
  return client::error_handler::bounded_wait(*wait, rules, fmt::format("Retry-After: {}", *told));
}

// Where no hook states its venue's rules: the longest wait any venue documents (Binance's three-day ban).
constexpr client::error_handler::VenueRules kAnyVenue{.venue = "The venue", .longest_wait = std::chrono::days{3}};

Level level_of(ExchangeErrorKind kind) noexcept {
  switch (kind) {
    case ExchangeErrorKind::RateLimit:
    case ExchangeErrorKind::InsufficientFunds:
    case ExchangeErrorKind::InvalidOrder:
    case ExchangeErrorKind::Authentication: return Level::Error;
    default: return Level::Warn;
  }
}

}  // namespace

}  // namespace zt_core::domain::exchanges::common

namespace zt_core::client::error_handler {

std::optional<std::int64_t> told_count(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  std::int64_t count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (count > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
      count = std::numeric_limits<std::int64_t>::max();
    } else {
      count = count * 10 + digit;
    }
  }
  return count;
}

std::chrono::nanoseconds saturated_wait(std::int64_t count, std::chrono::nanoseconds unit) noexcept {
  if (count <= 0 || unit <= std::chrono::nanoseconds::zero()) return std::chrono::nanoseconds::zero();
  if (count > std::chrono::nanoseconds::max().count() / unit.count()) return std::chrono::nanoseconds::max();
  return count * unit;
}

std::chrono::nanoseconds bounded_wait(std::chrono::nanoseconds told, const VenueRules& rules,
                                      std::string_view told_in) {
  if (told <= std::chrono::nanoseconds::zero()) return std::chrono::nanoseconds::zero();
  const std::chrono::nanoseconds longest = rules.longest_wait;
  if (told <= longest) return told;
  using domain::exchanges::common::kExchangeCommonTarget;
  if (log::enabled(log::Level::Warn, kExchangeCommonTarget)) {
    const std::string length = told == std::chrono::nanoseconds::max()
                                   ? std::string{"more than 292 years"}
                                   : text::duration_debug(told);
    log::emit(log::Record{log::Level::Warn, std::string{kExchangeCommonTarget}, {},
                          {{"message", fmt::format("{} told a wait of {} ({}), longer than it documents for any "
                                                   "refusal: held {}, its longest",
                                                   rules.venue, length, told_in, text::duration_debug(longest))}}});
  }
  return longest;
}

}  // namespace zt_core::client::error_handler

namespace zt_core::domain::exchanges::common {

std::int64_t unix_nanos_now() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ExchangeErrorHandler::ExchangeErrorHandler(std::string exchange_account_id, Exchange exchange, bool allow_empty_body,
                                           std::shared_ptr<const client::error_handler::ErrorHandler> handler)
    : exchange_account_id_{std::move(exchange_account_id)},
      exchange_{exchange},
      allow_empty_body_{allow_empty_body},
      handler_{std::move(handler)} {}

void ExchangeErrorHandler::request_log(std::string_view operation, std::string_view request_id, std::int64_t start_ns,
                                       std::string_view body, std::string_view uri_path) const {
  if (!log::enabled(Level::Info, kExchangeCommonTarget)) return;
  emit_field(Level::Info, "message",
             fmt::format("REQUEST: [{}] on {}, with body: {}, uri: {}, request_id: {} at {}", operation,
                         exchange_account_id_, body, uri_path, request_id, start_ns));
}

void ExchangeErrorHandler::response_log(std::string_view operation, const RestResponse& response,
                                        const text::LazyText& description, std::string_view request_id,
                                        std::int64_t start_ns) const {
  const std::int64_t now = unix_nanos_now();
  if (!log::enabled(Level::Info, kExchangeCommonTarget)) return;
  emit_field(Level::Info, "message",
             fmt::format("RESPONSE: [{}] on {}, {}, | params {}, request_id: {} at {} took {}ns", operation,
                         exchange_account_id_, response.debug(), description.get(), request_id, now, now - start_ns));
}

std::optional<ExchangeError> ExchangeErrorHandler::get_rest_error(const RestResponse& response,
                                                                  const text::LazyText& description,
                                                                  std::string_view request_id) const {
  auto error = classify(response);
  if (error) log_error(*error, response, description, request_id);
  return error;
}

const client::error_handler::VenueRules& ExchangeErrorHandler::rules() const noexcept {
  return handler_ ? handler_->rules() : kAnyVenue;
}

std::optional<ExchangeError> ExchangeErrorHandler::classify(const RestResponse& response) const {
  auto error = classify_reply(response);
  if (error && response.status >= 500 && response.status < 600 && rules().every_5xx_leaves_outcome_unknown)
    error->outcome_unknown = true;
  // Every refusal for the venue's limits says how long it holds: what the venue's Retry-After says, whatever else
  // the answer told, else what its code means, else the shortest window of any venue.
  if (error && error->kind() == ExchangeErrorKind::RateLimit) {
    // A Retry-After is bounded by the longest the venue documents for the refusal it comes with.
    client::error_handler::VenueRules venue = rules();
    if (status_refusal(venue, response.status) == &kIpBan) venue.longest_wait = std::max(venue.longest_wait, kLongestIpBan);
    auto& wait = error->error_type.retry_after;
    if (auto told = retry_after(response.header, std::chrono::system_clock::now(), venue))
      wait = *told;
    else if (!wait)
      wait = kUntoldWait;
  }
  return error;
}


ExchangeError ExchangeErrorHandler::too_many(const RestResponse& response, std::string_view heading,
                                             std::optional<std::chrono::nanoseconds> wait) const {
  std::string words = content_excerpt(response.content);
  std::string message = heading.empty()  ? std::move(words)
                        : words.empty() ? std::string{heading}
                                        : fmt::format("{}: {}", heading, words);
  ExchangeError error = ExchangeError::make(ExchangeErrorType::rate_limit(wait), std::move(message));
  if (auto told = venue_error(response)) {
    error.code = told->code;
    if (told->kind() == ExchangeErrorKind::RateLimit) {
      error.error_type.limit_scope = told->error_type.limit_scope;
      if (told->error_type.retry_after) error.error_type.retry_after = told->error_type.retry_after;
    }
  }
  return error;
}

ExchangeError ExchangeErrorHandler::refused(const client::error_handler::StatusRefusal& row,
                                            const RestResponse& response) const {
  if (!row.keeps_words)
    return ExchangeError::make(ExchangeErrorType::rate_limit(row.wait, row.scope.scope), std::string{row.heading});
  // Whatever the venue's body reads as, the row says whom it holds and for how long.
  ExchangeError error = too_many(response, row.heading, row.wait);
  error.error_type.limit_scope = row.scope.scope;
  error.error_type.retry_after = row.wait;
  return error;
}

std::optional<ExchangeError> ExchangeErrorHandler::classify_reply(const RestResponse& response) const {
  if (const auto* row = status_refusal(rules(), response.status)) return refused(*row, response);
  switch (response.status) {
    case 401: return ExchangeError::authentication(content_excerpt(response.content));
    case 429: return too_many(response, "", std::nullopt);
    case 503: {
      // A plain failure, unless the body says more than the status: a venue may document a body it sends under a
      // 503 as of unknown outcome (Binance's -1007, "execution status unknown"), and that leaves the request open.
      if (auto told = venue_error(response); told && told->outcome_unknown) return told;
      return ExchangeError::of(ExchangeErrorKind::ServiceUnavailable, content_excerpt(response.content));
    }
    case 504: {
      // A gateway gave up waiting for the exchange behind it, which may have taken the request all the same: the
      // answer leaves what the request did open, as a time-out of our own does.
      ExchangeError error = ExchangeError::of(ExchangeErrorKind::ServiceUnavailable, content_excerpt(response.content));
      error.outcome_unknown = true;
      return error;
    }
    default: break;
  }
  const bool success_status = response.status >= 200 && response.status < 300;
  if (allow_empty_body_ && response.content.empty() && success_status) return std::nullopt;
  if (handler_) {
    auto verdict = handler_->check_error(response);
    if (auto* error = verdict.error()) return std::move(*error);
    if (verdict.is_success()) return std::nullopt;
  }
  // Nobody read the body. A failure status stays a failure: a gateway's HTML page or an empty 4xx body must
  // never let an order call look placed.
  if (success_status) return std::nullopt;
  if (response.status >= 500) return ExchangeError::of(ExchangeErrorKind::ServiceUnavailable, content_excerpt(response.content));
  return ExchangeError::of(ExchangeErrorKind::Unknown, content_excerpt(response.content));
}

std::optional<ExchangeError> ExchangeErrorHandler::venue_error(const RestResponse& response) const {
  if (!handler_) return std::nullopt;
  auto verdict = handler_->check_error(response);
  if (auto* error = verdict.error()) return std::move(*error);
  return std::nullopt;
}

void ExchangeErrorHandler::log_error(const ExchangeError& error, const RestResponse& response,
                                     const text::LazyText& description, std::string_view request_id) const {
  const Level level = level_of(error.kind());
  if (!log::enabled(level, kExchangeCommonTarget)) return;
  std::string text;
  text.reserve(error.message.size() + 512);
  fmt::format_to(std::back_inserter(text), "Response has an error {}, on exchange_account_id {}, request_id: {}: {}, params: {}",
                 error.error_type.debug(), exchange_account_id_, request_id, error.debug(), description.get());
  emit_field(level, "log_msg",
             fmt::format("Request_id: {}. Message: {}. Response: {}", request_id, text, response.debug()));
}

}  // namespace zt_core::domain::exchanges::common
