// Making an exchange client: its channels and recorded set, the on-connect action put in front of the caller's
// callback, the connection attempt that asks the builder for a fresh endpoint, the first connection, the tasks.
#include "zt_core/client/ws/exchange_client.hpp"

#include "client_state.hpp"
#include "zt_core/client/ws/redact.hpp"
#include "zt_core/log.hpp"

namespace zt_core::client::ws::exchange_client::detail {

namespace {

using ws::detail::ReconnectingStream;

// The login of one new connection, on its strand: the authentication frame, then frames until the builder
// names the answer, all before `deadline`. What comes ahead of the answer is passed over: nothing has been
// subscribed on this connection yet.
asio::awaitable<Result<void, WsClientError>> log_in(std::shared_ptr<WsTransport> transport, const Hooks& hooks,
                                                    std::chrono::steady_clock::time_point deadline) {
  auto sent = co_await transport->write(hooks.build_auth());
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto liveness = std::make_shared<Liveness>();
  for (;;) {
    Incoming incoming = co_await read_watched(transport, liveness, {.deadline = deadline});
    switch (incoming.kind) {
      case Incoming::Kind::Text:
      case Incoming::Kind::Binary: break;
      case Incoming::Kind::Failed:
        if (incoming.error.kind == WsClientError::Kind::TimedOut)
          co_return std::unexpected(WsClientError{WsClientError::Kind::TimedOut, "no answer to the login in time"});
        co_return std::unexpected(std::move(incoming.error));
      default:
        co_return std::unexpected(
            WsClientError{WsClientError::Kind::Io, "the connection ended before the login was answered"});
    }
    const Frame frame = incoming.kind == Incoming::Kind::Text ? Frame::text(std::move(incoming.payload))
                                                             : Frame::binary(std::move(incoming.payload));
    switch (hooks.verify_auth(frame)) {
      case Confirmation::Confirmed: co_return Result<void, WsClientError>{};
      case Confirmation::Refused:
        co_return std::unexpected(
            WsClientError{WsClientError::Kind::Login, "Authentication failed: " + quote_reply(frame.to_string())});
      case Confirmation::NotMine: break;
    }
  }
}

// One connection attempt; `again` tells a reconnection from the first connection. Log lines show the endpoint
// redacted: it may carry a listen key, a token or an API key.
asio::awaitable<Result<std::shared_ptr<WsTransport>, WsClientError>> establish(
    std::string name, std::shared_ptr<const Hooks> hooks, WsSettings settings, ControlHandler on_control,
    ReconnectingStream::Strand strand, models::Duration login_timeout, bool again) {
  auto endpoint = co_await hooks->build_endpoint();
  if (!endpoint) {
    ZT_LOG_ERROR(kLogTarget, "[{}] (establish) Failed to build the websocket endpoint: {}", name,
                 endpoint.error().message());
    co_return std::unexpected(
        WsClientError{WsClientError::Kind::Url, "the endpoint could not be built: " + endpoint.error().message()});
  }
  ZT_LOG_DEBUG(kLogTarget, "[{}] Establishing websocket connection with '{}'", name, redact_url(*endpoint));
  auto transport = co_await open_websocket(*endpoint, settings, std::move(on_control), strand);
  if (!transport) {
    ZT_LOG_ERROR(kLogTarget, "[{}] (establish) Failed to connect to the websocket server at {}", name,
                 redact_url(*endpoint));
    ZT_LOG_DEBUG(kLogTarget, "[{}] (establish) {}", name, transport.error().to_string());
    co_return transport;
  }
  if (!hooks->logs_in()) co_return transport;
  // Only an accepted login makes the connection: the caller's on-connect callback (which tells a user that the
  // stream is back) and the re-sent subscriptions wait for it.
  auto logging_in = log_in(*transport, *hooks, std::chrono::steady_clock::now() + login_timeout);
  auto logged_in = co_await await_on(strand, std::move(logging_in));
  if (logged_in) {
    ZT_LOG_INFO(kLogTarget, "[{}] Sent authentication", name);
    co_return transport;
  }
  (*transport)->abort();
  release(std::move(*transport));
  ZT_LOG_ERROR(kLogTarget, "[{}] Failed to {}: {}", name, again ? "reconnect" : "connect",
               logged_in.error().to_string());
  co_return std::unexpected(std::move(logged_in.error()));
}

// A connection pinged every period answers within it: silence over `idle_periods` of them means the peer is gone.
// Without a heartbeat that is sent, silence proves nothing.
models::Duration idle_limit_of(const std::optional<HeartbeatSettings>& heartbeat) {
  if (!heartbeat || heartbeat->retries.count() == 0 || heartbeat->period <= models::Duration::zero())
    return models::Duration::zero();
  return heartbeat->period * heartbeat->idle_periods;
}

// Every control frame proves the peer alive, so the idle limit counts the pongs that answer the heartbeat; unless
// the peer answers its heartbeat in messages, when only those (counted by the read) prove its application alive.
ControlHandler touching(std::shared_ptr<Liveness> liveness, ControlHandler inner, bool messages_only) {
  return [liveness = std::move(liveness), inner = std::move(inner), messages_only](ControlKind kind,
                                                                                  std::string_view payload) {
    if (!messages_only) liveness->touch();
    inner(kind, payload);
  };
}

// The exchange's cadence for the connection just made, where it names one and a heartbeat beats at all: its
// interval becomes the heartbeat period and interval + timeout the longest silence. An unusable one is said and
// left aside.
void follow_cadence(const std::string& name, const Hooks& hooks, Beat& beat, ReconnectingStream& stream) {
  if (!beat.enabled) return;
  const auto cadence = hooks.heartbeat_cadence();
  if (!cadence) return;
  if (cadence->interval <= std::chrono::milliseconds::zero() || cadence->timeout < std::chrono::milliseconds::zero()) {
    ZT_LOG_WARN(kLogTarget, "[{}] The exchange named an unusable heartbeat ({} ms, answered within {} ms): keeping {} ms",
                name, cadence->interval.count(), cadence->timeout.count(),
                std::chrono::duration_cast<std::chrono::milliseconds>(models::Duration{beat.period.load()}).count());
    return;
  }
  beat.period.store(models::Duration{cadence->interval}.count());
  stream.set_idle_limit(cadence->interval + cadence->timeout);
}

// After every connection: the authentication frame (unless establish has logged in), then every recorded
// subscription again, whose answers the greeting awaits. Runs inside the stream and never waits: the outgoing
// queue is unbounded.
// The frames carry the number of the connection they greet: a connection lost before its greeting went out takes
// the greeting's rest with it, instead of a subscription reaching the next connection ahead of its login.
// `stream` is set once the stream exists; the stream alone runs the action, so it is alive whenever this runs.
std::function<void()> on_connect_action(std::string name, Outgoing outgoing,
                                        std::shared_ptr<SubscriptionSet> subscriptions,
                                        std::shared_ptr<const Hooks> hooks,
                                        std::shared_ptr<ReconnectingStream*> stream,
                                        std::shared_ptr<Greeting> greeting, std::shared_ptr<Beat> beat) {
  return [name = std::move(name), outgoing = std::move(outgoing), subscriptions = std::move(subscriptions),
          hooks = std::move(hooks), stream = std::move(stream), greeting = std::move(greeting),
          beat = std::move(beat)] {
    const std::uint64_t connection = *stream ? (*stream)->generation() : 0;
    if (*stream) follow_cadence(name, *hooks, *beat, **stream);
    // A builder that logs in has sent its login in establish, and had it accepted.
    if (!hooks->logs_in() &&
        !outgoing.try_send(WsMessage{WsMessageKind::Authentication, hooks->build_auth(), connection}))
      ZT_LOG_ERROR(kLogTarget, "[{}] Failed to send authentication message on websocket connect: SendError(..)", name);
    std::vector<SubscriptionMessage> sent;
    for (SubscriptionMessage& message : subscriptions->snapshot()) {
      if (outgoing.try_send(WsMessage{WsMessageKind::Subscription, hooks->build_subscription(message), connection})) {
        ZT_LOG_INFO(kLogTarget, "[{}] (establish) Sent a subscription message: {}", name, message.debug());
        sent.push_back(std::move(message));
      } else {
        // The queue is closed only once the client is going: nothing could answer any more.
        ZT_LOG_ERROR(kLogTarget, "[{}] (establish) Error sending subscription message: SendError(..)", name);
      }
    }
    greeting->start(connection, std::move(sent));
  };
}

}  // namespace

asio::awaitable<Result<ClientCore, ExchangeClientError>> ClientCore::create(
    std::string name, std::shared_ptr<const Hooks> hooks, ReconnectOptions reconnect_options,
    SubscriptionSettings subscription_settings, std::optional<HeartbeatSettings> heartbeat_settings) {
  auto [outgoing, outgoing_end] = sync::mpsc::unbounded<WsMessage>();
  auto [incoming_channel, incoming_end] = sync::fanout::channel<Received>(kIncomingCapacity);
  // The reader holds the first frame until a receiver is activated, so none is lost to a receiver nobody reads.
  auto inactive = std::move(incoming_end).deactivate();
  auto incoming = std::make_shared<Arrivals>(std::move(incoming_channel));
  auto [close_signal, close_end] = sync::mpsc::bounded<Unit>(1);
  auto subscriptions = std::make_shared<SubscriptionSet>();

  auto stream_of_action = std::make_shared<ReconnectingStream*>(nullptr);
  auto strand = asio::make_strand(runtime().executor());
  // The caller's on-connect callback, and the listeners told of a reconnection, wait for the exchange to accept
  // the subscriptions sent again. The greeting settles on the strand, where the reader forwards the frames; it holds
  // the channel weakly, so that the reader's end closes it and its receivers learn that the stream has ended.
  auto greeting = std::make_shared<Greeting>(
      name, hooks, subscription_settings,
      [arrivals = std::weak_ptr<Arrivals>{incoming}, stream_of_action,
       callback = std::move(reconnect_options.on_connect_callback)] {
        const std::uint64_t connection = *stream_of_action ? (*stream_of_action)->generation() : 0;
        if (auto told = arrivals.lock(); told && connection > 1) told->reconnected(connection);
        if (callback) callback();
      },
      strand);
  // A lost connection's greeting ends with it: its timer would otherwise judge a connection that no longer
  // exists, and replace whichever came next.
  reconnect_options.on_disconnect_callback = [greeting, callback = std::move(reconnect_options.on_disconnect_callback)] {
    greeting->end();
    if (callback) callback();
  };
  const models::Duration idle_limit = idle_limit_of(heartbeat_settings);
  auto beat = std::make_shared<Beat>();
  beat->enabled = idle_limit > models::Duration::zero();
  beat->period.store(heartbeat_settings ? heartbeat_settings->period.count() : 0);
  reconnect_options.on_connect_callback = on_connect_action(name, outgoing, subscriptions, hooks, stream_of_action,
                                                            greeting, beat);
  const bool messages_only = hooks->pings_in_messages();
  const WsSettings settings{.connect_timeout = reconnect_options.connect_timeout,
                            .idle_timeout = std::chrono::steady_clock::duration::zero(),
                            .max_message_size = reconnect_options.max_message_size,
                            .connections = hooks->connection_limit()};
  auto liveness = std::make_shared<Liveness>();
  const models::Duration login_timeout = reconnect_options.login_timeout;
  auto stream = std::make_shared<ReconnectingStream>(
      strand,
      [name, hooks, settings, login_timeout, stream_of_action,
       on_control = touching(liveness, control_handler(name, outgoing), messages_only)](ReconnectingStream::Strand on) {
        const bool again = *stream_of_action && (*stream_of_action)->generation() > 0;
        return establish(name, hooks, settings, on_control, std::move(on), login_timeout, again);
      },
      std::move(reconnect_options), liveness, idle_limit, messages_only);
  *stream_of_action = stream.get();
  greeting->bind(stream);
  auto connected = co_await stream->connect_first();
  if (!connected) {
    greeting->stop();
    co_return std::unexpected(ExchangeClientError{ExchangeClientError::Websocket{connected.error().to_string()}});
  }

  // Reader and writer share the stream's strand with every connection it makes; the heartbeat needs none.
  auto tasks = std::make_shared<Tasks>();
  tasks->stream = stream;
  tasks->greeting = greeting;
  tasks->tasks.push_back(
      spawn(run_writer(name, stream, std::move(outgoing_end), std::move(close_end)), "ws writer", strand));
  tasks->tasks.push_back(
      spawn(run_reader(name, stream, std::move(close_signal), std::move(incoming), hooks, greeting), "ws reader",
            strand));
  if (heartbeat_settings)
    tasks->tasks.push_back(spawn(run_heartbeat(*heartbeat_settings, name, outgoing, hooks, beat), "ws heartbeat"));

  auto shared = std::make_shared<Shared>(Shared{std::move(name), std::move(hooks), subscription_settings,
                                                std::move(outgoing), std::move(inactive), std::move(subscriptions)});
  co_return ClientCore{std::move(shared), std::move(tasks)};
}

ClientCore::ClientCore(std::shared_ptr<Shared> shared, std::shared_ptr<Tasks> tasks)
    : shared_{std::move(shared)}, tasks_{std::move(tasks)} {}
ClientCore::ClientCore(ClientCore&&) noexcept = default;
ClientCore& ClientCore::operator=(ClientCore&&) noexcept = default;
ClientCore::~ClientCore() = default;

asio::awaitable<Result<void, ExchangeClientError>> ClientCore::subscribe(std::vector<SubscriptionMessage> subscriptions,
                                                                         bool shared) const {
  return run_subscribe(shared_, std::move(subscriptions), shared);
}

asio::awaitable<Result<void, ExchangeClientError>> ClientCore::unsubscribe(
    std::vector<SubscriptionMessage> subscriptions) const {
  return run_unsubscribe(shared_, std::move(subscriptions));
}

sync::fanout::Receiver<Received> ClientCore::receiver() const { return shared_->receiver.activate(); }

std::vector<SubscriptionMessage> ClientCore::subscriptions() const { return shared_->subscriptions->snapshot(); }

const std::string& ClientCore::name() const noexcept { return shared_->name; }

const Hooks& ClientCore::hooks() const noexcept { return *shared_->hooks; }

std::function<void()> ClientCore::reconnector() const {
  return [weak = std::weak_ptr<ReconnectingStream>{tasks_->stream}] {
    if (auto stream = weak.lock()) stream->replace();
  };
}

}  // namespace zt_core::client::ws::exchange_client::detail
