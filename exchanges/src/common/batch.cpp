// Settling a batch's entries from its answer, and the error text of a batch that was not done whole.
#include "zt_exchanges/common/batch.hpp"

#include <variant>

#include <fmt/format.h>

#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/text/debug.hpp"

namespace zt_exchanges::common {

namespace entities = zt_core::domain::exchanges::entities;

namespace {

EntryIds ids_of_order(const entities::OrderId& id) {
  if (const auto* client = std::get_if<entities::ClientOrderId>(&id)) return EntryIds{{}, client->value};
  return EntryIds{id.to_string(), {}};
}

bool same(const std::string& a, const std::string& b) { return !a.empty() && a == b; }
bool differ(const std::string& a, const std::string& b) { return !a.empty() && !b.empty() && a != b; }

// Whether an answered entry may answer the entry sent: no id that both carry differs.
bool agrees(const EntryIds& sent, const EntryIds& answered) {
  return !differ(sent.order_id, answered.order_id) && !differ(sent.client_order_id, answered.client_order_id);
}

bool shares(const EntryIds& sent, const EntryIds& answered) {
  return same(sent.order_id, answered.order_id) || same(sent.client_order_id, answered.client_order_id);
}

std::string entry_list(const std::vector<FailedEntry>& entries) {
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FailedEntry& entry = entries[i];
    if (i > 0) text += "; ";
    fmt::format_to(std::back_inserter(text), "entry {}", entry.index);
    if (entry.code) fmt::format_to(std::back_inserter(text), ": code {}", *entry.code);
    if (!entry.message.empty()) fmt::format_to(std::back_inserter(text), ": {}", entry.message);
  }
  return text;
}

std::string named(const EntryIds& ids) {
  if (!ids.order_id.empty()) return "order " + zt_core::text::debug_str(ids.order_id);
  if (!ids.client_order_id.empty()) return "client order " + zt_core::text::debug_str(ids.client_order_id);
  return "an entry without ids";
}

}  // namespace

EntryIds ids_of(const entities::CancelOrderRequest& request) { return ids_of_order(request.order_id); }
EntryIds ids_of(const entities::ReplaceOrderRequest& request) { return ids_of_order(request.order_id); }

EntryIds ids_sent(const zt_core::json::Value& entry, IdKeys keys) {
  if (!entry.is_object()) return {};
  return ids_sent(entry.as_object(), keys);
}

EntryIds ids_sent(const zt_core::json::Value::Object& entry, IdKeys keys) {
  const auto text = [&](std::string_view key) {
    if (key.empty()) return std::string{};
    const auto it = entry.find(key);
    return it != entry.end() && it->second.is_string() ? it->second.as_string() : std::string{};
  };
  return EntryIds{text(keys.order_id), text(keys.client_order_id)};
}

EntryIds ids_sent(const std::map<std::string, std::string>& entry, IdKeys keys) {
  const auto text = [&](std::string_view key) {
    if (key.empty()) return std::string{};
    const auto it = entry.find(std::string{key});
    return it != entry.end() ? it->second : std::string{};
  };
  return EntryIds{text(keys.order_id), text(keys.client_order_id)};
}

namespace batch_detail {

std::vector<std::optional<std::size_t>> match(const std::vector<EntryIds>& sent,
                                              const std::vector<EntryIds>& answered) {
  std::vector<std::optional<std::size_t>> places(answered.size());
  std::vector<bool> taken(sent.size(), false);
  for (std::size_t a = 0; a < answered.size(); ++a)
    for (std::size_t s = 0; s < sent.size(); ++s)
      if (!taken[s] && shares(sent[s], answered[a]) && agrees(sent[s], answered[a])) {
        places[a] = s;
        taken[s] = true;
        break;
      }
  // By place only what the ids could not settle: a venue that echoes no id (a refused entry, an error object). An
  // entry that names one sent (answered twice) names no other.
  const auto names_one_sent = [&](const EntryIds& ids) {
    for (const EntryIds& entry : sent)
      if (shares(entry, ids)) return true;
    return false;
  };
  for (std::size_t a = 0; a < answered.size() && a < sent.size(); ++a)
    if (!places[a] && !taken[a] && agrees(sent[a], answered[a]) && !names_one_sent(answered[a])) {
      places[a] = a;
      taken[a] = true;
    }
  return places;
}

}  // namespace batch_detail

std::string failed_entries_text(std::string_view what, std::size_t entries, const std::vector<FailedEntry>& failed,
                                const std::vector<FailedEntry>& unknown, const std::vector<EntryIds>& unasked) {
  std::vector<std::string> parts;
  if (!failed.empty())
    parts.push_back(fmt::format("{} of {} entries failed: {}", failed.size(), entries, entry_list(failed)));
  if (!unknown.empty())
    parts.push_back(fmt::format("{} of {} entries not known (they may have been done): {}", unknown.size(), entries,
                                entry_list(unknown)));
  if (!unasked.empty()) {
    std::string names;
    for (const EntryIds& ids : unasked) names += (names.empty() ? "" : ", ") + named(ids);
    parts.push_back(fmt::format("the answer names {} entr{} not asked: {}", unasked.size(),
                                unasked.size() == 1 ? "y" : "ies", names));
  }
  std::string text{what};
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? ": " : "; ") + parts[i];
  return text;
}

zt_core::Error unknown_entries_error(std::string text) {
  auto error = zt_core::domain::exchanges::common::ExchangeError::of(
      zt_core::domain::exchanges::common::ExchangeErrorKind::Unknown, std::move(text));
  error.outcome_unknown = true;
  return error.into_error();
}

}  // namespace zt_exchanges::common
