// The default operations of the trader interface.
#include "kestrelia/trader/trader.hpp"

namespace kestrelia::trader {

// Wraps the plain order-update subscription, leaving the second member at nullopt; its error
// passes through unchanged.
asio::awaitable<Result<ConnectingOrderUpdates>> Trader::subscribe_order_update_connecting() {
  auto order_updates = co_await subscribe_order_update();
  if (!order_updates) co_return std::unexpected(order_updates.error());
  co_return ConnectingOrderUpdates{std::move(*order_updates), std::nullopt};
}

asio::awaitable<Result<StepEvents>> Trader::subscribe_step_events() {
  auto order_updates = co_await subscribe_order_update();
  if (!order_updates) co_return std::unexpected(order_updates.error());
  // Runs only after the order updates have opened. If it fails, the local order_updates is
  // destroyed on return and the caller gets only the error.
  auto trades = co_await subscribe_trades();
  if (!trades) co_return std::unexpected(trades.error());
  co_return StepEvents{std::move(*order_updates), std::move(*trades)};
}

}  // namespace kestrelia::trader
