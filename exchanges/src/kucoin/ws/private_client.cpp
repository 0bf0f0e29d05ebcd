// The KuCoin private stream clients: construction over the market table (the futures contracts first, then the
// connection), the frame readers and the listeners on the shared stream.
#include "zt_exchanges/kucoin/ws/private_client.hpp"

#include "zt_core/client/ws/exchange_client.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/common/unconverted.hpp"
#include "zt_exchanges/kucoin/inverse/rest/client.hpp"
#include "zt_exchanges/kucoin/linear/rest/client.hpp"
#include "zt_exchanges/kucoin/spot/rest/client.hpp"
#include "zt_exchanges/kucoin/message_builder.hpp"

namespace zt_exchanges::kucoin::ws::private_ {

namespace {

namespace ws = zt_core::client::ws;
using entities::Exchange;
using entities::UnifiedBalance;
using entities::UnifiedPosition;
using ws::Frame;
using ws::messages::SubscriptionMessage;
using Stream = client::listener::SharedStream;

std::string target(Market market, std::string_view leaf) {
  return std::string{row(market).module} + "::" + std::string{leaf};
}

struct Credentials {
  std::string key, secret, passphrase;
  Environment environment = Environment::Mainnet;
};

Credentials credentials_of(const entities::ExchangeCredentials& credentials) {
  Credentials own{credentials.api_key(), credentials.api_secret(), {}, credentials.environment()};
  if (const auto* with = std::get_if<entities::ApiCredentialsWithPassphrase>(&credentials.payload()))
    own.passphrase = with->api_passphrase;
  return own;
}

zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase rest_config_of(
    const client::listener::StreamConfig& config, const Credentials& credentials) {
  zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase rest;
  rest.cache = config.cache;
  rest.api_key = credentials.key;
  rest.api_secret = credentials.secret;
  rest.api_passphrase = credentials.passphrase;
  rest.environment = credentials.environment;
  return rest;
}

template <class RestClient>
asio::awaitable<Result<common::SymbolInfoMap>> load_contracts(const client::listener::StreamConfig& config,
                                                              const Credentials& credentials) {
  auto creating = RestClient::create(rest_config_of(config, credentials));
  auto client = co_await std::move(creating);
  if (!client) co_return zt_core::failed(client);
  co_return (*client)->unified_symbol_info();
}

// The spot account's balances. The REST client is built for each read, not with the stream: it loads the spot
// symbols (through the cache), which a stream of balances never needs otherwise, and reads are as rare as
// reconnections. Read record by record: an account that does not read is left out, warned of once through
// `unread`, and the read-back spares its coin alone.
asio::awaitable<Result<client::listener::Listing<UnifiedBalance>>> read_spot_balances(
    zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase config, common::Unconverted unread) {
  auto creating = kucoin::spot::rest::Client::create(std::move(config));
  auto client = co_await std::move(creating);
  if (!client) co_return zt_core::failed(client);
  auto reading = (*client)->balance_records();
  auto accounts = co_await std::move(reading);
  if (!accounts) co_return zt_core::failed(accounts);
  const entities::Exchange exchange = (*client)->exchange();
  using Account = kucoin::spot::rest::models::GetBalanceResult;
  co_return client::listener::listing(
      client::listener::Part::Whole, *accounts, unread, [](const Account& account) { return account.currency; },
      [&](const Account& account) -> Result<client::listener::Listed<UnifiedBalance>> {
        return client::listener::Listed<UnifiedBalance>{kucoin::spot::rest::models::into_unified(account, exchange),
                                                        client::listener::HedgeSide::None, std::nullopt};
      });
}

// KuCoin's time of a position change is the push's "currentTimestamp" (its "openingTimestamp" is when the
// position opened).

// ---- frames ---------------------------------------------------------------------------------------------------

// A frame that names a position's size: a position change, whatever else it holds. Mark-price and funding
// pushes carry no "currentQty".
bool names_position_size(std::string_view payload) {
  return payload.find("\"currentQty\"") != std::string_view::npos ||
         payload.find("\"current_qty\"") != std::string_view::npos;
}

// Why a position change did not read as one: the reader's error for the position record itself, since the
// untagged event may have fallen back to another shape.
void log_unread_position(std::string_view payload, std::string_view log) {
  auto direct = zt_core::json::from_str<futures::PositionMessage>(payload);
  ZT_LOG_ERROR(log, "Failed to deserialize position change: {}",
               direct ? std::string{"not a position event"} : direct.error().to_string());
}

// Every listener of the connection sees every frame; acks, pongs, the welcome and mark-price or funding pushes
// are not positions and pass quietly. A position change that does not read is lost, so it is logged.
std::optional<futures::PositionMessage> read_position(const Frame& frame, std::string_view log) {
  if (!frame.is_data()) return std::nullopt;
  auto envelope = zt_core::json::from_str<futures::PositionFrame>(frame.payload);
  auto* position = envelope ? std::get_if<futures::PositionData>(&envelope->data) : nullptr;
  if (position == nullptr) {
    if (names_position_size(frame.payload)) log_unread_position(frame.payload, log);
    return std::nullopt;
  }
  return futures::PositionMessage{std::move(envelope->resp_type), std::move(envelope->topic),
                                  std::move(envelope->subject),   std::move(envelope->channel_type),
                                  std::move(envelope->user_id),   std::move(*position)};
}

// A push of the balance topic ("type" "message"), whatever its data holds.
bool is_balance_push(std::string_view payload) {
  if (payload.find("/account/balance") == std::string_view::npos) return false;
  auto value = zt_core::json::from_str<zt_core::json::Value>(payload);
  if (!value || !value->is_object()) return false;
  const zt_core::json::Value* topic = value->find("topic");
  const zt_core::json::Value* type = value->find("type");
  return topic != nullptr && topic->is_string() && topic->as_string() == "/account/balance" && type != nullptr &&
         type->is_string() && type->as_string() == "message";
}

// Acks, pongs, the welcome and other topics' pushes pass quietly; a balance push that does not read would lose
// its balance, so it is logged.
std::optional<spot::WalletFrame> read_wallet(const Frame& frame, std::string_view log) {
  if (!frame.is_data()) return std::nullopt;
  auto envelope = zt_core::json::from_str<spot::WalletFrame>(frame.payload);
  if (!envelope) {
    if (is_balance_push(frame.payload))
      ZT_LOG_WARN(log, "Failed to deserialize wallet balance changes response: {}", envelope.error().to_string());
    return std::nullopt;
  }
  return std::move(*envelope);
}

template <class Raw>
asio::awaitable<Result<Receiver<Raw>>> listen(const ClientState& state, SubscriptionMessage subscription,
                                              client::listener::FrameReader<Raw> read) {
  std::vector<SubscriptionMessage> subscriptions{std::move(subscription)};
  auto listening = client::listener::listen_raw<Raw>(state.ws_client, std::move(subscriptions), std::move(read));
  auto raw = co_await std::move(listening);
  if (!raw) co_return std::unexpected(raw.error().into_error());
  co_return std::move(*raw);
}

}  // namespace

std::optional<futures::PositionMessage> read_position_frame(const Frame& frame) {
  return read_position(frame, target(Market::Linear, "position_listener"));
}

std::optional<spot::WalletFrame> read_wallet_frame(const Frame& frame) {
  return read_wallet(frame, target(Market::Spot, "wallet_listener"));
}

SubscriptionMessage position_subscription() {
  return {"/contract/positionAll", {"", ""}, {{"privateChannel", "true"}}};
}

SubscriptionMessage wallet_subscription() {
  // The frame carries no pair: this one only tells the subscriptions apart.
  return {"/account/balance", {"it doesn't", "matter"}, {{"privateChannel", "true"}}};
}

asio::awaitable<Result<ClientState, WebsocketError>> connect(Market market, client::listener::StreamConfig config) {
  const MarketRow& market_row = row(market);
  const Credentials credentials = credentials_of(config.credentials);
  ClientState state;
  state.market = market;
  state.client_id = config.client_name.value_or(get_api_name(market_row.api, EndpointKind::WebsocketPrivate));

  // The contracts first: a connection opened for a client that then fails would only linger. The spot stream
  // carries balances, which need no instrument.
  if (market != Market::Spot) {
    auto loading = market == Market::Linear ? load_contracts<linear::rest::Client>(config, credentials)
                                            : load_contracts<inverse::rest::Client>(config, credentials);
    auto contracts = co_await std::move(loading);
    if (!contracts) co_return std::unexpected(WebsocketError{std::move(contracts.error())});
    state.unified_symbol_info = std::move(*contracts);
  } else {
    state.read_wallet = [account = rest_config_of(config, credentials),
                         unread = common::Unconverted{target(market, "unified_wallet_listener"),
                                                      "[" + state.client_id + "]: balance record"}] {
      return read_spot_balances(account, unread);
    };
  }

  MessageBuilderKucoin builder{credentials.key,        credentials.secret,          credentials.passphrase,
                               market_row.api,         credentials.environment,     EndpointKind::WebsocketPrivate};
  const MessageBuilderKucoin view = builder;  // shares the builder's state: the server of its last token
  // KuCoin closes its connections when a server restarts: the stream goes on on a new connection (with a new
  // token), subscribed again, as after any loss. KuCoin documents no close that forbids coming back.
  auto reconnect = std::move(config.reconnect_options);
  reconnect.reconnect_on_close_frame = true;
  auto connecting = ws::exchange_client::ExchangeClient<MessageBuilderKucoin>::create(
      state.client_id, std::move(builder), std::move(reconnect), config.subscription_settings,
      config.heartbeat_settings);
  auto exchange_client = co_await std::move(connecting);
  if (!exchange_client) co_return std::unexpected(WebsocketError{std::move(exchange_client.error())});
  state.endpoint = view.server().value_or(std::string{});
  state.ws_client = Stream::of(std::move(*exchange_client));
  co_return state;
}

namespace {

client::listener::FrameReader<futures::PositionMessage> position_reader(const ClientState& state) {
  return [name = state.client_id, log = target(state.market, "position_listener")](const Frame& frame) {
    auto message = read_position(frame, log);
    if (message) ZT_LOG_INFO(log, "[{}]: Received position response: {}", name, zt_core::text::debug(message->data));
    return message;
  };
}

client::listener::FrameReader<spot::WalletFrame> wallet_reader(const ClientState& state) {
  return [name = state.client_id, log = target(state.market, "wallet_listener")](const Frame& frame) {
    auto envelope = read_wallet(frame, log);
    if (envelope)
      ZT_LOG_INFO(log, "[{}]: Received wallet balance changes response: {}", name, zt_core::text::debug(*envelope));
    return envelope;
  };
}

}  // namespace

asio::awaitable<Result<Receiver<futures::PositionMessage>>> listen_positions(const ClientState& state) {
  return listen<futures::PositionMessage>(state, position_subscription(), position_reader(state));
}

asio::awaitable<Result<Receiver<std::vector<UnifiedPosition>>>> listen_unified_positions(const ClientState& state) {
  // The map as held now: the task keeps its own copy.
  // Each push is one position: one of a contract listed since the list was loaded tells nothing, warned of once.
  // KuCoin's futures accounts are one-way: a position has no hedge side.
  const std::string log = target(state.market, "unified_position_listener");
  client::listener::Convert<futures::PositionMessage, UnifiedPosition> convert =
      [symbols = state.unified_symbol_info, exchange = row(state.market).exchange,
       skipped = common::Unconverted{log, "[" + state.client_id + "]: position"}](
          const futures::PositionMessage& message) -> Result<client::listener::Listing<UnifiedPosition>> {
    const std::vector<futures::PositionData> one{message.data};
    return client::listener::listing(
        client::listener::Part::Change, one, skipped, [](const futures::PositionData& p) { return p.symbol; },
        [&](const futures::PositionData& p) -> Result<client::listener::Listed<UnifiedPosition>> {
          auto position = futures::into_unified(p, exchange, symbols);
          if (!position) return zt_core::failed(position);
          return client::listener::Listed<UnifiedPosition>{std::move(*position), client::listener::HedgeSide::None,
                                                           client::listener::stamp_of_millis(p.current_timestamp)};
        });
  };
  // The futures REST clients read no positions yet: a reconnected listener waits for the next push.
  auto listening = client::listener::listen_unified<futures::PositionMessage, UnifiedPosition>(
      state.ws_client, {position_subscription()}, position_reader(state), std::move(convert), {}, "positions", log);
  auto positions = co_await std::move(listening);
  if (!positions) co_return std::unexpected(positions.error().into_error());
  co_return std::move(*positions);
}

asio::awaitable<Result<Receiver<spot::WalletFrame>>> listen_wallet(const ClientState& state) {
  return listen<spot::WalletFrame>(state, wallet_subscription(), wallet_reader(state));
}

asio::awaitable<Result<Receiver<std::vector<UnifiedBalance>>>> listen_unified_wallet(const ClientState& state) {
  client::listener::Convert<spot::WalletFrame, UnifiedBalance> convert =
      [exchange = row(state.market).exchange](
          const spot::WalletFrame& frame) -> Result<client::listener::Listing<UnifiedBalance>> {
    return client::listener::listing_of(client::listener::Part::Change, spot::into_unified(frame.data, exchange));
  };
  auto listening = client::listener::listen_unified<spot::WalletFrame, UnifiedBalance>(
      state.ws_client, {wallet_subscription()}, wallet_reader(state), std::move(convert), state.read_wallet, "wallet",
      target(state.market, "unified_wallet_listener"));
  auto balances = co_await std::move(listening);
  if (!balances) co_return std::unexpected(balances.error().into_error());
  co_return std::move(*balances);
}

}  // namespace zt_exchanges::kucoin::ws::private_
