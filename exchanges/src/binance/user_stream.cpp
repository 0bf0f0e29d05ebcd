// The listen-key request of the Binance user-data streams and its renewal. The request goes through the
// credential client (common/token_request) rather than the REST framework, whose request and response lines would
// write the granted key into the log; it passes the bans every request passes, and its refusals put them.
#include "zt_exchanges/binance/user_stream.hpp"

#include <mutex>

#include "zt_core/client/rest/headers.hpp"
#include "zt_core/client/ws/exchange_client.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/exchange_error_handler.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/binance/error_handler.hpp"
#include "zt_exchanges/client/listener.hpp"
#include "zt_exchanges/common/token_request.hpp"

namespace zt_exchanges::binance::user_stream {

namespace {

struct ListenKey {
  std::string listen_key;
};

// Binance's listen-key routes take the API key alone (security type USER_STREAM): no time stamp, no signature.
class ApiKeyHeader final : public zt_core::client::rest::headers::HeadersBuilder {
 public:
  explicit ApiKeyHeader(std::string api_key) : api_key_{std::move(api_key)} {}
  zt_core::Result<void> add_headers(zt_core::client::rest::headers::RequestBuilder& request,
                                    const std::optional<zt_core::client::rest::headers::ExtraHeaders>&) const override {
    request.header("X-MBX-APIKEY", api_key_).header("Content-Type", "application/json");
    return {};
  }
  std::string_view debug_name() const noexcept override { return "ApiKeyHeader"; }
  // The key the account's REST requests are signed with, so that a hold on the account holds both.
  std::string_view account() const noexcept override { return api_key_; }

 private:
  std::string api_key_;
};

}  // namespace

struct ListenKeyBuilder::Shared {
  explicit Shared(common::TokenClient token_client) : tokens{std::move(token_client)} {}

  std::string listen_key_url;
  std::string endpoint;
  std::string client_id;
  std::string log_target;
  common::TokenClient tokens;
  // The key of the last connection made: a renewal that is granted another one finds it lapsed.
  mutable std::mutex mutex;
  mutable std::string key_in_use;
};

}  // namespace zt_exchanges::binance::user_stream

template <>
struct zt_core::json::Describe<zt_exchanges::binance::user_stream::ListenKey> {
  using R = zt_exchanges::binance::user_stream::ListenKey;
  static constexpr std::string_view name = "ListenKey";
  static constexpr std::tuple fields{zt_core::json::field("listenKey", &R::listen_key)};
};

namespace zt_exchanges::binance::user_stream {

namespace {

using zt_core::domain::exchanges::common::ExchangeError;

// Binance's answer to a request for a key it no longer knows: "-1125 This listenKey does not exist."
constexpr std::int64_t kUnknownListenKey = -1125;

zt_core::Error failure(const ListenKeyBuilder::Shared& shared, std::string text) {
  ZT_LOG_ERROR(shared.log_target, "[{}] Error while getting listen key: {}", shared.client_id, text);
  return zt_core::Error{"Error while getting listen key: " + text};
}

// The same, carrying the venue's error, so that a renewal can tell a disowned key from a passing failure.
zt_core::Error failure(const ListenKeyBuilder::Shared& shared, std::string text, const ExchangeError& error) {
  ZT_LOG_ERROR(shared.log_target, "[{}] Error while getting listen key: {}", shared.client_id, text);
  return zt_core::Error::with_payload("Error while getting listen key: " + text, error);
}

namespace ws = zt_core::client::ws;
using zt_exchanges::client::listener::SharedStream;
using Stream = ws::exchange_client::ExchangeClient<ListenKeyBuilder>;

// The connection as the listener tasks share it, with the task that keeps its listen key alive: the renewal
// stops when the last holder of the connection lets it go, and never runs for a connection nobody wants.
class RenewedSource final : public SharedStream::Source {
 public:
  RenewedSource(Stream client, zt_core::Task renewal) : client_{std::move(client)}, renewal_{std::move(renewal)} {}

  zt_core::sync::fanout::Receiver<ws::Received> receiver() const override { return client_.receiver(); }
  asio::awaitable<zt_core::Result<void, ws::ExchangeClientError>> subscribe_shared(
      std::vector<ws::messages::SubscriptionMessage> subscriptions) const override {
    co_return co_await client_.subscribe_shared(subscriptions);
  }
  asio::awaitable<zt_core::Result<void, ws::ExchangeClientError>> unsubscribe(
      std::vector<ws::messages::SubscriptionMessage> subscriptions) const override {
    return client_.unsubscribe(subscriptions);
  }
  const std::string& name() const noexcept override { return client_.name(); }

 private:
  Stream client_;
  zt_core::Task renewal_;  // cancelled when the connection is released
};

}  // namespace

ListenKeyBuilder::ListenKeyBuilder(std::string api_key, std::string listen_key_url, std::string endpoint,
                                   std::string client_id, std::string_view log_target) {
  // Every Binance market refuses a listen key alike; none of the markets with a listen key here is spot, whose
  // 5xx alone leave a request's outcome open.
  using zt_core::domain::exchanges::entities::Exchange;
  common::TokenClient tokens{std::make_shared<const ApiKeyHeader>(std::move(api_key)),
                             zt_core::domain::exchanges::common::ExchangeErrorHandler{
                                 client_id, Exchange::BinanceLinear, false,
                                 std::make_shared<const error::ErrorHandlerBinance>(Exchange::BinanceLinear)},
                             common::TokenClientConfig{.operation = "listen key"}};
  auto shared = std::make_shared<Shared>(std::move(tokens));
  shared->listen_key_url = std::move(listen_key_url);
  shared->endpoint = std::move(endpoint);
  shared->client_id = std::move(client_id);
  shared->log_target = std::string{log_target};
  shared_ = std::move(shared);
}

asio::awaitable<zt_core::Result<std::string>> ListenKeyBuilder::build_endpoint() const {
  const std::shared_ptr<const Shared> shared = shared_;  // the request outlives no copy of the builder
  auto key = co_await request_key();
  if (!key) co_return std::unexpected(std::move(key.error()));
  {
    std::lock_guard lock{shared->mutex};
    shared->key_in_use = *key;
  }
  co_return shared->endpoint + "/" + *key;
}

asio::awaitable<zt_core::Result<bool>> ListenKeyBuilder::renew() const {
  const std::shared_ptr<const Shared> shared = shared_;
  auto key = co_await request_key();
  if (!key) {
    const auto* refusal = key.error().find_payload<ExchangeError>();
    if (refusal == nullptr || refusal->code != kUnknownListenKey) co_return std::unexpected(std::move(key.error()));
    ZT_LOG_WARN(shared->log_target,
                "[{}] Binance no longer knows the listen key (-1125): its stream carries nothing more, so a new key is "
                "asked for at once",
                shared->client_id);
    co_return true;
  }
  bool lapsed = false;
  {
    std::lock_guard lock{shared->mutex};
    lapsed = !shared->key_in_use.empty() && shared->key_in_use != *key;
  }
  if (lapsed)
    ZT_LOG_WARN(shared->log_target,
                "[{}] The renewal was granted another listen key: the connection's key has lapsed and its stream "
                "carries nothing more",
                shared->client_id);
  co_return lapsed;
}

std::optional<std::string> ListenKeyBuilder::reconnect_reason(const zt_core::client::ws::Frame& frame) const {
  // Cheap first: nearly every frame is another event.
  if (!frame.is_data() || frame.payload.find("listenKeyExpired") == std::string::npos) return std::nullopt;
  auto event = zt_core::json::from_str<zt_core::json::Value>(frame.payload);
  if (!event || !event->is_object()) return std::nullopt;
  const zt_core::json::Value* type = event->find("e");
  if (type == nullptr || !type->is_string() || type->as_string() != "listenKeyExpired") return std::nullopt;
  return std::string{"Binance let the listen key lapse (listenKeyExpired): no further event comes on it, so a new "
                     "key is asked for"};
}

asio::awaitable<zt_core::Result<std::string>> ListenKeyBuilder::request_key() const {
  const std::shared_ptr<const Shared> shared = shared_;  // the request outlives no copy of the builder
  auto reply = co_await shared->tokens.send(zt_core::client::rest::common::HTTPMethod::POST, shared->listen_key_url);
  if (!reply) co_return std::unexpected(failure(*shared, reply.error().debug(), reply.error()));
  // The reply is the key and nothing that may be logged: a reader error names the member, never the body.
  auto key = zt_core::json::from_str<ListenKey>(*reply);
  if (!key) co_return std::unexpected(failure(*shared, "the reply holds no listen key: " + key.error().to_string()));
  if (key->listen_key.empty()) co_return std::unexpected(failure(*shared, "the reply holds an empty listen key"));
  co_return std::move(key->listen_key);
}

zt_core::client::ws::messages::Confirmation ListenKeyBuilder::verify_subscription(
    const zt_core::client::ws::messages::SubscriptionMessage&, const zt_core::client::ws::Frame&) const {
  return zt_core::client::ws::messages::Confirmation::NotMine;
}

zt_core::client::ws::messages::Confirmation ListenKeyBuilder::verify_unsubscription(
    const zt_core::client::ws::messages::SubscriptionMessage&, const zt_core::client::ws::Frame&) const {
  return zt_core::client::ws::messages::Confirmation::NotMine;
}

asio::awaitable<void> renew_listen_key(ListenKeyBuilder builder, std::chrono::steady_clock::duration period,
                                       std::chrono::steady_clock::duration retry, std::function<void()> reconnect) {
  std::chrono::steady_clock::duration wait = period;
  while (true) {
    const bool slept = co_await zt_core::sleep_for(wait);
    if (!slept) co_return;  // cancelled: the stream is gone
    auto lapsed = co_await builder.renew();
    // A failure is logged by the builder. Waiting a whole period after it would let the key lapse: the key lives
    // an hour after the last request granted, so the renewal is tried again soon, until it goes through.
    wait = lapsed ? period : std::min(retry, period);
    if (lapsed && *lapsed) reconnect();
  }
}

asio::awaitable<zt_core::Result<std::shared_ptr<SharedStream>, ws::ExchangeClientError>> open_stream(
    std::string name, ListenKeyBuilder builder, ws::models::ReconnectOptions reconnect_options,
    ws::models::SubscriptionSettings subscription_settings,
    std::optional<ws::models::HeartbeatSettings> heartbeat_settings, std::chrono::steady_clock::duration renewal,
    std::chrono::steady_clock::duration renewal_retry) {
  reconnect_options.reconnect_on_close_frame = true;
  // Every connection attempt asks the builder for a listen key of its own; a refused key fails that attempt.
  auto client = co_await Stream::create(std::move(name), builder, std::move(reconnect_options), subscription_settings,
                                        heartbeat_settings);
  if (!client) co_return std::unexpected(std::move(client.error()));
  zt_core::Task renewing = zt_core::spawn(renew_listen_key(std::move(builder), renewal, renewal_retry,
                                                           client->reconnector()),
                                          "listen key renewal " + client->name());
  co_return std::make_shared<SharedStream>(std::make_unique<RenewedSource>(std::move(*client), std::move(renewing)));
}

Config config_of(zt_exchanges::client::listener::StreamConfig config) {
  Config own;
  own.client_id = std::move(config.client_name);
  own.cache = std::move(config.cache);
  own.api_key = config.credentials.api_key();
  own.api_secret = config.credentials.api_secret();
  own.environment = config.credentials.environment();
  own.reconnect_options = std::move(config.reconnect_options);
  own.subscription_settings = config.subscription_settings;
  own.heartbeat_settings = config.heartbeat_settings;
  return own;
}

}  // namespace zt_exchanges::binance::user_stream
