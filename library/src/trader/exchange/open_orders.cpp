// The live trader's open orders and the order of their states.
#include "trader/exchange/open_orders.hpp"

#include <algorithm>
#include <utility>

namespace kestrelia::trader::exchange {

namespace models = bybit::ws::models;

zt_exchanges::client::listener::Stamp venue_time(const models::private_::Order& record) {
  return zt_exchanges::client::listener::stamp_of_millis(record.updated_time);
}

OrderMark OrderMark::of(const models::private_::Order& record) {
  return OrderMark{record.order_id,     record.order_link_id, record.symbol,
                   record.cum_exec_qty, venue_time(record),   record.order_status};
}

bool is_open(models::OrderStatus status) noexcept {
  switch (status) {
    case models::OrderStatus::Created:
    case models::OrderStatus::New:
    case models::OrderStatus::PartiallyFilled:
    case models::OrderStatus::Untriggered:
    case models::OrderStatus::Triggered:
    case models::OrderStatus::Active: return true;
    case models::OrderStatus::Rejected:
    case models::OrderStatus::PartiallyFilledCancelled:
    case models::OrderStatus::Filled:
    case models::OrderStatus::Cancelled:
    case models::OrderStatus::Deactivated: return false;
  }
  // Reached only by a value outside the names above; it counts as closed.
  return false;
}

void OpenOrders::placing(std::string order_link_id, std::string symbol) {
  std::lock_guard lock{mutex_};
  OrderMark mark{std::string{}, order_link_id, std::move(symbol)};
  // A client id announced twice keeps its first entry and rank.
  placing_.try_emplace(std::move(order_link_id), Entry{std::move(mark), false, false, next_rank_++});
}

void OpenOrders::placed(std::string order_id, std::string order_link_id, std::string symbol) {
  std::lock_guard lock{mutex_};
  std::uint64_t rank = next_rank_;
  // The rank given by `placing` is carried over: announced as 4, the order stays 4 and the counter
  // does not move. Only an order that was not announced takes a fresh rank.
  if (const auto announced = placing_.find(order_link_id); announced != placing_.end()) {
    rank = announced->second.followed;
    placing_.erase(announced);
  } else {
    ++next_rank_;
  }
  OrderMark mark{order_id, std::move(order_link_id), std::move(symbol)};
  // Does nothing when the stream has already told of the order, so this blank mark cannot
  // overwrite its delivered state.
  by_id_.try_emplace(std::move(order_id), Entry{std::move(mark), false, false, rank});
}

void OpenOrders::not_placed(const std::string& order_link_id) {
  std::lock_guard lock{mutex_};
  placing_.erase(order_link_id);
}

bool OpenOrders::is_new(const OrderMark& mark) const {
  std::lock_guard lock{mutex_};
  const auto entry = by_id_.find(mark.order_id);
  // An order that was placed but never told has only a blank mark, so its first record is new
  // whatever it says.
  if (entry == by_id_.end() || !entry->second.told) return true;
  const OrderMark& last = entry->second.last;
  // Nothing follows a closed order's last state; before it, fills only grow, and between fills the time tells
  // where both records have one. Without it the content does: the venue gives no order then.
  if (entry->second.closed) return false;
  // After 2 filled, a record with 1 filled is an older state even if its time is later.
  if (mark.cum_exec_qty != last.cum_exec_qty) return mark.cum_exec_qty > last.cum_exec_qty;
  if (mark.updated && last.updated && *mark.updated != *last.updated) return *mark.updated > *last.updated;
  return mark.status != last.status;
}

void OpenOrders::delivered(const OrderMark& mark) {
  std::lock_guard lock{mutex_};
  // The stream may tell of a placement before its answer comes: the record names it from now on.
  std::uint64_t rank = next_rank_;
  // An empty client id matches no placement and is not looked up.
  const auto announced = mark.order_link_id.empty() ? placing_.end() : placing_.find(mark.order_link_id);
  if (announced != placing_.end()) rank = announced->second.followed;
  auto [entry, added] = by_id_.try_emplace(mark.order_id, Entry{mark, true, false, rank});
  if (added && announced == placing_.end()) ++next_rank_;
  // Left in `placing_`, the order would be listed twice by `held_open`, once without its id.
  if (announced != placing_.end()) placing_.erase(announced);
  entry->second.last = mark;
  entry->second.told = true;
  // The check on `closed` keeps an id from entering `closed_` twice, which would push it out
  // early.
  if (!is_open(mark.status) && !entry->second.closed) close(entry);
}

// The caller must hold `mutex_`, which cannot be locked twice by one thread. Closing one order
// more than kClosedKept drops the oldest closed one from both containers, so they stay in step.
void OpenOrders::close(std::map<std::string, Entry>::iterator entry) {
  entry->second.closed = true;
  closed_.push_back(entry->first);
  if (closed_.size() > kClosedKept) {
    by_id_.erase(closed_.front());
    closed_.pop_front();
  }
}

void OpenOrders::forget(const OrderMark& order) {
  std::lock_guard lock{mutex_};
  // No answer has named this order yet, so it can only be found by its client id.
  if (order.order_id.empty()) {
    placing_.erase(order.order_link_id);
    return;
  }
  const auto entry = by_id_.find(order.order_id);
  // A closed order is kept, so that late copies of its last record are still recognized and
  // `closed_` names no missing entry.
  if (entry != by_id_.end() && !entry->second.closed) by_id_.erase(entry);
}

std::vector<OrderMark> OpenOrders::held_open() const {
  std::lock_guard lock{mutex_};
  // The pointers lead into the two maps and hold only while the lock is kept; the marks are copied
  // out before it is released.
  std::vector<std::pair<std::uint64_t, const OrderMark*>> ranked;
  for (const auto& [id, entry] : by_id_)
    if (!entry.closed) ranked.emplace_back(entry.followed, &entry.last);
  for (const auto& [link_id, entry] : placing_) ranked.emplace_back(entry.followed, &entry.last);
  // Each map is ordered by id, so the ranks, drawn from one counter, are what restores the order
  // of following across both.
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<OrderMark> open;
  open.reserve(ranked.size());
  for (const auto& [rank, mark] : ranked) open.push_back(*mark);
  return open;
}

}  // namespace kestrelia::trader::exchange
