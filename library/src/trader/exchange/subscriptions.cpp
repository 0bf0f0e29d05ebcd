// The live trader's streams: the account's one private order stream (read by trader/exchange/order_updates.cpp),
// its position and wallet streams through the unified listeners, and the subscriptions to the trader's channels.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "kestrelia/utils/log_err.hpp"
#include "trader/exchange/order_updates.hpp"
#include "trader/exchange/trader_parts.hpp"
#include "trader/local/forward.hpp"
#include "zt_exchanges/client/client.hpp"

namespace kestrelia::trader {

namespace {

namespace entities = zt_core::domain::exchanges::entities;
namespace ws_models = zt_core::client::ws::models;
namespace private_ = bybit::ws::client::private_;
using zt_core::domain::exchanges::position_aggregator::UnifiedPositionListener;
using zt_core::domain::exchanges::wallet_aggregator::UnifiedWalletListener;

// The first connection's failure, in its words; a connection held back for its turn carries how long, and a
// refused login the exchange's reason.
Error stream_refusal(const bybit::ws::client::Error& error) {
  if (const auto* failed = std::get_if<bybit::ws::client::Error::ConnectFailed>(&error.value);
      failed && failed->error.kind == zt_core::client::ws::WsClientError::Kind::HeldBack)
    return Error::with_payload(error.to_string(), zt_core::client::ws::HeldBack{failed->error.wait});
  if (const auto* refused = std::get_if<bybit::ws::client::Error::Authentication>(&error.value))
    return Error::with_payload(error.to_string(), zt_core::client::ws::LoginRefused{refused->reason});
  return Error{error.to_string()};
}

ws_models::SubscriptionSettings subscription_settings() {
  return ws_models::SubscriptionSettings{ws_models::Retries::of(5), std::chrono::seconds{1}, std::chrono::seconds{10}};
}

ws_models::HeartbeatSettings heartbeat_settings() {
  return ws_models::HeartbeatSettings{ws_models::Retries::of(5), std::chrono::seconds{1}, std::chrono::seconds{10},
                                      std::chrono::seconds{20}};
}

// The listener's stream handed on through a queue of its own, fed by a task that holds the listener: some private
// clients end their stream together with the client object, and the caller must get a stream that lasts for as
// long as it reads it, whatever the connector. The task ends when the stream ends (the caller's receiver then
// reports the end) or as soon as the caller drops its receiver, even while nothing comes.
template <class T, class Listener>
zt_core::sync::mpsc::Receiver<T> held_by(std::unique_ptr<Listener> listener, zt_core::sync::mpsc::Receiver<T> stream,
                                         std::string_view name) {
  auto [tx, rx] = zt_core::sync::mpsc::unbounded<T>();
  auto pump = [](std::unique_ptr<Listener>, zt_core::sync::mpsc::Receiver<T> upstream,
                 zt_core::sync::mpsc::Sender<T> downstream) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
      auto next = co_await (upstream.recv() || downstream.closed());
      if (next.index() == 1) co_return;
      auto& item = std::get<0>(next);
      if (!item || !downstream.try_send(std::move(*item))) co_return;
    }
  };
  zt_core::spawn(std::string{name}, pump, std::move(listener), std::move(stream), std::move(tx)).detach();
  return std::move(rx);
}

// The live trader's subscribers close and replace their subscriptions at will (the Python Trader does both).
local::ForwardTexts forward_texts(std::string_view receive, std::string_view forward) {
  return {.receive = receive, .forward = forward, .target = kExchangeTraderTarget, .subscriber_may_leave = true};
}

std::string account_text(const ExchangeCredentials& credential) {
  return std::string{entities::to_string(credential.exchange())} + "(" +
         std::string{entities::to_string(credential.environment())} + ")";
}

// The two lines of a stream's outage: one when it starts and one when it ends, however many attempts it takes. A
// stream kept whose first connection failed is in an outage from the start (`not_connected` tells it).
struct OutageLines {
  std::function<void()> started;
  std::function<void()> ended;
  std::function<void(const std::string& failure)> not_connected;
};

OutageLines outage_lines(const std::string& stream) {
  enum class Link : int { Up, Lost, NeverUp };
  auto link = std::make_shared<std::atomic<Link>>(Link::Up);
  return {[link, stream] {
            if (Link up = Link::Up; link->compare_exchange_strong(up, Link::Lost))
              ZT_LOG_WARN(kExchangeTraderTarget, "{} lost its connection to the exchange; reconnecting until it is back",
                          stream);
          },
          [link, stream] {
            const Link was = link->exchange(Link::Up);
            if (was == Link::Lost) ZT_LOG_INFO(kExchangeTraderTarget, "{} is connected to the exchange again", stream);
            if (was == Link::NeverUp) ZT_LOG_INFO(kExchangeTraderTarget, "{} is connected to the exchange", stream);
          },
          [link, stream](const std::string& failure) {
            link->store(Link::NeverUp);
            ZT_LOG_WARN(kExchangeTraderTarget, "{} could not connect to the exchange: {}; connecting until it does",
                        stream, failure);
          }};
}

private_::PrivateStreamSettings order_stream_settings(const ExchangeTraderOptions& options,
                                                      const ExchangeCredentials& credential, const OutageLines& lines) {
  private_::PrivateStreamSettings settings;
  settings.reconnect_delay_unit = options.reconnect_delay_unit;
  settings.connection.lane = credential.pace_lane();
  settings.first_turn = options.first_stream_turn;
  settings.on_disconnect = lines.started;
  settings.on_reconnect = lines.ended;
  return settings;
}

// A live account stream rides out an outage of the exchange: a lost connection is retried with a growing wait
// (1, 2, 4 … up to 60 units) for as long as the stream has a listener, a connection that stayed up 2 units starts
// the waits over, and the outage is logged by its two lines.
ws_models::ReconnectOptions account_stream_reconnects(const std::string& stream,
                                                      std::chrono::steady_clock::duration unit) {
  ws_models::ReconnectOptions options;
  options.keep_reconnecting = zt_core::utils::BackoffPolicy{.first = unit, .cap = unit * 60, .stable = unit * 2};
  OutageLines lines = outage_lines(stream);
  options.on_disconnect_callback = std::move(lines.started);
  options.on_connect_callback = std::move(lines.ended);
  return options;
}

// One of the account's streams through its unified listener (`make` the factory, `listen` the listener's call),
// held for as long as it is read. `what` names it in its log lines and errors: "position", "wallet".
template <class Updates, class Make, class Listen>
asio::awaitable<Result<Updates>> account_stream(ExchangeCredentials credential, zt_core::cache::SharedCache cache,
                                                std::chrono::steady_clock::duration unit, std::string what, Make make,
                                                Listen listen) {
  const std::string account = account_text(credential);
  auto reconnects = account_stream_reconnects("The " + account + " " + what + " stream", unit);
  auto connecting = make(credential, std::nullopt, subscription_settings(), std::move(reconnects),
                         heartbeat_settings(), std::move(cache));
  auto listener = co_await std::move(connecting);
  if (!listener)
    co_return utils::log_err(
        Result<Updates>{fail("Failed creating a " + what + " listener: " + listener.error().to_string())});
  auto listening = ((**listener).*listen)();
  auto updates = co_await std::move(listening);
  if (!updates)
    co_return utils::log_err(
        Result<Updates>{fail("Failed creating a " + what + " listener channel: " + updates.error().message())});
  ZT_LOG_INFO(kExchangeTraderTarget, "Subscribed to {}'s private {} updates", account, what);
  co_return held_by(std::move(*listener), std::move(*updates), "exchange_trader." + what + "s");
}

}  // namespace

// ---- subscriptions ----------------------------------------------------------------------------------------------

Result<> ExchangeTrader::streams_order_updates(Exchange exchange) {
  if (private_::order_topic(exchange)) return {};
  return fail(std::string{entities::to_string(exchange)} + " is not supported at the moment");
}

asio::awaitable<Result<>> ExchangeTrader::open_streams() {
  auto opening = open_order_stream(false);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(opened.error());
  co_return Result<>{};
}

asio::awaitable<Result<std::optional<Error>>> ExchangeTrader::open_order_stream(bool keep_connecting) {
  const auto topic = private_::order_topic(credential_.exchange());
  if (!topic) co_return std::unexpected(streams_order_updates(credential_.exchange()).error());
  // One stream per trader: every subscriber's channel is fed from it, so each update arrives once.
  std::shared_ptr<OrderStream> stream = order_stream_;
  auto opening = co_await stream->opening.lock();
  if (stream->open) co_return std::optional<Error>{};
  OutageLines lines = outage_lines("The " + account_text(credential_) + " order stream");
  std::vector<private_::Topic> topics(1, *topic);
  private_::PrivateConnectOptions keys{credential_.api_key(), credential_.api_secret(), std::nullopt};
  // Demo accounts stream from the mainnet host.
  const bool testnet = credential_.environment() == Environment::Testnet;
  auto connecting = bybit::ws::client::Client{}.private_connecting(
      std::move(topics), testnet, std::move(keys), order_stream_settings(options_, credential_, lines));
  private_::PrivateOpening opened = co_await std::move(connecting);
  std::optional<Error> first_failure;
  if (opened.first_failure) {
    Error refusal = stream_refusal(*opened.first_failure);
    // A stream with no turn soon is its caller's to refuse (it tells when to come back): nothing of it is kept.
    if (!keep_connecting || refusal.find_payload<zt_core::client::ws::HeldBack>() != nullptr)
      co_return std::unexpected(std::move(refusal));
    lines.not_connected(refusal.message());
    first_failure = std::move(refusal);
  } else {
    ZT_LOG_INFO(kExchangeTraderTarget, "Subscribed to {}'s private order updates", account_text(credential_));
  }
  exchange::SymbolLookup lookup{credential_.exchange(), state_.symbol_info, rest_};
  // What the reader needs to read back what an outage of the stream hid, the one before its first login included.
  exchange::Recovery recovery{.orders = stream->orders,
                              .lookup = order_records_->lookup,
                              .lookup_error = order_records_->error,
                              .account = account_text(credential_),
                              .delay_unit = options_.reconnect_delay_unit,
                              .history_wait = options_.reconnect_delay_unit * 30,
                              .lost = lost_tx_,
                              .back = stream_back_tx_};
  stream->reader = zt_core::spawn(exchange::read_order_stream(std::move(opened.stream), order_update_tx_,
                                                              std::move(lookup), std::move(recovery)),
                                  "exchange_trader.order_stream");
  stream->open = true;
  co_return std::move(first_failure);
}

Receiver<UnifiedOrderUpdate> ExchangeTrader::order_update_subscription() {
  return local::subscribe(order_update_rx_,
                          forward_texts("Failed to receive order update from ExchangeTrader: ",
                                        "Failed to forward order update to client's order update channel: "),
                          options_.channel_capacity);
}

asio::awaitable<Result<Receiver<UnifiedOrderUpdate>>> ExchangeTrader::subscribe_order_update() {
  auto opened = co_await open_streams();
  if (!opened) co_return std::unexpected(opened.error());
  co_return order_update_subscription();
}

asio::awaitable<Result<ConnectingOrderUpdates>> ExchangeTrader::subscribe_order_update_connecting() {
  auto opening = open_order_stream(true);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(opened.error());
  co_return ConnectingOrderUpdates{order_update_subscription(), std::move(*opened)};
}

asio::awaitable<Result<Receiver<Trade>>> ExchangeTrader::subscribe_trades() {
  co_return local::subscribe(trade_rx_,
                             forward_texts("Failed to received opened trade from ExchangeTrader: ",
                                           "Failed to forward opened trade to client's opened trade channel: "),
                             options_.channel_capacity);
}

asio::awaitable<Result<Receiver<MarketUpdate>>> ExchangeTrader::subscribe_market_update() {
  co_return local::subscribe(market_update_rx_,
                             forward_texts("Failed to receive market updates from ExchangeTrader: ",
                                           "Failed to forward market updates to client's market update channel: "),
                             options_.channel_capacity);
}

asio::awaitable<Result<Receiver<std::vector<ActiveOrder>>>> ExchangeTrader::subscribe_active_order_interval() {
  co_return local::subscribe(active_order_interval_rx_,
                             forward_texts("Failed to receive active order intervals from ExchangeTrader: ",
                                           "Failed to forward active orders to client's active order channel: "),
                             options_.channel_capacity);
}

asio::awaitable<Result<PositionUpdates>> ExchangeTrader::subscribe_position_update() const {
  return account_stream<PositionUpdates>(credential_, cache_, options_.reconnect_delay_unit, "position",
                                         &zt_exchanges::client::Client::unified_position_listener,
                                         &UnifiedPositionListener::listen_unified_positions);
}

asio::awaitable<Result<WalletUpdates>> ExchangeTrader::subscribe_wallet_update() const {
  return account_stream<WalletUpdates>(credential_, cache_, options_.reconnect_delay_unit, "wallet",
                                       &zt_exchanges::client::Client::unified_wallet_listener,
                                       &UnifiedWalletListener::listen_unified_wallet);
}

}  // namespace kestrelia::trader
