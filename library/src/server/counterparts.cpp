// The pairs of each follower's orders with the leader's, and what the server keeps of the leader's answers and
// ends until the followers' answers meet them.
#include "counterparts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "state.hpp"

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

std::string Settle::leader_outcome() const {
  switch (cause) {
    case Cause::LeaderFailed: return "failed";
    case Cause::Unanswered: return "was never answered";
    case Cause::LeaderEnded: break;
  }
  // Bybit's derivatives report a partly filled order that was cancelled as Cancelled with what it filled.
  if (leader_status == OrderStatus::PartiallyFilledCancelled || leader_filled > 0.0)
    return fmt::format("ended partly filled ({} filled)", leader_filled);
  if (leader_status == OrderStatus::Rejected) return "was rejected";
  if (leader_status == OrderStatus::Deactivated) return "was deactivated";
  return "ended unfilled";
}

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

template <class Key, class Value>
void Pairing::remember(std::map<Key, Value>& kept, std::deque<Key>& order, Key key, Value value) {
  if (kept.insert_or_assign(key, std::move(value)).second) order.push_back(std::move(key));
  while (order.size() > kept_) {
    kept.erase(order.front());
    order.pop_front();
  }
}

std::optional<std::optional<Settle>> Pairing::settled_by_end(const LeaderOrder& leader,
                                                             const Counterparts::Own& own) const {
  for (const std::string* id : {&leader.client_id, &leader.exchange_id}) {
    auto end = ends_.find(*id);
    if (id->empty() || end == ends_.end()) continue;
    // A filled order of the leader's leaves the follower's to fill on its own account: nothing to cancel.
    if (end->second.status == OrderStatus::Filled) return std::optional<Settle>{};
    return Settle{Settle::Cause::LeaderEnded, own.client_id, own.symbol, *id, end->second.status, end->second.filled};
  }
  return std::nullopt;
}

std::optional<Settle> Pairing::pair_locked(Counterparts& follower, const LeaderOrder& leader, Counterparts::Own own,
                                          bool keep_settled) const {
  auto settled = settled_by_end(leader, own);
  if (settled && !*settled) return std::nullopt;
  std::optional<Settle> settle = settled ? std::move(*settled) : std::nullopt;
  // A settle that waits for its turn in the follower's order keeps its pair, so that whatever comes first takes it.
  if (!settle || keep_settled) {
    follower.link(std::make_shared<Counterparts::Pair>(
        Counterparts::Pair{leader.client_id, leader.exchange_id, std::move(own), settle}));
    return settle;
  }
  for (const std::string* id : {&leader.client_id, &leader.exchange_id})
    if (!id->empty()) follower.settled_on_placing_.push_back(*id);
  // As many as the follower may have yet to replay: the leader's cancels of them may all be in its backlog.
  while (follower.settled_on_placing_.size() > 2 * kept_) follower.settled_on_placing_.pop_front();
  return settle;
}

Pairing::Settles Pairing::leader_answered(const strategy::RequestId& id,
                                          std::optional<strategy::OrderResponse> order,
                                          const std::vector<std::shared_ptr<Follower>>& followers) {
  std::optional<LeaderOrder> leader;
  if (order) leader = LeaderOrder{order->client_order_id.value, order->exchange_order_id.value};
  Settles out;
  std::lock_guard lock{mutex_};
  if (answers_.contains(id)) return out;
  remember(answers_, answer_order_, id, leader);
  for (const auto& follower : followers) {
    auto& waiting = follower->counterparts.waiting_;
    auto found = std::find_if(waiting.begin(), waiting.end(), [&](const auto& entry) { return entry.first == id; });
    if (found == waiting.end()) continue;
    Counterparts::Own own = std::move(found->second);
    waiting.erase(found);
    if (!leader) {
      Settle settle{Settle::Cause::LeaderFailed, own.client_id, own.symbol};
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

Pairing::Settles Pairing::leader_updated(const strategy::UnifiedOrderUpdate& update,
                                         const std::vector<std::shared_ptr<Follower>>& followers) {
  Settles out;
  std::lock_guard lock{mutex_};
  if (ended(update.status)) {
    const End end{update.status, update.filled_size};
    for (const std::string* id : {&update.client_order_id, &update.exchange_order_id})
      if (!id->empty()) remember(ends_, end_order_, *id, end);
  }
  for (const auto& follower : followers) {
    auto& counterparts = follower->counterparts;
    auto pair = counterparts.by_leader(update.client_order_id, update.exchange_order_id);
    if (!pair || pair->settle) continue;
    if (!ended(update.status)) {
      // A cancel may name the order by an id its placement's answer did not carry.
      for (auto [known, learnt] : {std::pair{&pair->leader_client_id, &update.client_order_id},
                                   std::pair{&pair->leader_exchange_id, &update.exchange_order_id}})
        if (known->empty() && !learnt->empty()) {
          *known = *learnt;
          counterparts.by_leader_[*known] = pair;
        }
      continue;
    }
    if (update.status == OrderStatus::Filled) {
      counterparts.erase(pair);
      continue;
    }
    pair->settle = Settle{Settle::Cause::LeaderEnded, pair->own.client_id, pair->own.symbol,
                          update.client_order_id.empty() ? update.exchange_order_id : update.client_order_id,
                          update.status, update.filled_size};
    out.emplace_back(follower, *pair->settle);
  }
  return out;
}

std::vector<Settle> Pairing::own_placed(Counterparts& follower, const strategy::RequestId& id,
                                        const strategy::OrderResponse& own_order,
                                        const strategy::CurrencyPair& symbol) {
  Counterparts::Own own{own_order.client_order_id.value, own_order.exchange_order_id.value, symbol};
  std::vector<Settle> settles;
  std::lock_guard lock{mutex_};
  auto& early = follower.ended_early_;
  const auto ended_early = std::find_if(early.begin(), early.end(), [&](const std::string& ended_id) {
    return ended_id == own.client_id || (!own.exchange_id.empty() && ended_id == own.exchange_id);
  });
  if (ended_early != early.end()) {
    early.erase(ended_early);
    return settles;
  }
  auto answer = answers_.find(id);
  if (answer == answers_.end()) {
    follower.waiting_.emplace_back(id, std::move(own));
    if (follower.waiting_.size() > Counterparts::kWaiting) {
      Counterparts::Own oldest = std::move(follower.waiting_.front().second);
      follower.waiting_.pop_front();
      settles.push_back(Settle{Settle::Cause::Unanswered, std::move(oldest.client_id), std::move(oldest.symbol)});
    }
    return settles;
  }
  if (!answer->second) {
    settles.push_back(Settle{Settle::Cause::LeaderFailed, std::move(own.client_id), std::move(own.symbol)});
    return settles;
  }
  if (auto settle = pair_locked(follower, *answer->second, std::move(own), false)) settles.push_back(std::move(*settle));
  return settles;
}

void Pairing::own_updated(Counterparts& follower, const strategy::UnifiedOrderUpdate& update) {
  if (!ended(update.status)) return;
  std::lock_guard lock{mutex_};
  if (auto pair = follower.by_own(update.client_order_id, update.exchange_order_id)) {
    follower.erase(pair);
    return;
  }
  auto& waiting = follower.waiting_;
  auto found = std::find_if(waiting.begin(), waiting.end(), [&](const auto& entry) {
    const Counterparts::Own& own = entry.second;
    return (!own.client_id.empty() && own.client_id == update.client_order_id) ||
           (!own.exchange_id.empty() && own.exchange_id == update.exchange_order_id);
  });
  if (found != waiting.end()) {
    waiting.erase(found);
    return;
  }
  const std::string& id = update.client_order_id.empty() ? update.exchange_order_id : update.client_order_id;
  if (id.empty()) return;
  follower.ended_early_.push_back(id);
  if (follower.ended_early_.size() > Counterparts::kEndsKept) follower.ended_early_.pop_front();
}

std::optional<std::string> Pairing::take_answer_to(Counterparts& follower, const std::string& leader_id) {
  std::lock_guard lock{mutex_};
  auto pair = follower.by_leader(leader_id, {});
  if (!pair) return std::nullopt;
  follower.erase(pair);
  return pair->own.client_id;
}

bool Pairing::settled_on_placing(const Counterparts& follower, const std::string& leader_id) const {
  std::lock_guard lock{mutex_};
  const auto& settled = follower.settled_on_placing_;
  return std::find(settled.begin(), settled.end(), leader_id) != settled.end();
}

bool Pairing::take_settled(Counterparts& follower, const std::string& own_client_id) {
  std::lock_guard lock{mutex_};
  auto pair = follower.by_own(own_client_id, {});
  if (!pair || !pair->settle) return false;
  follower.erase(pair);
  return true;
}

std::vector<Settle> Pairing::take_out_of_line(Counterparts& follower) {
  std::vector<Settle> out;
  std::lock_guard lock{mutex_};
  std::vector<std::shared_ptr<Counterparts::Pair>> settled;
  for (const auto& entry : follower.by_own_)
    if (entry.second->settle && std::find(settled.begin(), settled.end(), entry.second) == settled.end())
      settled.push_back(entry.second);
  for (const auto& pair : settled) {
    follower.erase(pair);
    out.push_back(*pair->settle);
  }
  return out;
}

}  // namespace kestrelia::server
