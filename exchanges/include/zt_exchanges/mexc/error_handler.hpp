// The code tables of the MEXC markets. ErrorHandlerMexc serves spot, whose routes answer as Binance does:
// success with the bare data and failure with {"code": <integer>, "msg": <text>}, so its table is the one of the
// Binance request scheme (common::binance_family::classify_error): codes 0 and 200 are successes, a body that is
// no such record is left to the HTTP status. ErrorHandlerMexcFutures serves the contract API, whose every reply
// is the envelope {"success", "code", "message", "data"}: code 0 is the success, any other code the error of
// MEXC's contract code table, a body without code is left to the HTTP status.
//
//   ExchangeErrorHandler handler{id, Exchange::MexcLinear, false, std::make_shared<ErrorHandlerMexcFutures>()};
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "zt_core/client/error_handler.hpp"
#include "zt_core/client/rest/common.hpp"
#include "zt_core/domain/exchanges/common.hpp"

namespace zt_exchanges::mexc::error {

// MEXC bans as Binance does: an address that goes on past its 429s is answered 418, "from 2 minutes to 3 days",
// each telling its wait in Retry-After; its contract API documents no longer wait. Its spot documents, written
// after Binance's, call every 5xx of unknown outcome.
inline constexpr zt_core::client::error_handler::VenueRules kSpotRules{
    .venue = "MEXC", .longest_wait = std::chrono::days{3}, .every_5xx_leaves_outcome_unknown = true};
inline constexpr zt_core::client::error_handler::VenueRules kRules{.venue = "MEXC",
                                                                   .longest_wait = std::chrono::days{3}};

class ErrorHandlerMexc final : public zt_core::client::error_handler::ErrorHandler {
 public:
  // Stateless: any number of requests may call it.
  [[nodiscard]] zt_core::client::error_handler::Verdict check_error(
      const zt_core::client::rest::common::RestResponse& response) const override;
  [[nodiscard]] const zt_core::client::error_handler::VenueRules& rules() const noexcept override;
};

class ErrorHandlerMexcFutures final : public zt_core::client::error_handler::ErrorHandler {
 public:
  // Stateless: any number of requests may call it.
  [[nodiscard]] zt_core::client::error_handler::Verdict check_error(
      const zt_core::client::rest::common::RestResponse& response) const override;
  [[nodiscard]] const zt_core::client::error_handler::VenueRules& rules() const noexcept override;
};

// The error a contract code stands for, with MEXC's text ("errorCode" 2040, "order not exist": OrderNotFound):
// what ErrorHandlerMexcFutures answers for an envelope, and a route for one outcome of a reply of several.
[[nodiscard]] zt_core::domain::exchanges::common::ExchangeError futures_error(std::int64_t code, std::string message);

}  // namespace zt_exchanges::mexc::error
