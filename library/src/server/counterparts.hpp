// Which of a follower's own orders answers which of the leader's. A leader's cancel names the leader's order; the
// follower replays it on its own order, found here, and never sends the leader's id to its own account. The
// leader's answers and its orders' ends may come in any order against the followers' own answers (the order
// stream is often faster than a REST answer): each side waits here, bounded, for the other.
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

using zt_core::domain::exchanges::entities::OrderStatus;

// Whether an order in this status is over: nothing more can be done to it, so nothing answers it any more.
[[nodiscard]] bool ended(OrderStatus status);

// An order of the follower's own that no longer answers an open order of the leader's, for the follower to cancel.
struct Settle {
  enum class Cause {
    LeaderFailed,  // the leader's placement it answers failed
    LeaderEnded,   // the leader's order ended other than filled (the exchange cancelled it, say)
    Unanswered,    // the leader's answer to the placement never came
  };
  Cause cause = Cause::LeaderEnded;
  std::string own_client_id;
  strategy::CurrencyPair symbol;
  std::string leader_id;  // LeaderEnded: the leader's order
  OrderStatus leader_status = OrderStatus::Cancelled;
  double leader_filled = 0.0;

  // "ended unfilled", "ended partly filled (0.01)", "failed": what became of the leader's order, for the log.
  [[nodiscard]] std::string leader_outcome() const;
};

// One follower's orders as they answer the leader's. Touched only through Pairing, under its lock.
class Counterparts {
 private:
  friend class Pairing;
  struct Own {
    std::string client_id;
    std::string exchange_id;
    strategy::CurrencyPair symbol;
  };
  struct Pair {
    std::string leader_client_id;
    std::string leader_exchange_id;
    Own own;
    // Set once the leader's order no longer stands open: the follower's order then waits for its cancel.
    std::optional<Settle> settle;
  };
  // Bounds of what waits for the other side; the oldest goes first.
  static constexpr std::size_t kWaiting = 256;
  static constexpr std::size_t kEndsKept = 64;

  void link(std::shared_ptr<Pair> pair);
  void erase(const std::shared_ptr<Pair>& pair);  // by value: the maps' own copy may go on the way
  [[nodiscard]] std::shared_ptr<Pair> by_leader(const std::string& client_id, const std::string& exchange_id) const;
  [[nodiscard]] std::shared_ptr<Pair> by_own(const std::string& client_id, const std::string& exchange_id) const;

  // By each of the leader's ids, and by each of the follower's own: one pair, found from either side.
  std::map<std::string, std::shared_ptr<Pair>> by_leader_;
  std::map<std::string, std::shared_ptr<Pair>> by_own_;
  // The follower's orders placed in answer to a placement the leader has not answered yet.
  std::deque<std::pair<strategy::RequestId, Own>> waiting_;
  // The follower's orders that ended before their own placement's answer paired them (their stream was faster).
  std::deque<std::string> ended_early_;
  // The leader's orders that had ended by the time the follower's answer to them was placed: a cancel of the
  // leader's that follows finds the follower's answer already cancelled.
  std::deque<std::string> settled_on_placing_;
};

// The pairing of every follower's orders with the leader's, and what the server knows of the leader's orders:
// its answers to its placements and which of its orders ended, each kept for the last `kept` (so that a follower
// up to that far behind still finds them). One lock guards all of it; it is never held across an await.
class Pairing {
 public:
  static constexpr std::size_t kMinKept = 256;
  explicit Pairing(std::size_t kept) : kept_{kept} {}

  using Settles = std::vector<std::pair<std::shared_ptr<Follower>, Settle>>;

  // The leader's answer to its placement `id`: its order, or nothing when it failed. The followers' orders that
  // waited for it are paired, or handed back to be cancelled when the leader holds no open order for them. An
  // answer heard twice is taken once.
  [[nodiscard]] Settles leader_answered(const strategy::RequestId& id, std::optional<strategy::OrderResponse> order,
                                        const std::vector<std::shared_ptr<Follower>>& followers);
  // An update of the leader's order: ids learnt on the way are kept; an order that ended is remembered, and the
  // followers' orders answering it are handed back to be cancelled unless it filled.
  [[nodiscard]] Settles leader_updated(const strategy::UnifiedOrderUpdate& update,
                                       const std::vector<std::shared_ptr<Follower>>& followers);

  // The follower placed `own` in answer to the leader's placement `id`: paired, or waiting for the leader's
  // answer, or handed back to be cancelled (the leader's placement failed, its order already ended, or an order
  // waiting longest was pushed out).
  [[nodiscard]] std::vector<Settle> own_placed(Counterparts& follower, const strategy::RequestId& id,
                                               const strategy::OrderResponse& own, const strategy::CurrencyPair& symbol);
  // An update of the follower's own order: one that ended answers nothing any more.
  void own_updated(Counterparts& follower, const strategy::UnifiedOrderUpdate& update);

  // Takes the follower's order answering the leader's `leader_id` (either of its ids) out of the pairing, for
  // the one cancel it gets: nullopt when the follower holds none.
  [[nodiscard]] std::optional<std::string> take_answer_to(Counterparts& follower, const std::string& leader_id);
  // Whether the follower cancelled its answer to the leader's `leader_id` as soon as it placed it (that order of
  // the leader's had ended by then).
  [[nodiscard]] bool settled_on_placing(const Counterparts& follower, const std::string& leader_id) const;
  // Takes the follower's order `own_client_id` out, when a settle still waits for it.
  [[nodiscard]] bool take_settled(Counterparts& follower, const std::string& own_client_id);
  // Takes out every order of the follower's that answers no open order of the leader's.
  [[nodiscard]] std::vector<Settle> take_out_of_line(Counterparts& follower);

 private:
  struct LeaderOrder {
    std::string client_id;
    std::string exchange_id;
  };
  struct End {
    OrderStatus status;
    double filled;
  };
  // What becomes of a follower's order that answers `leader`: nullopt when it pairs (the leader's order is open).
  [[nodiscard]] std::optional<std::optional<Settle>> settled_by_end(const LeaderOrder& leader,
                                                                    const Counterparts::Own& own) const;
  // Pairs `own` with the leader's order, or returns its settle when that order already ended (kept with its pair
  // when `keep_settled`, for a settle the follower takes later).
  [[nodiscard]] std::optional<Settle> pair_locked(Counterparts& follower, const LeaderOrder& leader,
                                                  Counterparts::Own own, bool keep_settled) const;
  template <class Key, class Value>
  void remember(std::map<Key, Value>& kept, std::deque<Key>& order, Key key, Value value);

  const std::size_t kept_;
  mutable std::mutex mutex_;
  std::map<strategy::RequestId, std::optional<LeaderOrder>> answers_;
  std::deque<strategy::RequestId> answer_order_;
  std::map<std::string, End> ends_;  // by each of the leader's ids
  std::deque<std::string> end_order_;
};

}  // namespace kestrelia::server
