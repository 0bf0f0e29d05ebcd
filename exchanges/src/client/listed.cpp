// The one reading of a venue's time that every stream and read-back stamps its records with, and what a list read
// record by record left out before any conversion.
#include "zt_exchanges/client/listed.hpp"

#include <chrono>
#include <cstdint>
#include <limits>

namespace zt_exchanges::client::listener {

namespace {

template <class Unit>
Stamp stamp_of(std::optional<std::uint64_t> count) {
  if (!count || *count == 0) return std::nullopt;
  using Rep = zt_core::utils::time::DateTime::duration::rep;
  // The largest count of `Unit` a DateTime holds.
  constexpr auto kMost = std::chrono::duration_cast<Unit>(zt_core::utils::time::DateTime::duration::max()).count();
  static_assert(kMost > 0 && static_cast<std::uint64_t>(kMost) <= std::numeric_limits<std::uint64_t>::max());
  if (*count > static_cast<std::uint64_t>(kMost)) return std::nullopt;
  return zt_core::utils::time::DateTime{
      std::chrono::duration_cast<zt_core::utils::time::DateTime::duration>(Unit{static_cast<Rep>(*count)})};
}

}  // namespace

Stamp stamp_of_millis(std::optional<std::uint64_t> millis) { return stamp_of<std::chrono::milliseconds>(millis); }

Stamp stamp_of_seconds(std::optional<std::uint64_t> seconds) { return stamp_of<std::chrono::seconds>(seconds); }

std::vector<LeftOut> left_out(const std::vector<zt_core::json::Unread>& records, const common::Unconverted& unread,
                              SideOf side_of) {
  unread.skip(records);
  std::vector<LeftOut> out;
  out.reserve(records.size());
  for (const zt_core::json::Unread& record : records) {
    // A side that did not read, or a venue that reads none: the record may be either side of its symbol.
    std::optional<HedgeSide> side;
    if (side_of != nullptr && !record.side.empty()) side = side_of(record.side);
    out.push_back(LeftOut{record.name, side, zt_core::json::describe(record)});
  }
  return out;
}

}  // namespace zt_exchanges::client::listener
