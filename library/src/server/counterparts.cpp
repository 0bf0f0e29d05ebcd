// The pairs of each follower's orders with the leader's, and what the server keeps of the leader's answers and
// ends until the followers' answers meet them.
#include "counterparts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "state.hpp"
#include "zt_core/text/escaped.hpp"
#include "zt_core/utils/uuid.hpp"

namespace kestrelia::server {

bool ended(OrderStatus status) {
  switch (status) {
    case OrderStatus::PartiallyFilledCancelled:
    case OrderStatus::Filled:
    case OrderStatus::Cancelled:
    case OrderStatus::Deactivated:
    case OrderStatus::Rejected:
      return true;
    default:
      return false;
  }
}

std::optional<std::optional<strategy::OrderResponse>> placed_order(const strategy::StrategyResponse& response) {
  const auto placed = [](const strategy::Reply<strategy::OrderResponse>& reply) {
    return reply ? std::optional<strategy::OrderResponse>{*reply} : std::nullopt;
  };
  if (const auto* open = std::get_if<strategy::response::Open>(&response)) return placed(open->response);
  if (const auto* order = std::get_if<strategy::response::Order>(&response)) return placed(order->response);
  return std::nullopt;
}

std::string OwedCancel::leader_outcome() const {
  switch (cause) {
    case Cause::LeaderFailed: return "failed";
    case Cause::Unanswered: return "was never answered";
    case Cause::FollowerStopped: return "was open as the follower stopped";
    case Cause::LeaderCancelled: return "was cancelled by the leader";
    case Cause::LeaderLost:
      return "is no longer followed by the leader (the exchange lists it neither as open nor in its history)";
    case Cause::LeaderEnded: break;
  }
  // Bybit's derivatives report a partly filled order that was cancelled as Cancelled with what it filled.
  if (leader_status == OrderStatus::PartiallyFilledCancelled || leader_filled > 0.0)
    return fmt::format("ended partly filled ({} filled)", leader_filled);
  if (leader_status == OrderStatus::Rejected) return "was rejected";
  if (leader_status == OrderStatus::Deactivated) return "was deactivated";
  return "ended unfilled";
}

std::string OwedCancel::leader_order() const {
  if (leader_id.empty()) return "the leader's placement";
  return "the leader's order " + zt_core::text::escaped_str(leader_id);
}

namespace counterparts {

// "the leader's order X" by the first of its ids known, or "the leader's placement" when neither is.
std::string leader_text(const std::string& client_id, const std::string& exchange_id) {
  const std::string& id = client_id.empty() ? exchange_id : client_id;
  if (id.empty()) return "the leader's placement";
  return "the leader's order " + zt_core::text::escaped_str(id);
}

}  // namespace counterparts

// ---- Recent -----------------------------------------------------------------------------------------------------

template <class Value>
void Recent<Value>::put(const std::string& first, const std::string& second, Value value, std::size_t bound) {
  const std::string* ids[] = {&first, &second};
  for (const std::string* id : ids) {
    auto known = id->empty() ? by_id_.end() : by_id_.find(*id);
    if (known == by_id_.end()) continue;
    const std::uint64_t serial = known->second;
    Entry& entry = entries_[serial - first_serial_];
    entry.value = std::move(value);
    for (const std::string* other : ids)
      for (std::string& slot : entry.ids)
        if (!other->empty() && slot.empty() && !by_id_.contains(*other)) {
          slot = *other;
          by_id_.emplace(*other, serial);
        }
    return;
  }
  const std::uint64_t serial = first_serial_ + entries_.size();
  entries_.push_back(Entry{{first, second}, std::move(value)});
  for (const std::string* id : ids)
    if (!id->empty()) by_id_.insert_or_assign(*id, serial);
  // Erased entries count too: the bound holds what was put last, whatever became of it since.
  while (entries_.size() > std::max<std::size_t>(bound, 1)) {
    for (const std::string& id : entries_.front().ids) {
      auto known = id.empty() ? by_id_.end() : by_id_.find(id);
      if (known != by_id_.end() && known->second == first_serial_) by_id_.erase(known);
    }
    entries_.pop_front();
    ++first_serial_;
  }
}

template <class Value>
const Value* Recent<Value>::find(const std::string& id) const {
  auto known = id.empty() ? by_id_.end() : by_id_.find(id);
  if (known == by_id_.end()) return nullptr;
  const Entry& entry = entries_[known->second - first_serial_];
  return entry.value ? &*entry.value : nullptr;
}

template <class Value>
void Recent<Value>::erase(const std::string& id) {
  auto known = id.empty() ? by_id_.end() : by_id_.find(id);
  if (known == by_id_.end()) return;
  Entry& entry = entries_[known->second - first_serial_];
  entry.value.reset();
  for (std::string& slot : entry.ids) {
    if (!slot.empty()) by_id_.erase(slot);
    slot.clear();
  }
}

// ---- Counterparts -----------------------------------------------------------------------------------------------

void Counterparts::link(std::shared_ptr<Pair> pair) {
  for (const std::string* id : {&pair->leader_client_id, &pair->leader_exchange_id})
    if (!id->empty()) by_leader_[*id] = pair;
  for (const std::string* id : {&pair->own.client_id, &pair->own.exchange_id})
    if (!id->empty()) by_own_[*id] = pair;
}

void Counterparts::erase(const std::shared_ptr<Pair>& held) {
  const std::shared_ptr<Pair> pair = held;
  for (const std::string* id : {&pair->leader_client_id, &pair->leader_exchange_id}) {
    auto found = by_leader_.find(*id);
    if (found != by_leader_.end() && found->second == pair) by_leader_.erase(found);
  }
  for (const std::string* id : {&pair->own.client_id, &pair->own.exchange_id}) {
    auto found = by_own_.find(*id);
    if (found != by_own_.end() && found->second == pair) by_own_.erase(found);
  }
}

std::shared_ptr<Counterparts::Pair> Counterparts::by_leader(const std::string& client_id,
                                                            const std::string& exchange_id) const {
  for (const std::string* id : {&client_id, &exchange_id})
    if (auto found = by_leader_.find(*id); !id->empty() && found != by_leader_.end()) return found->second;
  return nullptr;
}

std::shared_ptr<Counterparts::Pair> Counterparts::by_own(const std::string& client_id,
                                                         const std::string& exchange_id) const {
  for (const std::string* id : {&client_id, &exchange_id})
    if (auto found = by_own_.find(*id); !id->empty() && found != by_own_.end()) return found->second;
  return nullptr;
}

// ---- Pairing ----------------------------------------------------------------------------------------------------

const Pairing::End* Pairing::end_of(const LeaderOrder& leader) const {
  for (const std::string* id : {&leader.client_id, &leader.exchange_id})
    if (const End* end = ends_.find(*id)) return end;
  return nullptr;
}

std::optional<std::optional<OwedCancel>> Pairing::settled_by_end(const LeaderOrder& leader,
                                                                 const Counterparts::Own& own) const {
  const End* end = end_of(leader);
  if (end == nullptr) return std::nullopt;
  // A filled order of the leader's leaves the follower's to fill on its own account: nothing to cancel. So does one
  // that ended partly filled, for a copy sized to what it filled.
  if (end->status == OrderStatus::Filled || (own.copy && own.copy->sized_to_fill && end->filled > 0.0))
    return std::optional<OwedCancel>{};
  return OwedCancel{end->lost ? OwedCancel::Cause::LeaderLost : OwedCancel::Cause::LeaderEnded, own.client_id,
                    own.symbol, leader.client_id.empty() ? leader.exchange_id : leader.client_id, end->status,
                    end->filled};
}

std::optional<OwedCancel> Pairing::pair_locked(Counterparts& follower, const LeaderOrder& leader, Counterparts::Own own,
                                          bool keep_settled) const {
  auto settled = settled_by_end(leader, own);
  if (settled && !*settled) return std::nullopt;
  auto pair = std::make_shared<Counterparts::Pair>(
      Counterparts::Pair{leader.client_id, leader.exchange_id, std::move(own), settled ? *settled : std::nullopt});
  if (pair->settle && !keep_settled) {
    pair->cancelling = true;
    follower.settled_on_placing_.put(leader.client_id, leader.exchange_id, true, kept_);
  }
  follower.link(pair);
  return pair->settle;
}

void Pairing::link_cancelling(Counterparts& follower, Counterparts::Own own, const OwedCancel& settle) {
  auto pair = std::make_shared<Counterparts::Pair>(Counterparts::Pair{{}, {}, std::move(own), settle});
  pair->cancelling = true;
  follower.link(std::move(pair));
}

Pairing::OwedCancels Pairing::settle_followers(const LeaderOrder& leader, const OwedCancel& how,
                                               const std::vector<std::shared_ptr<Follower>>& followers) {
  OwedCancels out;
  for (const auto& follower : followers) {
    auto pair = follower->counterparts.by_leader(leader.client_id, leader.exchange_id);
    if (!pair || pair->settle) continue;
    OwedCancel settle = how;
    settle.own_client_id = pair->own.client_id;
    settle.symbol = pair->own.symbol;
    pair->settle = settle;
    out.emplace_back(follower, std::move(settle));
  }
  return out;
}

Pairing::OwedCancels Pairing::leader_answered(const strategy::RequestId& id,
                                              std::optional<strategy::OrderResponse> order,
                                              const std::vector<std::shared_ptr<Follower>>& followers) {
  std::optional<LeaderOrder> leader;
  if (order) leader = LeaderOrder{order->client_order_id.value, order->exchange_order_id.value};
  OwedCancels out;
  std::lock_guard lock{mutex_};
  if (answers_.contains(id)) return out;
  if (answers_.emplace(id, leader).second) answer_order_.push_back(id);
  while (answer_order_.size() > kept_) {
    answers_.erase(answer_order_.front());
    answer_order_.pop_front();
  }
  for (const auto& follower : followers) {
    auto& waiting = follower->counterparts.waiting_;
    auto found = std::find_if(waiting.begin(), waiting.end(), [&](const auto& entry) { return entry.first == id; });
    if (found == waiting.end()) continue;
    Counterparts::Own own = std::move(found->second);
    waiting.erase(found);
    // A copy of unknown outcome was owed no look-up while it waited (the follower's try found nothing to do and
    // let its clock rest); paired now, it is, and nothing else would set the clock going again.
    if (leader && own.outcome_unknown && follower->counterparts.looks_up_ && follower->owed)
      follower->owed->due_now();
    if (!leader) {
      OwedCancel settle{OwedCancel::Cause::LeaderFailed, own.client_id, own.symbol};
      follower->counterparts.link(
          std::make_shared<Counterparts::Pair>(Counterparts::Pair{{}, {}, std::move(own), settle}));
      out.emplace_back(follower, std::move(settle));
      continue;
    }
    if (auto settle = pair_locked(follower->counterparts, *leader, std::move(own), true))
      out.emplace_back(follower, std::move(*settle));
  }
  return out;
}

Pairing::OwedCancels Pairing::leader_updated(const strategy::UnifiedOrderUpdate& update,
                                             const std::vector<std::shared_ptr<Follower>>& followers) {
  std::lock_guard lock{mutex_};
  const LeaderOrder leader{update.client_order_id, update.exchange_order_id};
  if (!ended(update.status)) {
    // A cancel may name the order by an id its placement's answer did not carry.
    for (const auto& follower : followers) {
      auto& counterparts = follower->counterparts;
      auto pair = counterparts.by_leader(update.client_order_id, update.exchange_order_id);
      if (!pair || pair->settle) continue;
      for (auto [known, learnt] : {std::pair{&pair->leader_client_id, &update.client_order_id},
                                   std::pair{&pair->leader_exchange_id, &update.exchange_order_id}})
        if (known->empty() && !learnt->empty()) {
          *known = *learnt;
          counterparts.by_leader_[*known] = pair;
        }
    }
    return {};
  }
  ends_.put(update.client_order_id, update.exchange_order_id, End{update.status, update.filled_size}, kept_);
  if (update.status == OrderStatus::Filled) {
    for (const auto& follower : followers) {
      auto pair = follower->counterparts.by_leader(update.client_order_id, update.exchange_order_id);
      if (pair && !pair->settle) follower->counterparts.erase(pair);
    }
    return {};
  }
  OwedCancel how{OwedCancel::Cause::LeaderEnded, {}, {},
             update.client_order_id.empty() ? update.exchange_order_id : update.client_order_id, update.status,
             update.filled_size};
  return settle_followers(leader, how, followers);
}

Pairing::OwedCancels Pairing::leader_lost(const std::string& client_id, const std::string& exchange_id,
                                          const std::vector<std::shared_ptr<Follower>>& followers) {
  std::lock_guard lock{mutex_};
  const LeaderOrder leader{client_id, exchange_id};
  if (end_of(leader) == nullptr) ends_.put(client_id, exchange_id, End{OrderStatus::Cancelled, 0.0, true}, kept_);
  OwedCancel how{OwedCancel::Cause::LeaderLost, {}, {}, client_id.empty() ? exchange_id : client_id};
  return settle_followers(leader, how, followers);
}

void Pairing::leader_cancelling(const strategy::RequestId& cancel_id, const std::string& leader_id) {
  std::lock_guard lock{mutex_};
  // Asked again: an earlier failure of its cancel says nothing of this one.
  cancels_failed_.erase(leader_id);
  const std::string request = zt_core::utils::uuid_text(cancel_id);
  // Its failure came first (the answers are read beside the requests): nothing is cancelled on it.
  if (cancels_failed_.find(request) != nullptr) return;
  cancels_asked_.put(leader_id, {}, true, kept_);
  cancel_requests_.put(request, {}, leader_id, kept_);
}

std::vector<std::pair<std::shared_ptr<Follower>, std::string>> Pairing::leader_cancel_failed(
    const strategy::RequestId& cancel_id, const std::vector<std::shared_ptr<Follower>>& followers) {
  std::vector<std::pair<std::shared_ptr<Follower>, std::string>> out;
  std::lock_guard lock{mutex_};
  const std::string request = zt_core::utils::uuid_text(cancel_id);
  const std::string* named = cancel_requests_.find(request);
  cancels_failed_.put(request, {}, true, kept_);
  if (named == nullptr) return out;
  const std::string leader_id = *named;
  cancel_requests_.erase(request);
  // A copy of the leader's order, passed over while the cancel was asked, is placed again.
  cancels_asked_.erase(leader_id);
  for (const auto& follower : followers) {
    auto& cancelled = follower->counterparts.cancelled_on_request_;
    const auto* copy = cancelled.find(leader_id);
    if (copy == nullptr || !*copy) continue;
    OwedCopy again = **copy;
    // That id names a cancelled order now: the exchange would refuse it.
    again.client_id.clear();
    again.refusals = 0;
    cancelled.erase(leader_id);
    follower->counterparts.settled_on_placing_.erase(leader_id);
    follower->counterparts.owed_copies_.push_back(std::move(again));
    out.emplace_back(follower, leader_id);
  }
  // A follower whose cancel of its copy is still under way owes it again once that cancel went through.
  cancels_failed_.put(leader_id, {}, true, kept_);
  return out;
}

bool Pairing::cancel_failed_before(const strategy::RequestId& cancel_id) const {
  std::lock_guard lock{mutex_};
  return cancels_failed_.find(zt_core::utils::uuid_text(cancel_id)) != nullptr;
}

ToCopy Pairing::to_copy(Counterparts& follower, const OwedCopy& copy) {
  std::lock_guard lock{mutex_};
  auto answer = answers_.find(copy.request->id());
  if (answer == answers_.end()) return {};
  if (!answer->second) return {OwedCancel{OwedCancel::Cause::LeaderFailed}, std::nullopt};
  const LeaderOrder& leader = *answer->second;
  const std::string& leader_id = leader.client_id.empty() ? leader.exchange_id : leader.client_id;
  std::optional<OwedCancel> settle;
  if (const End* end = end_of(leader)) {
    // What filled, even in part, is copied: the leader traded it. Of an order that ended partly filled, only what
    // filled: a whole copy would be cancelled at once, and the follower would hold none of what the leader holds.
    if (end->status == OrderStatus::Filled) return {};
    if (end->filled > 0.0) return {std::nullopt, end->filled};
    settle = OwedCancel{end->lost ? OwedCancel::Cause::LeaderLost : OwedCancel::Cause::LeaderEnded, {}, {}, leader_id,
                    end->status, end->filled};
  } else if (cancels_asked_.find(leader.client_id) != nullptr || cancels_asked_.find(leader.exchange_id) != nullptr) {
    settle = OwedCancel{OwedCancel::Cause::LeaderCancelled, {}, {}, leader_id};
    // Placed after all should the leader's cancel fail.
    follower.cancelled_on_request_.put(leader.client_id, leader.exchange_id, std::make_shared<const OwedCopy>(copy),
                                       kept_);
  } else {
    return {};
  }
  follower.settled_on_placing_.put(leader.client_id, leader.exchange_id, true, kept_);
  return {std::move(settle), std::nullopt};
}

std::string Pairing::leader_order_of(const strategy::RequestId& id) const {
  std::lock_guard lock{mutex_};
  auto answer = answers_.find(id);
  if (answer != answers_.end() && answer->second) {
    const LeaderOrder& leader = *answer->second;
    return "the leader's order " +
           zt_core::text::escaped_str(leader.client_id.empty() ? leader.exchange_id : leader.client_id);
  }
  return "the leader's placement " + zt_core::utils::uuid_text(id);
}

std::vector<OwedCancel> Pairing::own_placed(Counterparts& follower, const strategy::RequestId& id,
                                            const strategy::OrderResponse& own_order, const OwedCopy& copy) {
  return own_linked(follower, id,
                    Counterparts::Own{own_order.client_order_id.value, own_order.exchange_order_id.value, copy.symbol,
                                      false, std::make_shared<const OwedCopy>(copy)});
}

std::vector<OwedCancel> Pairing::own_outcome_unknown(Counterparts& follower, const strategy::RequestId& id,
                                            const OwedCopy& copy) {
  return own_linked(follower, id,
                    Counterparts::Own{copy.client_id, {}, copy.symbol, true, std::make_shared<const OwedCopy>(copy)});
}

std::optional<OwedCopy> Pairing::own_looked_up(Counterparts& follower, const std::string& own_client_id,
                                               const std::optional<OwnOrder>& order, bool failed) {
  std::lock_guard lock{mutex_};
  auto pair = follower.by_own(own_client_id, {});
  if (!pair) return std::nullopt;
  pair->cancelling = false;
  if (failed || !pair->own.outcome_unknown) return std::nullopt;
  if (order && order->open) {
    pair->own.outcome_unknown = false;
    if (pair->own.exchange_id.empty() && !order->exchange_order_id.empty()) {
      pair->own.exchange_id = order->exchange_order_id;
      follower.by_own_[pair->own.exchange_id] = pair;
    }
    return std::nullopt;
  }
  follower.erase(pair);
  if (order || !pair->own.copy) return std::nullopt;
  // Not there: it was never placed. Placed again under the same client id, it can stand once at most.
  return *pair->own.copy;
}

std::vector<OwedCancel> Pairing::own_linked(Counterparts& follower, const strategy::RequestId& id,
                                            Counterparts::Own own) {
  std::vector<OwedCancel> settles;
  std::lock_guard lock{mutex_};
  auto& early = follower.ended_early_;
  if (early.find(own.client_id) != nullptr || early.find(own.exchange_id) != nullptr) {
    early.erase(own.client_id);
    early.erase(own.exchange_id);
    return settles;
  }
  auto answer = answers_.find(id);
  if (answer == answers_.end()) {
    follower.waiting_.emplace_back(id, std::move(own));
    if (follower.waiting_.size() > kept_) {
      Counterparts::Own oldest = std::move(follower.waiting_.front().second);
      follower.waiting_.pop_front();
      OwedCancel settle{OwedCancel::Cause::Unanswered, oldest.client_id, oldest.symbol};
      link_cancelling(follower, std::move(oldest), settle);
      settles.push_back(std::move(settle));
    }
    return settles;
  }
  if (!answer->second) {
    OwedCancel settle{OwedCancel::Cause::LeaderFailed, own.client_id, own.symbol};
    link_cancelling(follower, std::move(own), settle);
    settles.push_back(std::move(settle));
    return settles;
  }
  if (auto settle = pair_locked(follower, *answer->second, std::move(own), false))
    settles.push_back(std::move(*settle));
  return settles;
}

OwnUpdate Pairing::own_updated(Counterparts& follower, const strategy::UnifiedOrderUpdate& update) {
  std::lock_guard lock{mutex_};
  auto pair = follower.by_own(update.client_order_id, update.exchange_order_id);
  if (!ended(update.status)) {
    // A copy whose placement got no answer shows up: it stands, and follows the leader's order from now on.
    if (pair && pair->own.outcome_unknown) {
      pair->own.outcome_unknown = false;
      if (pair->own.exchange_id.empty() && !update.exchange_order_id.empty()) {
        pair->own.exchange_id = update.exchange_order_id;
        follower.by_own_[pair->own.exchange_id] = pair;
      }
    }
    if (pair && pair->settle && !pair->cancelling) return {pair->settle, std::nullopt};
    return {};
  }
  if (pair) {
    // Filled, the copy holds what the leader's order may go on to fill: nothing is owed again, whatever the
    // leader's cancel comes to.
    if (update.status == OrderStatus::Filled) {
      follower.erase(pair);
      return {};
    }
    // The stream may tell of a cancel before its answer does (Bybit's often does): the answer then finds nothing.
    if (unpair_locked(follower, pair)) return {std::nullopt, pair->settle};
    return {};
  }
  auto& waiting = follower.waiting_;
  auto found = std::find_if(waiting.begin(), waiting.end(), [&](const auto& entry) {
    const Counterparts::Own& own = entry.second;
    return (!own.client_id.empty() && own.client_id == update.client_order_id) ||
           (!own.exchange_id.empty() && own.exchange_id == update.exchange_order_id);
  });
  if (found != waiting.end()) {
    waiting.erase(found);
    return {};
  }
  follower.ended_early_.put(update.client_order_id, update.exchange_order_id, true, kept_);
  return {};
}

std::optional<OwedCancel> Pairing::take_answer_to(Counterparts& follower, const std::string& leader_id) {
  std::lock_guard lock{mutex_};
  auto pair = follower.by_leader(leader_id, {});
  if (!pair || pair->cancelling) return std::nullopt;
  if (!pair->settle)
    pair->settle = OwedCancel{OwedCancel::Cause::LeaderCancelled, pair->own.client_id, pair->own.symbol, leader_id};
  pair->cancelling = true;
  return pair->settle;
}

bool Pairing::settled_on_placing(const Counterparts& follower, const std::string& leader_id) const {
  std::lock_guard lock{mutex_};
  return follower.settled_on_placing_.find(leader_id) != nullptr;
}

bool Pairing::take_settled(Counterparts& follower, const std::string& own_client_id) {
  std::lock_guard lock{mutex_};
  auto pair = follower.by_own(own_client_id, {});
  if (!pair || !pair->settle || pair->cancelling) return false;
  pair->cancelling = true;
  return true;
}

std::vector<OwedCancel> Pairing::take_out_of_line(Counterparts& follower) {
  std::vector<OwedCancel> out;
  std::lock_guard lock{mutex_};
  for (const auto& entry : follower.by_own_) {
    Counterparts::Pair& pair = *entry.second;
    // Each pair is listed under each of the follower's ids: taken once.
    if (!pair.settle || pair.cancelling) continue;
    pair.cancelling = true;
    out.push_back(*pair.settle);
    out.back().refusals = pair.refusals;
    out.back().outcome_unknown = pair.own.outcome_unknown;
  }
  return out;
}

bool Pairing::own_cancelled(Counterparts& follower, const std::string& own_client_id) {
  std::lock_guard lock{mutex_};
  auto pair = follower.by_own(own_client_id, {});
  if (!pair) return false;
  return unpair_locked(follower, pair);
}

bool Pairing::unpair_locked(Counterparts& follower, const std::shared_ptr<Counterparts::Pair>& pair) {
  follower.erase(pair);
  if (!pair->settle || pair->settle->cause != OwedCancel::Cause::LeaderCancelled || !pair->own.copy) return false;
  const bool failed = cancels_failed_.find(pair->leader_client_id) != nullptr ||
                      cancels_failed_.find(pair->leader_exchange_id) != nullptr;
  if (!failed) {
    follower.cancelled_on_request_.put(pair->leader_client_id, pair->leader_exchange_id, pair->own.copy, kept_);
    return false;
  }
  OwedCopy again = *pair->own.copy;
  again.client_id.clear();
  again.refusals = 0;
  follower.owed_copies_.push_back(std::move(again));
  return true;
}

std::optional<int> Pairing::cancel_failed(Counterparts& follower, const std::string& own_client_id) {
  std::lock_guard lock{mutex_};
  auto pair = follower.by_own(own_client_id, {});
  if (!pair) return std::nullopt;
  pair->cancelling = false;
  return ++pair->refusals;
}

void Pairing::give_back(Counterparts& follower, Owed untried) {
  std::lock_guard lock{mutex_};
  for (const OwedCancel& settle : untried.cancels)
    if (auto pair = follower.by_own(settle.own_client_id, {})) pair->cancelling = false;
  for (const OutcomeUnknownCopy& copy : untried.lookups)
    if (auto pair = follower.by_own(copy.own_client_id, {})) pair->cancelling = false;
  follower.owed_copies_.insert(follower.owed_copies_.begin(), std::make_move_iterator(untried.copies.begin()),
                               std::make_move_iterator(untried.copies.end()));
}

std::optional<OwedCopy> Pairing::owe_copy(Counterparts& follower, OwedCopy copy) {
  std::lock_guard lock{mutex_};
  follower.owed_copies_.push_back(std::move(copy));
  if (follower.owed_copies_.size() <= kept_) return std::nullopt;
  OwedCopy oldest = std::move(follower.owed_copies_.front());
  follower.owed_copies_.pop_front();
  return oldest;
}

Owed Pairing::take_owed(Counterparts& follower, bool stopping) {
  Owed owed{take_out_of_line(follower), {}, {}};
  std::lock_guard lock{mutex_};
  if (follower.looks_up_ || stopping)
    for (const auto& entry : follower.by_own_) {
      Counterparts::Pair& pair = *entry.second;
      // One with a cancel owed is looked up on the way to its cancel.
      if (!pair.own.outcome_unknown || pair.settle || pair.cancelling) continue;
      pair.cancelling = true;
      owed.lookups.push_back(OutcomeUnknownCopy{pair.own.client_id, pair.own.symbol,
                                        counterparts::leader_text(pair.leader_client_id, pair.leader_exchange_id),
                                        pair.own.copy ? *pair.own.copy : OwedCopy{}});
    }
  // A copy of unknown outcome still waiting for the leader's answer gets its last try as a paired one does: what
  // the leader's answer would have said of it no longer matters once nothing follows it.
  if (stopping)
    std::erase_if(follower.waiting_, [&owed](auto& entry) {
      Counterparts::Own& own = entry.second;
      if (!own.outcome_unknown) return false;
      owed.lookups.push_back(OutcomeUnknownCopy{std::move(own.client_id), std::move(own.symbol),
                                        "the leader's placement " + zt_core::utils::uuid_text(entry.first),
                                        own.copy ? *own.copy : OwedCopy{}});
      return true;
    });
  owed.copies.assign(std::make_move_iterator(follower.owed_copies_.begin()),
                     std::make_move_iterator(follower.owed_copies_.end()));
  follower.owed_copies_.clear();
  return owed;
}

void Pairing::own_orphaned(Counterparts& follower, const strategy::RequestId& id, const strategy::OrderResponse& own,
                           const strategy::CurrencyPair& symbol) {
  std::lock_guard lock{mutex_};
  std::string leader_id;
  if (auto answer = answers_.find(id); answer != answers_.end() && answer->second)
    leader_id = answer->second->client_id.empty() ? answer->second->exchange_id : answer->second->client_id;
  Counterparts::Own own_order{own.client_order_id.value, own.exchange_order_id.value, symbol};
  OwedCancel settle{OwedCancel::Cause::FollowerStopped, own_order.client_id, symbol, std::move(leader_id)};
  follower.link(std::make_shared<Counterparts::Pair>(Counterparts::Pair{{}, {}, std::move(own_order), settle}));
}

bool Pairing::owes(const Counterparts& follower) const {
  std::lock_guard lock{mutex_};
  if (!follower.owed_copies_.empty()) return true;
  return std::any_of(follower.by_own_.begin(), follower.by_own_.end(), [&follower](const auto& entry) {
    const Counterparts::Pair& pair = *entry.second;
    return !pair.cancelling && (pair.settle || (pair.own.outcome_unknown && follower.looks_up_));
  });
}

}  // namespace kestrelia::server
