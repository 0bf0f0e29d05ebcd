// The outcome of a batch request whose entries succeed or fail one by one (Bybit's "retExtInfo", OKX's "sCode",
// Binance's per-entry error objects), settled against what was sent. settle() matches each entry of the answer to
// the entry sent that it answers (by the order id or client id the venue gives back, by place only where it gives
// none), so that each entry sent is `done`, `failed` with the venue's code and text, or `unknown` (the answer gave
// it no verdict, or a verdict the venue's error table calls of unknown outcome: it may have been done); an
// answered entry that names nothing sent is `unasked`, a verdict on nothing asked. finish() turns an outcome into
// the connector's answer: the done entries when each entry sent was done, otherwise one error naming what was not
// that carries the whole outcome as payload, so the entries the exchange did accept are never lost. An outcome with
// unknown entries is of unknown outcome (ExchangeError::outcome_unknown, in its cause): it is read back or told
// so, never sent again blind.
//
// What an entry is known by is what went out: a placement's ids are read from its body as sent (ids_sent), so a
// client id the connector drew for an order sent without one settles it as the caller's own would. There is no
// ids_of for a placement: the caller's request does not hold what was drawn.
//
//   std::vector<Answered<UnifiedOrder<R>>> answered;
//   for (...) answered.push_back(ok ? Answered<…>::accepted(ids, order) : Answered<…>::error(ids, table_error));
//   co_return common::finish(common::settle(ids_sent(entries, {"orderId", "orderLinkId"}), std::move(answered)),
//                            "Place batch order");
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/value.hpp"

namespace zt_exchanges::common {

struct FailedEntry {
  std::size_t index = 0;  // the entry's place in the request, from 0
  std::optional<std::int64_t> code;
  std::string message;
  bool operator==(const FailedEntry&) const = default;
};

// The ids an entry is known by, as sent and as the venue writes them back; an empty text is no id (a venue
// answers a refused entry with empty ids).
struct EntryIds {
  std::string order_id;
  std::string client_order_id;
  bool operator==(const EntryIds&) const = default;
};

// The ids a cancel or an amendment names its entry by: the order it names. A placement has none here (see the top
// of this file): its ids are read from the entry as sent.
[[nodiscard]] EntryIds ids_of(const zt_core::domain::exchanges::entities::CancelOrderRequest& request);
[[nodiscard]] EntryIds ids_of(const zt_core::domain::exchanges::entities::ReplaceOrderRequest& request);
template <class Request>
[[nodiscard]] std::vector<EntryIds> ids_of(const std::vector<Request>& requests) {
  std::vector<EntryIds> ids;
  ids.reserve(requests.size());
  for (const Request& request : requests) ids.push_back(ids_of(request));
  return ids;
}

// The body keys an entry carries its ids under ("orderId" and "orderLinkId"); an empty key is one the venue's
// entries do not carry.
struct IdKeys {
  std::string_view order_id;
  std::string_view client_order_id;
};

// The ids an entry went out with: the texts of `keys` in its body (a JSON object, or a venue's parameter map),
// whoever put them there: the caller, the connector that drew a client id, an extra parameter. A key absent, or a
// value that is not a text, is no id.
[[nodiscard]] EntryIds ids_sent(const zt_core::json::Value& entry, IdKeys keys);
[[nodiscard]] EntryIds ids_sent(const zt_core::json::Value::Object& entry, IdKeys keys);
[[nodiscard]] EntryIds ids_sent(const std::map<std::string, std::string>& entry, IdKeys keys);
template <class Entry>
[[nodiscard]] std::vector<EntryIds> ids_sent(const std::vector<Entry>& entries, IdKeys keys) {
  std::vector<EntryIds> ids;
  ids.reserve(entries.size());
  for (const Entry& entry : entries) ids.push_back(ids_sent(entry, keys));
  return ids;
}

// One entry of an answer: the ids it gives back, and its verdict: done (the record), refused (code and text), or
// none (an entry the venue listed without telling what became of it, or told it a code of unknown outcome, whose
// code and text are kept).
template <class T>
struct Answered {
  EntryIds ids;
  std::optional<T> done;
  bool refused = false;
  std::optional<std::int64_t> code;
  std::string message;

  static Answered accepted(EntryIds ids, T record) { return Answered{std::move(ids), std::move(record)}; }
  static Answered refusal(EntryIds ids, std::optional<std::int64_t> code, std::string message) {
    return Answered{std::move(ids), std::nullopt, true, code, std::move(message)};
  }
  static Answered without_verdict(EntryIds ids, std::string why) {
    return Answered{std::move(ids), std::nullopt, false, std::nullopt, std::move(why)};
  }
  // An entry answered with an error as the venue's table reads its code, as a single call's answer is read: a
  // refusal, or, for a code the table calls of unknown outcome, an entry without a verdict (it may have been
  // done), its code and text kept.
  static Answered error(EntryIds ids, zt_core::domain::exchanges::common::ExchangeError error) {
    const bool refused = !error.outcome_unknown;
    return Answered{std::move(ids), std::nullopt, refused, error.code, std::move(error.message)};
  }
};

template <class T>
struct BatchOutcome {
  std::vector<T> done;  // in request order
  std::vector<FailedEntry> failed;
  std::vector<FailedEntry> unknown;  // entries sent without a verdict in the answer, and why (the venue's code
                                     // where it answered one of unknown outcome)
  std::vector<EntryIds> unasked;     // entries answered that answer nothing sent, in answer order

  void fail(std::size_t index, std::optional<std::int64_t> code, std::string message) {
    failed.push_back(FailedEntry{index, code, std::move(message)});
  }
  [[nodiscard]] std::size_t entries() const noexcept { return done.size() + failed.size() + unknown.size(); }
  // Whether every entry sent was done; an entry answered for nothing sent undoes none of them.
  [[nodiscard]] bool whole() const noexcept { return failed.empty() && unknown.empty(); }
};

namespace batch_detail {
// For each answered entry, the place of the entry sent that it answers, or nullopt for one that answers nothing
// sent: first by an id both carry, then, for an answered entry that names no entry sent and gives no id the ids of
// the entry sent at its own place contradict, that entry, when no other answered entry took it.
[[nodiscard]] std::vector<std::optional<std::size_t>> match(const std::vector<EntryIds>& sent,
                                                            const std::vector<EntryIds>& answered);
}  // namespace batch_detail

// Each entry sent, settled from the answer (see the top of this file).
template <class T>
[[nodiscard]] BatchOutcome<T> settle(const std::vector<EntryIds>& sent, std::vector<Answered<T>> answered) {
  std::vector<EntryIds> answered_ids;
  answered_ids.reserve(answered.size());
  for (const Answered<T>& entry : answered) answered_ids.push_back(entry.ids);
  const std::vector<std::optional<std::size_t>> places = batch_detail::match(sent, answered_ids);
  std::vector<Answered<T>*> verdicts(sent.size(), nullptr);
  BatchOutcome<T> outcome;
  for (std::size_t i = 0; i < answered.size(); ++i) {
    if (places[i])
      verdicts[*places[i]] = &answered[i];
    else
      outcome.unasked.push_back(std::move(answered[i].ids));
  }
  for (std::size_t index = 0; index < sent.size(); ++index) {
    Answered<T>* verdict = verdicts[index];
    if (verdict == nullptr)
      outcome.unknown.push_back(FailedEntry{index, std::nullopt, "not in the answer"});
    else if (verdict->done)
      outcome.done.push_back(std::move(*verdict->done));
    else if (verdict->refused)
      outcome.fail(index, verdict->code, std::move(verdict->message));
    else
      outcome.unknown.push_back(FailedEntry{index, verdict->code, std::move(verdict->message)});
  }
  return outcome;
}

// "<what>: 2 of 5 entries failed: entry 1: code 110007: ab not enough for new order; entry 3: …", then
// "; 1 of 5 entries not known (they may have been done): entry 4: not in the answer" and "; the answer names 1
// entry not asked: order "99"" for what there is of each.
[[nodiscard]] std::string failed_entries_text(std::string_view what, std::size_t entries,
                                              const std::vector<FailedEntry>& failed,
                                              const std::vector<FailedEntry>& unknown = {},
                                              const std::vector<EntryIds>& unasked = {});

// The error of a batch some of whose entries are not known: an ExchangeError of unknown outcome with `text`.
[[nodiscard]] zt_core::Error unknown_entries_error(std::string text);

template <class T>
[[nodiscard]] zt_core::Result<std::vector<T>> finish(BatchOutcome<T> outcome, std::string_view what) {
  if (outcome.whole()) return std::move(outcome.done);
  std::string text =
      failed_entries_text(what, outcome.entries(), outcome.failed, outcome.unknown, outcome.unasked);
  if (outcome.unknown.empty())
    return std::unexpected(zt_core::Error::with_payload(std::move(text), std::move(outcome)));
  zt_core::Error cause = unknown_entries_error(text);
  return std::unexpected(zt_core::Error::with_payload(std::move(text), std::move(outcome), std::move(cause)));
}

}  // namespace zt_exchanges::common
