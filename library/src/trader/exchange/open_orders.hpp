// The orders the live trader holds open, as its order stream last told them: what it re-reads from the exchange
// once the stream logs in again, and what tells a record the trader has already delivered (a duplicate or an older
// state) from a new one. Shared by the stream's reader, which records what it delivers, and the trader's
// placements, which record an order under its client id before it is sent (so that a re-read running while the
// placement's answer is on its way still looks for it); its own lock guards it, since the two run on different
// tasks.
//
//   if (orders.is_new(mark)) { publish(update); orders.delivered(mark); }
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bybit/ws/models/private.hpp"
#include "zt_exchanges/client/listed.hpp"

namespace kestrelia::trader::exchange {

// What tells one state of an order from another: its filled quantity, then its time, then its status.
struct OrderMark {
  std::string order_id;
  std::string order_link_id;
  std::string symbol;
  double cum_exec_qty = 0.0;
  // The venue's time of the record, none where it gives none (venue_time).
  zt_exchanges::client::listener::Stamp updated;
  bybit::ws::models::OrderStatus status = bybit::ws::models::OrderStatus::New;

  static OrderMark of(const bybit::ws::models::private_::Order& record);
};

// The venue's time of an order record, read as every record's venue time is (client::listener::stamp_of_millis):
// Bybit writes "updatedTime" "0" on some of its cancels, and a time of 0 taken for one (the epoch) would make the
// cancel older than the order's first state and never told.
[[nodiscard]] zt_exchanges::client::listener::Stamp venue_time(const bybit::ws::models::private_::Order& record);

// Whether an order in `status` can still change (fill, be cancelled, trigger).
[[nodiscard]] bool is_open(bybit::ws::models::OrderStatus status) noexcept;

class OpenOrders {
 public:
  // How many closed orders are remembered, so that a late copy of their last record is still known as one.
  static constexpr std::size_t kClosedKept = 1024;

  // An order the trader is about to send: followed under its client id from now on, until its answer names it.
  void placing(std::string order_link_id, std::string symbol);
  // The answer to a placement: the order is followed under its id from now on, unless the stream told of it
  // first; a placement announced with `placing` keeps its place in the order of following.
  void placed(std::string order_id, std::string order_link_id, std::string symbol);
  // A placement the exchange did not take: no longer followed.
  void not_placed(const std::string& order_link_id);
  // True when `mark` is a later state of its order than the last delivered one, or its order's first: more of it
  // filled, a later time by the venue's clock, or, where either record has no time, another status (a repeat of
  // the last state is not new).
  [[nodiscard]] bool is_new(const OrderMark& mark) const;
  // Records `mark` as its order's last delivered state; a closed order stops being held open.
  void delivered(const OrderMark& mark);
  // An order the exchange no longer knows (by its id, or by its client id while no answer named it): no longer
  // held open.
  void forget(const OrderMark& order);
  // The orders held open, in the order they were first followed; one whose placement no answer has named yet has
  // no `order_id`.
  [[nodiscard]] std::vector<OrderMark> held_open() const;

 private:
  struct Entry {
    OrderMark last;
    bool told = false;  // a record of it was delivered (an order only placed has none)
    bool closed = false;
    std::uint64_t followed = 0;  // the rank of its first appearance
  };
  void close(std::map<std::string, Entry>::iterator entry);

  mutable std::mutex mutex_;
  std::map<std::string, Entry> by_id_;  // guarded by mutex_
  // Guarded by mutex_: the placements no answer or record has named yet, by client id.
  std::map<std::string, Entry, std::less<>> placing_;
  std::deque<std::string> closed_;      // guarded by mutex_: the closed orders still kept, oldest first
  std::uint64_t next_rank_ = 0;         // guarded by mutex_
};

// Where a placed order is followed, so that it is read back after an outage even when the stream never told of it:
// nowhere (no `orders`) while the stream is not open.
struct Following {
  std::shared_ptr<OpenOrders> orders;
  std::string symbol;  // the exchange's own symbol text
};

}  // namespace kestrelia::trader::exchange
