// The Paradigm private stream client: the connection and its closed position stream.
#include "zt_exchanges/paradigm/future_spread_dashboard/ws/private/client.hpp"

#include "zt_core/client/endpoint.hpp"
#include "zt_core/client/ws/redact.hpp"
#include "zt_core/text/encoding.hpp"
#include "zt_exchanges/paradigm/api.hpp"
#include "zt_exchanges/paradigm/future_spread_dashboard/ws/message_builder.hpp"

namespace zt_exchanges::paradigm::future_spread_dashboard::ws::private_::client {

namespace {

using Builder = message_builder::MessageBuilderFutureSpreadDashboard;
using ExchangeClient = zt_core::client::ws::exchange_client::ExchangeClient<Builder>;
constexpr std::string_view kPath = "/v1/fs";

}  // namespace

Result<std::string> endpoint_of(entities::Environment environment, std::string_view api_key) {
  auto host = paradigm::base_url(API::FutureSpreadDashboard, environment, EndpointKind::WebsocketPrivate);
  if (!host) return host;
  // Encoded, so a key holding "&", "=", "#" or a space stays one query value.
  return zt_core::client::endpoint("wss://" + *host + std::string{kPath} + "?api-key=" +
                                   zt_core::text::percent_encode(api_key) + "&cancel_on_disconnect=false");
}

asio::awaitable<Result<std::unique_ptr<Client>, WebsocketError>> Client::create(WsClientConfig config) {
  std::string client_id =
      config.client_id.value_or(get_api_name(API::FutureSpreadDashboard, EndpointKind::WebsocketPrivate));
  auto endpoint = endpoint_of(config.environment, config.api_key);
  if (!endpoint)
    co_return std::unexpected(WebsocketError{WebsocketError::InitialBaseUrl{endpoint.error().message()}});
  // Each operation is made in a statement of its own and awaited by name: GCC 12 may destroy a temporary of a
  // co_await expression twice.
  auto connecting = ExchangeClient::create(client_id, Builder{*endpoint}, std::move(config.reconnect),
                                           config.subscription, config.heartbeat);
  auto exchange_client = co_await std::move(connecting);
  if (!exchange_client) co_return std::unexpected(WebsocketError{std::move(exchange_client.error())});
  auto stream = zt_exchanges::client::listener::SharedStream::of(std::move(*exchange_client));
  co_return std::make_unique<Client>(std::move(client_id), std::move(*endpoint), std::move(stream));
}

asio::awaitable<Result<std::unique_ptr<Client>, WebsocketError>> Client::create(
    zt_exchanges::client::listener::StreamConfig config) {
  WsClientConfig own;
  own.subscription = config.subscription_settings;
  own.heartbeat = config.heartbeat_settings;
  own.reconnect = std::move(config.reconnect_options);
  own.cache = std::move(config.cache);
  own.api_key = config.credentials.api_key();
  own.api_secret = config.credentials.api_secret();
  own.client_id = std::move(config.client_name);
  own.environment = config.credentials.environment();
  auto creating = create(std::move(own));
  co_return co_await std::move(creating);
}

asio::awaitable<Result<std::string>> Client::base_url() const {
  co_return endpoint_.substr(0, endpoint_.find('?'));
}

std::string Client::debug() const {
  return "Client { endpoint: \"" + zt_core::client::ws::redact_url(endpoint_) + "\" }";
}

asio::awaitable<Result<zt_core::sync::mpsc::Receiver<std::vector<entities::UnifiedPosition>>>>
Client::listen_unified_positions() const {
  auto channel = zt_core::sync::mpsc::unbounded<std::vector<entities::UnifiedPosition>>();
  { [[maybe_unused]] const auto sender = std::move(channel.first); }  // its only sender gone: the stream has ended
  co_return std::move(channel.second);
}

}  // namespace zt_exchanges::paradigm::future_spread_dashboard::ws::private_::client
