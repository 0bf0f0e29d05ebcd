// What the exchange client's operations and tasks share, and the three task bodies; exchange_client.cpp wires
// them together.
#pragma once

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

struct ClientCore::Shared {
  std::string name;
  std::shared_ptr<const Hooks> hooks;
  SubscriptionSettings settings;
  Outgoing sender;
  sync::fanout::InactiveReceiver<Frame> receiver;
  std::shared_ptr<SubscriptionSet> subscriptions;
};

// The connection and the tasks, owned by the client alone: dropping them stops everything.
struct ClientCore::Tasks {
  std::shared_ptr<ws::detail::ReconnectingStream> stream;
  std::vector<zt_core::Task> tasks;

  // The tasks are cancelled before the stream is shut down, so that they see their own cancellation first and
  // end without reporting the connection's end as a failure.
  ~Tasks() {
    for (auto& task : tasks) task.cancel();
    if (stream) stream->shutdown();
  }
};

// Drains the outgoing queue into the stream until the close signal comes, then closes the stream.
asio::awaitable<void> run_writer(std::string name, std::shared_ptr<ws::detail::ReconnectingStream> stream,
                                 sync::mpsc::Receiver<WsMessage> queue, sync::mpsc::Receiver<Unit> close_signal);
// Forwards every data frame to the incoming channel until the peer closes or the stream ends, then signals the
// writer; a frame the builder names as making the connection useless has it replaced.
asio::awaitable<void> run_reader(std::string name, std::shared_ptr<ws::detail::ReconnectingStream> stream,
                                 sync::mpsc::Sender<Unit> close_signal, sync::fanout::Sender<Frame> incoming,
                                 std::shared_ptr<const Hooks> hooks);
// A ping and the builder's heartbeat frame every period; ends once the writer has gone.
asio::awaitable<void> run_heartbeat(HeartbeatSettings settings, std::string name, Outgoing outgoing,
                                    std::shared_ptr<const Hooks> hooks);
// Answers pings through the outgoing queue and logs control frames; runs inside the reader's reads.
ws::ControlHandler control_handler(std::string name, Outgoing outgoing);

// subscribe (shared or not) and unsubscribe.
asio::awaitable<Result<void, ExchangeClientError>> run_subscribe(std::shared_ptr<ClientCore::Shared> shared,
                                                                 std::vector<SubscriptionMessage> subscriptions,
                                                                 bool shared_subscription);
asio::awaitable<Result<void, ExchangeClientError>> run_unsubscribe(std::shared_ptr<ClientCore::Shared> shared,
                                                                   std::vector<SubscriptionMessage> subscriptions);

}  // namespace zt_core::client::ws::exchange_client::detail
