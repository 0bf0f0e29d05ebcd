// The Bybit private stream clients: construction over the market table, the frame readers, and the position
// and wallet listeners on the shared stream (which counts each topic's listeners, so that one leaving never
// unsubscribes a topic another still reads).
#include "zt_exchanges/bybit/ws/private_client.hpp"

#include <algorithm>

#include "zt_core/json/node.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/records.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/bybit/inverse/rest/client.hpp"
#include "zt_exchanges/bybit/linear/rest/client.hpp"
#include "zt_exchanges/bybit/option/rest/client.hpp"
#include "zt_exchanges/bybit/spot/rest/client.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::bybit::ws::private_ {

namespace {

namespace ws = zt_core::client::ws;
using zt_core::client::ws::Frame;
using zt_core::client::ws::messages::SubscriptionMessage;
using ExchangeClient = ws::exchange_client::ExchangeClient<message_builder::MessageBuilderBybitV5>;

constexpr std::string_view kPrivateTarget = "zt_exchanges::bybit::ws::private";

std::string target(Market market, std::string_view leaf) {
  return std::string{row(market).module} + "::" + std::string{leaf};
}

std::vector<SubscriptionMessage> topic(std::string name) { return {SubscriptionMessage{std::move(name), {}, {}}}; }

// "position", or a topic under it such as "position.linear".
bool is_topic(std::string_view pushed, std::string_view channel) {
  return pushed == channel || (pushed.size() > channel.size() && pushed.starts_with(channel) &&
                               pushed[channel.size()] == '.');
}

// Every listener of the shared connection sees every frame: replies, pongs and the other channels' pushes are
// not its business and pass quietly. A push of its own channel that cannot be read is an update lost, so it is
// logged.
template <class Envelope>
std::optional<Envelope> read_envelope(const Frame& frame, std::string_view channel) {
  if (!frame.is_data()) return std::nullopt;
  auto doc = zt_core::json::Document::parse(std::string_view{frame.payload});
  if (!doc || !doc->root().is_object()) return std::nullopt;
  const zt_core::json::Node topic = doc->root().find("topic");
  if (!topic.valid() || !topic.is_string() || !is_topic(topic.as_str(), channel)) return std::nullopt;
  auto envelope = zt_core::json::read_document<Envelope>(*doc);
  if (!envelope) {
    ZT_LOG_ERROR(kPrivateTarget, "Failed to read a '{}' push, its update is lost: {}", topic.as_str(),
                 envelope.error().to_string());
    return std::nullopt;
  }
  return std::move(*envelope);
}

using client::listener::HedgeSide;
using client::listener::Listed;
using client::listener::Listing;
using client::listener::Part;

// Bybit keys a position of an account in hedge mode by "positionIdx" (1 the buy side, 2 the sell side), a flat
// side's as well: its record has no "side", and the unified record says `Closed`.
HedgeSide hedge_side(std::uint8_t position_index) {
  if (position_index == 1) return HedgeSide::Long;
  if (position_index == 2) return HedgeSide::Short;
  return HedgeSide::None;
}

// A pushed or read-back position as the listener keeps it: by its "positionIdx", at its "updatedTime" ("0" or
// blank: no time).
template <class Record>
Result<Listed<entities::UnifiedPosition>> listed(const Record& record, entities::Exchange exchange,
                                                 const common::SymbolInfoMap& symbols) {
  auto unified = models::into_unified(record, exchange, symbols);
  if (!unified) return zt_core::failed(unified);
  const client::listener::Stamp stamp = client::listener::stamp_of_millis(record.updated_time);
  return Listed<entities::UnifiedPosition>{std::move(*unified), hedge_side(record.position_index), stamp};
}

using client::listener::Key;

// What names a Bybit position: its symbol and "positionIdx", also where the record did not read but its
// "positionIdx" did.
struct PositionKey {
  template <class Record>
  Key operator()(const Record& record) const {
    return Key{record.symbol, hedge_side(record.position_index)};
  }
  static std::optional<HedgeSide> side_of(std::string_view position_index) {
    if (position_index == "0") return HedgeSide::None;
    if (position_index == "1") return HedgeSide::Long;
    if (position_index == "2") return HedgeSide::Short;
    return std::nullopt;
  }
};

// The wallet's accounts, each with its coins: an account that did not read is left out through `accounts`, sparing
// every coin, and a coin that did not read through `coins`, sparing that coin.
Listing<entities::UnifiedBalance> wallet_listing(Part part,
                                                 const zt_core::json::Records<models::GetBalanceFullData>& accounts,
                                                 entities::Exchange exchange,
                                                 const common::Unconverted& unread_accounts,
                                                 const common::Unconverted& coins) {
  return client::listener::listing_each<entities::UnifiedBalance>(
      part, accounts, unread_accounts, [&](const models::GetBalanceFullData& account) {
        return client::listener::listing(
            part, account.coin, coins, [](const models::GetBalanceData& coin) { return coin.coin; },
            [&](const models::GetBalanceData& coin) -> Result<Listed<entities::UnifiedBalance>> {
              return Listed<entities::UnifiedBalance>{models::into_unified(coin, account, exchange), HedgeSide::None,
                                                      {}};
            });
      });
}

// Bybit's "Get Position Info" by settle coin, read record by record and converted as the listener converts its
// pushes: a position that does not read, or of an instrument listed since the instruments were loaded, is left out
// with one warning for the listener, and the read-back spares it alone.
template <class Rest>
asio::awaitable<Result<Listing<entities::UnifiedPosition>>> read_positions(std::shared_ptr<const Rest> rest,
                                                                           common::Unconverted unread,
                                                                           common::Unconverted skipped) {
  auto reading = rest->open_position_records(std::nullopt, std::nullopt);
  auto records = co_await std::move(reading);
  if (!records) co_return zt_core::failed(records);
  const entities::Exchange exchange = rest->exchange();
  const common::SymbolInfoMap& symbols = rest->unified_symbol_info();
  co_return client::listener::listing(
      Part::Whole, *records, unread, skipped, PositionKey{},
      [&](const models::PositionInfo& p) -> Result<Listed<entities::UnifiedPosition>> {
        if (!symbols.contains(p.symbol)) return zt_core::fail("unknown symbol");
        return listed(p, exchange, symbols);
      });
}

// The unified trading account's wallet ("Get Wallet Balance" of "accountType" UNIFIED): what the account v5's
// private "wallet" topic pushes for.
template <class Rest>
asio::awaitable<Result<Listing<entities::UnifiedBalance>>> read_wallet(std::shared_ptr<const Rest> rest,
                                                                       common::Unconverted accounts,
                                                                       common::Unconverted coins) {
  auto reading = rest->wallet_records(std::nullopt, entities::ExtraParams{{"account_type", "UNIFIED"}});
  auto wallet = co_await std::move(reading);
  if (!wallet) co_return zt_core::failed(wallet);
  co_return wallet_listing(Part::Whole, wallet->list, rest->exchange(), accounts, coins);
}

// The market's REST client with the client's defaults and the shared cache: its instruments, and the reads the
// listeners make after a reconnection.
template <class Rest>
asio::awaitable<Result<void>> load_rest(WsClientConfig& config, ClientState& state) {
  zt_core::domain::exchanges::config::RestConfigCachedWithAPI rest_config;
  rest_config.cache = std::move(config.cache);
  rest_config.api_key = std::move(config.api_key);
  rest_config.api_secret = std::move(config.api_secret);
  rest_config.environment = config.environment;
  auto creating = Rest::create(std::move(rest_config));
  auto created = co_await std::move(creating);
  if (!created) co_return zt_core::failed(created);
  std::shared_ptr<const Rest> rest = std::move(*created);
  state.unified_symbol_info = rest->unified_symbol_info();
  using client::listener::ReadBack;
  // Spot has no positions to read.
  if constexpr (requires(const Rest& r) { r.open_position_records(std::nullopt, std::nullopt); })
    if (row(state.market).positions)
      state.read_positions = [rest](common::Unconverted unread,
                                    common::Unconverted skipped) -> ReadBack<entities::UnifiedPosition> {
        return [rest, unread, skipped] { return read_positions(rest, unread, skipped); };
      };
  state.read_wallet = [rest](common::Unconverted accounts,
                             common::Unconverted coins) -> ReadBack<entities::UnifiedBalance> {
    return [rest, accounts, coins] { return read_wallet(rest, accounts, coins); };
  };
  co_return Result<void>{};
}

asio::awaitable<Result<void>> load_rest(WsClientConfig& config, ClientState& state) {
  switch (state.market) {
    case Market::Linear: return load_rest<linear::rest::Client>(config, state);
    case Market::Spot: return load_rest<spot::rest::Client>(config, state);
    case Market::Inverse: return load_rest<inverse::rest::Client>(config, state);
    case Market::Option: return load_rest<option::rest::Client>(config, state);
  }
  return load_rest<linear::rest::Client>(config, state);
}

}  // namespace

namespace private_client {

// A push's "data" read record by record: each record that does not read stays in its `unread`, for the listener
// to warn of and count; only a "data" that is no list loses the push.
template <class Record>
std::optional<models::PrivateWsResponse<zt_core::json::Records<Record>>> read_records(const Frame& frame,
                                                                                       std::string_view channel) {
  return read_envelope<models::PrivateWsResponse<zt_core::json::Records<Record>>>(frame, channel);
}

}  // namespace private_client

std::optional<PositionFrame> read_position_frame(const Frame& frame, Market market) {
  auto envelope = private_client::read_records<models::Position>(frame, "position");
  if (!envelope) return std::nullopt;
  const MarketRow& market_row = row(market);
  std::erase_if(envelope->data.read, [&](const models::Position& position) {
    if (!position.category) return !market_row.keeps_uncategorised;
    return *position.category != market_row.category;
  });
  if (envelope->data.read.empty() && envelope->data.unread.empty()) return std::nullopt;
  return envelope;
}

std::optional<WalletFrame> read_wallet_frame(const Frame& frame) {
  auto envelope = private_client::read_records<models::GetBalanceFullData>(frame, "wallet");
  if (!envelope || (envelope->data.read.empty() && envelope->data.unread.empty())) return std::nullopt;
  return envelope;
}

WsClientConfig config_of(client::listener::StreamConfig config) {
  WsClientConfig own;
  own.subscription = config.subscription_settings;
  own.heartbeat = config.heartbeat_settings;
  own.reconnect = std::move(config.reconnect_options);
  own.cache = std::move(config.cache);
  own.api_key = config.credentials.api_key();
  own.api_secret = config.credentials.api_secret();
  own.client_id = std::move(config.client_name);
  own.environment = config.credentials.environment();
  return own;
}

asio::awaitable<Result<ClientState, WebsocketError>> connect(Market market, WsClientConfig config) {
  const MarketRow& market_row = row(market);
  std::string client_id = config.client_id.value_or(get_api_name(market_row.api, EndpointKind::WebsocketPrivate));
  auto endpoint = connect_url(market_row.api, config.environment, EndpointKind::WebsocketPrivate);
  if (!endpoint)
    co_return std::unexpected(WebsocketError{WebsocketError::InitialBaseUrl{endpoint.error().message()}});

  // Bybit closes a connection it has kept for long (and on maintenance) with a close frame: the stream goes on
  // on a new connection, authenticated and subscribed again, as after any loss.
  config.reconnect.reconnect_on_close_frame = true;
  message_builder::MessageBuilderBybitV5 builder{config.api_key, config.api_secret, *endpoint,
                                                 target(market, "message_builder")};
  // Each operation is made in a statement of its own and awaited by name: GCC 12 may destroy a temporary of a
  // co_await expression twice.
  auto connecting = ExchangeClient::create(client_id, std::move(builder), std::move(config.reconnect),
                                           config.subscription, config.heartbeat);
  auto exchange_client = co_await std::move(connecting);
  if (!exchange_client) co_return std::unexpected(WebsocketError{std::move(exchange_client.error())});
  auto stream = client::listener::SharedStream::of(std::move(*exchange_client));

  ClientState state{market, std::move(client_id), std::move(*endpoint), std::move(stream), {}, {}, {}};
  auto loading = load_rest(config, state);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(WebsocketError{std::move(loaded.error())});
  co_return state;
}

namespace {

client::listener::FrameReader<PositionFrame> position_reader(const ClientState& state) {
  const std::string log = target(state.market, "private::position_listener");
  return [market = state.market, name = state.client_id, log](const Frame& frame) {
    auto envelope = read_position_frame(frame, market);
    if (envelope) ZT_LOG_INFO(log, "[{}]: Received position response: {}", name, zt_core::text::debug(*envelope));
    return envelope;
  };
}

client::listener::FrameReader<WalletFrame> wallet_reader(const ClientState& state) {
  const std::string log = target(state.market, "private::wallet_listener");
  return [name = state.client_id, log](const Frame& frame) {
    auto envelope = read_wallet_frame(frame);
    if (envelope) ZT_LOG_INFO(log, "[{}]: Received wallet response: {}", name, zt_core::text::debug(*envelope));
    return envelope;
  };
}

}  // namespace

asio::awaitable<Result<Receiver<PositionFrame>>> listen_positions(const ClientState& state) {
  auto listening =
      client::listener::listen_raw<PositionFrame>(state.ws_client, topic("position"), position_reader(state));
  auto raw = co_await std::move(listening);
  if (!raw) co_return std::unexpected(raw.error().into_error());
  co_return std::move(*raw);
}

asio::awaitable<Result<Receiver<WalletFrame>>> listen_wallet(const ClientState& state) {
  auto listening = client::listener::listen_raw<WalletFrame>(state.ws_client, topic("wallet"), wallet_reader(state));
  auto raw = co_await std::move(listening);
  if (!raw) co_return std::unexpected(raw.error().into_error());
  co_return std::move(*raw);
}

asio::awaitable<Result<Receiver<std::vector<entities::UnifiedPosition>>>> listen_unified_positions(
    const ClientState& state) {
  const entities::Exchange exchange = row(state.market).exchange;
  const std::string log = target(state.market, "private::unified_position_listener");
  // A record that does not read, or a contract listed since the instruments were loaded, is left out of each push
  // and read-back, the others delivered, with one warning for it.
  const common::Unconverted unread{log, "[" + state.client_id + "]: position record"};
  const common::Unconverted skipped{log, "[" + state.client_id + "]: position"};
  client::listener::Convert<PositionFrame, entities::UnifiedPosition> convert =
      [exchange, symbols = state.unified_symbol_info, unread,
       skipped](const PositionFrame& envelope) -> Result<Listing<entities::UnifiedPosition>> {
    return client::listener::listing(Part::Change, envelope.data, unread, skipped, PositionKey{},
                                     [&](const models::Position& p) { return listed(p, exchange, symbols); });
  };
  client::listener::ReadBack<entities::UnifiedPosition> read_back;
  if (state.read_positions) read_back = state.read_positions(unread, skipped);
  auto listening = client::listener::listen_unified<PositionFrame, entities::UnifiedPosition>(
      state.ws_client, topic("position"), position_reader(state), std::move(convert), std::move(read_back),
      "positions", log);
  auto unified = co_await std::move(listening);
  if (!unified) co_return std::unexpected(unified.error().into_error());
  co_return std::move(*unified);
}

asio::awaitable<Result<Receiver<std::vector<entities::UnifiedBalance>>>> listen_unified_wallet(
    const ClientState& state) {
  const entities::Exchange exchange = row(state.market).exchange;
  const std::string log = target(state.market, "private::unified_wallet_listener");
  // An account or a coin that does not read is left out of each push and read-back, the account's other coins
  // delivered, with one warning for it.
  const common::Unconverted accounts{log, "[" + state.client_id + "]: wallet record"};
  const common::Unconverted coins{log, "[" + state.client_id + "]: coin"};
  client::listener::Convert<WalletFrame, entities::UnifiedBalance> convert =
      [exchange, accounts, coins](const WalletFrame& envelope) -> Result<Listing<entities::UnifiedBalance>> {
    return wallet_listing(Part::Change, envelope.data, exchange, accounts, coins);
  };
  client::listener::ReadBack<entities::UnifiedBalance> read_back;
  if (state.read_wallet) read_back = state.read_wallet(accounts, coins);
  auto listening = client::listener::listen_unified<WalletFrame, entities::UnifiedBalance>(
      state.ws_client, topic("wallet"), wallet_reader(state), std::move(convert), std::move(read_back), "wallet",
      log);
  auto unified = co_await std::move(listening);
  if (!unified) co_return std::unexpected(unified.error().into_error());
  co_return std::move(*unified);
}

}  // namespace zt_exchanges::bybit::ws::private_
