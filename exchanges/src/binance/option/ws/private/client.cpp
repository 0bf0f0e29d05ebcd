// The Binance options private stream: construction, the listen-key renewal and the two position listeners.
#include "zt_exchanges/binance/option/ws/private/client.hpp"

#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/binance/api.hpp"

namespace zt_exchanges::binance::option::ws::private_::client {

namespace {

using zt_core::failed;
using UnifiedList = std::vector<entities::UnifiedPosition>;

std::string frame_text(const ws::Frame& frame) { return frame.payload; }

// Every account update with positions, its list handed on as sent. Ends when the stream closes or nobody
// holds the channel any more.
asio::awaitable<void> forward_positions(zt_core::sync::fanout::Receiver<ws::Frame> frames,
                                        zt_core::sync::mpsc::Sender<PositionList> tx, std::string name) {
  while (!tx.is_closed()) {
    auto frame = co_await frames.recv();
    if (!frame) {
      ZT_LOG_ERROR(kPositionTarget, "[{}]: Failed to receive position response from websocket stream with error {}",
                   name, frame.error() == zt_core::sync::fanout::RecvError::Closed
                             ? "receiving from an empty and closed channel"
                             : "cancelled");
      co_return;
    }
    if (!frame->is_data()) continue;
    auto update = zt_core::json::from_str<models::AccountUpdate>(frame_text(*frame));
    if (!update || update->positions_info.empty()) continue;
    ZT_LOG_INFO(kPositionTarget, "[{}]: Received position response: {}", name, zt_core::text::debug(*update));
    if (!tx.try_send(std::move(update->positions_info))) {
      ZT_LOG_WARN(kPositionTarget, "[{}]: Failed to forward position response to downstream receivers: channel closed",
                  name);
      co_return;
    }
  }
}

// Each position list is a signal: the account's positions are fetched over REST and the open ones handed on.
// A position of an instrument the client does not know is logged and left out; the others still go out.
asio::awaitable<void> forward_unified(zt_core::sync::mpsc::Receiver<PositionList> upstream,
                                      zt_core::sync::mpsc::Sender<UnifiedList> tx,
                                      std::shared_ptr<const rest::Client> rest, std::string name) {
  while (true) {
    auto signal = co_await upstream.recv();
    if (!signal) {
      ZT_LOG_ERROR(kUnifiedTarget, "[{}]: Failed to receive unified position response from websocket stream", name);
      co_return;
    }
    if (tx.is_closed()) co_return;  // nobody listens: no request
    auto records = co_await rest->position_information(std::nullopt);
    if (!records) {
      ZT_LOG_ERROR(kUnifiedTarget, "[{}]: Failed to fetch position information: {}", name, records.error().message());
      continue;
    }
    UnifiedList positions;
    for (const rest::models::PositionRisk& record : *records) {
      if (record.position_cost == 0) continue;  // closed; a NaN cost stays
      auto position = record.into_unified(entities::Exchange::BinanceOption, rest->unified_symbol_info());
      if (!position) {
        ZT_LOG_ERROR(kUnifiedTarget, "[{}]: Failed to convert to unified position: {}", name,
                     position.error().message());
        continue;
      }
      positions.push_back(std::move(*position));
    }
    if (!tx.try_send(std::move(positions))) {
      ZT_LOG_WARN(kUnifiedTarget, "[{}]: Failed to forward position response to downstream receivers: channel closed",
                  name);
      co_return;
    }
  }
}

}  // namespace

Client::Client(Private, std::string client_id, std::string endpoint, std::shared_ptr<const Stream> stream,
               std::shared_ptr<const rest::Client> rest_client, zt_core::Task renewal)
    : client_id_{std::move(client_id)},
      endpoint_{std::move(endpoint)},
      stream_{std::move(stream)},
      rest_client_{std::move(rest_client)},
      renewal_{std::move(renewal)} {}

asio::awaitable<Result<std::unique_ptr<Client>, zt_core::domain::exchanges::common::WebsocketError>> Client::create(
    zt_exchanges::client::listener::StreamConfig config) {
  auto client = co_await create(user_stream::config_of(std::move(config)));
  if (!client) {
    zt_core::domain::exchanges::common::WebsocketError error{
        zt_core::domain::exchanges::common::WebsocketError::Unknown{std::move(client.error())}};
    co_return std::unexpected(std::move(error));
  }
  co_return std::move(*client);
}

asio::awaitable<Result<std::unique_ptr<Client>>> Client::create(Config config) {
  // The options hosts serve the main network only: a Testnet client would follow a real account.
  if (config.environment == entities::Environment::Testnet)
    co_return zt_core::fail(std::string{rest::client::kTestnetRefused});
  std::string client_id =
      config.client_id.value_or(binance::get_api_name(API::Option, EndpointKind::WebsocketPrivate));
  auto endpoint = binance::connect_url(API::Option, config.environment, EndpointKind::WebsocketPrivate);
  if (!endpoint) co_return failed(endpoint);
  auto rest_base = binance::connect_url(API::Option, config.environment, EndpointKind::Rest);
  if (!rest_base) co_return failed(rest_base);
  MessageBuilderBinanceOptionPrivate builder{config.api_key, std::move(*rest_base), *endpoint, client_id};

  auto stream = co_await Stream::create(client_id, builder, std::move(config.reconnect_options),
                                        config.subscription_settings, config.heartbeat_settings);
  if (!stream) co_return zt_core::fail("Websocket client: " + stream.error().to_string());

  rest::client::RestConfigCachedWithAPI rest_config;
  rest_config.client_id = client_id;
  rest_config.cache = std::move(config.cache);
  rest_config.api_key = std::move(config.api_key);
  rest_config.api_secret = std::move(config.api_secret);
  rest_config.environment = config.environment;
  auto rest = co_await rest::Client::create(std::move(rest_config));
  if (!rest) co_return zt_core::fail("Unknown: " + rest.error().message());

  zt_core::Task renewal =
      zt_core::spawn(user_stream::renew_listen_key(builder, config.listen_key_renewal), "listen key renewal");
  auto shared_stream = std::make_shared<const Stream>(std::move(*stream));
  co_return std::make_unique<Client>(Private{}, std::move(client_id), std::move(*endpoint), std::move(shared_stream),
                                     std::shared_ptr<const rest::Client>{std::move(*rest)}, std::move(renewal));
}

asio::awaitable<Result<std::string>> Client::base_url() const { co_return endpoint_; }

std::string Client::debug() const { return "Client { endpoint: " + zt_core::text::debug(endpoint_) + " }"; }

auto Client::listen_positions() const -> asio::awaitable<Result<zt_core::sync::mpsc::Receiver<PositionList>>> {
  auto [tx, rx] = zt_core::sync::mpsc::unbounded<PositionList>();
  // Owned by its channels: it ends when the stream closes or the receiver is gone.
  zt_core::spawn(forward_positions(stream_->receiver(), std::move(tx), client_id_), "binance option positions")
      .detach();
  co_return std::move(rx);
}

auto Client::listen_unified_positions() const -> asio::awaitable<Result<zt_core::sync::mpsc::Receiver<UnifiedList>>> {
  auto raw = co_await listen_positions();
  if (!raw) co_return failed(raw);
  auto [tx, rx] = zt_core::sync::mpsc::unbounded<UnifiedList>();
  zt_core::spawn(forward_unified(std::move(*raw), std::move(tx), rest_client_, client_id_),
                 "binance option unified positions")
      .detach();
  co_return std::move(rx);
}

}  // namespace zt_exchanges::binance::option::ws::private_::client
