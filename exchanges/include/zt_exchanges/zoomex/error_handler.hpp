// ErrorHandlerZoomex: the error hook of both Zoomex markets. Zoomex answers with HTTP 200 and "ret_code" in the
// body; 0 is success. "Too many visits!" is a rate limit lasting until "rate_limit_reset_ms"; every other code
// is Unknown with Zoomex's text and code. The ban of HTTP 403 is a row of kRules.
//
//   common::connect({.exchange = Exchange::ZoomexLinear, .error_hook = std::make_shared<ErrorHandlerZoomex>(), …});
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "zt_core/client/error_handler.hpp"
#include "zt_core/client/rest/common.hpp"
#include "zt_core/domain/exchanges/common.hpp"

namespace zt_exchanges::zoomex::error {

using zt_core::domain::exchanges::common::ExchangeError;

// The text by which Zoomex reports a rate limit, compared whole.
inline constexpr std::string_view kTooManyVisits = "Too many visits!";

// Zoomex, written after Bybit's older documents: a 403 is the address "either temporarily or permanently banned",
// "after violating the limit your IP will be banned for a set period of time (usually 30 minutes)"; its API limit
// resets within a second.
inline constexpr zt_core::client::error_handler::StatusRefusal kRefusals[] = {
    {.status = 403,
     .heading = "Your IP has been either temporarily banned by Zoomex.",
     .scope = zt_core::domain::exchanges::common::LimitScope::Address,
     .wait = std::chrono::minutes{30}}};
inline constexpr zt_core::client::error_handler::VenueRules kRules{
    .venue = "Zoomex", .longest_wait = std::chrono::minutes{30}, .refusals = kRefusals};

class ErrorHandlerZoomex final : public zt_core::client::error_handler::ErrorHandler {
 public:
  // A body that does not read ("ret_code" is the one member every reply must hold, "ret_msg" every error reply)
  // is a ParsingError "Unable to parse response.content: <reader error>\n<body>", whatever the status.
  [[nodiscard]] zt_core::client::error_handler::Verdict check_error(
      const zt_core::client::rest::common::RestResponse& response) const override;
  [[nodiscard]] const zt_core::client::error_handler::VenueRules& rules() const noexcept override { return kRules; }

  // The same against a given clock reading (for the wait of a rate limit).
  [[nodiscard]] static std::optional<ExchangeError> classify(std::string_view content,
                                                             std::chrono::system_clock::time_point now);
};

}  // namespace zt_exchanges::zoomex::error

namespace zt_exchanges::zoomex {
using error::ErrorHandlerZoomex;
}  // namespace zt_exchanges::zoomex
