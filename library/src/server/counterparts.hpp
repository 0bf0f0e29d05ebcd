// Which of a follower's own orders answers which of the leader's. A leader's cancel names the leader's order; the
// follower replays it on its own order, found here, and never sends the leader's id to its own account. The
// leader's answers and its orders' ends may come in any order against the followers' own answers (the order
// stream is often faster than a REST answer): each side waits here, bounded, for the other.
//
// A follower's order stays paired until it is known to have ended: its own stream says so, or a cancel of it
// succeeded. While one cancel of it is under way nothing else cancels it; a cancel that failed leaves it owed, and
// so does a copy of the leader's order the follower could not place: the follower tries what it owes again on a
// backoff and when its stream is back (see replay.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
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

// The order a placement's answer names: nullopt for a failed placement, nothing at all for another answer.
[[nodiscard]] std::optional<std::optional<strategy::OrderResponse>> placed_order(
    const strategy::StrategyResponse& response);

// An order of the follower's own that no longer answers an open order of the leader's, for the follower to cancel.
struct Settle {
  enum class Cause {
    LeaderFailed,     // the leader's placement it answers failed
    LeaderEnded,      // the leader's order ended other than filled (the exchange cancelled it, say)
    LeaderCancelled,  // the leader cancelled its order
    LeaderLost,       // the leader no longer follows its order: the exchange lists it neither open nor ended
    Unanswered,       // the leader's answer to the placement never came
  };
  Cause cause = Cause::LeaderEnded;
  std::string own_client_id;
  strategy::CurrencyPair symbol;
  std::string leader_id;  // the leader's order, when known
  OrderStatus leader_status = OrderStatus::Cancelled;
  double leader_filled = 0.0;

  // "ended unfilled", "ended partly filled (0.01 filled)", "failed": what became of the leader's order, for the log.
  [[nodiscard]] std::string leader_outcome() const;
  // "the leader's order X", or "the leader's placement" when no order of the leader's is known.
  [[nodiscard]] std::string leader_order() const;
};

// A copy of the leader's placement the follower could not place, owed until it is placed or not_to_copy says the
// leader's order went without one.
struct OwedCopy {
  std::shared_ptr<const strategy::StrategyRequest> request;
  strategy::CurrencyPair symbol;
  int refusals = 0;
};

// What a follower owes its account, taken for one try each.
struct Owed {
  std::vector<Settle> cancels;
  std::vector<OwedCopy> copies;
};

// The last few of something, each known by up to two ids (an order's client and exchange ids): one entry each,
// found by either id, the oldest going first past the bound it is given.
template <class Value>
class Recent {
 public:
  // Records `value` for the one known by `first` and `second` (either may be empty): a new entry, or the one
  // either id already names, which learns the other id.
  void put(const std::string& first, const std::string& second, Value value, std::size_t bound);
  [[nodiscard]] const Value* find(const std::string& id) const;
  void erase(const std::string& id);

 private:
  struct Entry {
    std::string ids[2];
    std::optional<Value> value;  // empty once erased
  };
  std::deque<Entry> entries_;
  std::uint64_t first_serial_ = 0;  // the serial of entries_.front()
  std::map<std::string, std::uint64_t> by_id_;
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
    // Set once the leader's order no longer stands open: the follower's order is owed a cancel.
    std::optional<Settle> settle;
    // One cancel of it is under way: nothing else cancels it meanwhile.
    bool cancelling = false;
    // Its cancels the exchange refused so far.
    int refusals = 0;
  };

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
  Recent<bool> ended_early_;
  // The leader's orders the follower did not copy or cancelled as soon as it placed its copy (they had ended by
  // then): a cancel of the leader's that follows finds nothing to do, and says nothing of it.
  Recent<bool> settled_on_placing_;
  // The copies it owes, oldest first.
  std::deque<OwedCopy> owed_copies_;
};

// The pairing of every follower's orders with the leader's, and what the server knows of the leader's orders.
//
// Its one limit, `kept`, is how many of the leader's orders it remembers, so that a follower up to that many
// requests behind still meets them: the leader's answers to its placements, the ends of its orders, and per
// follower its orders waiting for the leader's answer, its orders that ended before their answer, and the leader's
// orders it settled when it placed their copies. Each counts orders, whatever number of ids it keeps them under.
// One lock guards all of it; it is never held across an await.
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
  // The leader no longer follows its order (its trader gave up asking the exchange for it): it counts as ended
  // unfilled, and the followers' orders answering it are handed back to be cancelled.
  [[nodiscard]] Settles leader_lost(const std::string& client_id, const std::string& exchange_id,
                                    const std::vector<std::shared_ptr<Follower>>& followers);

  // The leader asked to cancel its order `leader_id` (either of its ids). A follower that has yet to copy that order
  // places no copy: the leader's cancel, replayed right after, would cancel it at once, and meanwhile it could fill.
  void leader_cancelling(const std::string& leader_id);
  // Asked before the follower copies the leader's placement `id`: what became of the leader's order when it is
  // already known to have ended without a fill, or to be cancelled by the leader (or the placement failed), so that
  // no copy of it is placed; nullopt when the copy is to be placed. The leader's cancel of it that may follow is
  // then passed over quietly.
  [[nodiscard]] std::optional<Settle> not_to_copy(Counterparts& follower, const strategy::RequestId& id);
  // "the leader's order X" for the leader's placement `id` once its answer named the order, else "the leader's
  // placement <id>", for the log.
  [[nodiscard]] std::string leader_order_of(const strategy::RequestId& id) const;
  // The follower placed `own` in answer to the leader's placement `id`: paired, or waiting for the leader's
  // answer, or handed back to be cancelled (the leader's placement failed, its order already ended, or an order
  // waiting longest was pushed out).
  [[nodiscard]] std::vector<Settle> own_placed(Counterparts& follower, const strategy::RequestId& id,
                                               const strategy::OrderResponse& own, const strategy::CurrencyPair& symbol);
  // An update of the follower's own order: one that ended answers nothing any more. One that is still open and owed
  // a cancel (an earlier one failed) is handed back to be cancelled again.
  [[nodiscard]] std::optional<Settle> own_updated(Counterparts& follower, const strategy::UnifiedOrderUpdate& update);

  // Takes the follower's order answering the leader's `leader_id` (either of its ids) for the one cancel it gets
  // now: nullopt when the follower holds none, or one is under way.
  [[nodiscard]] std::optional<Settle> take_answer_to(Counterparts& follower, const std::string& leader_id);
  // Whether the follower did not copy, or cancelled as soon as it placed it, its answer to the leader's `leader_id`.
  [[nodiscard]] bool settled_on_placing(const Counterparts& follower, const std::string& leader_id) const;
  // Takes the follower's order `own_client_id` for its cancel, when a settle still waits for it and no cancel of it
  // is under way.
  [[nodiscard]] bool take_settled(Counterparts& follower, const std::string& own_client_id);
  // Takes every order of the follower's that answers no open order of the leader's, and no cancel of which is under
  // way, for its cancel.
  [[nodiscard]] std::vector<Settle> take_out_of_line(Counterparts& follower);
  // The follower could not place its copy of the leader's placement: owed while the leader's order is open. Past
  // `kept` owed copies the oldest is given up and handed back, for the log.
  [[nodiscard]] std::optional<OwedCopy> owe_copy(Counterparts& follower, OwedCopy copy);
  // Everything the follower owes, taken for one try each: the cancels as take_out_of_line, and the copies.
  [[nodiscard]] Owed take_owed(Counterparts& follower);
  // Whether the follower still owes anything (a cancel under way does not count).
  [[nodiscard]] bool owes(const Counterparts& follower) const;
  // The cancel of the follower's order succeeded: it answers nothing any more.
  void own_cancelled(Counterparts& follower, const std::string& own_client_id);
  // The cancel of the follower's order failed: how many of its cancels were refused so far while it is still paired
  // (no update of its own told of its end meanwhile), in which case it stays owed a cancel; nullopt otherwise.
  [[nodiscard]] std::optional<int> cancel_failed(Counterparts& follower, const std::string& own_client_id);

 private:
  struct LeaderOrder {
    std::string client_id;
    std::string exchange_id;
  };
  struct End {
    OrderStatus status;
    double filled;
    bool lost = false;
  };
  [[nodiscard]] const End* end_of(const LeaderOrder& leader) const;
  // What becomes of a follower's order that answers `leader`: nullopt when it pairs (the leader's order is open).
  [[nodiscard]] std::optional<std::optional<Settle>> settled_by_end(const LeaderOrder& leader,
                                                                    const Counterparts::Own& own) const;
  // Pairs `own` with the leader's order. When that order already ended, the pair keeps its settle and the settle is
  // returned: taken for its cancel at once unless `keep_settled` (a settle the follower takes later, in its turn).
  [[nodiscard]] std::optional<Settle> pair_locked(Counterparts& follower, const LeaderOrder& leader,
                                                  Counterparts::Own own, bool keep_settled) const;
  // Links a pair for an order of the follower's that answers nothing open, taken for its cancel at once.
  static void link_cancelling(Counterparts& follower, Counterparts::Own own, const Settle& settle);
  [[nodiscard]] Settles settle_followers(const LeaderOrder& leader, const Settle& how,
                                         const std::vector<std::shared_ptr<Follower>>& followers);

  const std::size_t kept_;
  mutable std::mutex mutex_;
  std::map<strategy::RequestId, std::optional<LeaderOrder>> answers_;
  std::deque<strategy::RequestId> answer_order_;
  Recent<End> ends_;
  Recent<bool> cancels_asked_;  // by the id the leader's cancel named
};

}  // namespace kestrelia::server
