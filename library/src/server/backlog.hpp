// What a follower has yet to replay of the leader's requests, in the leader's order. The task that reads the
// leader's requests never waits for a follower: it hands each one on here, and each follower replays at its own
// pace. Past its capacity a follower is behind: what it has not replayed is skipped and counted, and the follower
// hears so once, to bring its orders back in line with the leader's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "counterparts.hpp"
#include "kestrelia/strategy/request.hpp"
#include "zt_core/asio.hpp"
#include "zt_core/sync/mpsc.hpp"

namespace kestrelia::server {

// The time has come for the follower to try again what it owes its account (OwedClock in state.hpp).
struct TryOwed {};

// A request of the leader's (one copy shared by every follower), an order of the follower's own to settle, a try of
// what it owes, or nothing (a wake-up for a follower that fell behind).
using Step = std::variant<std::monostate, std::shared_ptr<const strategy::StrategyRequest>, OwedCancel, TryOwed>;

// The leader's requests a follower skipped, by kind; `lost` were missed by the server itself (its request
// channel lagged), of unknown kinds.
struct Skipped {
  std::uint64_t placements = 0;
  std::uint64_t cancels = 0;
  std::uint64_t others = 0;
  std::uint64_t lost = 0;

  [[nodiscard]] std::uint64_t total() const { return placements + cancels + others + lost; }
  // "3 placements, 2 cancels, 1 other request, 4 requests the server missed"
  [[nodiscard]] std::string text() const;
};

class Backlog {
 public:
  explicit Backlog(std::size_t capacity);

  // The reader's side; neither waits.
  void push(Step step);
  // The server missed `count` of the leader's requests (its channel lagged): the follower is behind.
  void lost(std::uint64_t count);

  // The follower's side, one reader only: the next step, or, once the follower fell behind, what it skipped
  // (everything it had yet to replay then is dropped, so it goes on from the leader's present); nullopt once
  // cancelled.
  using Next = std::variant<Step, Skipped>;
  [[nodiscard]] asio::awaitable<std::optional<Next>> next();

 private:
  using Channel = std::pair<zt_core::sync::mpsc::Sender<Step>, zt_core::sync::mpsc::Receiver<Step>>;
  Backlog(std::size_t capacity, Channel channel);
  void count_locked(const Step& step);
  void fall_behind_locked();

  const std::size_t capacity_;
  zt_core::sync::mpsc::Sender<Step> tx_;
  zt_core::sync::mpsc::Receiver<Step> rx_;
  // Guards the three below; taken before the queue's own lock.
  std::mutex mutex_;
  std::size_t queued_ = 0;
  bool behind_ = false;
  Skipped skipped_;
};

}  // namespace kestrelia::server
