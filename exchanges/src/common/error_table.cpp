// Code and label tables, the reset-time wait, and the table-driven error hook.
#include "zt_exchanges/common/error_hook.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "zt_core/json/node.hpp"
#include "zt_core/utils/deserializer.hpp"
#include "zt_core/utils/time.hpp"

namespace zt_exchanges::common::errors {

namespace {

using zt_core::client::rest::common::RestResponse;
using zt_core::json::Node;
using JsonKind = zt_core::json::Kind;

// A JSON integer, or a string holding one.
std::optional<std::int64_t> integer_of(Node node) {
  if (!node.valid()) return std::nullopt;
  switch (node.kind()) {
    case JsonKind::Int: return node.as_int();
    case JsonKind::Uint:
      if (node.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(node.as_uint());
    case JsonKind::String: {
      auto parsed = zt_core::utils::deserializer::parse_i64(node.as_str());
      if (!parsed) return std::nullopt;
      return *parsed;
    }
    default: return std::nullopt;
  }
}

std::optional<std::string_view> text_of(Node node) {
  if (!node.valid() || !node.is_string()) return std::nullopt;
  return node.as_str();
}

// A rate limit's scope and, where the venue documents its window, how long it holds.
void held(ExchangeError& error, Scope scope, std::chrono::milliseconds window) {
  if (error.kind() != Kind::RateLimit) return;
  error.error_type.limit_scope = scope;
  if (window > std::chrono::milliseconds::zero()) error.error_type.retry_after = window;
}

}  // namespace

const CodeRule* ErrorTable::find(std::int64_t code) const noexcept {
  for (const CodeRule& rule : codes_)
    if (code >= rule.first && code <= rule.last) return &rule;
  return nullptr;
}

ExchangeError ErrorTable::classify(std::int64_t code, std::string message) const {
  const CodeRule* rule = find(code);
  if (rule == nullptr) return ExchangeError::of(fallback_, std::move(message), code);
  if (rule->message) message = std::string{*rule->message};
  std::optional<std::int64_t> reported = rule->drop_code ? std::nullopt : std::optional{rule->code.value_or(code)};
  ExchangeError error = ExchangeError::of(rule->kind, std::move(message), reported);
  error.outcome_unknown = rule->outcome_unknown;
  held(error, rule->scope, rule->window);
  return error;
}

ExchangeError ErrorTable::classify_label(std::string_view label) const {
  const auto it = std::find_if(labels_.begin(), labels_.end(), [&](const LabelRule& r) { return r.label == label; });
  ExchangeError error = ExchangeError::of(it == labels_.end() ? fallback_ : it->kind, std::string{label});
  if (it != labels_.end()) held(error, it->scope, it->window);
  return error;
}

std::optional<std::chrono::nanoseconds> retry_after_until(std::string_view reset_ms,
                                                          std::chrono::system_clock::time_point now,
                                                          const VenueRules& rules, std::string_view told_in) {
  constexpr std::int64_t kSecondsBelow = 100'000'000'000;
  auto millis = zt_core::client::error_handler::told_count(reset_ms);
  if (!millis) return std::nullopt;
  if (*millis < kSecondsBelow) *millis *= 1000;
  // In milliseconds throughout: a reset centuries ahead is a wait past the venue's longest, not an overflow.
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  if (*millis <= now_ms) return std::nullopt;
  const auto wait = zt_core::client::error_handler::saturated_wait(*millis - now_ms, std::chrono::milliseconds{1});
  return zt_core::client::error_handler::bounded_wait(wait, rules, fmt::format("{}: {}", told_in, reset_ms));
}

std::optional<ExchangeError> entry_error(const ErrorTable& table, std::span<const std::int64_t> success_codes,
                                         std::string_view code, std::string message) {
  auto parsed = zt_core::utils::deserializer::parse_i64(code);
  if (!parsed) return ExchangeError::of(Kind::Unknown, std::move(message));
  if (std::ranges::find(success_codes, *parsed) != success_codes.end()) return std::nullopt;
  return table.classify(*parsed, std::move(message));
}

namespace {

// A list of entries that each carry their own outcome code.
bool holds_entry_outcomes(Node root, std::string_view entries_key, std::string_view entry_code_key) {
  const Node entries = root.find(entries_key);
  if (!entries.valid() || !entries.is_array() || entries.size() == 0) return false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Node entry = entries.at(i);
    if (!entry.is_object() || !entry.find(entry_code_key).valid()) return false;
  }
  return true;
}

// A rate limit's wait as the answer tells it (wait header, reset header or field), else as the table's row says.
ExchangeError told_wait(const EnvelopeShape& shape, const VenueRules& rules, ExchangeError error,
                        const RestResponse& response, Node root, std::chrono::system_clock::time_point now) {
  if (error.kind() != Kind::RateLimit) return error;
  if (!shape.wait_header.empty()) {
    if (auto told = response.header.get(shape.wait_header))
      if (auto count = zt_core::client::error_handler::told_count(*told); count && *count > 0) {
        error.error_type.retry_after = zt_core::client::error_handler::bounded_wait(
            zt_core::client::error_handler::saturated_wait(*count, shape.wait_unit), rules,
            fmt::format("{}: {}", shape.wait_header, *told));
        return error;
      }
  }
  std::optional<std::string_view> reset;
  std::string_view told_in = shape.reset_header;
  if (!shape.reset_header.empty()) reset = response.header.get(shape.reset_header);
  std::string field_text;
  if (!reset && !shape.reset_field.empty()) {
    told_in = shape.reset_field;
    const Node field = root.find(shape.reset_field);
    if (auto text = text_of(field)) {
      reset = text;
    } else if (auto number = integer_of(field)) {
      field_text = std::to_string(*number);
      reset = field_text;
    }
  }
  if (reset)
    if (auto wait = retry_after_until(*reset, now, rules, told_in)) error.error_type.retry_after = *wait;
  return error;
}

}  // namespace

Verdict TableErrorHook::check_error(const RestResponse& response) const {
  return check_at(response, std::chrono::system_clock::now());
}

Verdict TableErrorHook::check_at(const RestResponse& response, std::chrono::system_clock::time_point now) const {
  // In place: a body may be megabytes (an instrument list), and the document stays within this call.
  auto doc = zt_core::json::Document::parse(std::string_view{response.content});
  if (!doc) return Verdict::not_mine();
  const Node root = doc->root();
  // A bare body is the data of a success only under a success status: a 5xx proxy's "{}" is no order.
  const bool bare_success = shape_.missing_code_is_success && response.status >= 200 && response.status < 300;
  if (!root.is_object()) return bare_success && root.is_array() ? Verdict::success() : Verdict::not_mine();

  const Node code_node = shape_.code_key.empty() ? Node{} : root.find(shape_.code_key);
  if (!code_node.valid()) {
    if (!shape_.label_key.empty())
      if (auto label = text_of(root.find(shape_.label_key)))
        return told_wait(shape_, *rules_, table_.classify_label(*label), response, root, now);
    return bare_success ? Verdict::success() : Verdict::not_mine();
  }
  const auto code = integer_of(code_node);
  if (!code) return Verdict::not_mine();
  if (std::ranges::find(shape_.success_codes, *code) != shape_.success_codes.end()) return Verdict::success();
  if (std::ranges::find(shape_.entry_outcome_codes, *code) != shape_.entry_outcome_codes.end() &&
      holds_entry_outcomes(root, shape_.entries_key, shape_.entry_code_key))
    return Verdict::success();

  std::string message{text_of(root.find(shape_.message_key)).value_or(std::string_view{})};
  return told_wait(shape_, *rules_, table_.classify(*code, std::move(message)), response, root, now);
}

}  // namespace zt_exchanges::common::errors
