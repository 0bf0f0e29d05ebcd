#include "zt_exchanges/common/listed.hpp"

#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/excerpt.hpp"

namespace zt_exchanges::common::detail {

namespace {

// The text of `record`'s member `key` when it is a string or a number; "?" otherwise.
std::string_view text_of(zt_core::json::Node record, std::string_view key) {
  if (!record.is_object()) return "?";
  const zt_core::json::Node member = record.find(key);
  if (!member.valid()) return "?";
  if (member.is_string()) return member.as_str();
  if (member.is_number()) return member.number_text();
  return "?";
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

void warn_unread_order(zt_core::json::Node record, std::string_view field, const zt_core::json::Error& error,
                       std::string_view log_target, std::string_view id_key, std::string_view symbol_key) {
  ZT_LOG_WARN(log_target, "Open order {} of {} left out: its {} does not read: {}",
              zt_core::text::excerpt(text_of(record, id_key)), zt_core::text::excerpt(text_of(record, symbol_key)),
              field.empty() ? std::string{"record"} : zt_core::text::debug_str(field),
              zt_core::text::debug_str(error.message()));
}

}  // namespace zt_exchanges::common::detail
