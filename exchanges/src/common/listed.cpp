#include "zt_exchanges/common/listed.hpp"

#include <string>

#include "common/own_list.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/excerpt.hpp"

namespace zt_exchanges::common {

bool PositionsAsked::asks(std::string_view name) const noexcept {
  switch (scope_) {
    case Scope::Account: return false;
    case Scope::Reply: return true;
    case Scope::Contract:
      return name.empty() || name == contract_ ||
             (name.size() > contract_.size() && name.starts_with(contract_) && name[contract_.size()] == '-');
  }
  return true;
}

}  // namespace zt_exchanges::common

namespace zt_exchanges::common::detail {

namespace {

// The text of `record`'s member `key` when it is a string or a number (an integer in decimal: the tape keeps the
// text of a float only); "?" otherwise. A dotted key names a member of a member ("initial.contract": the contract
// of Gate.io's price-triggered order is its initial order's).
std::string text_of(zt_core::json::Node record, std::string_view key) {
  zt_core::json::Node member = record;
  for (std::string_view path = key; !path.empty();) {
    const std::string_view name = path.substr(0, path.find('.'));
    path = name.size() < path.size() ? path.substr(name.size() + 1) : std::string_view{};
    if (!member.is_object()) return "?";
    member = member.find(name);
    if (!member.valid()) return "?";
  }
  switch (member.kind()) {
    case zt_core::json::Kind::String: return std::string{member.as_str()};
    case zt_core::json::Kind::Uint: return std::to_string(member.as_uint());
    case zt_core::json::Kind::Int: return std::to_string(member.as_int());
    case zt_core::json::Kind::Float: return std::string{member.number_text()};
    default: return "?";
  }
}

}  // namespace

std::string_view unread_member(zt_core::json::Node record, const zt_core::json::detail::RecordInfo& info,
                               void* scratch) {
  if (!record.is_object()) return {};
  for (std::size_t i = 0; i < info.count; ++i) {
    const zt_core::json::detail::FieldInfo& field = info.fields[i];
    std::string_view key = field.name;
    zt_core::json::Node member = record.find(key);
    for (std::string_view alias : *field.aliases) {
      if (member.valid()) break;
      key = alias;
      member = record.find(alias);
    }
    if (!member.valid()) {
      const bool optional = (field.flags & zt_core::json::kDefaultIfMissing) != 0 || field.when_missing != nullptr;
      if (optional) continue;
      return field.name;
    }
    zt_core::json::Error error;
    if (!field.read(member, scratch, error)) return key;
  }
  return {};
}

std::string written_text(zt_core::json::Node record, std::string_view key) {
  std::string text = text_of(record, key);
  return text == "?" ? std::string{} : text;
}

zt_core::domain::exchanges::entities::LeftOutOrder unread_order(zt_core::json::Node record, std::string_view field,
                                                                const zt_core::json::Error& error,
                                                                std::string_view log_target, std::string_view id_key,
                                                                std::string_view client_id_key,
                                                                std::string_view symbol_key, OrderIdOf id_of) {
  std::string id = text_of(record, id_key);
  if (id_of != nullptr && id != "?") id = id_of(id);
  const std::string symbol = text_of(record, symbol_key);
  const std::string why = "its " + (field.empty() ? std::string{"record"} : zt_core::text::debug_str(field)) +
                          " does not read: " + zt_core::text::debug_str(error.message());
  ZT_LOG_WARN(log_target, "Open order {} of {} left out: {}", zt_core::text::excerpt(id),
              zt_core::text::excerpt(symbol), why);
  // "?" is what did not read as a text: the order is then named by what did.
  const auto named = [](const std::string& text) { return text == "?" ? std::string{} : text; };
  return {.order_id = named(id),
          .client_id = client_id_key.empty() ? std::string{} : named(text_of(record, client_id_key)),
          .symbol = named(symbol),
          .why = why};
}

zt_core::Error unread_position(std::string_view error_prefix, const zt_core::json::Unread& record) {
  std::string text{error_prefix};
  if (!record.name.empty()) text += "position of " + zt_core::text::excerpt(record.name) + " does not read: ";
  // A reply that does not read, as one read whole fails (common::parse_failure).
  return zt_core::domain::exchanges::common::ExchangeError::parsing(text + zt_core::json::describe(record))
      .into_error();
}

void warn_unconverted_order(std::string_view log_target, std::string_view id, std::string_view symbol,
                            const zt_core::Error& error) {
  ZT_LOG_WARN(log_target, "Open order {} of {} left out: {}", zt_core::text::excerpt(id),
              zt_core::text::excerpt(symbol), error.message());
}

}  // namespace zt_exchanges::common::detail

namespace zt_exchanges::common {

zt_core::domain::exchanges::entities::LeftOutOrder orders_past(std::string_view log_target, std::string_view list) {
  const std::string why = "the walk could not go on past a full page of " + std::string{list} +
                          " none of whose ids reads: any order after it may be open";
  ZT_LOG_WARN(log_target, "Open orders left out: {}", why);
  return {.why = why};
}

std::optional<zt_core::domain::exchanges::entities::LeftOutOrder> orders_past_limit(std::size_t records,
                                                                                   std::uint64_t limit,
                                                                                   std::string_view log_target,
                                                                                   std::string_view list) {
  if (records < limit) return std::nullopt;
  const std::string why = std::string{list} + " came back as full as the limit of " + std::to_string(limit) +
                          " sent, and the route takes no page key: any order after them may be open";
  ZT_LOG_WARN(log_target, "Open orders left out: {}", why);
  return zt_core::domain::exchanges::entities::LeftOutOrder{.why = why};
}

}  // namespace zt_exchanges::common
