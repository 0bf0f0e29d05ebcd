#include "zt_core/domain/exchanges/rest_caller_error.hpp"

#include "zt_core/domain/exchanges/common.hpp"

namespace zt_core::domain::exchanges::rest_caller {

std::string UnifiedRestClientError::to_string() const {
  if (const auto* e = exchange_error()) {
    if (e->payload<NotSent>() != nullptr) return e->message();
    return "An error occurred while calling the exchange's rest API: " + e->message();
  }
  return "An error occurred while parsing the response from the exchange's rest API: " + serde_error()->to_string();
}

std::string UnifiedRestClientError::debug() const {
  if (const auto* e = exchange_error()) return "Exchange(" + e->debug() + ")";
  return "SerDe(" + common::json_error_debug(*serde_error()) + ")";
}

zt_core::Error UnifiedRestClientError::into_error() const {
  if (const auto* e = exchange_error()) return zt_core::Error::wrap(to_string(), *e);
  return zt_core::Error{to_string(), zt_core::Error{serde_error()->to_string()}};
}

}  // namespace zt_core::domain::exchanges::rest_caller
