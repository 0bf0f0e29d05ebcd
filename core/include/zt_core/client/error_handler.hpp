// The per-exchange error hook: reads the exchange's error envelope out of a response that no common HTTP-status
// rule has settled (2xx included) and answers one of three ways: an error, a success, or "not mine" for a body
// it cannot read. A body nobody can read is a success only on a 2xx status; otherwise it is an error with the
// content as message (ServiceUnavailable for 5xx, Unknown for the rest), whatever the exchange.
#pragma once

#include <optional>
#include <variant>

#include "zt_core/client/rest/common.hpp"
#include "zt_core/domain/exchanges/common.hpp"

namespace zt_core::client::error_handler {

using domain::exchanges::common::ExchangeError;

class Verdict {
 public:
  struct Success {};
  struct NotMine {};

  [[nodiscard]] static Verdict success() { return Verdict{Success{}}; }
  [[nodiscard]] static Verdict not_mine() { return Verdict{NotMine{}}; }
  [[nodiscard]] static Verdict error(ExchangeError error) { return Verdict{std::move(error)}; }
  // The two-way form: nothing is a success, an error is an error.
  Verdict(std::optional<ExchangeError> error)  // NOLINT: the two-way answer converts
      : v_{error ? Variant{std::move(*error)} : Variant{Success{}}} {}
  Verdict(ExchangeError error) : v_{std::move(error)} {}  // NOLINT
  Verdict(std::nullopt_t) : v_{Success{}} {}               // NOLINT

  [[nodiscard]] bool is_success() const noexcept { return std::holds_alternative<Success>(v_); }
  [[nodiscard]] bool is_not_mine() const noexcept { return std::holds_alternative<NotMine>(v_); }
  // The error, or nullptr for a success or "not mine". It points into the verdict, so a temporary verdict has
  // none to give (`hook.check_error(r).error()` would point into what the line's end destroys): keep the verdict,
  // and read it from there.
  [[nodiscard]] const ExchangeError* error() const& noexcept { return std::get_if<ExchangeError>(&v_); }
  [[nodiscard]] ExchangeError* error() & noexcept { return std::get_if<ExchangeError>(&v_); }
  const ExchangeError* error() const&& = delete;

 private:
  using Variant = std::variant<Success, NotMine, ExchangeError>;
  explicit Verdict(Variant v) : v_{std::move(v)} {}
  Variant v_;
};

class ErrorHandler {
 public:
  virtual ~ErrorHandler() = default;
  // Every status the common rules leave reaches the hook, so it must recognise a success body. It may read the
  // status; most read the content alone.
  [[nodiscard]] virtual Verdict check_error(const rest::common::RestResponse& response) const = 0;
};

}  // namespace zt_core::client::error_handler
