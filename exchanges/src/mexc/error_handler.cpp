// The MEXC code tables: spot's is the Binance scheme's; the contract API's codes come from the "Error code" table
// of MEXC's contract API documentation (and its order-cancel example, 2040 and 2041). Every code not listed stays
// Unknown with MEXC's code and text kept, so callers can still see what MEXC said.
#include "zt_exchanges/mexc/error_handler.hpp"

#include "zt_exchanges/common/binance_family.hpp"
#include "zt_exchanges/common/error_hook.hpp"

namespace zt_exchanges::mexc::error {

namespace error_handler {

using common::errors::code;
using common::errors::Kind;
using common::errors::range;
using common::errors::Scope;
using namespace std::chrono_literals;

constexpr common::errors::CodeRule kFuturesCodes[] = {
    code(401, Kind::Authentication),           // unauthorized
    code(402, Kind::Authentication),           // API key expired
    code(406, Kind::Authentication),           // IP not in the whitelist
    code(500, Kind::ServiceUnavailable),       // internal error
    code(501, Kind::ServiceUnavailable),       // system busy
    code(510, Kind::RateLimit).holds(Scope::Route, 2s),  // excessive frequency: a route's 20 requests in 2 s
    code(600, Kind::UnviableParameter),        // parameter error
    code(601, Kind::UnviableParameter),        // data decoding error
    code(602, Kind::Authentication),           // signature verification failed
    range(701, 704, Kind::Authentication),     // the key lacks the read or trade permission
    code(2005, Kind::InsufficientFunds),       // balance insufficient
    code(2040, Kind::OrderNotFound),           // order not exist
    range(1001, 1004, Kind::InvalidOrder),     // contract missing or not activated, risk level, amount
    range(2001, 2041, Kind::InvalidOrder),     // order direction, type, price, quantity and position errors
    range(3001, 3004, Kind::InvalidOrder),     // trigger errors
    range(5001, 5004, Kind::InvalidOrder),     // take-profit and stop-loss errors
    range(6001, 6005, Kind::InvalidOrder),     // trading or opening forbidden, pair unavailable
    // fallback: Unknown with MEXC's code and text (9999, 513 "request time out of the window", …)
};
constexpr std::int64_t kFuturesSuccess[] = {0};
const common::errors::TableErrorHook kFuturesHook{
    common::errors::EnvelopeShape{.code_key = "code", .message_key = "message", .success_codes = kFuturesSuccess},
    common::errors::ErrorTable{kFuturesCodes}, kRules};

}  // namespace error_handler

const zt_core::client::error_handler::VenueRules& ErrorHandlerMexc::rules() const noexcept { return kSpotRules; }
const zt_core::client::error_handler::VenueRules& ErrorHandlerMexcFutures::rules() const noexcept { return kRules; }

zt_core::client::error_handler::Verdict ErrorHandlerMexc::check_error(
    const zt_core::client::rest::common::RestResponse& response) const {
  return common::binance_family::classify_error(response.content);
}

zt_core::domain::exchanges::common::ExchangeError futures_error(std::int64_t code, std::string message) {
  return common::errors::ErrorTable{error_handler::kFuturesCodes}.classify(code, std::move(message));
}

zt_core::client::error_handler::Verdict ErrorHandlerMexcFutures::check_error(
    const zt_core::client::rest::common::RestResponse& response) const {
  return error_handler::kFuturesHook.check_error(response);
}

}  // namespace zt_exchanges::mexc::error
