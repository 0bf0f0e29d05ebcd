// The error hook of an exchange whose error body is a flat JSON object with a code (or a label) and a message:
// the envelope's shape plus the code table are the whole handler. Its three answers: success for a success code
// (or, where the shape says so, a body without code), an error from the table, "not mine" for a body that is
// not such an envelope, which the REST framework settles by the HTTP status.
//
//   constexpr std::int64_t kSuccess[] = {200000};
//   constexpr EnvelopeShape kKucoin{.code_key = "code", .message_key = "msg", .success_codes = kSuccess};
//   constexpr VenueRules kRules{.venue = "KuCoin", .longest_wait = 5min};
//   auto hook = std::make_shared<TableErrorHook>(kKucoin, ErrorTable{kCodeRules}, kRules);
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "zt_core/client/error_handler.hpp"
#include "zt_exchanges/common/error_table.hpp"

namespace zt_exchanges::common::errors {

using zt_core::client::error_handler::Verdict;

struct EnvelopeShape {
  // The member holding the code: a JSON integer, or a string of decimal digits ("51000"). Empty: no code.
  std::string_view code_key = "code";
  std::string_view message_key = "msg";
  // The member holding a text label that names the error (Gate.io); read when the body has no code.
  std::string_view label_key = {};
  std::span<const std::int64_t> success_codes = {};
  // Success replies carry no code at all (their data is the body): under a 2xx status a body without code or
  // label, or a body that is not an object (a JSON array), is a success; under any other status it is left to
  // the REST framework's status rules.
  bool missing_code_is_success = false;
  // Where a rate-limit row finds the Unix millisecond at which the limit lifts: a response header or a
  // top-level body member (a string or integer). With a reset in the future the error waits until then, the venue's
  // text and code kept.
  std::string_view reset_header = {};
  std::string_view reset_field = {};
  // A response header telling how long until the limit lifts, a count of `wait_unit`s (KuCoin's milliseconds,
  // BitMart's seconds); read before the reset.
  std::string_view wait_header = {};
  std::chrono::milliseconds wait_unit{1};
  // Codes at which a venue answers a request of several entries with an outcome per entry (OKX: 1 "all
  // failed", 2 "partly done", each entry of "data" holding "sCode" and "sMsg"). A body with such a code whose
  // `entries_key` list is non-empty and holds `entry_code_key` in every entry is passed on as a success, for the
  // route to classify each entry with the same table (errors::entry_error); any other body with the code is an
  // error as usual.
  std::span<const std::int64_t> entry_outcome_codes = {};
  std::string_view entries_key = {};
  std::string_view entry_code_key = {};
};

class TableErrorHook final : public zt_core::client::error_handler::ErrorHandler {
 public:
  constexpr TableErrorHook(EnvelopeShape shape, ErrorTable table, const VenueRules& rules)
      : shape_{shape}, table_{table}, rules_{&rules} {}

  [[nodiscard]] Verdict check_error(const zt_core::client::rest::common::RestResponse& response) const override;
  [[nodiscard]] const VenueRules& rules() const noexcept override { return *rules_; }
  // The same against a given clock reading (for the wait of a rate limit).
  [[nodiscard]] Verdict check_at(const zt_core::client::rest::common::RestResponse& response,
                                 std::chrono::system_clock::time_point now) const;

 private:
  EnvelopeShape shape_;
  ErrorTable table_;
  const VenueRules* rules_;  // namespace-scope, as the table's rows
};

}  // namespace zt_exchanges::common::errors
