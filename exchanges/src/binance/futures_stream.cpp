// The parts of the Binance futures private stream that do not depend on the market: the account-update frame
// reader, the raw and the unified position tasks.
#include "binance/futures_stream_impl.hpp"
#include "binance/position_requests.hpp"

#include "zt_core/client/ws/exchange_client.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"

namespace zt_exchanges::binance::futures_stream {

namespace {

using zt_exchanges::client::listener::SharedStream;

// What one pass of the unified task came to.
struct Fetched {
  bool upstream_ended = false;
  std::optional<UnifiedPositions> positions;  // nothing: the fetch or the conversion failed (logged)
};

// The next trigger, with every trigger queued behind it by the time the request may go out, answered by one
// fetch and its conversion: an update is only a signal, and each request would fetch the same current state. The
// whole pass is raced against the consumer's leaving, so a fetch in flight, or the wait before it, is abandoned as
// soon as nobody listens.
asio::awaitable<Fetched> next_positions(zt_core::sync::mpsc::Receiver<EventPositions>& raw,
                                        const detail::PositionFetch& fetch, position_requests::Pace& pace,
                                        entities::Exchange exchange, const common::SymbolInfoMap& symbols,
                                        const std::string& name, std::string_view target) {
  Fetched out;
  auto trigger = co_await raw.recv();
  if (!trigger) {
    ZT_LOG_ERROR(target, "[{}]: Failed to receive unified position response from websocket stream", name);
    out.upstream_ended = true;
    co_return out;
  }
  if (!co_await pace.next_turn([&raw] { return raw.try_recv().has_value(); }, name, target)) co_return out;
  auto records = co_await fetch();
  if (!records) {
    ZT_LOG_ERROR(target, "[{}]: Failed to fetch position information: {}", name, records.error().message());
    co_return out;
  }
  auto positions = models::positions_into_unified(std::move(*records), exchange, symbols, target);
  if (!positions) {
    ZT_LOG_ERROR(target, "[{}]: Failed to convert to unified position: {}", name, positions.error().message());
    co_return out;
  }
  out.positions = std::move(*positions);
  co_return out;
}

asio::awaitable<void> unified_task(zt_core::sync::mpsc::Receiver<EventPositions> raw,
                                   zt_core::sync::mpsc::Sender<UnifiedPositions> tx, detail::PositionFetch fetch,
                                   std::chrono::steady_clock::duration spacing, entities::Exchange exchange,
                                   common::SymbolInfoMap symbols, std::string name, std::string_view target) {
  using namespace asio::experimental::awaitable_operators;
  position_requests::Pace pace{spacing};
  for (;;) {
    auto pass = next_positions(raw, fetch, pace, exchange, symbols, name, target);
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

std::optional<std::string> unread_account_update(const ws::Frame& frame) {
  if (!frame.is_data() || frame.payload.find("ACCOUNT_UPDATE") == std::string::npos) return std::nullopt;
  auto event = models::read_account_update(frame.payload);
  if (event) return std::nullopt;
  auto value = zt_core::json::from_str<zt_core::json::Value>(frame.payload);
  const zt_core::json::Value* type = value && value->is_object() ? value->find("e") : nullptr;
  if (type == nullptr || !type->is_string() || type->as_string() != "ACCOUNT_UPDATE") return std::nullopt;
  return event.error().to_string();
}

namespace detail {

asio::awaitable<Result<zt_core::sync::mpsc::Receiver<EventPositions>>> listen_positions(
    std::shared_ptr<SharedStream> stream, std::string name, std::string_view target) {
  zt_exchanges::client::listener::FrameReader<EventPositions> read = [name, target](const ws::Frame& frame) {
    auto positions = read_positions(frame);
    if (positions)
      ZT_LOG_INFO(target, "[{}]: Received position response: {}", name, models::to_text(*positions));
    else if (auto why = unread_account_update(frame))
      // Its positions are not refetched: say so rather than go quiet.
      ZT_LOG_WARN(target, "[{}]: Dropping an account update that could not be read: {}", name, *why);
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
                                                                PositionFetch fetch,
                                                                std::chrono::steady_clock::duration spacing,
                                                                entities::Exchange exchange,
                                                                common::SymbolInfoMap symbols, std::string name,
                                                                std::string_view target) {
  auto [tx, rx] = zt_core::sync::mpsc::unbounded<UnifiedPositions>();
  std::string task = "unified positions " + name;
  // Owned by its queues: it ends when either end closes, so it is detached on purpose.
  zt_core::spawn(unified_task(std::move(raw), std::move(tx), std::move(fetch), spacing, exchange, std::move(symbols),
                              std::move(name), target),
                 std::move(task))
      .detach();
  return std::move(rx);
}

}  // namespace detail

}  // namespace zt_exchanges::binance::futures_stream
