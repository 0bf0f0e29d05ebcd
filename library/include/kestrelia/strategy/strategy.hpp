// The strategy interfaces the runtime drives on behalf of the user's Python strategy, and serve_request, which
// answers one StrategyRequest with the StrategyResponse of the same name and id. One task owns the strategy and
// serves requests one at a time.
//
//   StrategyResponse response = co_await serve_request(strategy, std::move(request));
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kestrelia/datasource/row.hpp"
#include "kestrelia/error.hpp"
#include "kestrelia/strategy/order_params.hpp"
#include "kestrelia/strategy/request.hpp"
#include "kestrelia/trader/trader.hpp"
#include "zt_core/asio.hpp"

namespace kestrelia::strategy {

// The notification hook a strategy holds for its runtime; no strategy operation calls it.
class Notification {
 public:
  virtual ~Notification() = default;
};

class StrategyPrimitive {
 public:
  virtual ~StrategyPrimitive() = default;

  virtual asio::awaitable<Result<>> init() = 0;
  // `close`: when the row's candle closes, where the caller knows it, and whether it is forming (see
  // trader::Trader::update).
  virtual asio::awaitable<Result<>> update(datasource::DataRow update, CurrencyPair symbol,
                                           trader::RowClose close = {}) = 0;
  virtual asio::awaitable<Result<>> handle_order_update(UnifiedOrderUpdate update) = 0;
  virtual asio::awaitable<Result<OrderResponse>> market_order(OrderParams params, std::optional<double> take_profit,
                                                              std::optional<double> stop_loss) = 0;
  virtual asio::awaitable<Result<OrderResponse>> limit_order(OrderParams params, std::optional<double> take_profit,
                                                             std::optional<double> stop_loss) = 0;
  virtual asio::awaitable<Result<OrderResponse>> stop_order(OrderParams params) = 0;
  virtual std::string debug() const = 0;
};

class Strategy {
 public:
  virtual ~Strategy() = default;

  // `client_order_id`: the entry's (OrderParams::client_order_id).
  virtual asio::awaitable<Result<OrderResponse>> open(OrderSide side, double quantity, std::optional<double> limit,
                                                      std::optional<double> take_profit,
                                                      std::optional<double> stop_loss, CurrencyPair symbol,
                                                      std::optional<std::string> client_order_id) = 0;
  virtual asio::awaitable<Result<OrderResponse>> order(OrderParams params) = 0;
  virtual asio::awaitable<Result<OrderResponse>> cancel(std::string order_id, CurrencyPair symbol) = 0;
  virtual asio::awaitable<Result<>> close(OrderSide order_side, double quantity, CurrencyPair symbol) = 0;
  // The pair's latest close; an error when the trader does not know the pair or has had no candle of it yet.
  [[nodiscard]] virtual Result<double> get_current_price(const CurrencyPair& symbol) const = 0;
  virtual asio::awaitable<Result<double>> get_current_available_balance(CurrencyPair symbol) = 0;
  [[nodiscard]] virtual Result<trader::Position> position(const CurrencyPair& symbol) const = 0;
  [[nodiscard]] virtual Result<> update_backtest_performance() = 0;
  // The next backtest pass starts, before any row of it is replayed, when one is due: the run's first, or one
  // that continue_permutations asked for since the last pass started (before the first: then the second). True
  // when a pass started; false when none is due, and then nothing changes. The request is the run's own: two
  // backtests of one process each replay the passes their own strategy asked for.
  [[nodiscard]] virtual Result<bool> start_backtest_pass() = 0;
  // The replay has reached `at`, a moment no candle closes at (a datasource row's): the orders placed from now on
  // trade only on prices known to come after it. Nothing to do for a strategy on a live clock.
  [[nodiscard]] virtual Result<> advance_clock(trader::DateTime at) {
    (void)at;
    return {};
  }
  [[nodiscard]] virtual Result<> continue_permutations(std::string permutation_id,
                                                       std::optional<std::string> permutation_params) = 0;
  [[nodiscard]] virtual Result<> write_backtest_result() = 0;
  virtual std::string debug() const = 0;
};

class StatefulStrategy : public StrategyPrimitive, public Strategy {
 public:
  // The very trader the strategy was built with.
  virtual const std::unique_ptr<trader::StatefulTrader>& trader() const = 0;
  virtual std::unique_ptr<trader::StatefulTrader>& trader_mut() = 0;
  std::string debug() const override = 0;
  // A run of its runtime begins, before any of its callbacks: what the strategy keeps of a run starts as built,
  // and so does its trader's account (Trader::begin_run). The strategy object and its trader outlive runs.
  virtual void begin_run() {
    if (auto& held = trader_mut()) held->begin_run();
  }
  // update() done in the call, for a strategy whose trader never waits to apply a row (the simulated and the
  // live one do not); nothing, with nothing done, for any other.
  virtual std::optional<Result<>> update_now(const datasource::DataRow& update, const CurrencyPair& symbol,
                                             trader::RowClose close = {}) {
    (void)update;
    (void)symbol;
    (void)close;
    return std::nullopt;
  }
};

// Runs the strategy operation a request names and answers with the response of the same name and id; a failed
// operation is answered with its error's display text, never dropped. The strategy must outlive the call.
asio::awaitable<StrategyResponse> serve_request(StatefulStrategy& strategy, StrategyRequest request);
// The same, done in the call, for the kinds that never wait (a price, a position, the backtest's performance and
// result, a permutation, and an update the strategy can do at once); nothing, with the request untouched, for
// the others.
std::optional<StrategyResponse> serve_request_now(StatefulStrategy& strategy, StrategyRequest& request);
// The exchange's hold an operation's failure names, as its response carries it (StrategyResponse::hold): for a
// caller that holds the failure itself, such as a look-up of an order.
[[nodiscard]] std::optional<RateHold> rate_hold(const Error& error) noexcept;

}  // namespace kestrelia::strategy

template <>
struct zt_core::json::Codec<std::shared_ptr<kestrelia::strategy::Notification>> {
  static void debug(const std::shared_ptr<kestrelia::strategy::Notification>& hook, std::string& out) {
    out += hook ? "Some(Notification)" : "None";
  }
};
