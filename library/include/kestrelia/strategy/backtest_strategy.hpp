// BacktestStrategy: the strategy of Backtest mode, on top of the simulated trader. It opens positions with
// take-profit and stop-loss as separate reduce-only orders in the simulated pool, keeps one Performance record
// per parameter permutation and writes them to "performance.json".
//
//   auto strategy = co_await BacktestStrategy::builder().params(params).trader(std::move(local)).build();
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kestrelia/statistics.hpp"
#include "kestrelia/strategy/builder.hpp"
#include "kestrelia/strategy/params.hpp"
#include "kestrelia/strategy/strategy.hpp"

namespace kestrelia::strategy {

class BacktestStrategy final : public StatefulStrategy {
 public:
  using Params = BacktestStrategyParams;

  BacktestStrategy(Params params, std::shared_ptr<Notification> notification,
                   std::unique_ptr<trader::StatefulTrader> trader);

  static StrategyBuilder<BacktestStrategy> builder() { return {}; }
  // Refuses a trader that is not the simulated one: "BacktestStrategy must hold a LocalTrader".
  [[nodiscard]] static Result<> accepts(const trader::StatefulTrader& trader);

  const Params& params() const noexcept { return params_; }
  const std::shared_ptr<Notification>& notification() const noexcept { return notification_; }

  asio::awaitable<Result<>> init() override;
  asio::awaitable<Result<>> update(datasource::DataRow update, CurrencyPair symbol,
                                   trader::RowClose close = {}) override;
  std::optional<Result<>> update_now(const datasource::DataRow& update, const CurrencyPair& symbol,
                                     trader::RowClose close = {}) override;
  asio::awaitable<Result<>> handle_order_update(UnifiedOrderUpdate update) override;
  asio::awaitable<Result<OrderResponse>> market_order(OrderParams params, std::optional<double> take_profit,
                                                      std::optional<double> stop_loss) override;
  asio::awaitable<Result<OrderResponse>> limit_order(OrderParams params, std::optional<double> take_profit,
                                                     std::optional<double> stop_loss) override;
  asio::awaitable<Result<OrderResponse>> stop_order(OrderParams params) override;

  // The entry (a limit order when `limit` is given, else a market order), then, only once it is placed, a
  // reduce-only limit order at the take-profit and a reduce-only stop-market order at the stop-loss, both of the
  // other side. The result is the entry's; a failed take-profit or stop-loss is logged.
  asio::awaitable<Result<OrderResponse>> open(OrderSide side, double quantity, std::optional<double> limit,
                                              std::optional<double> take_profit, std::optional<double> stop_loss,
                                              CurrencyPair symbol, std::optional<std::string> client_order_id) override;
  asio::awaitable<Result<OrderResponse>> order(OrderParams params) override;
  asio::awaitable<Result<OrderResponse>> cancel(std::string order_id, CurrencyPair symbol) override;
  asio::awaitable<Result<>> close(OrderSide order_side, double quantity, CurrencyPair symbol) override;
  Result<double> get_current_price(const CurrencyPair& symbol) const override;
  asio::awaitable<Result<double>> get_current_available_balance(CurrencyPair symbol) override;
  Result<trader::Position> position(const CurrencyPair& symbol) const override;
  // Ends the current permutation: its record takes the trade histories, and the simulated trader starts the
  // next one at the initial capital, without trades, take-profit and stop-loss ids, stop orders or pool entries,
  // and, once the next pass starts, without a price for any pair until its own first row. From then until the
  // next pass starts, orders are refused: one placed in on_backtest_complete would fill at the last close into
  // the next pass's fresh account.
  Result<> update_backtest_performance() override;
  // Every pair starts the pass without a price, as the first pass did, before any row of it (a datasource row
  // may come before a pair's first candle), and orders are taken again.
  Result<bool> start_backtest_pass() override;
  Result<> advance_clock(trader::DateTime at) override;
  // Asks this run's replay for one more pass over the data, after the pass under way (or the first, before it
  // starts), under this permutation. The pass's record is added as the pass starts, so that the pass under way
  // keeps its own; calls made before the next pass starts ask for that one pass, which the last of them names.
  Result<> continue_permutations(std::string permutation_id, std::optional<std::string> permutation_params) override;
  // Writes the record of every permutation whose pass has finished (reached update_backtest_performance) to
  // "performance.json" in the working directory, replacing the file whole: a run that ended with an error keeps
  // the passes it finished, and no older file stays behind looking like this run's.
  Result<> write_backtest_result() override;
  // No pass of an earlier run counts in this one, and the simulated account opens anew.
  void begin_run() override;

  const std::unique_ptr<trader::StatefulTrader>& trader() const override { return trader_; }
  std::unique_ptr<trader::StatefulTrader>& trader_mut() override { return trader_; }
  std::string debug() const override;

 private:
  Params params_;
  std::shared_ptr<Notification> notification_;
  std::unique_ptr<trader::StatefulTrader> trader_;
  // How far the run's replay got; each run begins with none.
  struct Passes {
    bool ended = false;        // set by update_backtest_performance, cleared when the next pass starts
    bool started = false;      // whether the replay has started a pass
    std::size_t finished = 0;  // how many passes reached update_backtest_performance
    // The record of the pass continue_permutations asked for, added to the permutations as that pass starts.
    std::optional<statistics::Performance> asked;
  };
  Passes passes_;

  [[nodiscard]] Result<> check_pass_open() const;
};

// The empty builder, as BacktestStrategy::builder() gives it.
using BacktestStrategyBuilder = StrategyBuilder<BacktestStrategy>;

}  // namespace kestrelia::strategy
