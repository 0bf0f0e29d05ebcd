// The trader interfaces through which the strategies, the runtime and the copy-trade server drive the two
// trading back ends (the simulated trader of backtests and paper runs, the live trader of live runs).
//
//   Trader          orders, subscriptions, balance and position of any trader
//   StatefulTrader  adds the trader's state, the simulated trader's local states and the order-update step
//   TraderPrimitive the steps a trader kind runs on its parts rather than on a trader object
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrelia/datasource/row.hpp"
#include "kestrelia/error.hpp"
#include "kestrelia/trader/local_states.hpp"
#include "kestrelia/trader/outcome.hpp"
#include "kestrelia/trader/row_close.hpp"
#include "kestrelia/trader/state.hpp"
#include "zt_core/asio.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/rest_caller.hpp"
#include "zt_core/sync/broadcast.hpp"

namespace zt_core::domain::exchanges::rest_caller {
class UnifiedRestClient;
}  // namespace zt_core::domain::exchanges::rest_caller

namespace kestrelia::trader {

using zt_core::domain::exchanges::entities::CancelOrderRequest;
using zt_core::domain::exchanges::entities::OrderRequest;
using zt_core::domain::exchanges::rest_caller::OrderResponse;
using zt_core::domain::exchanges::rest_caller::UnifiedRestClient;

template <class T>
using Receiver = zt_core::sync::BroadcastReceiver<T>;
template <class T>
using Sender = zt_core::sync::BroadcastSender<T>;
using OrderUpdateSender = Sender<UnifiedOrderUpdate>;
using TradeSender = Sender<Trade>;
using MarketUpdateSender = Sender<MarketUpdate>;

// An order the trader gives up following: the exchange listed it neither as open nor in its history for as long as
// the trader asked, so nothing more of it will be told.
struct LostOrder {
  std::string client_order_id;
  std::string exchange_order_id;
};

// The trader's private order stream logged in again after an outage and has read back what it missed: what its
// owner could not do on the account meanwhile is worth trying again now. `logins` counts the stream's logins.
struct StreamBack {
  std::uint64_t logins = 0;
};

// The words a placement's failure of unknown outcome (outcome.hpp) says it with, for the user to read; whoever
// would place the order again asks outcome_unknown(), never for these words.
inline constexpr std::string_view kPlacementUnknown = "whether the order was placed is unknown";
// The same of a cancel's.
inline constexpr std::string_view kCancelUnknown = "whether the order was cancelled is unknown";
// The same of a cancel of all a pair's orders.
inline constexpr std::string_view kCancelAllUnknown = "whether the orders were cancelled is unknown";

// A trader's order updates and trades, for a run that hands them on itself between its own steps (a backtest).

struct StepEvents {
  Receiver<UnifiedOrderUpdate> order_updates;
  Receiver<Trade> trades;
};

// The order updates of a stream its trader keeps connecting (Trader::subscribe_order_update_connecting), and the
// failure of the stream's first connection when it did not connect at once.
struct ConnectingOrderUpdates {
  Receiver<UnifiedOrderUpdate> updates;
  std::optional<Error> first_failure;
};

class Trader {
 public:
  virtual ~Trader() = default;

  // Hands the trader one data row of `symbol`: both traders begin with trader::common::update. `close` is when a
  // candle row's candle closes, where the caller knows it (the replay does), and whether it is still forming (only
  // a live stream's reader says so); the simulated trader orders a pair's candles by it.
  virtual asio::awaitable<Result<>> update(datasource::DataRow data, CurrencyPair symbol,
                                           RowClose close = {}) = 0;
  // update() done in the call, for a trader that applies a row without waiting (the simulated and the live one
  // do); nothing, with nothing done, for any other.
  virtual std::optional<Result<>> update_now(const datasource::DataRow& data, const CurrencyPair& symbol,
                                             RowClose close = {}) {
    (void)data;
    (void)symbol;
    (void)close;
    return std::nullopt;
  }
  virtual asio::awaitable<Result<OrderResponse>> place_order(OrderRequest request) = 0;
  virtual asio::awaitable<Result<OrderResponse>> cancel_order(CancelOrderRequest request) = 0;
  // Each subscription gets its own receiver, which sees what is published after it subscribed.
  virtual asio::awaitable<Result<Receiver<UnifiedOrderUpdate>>> subscribe_order_update() = 0;
  // For an owner that must not be left without its order updates while the exchange is away for a while (a
  // copy-trading follower): as subscribe_order_update, except that a live trader whose order stream's first
  // connection fails for any reason but its turn (zt_core::client::ws::HeldBack) keeps the stream, connecting it as
  // it reconnects one that was lost, and tells that failure beside the receiver. By default
  // subscribe_order_update, which has none to tell.
  virtual asio::awaitable<Result<ConnectingOrderUpdates>> subscribe_order_update_connecting();
  virtual asio::awaitable<Result<Receiver<Trade>>> subscribe_trades() = 0;
  virtual asio::awaitable<Result<Receiver<MarketUpdate>>> subscribe_market_update() = 0;
  // Periodic snapshots of the active orders.
  virtual asio::awaitable<Result<Receiver<std::vector<ActiveOrder>>>> subscribe_active_order_interval() = 0;
  // The order updates and trades published from now on, each in its receiver as soon as the operation that
  // published it has returned, and stamped with one send order across both (zt_core::sync::SendOrder) when the
  // trader keeps one. By default the two subscriptions.
  virtual asio::awaitable<Result<StepEvents>> subscribe_step_events();
  virtual asio::awaitable<Result<double>> get_current_available_balance(CurrencyPair symbol) = 0;
  // Both traders answer with trader::position on their own state.
  [[nodiscard]] virtual Result<Position> position(const CurrencyPair& symbol) const = 0;
  virtual std::string debug() const = 0;

  // The concrete trader behind the interface, or nullptr when it is another kind.
  template <class T>
  const T* as() const {
    return dynamic_cast<const T*>(this);
  }
  template <class T>
  T* as_mut() {
    return dynamic_cast<T*>(this);
  }
};

class StatefulTrader : public Trader {
 public:
  virtual const TraderState& state() const = 0;
  virtual TraderState& state_mut() = 0;
  // The simulated trader's local states. The live trader keeps none and refuses with "Exchange Trader does not
  // maintain an order-pool nor does it maintain user's stop-orders."; call it only where is_local() holds.
  [[nodiscard]] virtual Result<LocalStates> local_states() = 0;
  virtual bool is_local() const = 0;
  // Takes out of `symbol`'s pool every order `pred` selects, giving back what each held, and tells of each with
  // an order update, as the trader (not the strategy) took it back. The number taken; a trader that keeps no
  // pool refuses.
  [[nodiscard]] virtual Result<std::size_t> withdraw_orders(const CurrencyPair& symbol,
                                                            const std::function<bool(const PooledOrder&)>& pred) {
    (void)symbol;
    (void)pred;
    return fail("Only the simulated trader keeps an order pool to prune");
  }
  // Applies one order update through this trader kind's TraderPrimitive::handle_order_update, with the parts
  // that kind passes: the simulated trader its local states, a copy of its order-update sender and a copy of
  // its trade sender; the live trader its trader state, a copy of its REST connector and a copy of its trade
  // sender. The strategies reach the bookkeeping of whatever trader they hold through this one operation.
  virtual asio::awaitable<Result<>> apply_order_update(UnifiedOrderUpdate update) = 0;
  // Ends every task the trader started and waits until each has ended, so that none of them still holds a
  // connector (and its connections) once this returns; the trader is then only good for being dropped. The
  // owner of a trader that must leave nothing running (a copy-trading follower) awaits it before the drop.
  virtual asio::awaitable<void> stop() { co_return; }
  // Ends the account's streams the trader keeps open for its subscribers (a live account's order stream): closed,
  // none of them is dialled again until a subscription opens it anew. For the end of a run, whose trader lives on
  // with its runtime.
  virtual asio::awaitable<void> end_streams() { co_return; }
  // Opens again what end_streams() closed, for the subscriptions already made, and makes none: a run that opens
  // them (and may end before it reads anything) leaves nothing behind of its own. Fails as the opening does.
  [[nodiscard]] virtual asio::awaitable<Result<>> open_streams() { co_return Result<>{}; }
  // A run of its runtime begins: a trader that keeps an account of its own (the simulated one) opens it as it was
  // built, so that nothing of an earlier run (a position, a resting order, a balance, a record) reaches this one.
  // The live trader's account is the exchange's, and its connections outlive runs: nothing to do.
  virtual void begin_run() {}
  // Where the trader tells of the orders it gives up following; nullopt for one that never gives one up.
  [[nodiscard]] virtual std::optional<Sender<LostOrder>> lost_orders() const { return std::nullopt; }
  // Where the trader tells that its order stream is back after an outage; nullopt for one without such a stream.
  [[nodiscard]] virtual std::optional<Receiver<StreamBack>> subscribe_stream_back() { return std::nullopt; }
};

// The trader steps that run on a trader's parts (static operations of each trader kind):
//   handle_order_update(trader state?, local states?, order-update sender?, trade sender, update,
//                       REST connector?): the simulated trader needs the local states ("LocalTrader must pass in
//                       LocalTraderState"), the live trader the trader state ("Exchange Trader will only
//                       receive state parameter.") and records fills with trader::common::handle_order_update;
//   handle_order_execution(...): the simulated trader's matching of its pools against new market data.
template <class T>
concept TraderPrimitive = requires(TraderState* state, std::optional<LocalStates> local_states,
                                   std::optional<OrderUpdateSender> order_update_tx, TradeSender trade_tx,
                                   UnifiedOrderUpdate update, std::shared_ptr<UnifiedRestClient> rest) {
  {
    T::handle_order_update(state, local_states, order_update_tx, trade_tx, update, rest)
  } -> std::same_as<asio::awaitable<Result<>>>;
};

}  // namespace kestrelia::trader

// A trader prints as its own debug text.
template <>
struct zt_core::json::Codec<std::unique_ptr<kestrelia::trader::StatefulTrader>> {
  static void debug(const std::unique_ptr<kestrelia::trader::StatefulTrader>& trader, std::string& out) {
    out += trader ? trader->debug() : std::string{"None"};
  }
};
