// What a venue's conversion hands a position or wallet listener, from the frame (or the read-back) to the user as
// one value: each record with the hedge side the venue keeps it under and the venue's own time of it, and the list
// with the part of the venue's state it is and the records its reading or its conversion left out. A listener
// cannot forget a flat side's side, a record left out or a time: each travels on the list, not beside it.
//
//   auto listing = listener::listing(Part::Change, envelope.data, skipped,
//                                    [](const Position& p) { return p.symbol; },
//                                    [&](const Position& p) { return listed(p); });   // Result<Listed<…>>
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/records.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::client::listener {

// What one pushed message is: a change, or a page of the venue's whole state (OKX pushes its open positions as a
// paged snapshot on subscription and regularly). A read-back is the whole state.
enum class Part : std::uint8_t {
  Change,     // a change of the account
  Whole,      // the whole state on one page
  FirstPage,  // the first of several pages of the whole state
  Page,       // a page between the first and the last
  LastPage,   // the last of several pages
};

// The side of an account in hedge mode a venue keys a position by (Bybit's "positionIdx" 1 or 2, OKX's "posSide",
// Gate.io's "mode" dual_long or dual_short), a flat side's as well as an open one's: the unified record of a flat
// side says `Closed`, which names no side. None: a one-way position, or a coin.
enum class HedgeSide : std::uint8_t { None, Long, Short };

// The venue's own time of a record (Bybit's "updatedTime", OKX's "uTime", Gate.io's "time" and "update_time",
// KuCoin's "currentTimestamp"), in the unit the venue gives on each of its routes alike (Gate.io: seconds);
// none where the venue gives none.
using Stamp = std::optional<zt_core::utils::time::DateTime>;

// A venue's time as a stamp, read alike for every venue: 0 (what Bybit's "updatedTime", OKX's "uTime" and
// Gate.io's "time_ms" hold when the venue sets none), absent, or a figure no date-time holds is no time, and the
// record is judged by its content: were it taken for a time (the epoch), a record stamped so after one stamped
// now would be older and never told.
[[nodiscard]] Stamp stamp_of_millis(std::optional<std::uint64_t> millis);
[[nodiscard]] Stamp stamp_of_seconds(std::optional<std::uint64_t> seconds);

// One record as its venue's conversion gives it: `record` as the user is told it, kept under `side` and `stamp`.
// No default side: a venue's conversion says which side each of its records is of.
template <class U>
struct Listed {
  Listed(U told, HedgeSide hedge_side, Stamp venue_time)
      : record{std::move(told)}, side{hedge_side}, stamp{venue_time} {}

  U record;
  HedgeSide side;
  Stamp stamp;
};

// One list of a stream, in the venue's order: a list any of whose records was left out (it did not read, or did
// not convert) is partial, and a whole state that is partial closes nothing it does not list.
template <class U>
struct Listing {
  Part part = Part::Change;
  std::vector<Listed<U>> records;
  std::size_t left_out = 0;

  [[nodiscard]] bool partial() const noexcept { return left_out > 0; }
};

namespace detail {

template <class R, class NameOf, class Convert>
void list_into(auto& out, const std::vector<R>& records, const common::Unconverted& skipped, NameOf& name_of,
               Convert& convert) {
  out.records.reserve(out.records.size() + records.size());
  for (const R& record : records) {
    auto converted = convert(record);
    if (converted) {
      out.records.push_back(std::move(*converted));
      continue;
    }
    skipped.skip(name_of(record), converted.error());
    ++out.left_out;
  }
}

}  // namespace detail

// `records` converted in order into a listing of `part`: each that `convert` refuses is left out and warned of
// through `skipped` (once per contract), by its name as `name_of` gives it. `convert` gives a Result<Listed<U>>.
template <class R, class NameOf, class Convert>
[[nodiscard]] auto listing(Part part, const std::vector<R>& records, const common::Unconverted& skipped,
                           NameOf name_of, Convert convert) {
  using L = typename decltype(convert(records.front()))::value_type;
  Listing<std::remove_cvref_t<decltype(std::declval<L>().record)>> out{.part = part};
  detail::list_into(out, records, skipped, name_of, convert);
  return out;
}

// The same of a list read record by record: each record that did not read is left out too, warned of through
// `unread` by its place and field.
template <class R, class NameOf, class Convert>
[[nodiscard]] auto listing(Part part, const zt_core::json::Records<R>& records, const common::Unconverted& unread,
                           const common::Unconverted& skipped, NameOf name_of, Convert convert) {
  unread.skip(records.unread);
  auto out = listing(part, records.read, skipped, std::move(name_of), std::move(convert));
  out.left_out += records.unread.size();
  return out;
}

// The same, the records that did not read warned of through `skipped` too.
template <class R, class NameOf, class Convert>
[[nodiscard]] auto listing(Part part, const zt_core::json::Records<R>& records, const common::Unconverted& skipped,
                           NameOf name_of, Convert convert) {
  return listing(part, records, skipped, skipped, std::move(name_of), std::move(convert));
}

// A venue's records that name no hedge side and carry no time of their own (a wallet's coins), as one listing.
template <class U>
[[nodiscard]] Listing<U> listing_of(Part part, std::vector<U> records) {
  Listing<U> out{.part = part};
  out.records.reserve(records.size());
  for (U& record : records) out.records.emplace_back(std::move(record), HedgeSide::None, std::nullopt);
  return out;
}

}  // namespace zt_exchanges::client::listener
