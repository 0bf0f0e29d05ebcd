// The self-reconnecting exchange websocket client every private stream is built on: it connects through the
// builder's endpoint (asked afresh on every attempt), authenticates and re-sends each recorded subscription on
// every connection, answers pings, beats, fans incoming frames out to any number of receivers without losing one,
// and subscribes with confirmation. An exchange adds only its MessageBuilder and its frame readers.
//
//   auto client = co_await ExchangeClient<Builder>::create("bybit private", builder, {}, {}, HeartbeatSettings{});
//   auto incoming = client->receiver();                     // sees every frame from now on
//   auto done = co_await client->subscribe({{"order", pair, {}}});
//   auto next = co_await incoming.recv();                   // a Received: a Frame, or a Reconnected
// After a loss the recorded subscriptions are sent again and their answers read as the first ones': a refusal, or
// silence past the subscription time-out, is logged with the exchange's reply and the connection is replaced along
// the reconnect schedule; the options' on-connect callback runs only once every one has been accepted.
// A builder that logs in (messages::LogsIn) has every connection wait for the login's answer before it counts; one
// that names frames which make a connection useless (messages::ReconnectsOn) has such a connection replaced; one
// whose heartbeat is an application ping (messages::PingsInMessages) has a connection without its answer replaced
// as a silent one is, at the cadence its exchange names where it does (messages::NamesHeartbeat); one whose exchange
// limits connections (messages::PacesConnections) has every attempt wait for its turn within that limit.
// Dropping the client stops its tasks and closes the connection; an operation still running then fails.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zt_core/asio.hpp"
#include "zt_core/client/ws/error.hpp"
#include "zt_core/client/ws/frame.hpp"
#include "zt_core/client/ws/messages.hpp"
#include "zt_core/client/ws/models.hpp"
#include "zt_core/error.hpp"
#include "zt_core/sync/fanout.hpp"

namespace zt_core::client::ws {

// A connection after the first that counts as back: its login and every subscription sent again accepted. What a
// listener needs to read back a state the exchange may have changed while the stream was away.
struct Reconnected {
  std::uint64_t connection = 0;  // its number: 2 for the first reconnection
  bool operator==(const Reconnected&) const = default;
};

// What the incoming channel carries, in the order the connections gave it: each data frame, and each reconnection
// where its connection came to count as back, right behind the frame that made it so (the last answer to a
// subscription sent again; with none awaited, ahead of the connection's first frame) and ahead of every frame
// after that one. One queue, so that its reader never has to guess which of two came first.
using Received = std::variant<Frame, Reconnected>;

}  // namespace zt_core::client::ws

namespace zt_core::client::ws::exchange_client {

inline constexpr std::string_view kLogTarget = "zt_core::client::ws::exchange_client";
// Frames the incoming channel holds for its slowest active receiver before the reader waits.
inline constexpr std::size_t kIncomingCapacity = 65535;

namespace detail {

using messages::Confirmation;
using messages::SubscriptionMessage;
using models::HeartbeatSettings;
using models::ReconnectOptions;
using models::SubscriptionSettings;

// The builder behind one interface, so that the client's machinery is compiled once.
class Hooks {
 public:
  virtual ~Hooks() = default;
  [[nodiscard]] virtual asio::awaitable<Result<std::string>> build_endpoint() const = 0;
  [[nodiscard]] virtual Frame build_auth() const = 0;
  [[nodiscard]] virtual Frame build_subscription(const SubscriptionMessage& message) const = 0;
  [[nodiscard]] virtual Frame build_unsubscription(const SubscriptionMessage& message) const = 0;
  [[nodiscard]] virtual Frame build_heartbeat() const = 0;
  [[nodiscard]] virtual Confirmation verify_subscription(const SubscriptionMessage& message, const Frame& frame) const = 0;
  [[nodiscard]] virtual Confirmation verify_unsubscription(const SubscriptionMessage& message,
                                                           const Frame& frame) const = 0;
  [[nodiscard]] virtual bool logs_in() const = 0;
  [[nodiscard]] virtual Confirmation verify_auth(const Frame& frame) const = 0;
  [[nodiscard]] virtual std::optional<std::string> reconnect_reason(const Frame& frame) const = 0;
  [[nodiscard]] virtual bool pings_in_messages() const = 0;
  [[nodiscard]] virtual std::optional<messages::HeartbeatCadence> heartbeat_cadence() const = 0;
  [[nodiscard]] virtual std::optional<rest::RateLimit> connection_limit() const = 0;
};

template <messages::MessageBuilder MB>
class HooksOf final : public Hooks {
 public:
  explicit HooksOf(MB builder) : builder_{std::move(builder)} {}
  asio::awaitable<Result<std::string>> build_endpoint() const override { return builder_.build_endpoint(); }
  Frame build_auth() const override { return builder_.build_auth(); }
  Frame build_subscription(const SubscriptionMessage& m) const override { return builder_.build_subscription(m); }
  Frame build_unsubscription(const SubscriptionMessage& m) const override { return builder_.build_unsubscription(m); }
  Frame build_heartbeat() const override { return builder_.build_heartbeat(); }
  Confirmation verify_subscription(const SubscriptionMessage& m, const Frame& f) const override {
    return builder_.verify_subscription(m, f);
  }
  Confirmation verify_unsubscription(const SubscriptionMessage& m, const Frame& f) const override {
    return builder_.verify_unsubscription(m, f);
  }
  bool logs_in() const override {
    if constexpr (messages::LogsIn<MB>)
      return builder_.logs_in();
    else
      return false;
  }
  Confirmation verify_auth(const Frame& f) const override {
    if constexpr (messages::LogsIn<MB>)
      return builder_.verify_auth(f);
    else
      return Confirmation::Confirmed;
  }
  std::optional<std::string> reconnect_reason(const Frame& f) const override {
    if constexpr (messages::ReconnectsOn<MB>)
      return builder_.reconnect_reason(f);
    else
      return std::nullopt;
  }
  bool pings_in_messages() const override {
    if constexpr (messages::PingsInMessages<MB>)
      return builder_.pings_in_messages();
    else
      return false;
  }
  std::optional<messages::HeartbeatCadence> heartbeat_cadence() const override {
    if constexpr (messages::NamesHeartbeat<MB>)
      return builder_.heartbeat_cadence();
    else
      return std::nullopt;
  }
  std::optional<rest::RateLimit> connection_limit() const override {
    if constexpr (messages::PacesConnections<MB>)
      return builder_.connection_limit();
    else
      return std::nullopt;
  }
  const MB& builder() const noexcept { return builder_; }

 private:
  MB builder_;
};

// The client without its builder type.
class ClientCore {
 public:
  [[nodiscard]] static asio::awaitable<Result<ClientCore, ExchangeClientError>> create(
      std::string name, std::shared_ptr<const Hooks> hooks, ReconnectOptions reconnect_options,
      SubscriptionSettings subscription_settings, std::optional<HeartbeatSettings> heartbeat_settings);

  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;
  ClientCore(ClientCore&&) noexcept;
  ClientCore& operator=(ClientCore&&) noexcept;
  ~ClientCore();

  [[nodiscard]] asio::awaitable<Result<void, ExchangeClientError>> subscribe(
      std::vector<SubscriptionMessage> subscriptions, bool shared) const;
  [[nodiscard]] asio::awaitable<Result<void, ExchangeClientError>> unsubscribe(
      std::vector<SubscriptionMessage> subscriptions) const;
  [[nodiscard]] sync::fanout::Receiver<Received> receiver() const;
  [[nodiscard]] std::vector<SubscriptionMessage> subscriptions() const;
  [[nodiscard]] const std::string& name() const noexcept;
  [[nodiscard]] const Hooks& hooks() const noexcept;
  [[nodiscard]] std::function<void()> reconnector() const;

  struct Shared;
  struct Tasks;

 private:
  ClientCore(std::shared_ptr<Shared> shared, std::shared_ptr<Tasks> tasks);
  std::shared_ptr<Shared> shared_;  // what the operations use; an operation in flight keeps it
  std::shared_ptr<Tasks> tasks_;    // the connection and the tasks: owned by this client alone
};

}  // namespace detail

template <messages::MessageBuilder MB>
class ExchangeClient {
 public:
  // Connects (with the options' retries) and starts the writer, the reader and, when `heartbeat_settings` is
  // given, the heartbeat task. Fails with Websocket carrying the last attempt's error.
  [[nodiscard]] static asio::awaitable<Result<ExchangeClient, ExchangeClientError>> create(
      std::string name, MB message_builder, models::ReconnectOptions reconnect_options,
      models::SubscriptionSettings subscription_settings,
      std::optional<models::HeartbeatSettings> heartbeat_settings) {
    auto core = co_await detail::ClientCore::create(
        std::move(name), std::make_shared<const detail::HooksOf<MB>>(std::move(message_builder)),
        std::move(reconnect_options), subscription_settings, heartbeat_settings);
    if (!core) co_return std::unexpected(std::move(core.error()));
    co_return ExchangeClient{std::move(*core)};
  }

  // For each message in order: refused when already recorded (TopicAlreadySubscribed), sent, then confirmed
  // (recorded), refused (SubscriptionRefused once no re-send is left) or timed out (SubscriptionTimeout). Stops
  // at the first failure. Call it from a spawned task: it races a timer and needs a strand.
  [[nodiscard]] asio::awaitable<Result<void, ExchangeClientError>> subscribe(
      std::span<const messages::SubscriptionMessage> subscriptions) const {
    return core_.subscribe({subscriptions.begin(), subscriptions.end()}, false);
  }
  // The same for listeners that share a subscription: one already recorded, or recorded by a concurrent call
  // while this one waited, counts as success.
  [[nodiscard]] asio::awaitable<Result<void, ExchangeClientError>> subscribe_shared(
      std::span<const messages::SubscriptionMessage> subscriptions) const {
    return core_.subscribe({subscriptions.begin(), subscriptions.end()}, true);
  }
  // For each message in order: TopicNotFound when not recorded, else sent and confirmed (removed).
  [[nodiscard]] asio::awaitable<Result<void, ExchangeClientError>> unsubscribe(
      std::span<const messages::SubscriptionMessage> subscriptions) const {
    return core_.unsubscribe({subscriptions.begin(), subscriptions.end()});
  }

  // A receiver that sees every incoming data frame from now on, and each reconnection at its place among them
  // (see Received). While it is kept and not read, frames wait for it; once it holds kIncomingCapacity items, the
  // reader waits (and pings go unanswered).
  [[nodiscard]] sync::fanout::Receiver<Received> receiver() const { return core_.receiver(); }
  // The recorded subscriptions, in no defined order.
  [[nodiscard]] std::vector<messages::SubscriptionMessage> subscriptions() const { return core_.subscriptions(); }
  [[nodiscard]] const std::string& name() const noexcept { return core_.name(); }
  // Drops the current connection and reconnects as after a loss, callable from any thread while the client
  // lives and a no-op afterwards: for a connection the exchange has made useless without closing it (a lapsed
  // listen key, say). The next connection asks the builder for its endpoint afresh.
  [[nodiscard]] std::function<void()> reconnector() const { return core_.reconnector(); }
  [[nodiscard]] const MB& message_builder() const noexcept {
    return static_cast<const detail::HooksOf<MB>&>(core_.hooks()).builder();
  }

 private:
  explicit ExchangeClient(detail::ClientCore core) : core_{std::move(core)} {}
  detail::ClientCore core_;
};

}  // namespace zt_core::client::ws::exchange_client
