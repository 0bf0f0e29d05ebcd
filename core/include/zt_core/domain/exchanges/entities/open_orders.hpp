// An open-order list as a venue gave it: the orders that read, and each order its reading or its conversion left
// out, by the keys it names as the venue writes them, and why. Whether an order is still open is asked of the list,
// never of the orders it holds: an order it left out is not known to have ended.
//
//   auto listed = co_await rest->unified_get_open_orders(pair, std::nullopt);   // Result<UnifiedOpenOrders, …>
//   switch (listed->still_open({.order_id = "8401"})) { case StillOpen::NotKnown: /* look it up */ … }
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/domain/exchanges/entities/read_records.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"

namespace zt_core::domain::exchanges::entities {

// What names an order asked for: its id on the exchange, its client id, or both; empty where not known.
struct OrderKey {
  std::string order_id;
  std::string client_id;
};

// An order a list left out: its id, client id and symbol as the venue wrote them, each empty where it did not
// read (or the venue wrote none), and why it was left out.
struct LeftOutOrder {
  std::string order_id;
  std::string client_id;
  std::string symbol;
  std::string why;

  // Whether this record may be the order `key` names: unless both name an id and the ids differ, it may.
  [[nodiscard]] bool may_be(const OrderKey& key) const noexcept;
  // `"8401" of "BTCUSDT"`, or what of it read, for a line.
  [[nodiscard]] std::string name() const;
  bool operator==(const LeftOutOrder&) const = default;
};

enum class StillOpen : std::uint8_t { Yes, No, NotKnown };

// The part of a list that holds no order type: what it left out, and the answers that follow from it alone.
class LeftOutOrders : public LeftOutRecords<LeftOutOrder> {
 public:
  using LeftOutRecords::LeftOutRecords;

  // `No` for an order the list holds not and may not have left out; `NotKnown` where it may have.
  [[nodiscard]] StillOpen unlisted(const OrderKey& key) const noexcept;
  // The orders left out, named for a line: `"1" of "BTCUSDT" (its "price" does not read: …), …`.
  [[nodiscard]] std::string named() const;
  bool operator==(const LeftOutOrders&) const = default;
};

// The open orders of one list, in the venue's order. It offers the orders that read to be shown, and the answer to
// "is this order still open?": yes (listed), no (neither listed nor possibly among those left out) or not known.
// There is deliberately no `empty()`: a list that read no order may have left one out (`none_open()`).
template <class O>
class OpenOrderListing : public ReadRecords<O>, public LeftOutOrders {
 public:
  OpenOrderListing() = default;
  explicit OpenOrderListing(std::vector<O> orders, std::vector<LeftOutOrder> left_out = {})
      : ReadRecords<O>{std::move(orders)}, LeftOutOrders{std::move(left_out)} {}

  [[nodiscard]] StillOpen still_open(const OrderKey& key) const noexcept {
    for (const O& order : this->records_)
      if ((!key.order_id.empty() && order.exchange_order_id.value == key.order_id) ||
          (!key.client_id.empty() && order.client_order_id.value == key.client_id))
        return StillOpen::Yes;
    return unlisted(key);
  }
  // Whether the list holds no open order: `NotKnown` when it read none and left one out.
  [[nodiscard]] StillOpen none_open() const noexcept {
    if (!this->records_.empty()) return StillOpen::No;
    return this->complete() ? StillOpen::Yes : StillOpen::NotKnown;
  }

  // `more`'s orders and what it left out after this list's (a list given in pages or by several queries).
  void append(OpenOrderListing more) {
    this->records_.reserve(this->records_.size() + more.records_.size());
    for (O& order : more.records_) this->records_.push_back(std::move(order));
    for (LeftOutOrder& order : more.left_out_) left_out_.push_back(std::move(order));
  }
  // The same, but for what `more` holds of the orders this list read, by their exchange ids: an order two queries
  // met (a stop read among the stops, then among the orders it triggered into under its one id) is listed once,
  // as this list read it.
  void append_unlisted(OpenOrderListing more) {
    std::set<std::string_view> held;
    for (const O& order : this->records_) held.insert(order.exchange_order_id.value);
    OpenOrderListing rest;
    for (O& order : more.records_)
      if (!held.contains(order.exchange_order_id.value)) rest.records_.push_back(std::move(order));
    for (LeftOutOrder& order : more.left_out_)
      if (order.order_id.empty() || !held.contains(order.order_id)) rest.left_out_.push_back(std::move(order));
    append(std::move(rest));
  }
  // The same list, each order converted by `convert` (an order's unified fields without its raw record).
  template <class To, class Convert>
  [[nodiscard]] OpenOrderListing<To> map(Convert convert) const {
    std::vector<To> out;
    out.reserve(this->records_.size());
    for (const O& order : this->records_) out.push_back(convert(order));
    return OpenOrderListing<To>{std::move(out), left_out_};
  }
  bool operator==(const OpenOrderListing&) const = default;
};

using UnifiedOpenOrders = OpenOrderListing<UnifiedGetOrder>;

}  // namespace zt_core::domain::exchanges::entities
