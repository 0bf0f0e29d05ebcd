// A trader's broadcast channels and the subscriptions to them: each subscriber gets a channel of its own, fed by a
// forwarding task that copies every later message of the trader's channel into it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrelia/trader/order_pool.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/broadcast.hpp"

namespace kestrelia::trader::local {

// Both ends of the four channels a trader publishes on, each of `Capacity` unless told another; a trader's
// construction parts derive from it and the trader takes the ends over. Order updates and trades share one send
// order, so that a reader of both can take them in the order they were published.
template <std::size_t Capacity>
struct Channels {
  Channels() : Channels(Capacity) {}
  explicit Channels(std::size_t capacity)
      : order_updates{zt_core::sync::broadcast<UnifiedOrderUpdate>(capacity, order_events)},
        trades{zt_core::sync::broadcast<Trade>(capacity, order_events)},
        market_updates{zt_core::sync::broadcast<MarketUpdate>(capacity)},
        active_orders{zt_core::sync::broadcast<std::vector<ActiveOrder>>(capacity)} {}

  zt_core::sync::SendOrder order_events = zt_core::sync::make_send_order();
  std::pair<OrderUpdateSender, Receiver<UnifiedOrderUpdate>> order_updates;
  std::pair<TradeSender, Receiver<Trade>> trades;
  std::pair<MarketUpdateSender, Receiver<MarketUpdate>> market_updates;
  std::pair<Sender<std::vector<ActiveOrder>>, Receiver<std::vector<ActiveOrder>>> active_orders;
};

// The error lines of one kind of subscription, each followed by the channel error's text.
struct ForwardTexts {
  std::string_view receive;
  std::string_view forward;
  std::string_view target = kLocalTraderTarget;  // of the error lines
  // A subscriber that drops its receiver is done with it (the live trader's callers close and replace their
  // subscriptions): its forwarding then ends at debug level instead of with the forward error line.
  bool subscriber_may_leave = false;
};

inline std::string recv_error_text(const zt_core::sync::RecvError& error) {
  if (error.kind == zt_core::sync::RecvError::Kind::Lagged) return "channel lagged by " + std::to_string(error.skipped);
  return "channel closed";
}

// Copies messages until the trader's channel closes or the subscriber has gone. A lag loses the messages it
// skipped, not the subscription: it is logged and forwarding goes on with the oldest message still kept.
// The trader's channel closes when the trader goes, which is how every run ends: with no subscriber left the
// run no longer needs the channel and forwarding ends quietly; a subscriber still listening is told by the
// error line that its stream has ended under it.
template <class T>
asio::awaitable<void> forward(zt_core::sync::BroadcastReceiver<T> upstream, zt_core::sync::BroadcastSender<T> downstream,
                              ForwardTexts texts) {
  using Kind = zt_core::sync::RecvError::Kind;
  for (;;) {
    auto message = co_await upstream.recv();
    if (!message) {
      const auto error = message.error();
      if (error.kind == Kind::Cancelled) co_return;
      if (error.kind == Kind::Closed && downstream.receiver_count() == 0) {
        ZT_LOG_DEBUG(texts.target, "{}channel closed after the last subscriber left", texts.receive);
        co_return;
      }
      ZT_LOG_ERROR(texts.target, "{}{}", texts.receive, recv_error_text(error));
      if (error.kind == Kind::Lagged) continue;
      co_return;
    }
    if (!downstream.send(std::move(*message))) {
      if (texts.subscriber_may_leave)
        ZT_LOG_DEBUG(texts.target, "{}channel closed after its subscriber left", texts.forward);
      else
        ZT_LOG_ERROR(texts.target, "{}channel closed", texts.forward);
      co_return;
    }
  }
}

// A new channel of `capacity` that receives what `source`'s channel carries from now on; the forwarding task runs
// on `executor` (by default the I/O threads).
template <class T>
zt_core::sync::BroadcastReceiver<T> subscribe(const zt_core::sync::BroadcastReceiver<T>& source, ForwardTexts texts,
                                              std::size_t capacity,
                                              const std::optional<zt_core::Executor>& executor = std::nullopt) {
  auto [tx, rx] = zt_core::sync::broadcast<T>(capacity);
  // The closing of the trader's channel is what stops the task, so it needs no handle.
  zt_core::spawn(forward(source.resubscribe(), std::move(tx), texts), "trader.forward",
                 executor ? *executor : zt_core::runtime().executor())
      .detach();
  return std::move(rx);
}

}  // namespace kestrelia::trader::local
