// A list the user's own call asks for (the account's positions, its open orders, its balances), read record by
// record: a record that does not read, or that reads and does not convert, is left out with one warning naming it
// and why, and the rest are returned, so one record of a value the venue added never hides the account's others.
// A call that asks for exactly one record (one order by id, one symbol's position) reads its reply whole instead
// and fails naming what did not read.
//
//   const common::Unconverted skipped{std::string{kLogTarget}, "Position"};   // one per call: one call, one warning
//   co_return common::converted_each<entities::UnifiedPosition>(std::move(*records), skipped,
//       &PositionInfo::symbol,
//       [&](const auto& record) -> zt_core::Result<std::optional<entities::UnifiedPosition>> { … });
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/error.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::common {

// `convert` gives a record's unified value, nothing for a record it leaves out after its own warning (an
// instrument the client has not loaded), or an error, for which the record is left out under `name_of(record)`.
template <class Out, class R, class NameOf, class Convert>
[[nodiscard]] std::vector<Out> converted_each(zt_core::json::Records<R> records, const Unconverted& skipped,
                                              NameOf name_of, Convert convert) {
  std::vector<Out> out;
  out.reserve(records.read.size());
  for (const R& record : skipped.read(std::move(records))) {
    zt_core::Result<std::optional<Out>> converted = convert(record);
    if (!converted) {
      skipped.skip(std::invoke(name_of, record), converted.error());
      continue;
    }
    if (*converted) out.push_back(std::move(**converted));
  }
  return out;
}

namespace detail {
// Logs "Open order <id> of <symbol> left out: <error>" at warn under `log_target`.
void warn_unconverted_order(std::string_view log_target, std::string_view id, std::string_view symbol,
                            const zt_core::Error& error);
}  // namespace detail

// The open orders of a list that read (common::ListedReply has left out and named those that did not), each
// converted by `convert` to its unified order or an error: an order that does not convert (a contract listed
// since the instruments were loaded) is left out with one warning naming its id and symbol, every such order its
// own line, and the others are returned.
//
//   co_return common::converted_orders<Order>(std::move(reply->list), kLogTarget,
//       [](const GetOrderResult& r) { return std::pair{std::to_string(r.id), r.symbol}; }, convert);
template <class Out, class R, class NameOf, class Convert>
[[nodiscard]] std::vector<Out> converted_orders(std::vector<R> records, std::string_view log_target, NameOf name_of,
                                                Convert convert) {
  std::vector<Out> out;
  out.reserve(records.size());
  for (R& record : records) {
    const auto [id, symbol] = name_of(std::as_const(record));
    zt_core::Result<Out> converted = convert(std::move(record));
    if (!converted) {
      detail::warn_unconverted_order(log_target, id, symbol, converted.error());
      continue;
    }
    out.push_back(std::move(*converted));
  }
  return out;
}

// The records of a reply read whole (a call that asked for one symbol's position): the first record that
// `convert` refuses fails the call; nothing, as above, leaves a record out after its own warning.
template <class Out, class R, class Convert>
[[nodiscard]] zt_core::Result<std::vector<Out>> converted_all(const std::vector<R>& records, Convert convert) {
  std::vector<Out> out;
  out.reserve(records.size());
  for (const R& record : records) {
    zt_core::Result<std::optional<Out>> converted = convert(record);
    if (!converted) return zt_core::failed(converted);
    if (*converted) out.push_back(std::move(**converted));
  }
  return out;
}

}  // namespace zt_exchanges::common
