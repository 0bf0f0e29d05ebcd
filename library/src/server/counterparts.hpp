// Which of a follower's own orders answers which of the leader's. A leader's cancel names the leader's order; the
// follower replays it on its own order, found here, and never sends the leader's id to its own account.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrelia/strategy/request.hpp"

namespace kestrelia::server {

struct Follower;

class Counterparts {
 public:
  // The leader's order (known by its client and its exchange id) is answered by the follower's `own` order.
  void link(const strategy::OrderResponse& leader, const strategy::OrderResponse& own);
  // The client order id of the follower's order answering the leader's order `leader_id` (a client or an
  // exchange id of the leader's), while both are open.
  [[nodiscard]] std::optional<std::string> own_order(const std::string& leader_id) const;
  // An update of the leader's order: an id of it learnt on the way is kept, and an order that ended is forgotten.
  // Returns the client order id of the follower's order to cancel when the leader's ended unfilled (cancelled
  // other than by a request the follower replays: on the exchange's side, say).
  [[nodiscard]] std::optional<std::string> leader_update(const strategy::UnifiedOrderUpdate& update);
  // An update of the follower's own order: one that ended (filled, cancelled, rejected) answers nothing any more.
  void own_update(const strategy::UnifiedOrderUpdate& update);
  // The follower's order `own_client_id` ended (its cancel went through).
  void own_ended(const std::string& own_client_id);

 private:
  struct Pair {
    std::string leader_client_id;
    std::string leader_exchange_id;
    std::string own_client_id;
    std::string own_exchange_id;
  };
  void erase_locked(std::shared_ptr<Pair> pair);  // a copy: the maps' own may go on the way

  // Guards both maps; never held across an await.
  mutable std::mutex mutex_;
  // By each of the leader's ids, and by each of the follower's own: one pair, found from either side.
  std::map<std::string, std::shared_ptr<Pair>> by_leader_;
  std::map<std::string, std::shared_ptr<Pair>> by_own_;
};

// Whether an order in this status is over: nothing more can be done to it, so nothing answers it any more.
[[nodiscard]] bool ended(zt_core::domain::exchanges::entities::OrderStatus status);

// Pairs the followers' answers to one of the leader's placements with the leader's own answer, whichever comes
// first, and links the orders of each follower that placed one. Both sides wait at most kKept requests: an
// answer the other side never gives (a placement the leader's handler missed) does not pile up.
class Placements {
 public:
  static constexpr std::size_t kKept = 256;
  // A follower's order placed in answer to the leader's placement, and its pair.
  struct Answer {
    std::shared_ptr<Follower> follower;
    strategy::OrderResponse order;
    strategy::CurrencyPair symbol;
  };
  using Answers = std::vector<Answer>;

  // Also returns the orders to cancel, when the leader's placement had already failed.
  [[nodiscard]] Answers followers_answered(const strategy::RequestId& id, Answers answers);
  // The leader's answer to a placement: its order, or nothing when it failed. Returns the followers' orders that
  // answer a placement the leader does not hold (it failed), for the caller to cancel.
  [[nodiscard]] Answers leader_answered(const strategy::RequestId& id, std::optional<strategy::OrderResponse> order);

 private:
  // Links each follower's order to the leader's, or hands them back when the leader holds none.
  [[nodiscard]] static Answers settle(Answers answers, const std::optional<strategy::OrderResponse>& leader);

  std::deque<std::pair<strategy::RequestId, Answers>> followers_;
  std::deque<std::pair<strategy::RequestId, std::optional<strategy::OrderResponse>>> leader_;
};

}  // namespace kestrelia::server
