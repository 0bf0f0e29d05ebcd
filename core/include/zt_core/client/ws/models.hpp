// What the exchange websocket client queues and how it retries: the outgoing message with its purpose, the
// retry count, the reconnect options of its reconnecting stream, and the settings a connector passes for
// subscriptions and heartbeats.
//
//   ReconnectOptions options;                            // five waits of 100 ms, callbacks that do nothing
//   options.keep_reconnecting = utils::BackoffPolicy{};  // losses: 1 s, 2 s, 4 s … 60 s, without end
//   options.hijack_on_connect_callback([] { ... });      // runs first on every connection, then the earlier one
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "zt_core/client/ws/frame.hpp"
#include "zt_core/utils/backoff.hpp"

namespace zt_core::client::ws::models {

using Duration = std::chrono::steady_clock::duration;

// Why a frame is sent; it chooses the writer's log line and nothing else.
enum class WsMessageKind : unsigned char { Heartbeat, Authentication, Subscription, Unsubscription };

// One frame on the client's outgoing queue.
struct WsMessage {
  WsMessageKind kind = WsMessageKind::Heartbeat;
  Frame message;
  // Non-zero for the frames that greet one connection (the login and the recorded subscriptions sent again):
  // the number of that connection. Such a frame is dropped when its connection is gone before it is written,
  // since the next connection queues its own and a subscription must never reach a peer ahead of the login.
  std::uint64_t connection = 0;

  [[nodiscard]] Frame into_frame() && { return std::move(message); }
  bool operator==(const WsMessage&) const = default;
};

// An optional count of attempts; absent means unlimited. Every reader goes through count().
struct Retries {
  std::optional<std::uint64_t> value;

  [[nodiscard]] static Retries unlimited() noexcept { return Retries{}; }
  [[nodiscard]] static Retries of(std::uint64_t n) noexcept { return Retries{n}; }
  // The count held, or the largest 64-bit value (treated as without end) when none is.
  [[nodiscard]] std::uint64_t count() const noexcept { return value.value_or(std::numeric_limits<std::uint64_t>::max()); }
};

// How the reconnecting stream under the client retries and what it reports. The callbacks run inside the
// stream (in `create` for the first connection, later on the stream's strand while one of the client's tasks
// holds it): they must return quickly and never throw.
struct ReconnectOptions {
  // Called afresh for every series of attempts (the first connection, and each loss); each duration is the wait
  // before one further attempt, and the series ends when the sequence does.
  std::function<std::vector<Duration>()> retry_delays = [] {
    return std::vector<Duration>(5, std::chrono::milliseconds{100});
  };
  // After every connection made: logged in where the builder logs in, and every recorded subscription sent again
  // accepted by the exchange (a connection whose re-sent subscription is refused is replaced, not made).
  std::function<void()> on_connect_callback = [] {};
  std::function<void()> on_disconnect_callback = [] {};    // when an established connection is found lost
  std::function<void()> on_connect_fail_callback = [] {};  // after every failed attempt
  // Set: a lost connection is retried along this schedule without end, for as long as the client lives, in place
  // of retry_delays. The first connection still follows retry_delays, so that a caller learns of an exchange it
  // cannot reach.
  // When a connection that stayed up starts the waits over: zt_core::utils::BackoffPolicy.
  std::optional<utils::BackoffPolicy> keep_reconnecting;
  // True: a failed first connection is not retried.
  bool exit_if_first_connect_fails = false;
  // True: the peer's close frame ends the connection only, and the stream reconnects as after a loss (for a
  // peer that closes long-lived connections as a matter of course). False: the close frame ends the stream.
  bool reconnect_on_close_frame = false;
  // The limit of one attempt: endpoint, name lookup, TCP, TLS and the upgrade.
  Duration connect_timeout = std::chrono::seconds{30};
  // For a builder that logs in: the longest wait for the exchange's answer to the login of a new connection.
  // Silence counts as a failed attempt, as a refusal does.
  Duration login_timeout = std::chrono::seconds{10};
  // The largest incoming message; a larger one fails the connection, which is then reconnected.
  std::size_t max_message_size = kDefaultMaxMessageSize;

  // Makes on_connect_callback run `callback` first and then the callback that was there before.
  void hijack_on_connect_callback(std::function<void()> callback);
};

// What `subscribe` and `unsubscribe` do with each request.
struct SubscriptionSettings {
  // Re-sends allowed per request after refusals; 0: the confirmation is not awaited at all.
  Retries retries = Retries::of(5);
  // The pause before each re-send.
  Duration interval = std::chrono::seconds{1};
  // The longest wait for the confirmation of one request, from the moment it was queued.
  Duration timeout = std::chrono::seconds{10};
};

// The heartbeat task: a ping and the builder's heartbeat frame once per period.
struct HeartbeatSettings {
  // Attempts per cycle; 0: no heartbeat is ever sent.
  Retries retries = Retries::of(5);
  // The pause between the attempts of one cycle.
  Duration interval = std::chrono::seconds{1};
  // Carried with the record; the heartbeat does not read it.
  Duration timeout = std::chrono::seconds{10};
  // The time between cycles; the first comes as soon as the client is connected.
  Duration period = std::chrono::seconds{20};
  // A connection that brings no frame of any kind (data, ping or pong) for this many periods, while it is pinged
  // every period, has lost its peer and is replaced; for a builder that pings in messages, only messages count.
  // 0: no such limit.
  std::uint32_t idle_periods = 3;
};

}  // namespace zt_core::client::ws::models
