// A position list as a venue gave it: the positions that read, and each record its reading or its conversion left
// out, by the symbol the venue wrote, and why. Whether the account holds nothing of a symbol is asked of the list,
// never of the positions it holds: a record it left out may be a position.
//
//   auto listed = co_await rest->unified_get_open_positions(std::nullopt, std::nullopt);  // Result<…Listing, …>
//   if (listed->may_hold("ETHUSDT")) { /* ETHUSDT's record was left out: not known flat */ }
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/domain/exchanges/entities/read_records.hpp"

namespace zt_core::domain::exchanges::entities {

// A position record a list left out: its symbol as the venue wrote it (empty where it did not read) and why.
struct LeftOutPosition {
  std::string symbol;
  std::string why;

  // Whether this record may be a position of `venue_symbol` (as the venue writes it): a record whose own symbol
  // did not read may be any.
  [[nodiscard]] bool may_be(std::string_view venue_symbol) const noexcept {
    return symbol.empty() || symbol == venue_symbol;
  }
  bool operator==(const LeftOutPosition&) const = default;
};

// The positions of one list, in the venue's order, and each record it left out. There is deliberately no
// `empty()`: a list that read no position may have left one out (`complete()`, `may_hold()`).
class OpenPositionListing : public ReadRecords<UnifiedPosition>, public LeftOutRecords<LeftOutPosition> {
 public:
  OpenPositionListing() = default;
  explicit OpenPositionListing(std::vector<UnifiedPosition> positions, std::vector<LeftOutPosition> left_out = {})
      : ReadRecords{std::move(positions)}, LeftOutRecords{std::move(left_out)} {}

  // Whether a record the list left out may be a position of `venue_symbol`.
  [[nodiscard]] bool may_hold(std::string_view venue_symbol) const noexcept {
    for (const LeftOutPosition& out : left_out_)
      if (out.may_be(venue_symbol)) return true;
    return false;
  }
  bool operator==(const OpenPositionListing&) const = default;
};

}  // namespace zt_core::domain::exchanges::entities
