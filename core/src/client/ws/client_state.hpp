// What the exchange client's operations and tasks share, and the three task bodies; exchange_client.cpp wires
// them together.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "reconnecting_stream.hpp"
#include "zt_core/client/ws/exchange_client.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/mpsc.hpp"

namespace zt_core::client::ws::exchange_client::detail {

using models::WsMessage;
using models::WsMessageKind;
using Outgoing = sync::mpsc::Sender<WsMessage>;
using Unit = std::monostate;

// A reply of the exchange as an error quotes it: cut to its first 512 bytes (whole UTF-8 characters), then "…".
[[nodiscard]] std::string quote_reply(std::string text);

// The recorded subscriptions: read by the on-connect action on every connection while subscribe and
// unsubscribe change them.
class SubscriptionSet {
 public:
  [[nodiscard]] bool contains(const SubscriptionMessage& message) const;
  void insert(const SubscriptionMessage& message);
  void erase(const SubscriptionMessage& message);
  [[nodiscard]] std::vector<SubscriptionMessage> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<SubscriptionMessage, messages::SubscriptionMessageHash> set_;
};

// The subscriptions a new connection has sent again, until the exchange has answered each: only then is the
// connection made, and the caller's on-connect callback (which tells a user the stream is back) runs. A refusal,
// or no answer within the subscription time-out, is logged quoting the exchange and the connection is replaced,
// so that the subscriptions are tried again along the reconnect schedule. On the stream's strand only: started
// by the on-connect action, fed by the reader with every data frame before it goes out, and woken by its timer.
class Greeting : public std::enable_shared_from_this<Greeting> {
 public:
  Greeting(std::string name, std::shared_ptr<const Hooks> hooks, SubscriptionSettings settings,
           std::function<void()> connected, ws::detail::ReconnectingStream::Strand strand);

  void bind(std::weak_ptr<ws::detail::ReconnectingStream> stream) { stream_ = std::move(stream); }
  // Connection `connection` has queued `sent` (its recorded subscriptions); an earlier connection's wait ends.
  void start(std::uint64_t connection, std::vector<SubscriptionMessage> sent);
  // A data frame of connection `connection`.
  void read(std::uint64_t connection, const Frame& frame);
  // The connection is lost: what it was sent is no longer awaited, and its timer ends with it (the next
  // connection sends the subscriptions again and starts a wait of its own).
  void end();
  // From any thread: the timer is cancelled, and nothing more is judged.
  void stop();

 private:
  void arm();
  void settle();
  void give_up(const std::string& why);

  std::string name_;
  std::shared_ptr<const Hooks> hooks_;
  SubscriptionSettings settings_;
  std::function<void()> connected_;
  ws::detail::ReconnectingStream::Strand strand_;
  std::weak_ptr<ws::detail::ReconnectingStream> stream_;
  asio::steady_timer timer_;
  std::uint64_t connection_ = 0;
  std::vector<SubscriptionMessage> pending_;  // sent again on connection_, not yet confirmed
  bool stopped_ = false;
};

// The incoming channel as the reader and the greeting feed it, on the stream's strand alone: each data frame in the
// order it was read, and each reconnection at its place among them (see Received). The greeting judges a frame
// before it goes out, so a reconnection that frame completes is held until the frame is in, and then follows it;
// one told while the reader waits for room (or for a receiver) with an earlier frame follows that frame alike.
class Arrivals {
 public:
  explicit Arrivals(sync::fanout::Sender<Received> channel) : channel_{std::move(channel)} {}

  // A frame was read: reconnections told from now on wait behind it until send() has put it in.
  void take() noexcept { holding_ = true; }
  // The frame taken, once the channel has room and a receiver, then the reconnections told meanwhile.
  [[nodiscard]] asio::awaitable<Result<void, sync::fanout::SendError<Received>>> send(Frame frame);
  // Connection `connection` counts as back: told now to the receivers active now (nobody else needs it), or
  // behind the frame taken.
  void reconnected(std::uint64_t connection);
  [[nodiscard]] std::size_t len() const { return channel_.len(); }

 private:
  void release();

  sync::fanout::Sender<Received> channel_;
  bool holding_ = false;
  std::vector<std::uint64_t> held_;  // told while holding_, in order
};

// The heartbeat's period, which the exchange may name anew with each connection (messages::NamesHeartbeat).
struct Beat {
  bool enabled = false;                         // a heartbeat beats, and silence is watched
  std::atomic<models::Duration::rep> period{0};  // written by the on-connect action, read by the heartbeat task
};

struct ClientCore::Shared {
  std::string name;
  std::shared_ptr<const Hooks> hooks;
  SubscriptionSettings settings;
  Outgoing sender;
  sync::fanout::InactiveReceiver<Received> receiver;
  std::shared_ptr<SubscriptionSet> subscriptions;
};

// The connection and the tasks, owned by the client alone: dropping them stops everything.
struct ClientCore::Tasks {
  std::shared_ptr<ws::detail::ReconnectingStream> stream;
  std::shared_ptr<Greeting> greeting;
  std::vector<zt_core::Task> tasks;

  // The tasks are cancelled before the stream is shut down, so that they see their own cancellation first and
  // end without reporting the connection's end as a failure.
  ~Tasks() {
    for (auto& task : tasks) task.cancel();
    if (greeting) greeting->stop();
    if (stream) stream->shutdown();
  }
};

// Drains the outgoing queue into the stream until the close signal comes, then closes the stream.
asio::awaitable<void> run_writer(std::string name, std::shared_ptr<ws::detail::ReconnectingStream> stream,
                                 sync::mpsc::Receiver<WsMessage> queue, sync::mpsc::Receiver<Unit> close_signal);
// Forwards every data frame to the incoming channel until the peer closes or the stream ends, then signals the
// writer; a frame the builder names as making the connection useless has it replaced.
asio::awaitable<void> run_reader(std::string name, std::shared_ptr<ws::detail::ReconnectingStream> stream,
                                 sync::mpsc::Sender<Unit> close_signal, std::shared_ptr<Arrivals> incoming,
                                 std::shared_ptr<const Hooks> hooks, std::shared_ptr<Greeting> greeting);
// A ping and the builder's heartbeat frame every period; ends once the writer has gone.
asio::awaitable<void> run_heartbeat(HeartbeatSettings settings, std::string name, Outgoing outgoing,
                                    std::shared_ptr<const Hooks> hooks, std::shared_ptr<const Beat> beat);
// Answers pings through the outgoing queue and logs control frames; runs inside the reader's reads.
ws::ControlHandler control_handler(std::string name, Outgoing outgoing);

// subscribe (shared or not) and unsubscribe.
asio::awaitable<Result<void, ExchangeClientError>> run_subscribe(std::shared_ptr<ClientCore::Shared> shared,
                                                                 std::vector<SubscriptionMessage> subscriptions,
                                                                 bool shared_subscription);
asio::awaitable<Result<void, ExchangeClientError>> run_unsubscribe(std::shared_ptr<ClientCore::Shared> shared,
                                                                   std::vector<SubscriptionMessage> subscriptions);

}  // namespace zt_core::client::ws::exchange_client::detail
