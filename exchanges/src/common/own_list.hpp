// A list the user's own call asks for (the account's positions, its open orders, its balances), read record by
// record: a record that does not read, or that reads and does not convert, is left out with one warning naming it
// and why, and the rest are returned, so one record of a value the venue added never hides the account's others.
// A call that asks for exactly one record (one order by id, one symbol's position) fails instead, naming what did
// not read: an order read whole, a position through own_positions, whatever the venue's reply holds beside it.
//
//   const common::Unconverted skipped{std::string{kLogTarget}, "Position"};   // one per call: one call, one warning
//   co_return common::own_positions(common::PositionsAsked::narrowed(pair),
//       std::move(*records), skipped, kPositions.error_prefix, &PositionInfo::symbol,
//       [&](const auto& record) -> zt_core::Result<std::optional<entities::UnifiedPosition>> { … });
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/error.hpp"
#include "zt_core/domain/exchanges/entities/open_orders.hpp"
#include "zt_core/domain/exchanges/entities/open_positions.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::common {

namespace detail {
// Logs "Open order <id> of <symbol> left out: <error>" at warn under `log_target`.
void warn_unconverted_order(std::string_view log_target, std::string_view id, std::string_view symbol,
                            const zt_core::Error& error);
}  // namespace detail

// The open orders of a list read order by order (common::ListedReply has left out and named those that did not
// read), each converted by `convert` to its unified order or an error: an order that does not convert (a contract
// listed since the instruments were loaded) is left out too, with one warning naming its id and symbol, every such
// order its own line, and the others are returned beside every order left out.
//
//   co_return common::converted_orders<Order>(std::move(*reply), kLogTarget,
//       [](const GetOrderResult& r) { return std::pair{std::to_string(r.id), r.symbol}; }, convert);
template <class Out, class R, class Keys, class NameOf, class Convert>
[[nodiscard]] zt_core::domain::exchanges::entities::OpenOrderListing<Out> converted_orders(
    ListedReply<R, Keys> reply, std::string_view log_target, NameOf name_of, Convert convert) {
  zt_core::domain::exchanges::entities::OpenOrderListing<Out> out{{}, std::move(reply.left_out)};
  for (R& record : reply.list) {
    // Copied before the record is moved into `convert`: a name that views the record would not outlive it.
    const auto named = name_of(std::as_const(record));
    const std::string id{named.first};
    const std::string symbol{named.second};
    zt_core::Result<Out> converted = convert(std::move(record));
    if (!converted) {
      detail::warn_unconverted_order(log_target, id, symbol, converted.error());
      out.leave_out({.order_id = id, .symbol = symbol, .why = converted.error().message()});
      continue;
    }
    out.add(std::move(*converted));
  }
  return out;
}

// The same of a list already converted once, each order converted again (to its size in another unit, say):
// one that does not convert is left out beside those `listed` left out.
template <class Out, class R, class NameOf, class Convert>
[[nodiscard]] zt_core::domain::exchanges::entities::OpenOrderListing<Out> converted_orders(
    zt_core::domain::exchanges::entities::OpenOrderListing<R> listed, std::string_view log_target, NameOf name_of,
    Convert convert) {
  std::vector<zt_core::domain::exchanges::entities::LeftOutOrder> left_out = listed.left_out();
  return converted_orders<Out>(
      ListedReply<R, void>{.list = std::move(listed).read(), .elements = 0, .left_out = std::move(left_out)},
      log_target, std::move(name_of), std::move(convert));
}

// Which records of a position reply the call asked for, each of which fails the call when it is left out: none
// (the account's every position), every one (a reply the venue narrowed to the symbol asked: Bybit, Binance, MEXC
// and BitMart answer a symbol with its records alone), or those of one contract among the account's (Gate.io lists
// the account whatever the pair). A record whose own name did not read may be any, so it is always asked for.
class PositionsAsked {
 public:
  [[nodiscard]] static PositionsAsked account() { return PositionsAsked{Scope::Account, {}}; }
  // The reply to a call narrowed to `asked` by the venue; the account's without it.
  template <class Pair>
  [[nodiscard]] static PositionsAsked narrowed(const std::optional<Pair>& asked) {
    return PositionsAsked{asked ? Scope::Reply : Scope::Account, {}};
  }
  // The records of `contract` (as the venue writes it) and of each contract it heads with a dash (an underlying's
  // options: "BTC_USDT" heads "BTC_USDT-20240628-60000-C"), among the account's; the account's without one.
  [[nodiscard]] static PositionsAsked among_account(std::optional<std::string> contract) {
    if (!contract) return account();
    return PositionsAsked{Scope::Contract, std::move(*contract)};
  }

  // Whether the call asked for a record named `name`.
  [[nodiscard]] bool asks(std::string_view name) const noexcept;
  // Whether a record named `name` that read belongs in the call's answer: every record of a reply the venue
  // narrowed or of the account's, only the asked contract's among the account's.
  [[nodiscard]] bool answers(std::string_view name) const noexcept { return scope_ != Scope::Contract || asks(name); }

 private:
  enum class Scope : unsigned char { Account, Reply, Contract };
  PositionsAsked(Scope scope, std::string contract) : scope_{scope}, contract_{std::move(contract)} {}
  Scope scope_;
  std::string contract_;
};

namespace detail {
// "<error_prefix>position of "BTC_USDT" does not read: record 0 (field `size`): …".
[[nodiscard]] zt_core::Error unread_position(std::string_view error_prefix, const zt_core::json::Unread& record);
}  // namespace detail

// The positions of a reply read record by record, each converted by `convert` to its unified value, nothing for a
// record of an instrument the client has not loaded (after known_position's warning), or an error. A record the
// call did not ask for that does not read or convert is left out with one warning under its name, kept by its name
// among what the list left out, and the rest are returned; one it asked for fails the call, naming it
// (`error_prefix` the route's, for a record that did not read), so a symbol's position that does not read is never
// told flat. Of the account's records a call that asked for one contract returns that contract's alone, as a venue
// that narrows its reply does.
template <class R, class NameOf, class Convert>
[[nodiscard]] zt_core::Result<zt_core::domain::exchanges::entities::OpenPositionListing> own_positions(
    const PositionsAsked& asked, zt_core::json::Records<R> records, const Unconverted& skipped,
    std::string_view error_prefix, NameOf name_of, Convert convert) {
  for (const zt_core::json::Unread& record : records.unread)
    if (asked.asks(record.name)) return std::unexpected(detail::unread_position(error_prefix, record));
  zt_core::domain::exchanges::entities::OpenPositionListing out;
  for (const zt_core::json::Unread& record : records.unread)
    if (asked.answers(record.name)) out.leave_out({.symbol = record.name, .why = zt_core::json::describe(record)});
  for (const R& record : skipped.read(std::move(records))) {
    zt_core::Result<std::optional<zt_core::domain::exchanges::entities::UnifiedPosition>> converted = convert(record);
    const auto& name = std::invoke(name_of, record);
    if (!converted) {
      if (asked.asks(name)) return zt_core::failed(converted);
      skipped.skip(name, converted.error());
      if (asked.answers(name)) out.leave_out({.symbol = std::string{name}, .why = converted.error().message()});
      continue;
    }
    if (!asked.answers(name)) continue;
    if (*converted)
      out.add(std::move(**converted));
    else
      out.leave_out({.symbol = std::string{name}, .why = "its symbol is not among the instruments loaded"});
  }
  return out;
}

}  // namespace zt_exchanges::common
