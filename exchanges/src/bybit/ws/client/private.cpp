// The private stream: its endpoint, the authentication and subscription frames, one authenticated and subscribed
// connection, and the stream that replaces an ended connection for as long as it is read.
#include "bybit/ws/client/private.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "zt_core/client/endpoint.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/duration.hpp"
#include "zt_core/utils/backoff.hpp"
#include "zt_exchanges/bybit/api.hpp"
#include "zt_exchanges/bybit/ws/message_builder.hpp"

namespace bybit::ws::client {

using zt_core::Result;
using namespace private_;

namespace {

constexpr std::string_view kPrivatePath = "/v5/private";

// The login, signed as the connection opens, then the subscription.
asio::awaitable<Result<void, Error>> queue_login(QueueSender sender, PrivateConnectOptions options, Frame subscription) {
  auto authentication = Client::make_authentication_message(options);
  if (!authentication) co_return std::unexpected(std::move(authentication.error()));
  // Each operation is made in a statement of its own and awaited by name: GCC 12 may destroy a temporary of a
  // co_await expression twice.
  auto send_authentication = sender.send(std::move(*authentication));
  auto sent = co_await std::move(send_authentication);
  if (sent) {
    auto send_subscription = sender.send(std::move(subscription));
    sent = co_await std::move(send_subscription);
  }
  if (!sent) co_return std::unexpected(Error{Error::SendWSMessage{"channel closed"}});
  co_return Result<void, Error>{};
}

std::uint64_t unix_millis_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// A refused authentication or subscription leaves the stream without its updates: worth an error line, not a
// debug one.
void log_refusal(const Message& message) {
  const auto* operation = std::get_if<models::private_::Operation>(&message);
  if (operation == nullptr) return;
  if (const auto* auth = std::get_if<models::private_::Authentication>(operation); auth && !auth->success)
    ZT_LOG_ERROR(private_::kLogTarget, "Authentication refused: {} (connection {})", auth->ret_msg, auth->conn_id);
  if (const auto* sub = std::get_if<models::private_::Subscription>(operation); sub && !sub->success)
    ZT_LOG_ERROR(private_::kLogTarget, "Subscription refused: {} (connection {})", sub->ret_msg, sub->conn_id);
}

using Pending = std::deque<std::optional<Message>>;

std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Reads a new connection until the exchange answers its login, within `timeout`. What arrived up to the answer,
// the answer included, is kept for the stream's reader. A refusal, silence or the end of the connection fails the
// connection: without a login it would never carry an update. Only a refusal is an authentication failure: an
// exchange that stays silent or drops the connection says nothing of the key, and the user's remedy differs.
asio::awaitable<Result<Pending, Error>> await_login(Connection& connection, std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Pending read;
  for (;;) {
    auto next = connection.messages.next(deadline);
    auto item = co_await std::move(next);
    if (!item) {
      if (std::chrono::steady_clock::now() >= deadline)
        co_return std::unexpected(Error{Error::TimedOut{
            "no answer to the login within " +
            zt_core::text::duration_debug(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout))}});
      co_return std::unexpected(Error{Error::ConnectionClosed{"the connection ended before the login was answered"}});
    }
    const auto* operation = *item ? std::get_if<models::private_::Operation>(&**item) : nullptr;
    const auto* answer = operation ? std::get_if<models::private_::Authentication>(operation) : nullptr;
    if (answer && !answer->success) co_return std::unexpected(Error{Error::Authentication{answer->ret_msg}});
    const bool answered = answer != nullptr;
    read.push_back(std::move(*item));
    if (answered) co_return read;
  }
}

}  // namespace

namespace private_ {

std::string_view as_str(Topic topic) noexcept {
  switch (topic) {
    case Topic::Order: return "order";
    case Topic::OrderSpot: return "order.spot";
    case Topic::OrderLinear: return "order.linear";
    case Topic::OrderInverse: return "order.inverse";
    case Topic::OrderOption: return "order.option";
    case Topic::Execution: return "execution";
    case Topic::ExecutionSpot: return "execution.spot";
    case Topic::ExecutionLinear: return "execution.linear";
    case Topic::ExecutionInverse: return "execution.inverse";
    case Topic::ExecutionOption: return "execution.option";
  }
  return {};
}

std::optional<Topic> order_topic(zt_core::domain::exchanges::entities::Exchange exchange) noexcept {
  using zt_core::domain::exchanges::entities::Exchange;
  switch (exchange) {
    case Exchange::BybitSpot: return Topic::OrderSpot;
    case Exchange::BybitLinear: return Topic::OrderLinear;
    case Exchange::BybitOption: return Topic::OrderOption;
    case Exchange::BybitInverse: return Topic::OrderInverse;
    default: return std::nullopt;
  }
}

struct PrivateStream::State {
  std::optional<Connection> current;
  Pending pending;  // what the current connection brought while its login was awaited: handed out first
  std::vector<std::string> topic_names;
  bool testnet = false;
  PrivateConnectOptions options;
  PrivateStreamSettings settings;
  // From reconnect_delay_unit up to max_reconnect_delay of them; made on first use, once the settings are in.
  std::optional<zt_core::utils::Backoff> reconnect_backoff;
  std::uint64_t logins = 0;
  std::chrono::steady_clock::time_point connected_at = std::chrono::steady_clock::now();
  // The first connection failed: the next attempt waits out the first delay, as after any failed attempt.
  bool first_failed = false;
};

PrivateStream::PrivateStream(std::unique_ptr<State> state) : state_{std::move(state)} {}
PrivateStream::PrivateStream(PrivateStream&&) noexcept = default;
PrivateStream& PrivateStream::operator=(PrivateStream&&) noexcept = default;
PrivateStream::~PrivateStream() = default;

std::uint64_t PrivateStream::logins() const noexcept { return state_ ? state_->logins : 0; }

namespace {

zt_core::utils::Backoff& backoff(PrivateStream::State& s) {
  if (!s.reconnect_backoff) {
    const auto unit = s.settings.reconnect_delay_unit;
    const auto cap = static_cast<std::chrono::steady_clock::duration::rep>(
        std::max<std::uint64_t>(s.settings.max_reconnect_delay, 1));
    s.reconnect_backoff.emplace(
        zt_core::utils::BackoffPolicy{.first = unit, .cap = unit * cap, .stable = s.settings.stable_connection});
  }
  return *s.reconnect_backoff;
}

// The next reconnect delay in units, as the log lines give it ("Try again in 4 second").
std::uint64_t delay_units(PrivateStream::State& s) {
  const std::chrono::steady_clock::duration unit =
      std::max(s.settings.reconnect_delay_unit, std::chrono::steady_clock::duration{1});
  return static_cast<std::uint64_t>(backoff(s).peek() / unit);
}

// Waits out the current reconnect delay, then doubles it up to the cap; false when the reading task was cancelled.
asio::awaitable<bool> wait_out(PrivateStream::State& s) {
  zt_core::SteadyTimer timer{co_await asio::this_coro::executor};
  timer.expires_after(backoff(s).next());
  auto wait = timer.async_wait();
  auto [ec] = co_await std::move(wait);
  co_return !ec;
}

// The wait after a failed attempt, told as such: false once the reading task was cancelled.
asio::awaitable<bool> try_again_later(PrivateStream::State& s) {
  ZT_LOG_WARN(kLogTarget, "Try again in {} second", delay_units(s));
  auto wait = wait_out(s);
  co_return co_await std::move(wait);
}

// One authenticated and subscribed connection whose login the exchange accepted.
asio::awaitable<Result<void, Error>> open_logged_in(PrivateStream::State& s, const std::string& url,
                                                    const ConnectionSettings& settings) {
  auto attempt = Client{}.private_websocket_conn(url, s.topic_names, s.options, settings);
  auto connection = co_await std::move(attempt);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  auto login = await_login(*connection, s.settings.login_timeout);
  auto pending = co_await std::move(login);
  if (!pending) co_return std::unexpected(std::move(pending.error()));
  s.current.emplace(std::move(*connection));
  s.pending = std::move(*pending);
  s.connected_at = std::chrono::steady_clock::now();
  ++s.logins;
  co_return Result<void, Error>{};
}

}  // namespace

asio::awaitable<std::optional<Message>> PrivateStream::next() {
  State& s = *state_;
  if (!s.pending.empty()) {
    std::optional<Message> item = std::move(s.pending.front());
    s.pending.pop_front();
    if (item) log_refusal(*item);
    co_return item;
  }
  if (s.current) {
    auto read = s.current->messages.next();
    if (auto item = co_await std::move(read)) {
      if (*item) log_refusal(**item);
      co_return std::move(*item);
    }
    s.current.reset();
    if (s.settings.on_disconnect) s.settings.on_disconnect();
    const auto lasted = std::chrono::steady_clock::now() - s.connected_at;
    // A connection that stayed up was a recovery; one that did not is a failed attempt in all but name.
    if (!backoff(s).ended_after(lasted)) {
      // The owner has announced the outage: the early end is a detail of it.
      const auto level = s.settings.on_disconnect ? zt_core::log::Level::Debug : zt_core::log::Level::Warn;
      ZT_LOG(level, kLogTarget, "Connection lasted only {} ms: try again in {} second", whole_ms(lasted),
             delay_units(s));
      auto wait = wait_out(s);
      if (!co_await std::move(wait)) co_return std::nullopt;  // the reading task was cancelled
    }
  } else if (std::exchange(s.first_failed, false)) {
    auto wait = try_again_later(s);
    if (!co_await std::move(wait)) co_return std::nullopt;  // the reading task was cancelled
  }
  const std::string url = Client::make_private_url(s.options.max_alive_time, s.testnet);
  ZT_LOG_WARN(kLogTarget, "Reconnecting to {}...", url);
  for (;;) {
    auto attempt = open_logged_in(s, url, s.settings.connection);
    auto opened = co_await std::move(attempt);
    if (opened) {
      ZT_LOG_WARN(kLogTarget, "Reconnected to {}...", url);
      if (s.settings.on_reconnect) s.settings.on_reconnect();
      co_return std::nullopt;
    }
    ZT_LOG_ERROR(kLogTarget, "Failed to reconnect: {}", opened.error().to_string());
    auto wait = try_again_later(s);
    if (!co_await std::move(wait)) co_return std::nullopt;  // the reading task was cancelled
  }
}

}  // namespace private_

std::string Client::make_private_url(const std::optional<std::string>& max_alive_time, bool testnet) {
  const std::string_view host = testnet ? zt_exchanges::bybit::kTestnetStreamHost : zt_exchanges::bybit::kMainnetStreamHost;
  std::string url = zt_core::client::endpoint("wss://" + std::string{host} + std::string{kPrivatePath});
  if (max_alive_time) url += "?max_alive_time=" + *max_alive_time;
  return url;
}

Result<Frame, Error> Client::make_authentication_message(const PrivateConnectOptions& options) {
  return make_authentication_message(options, unix_millis_now());
}

Result<Frame, Error> Client::make_authentication_message(const PrivateConnectOptions& options, std::uint64_t now_ms) {
  const std::uint64_t expires = now_ms + static_cast<std::uint64_t>(zt_exchanges::bybit::ws::kAuthValidity.count());
  auto signature = zt_exchanges::bybit::ws::realtime_signature(
      zt_core::crypto::Mac{zt_core::crypto::Mac::Sha256, options.api_secret}, expires);
  if (!signature)
    return std::unexpected(Error{Error::SendWSMessage{"the authentication could not be signed: " + signature.error().message()}});
  using zt_core::json::Value;
  const Value message = Value::object(
      {{"args", Value::array({Value{options.api_key}, Value{expires}, Value{std::move(*signature)}})}, {"op", "auth"}});
  return Frame::text(zt_core::json::to_string(message));
}

Frame Client::make_subscription_message(const std::vector<std::string>& topic_names) {
  using zt_core::json::Value;
  std::vector<Value> topics;
  for (const std::string& name : topic_names) topics.emplace_back(name);
  return Frame::text(zt_core::json::to_string(Value::object({{"args", Value{std::move(topics)}}, {"op", "subscribe"}})));
}

asio::awaitable<Result<Connection, Error>> Client::private_websocket_conn(std::string url,
                                                                          std::vector<std::string> topic_names,
                                                                          PrivateConnectOptions options) const {
  return private_websocket_conn(std::move(url), std::move(topic_names), std::move(options), ConnectionSettings{});
}

asio::awaitable<Result<Connection, Error>> Client::private_websocket_conn(std::string url,
                                                                          std::vector<std::string> topic_names,
                                                                          PrivateConnectOptions options,
                                                                          ConnectionSettings settings) const {
  // Signed once the connection is open, not before: an exchange slow to answer the connect (a frozen one that
  // comes back) would otherwise get a login whose expiry has passed, and refuse it as unauthorised.
  Frame subscription = make_subscription_message(topic_names);
  OnConnect on_connect = [options = std::move(options), subscription](QueueSender sender) {
    return queue_login(std::move(sender), options, subscription);
  };
  auto connect = websocket_conn(std::move(url), std::move(on_connect), settings);
  co_return co_await std::move(connect);
}

asio::awaitable<Result<PrivateStream, Error>> Client::private_persist(std::vector<Topic> topics, bool testnet,
                                                                       PrivateConnectOptions options) const {
  return private_persist(std::move(topics), testnet, std::move(options), PrivateStreamSettings{});
}

asio::awaitable<Result<PrivateStream, Error>> Client::private_persist(std::vector<Topic> topics, bool testnet,
                                                                       PrivateConnectOptions options,
                                                                       PrivateStreamSettings settings) const {
  auto connecting = private_connecting(std::move(topics), testnet, std::move(options), std::move(settings));
  PrivateOpening opened = co_await std::move(connecting);
  if (opened.first_failure) co_return std::unexpected(std::move(*opened.first_failure));
  co_return std::move(opened.stream);
}

asio::awaitable<PrivateOpening> Client::private_connecting(std::vector<Topic> topics, bool testnet,
                                                           PrivateConnectOptions options,
                                                           PrivateStreamSettings settings) const {
  auto state = std::make_unique<PrivateStream::State>();
  for (Topic topic : topics) state->topic_names.emplace_back(as_str(topic));
  state->testnet = testnet;
  state->options = std::move(options);
  state->settings = std::move(settings);
  const std::string url = make_private_url(state->options.max_alive_time, testnet);
  ConnectionSettings first_connection = state->settings.connection;
  first_connection.longest_turn = state->settings.first_turn;
  auto connect = open_logged_in(*state, url, first_connection);
  auto first = co_await std::move(connect);
  std::optional<Error> failure;
  if (!first) {
    state->first_failed = true;
    failure = std::move(first.error());
  }
  co_return PrivateOpening{PrivateStream{std::move(state)}, std::move(failure)};
}

}  // namespace bybit::ws::client
