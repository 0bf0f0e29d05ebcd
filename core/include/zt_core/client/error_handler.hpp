// The per-exchange error hook: reads the exchange's error envelope out of a response that no common HTTP-status
// rule has settled (2xx included) and answers one of three ways: an error, a success, or "not mine" for a body
// it cannot read. A body nobody can read is a success only on a 2xx status; otherwise it is an error with the
// content as message (ServiceUnavailable for 5xx, Unknown for the rest), whatever the exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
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

// Whose requests a row of a venue's refusals holds. Every row says it: there is no default, since a scope too narrow
// sends the requests its limit counts into a ban.
struct HeldScope {
  constexpr HeldScope(domain::exchanges::common::LimitScope scope) noexcept : scope{scope} {}  // NOLINT: written bare
  domain::exchanges::common::LimitScope scope;
};

// A status a venue answers for its limits whatever its body reads (KuCoin's 403, Binance's 418): a RateLimit
// holding `scope` for `wait`, unless the answer's Retry-After says how long.
struct StatusRefusal {
  std::uint16_t status = 0;
  // The error's message: `heading` alone; with `keeps_words`, the heading and then the venue's answer, whose code
  // the venue's hook reads ("IP banned by Binance: {"code":-1003,…}").
  std::string_view heading;
  bool keeps_words = false;
  HeldScope scope;
  std::chrono::seconds wait{0};
};

// What a venue documents of its refusals beyond its error envelope, declared once beside its code table.
//
//   constexpr StatusRefusal kBans[] = {{.status = 418, .heading = "IP banned by Binance", .keeps_words = true,
//                                       .scope = LimitScope::Address, .wait = std::chrono::minutes{2}}};
//   constexpr VenueRules kBinance{.venue = "Binance", .longest_wait = std::chrono::days{3}, .refusals = kBans};
struct VenueRules {
  std::string_view venue;  // as its warnings name it
  // The longest wait any refusal of the venue documents. A wait the venue tells (a Retry-After, a reset header or
  // field) is held at most this long: a told wait beyond it is a misreading or a fault, and would otherwise hold
  // every request of the run for years.
  std::chrono::seconds longest_wait{0};
  // The venue's own status refusals, read before its error envelope. A 418 without a row here bans the address for
  // 2 minutes in the venue's words: Binance's scheme, which the venues that answer 418 follow.
  std::span<const StatusRefusal> refusals = {};
  // The venue documents every 5xx as leaving the request's outcome unknown ("it is important to NOT treat this as a
  // failure operation; the execution status is UNKNOWN": Binance's spot, and MEXC's written after it).
  bool every_5xx_leaves_outcome_unknown = false;
};

class ErrorHandler {
 public:
  virtual ~ErrorHandler() = default;
  // Every status the common rules leave reaches the hook, so it must recognise a success body. It may read the
  // status; most read the content alone.
  [[nodiscard]] virtual Verdict check_error(const rest::common::RestResponse& response) const = 0;
  // The venue's rules; every hook states its own.
  [[nodiscard]] virtual const VenueRules& rules() const noexcept = 0;
};

// A wait `rules`' venue told, as `told_in` names it ("Retry-After: 1000000000"), as a duration from 0 to the
// venue's longest: beyond it, the longest, said in one warning naming what was told.
[[nodiscard]] std::chrono::nanoseconds bounded_wait(std::chrono::nanoseconds told, const VenueRules& rules,
                                                    std::string_view told_in);
// A count a venue wrote in decimal digits alone ("120"), one past the largest integer read as the largest; nothing
// for any other text (a sign, a fraction, a date).
[[nodiscard]] std::optional<std::int64_t> told_count(std::string_view text) noexcept;
// `count` of `unit`, saturating instead of overflowing (a count read off a header is unbounded); a negative count
// is none.
[[nodiscard]] std::chrono::nanoseconds saturated_wait(std::int64_t count, std::chrono::nanoseconds unit) noexcept;

}  // namespace zt_core::client::error_handler
