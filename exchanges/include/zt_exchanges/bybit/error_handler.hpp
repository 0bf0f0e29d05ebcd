// ErrorHandlerBybit: turns a Bybit reply whose code is not 0 into an ExchangeError. Bybit answers most
// failures with HTTP 200 and a code in the body ("retCode", or "code"/"ret_code" in older replies), so every
// reply the common status rules do not claim comes here.
//
//   ExchangeErrorHandler handler{id, Exchange::BybitLinear, false, std::make_shared<ErrorHandlerBybit>()};
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "zt_core/client/error_handler.hpp"
#include "zt_core/client/http/headers.hpp"
#include "zt_core/client/rest/common.hpp"
#include "zt_core/domain/exchanges/common.hpp"

namespace zt_exchanges::bybit::error {

using zt_core::domain::exchanges::common::ExchangeError;

// The header in which Bybit names the Unix millisecond at which a rate limit is lifted.
inline constexpr std::string_view kRateLimitResetHeader = "X-Bapi-Limit-Reset-Timestamp";

// "403, access too frequent": "wait for at least 10 minutes. The ban will be lifted automatically" (v5 "Rate
// Limit Rules", IP limit); the API limit's reset lies within its window of a second. Every Bybit hook's rules.
inline constexpr zt_core::client::error_handler::VenueRules kRules{.venue = "Bybit",
                                                                   .longest_wait = std::chrono::minutes{10}};

class ErrorHandlerBybit final : public zt_core::client::error_handler::ErrorHandler {
 public:
  // A 403 is Bybit's address ban (address_ban). Success for code 0; otherwise the error the code stands for, a rate
  // limit waiting until the reset header's instant. A body that does not read is a ParsingError
  // on a status below 400 and "not mine" from 400 on, where the status decides (a gateway's HTML page on a
  // 502 is ServiceUnavailable). Stateless: any number of requests may call it.
  [[nodiscard]] zt_core::client::error_handler::Verdict check_error(
      const zt_core::client::rest::common::RestResponse& response) const override;
  [[nodiscard]] const zt_core::client::error_handler::VenueRules& rules() const noexcept override { return kRules; }

  // The same against a given clock reading (for the retry-after of a rate limit).
  [[nodiscard]] static std::optional<ExchangeError> classify(std::string_view content,
                                                             const zt_core::client::http::Headers& headers,
                                                             std::chrono::system_clock::time_point now);
};

// Whether Bybit documents `code` as leaving the request's outcome open (its back end may have acted on it):
// "Server Timeout" (10000) and "Server error" (10016). The spot client, which reads every code as Unknown, asks too.
[[nodiscard]] bool leaves_outcome_unknown(std::int64_t code) noexcept;
// The error Bybit's table reads `code` as, with `message`: what a batch entry's code in "retExtInfo" stands for, read
// as a single call's answer is (10000 and 10016 of unknown outcome, never a refusal).
[[nodiscard]] ExchangeError entry_error(std::int64_t code, std::string message);
// Whether `code` is one of Bybit's rate limits (10006, 10018), which the spot client reads as the others do.
[[nodiscard]] bool is_rate_limit(std::int64_t code) noexcept;
// Bybit's "403, access too frequent": the address is banned for at least 10 minutes, the request refused unread.
// Every Bybit hook answers a 403 so; nullopt for any other status.
[[nodiscard]] std::optional<ExchangeError> address_ban(const zt_core::client::rest::common::RestResponse& response);

}  // namespace zt_exchanges::bybit::error

namespace zt_exchanges::bybit {
using error::ErrorHandlerBybit;
}  // namespace zt_exchanges::bybit
