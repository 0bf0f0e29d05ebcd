// OKX error codes (OKX v5 API, "Error Code": REST API public and trade codes).
#include "zt_exchanges/okx/error_handler.hpp"

#include <cstdint>

namespace zt_exchanges::okx {

namespace {

using common::errors::code;
using common::errors::Kind;
using common::errors::range;

using common::errors::Scope;
using namespace std::chrono_literals;

// OKX counts a private route's requests per user id, a public one's per address, each over 2 s ("Rate Limits").
constexpr common::errors::CodeRule kCodeRules[] = {
    code(50011, Kind::RateLimit).bare().holds(Scope::Route, 2s),  // too many requests on the route
    // "Sub-account rate limit exceeded": the sub-account's placements and amends, 1000 in 2 s ("Sub-account rate
    // limit": only new and amended orders count), never its cancels or reads.
    code(50061, Kind::RateLimit).holds(Scope::Orders, 2s),
    // "Endpoint request timeout (does not mean that the request was successful or failed, please check the
    // request result)".
    code(50004, Kind::Unknown).leaves_outcome_unknown(),
    code(52916, Kind::InsufficientFunds),        // insufficient margin
    range(50100, 50120, Kind::Authentication),   // account and API-key errors
    range(51000, 51326, Kind::InvalidOrder),     // order parameter errors
};
constexpr common::errors::ErrorTable kTable{kCodeRules};
constexpr std::int64_t kSuccess[] = {0};
// 1: every entry failed, 2: some did; the entries carry their own "sCode" and "sMsg".
constexpr std::int64_t kEntryOutcomes[] = {1, 2};

constexpr common::errors::EnvelopeShape kShape{.code_key = "code",
                                               .message_key = "msg",
                                               .success_codes = kSuccess,
                                               .entry_outcome_codes = kEntryOutcomes,
                                               .entries_key = "data",
                                               .entry_code_key = "sCode"};

// OKX documents no ban and no told wait; every limit it documents is counted over 2 s.
constexpr common::errors::VenueRules kRules{.venue = "OKX", .longest_wait = 2s};

}  // namespace

const common::errors::ErrorTable& error_table() noexcept { return kTable; }

std::shared_ptr<const common::errors::TableErrorHook> make_error_handler() {
  return std::make_shared<const common::errors::TableErrorHook>(kShape, kTable, kRules);
}

std::optional<ExchangeError> entry_error(std::string_view code, std::string message) {
  return common::errors::entry_error(kTable, kSuccess, code, std::move(message));
}

}  // namespace zt_exchanges::okx
