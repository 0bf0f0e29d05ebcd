// The parts of the Binance futures private stream that do not depend on the market: the connection that owns
// its listen-key renewal, the account-update frame reader, the raw and the unified position tasks.
#include "binance/futures_stream_impl.hpp"

#include "zt_core/client/ws/exchange_client.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"

namespace zt_exchanges::binance::futures_stream {

namespace {

using zt_exchanges::client::listener::SharedStream;
using Stream = ws::exchange_client::ExchangeClient<user_stream::ListenKeyBuilder>;

// The connection as the listener tasks share it, with the task that keeps its listen key alive: the renewal
// stops when the last holder of the connection lets it go, and never runs for a connection nobody wants.
class RenewedSource final : public SharedStream::Source {
 public:
  RenewedSource(Stream client, zt_core::Task renewal) : client_{std::move(client)}, renewal_{std::move(renewal)} {}

  zt_core::sync::fanout::Receiver<ws::Frame> receiver() const override { return client_.receiver(); }
  asio::awaitable<Result<void, ws::ExchangeClientError>> subscribe_shared(
      std::vector<ws::messages::SubscriptionMessage> subscriptions) const override {
    co_return co_await client_.subscribe_shared(subscriptions);
  }
  asio::awaitable<Result<void, ws::ExchangeClientError>> unsubscribe(
      std::vector<ws::messages::SubscriptionMessage> subscriptions) const override {
    co_return co_await client_.unsubscribe(subscriptions);
  }
  const std::string& name() const noexcept override { return client_.name(); }

 private:
  Stream client_;
  zt_core::Task renewal_;  // cancelled when the connection is released
};

// What one pass of the unified task came to.
struct Fetched {
  bool upstream_ended = false;
  std::optional<UnifiedPositions> positions;  // nothing: the fetch or the conversion failed (logged)
};

// The next trigger, its fetch and its conversion. The whole pass is raced against the consumer's leaving, so a
// fetch in flight is abandoned as soon as nobody listens.
asio::awaitable<Fetched> next_positions(zt_core::sync::mpsc::Receiver<EventPositions>& raw,
                                        const detail::PositionFetch& fetch, entities::Exchange exchange,
                                        const common::SymbolInfoMap& symbols, const std::string& name,
                                        std::string_view target) {
  Fetched out;
  auto trigger = co_await raw.recv();
  if (!trigger) {
    ZT_LOG_ERROR(target, "[{}]: Failed to receive unified position response from websocket stream", name);
    out.upstream_ended = true;
    co_return out;
  }
  // The update is only a signal: the account's whole position list comes from REST.
  auto records = co_await fetch();
  if (!records) {
    ZT_LOG_ERROR(target, "[{}]: Failed to fetch position information: {}", name, records.error().message());
    co_return out;
  }
  auto positions = models::positions_into_unified(std::move(*records), exchange, symbols);
  if (!positions) {
    ZT_LOG_ERROR(target, "[{}]: Failed to convert to unified position: {}", name, positions.error().message());
    co_return out;
  }
  out.positions = std::move(*positions);
  co_return out;
}

asio::awaitable<void> unified_task(zt_core::sync::mpsc::Receiver<EventPositions> raw,
                                   zt_core::sync::mpsc::Sender<UnifiedPositions> tx, detail::PositionFetch fetch,
                                   entities::Exchange exchange, common::SymbolInfoMap symbols, std::string name,
                                   std::string_view target) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    auto pass = next_positions(raw, fetch, exchange, symbols, name, target);
    auto gone = tx.closed();
    auto next = co_await (std::move(pass) || std::move(gone));
    if (next.index() == 1) co_return;  // the consumer left; dropping `raw` ends the raw task too
    Fetched& fetched = std::get<0>(next);
    if (fetched.upstream_ended) co_return;
    if (!fetched.positions) continue;
    if (!tx.try_send(std::move(*fetched.positions))) {
      ZT_LOG_WARN(target, "[{}]: Failed to forward position response to downstream receivers: channel closed", name);
      co_return;
    }
  }
}

}  // namespace

std::optional<EventPositions> read_positions(const ws::Frame& frame) {
  auto event = models::read_account_update(frame.payload);
  if (!event || event->data.positions.empty()) return std::nullopt;
  return std::move(event->data.positions);
}

namespace detail {

asio::awaitable<Result<std::shared_ptr<SharedStream>, ws::ExchangeClientError>> open_stream(
    std::string name, user_stream::ListenKeyBuilder builder, ws::models::ReconnectOptions reconnect_options,
    ws::models::SubscriptionSettings subscription_settings,
    std::optional<ws::models::HeartbeatSettings> heartbeat_settings, std::chrono::steady_clock::duration renewal) {
  // Every connection attempt asks the builder for a listen key of its own; a refused key fails that attempt.
  auto client = co_await Stream::create(std::move(name), builder, std::move(reconnect_options), subscription_settings,
                                        heartbeat_settings);
  if (!client) co_return std::unexpected(std::move(client.error()));
  zt_core::Task renewing = zt_core::spawn(user_stream::renew_listen_key(std::move(builder), renewal),
                                          "listen key renewal " + client->name());
  std::shared_ptr<SharedStream> stream =
      std::make_shared<SharedStream>(std::make_unique<RenewedSource>(std::move(*client), std::move(renewing)));
  co_return stream;
}

asio::awaitable<Result<zt_core::sync::mpsc::Receiver<EventPositions>>> listen_positions(
    std::shared_ptr<SharedStream> stream, std::string name, std::string_view target) {
  zt_exchanges::client::listener::FrameReader<EventPositions> read = [name, target](const ws::Frame& frame) {
    auto positions = read_positions(frame);
    if (positions)
      ZT_LOG_INFO(target, "[{}]: Received position response: {}", name, models::to_text(*positions));
    return positions;
  };
  // The user-data stream delivers every event of the account unasked: there is nothing to subscribe.
  std::vector<ws::messages::SubscriptionMessage> none;
  auto raw = co_await zt_exchanges::client::listener::listen_raw<EventPositions>(std::move(stream), std::move(none),
                                                                                  std::move(read));
  if (!raw) co_return std::unexpected(raw.error().into_error());
  co_return std::move(*raw);
}

zt_core::sync::mpsc::Receiver<UnifiedPositions> forward_unified(zt_core::sync::mpsc::Receiver<EventPositions> raw,
                                                                PositionFetch fetch, entities::Exchange exchange,
                                                                common::SymbolInfoMap symbols, std::string name,
                                                                std::string_view target) {
  auto [tx, rx] = zt_core::sync::mpsc::unbounded<UnifiedPositions>();
  std::string task = "unified positions " + name;
  // Owned by its queues: it ends when either end closes, so it is detached on purpose.
  zt_core::spawn(unified_task(std::move(raw), std::move(tx), std::move(fetch), exchange, std::move(symbols),
                              std::move(name), target),
                 std::move(task))
      .detach();
  return std::move(rx);
}

}  // namespace detail

}  // namespace zt_exchanges::binance::futures_stream
