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

// One position request and its conversion, for the shared task: the open positions, each side as the newest of
// what Binance lists now and what was told of it ("updateTime"), so that an answer older than the last one told
// does not tell over it.
// A record that does not read or convert is left out alone, and a side last told open that it may be stands as told.
asio::awaitable<Result<std::optional<UnifiedPositions>>> fetch_unified(
    const detail::PositionFetch& fetch, entities::Exchange exchange, const common::SymbolInfoMap& symbols,
    const common::Unconverted& unread, const common::Unconverted& unknown,
    zt_exchanges::client::listener::LastTold<entities::UnifiedPosition>& told) {
  auto records = co_await fetch();
  if (!records) co_return zt_core::failed(records);
  co_return std::optional<UnifiedPositions>{
      told.newest(models::listed_positions(*records, exchange, symbols, unread, unknown))};
}

}  // namespace

std::optional<EventPositions> read_positions(const ws::Frame& frame, const common::Unconverted& positions,
                                            const common::Unconverted& balances) {
  auto event = models::read_account_update(frame.payload);
  if (!event) return std::nullopt;
  // Only a signal to read the positions back: what it left out is warned of, and nothing counts it.
  (void)balances.read(std::move(event->data.balances));
  EventPositions moved = positions.read(std::move(event->data.positions));
  if (moved.empty()) return std::nullopt;
  return moved;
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

namespace {

zt_exchanges::client::listener::FrameReader<EventPositions> position_reader(std::string name,
                                                                            std::string_view target) {
  return [name, target, unread_positions = common::Unconverted{std::string{target}, "[" + name + "]: position record"},
          unread_balances = common::Unconverted{std::string{target}, "[" + name + "]: balance record"}](
             const ws::Frame& frame) {
    auto positions = read_positions(frame, unread_positions, unread_balances);
    if (positions)
      ZT_LOG_INFO(target, "[{}]: Received position response: {}", name, models::to_text(*positions));
    else if (auto why = unread_account_update(frame))
      // Its positions are not refetched: say so rather than go quiet.
      ZT_LOG_WARN(target, "[{}]: Dropping an account update that could not be read: {}", name, *why);
    return positions;
  };
}

}  // namespace

// The user-data stream delivers every event of the account unasked: there is nothing to subscribe.
asio::awaitable<Result<zt_core::sync::mpsc::Receiver<EventPositions>>> listen_positions(
    std::shared_ptr<SharedStream> stream, std::string name, std::string_view target) {
  std::vector<ws::messages::SubscriptionMessage> none;
  auto read = position_reader(std::move(name), target);
  auto listening = zt_exchanges::client::listener::listen_raw<EventPositions>(std::move(stream), std::move(none),
                                                                               std::move(read));
  auto raw = co_await std::move(listening);
  if (!raw) co_return std::unexpected(raw.error().into_error());
  co_return std::move(*raw);
}

asio::awaitable<Result<PositionArrivals>> listen_position_arrivals(std::shared_ptr<SharedStream> stream,
                                                                   std::string name, std::string_view target) {
  std::vector<ws::messages::SubscriptionMessage> none;
  auto read = position_reader(std::move(name), target);
  auto listening = zt_exchanges::client::listener::listen_arrivals<EventPositions>(std::move(stream), std::move(none),
                                                                                    std::move(read));
  auto raw = co_await std::move(listening);
  if (!raw) co_return std::unexpected(raw.error().into_error());
  co_return std::move(*raw);
}

zt_core::sync::mpsc::Receiver<UnifiedPositions> forward_unified(PositionArrivals raw, PositionFetch fetch,
                                                                std::chrono::steady_clock::duration spacing,
                                                                entities::Exchange exchange,
                                                                common::SymbolInfoMap symbols, std::string name,
                                                                std::string_view target) {
  auto [tx, rx] = zt_core::sync::mpsc::unbounded<UnifiedPositions>();
  // The task's callables hold the raw queue and the request's inputs; dropping them ends the raw task too.
  position_requests::Updates updates = position_requests::updates_of<EventPositions>(std::move(raw));
  // The request refers to these captures: the task holds the callable for as long as it runs.
  // The list is read on every update: a symbol listed since the client loaded them is warned of once.
  position_requests::Fetch fetch_list =
      [fetch = std::move(fetch), exchange, symbols = std::move(symbols),
       unread = common::Unconverted{std::string{target}, "[" + name + "]: position record"},
       unknown = common::Unconverted{std::string{target}, "[" + name + "]: position"},
       told = std::make_shared<zt_exchanges::client::listener::LastTold<entities::UnifiedPosition>>()] {
        return fetch_unified(fetch, exchange, symbols, unread, unknown, *told);
      };
  std::string task = "unified positions " + name;
  // Owned by its queues: it ends when either end closes, so it is detached on purpose.
  zt_core::spawn(position_requests::serve(std::move(updates), std::move(fetch_list), std::move(tx),
                                          {.spacing = spacing}, std::move(name), target),
                 std::move(task))
      .detach();
  return std::move(rx);
}

}  // namespace detail

}  // namespace zt_exchanges::binance::futures_stream
