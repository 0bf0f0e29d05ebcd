// The GMEX envelope as the shared table hook sees it: code 0 succeeds, every other code is Unknown.
#include "zt_exchanges/gmex/error.hpp"

#include <cstdint>

#include "zt_exchanges/common/error_hook.hpp"

namespace zt_exchanges::gmex::error {

namespace {

namespace errors = common::errors;

constexpr std::int64_t kSuccess[] = {0};
// No rows: every code but 0 keeps the fallback, Unknown with GMEX's own code and message.
constexpr errors::ErrorTable kTable{{}};
constexpr errors::VenueRules kRules{.venue = "GMEX", .longest_wait = std::chrono::minutes{1}};
const errors::TableErrorHook kHook{
    errors::EnvelopeShape{.code_key = "code", .message_key = "message", .success_codes = kSuccess}, kTable, kRules};

}  // namespace

const zt_core::client::error_handler::VenueRules& ErrorHandlerGmex::rules() const noexcept { return kRules; }

zt_core::client::error_handler::Verdict ErrorHandlerGmex::check_error(
    const zt_core::client::rest::common::RestResponse& response) const {
  return kHook.check_error(response);
}

}  // namespace zt_exchanges::gmex::error
