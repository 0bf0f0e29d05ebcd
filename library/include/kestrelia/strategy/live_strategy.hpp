// LiveStrategy: the strategy of Paper mode (on the simulated trader) and of Live and LiveTestnet (on the live
// trader). Take-profit and stop-loss travel with the entry order as extra parameters; backtest statistics and
// permutations are refused.
//
//   auto strategy = co_await LiveStrategy::builder().params(params).trader(std::move(exchange)).build();
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kestrelia/strategy/builder.hpp"
#include "kestrelia/strategy/params.hpp"
#include "kestrelia/strategy/strategy.hpp"

namespace kestrelia::strategy {

class LiveStrategy final : public StatefulStrategy {
 public:
  using Params = LiveStrategyParams;

  LiveStrategy(Params params, std::shared_ptr<Notification> notification,
               std::unique_ptr<trader::StatefulTrader> trader);

  static StrategyBuilder<LiveStrategy> builder() { return {}; }
  // Any trader will do.
  [[nodiscard]] static Result<> accepts(const trader::StatefulTrader&) { return {}; }

  const Params& params() const noexcept { return params_; }
  const std::shared_ptr<Notification>& notification() const noexcept { return notification_; }

  asio::awaitable<Result<>> init() override;
  asio::awaitable<Result<>> update(datasource::DataRow update, CurrencyPair symbol,
                                   trader::RowClose close = {}) override;
  // Its trader's: either trader applies a row without waiting.
  std::optional<Result<>> update_now(const datasource::DataRow& update, const CurrencyPair& symbol,
                                     trader::RowClose close = {}) override;
  // The bookkeeping of whichever trader the strategy holds (simulated in Paper mode, live otherwise).
  asio::awaitable<Result<>> handle_order_update(UnifiedOrderUpdate update) override;
  asio::awaitable<Result<OrderResponse>> market_order(OrderParams params, std::optional<double> take_profit,
                                                      std::optional<double> stop_loss) override;
  asio::awaitable<Result<OrderResponse>> limit_order(OrderParams params, std::optional<double> take_profit,
                                                     std::optional<double> stop_loss) override;
  asio::awaitable<Result<OrderResponse>> stop_order(OrderParams params) override;

  asio::awaitable<Result<OrderResponse>> open(OrderSide side, double quantity, std::optional<double> limit,
                                              std::optional<double> take_profit, std::optional<double> stop_loss,
                                              CurrencyPair symbol, std::optional<std::string> client_order_id) override;
  asio::awaitable<Result<OrderResponse>> order(OrderParams params) override;
  asio::awaitable<Result<OrderResponse>> cancel(std::string order_id, CurrencyPair symbol) override;
  asio::awaitable<Result<>> close(OrderSide order_side, double quantity, CurrencyPair symbol) override;
  Result<double> get_current_price(const CurrencyPair& symbol) const override;
  asio::awaitable<Result<double>> get_current_available_balance(CurrencyPair symbol) override;
  Result<trader::Position> position(const CurrencyPair& symbol) const override;
  // "Backtest performance is not supported in LiveTrade"
  Result<> update_backtest_performance() override;
  // "Backtest performance is not supported in LiveTrade"
  Result<bool> start_backtest_pass() override;
  // "Permutations are not supported in LiveTrade"
  Result<> continue_permutations(std::string permutation_id, std::optional<std::string> permutation_params) override;
  // "Backtest performance is not supported in LiveTrade"
  Result<> write_backtest_result() override;

  const std::unique_ptr<trader::StatefulTrader>& trader() const override { return trader_; }
  std::unique_ptr<trader::StatefulTrader>& trader_mut() override { return trader_; }
  std::string debug() const override;

 private:
  Params params_;
  std::unique_ptr<trader::StatefulTrader> trader_;
  std::shared_ptr<Notification> notification_;
};

// The empty builder, as LiveStrategy::builder() gives it.
using LiveStrategyBuilder = StrategyBuilder<LiveStrategy>;

}  // namespace kestrelia::strategy
