// The Binance futures private stream's template, instantiated once per market by that market's client.cpp. What
// does not depend on the market (the connection with its renewal, the frame reader, the listener tasks) is
// compiled once, in futures_stream.cpp.
#pragma once

#include <functional>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/binance/futures_stream.hpp"

namespace zt_exchanges::binance::futures_stream {

namespace detail {

using zt_exchanges::client::listener::SharedStream;

// The raw position task over `stream`, logging each forwarded list under `target`.
asio::awaitable<Result<zt_core::sync::mpsc::Receiver<EventPositions>>> listen_positions(
    std::shared_ptr<SharedStream> stream, std::string name, std::string_view target);

using PositionArrivals = zt_core::sync::mpsc::Receiver<zt_exchanges::client::listener::Arrival<EventPositions>>;

// The same, each reconnection queued where it came among the lists.
asio::awaitable<Result<PositionArrivals>> listen_position_arrivals(std::shared_ptr<SharedStream> stream,
                                                                   std::string name, std::string_view target);

using PositionFetch = std::function<asio::awaitable<Result<zt_core::json::Records<models::PositionRisk>>>()>;

// The unified position task: one `fetch` for the lists of `raw` that have come by the time it starts, and one
// after each reconnection, at most one per `spacing` and tried again until answered, its open positions
// converted and queued.
zt_core::sync::mpsc::Receiver<UnifiedPositions> forward_unified(PositionArrivals raw, PositionFetch fetch,
                                                                std::chrono::steady_clock::duration spacing,
                                                                entities::Exchange exchange,
                                                                common::SymbolInfoMap symbols, std::string name,
                                                                std::string_view target);

}  // namespace detail

template <class Market>
Client<Market>::Client(Private, std::string client_id, std::string endpoint,
                       std::shared_ptr<zt_exchanges::client::listener::SharedStream> stream,
                       std::shared_ptr<const Rest> rest, std::chrono::steady_clock::duration position_request_spacing)
    : client_id_{std::move(client_id)},
      endpoint_{std::move(endpoint)},
      stream_{std::move(stream)},
      rest_client_{std::move(rest)},
      position_request_spacing_{position_request_spacing} {}

template <class Market>
auto Client<Market>::create(Config config) -> asio::awaitable<Result<std::unique_ptr<Client>, WebsocketError>> {
  std::string client_id = config.client_id.value_or(get_api_name(Market::kApi, EndpointKind::WebsocketPrivate));
  auto endpoint = connect_url(Market::kApi, config.environment, EndpointKind::WebsocketPrivate);
  if (!endpoint) co_return std::unexpected(WebsocketError{WebsocketError::InitialBaseUrl{endpoint.error().message()}});
  auto rest_base = connect_url(Market::kApi, config.environment, EndpointKind::Rest);
  if (!rest_base) co_return std::unexpected(WebsocketError{WebsocketError::InitialBaseUrl{rest_base.error().message()}});
  std::string listen_key_url = *rest_base + std::string{Market::kListenKeyPath};
  user_stream::ListenKeyBuilder builder{config.api_key, std::move(listen_key_url), *endpoint, client_id,
                                        Market::kBuilderTarget};

  auto stream = co_await user_stream::open_stream(client_id, std::move(builder), std::move(config.reconnect_options),
                                             config.subscription_settings, config.heartbeat_settings,
                                             config.listen_key_renewal, config.listen_key_retry);
  if (!stream) co_return std::unexpected(WebsocketError{std::move(stream.error())});

  // The REST client carries the stream's name, so that its log lines and the stream's read as one connection.
  zt_core::domain::exchanges::config::RestConfigCachedWithAPI rest_config;
  rest_config.client_id = client_id;
  rest_config.cache = std::move(config.cache);
  rest_config.api_key = std::move(config.api_key);
  rest_config.api_secret = std::move(config.api_secret);
  rest_config.environment = config.environment;
  auto rest = co_await Rest::create(std::move(rest_config));
  if (!rest) co_return std::unexpected(WebsocketError{std::move(rest.error())});

  co_return std::make_unique<Client>(Private{}, std::move(client_id), std::move(*endpoint), std::move(*stream),
                                     std::shared_ptr<const Rest>{std::move(*rest)}, config.position_request_spacing);
}

template <class Market>
auto Client<Market>::create(zt_exchanges::client::listener::StreamConfig config)
    -> asio::awaitable<Result<std::unique_ptr<Client>, WebsocketError>> {
  Config own = user_stream::config_of(std::move(config));
  co_return co_await create(std::move(own));
}

template <class Market>
asio::awaitable<Result<std::string>> Client<Market>::base_url() const {
  co_return endpoint_;
}

template <class Market>
std::string Client<Market>::debug() const {
  return "Client { endpoint: " + zt_core::text::debug(endpoint_) + " }";
}

template <class Market>
const common::SymbolInfoMap& Client<Market>::unified_symbol_info() const noexcept {
  return rest_client_->unified_symbol_info();
}

template <class Market>
auto Client<Market>::listen_positions() const
    -> asio::awaitable<Result<zt_core::sync::mpsc::Receiver<EventPositions>>> {
  std::string name = client_id_;
  co_return co_await detail::listen_positions(stream_, std::move(name), Market::kPositionTarget);
}

template <class Market>
auto Client<Market>::listen_unified_positions() const
    -> asio::awaitable<Result<zt_core::sync::mpsc::Receiver<UnifiedPositions>>> {
  std::string name = client_id_;
  auto raw = co_await detail::listen_position_arrivals(stream_, std::move(name), Market::kPositionTarget);
  if (!raw) co_return zt_core::failed(raw);
  std::shared_ptr<const Rest> rest = rest_client_;
  detail::PositionFetch fetch = [rest] { return Market::positions(*rest); };
  co_return detail::forward_unified(std::move(*raw), std::move(fetch),
                                    position_request_spacing_, Market::kExchange,
                                    rest->unified_symbol_info(),
                                    client_id_, Market::kUnifiedTarget);
}

}  // namespace zt_exchanges::binance::futures_stream
