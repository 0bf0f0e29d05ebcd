// BitMart's code table ("Error Code" of the BitMart API: authentication, futures, spot and margin codes).
#include "zt_exchanges/bitmart/error_handler.hpp"

#include "zt_exchanges/common/error_hook.hpp"

namespace zt_exchanges::bitmart {

namespace {

namespace errors = common::errors;
using errors::code;
using errors::Kind;
using errors::range;
using errors::Scope;
using namespace std::chrono_literals;

constexpr errors::CodeRule kCodeRules[] = {
    // Authentication: key, signature or time stamp missing or wrong, IP or key refused, no permission.
    range(30001, 30012, Kind::Authentication),
    // Too many requests (429): each route is counted over its window, mostly 2 s, whose length the answer's
    // X-BM-RateLimit-Reset tells in seconds ("Rate Limit").
    code(30013, Kind::RateLimit).holds(Scope::Route, 2s),
    code(30014, Kind::ServiceUnavailable),
    code(30016, Kind::ServiceUnavailable),  // maintenance
    // Rejected for breaking the rate limits (418): the address, as every venue's 418.
    code(30017, Kind::RateLimit).holds(Scope::Address),
    code(30018, Kind::UnviableParameter),   // the body is not JSON
    code(30019, Kind::Authentication),      // no permission for the operation
    // Futures.
    code(40007, Kind::UnviableParameter),  // parameter does not parse
    code(40011, Kind::UnviableParameter),  // invalid request
    code(40027, Kind::InsufficientFunds),  // available balance not enough
    range(40029, 40030, Kind::InvalidOrder),  // leverage too large or too small
    code(40034, Kind::UnviableParameter),     // no such symbol
    code(40035, Kind::OrderNotFound),
    code(40037, Kind::OrderNotFound),         // no such order id
    range(40040, 40045, Kind::InvalidOrder),  // leverage, side, type, precision, range, open type
    range(40048, 40050, Kind::InvalidOrder),  // client order id refused
    code(42000, Kind::InsufficientFunds),
    // Spot.
    range(50000, 50001, Kind::UnviableParameter),  // bad request, no such symbol
    code(50005, Kind::OrderNotFound),
    range(50006, 50012, Kind::InvalidOrder),  // size, price and amount bounds, missing size, price or notional
    code(50020, Kind::InsufficientFunds),
    code(50021, Kind::UnviableParameter),  // invalid parameter
    code(50022, Kind::ServiceUnavailable),
    range(50025, 50027, Kind::InvalidOrder),  // price bounds
    range(50030, 50031, Kind::OrderCompleted),  // already cancelled or filled
    code(50032, Kind::OrderNotFound),
    range(50033, 50035, Kind::InvalidOrder),
    code(50036, Kind::OrderCompleted),  // not in a cancellable state
    range(50037, 50038, Kind::InvalidOrder),  // client order id refused
    code(50042, Kind::InvalidOrder),          // client order id taken
    range(51009, 51015, Kind::InvalidOrder),  // size, price and amount below the pair's minimums
    range(52000, 52004, Kind::UnviableParameter),  // order mode, trade type, side, query state, time range
    // fallback: Unknown with BitMart's code and text
};
constexpr std::int64_t kSuccess[] = {1000};
constexpr errors::EnvelopeShape kShape{.code_key = "code",
                                       .message_key = "message",
                                       .success_codes = kSuccess,
                                       .wait_header = "X-BM-RateLimit-Reset",
                                       .wait_unit = 1s};
// X-BM-RateLimit-Reset tells the route's window, of which BitMart documents none longer than its general 600
// requests a minute ("Rate Limit"); it documents no ban of its own length.
constexpr errors::VenueRules kRules{.venue = "BitMart", .longest_wait = 60s};
const errors::TableErrorHook kHook{kShape, errors::ErrorTable{kCodeRules}, kRules};

}  // namespace

const zt_core::client::error_handler::VenueRules& ErrorHandlerBitmart::rules() const noexcept { return kRules; }

zt_core::client::error_handler::Verdict ErrorHandlerBitmart::check_error(
    const zt_core::client::rest::common::RestResponse& response) const {
  return kHook.check_error(response);
}

}  // namespace zt_exchanges::bitmart
