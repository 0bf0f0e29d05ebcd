// KuCoin's code table (REST "Error codes" of the KuCoin API docs). The code is a string in KuCoin's replies; a
// number, or a body without "msg", is judged by the same table.
#include "zt_exchanges/kucoin/error_handler.hpp"

#include "zt_exchanges/common/error_hook.hpp"
#include "zt_core/immortal.hpp"

namespace zt_exchanges::kucoin {

namespace {

namespace errors = common::errors;
using errors::code;
using errors::Kind;
using errors::range;

using errors::Scope;
using namespace std::chrono_literals;

constexpr errors::CodeRule kCodeRules[] = {
    range(200001, 200003, Kind::InvalidOrder),    // order creation or quantity refused
    range(400001, 400007, Kind::Authentication),  // missing or wrong key, passphrase, signature, time stamp or IP
    // The account's resource pool is used up (HTTP 429): its quota is counted over 30 s, and the answer's
    // "gw-ratelimit-reset" says in how many milliseconds it comes back ("Rate Limit", REST).
    code(429000, Kind::RateLimit).holds(Scope::Account, 30s),
    // fallback: Unknown with KuCoin's code and text
};
constexpr std::int64_t kSuccess[] = {200000};
constexpr errors::EnvelopeShape kShape{.code_key = "code",
                                       .message_key = "msg",
                                       .success_codes = kSuccess,
                                       .wait_header = "gw-ratelimit-reset",
                                       .wait_unit = 1ms};

// Past its limits KuCoin answered 403 and "trading via API-KEY will be suspended for 5 minutes" (its rate-limit
// notice of April 2020); the resource pool comes back within its 30 s.
constexpr zt_core::client::error_handler::StatusRefusal kRefusals[] = {
    {.status = 403,
     .heading = "The request is forbidden or Access limit breached in kucoin.",
     .scope = Scope::Account,
     .wait = 5min}};
constexpr errors::VenueRules kRules{.venue = "KuCoin", .longest_wait = 5min, .refusals = kRefusals};
// Spot margin's 403 is left to its body.
constexpr errors::VenueRules kMarginRules{.venue = "KuCoin", .longest_wait = 5min};

}  // namespace

std::shared_ptr<const zt_core::client::error_handler::ErrorHandler> make_error_hook() {
  static const zt_core::Immortal<std::shared_ptr<const errors::TableErrorHook>> hook{
      std::make_shared<const errors::TableErrorHook>(kShape, errors::ErrorTable{kCodeRules}, kRules)};
  return *hook;
}

std::shared_ptr<const zt_core::client::error_handler::ErrorHandler> make_margin_error_hook() {
  static const zt_core::Immortal<std::shared_ptr<const errors::TableErrorHook>> hook{
      std::make_shared<const errors::TableErrorHook>(kShape, errors::ErrorTable{kCodeRules}, kMarginRules)};
  return *hook;
}

}  // namespace zt_exchanges::kucoin
