// `UnifiedRestClientError`: the error of the exchange-independent connector operations. It either wraps the
// connector's own failure (kept whole as its cause) or a failure to turn a raw reply into JSON.
#pragma once

#include <string>
#include <variant>

#include "zt_core/error.hpp"
#include "zt_core/json/error.hpp"

namespace zt_core::domain::exchanges::rest_caller {

// The payload of a connector's refusal of an order figure (a quantity, a price) before anything was sent: the
// unified error shows it as it is, without the text that says the exchange was called.
struct NotSent {};

// "The quantity is invalid: …" as an error with the NotSent payload.
[[nodiscard]] inline zt_core::Error not_sent(std::string message) {
  return zt_core::Error::with_payload(std::move(message), NotSent{});
}

class UnifiedRestClientError {
 public:
  struct Exchange { zt_core::Error error; };
  struct SerDe { json::Error error; };

  UnifiedRestClientError(zt_core::Error error) : v_{Exchange{std::move(error)}} {}  // NOLINT: converts
  UnifiedRestClientError(json::Error error) : v_{SerDe{std::move(error)}} {}          // NOLINT: converts

  bool is_exchange() const noexcept { return std::holds_alternative<Exchange>(v_); }
  // The wrapped connector error, or nullptr for SerDe; each points into this error, so a temporary has none.
  const zt_core::Error* exchange_error() const& noexcept {
    auto* e = std::get_if<Exchange>(&v_);
    return e ? &e->error : nullptr;
  }
  const zt_core::Error* exchange_error() const&& = delete;
  const json::Error* serde_error() const& noexcept {
    auto* e = std::get_if<SerDe>(&v_);
    return e ? &e->error : nullptr;
  }
  const json::Error* serde_error() const&& = delete;

  std::string to_string() const;
  std::string debug() const;
  // The general error object: the display text as message, the wrapped error as cause.
  zt_core::Error into_error() const;

 private:
  std::variant<Exchange, SerDe> v_;
};

}  // namespace zt_core::domain::exchanges::rest_caller
