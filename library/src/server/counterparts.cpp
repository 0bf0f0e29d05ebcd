// The pairs of a follower's orders with the leader's, and the pairing of the followers' answers to a placement
// with the leader's answer.
#include "counterparts.hpp"

#include <algorithm>

#include "state.hpp"

namespace kestrelia::server {

using zt_core::domain::exchanges::entities::OrderStatus;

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

void Counterparts::link(const strategy::OrderResponse& leader, const strategy::OrderResponse& own) {
  auto pair = std::make_shared<Pair>(Pair{leader.client_order_id.value, leader.exchange_order_id.value,
                                          own.client_order_id.value, own.exchange_order_id.value});
  std::lock_guard lock{mutex_};
  for (const std::string* id : {&pair->leader_client_id, &pair->leader_exchange_id})
    if (!id->empty()) by_leader_[*id] = pair;
  for (const std::string* id : {&pair->own_client_id, &pair->own_exchange_id})
    if (!id->empty()) by_own_[*id] = pair;
}

std::optional<std::string> Counterparts::own_order(const std::string& leader_id) const {
  std::lock_guard lock{mutex_};
  auto found = by_leader_.find(leader_id);
  if (found == by_leader_.end() || found->second->own_client_id.empty()) return std::nullopt;
  return found->second->own_client_id;
}

std::optional<std::string> Counterparts::leader_update(const strategy::UnifiedOrderUpdate& update) {
  std::lock_guard lock{mutex_};
  auto found = by_leader_.find(update.client_order_id);
  if (found == by_leader_.end()) found = by_leader_.find(update.exchange_order_id);
  if (found == by_leader_.end()) return std::nullopt;
  auto pair = found->second;
  if (ended(update.status)) {
    erase_locked(pair);
    if (update.status == OrderStatus::Filled || pair->own_client_id.empty()) return std::nullopt;
    return pair->own_client_id;
  }
  // A cancel may name the order by an id its placement's answer did not carry.
  for (auto [known, learnt] : {std::pair{&pair->leader_client_id, &update.client_order_id},
                               std::pair{&pair->leader_exchange_id, &update.exchange_order_id}})
    if (known->empty() && !learnt->empty()) {
      *known = *learnt;
      by_leader_[*known] = pair;
    }
  return std::nullopt;
}

void Counterparts::own_update(const strategy::UnifiedOrderUpdate& update) {
  if (!ended(update.status)) return;
  std::lock_guard lock{mutex_};
  auto found = by_own_.find(update.client_order_id);
  if (found == by_own_.end()) found = by_own_.find(update.exchange_order_id);
  if (found != by_own_.end()) erase_locked(found->second);
}

void Counterparts::own_ended(const std::string& own_client_id) {
  std::lock_guard lock{mutex_};
  auto found = by_own_.find(own_client_id);
  if (found != by_own_.end()) erase_locked(found->second);
}

void Counterparts::erase_locked(std::shared_ptr<Pair> pair) {
  for (const std::string* id : {&pair->leader_client_id, &pair->leader_exchange_id}) {
    auto found = by_leader_.find(*id);
    if (found != by_leader_.end() && found->second == pair) by_leader_.erase(found);
  }
  for (const std::string* id : {&pair->own_client_id, &pair->own_exchange_id}) {
    auto found = by_own_.find(*id);
    if (found != by_own_.end() && found->second == pair) by_own_.erase(found);
  }
}

Placements::Answers Placements::followers_answered(const strategy::RequestId& id, Answers answers) {
  auto leader = std::find_if(leader_.begin(), leader_.end(), [&](const auto& entry) { return entry.first == id; });
  if (leader != leader_.end()) {
    auto order = std::move(leader->second);
    leader_.erase(leader);
    return settle(std::move(answers), order);
  }
  if (answers.empty()) return {};
  followers_.emplace_back(id, std::move(answers));
  if (followers_.size() > kKept) followers_.pop_front();
  return {};
}

Placements::Answers Placements::leader_answered(const strategy::RequestId& id,
                                                std::optional<strategy::OrderResponse> order) {
  auto followers =
      std::find_if(followers_.begin(), followers_.end(), [&](const auto& entry) { return entry.first == id; });
  if (followers != followers_.end()) {
    auto answers = std::move(followers->second);
    followers_.erase(followers);
    return settle(std::move(answers), order);
  }
  leader_.emplace_back(id, std::move(order));
  if (leader_.size() > kKept) leader_.pop_front();
  return {};
}

Placements::Answers Placements::settle(Answers answers, const std::optional<strategy::OrderResponse>& leader) {
  if (!leader) return answers;
  for (const Answer& answer : answers) answer.follower->counterparts.link(*leader, answer.order);
  return {};
}

}  // namespace kestrelia::server
