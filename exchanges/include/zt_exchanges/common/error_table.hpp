// An exchange's error codes as a table: one row per code, code range or text label, each naming the error kind,
// and where the venue's own words are not what callers should see, the message or code to report instead. The
// first matching row wins; a code no row names keeps the table's fallback kind (Unknown) with the venue's code
// and text, so callers can still see what the venue said.
//
// A rate-limit row says whose requests the venue's limit counts and over what window, which is how long a refusal
// holds them when the answer does not say (Pacer): `.holds(scope, window)`, and a row without it does not compile.
// There is no default: a scope too narrow sends the requests the limit counts into a ban, one too wide holds what
// the limit never refused (the cancel that is the strategy's way out of its risk behind a limit of placements).
//
//   constexpr CodeRule kCodeRules[] = {
//       code(-1003, Kind::RateLimit).say("TOO_MANY_REQUETS").holds(Scope::Address, 60s),  // request weight a minute
//       code(-1015, Kind::RateLimit).say("TOO_MANY_REQUETS").as_code(-1003).holds(Scope::Orders, 10s),
//       range(-1106, -1101, Kind::UnviableParameter),             // parameter errors
//       code(50011, Kind::RateLimit).bare().holds(Scope::Route, 2s),  // no message, no code
//       code(-1007, Kind::ServiceUnavailable).leaves_outcome_unknown(),  // the back end timed out: may be done
//   };
//   constexpr ErrorTable kTable{kCodeRules};
//   ExchangeError e = kTable.classify(body.code, body.msg);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zt_core/client/error_handler.hpp"
#include "zt_core/domain/exchanges/common.hpp"

namespace zt_exchanges::common::errors {

using zt_core::client::error_handler::VenueRules;

using zt_core::domain::exchanges::common::ExchangeError;
using Kind = zt_core::domain::exchanges::common::ExchangeErrorKind;
using Scope = zt_core::domain::exchanges::common::LimitScope;

// Not constexpr on purpose: a table row reaching it fails to compile, naming the fault.
void a_rate_limit_row_says_what_it_holds();

// A row as it is written: the kind and what replaces the venue's words, then, for a rate limit, what it holds.
struct CodeRow {
  std::int64_t first = 0;
  std::int64_t last = 0;  // inclusive
  Kind kind = Kind::Unknown;
  std::optional<std::string_view> message;  // replaces the venue's text; "" drops it
  std::optional<std::int64_t> code;         // replaces the venue's code
  bool drop_code = false;
  bool outcome_unknown = false;  // the venue documents that the request may have been acted on all the same
  std::optional<Scope> scope;           // RateLimit: whose requests the limit counts
  std::chrono::milliseconds window{0};  // RateLimit: the limit's window; 0: none documented

  // The venue's text is replaced by `text`.
  [[nodiscard]] constexpr CodeRow say(std::string_view text) const {
    CodeRow r = *this;
    r.message = text;
    return r;
  }
  // The error reports `reported` as its code.
  [[nodiscard]] constexpr CodeRow as_code(std::int64_t reported) const {
    CodeRow r = *this;
    r.code = reported;
    return r;
  }
  // The venue answered, but documents the request's outcome as unknown (its back end timed out): the error is
  // of unknown outcome (ExchangeError::outcome_unknown), never a refusal.
  [[nodiscard]] constexpr CodeRow leaves_outcome_unknown() const {
    CodeRow r = *this;
    r.outcome_unknown = true;
    return r;
  }
  // A rate limit counting `who`'s requests over `over`: a refusal holds them that long unless the answer says.
  [[nodiscard]] constexpr CodeRow holds(Scope who, std::chrono::milliseconds over) const {
    CodeRow r = *this;
    r.scope = who;
    r.window = over;
    return r;
  }
  // A rate limit counting `who`'s requests over a window the venue does not document.
  [[nodiscard]] constexpr CodeRow holds(Scope who) const { return holds(who, std::chrono::milliseconds{0}); }
  // Neither the venue's text nor its code is kept.
  [[nodiscard]] constexpr CodeRow bare() const {
    CodeRow r = *this;
    r.message = std::string_view{};
    r.drop_code = true;
    return r;
  }
};

// A row of a table: made of a written row at compile time, and only of one that, being a rate limit, says what
// it holds.
struct CodeRule {
  consteval CodeRule(CodeRow row)  // NOLINT: a table is written as a list of rows
      : first{row.first},
        last{row.last},
        kind{row.kind},
        message{row.message},
        code{row.code},
        drop_code{row.drop_code},
        outcome_unknown{row.outcome_unknown},
        scope{row.scope.value_or(Scope::Address)},
        window{row.window} {
    if (row.kind == Kind::RateLimit && !row.scope) a_rate_limit_row_says_what_it_holds();
  }

  std::int64_t first = 0;
  std::int64_t last = 0;
  Kind kind = Kind::Unknown;
  std::optional<std::string_view> message;
  std::optional<std::int64_t> code;
  bool drop_code = false;
  bool outcome_unknown = false;
  Scope scope = Scope::Address;  // RateLimit only
  std::chrono::milliseconds window{0};
};

[[nodiscard]] constexpr CodeRow code(std::int64_t value, Kind kind) { return CodeRow{value, value, kind}; }
[[nodiscard]] constexpr CodeRow range(std::int64_t first, std::int64_t last, Kind kind) {
  return CodeRow{first, last, kind};
}

// A text label (Gate.io's "label"); the error's message is the label itself and it has no code. A rate limit's
// scope and window as a code row's `holds`, and as there, a rate-limit label without them does not compile.
struct LabelRow {
  std::string_view label;
  Kind kind = Kind::Unknown;
  std::optional<Scope> scope;
  std::chrono::milliseconds window{0};

  [[nodiscard]] constexpr LabelRow holds(Scope who, std::chrono::milliseconds over) const {
    LabelRow r = *this;
    r.scope = who;
    r.window = over;
    return r;
  }
  [[nodiscard]] constexpr LabelRow holds(Scope who) const { return holds(who, std::chrono::milliseconds{0}); }
};

[[nodiscard]] constexpr LabelRow label(std::string_view text, Kind kind) { return LabelRow{text, kind}; }

struct LabelRule {
  consteval LabelRule(LabelRow row)  // NOLINT: a table is written as a list of rows
      : label{row.label}, kind{row.kind}, scope{row.scope.value_or(Scope::Address)}, window{row.window} {
    if (row.kind == Kind::RateLimit && !row.scope) a_rate_limit_row_says_what_it_holds();
  }
  consteval LabelRule(std::string_view text, Kind kind) : LabelRule{LabelRow{text, kind}} {}

  std::string_view label;
  Kind kind = Kind::Unknown;
  Scope scope = Scope::Address;  // RateLimit only
  std::chrono::milliseconds window{0};
};

// Views its rows: they are namespace-scope (or static) constexpr arrays that outlive every handler.
class ErrorTable {
 public:
  constexpr explicit ErrorTable(std::span<const CodeRule> codes, std::span<const LabelRule> labels = {},
                                Kind fallback = Kind::Unknown)
      : codes_{codes}, labels_{labels}, fallback_{fallback} {}

  // The row of `code`, or nullptr for the fallback.
  [[nodiscard]] const CodeRule* find(std::int64_t code) const noexcept;
  // The error the code stands for, with the venue's text and code unless the row replaces them.
  [[nodiscard]] ExchangeError classify(std::int64_t code, std::string message) const;
  // The error a label stands for: the label as message, no code.
  [[nodiscard]] ExchangeError classify_label(std::string_view label) const;

 private:
  std::span<const CodeRule> codes_;
  std::span<const LabelRule> labels_;
  Kind fallback_;
};

// The wait until `reset_ms` (Unix milliseconds, as text; a value below 10^11, which as milliseconds would lie in
// 1973, is read as Unix seconds, as some venues write it) when it reads and lies after `now`, bounded by the
// venue's longest (zt_core::client::error_handler::bounded_wait, the warning naming `told_in` and the text);
// nothing otherwise.
[[nodiscard]] std::optional<std::chrono::nanoseconds> retry_after_until(std::string_view reset_ms,
                                                                       std::chrono::system_clock::time_point now,
                                                                       const VenueRules& rules,
                                                                       std::string_view told_in);

// The error of one entry of a multi-entry reply whose per-entry code is text ("0", "51008"): nothing for a
// success code, otherwise the table's error for the code with the entry's text. A code that is not a decimal
// integer is Unknown with the entry's text and no code, never a success.
[[nodiscard]] std::optional<ExchangeError> entry_error(const ErrorTable& table,
                                                       std::span<const std::int64_t> success_codes,
                                                       std::string_view code, std::string message);

}  // namespace zt_exchanges::common::errors
