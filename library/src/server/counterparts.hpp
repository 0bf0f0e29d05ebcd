// Which of a follower's own orders answers which of the leader's. A leader's cancel names the leader's order; the
// follower replays it on its own order, found here, and never sends the leader's id to its own account. The
// leader's answers and its orders' ends may come in any order against the followers' own answers (the order
// stream is often faster than a REST answer): each side waits here, bounded, for the other.
//
// A follower's order stays paired until it is known to have ended: its own stream says so, a cancel of it
// succeeded, or a look-up found it ended or not there. While one call about it (a cancel, a look-up) is under way
// nothing else cancels it. Everything a follower owes its account lives here: a cancel that failed leaves its order
// owed a cancel, looked up before it is sent again (the first may have gone through); a copy whose placement got no
// answer is paired by the client id it was sent with and owed a look-up; a copy the follower could not place is
// owed as a whole. The follower tries what it owes again on a backoff, and at once when its exchange answers again
// (OwedClock in owed_clock.hpp, the tries in replay.cpp).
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

#include "kestrelia/server/server.hpp"
#include "kestrelia/strategy/request.hpp"

namespace kestrelia::server {

struct Follower;

using zt_core::domain::exchanges::entities::OrderStatus;

// Whether an order in this status is over: nothing more can be done to it, so nothing answers it any more.
[[nodiscard]] bool ended(OrderStatus status);

// The order a placement's answer names: nullopt for a failed placement, nothing at all for another answer.
[[nodiscard]] std::optional<std::optional<strategy::OrderResponse>> placed_order(
    const strategy::StrategyResponse& response);

// A cancel the follower owes its account: an order of its own that no longer answers an open order of the leader's.
struct OwedCancel {
  enum class Cause {
    LeaderFailed,     // the leader's placement it answers failed
    LeaderEnded,      // the leader's order ended other than filled (the exchange cancelled it, say)
    LeaderCancelled,  // the leader cancelled its order
    LeaderLost,       // the leader no longer follows its order: the exchange lists it neither open nor ended
    Unanswered,       // the leader's answer to the placement never came
    FollowerStopped,  // the follower placed it as it stopped: nothing would follow it
  };
  Cause cause = Cause::LeaderEnded;
  std::string own_client_id;
  strategy::CurrencyPair symbol;
  std::string leader_id;  // the leader's order, when known
  OrderStatus leader_status = OrderStatus::Cancelled;
  double leader_filled = 0.0;
  // Its cancels refused or unanswered so far: a cancel sent again is preceded by a look-up, since an earlier one
  // may have gone through. So is the cancel of a copy whose placement got no answer (`outcome_unknown`): it may not
  // stand.
  int refusals = 0;
  bool outcome_unknown = false;

  [[nodiscard]] bool look_first() const { return refusals > 0 || outcome_unknown; }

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
  // The client id it is sent with, kept from try to try: a copy that the exchange took after all refuses a second
  // one under the same id. Empty until its first try.
  std::string client_id;
  // Sized to what the leader's order filled before it ended: it stays when paired, as a copy of a filled order does.
  bool sized_to_fill = false;
};

// A copy whose placement got no answer (it may stand on the follower's account), owed a look-up by its client id.
struct OutcomeUnknownCopy {
  std::string own_client_id;
  strategy::CurrencyPair symbol;
  std::string leader_order;  // "the leader's order X", for the log
  OwedCopy copy;
};

// What a follower owes its account, taken for one try each.
struct Owed {
  std::vector<OwedCancel> cancels;
  std::vector<OwedCopy> copies;
  std::vector<OutcomeUnknownCopy> lookups;
};

// What an update of the follower's own order asks of the follower.
struct OwnUpdate {
  // Still open and owed a cancel (an earlier one failed): cancelled again, in the follower's turn.
  std::optional<OwedCancel> cancel;
  // It ended on a cancel of the leader's that has failed: its copy is owed again. The settle names both, for the log.
  std::optional<OwedCancel> copy_again;
};

// What became of the leader's placement before the follower copies it.
struct ToCopy {
  // No copy is placed: what became of the leader's order.
  std::optional<OwedCancel> skip;
  // The leader's order ended partly filled: a copy of this much only.
  std::optional<double> filled;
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
    // Its placement got no answer: whether it stands is known once its stream tells of it or a look-up finds it.
    bool outcome_unknown = false;
    // The copy it was placed as (null for an order placed otherwise), owed again should a look-up not find it, or
    // the leader's cancel it answered fail.
    std::shared_ptr<const OwedCopy> copy;
  };
  struct Pair {
    std::string leader_client_id;
    std::string leader_exchange_id;
    Own own;
    // Set once the leader's order no longer stands open: the follower's order is owed a cancel.
    std::optional<OwedCancel> settle;
    // One call about it (a cancel, a look-up) is under way: nothing else cancels it meanwhile.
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
  // The copies it cancelled when the leader asked to cancel their orders, by the leader's ids: owed again should
  // the leader's cancel fail.
  Recent<std::shared_ptr<const OwedCopy>> cancelled_on_request_;
  // Whether its account's orders can be looked up (FollowerAccount::find_order): a copy of unknown outcome is owed a
  // look-up.
  bool looks_up_ = false;

 public:
  void set_looks_up(bool looks_up) { looks_up_ = looks_up; }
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

  using OwedCancels = std::vector<std::pair<std::shared_ptr<Follower>, OwedCancel>>;

  // The leader's answer to its placement `id`: its order, or nothing when it failed. The followers' orders that
  // waited for it are paired, or handed back to be cancelled when the leader holds no open order for them. An
  // answer heard twice is taken once.
  [[nodiscard]] OwedCancels leader_answered(const strategy::RequestId& id, std::optional<strategy::OrderResponse> order,
                                            const std::vector<std::shared_ptr<Follower>>& followers);
  // An update of the leader's order: ids learnt on the way are kept; an order that ended is remembered, and the
  // followers' orders answering it are handed back to be cancelled unless it filled.
  [[nodiscard]] OwedCancels leader_updated(const strategy::UnifiedOrderUpdate& update,
                                           const std::vector<std::shared_ptr<Follower>>& followers);
  // The leader no longer follows its order (its trader gave up asking the exchange for it): it counts as ended
  // unfilled, and the followers' orders answering it are handed back to be cancelled.
  [[nodiscard]] OwedCancels leader_lost(const std::string& client_id, const std::string& exchange_id,
                                        const std::vector<std::shared_ptr<Follower>>& followers);

  // The leader asked, in its request `cancel_id`, to cancel its order `leader_id` (either of its ids). A follower
  // that has yet to copy that order places no copy: the leader's cancel, replayed right after, would cancel it at
  // once, and meanwhile it could fill.
  void leader_cancelling(const strategy::RequestId& cancel_id, const std::string& leader_id);
  // The leader's cancel `cancel_id` failed: its order may still stand. A follower that has yet to replay that cancel
  // passes it over; one that cancelled its copy on it owes that copy again, and is handed back to be woken, with the
  // leader's order for the log.
  [[nodiscard]] std::vector<std::pair<std::shared_ptr<Follower>, std::string>> leader_cancel_failed(
      const strategy::RequestId& cancel_id, const std::vector<std::shared_ptr<Follower>>& followers);
  // Whether the leader's cancel `cancel_id` is known to have failed.
  [[nodiscard]] bool cancel_failed_before(const strategy::RequestId& cancel_id) const;
  // Asked before the follower places `copy` of the leader's placement: no copy when the leader's order is already known
  // to have ended without a fill, or to be cancelled by the leader (or the placement failed), in which case the
  // leader's cancel of it that may follow is passed over quietly; a copy of what filled when it ended partly filled;
  // else the whole copy.
  [[nodiscard]] ToCopy to_copy(Counterparts& follower, const OwedCopy& copy);
  // "the leader's order X" for the leader's placement `id` once its answer named the order, else "the leader's
  // placement <id>", for the log.
  [[nodiscard]] std::string leader_order_of(const strategy::RequestId& id) const;
  // The follower placed `own` in answer to the leader's placement `id`: paired, or waiting for the leader's
  // answer, or handed back to be cancelled (the leader's placement failed, its order already ended, or an order
  // waiting longest was pushed out).
  [[nodiscard]] std::vector<OwedCancel> own_placed(Counterparts& follower, const strategy::RequestId& id,
                                                   const strategy::OrderResponse& own, const OwedCopy& copy);
  // The follower's copy `copy` of the leader's placement `id` got no answer: it may stand under its client id. It is
  // paired as a placed one is, and owed a look-up until its stream or a look-up tells whether it stands.
  [[nodiscard]] std::vector<OwedCancel> own_outcome_unknown(Counterparts& follower, const strategy::RequestId& id,
                                                   const OwedCopy& copy);
  // A look-up of the follower's copy of unknown outcome `own_client_id` found it (`order`), found it not there
  // (nullopt), or failed (`failed`, and it stays owed). A copy not there was not placed: handed back to be owed again.
  [[nodiscard]] std::optional<OwedCopy> own_looked_up(Counterparts& follower, const std::string& own_client_id,
                                                      const std::optional<OwnOrder>& order, bool failed);
  // An update of the follower's own order: one that ended answers nothing any more, and one that ended unfilled on
  // a cancel of the leader's is treated as that cancel's answer would be (own_cancelled), whichever of the two
  // comes first. One that is still open and owed a cancel (an earlier one failed) is handed back to be cancelled
  // again.
  [[nodiscard]] OwnUpdate own_updated(Counterparts& follower, const strategy::UnifiedOrderUpdate& update);

  // Takes the follower's order answering the leader's `leader_id` (either of its ids) for the one cancel it gets
  // now: nullopt when the follower holds none, or one is under way.
  [[nodiscard]] std::optional<OwedCancel> take_answer_to(Counterparts& follower, const std::string& leader_id);
  // Whether the follower did not copy, or cancelled as soon as it placed it, its answer to the leader's `leader_id`.
  [[nodiscard]] bool settled_on_placing(const Counterparts& follower, const std::string& leader_id) const;
  // Takes the follower's order `own_client_id` for its cancel, when a settle still waits for it and no cancel of it
  // is under way.
  [[nodiscard]] bool take_settled(Counterparts& follower, const std::string& own_client_id);
  // Takes every order of the follower's that answers no open order of the leader's, and no cancel of which is under
  // way, for its cancel.
  [[nodiscard]] std::vector<OwedCancel> take_out_of_line(Counterparts& follower);
  // The follower could not place its copy of the leader's placement: owed while the leader's order is open. Past
  // `kept` owed copies the oldest is given up and handed back, for the log.
  [[nodiscard]] std::optional<OwedCopy> owe_copy(Counterparts& follower, OwedCopy copy);
  // Everything the follower owes, taken for one try each: the cancels as take_out_of_line, the copies, and the look-ups
  // of its copies that got no answer. A stopping follower's last tries take each of those, whether its account's
  // orders can be looked up or not.
  [[nodiscard]] Owed take_owed(Counterparts& follower, bool stopping = false);
  // The follower placed `own` in answer to the leader's placement `id` as it stopped: owed a cancel.
  void own_orphaned(Counterparts& follower, const strategy::RequestId& id, const strategy::OrderResponse& own,
                    const strategy::CurrencyPair& symbol);
  // Whether the follower still owes anything (a cancel under way does not count).
  [[nodiscard]] bool owes(const Counterparts& follower) const;
  // The cancel of the follower's order succeeded, or a look-up found it ended or not there: it answers nothing any
  // more. When it was cancelled on a cancel of the leader's that then failed, its copy is owed again: true.
  bool own_cancelled(Counterparts& follower, const std::string& own_client_id);
  // The cancel of the follower's order failed: how many of its cancels were refused so far while it is still paired
  // (no update of its own told of its end meanwhile), in which case it stays owed a cancel; nullopt otherwise.
  [[nodiscard]] std::optional<int> cancel_failed(Counterparts& follower, const std::string& own_client_id);
  // What a try took (take_owed) and never came to, its exchange being away: owed as before, neither refused nor
  // looked up, the copies ahead of any owed since.
  void give_back(Counterparts& follower, Owed untried);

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
  [[nodiscard]] std::optional<std::optional<OwedCancel>> settled_by_end(const LeaderOrder& leader,
                                                                        const Counterparts::Own& own) const;
  // Pairs `own` with the leader's order. When that order already ended, the pair keeps its settle and the settle is
  // returned: taken for its cancel at once unless `keep_settled` (a settle the follower takes later, in its turn).
  [[nodiscard]] std::optional<OwedCancel> pair_locked(Counterparts& follower, const LeaderOrder& leader,
                                                      Counterparts::Own own, bool keep_settled) const;
  // own_placed and own_outcome_unknown: paired, waiting for the leader's answer, or handed back to be cancelled.
  [[nodiscard]] std::vector<OwedCancel> own_linked(Counterparts& follower, const strategy::RequestId& id,
                                                   Counterparts::Own own);
  // The follower's order `pair` answers nothing any more: unpaired. A copy cancelled on a cancel of the leader's is
  // kept, to be placed again should that cancel fail, or owed again at once when it failed already: true.
  bool unpair_locked(Counterparts& follower, const std::shared_ptr<Counterparts::Pair>& pair);
  // Links a pair for an order of the follower's that answers nothing open, taken for its cancel at once.
  static void link_cancelling(Counterparts& follower, Counterparts::Own own, const OwedCancel& settle);
  [[nodiscard]] OwedCancels settle_followers(const LeaderOrder& leader, const OwedCancel& how,
                                             const std::vector<std::shared_ptr<Follower>>& followers);

  const std::size_t kept_;
  mutable std::mutex mutex_;
  std::map<strategy::RequestId, std::optional<LeaderOrder>> answers_;
  std::deque<strategy::RequestId> answer_order_;
  Recent<End> ends_;
  Recent<bool> cancels_asked_;  // by the id the leader's cancel named
  // The leader's cancel requests, by their id's text: the order each named, until its answer is known.
  Recent<std::string> cancel_requests_;
  // The leader's cancels that failed, by their request id's text and by the order each named (the latter until the
  // leader asks again).
  Recent<bool> cancels_failed_;
};

}  // namespace kestrelia::server
