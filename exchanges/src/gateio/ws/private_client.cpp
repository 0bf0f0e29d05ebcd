// The Gate.io private stream clients: construction over the market table (REST first, then the connection), the
// frame readers, the position listeners on the shared stream and the polled USDT-settled wallet.
#include "zt_exchanges/gateio/ws/private_client.hpp"

#include "zt_core/client/endpoint.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/utils/deserializer.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/common/unconverted.hpp"
#include "zt_exchanges/gateio/error_handler.hpp"
#include "zt_exchanges/gateio/headers_builder.hpp"
#include "zt_exchanges/gateio/inverse/rest/client.hpp"
#include "zt_exchanges/gateio/inverse/rest/models.hpp"
#include "zt_exchanges/gateio/linear/rest/client.hpp"
#include "zt_exchanges/gateio/option/rest/client.hpp"
#include "zt_exchanges/gateio/ws/message_builder.hpp"

namespace zt_exchanges::gateio::ws::private_ {

namespace {

namespace ws = zt_core::client::ws;
using entities::Exchange;
using entities::UnifiedBalance;
using entities::UnifiedPosition;
using zt_core::client::ws::Frame;
using zt_core::client::ws::messages::SubscriptionMessage;
using Stream = client::listener::SharedStream;

std::string target(Market market, std::string_view leaf) {
  return std::string{row(market).module} + "::" + std::string{leaf};
}

// ---- the account's user id (BTC-settled and options positions) ---------------------------------------------

// GET /api/v4/account/detail: the key's account; only its id is read, a JSON number or numeric text.
struct AccountDetail {
  std::uint64_t user_id = 0;
};

}  // namespace
}  // namespace zt_exchanges::gateio::ws::private_

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::ws::private_::AccountDetail> {
  using R = zt_exchanges::gateio::ws::private_::AccountDetail;
  static constexpr std::string_view name = "AccountDetail";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, user_id).read_with(zt_core::utils::deserializer::string_or_u64::deserialize)};
};

namespace zt_exchanges::gateio::ws::private_ {

namespace {

using enum zt_core::client::rest::common::HTTPMethod;
constexpr std::string_view kInverseAccountTarget = "zt_exchanges::gateio::inverse::ws::private::client";
constexpr std::string_view kOptionAccountTarget = "zt_exchanges::gateio::option::ws::private::client";
// On the spot host, as every account-wide route of Gate.io.
constexpr common::Route kAccountDetail{GET, "/api/v4/account/detail", "get_account_detail",
                                       "Unable to parse account detail: "};

asio::awaitable<Result<std::string>> fetch_user_id(Market market, const WsClientConfig& config) {
  auto host = gateio::base_url(API::Spot, config.environment, EndpointKind::Rest);
  if (!host) co_return zt_core::failed(host);
  common::Connection connection = common::connect(
      {.client_id = gateio::to_string(row(market).api),
       .exchange = row(market).exchange,
       .error_hook = std::make_shared<ErrorHandlerGateIo>(ErrorHandlerGateIo::Labels::SpotAndOptions),
       .signer = std::make_shared<HeadersBuilderGateIo>(config.api_key, config.api_secret),
       .base_url = std::move(*host),
       .log_target = market == Market::Option ? kOptionAccountTarget : kInverseAccountTarget});
  auto asking = common::call<AccountDetail>(connection, kAccountDetail, common::Request{"Get account detail"});
  auto detail = co_await std::move(asking);
  if (!detail)
    co_return zt_core::fail(std::string{market == Market::Option ? "Gate.io options" : "Gate.io BTC-settled"} +
                            " positions are subscribed by the account's user id, which could not be read: " +
                            detail.error().message());
  co_return std::to_string(detail->user_id);
}

// ---- the REST side ------------------------------------------------------------------------------------------

zt_core::domain::exchanges::config::RestConfigCachedWithAPI rest_config_of(const WsClientConfig& config) {
  zt_core::domain::exchanges::config::RestConfigCachedWithAPI rest;
  rest.cache = config.cache;
  rest.api_key = config.api_key;
  rest.api_secret = config.api_secret;
  rest.environment = config.environment;
  return rest;
}

template <class Contract>
std::map<std::string, Contract> by_name(std::vector<Contract> list) {
  std::map<std::string, Contract> contracts;
  for (Contract& contract : list) {
    std::string name = contract.name;
    contracts.insert_or_assign(std::move(name), std::move(contract));  // a later record of one name wins
  }
  return contracts;
}

Result<std::shared_ptr<const common::Connection>> futures_account(const WsClientConfig& config,
                                                                  const std::string& client_id);

using client::listener::HedgeSide;
using client::listener::Listed;
using client::listener::Listing;
using client::listener::Part;
using client::listener::Stamp;

// Gate.io keys a position of a contract in dual mode by its "mode", a flat side's as well: it lists both sides of
// such a contract, the flat one at size 0, which the unified record says is `Closed`.
HedgeSide hedge_side(std::string_view mode) {
  if (mode == "dual_long") return HedgeSide::Long;
  if (mode == "dual_short") return HedgeSide::Short;
  return HedgeSide::None;
}

// Gate.io's time of a position, to the second: the push's "time_ms" and the list's "update_time" are compared at
// the precision both have.
Stamp stamp_of_seconds(std::uint64_t seconds) { return client::listener::stamp_of_seconds(seconds); }
Stamp stamp_of_millis(std::uint64_t millis) { return client::listener::stamp_of_seconds(millis / 1000); }

// What names a Gate.io position: its contract and, where it has one, its "mode" (an options position has none),
// also where the record did not read but its "mode" did.
struct PositionKey {
  template <class Record>
  client::listener::Key operator()(const Record& record) const {
    if constexpr (requires(const Record& r) { r.mode; })
      return client::listener::Key{record.contract, hedge_side(record.mode)};
    else
      return client::listener::Key{record.contract, HedgeSide::None};
  }
  static std::optional<HedgeSide> side_of(std::string_view mode) {
    if (mode == "single" || mode == "dual_long" || mode == "dual_short") return hedge_side(mode);
    return std::nullopt;
  }
};

Result<Listed<UnifiedPosition>> listed(Result<UnifiedPosition> unified, HedgeSide side, Stamp stamp) {
  if (!unified) return zt_core::failed(unified);
  return Listed<UnifiedPosition>{std::move(*unified), side, stamp};
}

// The USDT-settled positions as "List all positions of a user" gives them, or the options positions, read record by
// record and each converted as `convert` lists it: one that does not read, or of a contract the listener does not
// know, is left out with one warning for the listener, and the read-back spares it alone.
template <class Rest, class Contracts, class Convert>
asio::awaitable<Result<Listing<UnifiedPosition>>> read_back(std::shared_ptr<const Rest> rest, Contracts contracts,
                                                            common::Unconverted unread, common::Unconverted skipped,
                                                            Convert convert) {
  auto reading = rest->open_position_records();
  auto records = co_await std::move(reading);
  if (!records) co_return zt_core::failed(records);
  using Record = typename std::remove_cvref_t<decltype(records->read)>::value_type;
  co_return client::listener::listing(
      Part::Whole, *records, unread, skipped, PositionKey{},
      [&](const Record& r) -> Result<Listed<UnifiedPosition>> {
        if (!contracts.contains(r.contract)) return zt_core::fail("unknown symbol");
        return convert(r, contracts);
      });
}

Result<Listed<UnifiedPosition>> listed_linear(const linear::rest::models::Position& p,
                                              const linear::rest::models::ContractMap& contracts) {
  return listed(linear::rest::models::into_unified(p, Exchange::GateIoLinear, contracts), hedge_side(p.mode),
                stamp_of_seconds(p.update_time));
}

Result<Listed<UnifiedPosition>> listed_option(const option::rest::models::Position& p,
                                              const option::rest::models::ContractMap& contracts) {
  return listed(option::rest::models::into_unified(p, Exchange::GateIoOption, contracts), HedgeSide::None,
                std::nullopt);
}

// The listener's read-back of `rest`, converted through `contracts` as `convert` lists a record.
template <class Rest, class Contracts, class Convert>
std::function<client::listener::ReadBack<UnifiedPosition>(common::Unconverted, common::Unconverted)> read_back_of(
    std::shared_ptr<const Rest> rest, Contracts contracts, Convert convert) {
  return [rest, contracts, convert](common::Unconverted unread,
                                    common::Unconverted skipped) -> client::listener::ReadBack<UnifiedPosition> {
    return [rest, contracts, convert, unread, skipped] { return read_back(rest, contracts, unread, skipped, convert); };
  };
}

asio::awaitable<Result<void>> load_linear(const WsClientConfig& config, ClientState& state) {
  auto creating = linear::rest::Client::create(rest_config_of(config));
  auto rest = co_await std::move(creating);
  if (!rest) co_return zt_core::failed(rest);
  // The contracts as listed now: positions are sized by their multipliers.
  auto listing = (*rest)->get_native_symbol_info(std::nullopt, std::nullopt);
  auto contracts = co_await std::move(listing);
  if (!contracts) co_return zt_core::failed(contracts);
  state.linear_contracts = by_name(std::move(contracts->read));
  state.read_positions = read_back_of(std::shared_ptr<const linear::rest::Client>{*rest}, state.linear_contracts,
                                      &listed_linear);
  state.unified_symbol_info = (*rest)->unified_symbol_info();
  auto account = futures_account(config, state.client_id);
  if (!account) co_return zt_core::failed(account);
  state.futures_account = std::move(*account);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> load_inverse(const WsClientConfig& config, ClientState& state) {
  // The BTC-settled REST client reads no positions: a reconnected listener waits for the next push.
  auto creating = inverse::rest::Client::create(rest_config_of(config));
  auto rest = co_await std::move(creating);
  if (!rest) co_return zt_core::failed(rest);
  state.unified_symbol_info = (*rest)->unified_symbol_info();
  auto asking = fetch_user_id(Market::Inverse, config);
  auto user_id = co_await std::move(asking);
  if (!user_id) co_return zt_core::failed(user_id);
  state.user_id = std::move(*user_id);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> load_option(const WsClientConfig& config, ClientState& state) {
  auto creating = option::rest::Client::create(rest_config_of(config));
  auto rest = co_await std::move(creating);
  if (!rest) co_return zt_core::failed(rest);
  auto listing = (*rest)->get_native_symbol_info(std::nullopt, std::nullopt);
  auto contracts = co_await std::move(listing);
  if (!contracts) co_return zt_core::failed(contracts);
  state.option_contracts = by_name(std::move(contracts->read));
  state.unified_symbol_info = (*rest)->unified_symbol_info();
  state.read_positions = read_back_of(std::shared_ptr<const option::rest::Client>{*rest}, state.option_contracts,
                                      &listed_option);
  auto asking = fetch_user_id(Market::Option, config);
  auto user_id = co_await std::move(asking);
  if (!user_id) co_return zt_core::failed(user_id);
  state.user_id = std::move(*user_id);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> load(Market market, const WsClientConfig& config, ClientState& state) {
  switch (market) {
    case Market::Linear: return load_linear(config, state);
    case Market::Inverse: return load_inverse(config, state);
    case Market::Option: return load_option(config, state);
  }
  return load_linear(config, state);
}

// ---- the connection -----------------------------------------------------------------------------------------

template <Market M>
asio::awaitable<Result<std::shared_ptr<Stream>, WebsocketError>> open(const std::string& client_id,
                                                                      const std::string& endpoint,
                                                                      WsClientConfig& config) {
  using Builder = MessageBuilder<M>;
  Builder builder{config.api_key, config.api_secret, endpoint};
  // Gate.io closes its connections when a server restarts ("going away"): the stream goes on on a new
  // connection, subscribed again, as after any loss. Gate.io documents no close that forbids coming back.
  config.reconnect.reconnect_on_close_frame = true;
  // Made in a statement of its own and awaited by name: GCC 12 may destroy a temporary of a co_await
  // expression twice.
  auto connecting = ws::exchange_client::ExchangeClient<Builder>::create(
      client_id, std::move(builder), std::move(config.reconnect), config.subscription, config.heartbeat);
  auto exchange_client = co_await std::move(connecting);
  if (!exchange_client) co_return std::unexpected(WebsocketError{std::move(exchange_client.error())});
  co_return Stream::of(std::move(*exchange_client));
}

asio::awaitable<Result<std::shared_ptr<Stream>, WebsocketError>> open(Market market, const std::string& client_id,
                                                                      const std::string& endpoint,
                                                                      WsClientConfig& config) {
  switch (market) {
    case Market::Linear: return open<Market::Linear>(client_id, endpoint, config);
    case Market::Inverse: return open<Market::Inverse>(client_id, endpoint, config);
    case Market::Option: return open<Market::Option>(client_id, endpoint, config);
  }
  return open<Market::Linear>(client_id, endpoint, config);
}

// ---- frames ---------------------------------------------------------------------------------------------------

// A frame that names the market's positions channel with the event "update": a push, whatever its records hold.
bool is_position_push(std::string_view payload, Market market) {
  auto value = zt_core::json::from_str<zt_core::json::Value>(payload);
  if (!value || !value->is_object()) return false;
  const zt_core::json::Value* channel = value->find("channel");
  const zt_core::json::Value* event = value->find("event");
  return channel != nullptr && channel->is_string() &&
         channel->as_string() == std::string{row(market).prefix} + "positions" && event != nullptr &&
         event->is_string() && event->as_string() == "update";
}

// Every listener of the connection sees every frame; a frame that is not its market's envelope (a reply, a
// heartbeat's answer, another channel's push) passes quietly. A positions push that does not read would lose its
// positions, so it is logged before it is left; a position that does not read stays in the list's `unread`, for
// the unified listener to warn of and count, and the others are kept.
template <class Envelope>
std::optional<Envelope> read_envelope(const Frame& frame, Market market) {
  if (!frame.is_data()) return std::nullopt;
  auto envelope = zt_core::json::from_str<Envelope>(frame.payload);
  if (!envelope) {
    if (is_position_push(frame.payload, market))
      ZT_LOG_WARN(target(market, "private::position_listener"), "Failed to read a position push: {}",
                  envelope.error().to_string());
    return std::nullopt;
  }
  if (!envelope->data || (envelope->data->read.empty() && envelope->data->unread.empty())) return std::nullopt;
  return std::move(*envelope);
}

template <class Envelope>
client::listener::FrameReader<Envelope> frame_reader(const ClientState& state) {
  const std::string log = target(state.market, "private::position_listener");
  return [market = state.market, name = state.client_id, log](const Frame& frame) {
    auto envelope = read_envelope<Envelope>(frame, market);
    if (envelope) ZT_LOG_INFO(log, "[{}]: Received position response: {}", name, zt_core::text::debug(*envelope));
    return envelope;
  };
}

template <class Envelope>
asio::awaitable<Result<Receiver<Envelope>>> listen_envelopes(const ClientState& state) {
  auto read = frame_reader<Envelope>(state);
  std::vector<SubscriptionMessage> subscriptions{position_subscription(state)};
  auto listening = client::listener::listen_raw<Envelope>(state.ws_client, std::move(subscriptions), std::move(read));
  auto raw = co_await std::move(listening);
  if (!raw) co_return std::unexpected(raw.error().into_error());
  co_return std::move(*raw);
}

// Each position of a push on its own: one that does not read, or does not convert (a contract listed after the
// client loaded its list, say), is left out, warned of once through the listener's `unread` or `skipped`, and the
// others still go out; a push left without any tells nothing.
template <class Envelope, class Fn>
client::listener::Convert<Envelope, UnifiedPosition> each(const common::Unconverted& unread,
                                                          const common::Unconverted& skipped, Fn convert) {
  return [convert = std::move(convert), unread, skipped](const Envelope& envelope) -> Result<Listing<UnifiedPosition>> {
    return client::listener::listing(
        Part::Change, *envelope.data, unread, skipped, PositionKey{}, convert);
  };
}

// `unread` and `skipped` are shared by the pushes' conversion and the read-backs: a contract is warned of once per
// listener.
template <class Envelope, class Fn>
asio::awaitable<Result<Receiver<std::vector<UnifiedPosition>>>> unified(const ClientState& state, Fn convert) {
  const std::string log = target(state.market, "private::unified_position_listener");
  const common::Unconverted unread{log, "[" + state.client_id + "]: position record"};
  const common::Unconverted skipped{log, "[" + state.client_id + "]: position"};
  client::listener::ReadBack<UnifiedPosition> read_back;
  if (state.read_positions) read_back = state.read_positions(unread, skipped);
  std::vector<SubscriptionMessage> subscriptions{position_subscription(state)};
  auto listening = client::listener::listen_unified<Envelope, UnifiedPosition>(
      state.ws_client, std::move(subscriptions), frame_reader<Envelope>(state),
      each<Envelope>(unread, skipped, std::move(convert)), std::move(read_back), "positions", log);
  auto positions = co_await std::move(listening);
  if (!positions) co_return std::unexpected(positions.error().into_error());
  co_return std::move(*positions);
}

// ---- the wallet -----------------------------------------------------------------------------------------------

constexpr std::string_view kWalletTarget = "zt_exchanges::gateio::linear::ws::private::unified_wallet_listener";
// The USDT-settled futures account ("Query futures account", GET /futures/{settle}/accounts): the money the
// positions of this stream are margined with, not the spot cross-margin account.
constexpr common::Route kFuturesAccount{GET, "/api/v4/futures/usdt/accounts", "get_account_balance",
                                        "Unable to parse futures account: "};

asio::awaitable<Result<std::vector<UnifiedBalance>>> fetch_wallet(std::shared_ptr<const common::Connection> account,
                                                                  std::string name) {
  auto asking = common::call<inverse::rest::models::BalanceResultResponse>(*account, kFuturesAccount,
                                                                           common::Request{"Get futures account"});
  auto reply = co_await std::move(asking);
  if (!reply) {
    ZT_LOG_ERROR(kWalletTarget, "[{}]: Failed to receive unified wallet response from restful loop due to {}", name,
                 reply.error().message());
    co_return zt_core::failed(reply);
  }
  co_return std::vector<UnifiedBalance>{
      inverse::rest::models::futures_balance(std::move(*reply), Exchange::GateIoLinear)};
}

Result<std::shared_ptr<const common::Connection>> futures_account(const WsClientConfig& config,
                                                                  const std::string& client_id) {
  auto host = gateio::base_url(API::LinearContract, config.environment, EndpointKind::Rest);
  if (!host) return zt_core::failed(host);
  return std::make_shared<const common::Connection>(common::connect(
      {.client_id = client_id,
       .exchange = Exchange::GateIoLinear,
       .error_hook = std::make_shared<ErrorHandlerGateIo>(ErrorHandlerGateIo::Labels::Futures),
       .signer = std::make_shared<HeadersBuilderGateIo>(config.api_key, config.api_secret),
       .base_url = std::move(*host),
       .log_target = kWalletTarget}));
}

}  // namespace

std::optional<FuturesFrame> read_futures_frame(const Frame& frame, Market market) {
  return read_envelope<FuturesFrame>(frame, market);
}

std::optional<OptionFrame> read_option_frame(const Frame& frame) { return read_envelope<OptionFrame>(frame, Market::Option); }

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
  ClientState state;
  state.market = market;
  state.client_id = config.client_id.value_or(get_api_name(market_row.api, EndpointKind::WebsocketPrivate));
  state.wallet_poll_period = config.wallet_poll_period;
  auto base = gateio::base_url(market_row.api, config.environment, EndpointKind::WebsocketPrivate);
  if (!base) co_return std::unexpected(WebsocketError{WebsocketError::InitialBaseUrl{base.error().message()}});
  state.endpoint = zt_core::client::endpoint("wss://" + *base);

  // The REST side first: a connection opened for a client that then fails would only linger.
  auto loading = load(market, config, state);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(WebsocketError{std::move(loaded.error())});

  auto opening = open(market, state.client_id, state.endpoint, config);
  auto stream = co_await std::move(opening);
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  state.ws_client = std::move(*stream);
  co_return state;
}

SubscriptionMessage position_subscription(const ClientState& state) {
  // The frame carries no pair: this one only tells the subscriptions apart.
  SubscriptionMessage subscription{"positions", {"it doesn't", "matter"}, {{"contract", "!all"}}};
  if (row(state.market).payload_user_id) subscription.params.emplace("user_id", state.user_id);
  return subscription;
}

asio::awaitable<Result<Receiver<FuturesFrame>>> listen_futures_positions(const ClientState& state) {
  return listen_envelopes<FuturesFrame>(state);
}

asio::awaitable<Result<Receiver<OptionFrame>>> listen_option_positions(const ClientState& state) {
  return listen_envelopes<OptionFrame>(state);
}

asio::awaitable<Result<Receiver<std::vector<UnifiedPosition>>>> listen_unified_positions(const ClientState& state) {
  switch (state.market) {
    case Market::Linear:
      return unified<FuturesFrame>(state, [contracts = state.linear_contracts](const models::Position& p) {
        return listed(models::into_unified_linear(p, Exchange::GateIoLinear, contracts), hedge_side(p.mode),
                      stamp_of_millis(p.time_ms));
      });
    case Market::Inverse: break;
    case Market::Option:
      return unified<OptionFrame>(state, [contracts = state.option_contracts](const models::OptionPosition& p) {
        return listed(models::into_unified_option(p, Exchange::GateIoOption, contracts), HedgeSide::None,
                      stamp_of_millis(p.time_ms));
      });
  }
  return unified<FuturesFrame>(state, [](const models::Position& p) {
    return listed(models::into_unified_inverse(p), hedge_side(p.mode), stamp_of_millis(p.time_ms));
  });
}

Receiver<std::vector<UnifiedBalance>> listen_unified_wallet(const ClientState& state) {
  std::function<asio::awaitable<Result<std::vector<UnifiedBalance>>>()> fetch = [account = state.futures_account,
                                                                                  name = state.client_id] {
    return fetch_wallet(account, name);
  };
  std::function<Result<std::vector<UnifiedBalance>>(std::vector<UnifiedBalance>)> keep =
      [](std::vector<UnifiedBalance> balances) -> Result<std::vector<UnifiedBalance>> { return balances; };
  return client::listener::poll_unified<std::vector<UnifiedBalance>, UnifiedBalance>(
      state.client_id + " wallet", state.wallet_poll_period, std::move(fetch), std::move(keep));
}

}  // namespace zt_exchanges::gateio::ws::private_
