// The instruments a venue's list holds whose record does not read (a tick of "NaN", a step of "inf", a least of
// "1e400"): each is left out of the list and kept here by its symbol, so that the rest of the list is traded
// and an order or a look-up on one of them is refused unsent, naming the field that did not read, rather than
// answered as if the venue had never listed it.
//
//   auto instruments = co_await common::load_instruments<List, &List::list>(cache, key, fetch, symbol_of);
//   Client client{…, std::move(instruments->unified), std::move(instruments->unread)};   // warns once of each
//   if (auto refusal = unread.refusal("XUSDT")) return std::unexpected(*refusal);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/records.hpp"

namespace zt_exchanges::common {

// The payload of a refusal on such an instrument: its venue symbol and what did not read of its record.
struct UnreadInstrument {
  std::string symbol;
  zt_core::json::Unread unread;
};

class UnreadInstruments {
 public:
  UnreadInstruments() = default;
  explicit UnreadInstruments(std::vector<zt_core::json::Unread> unread) : unread_{std::move(unread)} {}

  // The records of a further page of the same list.
  void add(std::vector<zt_core::json::Unread> unread);

  [[nodiscard]] bool empty() const noexcept { return unread_.empty(); }
  [[nodiscard]] const std::vector<zt_core::json::Unread>& records() const noexcept { return unread_; }

  // "XUSDT cannot be traded on bybit_linear: the venue's instrument list has it, but its record does not read
  // (record 3 (field `tickSize`): …)", carrying an UnreadInstrument; nullopt when `symbol` read or was never
  // listed. A later record of a symbol that did read does not make it unread.
  [[nodiscard]] std::optional<zt_core::Error> refusal(std::string_view symbol,
                                                      zt_core::domain::exchanges::entities::Exchange market) const;

  // One warning for each record left out, naming its instrument (or its place, where its symbol did not read
  // either) and its field.
  void warn(zt_core::domain::exchanges::entities::Exchange market) const;

 private:
  std::vector<zt_core::json::Unread> unread_;
};

}  // namespace zt_exchanges::common
