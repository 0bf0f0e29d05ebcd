// The Binance options private stream: construction, the listen-key renewal and the two position listeners.
#include "zt_exchanges/binance/option/ws/private/client.hpp"

#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "binance/position_requests.hpp"
#include "zt_exchanges/binance/api.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::binance::option::ws::private_::client {

namespace {

using zt_core::failed;
using UnifiedList = std::vector<entities::UnifiedPosition>;

// An account update that moves positions, its list as sent; nothing for any other frame.
std::optional<PositionList> read_positions(const ws::Frame& frame, const std::string& name) {
  auto update = zt_core::json::from_str<models::AccountUpdate>(frame.payload);
  if (!update || update->positions_info.empty()) return std::nullopt;
  ZT_LOG_INFO(kPositionTarget, "[{}]: Received position response: {}", name, zt_core::text::debug(*update));
  return std::move(update->positions_info);
}

zt_exchanges::client::listener::FrameReader<PositionList> position_reader(std::string name) {
  return [name = std::move(name)](const ws::Frame& frame) { return read_positions(frame, name); };
}

// The open positions of the account's position list, each at its "time" where Binance gives one: an answer older
// than the one last told of a position does not tell over it. A position that does not read, or does not convert
// (an instrument the client does not know), is left out, warned of once since the list is read on every update,
// and a position last told open that it may be stands as told; the others still go out.
UnifiedList open_positions(const zt_core::json::Records<rest::models::PositionRisk>& records, const rest::Client& rest,
                           const common::Unconverted& unread, const common::Unconverted& skipped,
                           zt_exchanges::client::listener::LastTold<entities::UnifiedPosition>& told) {
  using zt_exchanges::client::listener::HedgeSide;
  const auto side_of = [](const rest::models::PositionRisk& record) {
    return record.position_side == rest::models::EventPositionSide::Long    ? HedgeSide::Long
           : record.position_side == rest::models::EventPositionSide::Short ? HedgeSide::Short
                                                                             : HedgeSide::None;
  };
  zt_core::json::Records<rest::models::PositionRisk> held{.read = {}, .unread = records.unread};
  for (const rest::models::PositionRisk& record : records.read)
    if (record.position_cost != 0) held.read.push_back(record);  // closed; a NaN cost stays
  return told.newest(zt_exchanges::client::listener::listing(
      zt_exchanges::client::listener::Part::Whole, held, unread, skipped,
      [&](const rest::models::PositionRisk& record) {
        return zt_exchanges::client::listener::Key{record.symbol, side_of(record)};
      },
      [&](const rest::models::PositionRisk& record)
          -> Result<zt_exchanges::client::listener::Listed<entities::UnifiedPosition>> {
        auto position = record.into_unified(entities::Exchange::BinanceOption, rest.unified_symbol_info());
        if (!position) return failed(position);
        const zt_exchanges::client::listener::Stamp stamp =
            zt_exchanges::client::listener::stamp_of_millis(record.time);
        return zt_exchanges::client::listener::Listed<entities::UnifiedPosition>{std::move(*position),
                                                                                 side_of(record), stamp};
      }));
}

// One position request, its open positions listed, for the shared task.
asio::awaitable<Result<std::optional<UnifiedList>>> fetch_open_positions(
    std::shared_ptr<const rest::Client> rest, common::Unconverted unread, common::Unconverted skipped,
    std::shared_ptr<zt_exchanges::client::listener::LastTold<entities::UnifiedPosition>> told) {
  auto records = co_await rest->position_records();
  if (!records) co_return failed(records);
  co_return std::optional<UnifiedList>{open_positions(*records, *rest, unread, skipped, *told)};
}

}  // namespace

Client::Client(Private, std::string client_id, std::string endpoint,
               std::shared_ptr<zt_exchanges::client::listener::SharedStream> stream,
               std::shared_ptr<const rest::Client> rest_client,
               std::chrono::steady_clock::duration position_request_spacing)
    : client_id_{std::move(client_id)},
      endpoint_{std::move(endpoint)},
      stream_{std::move(stream)},
      rest_client_{std::move(rest_client)},
      position_request_spacing_{position_request_spacing} {}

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

  auto stream = co_await user_stream::open_stream(client_id, std::move(builder), std::move(config.reconnect_options),
                                                  config.subscription_settings, config.heartbeat_settings,
                                                  config.listen_key_renewal, config.listen_key_retry);
  if (!stream) co_return zt_core::fail("Websocket client: " + stream.error().to_string());

  rest::client::RestConfigCachedWithAPI rest_config;
  rest_config.client_id = client_id;
  rest_config.cache = std::move(config.cache);
  rest_config.api_key = std::move(config.api_key);
  rest_config.api_secret = std::move(config.api_secret);
  rest_config.environment = config.environment;
  auto rest = co_await rest::Client::create(std::move(rest_config));
  if (!rest) co_return zt_core::fail("Unknown: " + rest.error().message());

  co_return std::make_unique<Client>(Private{}, std::move(client_id), std::move(*endpoint), std::move(*stream),
                                     std::shared_ptr<const rest::Client>{std::move(*rest)},
                                     config.position_request_spacing);
}

asio::awaitable<Result<std::string>> Client::base_url() const { co_return endpoint_; }

std::string Client::debug() const { return "Client { endpoint: " + zt_core::text::debug(endpoint_) + " }"; }

auto Client::listen_positions() const -> asio::awaitable<Result<zt_core::sync::mpsc::Receiver<PositionList>>> {
  auto read = position_reader(client_id_);
  // The user-data stream delivers every event of the account unasked: there is nothing to subscribe.
  std::vector<ws::messages::SubscriptionMessage> none;
  auto raw = co_await zt_exchanges::client::listener::listen_raw<PositionList>(stream_, std::move(none),
                                                                                std::move(read));
  if (!raw) co_return std::unexpected(raw.error().into_error());
  co_return std::move(*raw);
}

auto Client::listen_unified_positions() const -> asio::awaitable<Result<zt_core::sync::mpsc::Receiver<UnifiedList>>> {
  auto read = position_reader(client_id_);
  std::vector<ws::messages::SubscriptionMessage> none;
  auto raw = co_await zt_exchanges::client::listener::listen_arrivals<PositionList>(stream_, std::move(none),
                                                                                     std::move(read));
  if (!raw) co_return std::unexpected(raw.error().into_error());
  auto [tx, rx] = zt_core::sync::mpsc::unbounded<UnifiedList>();
  // Each position list is a signal: the account's positions are fetched over REST and the open ones handed on.
  // The task's callables hold the raw queue: its end, or the consumer's, releases the raw task and the connection.
  position_requests::Updates updates = position_requests::updates_of<PositionList>(std::move(*raw));
  position_requests::Fetch fetch =
      [rest = rest_client_,
       unread = common::Unconverted{std::string{kUnifiedTarget}, "[" + client_id_ + "]: position record"},
       skipped = common::Unconverted{std::string{kUnifiedTarget}, "[" + client_id_ + "]: position"},
       told = std::make_shared<zt_exchanges::client::listener::LastTold<entities::UnifiedPosition>>()] {
        return fetch_open_positions(rest, unread, skipped, told);
      };
  zt_core::spawn(position_requests::serve(std::move(updates), std::move(fetch), std::move(tx),
                                          {.spacing = position_request_spacing_}, client_id_, kUnifiedTarget),
                 "binance option unified positions")
      .detach();
  co_return std::move(rx);
}

}  // namespace zt_exchanges::binance::option::ws::private_::client
