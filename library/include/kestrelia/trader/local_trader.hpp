// LocalTrader: the simulated trader of backtests and paper runs. It fills market, limit and stop orders against
// each candle row up to the row's volume, keeps balances, positions and trades, and publishes order updates,
// trades and periodic active-order lists on broadcast channels. It talks to no exchange after construction.
//
//   auto trader = co_await LocalTrader::create(BacktestStrategyParams{...});  // loads instrument information once
//   co_await (*trader)->update(row, pair);                                     // fills what the candle reaches
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrelia/error.hpp"
#include "kestrelia/statistics.hpp"
#include "kestrelia/strategy/params.hpp"
#include "kestrelia/trader/local_states.hpp"
#include "kestrelia/trader/trader.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/entities/credentials.hpp"
#include "zt_core/runtime.hpp"

namespace kestrelia::trader {

using zt_core::domain::exchanges::entities::ExchangeCredentials;

// Backtest parameters, or the live parameters of a paper run (which start at the current time with the capital
// their initial_capital gives, kPaperCapital unless told otherwise).
using LocalTraderParams = std::variant<strategy::BacktestStrategyParams, strategy::LiveStrategyParams>;

// Builds the connector the trader loads its instrument information from, over a cache of the trader's own.
using InstrumentConnectorFactory =
    std::function<asio::awaitable<Result<std::shared_ptr<const UnifiedRestClient>>>(ExchangeCredentials,
                                                                                  zt_core::cache::SharedCache)>;

struct LocalTraderOptions {
  // Empty: the unified REST client factory.
  InstrumentConnectorFactory connectors;
  // The unit of active_order_interval: the tick period is active_order_interval of these.
  std::chrono::steady_clock::duration minute = std::chrono::minutes{1};
  // Where the subscriptions' forwarding tasks run; by default the I/O threads. A backtest that runs on a host's
  // thread keeps them beside it, so what the trader publishes reaches the run in order, without a thread hop.
  std::optional<zt_core::Executor> forward_executor;
};

class LocalTrader final : public StatefulTrader {
 public:
  static constexpr std::size_t kChannelCapacity = 65535;
  static constexpr std::size_t kInstrumentCacheEntries = 100;
  static constexpr double kPaperCapital = 10'000.0;
  static constexpr std::string_view kPaperPermutation = "default_permutation";

  // Loads the instrument information of every pair of the candle topics from a keyless Bybit linear mainnet
  // connector (whatever exchange the parameters name), looked up under the configured exchange's symbol text,
  // and starts the active-order tick task (an interval of 0: no ticks). Fails, leaving nothing running, when the
  // connector cannot be built, a pair is unknown to it or a candle topic names no pair.
  [[nodiscard]] static asio::awaitable<Result<std::unique_ptr<LocalTrader>>> create(LocalTraderParams params,
                                                                                  LocalTraderOptions options = {});

  LocalTrader(const LocalTrader&) = delete;
  LocalTrader& operator=(const LocalTrader&) = delete;
  ~LocalTrader() override;  // stops the tick task; forwarding tasks end once they have drained their channel

  // Trader
  asio::awaitable<Result<>> update(datasource::DataRow data, CurrencyPair symbol,
                                   RowClose close = {}) override;
  asio::awaitable<Result<OrderResponse>> place_order(OrderRequest request) override;
  asio::awaitable<Result<OrderResponse>> cancel_order(CancelOrderRequest request) override;
  asio::awaitable<Result<Receiver<UnifiedOrderUpdate>>> subscribe_order_update() override;
  asio::awaitable<Result<Receiver<Trade>>> subscribe_trades() override;
  asio::awaitable<Result<Receiver<MarketUpdate>>> subscribe_market_update() override;
  asio::awaitable<Result<Receiver<std::vector<ActiveOrder>>>> subscribe_active_order_interval() override;
  // Receivers of the trader's own two channels, with no forwarding task between: what an operation published is
  // there when it returns, stamped with the channels' one send order.
  asio::awaitable<Result<StepEvents>> subscribe_step_events() override;
  asio::awaitable<Result<double>> get_current_available_balance(CurrencyPair symbol) override;
  [[nodiscard]] Result<Position> position(const CurrencyPair& symbol) const override;
  std::string debug() const override;

  // StatefulTrader
  const TraderState& state() const override { return state_; }
  TraderState& state_mut() override { return state_; }
  [[nodiscard]] Result<LocalStates> local_states() override { return local(); }
  bool is_local() const override { return true; }
  // The simulated trader books every update as it makes it, so an update handed back (the live data loop of a
  // paper run echoes each one) only has its status checked: booking it again would pool a filled order anew,
  // and publishing it again would echo it for ever.
  asio::awaitable<Result<>> apply_order_update(UnifiedOrderUpdate update) override;

  // TraderPrimitive: checks the update's status, applies it to its pair's pool, publishes it and runs one
  // execution pass of the pair. Needs the local states ("LocalTrader must pass in LocalTraderState") and the
  // order-update sender; the trader state and the connector are not used.
  static asio::awaitable<Result<>> handle_order_update(TraderState* state, std::optional<LocalStates> local_states,
                                                       std::optional<OrderUpdateSender> order_update_tx,
                                                       TradeSender trade_tx, UnifiedOrderUpdate update,
                                                       std::shared_ptr<UnifiedRestClient> rest);
  // One execution pass of `symbol` against its market snapshot (see Trader::update).
  static asio::awaitable<Result<>> handle_order_execution(std::optional<LocalStates> local_states,
                                                          CurrencyPair symbol,
                                                          std::optional<OrderUpdateSender> order_update_tx,
                                                          TradeSender trade_tx);

  // The simulated trader never waits to apply a row.
  std::optional<Result<>> update_now(const datasource::DataRow& data, const CurrencyPair& symbol,
                                     RowClose close = {}) override {
    return apply_row(data, symbol, close);
  }

  // Takes out of `symbol`'s pool every order `pred` selects, giving back what each held as a cancel does, and
  // tells of each with an order update (Cancelled, PartiallyFilledCancelled where part of it had filled): the
  // trader took it back, not the strategy, which would otherwise never learn that it has gone. The number taken.
  [[nodiscard]] Result<std::size_t> withdraw_orders(const CurrencyPair& symbol,
                                                    const std::function<bool(const PooledOrder&)>& pred) override;

  // The account as create() opened it: the capital, every pair known and without a price, no trade, no order,
  // and the first permutation's record alone. The tick task keeps reading the one active-order list, emptied.
  void begin_run() override;

  const OrderPools& order_pools() const { return order_pools_; }
  const StopOrders& stop_orders() const { return stop_orders_; }
  const std::vector<statistics::Performance>& permutations() const { return permutations_; }

 private:
  struct Parts;
  explicit LocalTrader(Parts parts);

  LocalStates local() { return LocalStates{order_pools_, stop_orders_, state_, permutations_}; }
  [[nodiscard]] Result<> apply_row(datasource::DataRow data, const CurrencyPair& symbol,
                                   RowClose close);
  [[nodiscard]] Result<> apply_forming(MarketData forming, const CurrencyPair& symbol);
  void log_row(const CurrencyPair& symbol, const MarketData& market, const TradeHistory& history,
               double balance) const;
  [[nodiscard]] Result<OrderResponse> place(OrderRequest request);
  [[nodiscard]] Result<OrderResponse> cancel(const CancelOrderRequest& request);

  OrderUpdateSender order_update_tx_;
  Receiver<UnifiedOrderUpdate> order_update_rx_;
  TradeSender trade_tx_;
  Receiver<Trade> trade_rx_;
  MarketUpdateSender market_update_tx_;
  Receiver<MarketUpdate> market_update_rx_;
  Receiver<std::vector<ActiveOrder>> active_order_interval_rx_;
  TraderState state_;
  StopOrders stop_orders_;
  OrderPools order_pools_;
  std::vector<statistics::Performance> permutations_;
  // What each run's account starts from (see begin_run); its state holds no active-order list of its own.
  struct Opening {
    TraderState state;
    StopOrders stop_orders;
    OrderPools order_pools;
    std::vector<statistics::Performance> permutations;
  };
  const Opening opening_;
  std::optional<zt_core::Executor> forward_executor_;
  zt_core::Task tick_task_;  // last, so that it stops first
};

static_assert(TraderPrimitive<LocalTrader>);

}  // namespace kestrelia::trader
