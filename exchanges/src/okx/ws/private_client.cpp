// The OKX private stream clients: construction over the market table (instruments first, then the connection),
// the frame readers, and the position listeners on the shared stream (which counts each subscription's
// listeners, so that one leaving never unsubscribes a channel another still reads).
#include "zt_exchanges/okx/ws/private_client.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/client/snapshot_pages.hpp"
#include "zt_exchanges/common/unconverted.hpp"
#include "zt_exchanges/okx/inverse/rest/client.hpp"
#include "zt_exchanges/okx/linear/rest/client.hpp"
#include "zt_exchanges/okx/option/rest/client.hpp"
#include "zt_exchanges/okx/ws/message_builder.hpp"

namespace zt_exchanges::okx::ws::private_ {

namespace {

namespace zws = zt_core::client::ws;
namespace option_models = option::ws::private_::models;
using client::listener::HedgeSide;
using client::listener::Listed;
using client::listener::Listing;
using client::listener::Part;
using entities::UnifiedPosition;
using message_builder::MessageBuilderOkx;
using zt_core::client::ws::Frame;
using zt_core::client::ws::messages::SubscriptionMessage;
using Stream = client::listener::SharedStream;
using ExchangeClient = zws::exchange_client::ExchangeClient<MessageBuilderOkx>;

std::string target(Market market, std::string_view leaf) {
  return std::string{row(market).module} + "::private::" + std::string{leaf};
}

// Whether `text` names the positions channel as a push's "arg" does: "channel" then "positions", read from the text
// itself, for a frame cut short that is no JSON (OKX writes "arg" first in every push it documents).
bool names_position_channel(std::string_view text) {
  constexpr std::string_view kKey = R"("channel")";
  constexpr std::string_view kChannel = R"("positions")";
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  for (std::size_t at = text.find(kKey); at != std::string_view::npos; at = text.find(kKey, at + 1)) {
    std::size_t i = at + kKey.size();
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && blank(text[i])) ++i;
    if (text.substr(i).starts_with(kChannel)) return true;
  }
  return false;
}

// A frame that names the positions channel in its "arg" and carries "data": a push, whatever its records hold. A
// frame that is no JSON (cut short) is one when its text names the channel: what it held is not known.
bool is_position_push(std::string_view payload) {
  auto value = zt_core::json::from_str<zt_core::json::Value>(payload);
  if (!value) return names_position_channel(payload);
  const zt_core::json::Value* arg = value->find("arg");
  const zt_core::json::Value* channel = arg != nullptr ? arg->find("channel") : nullptr;
  return value->find("data") != nullptr && channel != nullptr && channel->is_string() &&
         channel->as_string() == "positions";
}

// OKX's whole state of the channel: a page of every open position ("Positions channel": a snapshot on subscription
// and regularly, paged when large).
template <class Envelope>
bool is_snapshot(const Envelope& envelope) {
  return envelope.event_type == "snapshot";
}

// A push of the positions channel as a listener takes it: its envelope, or why it did not read.
template <class Envelope>
struct PositionPush {
  std::optional<Envelope> envelope;
  std::string unread;  // of a push that did not read
};

// Every listener of the shared connection sees every frame: the login and subscribe replies, pongs and other
// channels' frames do not read as a push and pass quietly, as does a change that lists no position (a snapshot
// that lists none says that none is open, and is kept). A push that does not read would lose its positions, so it
// is logged, once, and handed on as unread (a snapshot's pages are not whole past it); a position that does not
// read stays in the list's `unread`, for the listener to warn of and list as left out (a snapshot spares it), and
// the others are kept.
template <class Envelope>
std::optional<PositionPush<Envelope>> read_push(const Frame& frame, std::string_view log) {
  if (!frame.is_data()) return std::nullopt;
  auto envelope = zt_core::json::from_str<Envelope>(frame.payload);
  if (!envelope) {
    if (!is_position_push(frame.payload)) return std::nullopt;
    std::string why = envelope.error().to_string();
    ZT_LOG_ERROR(log, "Failed to read a position push: {}", why);
    return PositionPush<Envelope>{std::nullopt, std::move(why)};
  }
  if (envelope->data.read.empty() && envelope->data.unread.empty() && !is_snapshot(*envelope)) return std::nullopt;
  return PositionPush<Envelope>{std::move(*envelope), {}};
}

// The same for a listener of the envelopes themselves: a push that did not read is logged and left.
template <class Envelope>
std::optional<Envelope> read_envelope(const Frame& frame, std::string_view log) {
  auto push = read_push<Envelope>(frame, log);
  if (!push) return std::nullopt;
  return std::move(push->envelope);
}

// ---- the REST side --------------------------------------------------------------------------------------------

template <class Rest>
asio::awaitable<Result<common::SymbolInfoMap>> load_instruments(const WsClientConfig& config) {
  zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase rest_config;
  rest_config.cache = config.cache;
  rest_config.api_key = config.api_key;
  rest_config.api_secret = config.api_secret;
  rest_config.api_passphrase = config.api_passphrase;
  rest_config.environment = config.environment;
  auto creating = Rest::create(std::move(rest_config));
  auto rest = co_await std::move(creating);
  if (!rest) co_return zt_core::failed(rest);
  co_return (*rest)->unified_symbol_info();
}

asio::awaitable<Result<common::SymbolInfoMap>> load_instruments(Market market, const WsClientConfig& config) {
  switch (market) {
    case Market::Linear: return load_instruments<linear::rest::Client>(config);
    case Market::Inverse: return load_instruments<inverse::rest::Client>(config);
    case Market::Option: return load_instruments<option::rest::Client>(config);
  }
  return load_instruments<linear::rest::Client>(config);
}

// ---- the position listeners -----------------------------------------------------------------------------------

template <class Envelope>
client::listener::FrameReader<Envelope> frame_reader(const ClientState& state) {
  const std::string log = target(state.market, "position_listener");
  return [name = state.client_id, log](const Frame& frame) {
    auto envelope = read_envelope<Envelope>(frame, log);
    if (envelope) ZT_LOG_INFO(log, "[{}]: Received position response: {}", name, zt_core::text::debug(*envelope));
    return envelope;
  };
}

template <class Envelope>
client::listener::FrameReader<PositionPush<Envelope>> push_reader(const ClientState& state) {
  const std::string log = target(state.market, "position_listener");
  return [name = state.client_id, log](const Frame& frame) {
    auto push = read_push<Envelope>(frame, log);
    if (push && push->envelope)
      ZT_LOG_INFO(log, "[{}]: Received position response: {}", name, zt_core::text::debug(*push->envelope));
    return push;
  };
}

template <class Envelope>
asio::awaitable<Result<Receiver<Envelope>>> listen_envelopes(const ClientState& state) {
  std::vector<SubscriptionMessage> subscriptions{position_subscription(state.market)};
  auto listening = client::listener::listen_raw<Envelope>(state.ws_client, std::move(subscriptions),
                                                          frame_reader<Envelope>(state));
  auto raw = co_await std::move(listening);
  if (!raw) co_return std::unexpected(raw.error().into_error());
  co_return std::move(*raw);
}

// OKX keys a position of an account in long/short mode by its "posSide", a flat side's ("pos" "0") as well; "net"
// in net mode.
HedgeSide hedge_side(std::string_view pos_side) {
  if (pos_side == "long") return HedgeSide::Long;
  if (pos_side == "short") return HedgeSide::Short;
  return HedgeSide::None;
}

// What names an OKX position: its "instId" and "posSide", also where the record did not read but its "posSide" did.
struct PositionKey {
  template <class Record>
  client::listener::Key operator()(const Record& record) const {
    return client::listener::Key{record.inst_id, hedge_side(record.pos_side)};
  }
  static std::optional<HedgeSide> side_of(std::string_view pos_side) {
    if (pos_side == "long" || pos_side == "short" || pos_side == "net") return hedge_side(pos_side);
    return std::nullopt;
  }
};

// A snapshot is OKX's whole state of the channel, on pages numbered by "curPage" (from 1) and "lastPage"; whether
// its pages make the whole is the walker's to say (SnapshotPages). Anything else is a change.
template <class Envelope>
std::optional<client::listener::PageNumbers> page_numbers(const Envelope& envelope) {
  if (!is_snapshot(envelope)) return std::nullopt;
  return client::listener::PageNumbers{envelope.cur_page, envelope.last_page};
}

// Each position on its own, by its "posSide" at its "uTime": one that does not read or convert is warned of and
// left out, the others still go out; a snapshot spares what it left out (by its "instId" and "posSide") alone. A
// push that did not read (warned of as it was read) is a list that may have left out any position: a snapshot whose
// page it may have been is not whole.
template <class Envelope, class Convert>
client::listener::Convert<PositionPush<Envelope>, UnifiedPosition> converter(const ClientState& state,
                                                                             Convert convert) {
  const std::string log = target(state.market, "unified_position_listener");
  return [convert = std::move(convert), exchange = row(state.market).exchange, symbols = state.unified_symbol_info,
          log, name = state.client_id, unread = common::Unconverted{log, "[" + state.client_id + "]: position record"},
          skipped = common::Unconverted{log, "[" + state.client_id + "]: position"}](
             const PositionPush<Envelope>& push) -> Result<Listing<UnifiedPosition>> {
    if (!push.envelope) {
      Listing<UnifiedPosition> unknown{.part = Part::Unread};
      unknown.left_out.push_back({{}, std::nullopt, "the push did not read: " + push.unread});
      return unknown;
    }
    const Envelope& envelope = *push.envelope;
    const auto numbers = page_numbers(envelope);
    const Part part = numbers ? numbers->part() : Part::Change;
    // A page the walker cannot place among its snapshot's pages: the snapshot is not whole, and its positions are
    // told as changes.
    if (part == Part::Unread)
      ZT_LOG_WARN(log, "[{}]: a positions snapshot page without {} (left out or null): its snapshot is not whole",
                  name, envelope.cur_page ? R"("lastPage")" : R"("curPage")");
    auto listed = client::listener::listing(
        part, envelope.data, unread, skipped,
        PositionKey{},
        [&](const auto& position) -> Result<Listed<UnifiedPosition>> {
          auto unified = convert(position, exchange, symbols);
          if (!unified) return zt_core::failed(unified);
          const client::listener::Stamp stamp = client::listener::stamp_of_millis(position.u_time);
          return Listed<UnifiedPosition>{std::move(*unified), hedge_side(position.pos_side), stamp};
        });
    if (numbers) listed.page = numbers->page();
    return listed;
  };
}

// A snapshot, the one that follows each (re)subscription above all, is the whole state: a position told open that
// it no longer lists was closed while the stream was away, and is told closed with it.
template <class Envelope, class Convert>
asio::awaitable<Result<Receiver<std::vector<UnifiedPosition>>>> unified(const ClientState& state,
                                                                         Convert convert) {
  std::vector<SubscriptionMessage> subscriptions{position_subscription(state.market)};
  auto listening = client::listener::listen_unified<PositionPush<Envelope>, UnifiedPosition>(
      state.ws_client, std::move(subscriptions), push_reader<Envelope>(state),
      converter<Envelope>(state, std::move(convert)), {}, "positions",
      target(state.market, "unified_position_listener"));
  auto positions = co_await std::move(listening);
  if (!positions) co_return std::unexpected(positions.error().into_error());
  co_return std::move(*positions);
}

}  // namespace

std::optional<ws_models::PositionFrame> read_swap_frame(const Frame& frame) {
  return read_envelope<ws_models::PositionFrame>(frame, target(Market::Linear, "position_listener"));
}

std::optional<option_models::PositionFrame> read_option_frame(const Frame& frame) {
  return read_envelope<option_models::PositionFrame>(frame, target(Market::Option, "position_listener"));
}

WsClientConfig config_of(client::listener::StreamConfig config) {
  WsClientConfig own;
  own.subscription = config.subscription_settings;
  own.heartbeat = config.heartbeat_settings;
  own.reconnect = std::move(config.reconnect_options);
  own.cache = std::move(config.cache);
  own.api_key = config.credentials.api_key();
  own.api_secret = config.credentials.api_secret();
  if (const auto* with_passphrase =
          std::get_if<entities::ApiCredentialsWithPassphrase>(&config.credentials.payload()))
    own.api_passphrase = with_passphrase->api_passphrase;
  own.client_id = std::move(config.client_name);
  own.environment = config.credentials.environment();
  return own;
}

asio::awaitable<Result<ClientState, WebsocketError>> connect(Market market, WsClientConfig config) {
  const MarketRow& market_row = row(market);
  ClientState state;
  state.market = market;
  state.client_id = config.client_id.value_or(get_api_name(market_row.api, EndpointKind::WebsocketPrivate));
  MessageBuilderOkx builder{config.environment, config.api_key,         config.api_secret,
                            config.api_passphrase, market_row.api, EndpointKind::WebsocketPrivate};
  auto endpoint = builder.endpoint();
  if (!endpoint) co_return std::unexpected(WebsocketError{WebsocketError::InitialBaseUrl{endpoint.error().message()}});
  state.endpoint = std::move(*endpoint);

  // The instruments first: a connection opened for a client that then fails would only linger, logged in.
  auto loading = load_instruments(market, config);
  auto instruments = co_await std::move(loading);
  if (!instruments) co_return std::unexpected(WebsocketError{std::move(instruments.error())});
  state.unified_symbol_info = std::move(*instruments);

  // OKX closes a connection that brought nothing for 30 seconds (and on maintenance) with a close frame: the
  // stream goes on on a new connection, logged in and subscribed again, as after any loss.
  config.reconnect.reconnect_on_close_frame = true;
  // Made in a statement of its own and awaited by name: GCC 12 may destroy a temporary of a co_await expression
  // twice.
  auto connecting = ExchangeClient::create(state.client_id, std::move(builder), std::move(config.reconnect),
                                           config.subscription, config.heartbeat);
  auto exchange_client = co_await std::move(connecting);
  if (!exchange_client) co_return std::unexpected(WebsocketError{std::move(exchange_client.error())});
  state.ws_client = Stream::of(std::move(*exchange_client));
  co_return state;
}

SubscriptionMessage position_subscription(Market market) {
  return SubscriptionMessage{"positions", {}, {{"instType", std::string{row(market).inst_type}}}};
}

asio::awaitable<Result<Receiver<ws_models::PositionFrame>>> listen_swap_positions(const ClientState& state) {
  return listen_envelopes<ws_models::PositionFrame>(state);
}

asio::awaitable<Result<Receiver<option_models::PositionFrame>>> listen_option_positions(const ClientState& state) {
  return listen_envelopes<option_models::PositionFrame>(state);
}

// Nothing is read back after a reconnection: OKX pushes the positions as a snapshot whenever the channel is
// subscribed ("Positions channel": an initial snapshot on subscription), and the subscription is sent again on
// every new connection; that snapshot tells what closed meanwhile.
asio::awaitable<Result<Receiver<std::vector<UnifiedPosition>>>> listen_unified_positions(const ClientState& state) {
  if (state.market == Market::Option)
    return unified<option_models::PositionFrame>(
        state, [](const option_models::Position& p, entities::Exchange e, const common::SymbolInfoMap& s) {
          return option_models::into_unified(p, e, s);
        });
  return unified<ws_models::PositionFrame>(
      state, [](const ws_models::Position& p, entities::Exchange e, const common::SymbolInfoMap& s) {
        return ws_models::into_unified(p, e, s);
      });
}

}  // namespace zt_exchanges::okx::ws::private_
