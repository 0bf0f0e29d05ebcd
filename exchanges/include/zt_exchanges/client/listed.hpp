// What a venue's conversion hands a position or wallet listener, from the frame (or the read-back) to the user as
// one value: each record with the hedge side the venue keeps it under and the venue's own time of it, and the list
// with the part of the venue's state it is and each record its reading or its conversion left out, by the key it
// names. A listener cannot forget a flat side's side, a record left out or a time: each travels on the list, not
// beside it.
//
//   auto listing = listener::listing(Part::Change, envelope.data, skipped,
//                                    [](const Position& p) { return Key{p.symbol, side_of(p)}; },
//                                    [&](const Position& p) { return listed(p); });   // Result<Listed<…>>
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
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
  Change,      // a change of the account
  Whole,       // the whole state on one page
  FirstPage,   // the first of several pages of the whole state
  Page,        // a page between the first and the last
  LastPage,    // the last of several pages
  Unread,      // a push of the stream's channel that did not read, or a page of the whole state without its number
               // or its last-page mark: it may have been any part, a page among them
  Unnumbered,  // the whole state pushed without page numbers: whole on its own, but among the pages of a whole state
               // it may be one of them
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

// One record as its venue's conversion gives it: `record` as the user is told it, kept under `side` and `stamp`,
// named `symbol` as its venue writes it (listing() sets it; a record left out names the same). No default side: a
// venue's conversion says which side each of its records is of.
template <class U>
struct Listed {
  Listed(U told, HedgeSide hedge_side, Stamp venue_time)
      : record{std::move(told)}, side{hedge_side}, stamp{venue_time} {}

  U record;
  HedgeSide side;
  Stamp stamp;
  std::string symbol;
};

// What names a record of a venue's list: its symbol (or coin) as the venue writes it and, where the venue keys its
// records by one, its hedge side.
struct Key {
  std::string symbol;
  HedgeSide side = HedgeSide::None;
};

// A record a list left out, by what identifies it, and why. A whole state spares what it may have been: every side
// of its symbol when its side is not known, and every record when its own symbol did not read.
struct LeftOut {
  std::string symbol;             // empty: its symbol did not read
  std::optional<HedgeSide> side;  // none: any side
  std::string why;

  [[nodiscard]] bool spares(std::string_view listed_symbol, HedgeSide listed_side) const noexcept {
    return symbol.empty() || (symbol == listed_symbol && (!side || *side == listed_side));
  }
  bool operator==(const LeftOut&) const = default;
};

// One list of a stream, in the venue's order, with each record its reading or its conversion left out: a whole
// state closes nothing such a record may be.
template <class U>
struct Listing {
  Part part = Part::Change;
  std::uint64_t page = 1;  // a page's number in its whole state, from 1, as the venue numbers it
  std::vector<Listed<U>> records;
  std::vector<LeftOut> left_out;

  // Whether a record named `symbol` on `side` may be one this list left out.
  [[nodiscard]] bool spares(std::string_view symbol, HedgeSide side) const noexcept {
    return std::ranges::any_of(left_out, [&](const LeftOut& out) { return out.spares(symbol, side); });
  }
  // `more`'s records and what it left out after this list's (a listing of several pages or accounts).
  void append(Listing more) {
    std::move(more.records.begin(), more.records.end(), std::back_inserter(records));
    std::move(more.left_out.begin(), more.left_out.end(), std::back_inserter(left_out));
  }
};

namespace detail {

// The key `key_of` gives a record: a Key, or a symbol alone for a venue that keys by none (any side then).
template <class KeyOf, class R>
LeftOut left_out_of(KeyOf& key_of, const R& record, const zt_core::Error& error) {
  auto key = key_of(record);
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(key)>, Key>)
    return LeftOut{std::move(key.symbol), key.side, error.message()};
  else
    return LeftOut{std::string{key}, std::nullopt, error.message()};
}

template <class KeyOf, class R>
std::string symbol_of(KeyOf& key_of, const R& record) {
  auto key = key_of(record);
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(key)>, Key>)
    return std::move(key.symbol);
  else
    return std::string{key};
}

template <class R, class KeyOf, class Convert>
void list_into(auto& out, const std::vector<R>& records, const common::Unconverted& skipped, KeyOf& key_of,
               Convert& convert) {
  out.records.reserve(out.records.size() + records.size());
  for (const R& record : records) {
    auto converted = convert(record);
    if (converted) {
      converted->symbol = symbol_of(key_of, record);
      out.records.push_back(std::move(*converted));
      continue;
    }
    LeftOut left = left_out_of(key_of, record, converted.error());
    skipped.skip(left.symbol, converted.error());
    out.left_out.push_back(std::move(left));
  }
}

}  // namespace detail

// How a venue reads the hedge side of a record that did not read, from the text of its Describe's `sided_by` field
// (Unread::side); none where that text names no side it knows (then the record may be any side).
using SideOf = std::optional<HedgeSide> (*)(std::string_view);

// Each record of a list read record by record that did not read, warned of through `unread`, as left out: by the
// name it gave and the side `side_of` reads (any side without one), or sparing every record where its name did not
// read.
[[nodiscard]] std::vector<LeftOut> left_out(const std::vector<zt_core::json::Unread>& records,
                                            const common::Unconverted& unread, SideOf side_of = nullptr);

namespace detail {

// A venue's key may say how its records' sides read as text: `static std::optional<HedgeSide> side_of(...)`.
template <class KeyOf>
constexpr SideOf side_of() {
  if constexpr (requires { SideOf{&KeyOf::side_of}; })
    return &KeyOf::side_of;
  else
    return nullptr;
}

}  // namespace detail

// `records` converted in order into a listing of `part`: each that `convert` refuses is left out, warned of
// through `skipped` (once per contract), by the key `key_of` gives it (a Key, or the symbol alone for a venue with
// no hedge sides). `convert` gives a Result<Listed<U>>; listing() names each listed record as `key_of` does. For
// a list read record by record, `key_of` may also read the side of a record that did not read (detail::side_of).
template <class R, class KeyOf, class Convert>
[[nodiscard]] auto listing(Part part, const std::vector<R>& records, const common::Unconverted& skipped,
                           KeyOf key_of, Convert convert) {
  using L = typename decltype(convert(records.front()))::value_type;
  Listing<std::remove_cvref_t<decltype(std::declval<L>().record)>> out{.part = part};
  detail::list_into(out, records, skipped, key_of, convert);
  return out;
}

// The same of a list read record by record: each record that did not read is left out too, warned of through
// `unread` by its place and field.
template <class R, class KeyOf, class Convert>
[[nodiscard]] auto listing(Part part, const zt_core::json::Records<R>& records, const common::Unconverted& unread,
                           const common::Unconverted& skipped, KeyOf key_of, Convert convert) {
  auto out = listing(part, records.read, skipped, key_of, std::move(convert));
  auto unread_out = left_out(records.unread, unread, detail::side_of<KeyOf>());
  std::move(unread_out.begin(), unread_out.end(), std::back_inserter(out.left_out));
  return out;
}

// The same, the records that did not read warned of through `skipped` too.
template <class R, class KeyOf, class Convert>
[[nodiscard]] auto listing(Part part, const zt_core::json::Records<R>& records, const common::Unconverted& skipped,
                           KeyOf key_of, Convert convert) {
  return listing(part, records, skipped, skipped, std::move(key_of), std::move(convert));
}

// A list of lists read record by record (Bybit's wallet: accounts, each with its coins): each record that read is
// listed by `list` (a Listing of its own, joined in order), and each that did not is left out through `unread`,
// sparing every record of the listing, since what it held is not known.
template <class U, class R, class List>
[[nodiscard]] Listing<U> listing_each(Part part, const zt_core::json::Records<R>& records,
                                      const common::Unconverted& unread, List list) {
  Listing<U> out{.part = part};
  for (const R& record : records.read) out.append(list(record));
  for (LeftOut& record : left_out(records.unread, unread)) {
    record.symbol.clear();
    out.left_out.push_back(std::move(record));
  }
  return out;
}

// A venue's records that name no hedge side and carry no time of their own, each named `name_of` gives it (a
// wallet's coins), as one listing.
template <class U, class NameOf>
[[nodiscard]] Listing<U> listing_of(Part part, std::vector<U> records, NameOf name_of) {
  Listing<U> out{.part = part};
  out.records.reserve(records.size());
  for (U& record : records) {
    std::string symbol = name_of(record);
    out.records.emplace_back(std::move(record), HedgeSide::None, std::nullopt).symbol = std::move(symbol);
  }
  return out;
}

// The same, a coin named by itself (a venue names a coin left out so) and a position by nothing.
template <class U>
[[nodiscard]] Listing<U> listing_of(Part part, std::vector<U> records) {
  return listing_of(part, std::move(records), [](const U& record) {
    if constexpr (std::is_same_v<U, zt_core::domain::exchanges::entities::UnifiedBalance>)
      return record.coin;
    else
      return std::string{};
  });
}

}  // namespace zt_exchanges::client::listener
