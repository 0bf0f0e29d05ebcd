// The outcome of a batch request whose entries succeed or fail one by one (Bybit's "retExtInfo", OKX's "sCode",
// Binance's per-entry error objects), settled against what was sent. settle() matches each entry of the answer to
// the entry sent that it answers (by the order id or client id the venue gives back, by place only where it gives
// none), so that each entry sent is `done`, `failed` with the venue's code and text, or `unknown` (the answer gave
// it no verdict: it may have been done); an answered entry that names nothing sent is `unasked`, a verdict on
// nothing asked. finish() turns an outcome into the connector's answer: the done entries when each entry sent was
// done, otherwise one error naming what was not that carries the whole outcome as payload, so the entries the
// exchange did accept are never lost. An outcome with unknown entries is of unknown outcome
// (ExchangeError::outcome_unknown, in its cause): it is read back or told so, never sent again blind.
//
//   std::vector<Answered<UnifiedOrder<R>>> answered;
//   for (...) answered.push_back(ok ? Answered<…>::accepted(ids, order) : Answered<…>::refusal(ids, code, msg));
//   co_return common::finish(common::settle(sent_ids(requests), std::move(answered)), "Place batch order");
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/error.hpp"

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

// The ids a request names its entry by: a placement its client id, where it has one; a cancel or an amendment
// the order it names.
[[nodiscard]] EntryIds ids_of(const zt_core::domain::exchanges::entities::OrderRequest& request);
[[nodiscard]] EntryIds ids_of(const zt_core::domain::exchanges::entities::CancelOrderRequest& request);
[[nodiscard]] EntryIds ids_of(const zt_core::domain::exchanges::entities::ReplaceOrderRequest& request);
template <class Request>
[[nodiscard]] std::vector<EntryIds> ids_of(const std::vector<Request>& requests) {
  std::vector<EntryIds> ids;
  ids.reserve(requests.size());
  for (const Request& request : requests) ids.push_back(ids_of(request));
  return ids;
}

// One entry of an answer: the ids it gives back, and its verdict: done (the record), refused (code and text), or
// none (an entry the venue listed without telling what became of it).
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
};

template <class T>
struct BatchOutcome {
  std::vector<T> done;  // in request order
  std::vector<FailedEntry> failed;
  std::vector<FailedEntry> unknown;  // entries sent without a verdict in the answer, and why (never a code)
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
      outcome.unknown.push_back(FailedEntry{index, std::nullopt, std::move(verdict->message)});
  }
  return outcome;
}

// "<what>: 2 of 5 entries failed: entry 1: code 110007: ab not enough for new order; entry 3: …", then
// "; 1 of 5 entries not known (it may have been done): entry 4: not in the answer" and "; the answer names 1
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
