// Which failures of an exchange call say that the exchange is away.
#include "kestrelia/trader/outcome.hpp"

#include "zt_core/domain/exchanges/common.hpp"

namespace kestrelia::trader {

bool venue_away(const Error& error) noexcept {
  using zt_core::domain::exchanges::common::ExchangeErrorKind;
  // An answer whose outcome is open got no whole answer in time, or the exchange's own "server timeout".
  if (outcome_unknown(error)) return true;
  const auto* failure = error.find_payload<zt_core::domain::exchanges::common::ExchangeError>();
  if (failure == nullptr) return false;
  switch (failure->kind()) {
    case ExchangeErrorKind::Timeout:
    case ExchangeErrorKind::Send:
    case ExchangeErrorKind::ServiceUnavailable:
    case ExchangeErrorKind::RateLimit: return true;
    default: return false;
  }
}

}  // namespace kestrelia::trader
