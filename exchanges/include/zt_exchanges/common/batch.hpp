// The outcome of a batch request whose entries succeed or fail one by one (Bybit's "retExtInfo", OKX's "sCode",
// Binance's per-entry error objects). Entries that succeeded are `done`; the others are `failed` with the venue's
// code and text. finish() turns an outcome into the connector's answer: the done entries when nothing failed,
// otherwise one error naming every failed entry that carries the whole outcome as payload, so the entries the
// exchange did accept are never lost.
//
//   BatchOutcome<UnifiedOrder<CreateBatchOrderResult>> outcome;
//   for (...) entry_ok ? outcome.done.push_back(order) : outcome.fail(i, code, msg);
//   co_return common::finish(std::move(outcome), "Batch order");
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/error.hpp"

namespace zt_exchanges::common {

struct FailedEntry {
  std::size_t index = 0;  // the entry's place in the request, from 0
  std::optional<std::int64_t> code;
  std::string message;
  bool operator==(const FailedEntry&) const = default;
};

template <class T>
struct BatchOutcome {
  std::vector<T> done;  // in request order
  std::vector<FailedEntry> failed;

  void fail(std::size_t index, std::optional<std::int64_t> code, std::string message) {
    failed.push_back(FailedEntry{index, code, std::move(message)});
  }
};

// "<what>: 2 of 5 entries failed: entry 1: code 110007: ab not enough for new order; entry 3: …"
[[nodiscard]] std::string failed_entries_text(std::string_view what, std::size_t entries,
                                              const std::vector<FailedEntry>& failed);

template <class T>
[[nodiscard]] zt_core::Result<std::vector<T>> finish(BatchOutcome<T> outcome, std::string_view what) {
  if (outcome.failed.empty()) return std::move(outcome.done);
  std::string text = failed_entries_text(what, outcome.done.size() + outcome.failed.size(), outcome.failed);
  return std::unexpected(zt_core::Error::with_payload(std::move(text), std::move(outcome)));
}

}  // namespace zt_exchanges::common
