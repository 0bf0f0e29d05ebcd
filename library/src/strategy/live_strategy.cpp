// The live strategy: order helpers on the live (or, in Paper mode, the simulated) trader.
#include "kestrelia/strategy/live_strategy.hpp"

#include <utility>

#include "kestrelia/strategy/common.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::strategy {

namespace {

constexpr std::string_view kNoBacktestPerformance = "Backtest performance is not supported in LiveTrade";

}  // namespace

// The operations below hand their callee's awaitable straight back rather than awaiting it in a frame of their
// own: an order passes through several of them, and each frame is an allocation and a resumption on its path.

LiveStrategy::LiveStrategy(Params params, std::shared_ptr<Notification> notification,
                           std::unique_ptr<trader::StatefulTrader> trader)
    : params_{std::move(params)}, trader_{std::move(trader)}, notification_{std::move(notification)} {}

asio::awaitable<Result<>> LiveStrategy::init() { co_return Result<>{}; }

asio::awaitable<Result<>> LiveStrategy::update(datasource::DataRow update, CurrencyPair symbol,
                                         trader::RowClose close) {
  return trader_->update(std::move(update), std::move(symbol), close);
}

std::optional<Result<>> LiveStrategy::update_now(const datasource::DataRow& update, const CurrencyPair& symbol,
                                           trader::RowClose close) {
  return trader_->update_now(update, symbol, close);
}

asio::awaitable<Result<>> LiveStrategy::handle_order_update(UnifiedOrderUpdate update) {
  return trader_->apply_order_update(std::move(update));
}

asio::awaitable<Result<OrderResponse>> LiveStrategy::market_order(OrderParams params, std::optional<double> take_profit,
                                                                  std::optional<double> stop_loss) {
  CurrencyPair pair = params.symbol;
  return common::market_order(*this, std::move(params), take_profit, stop_loss, std::move(pair));
}

asio::awaitable<Result<OrderResponse>> LiveStrategy::limit_order(OrderParams params, std::optional<double> take_profit,
                                                                 std::optional<double> stop_loss) {
  CurrencyPair pair = params.symbol;
  return common::limit_order(*this, std::move(params), take_profit, stop_loss, std::move(pair));
}

asio::awaitable<Result<OrderResponse>> LiveStrategy::stop_order(OrderParams params) {
  CurrencyPair pair = params.symbol;
  return common::stop_order(*this, std::move(params), std::move(pair));
}

asio::awaitable<Result<OrderResponse>> LiveStrategy::open(OrderSide side, double quantity, std::optional<double> limit,
                                                          std::optional<double> take_profit,
                                                          std::optional<double> stop_loss, CurrencyPair symbol,
                                                          std::optional<std::string> client_order_id) {
  return common::open(*this, side, quantity, limit, take_profit, stop_loss, std::move(symbol),
                      std::move(client_order_id));
}

asio::awaitable<Result<OrderResponse>> LiveStrategy::order(OrderParams params) {
  return common::order(*this, std::move(params));
}

asio::awaitable<Result<OrderResponse>> LiveStrategy::cancel(std::string order_id, CurrencyPair symbol) {
  return common::cancel(*this, std::move(order_id), std::move(symbol));
}

asio::awaitable<Result<>> LiveStrategy::close(OrderSide order_side, double quantity, CurrencyPair symbol) {
  return common::close(*this, order_side, quantity, std::move(symbol));
}

Result<double> LiveStrategy::get_current_price(const CurrencyPair& symbol) const {
  return common::current_price(trader_->state(), symbol);
}

asio::awaitable<Result<double>> LiveStrategy::get_current_available_balance(CurrencyPair symbol) {
  return trader_->get_current_available_balance(std::move(symbol));
}

Result<trader::Position> LiveStrategy::position(const CurrencyPair& symbol) const { return trader_->position(symbol); }

Result<> LiveStrategy::update_backtest_performance() { return fail(std::string{kNoBacktestPerformance}); }

Result<bool> LiveStrategy::start_backtest_pass() { return fail(std::string{kNoBacktestPerformance}); }

Result<> LiveStrategy::continue_permutations(std::string, std::optional<std::string>) {
  return fail("Permutations are not supported in LiveTrade");
}

Result<> LiveStrategy::write_backtest_result() { return fail(std::string{kNoBacktestPerformance}); }

std::string LiveStrategy::debug() const {
  std::string out = "LiveStrategy { params: ";
  zt_core::text::debug_to(out, params_);
  out += ", trader: ";
  zt_core::text::debug_to(out, trader_);
  out += ", notification: ";
  zt_core::text::debug_to(out, notification_);
  out += " }";
  return out;
}

}  // namespace kestrelia::strategy
