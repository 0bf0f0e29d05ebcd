// The bans a venue's refusals for its limits put on the pace's keys, and how they are told.
#include "zt_core/client/rest/holds.hpp"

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
std::string ban_text(LimitScope scope, std::string_view host, bool signed_request, std::string_view path,
                     std::chrono::system_clock::time_point until, const ExchangeError& error) {
  const std::string at = text::rfc3339_millis(std::chrono::time_point_cast<std::chrono::nanoseconds>(until));
  switch (scope) {
    case LimitScope::Address:
      return fmt::format("{} banned this address until {}, answering {}", host, at, answered(error));
    case LimitScope::Account:
      if (signed_request)
        return fmt::format("{} holds this account's requests back until {}, answering {}", host, at, answered(error));
      return fmt::format("{} holds this address's requests back until {}, answering {}", host, at, answered(error));
    case LimitScope::Route:
    default:
      return fmt::format("{} holds {}requests to {} back until {}, answering {}", host,
                         signed_request ? "this account's " : "", path, at, answered(error));
  }
}

}  // namespace

// Every refusal for a limit that reaches here has a wait (the classification gives each one); the answers of the
// requests already under way when the first came only lengthen the ban, and say nothing more.
void hold_back(const ExchangeError& error, const Uri& uri, std::string_view account, std::string_view operation) {
  if (error.kind() != ExchangeErrorKind::RateLimit || !error.error_type.retry_after ||
      *error.error_type.retry_after <= std::chrono::nanoseconds::zero())
    return;
  const auto wait = *error.error_type.retry_after;
  const std::string_view host = uri.authority();
  const std::string_view path = uri.path_or_root();
  const LimitScope scope = error.error_type.limit_scope;
  const std::string key = scope == LimitScope::Address   ? pace_key::address(host)
                          : scope == LimitScope::Account ? pace_key::account(host, account)
                                                         : pace_key::route(host, account, path);
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
  const auto until_utc =
      std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(wait);
  std::string told = ban_text(scope, host, !account.empty(), path, until_utc, error);
  std::string line;
  if (log::enabled(log::Level::Error, kExchangeClientTarget))
    line = fmt::format("REQUEST: [{}] {}; for {}, every request of the run it holds back fails at once, not sent",
                       operation, told, text::duration_debug(wait));
  if (!Pacer::shared().ban(key, until, std::move(told)) || line.empty()) return;
  log::emit(log::Record{log::Level::Error, std::string{kExchangeClientTarget}, {}, {{"message", std::move(line)}}});
}

ExchangeError held_error(common::HTTPMethod method, const Pacer::Ban& ban) {
  const auto left = std::max<std::chrono::nanoseconds>(
      std::chrono::nanoseconds::zero(), std::chrono::duration_cast<std::chrono::nanoseconds>(ban.until - Clock::now()));
  return ExchangeError::make(ExchangeErrorType::rate_limit(left),
                             fmt::format("{} not sent: {}", method == common::HTTPMethod::GET ? "Request" : "request",
                                         ban.told));
}

}  // namespace zt_core::client::rest
