// The backtest strategy: order helpers on the simulated trader, permutations and the backtest result.
#include "kestrelia/strategy/backtest_strategy.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "kestrelia/strategy/common.hpp"
#include "kestrelia/trader/flags.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::strategy {

namespace {

constexpr std::string_view kNeedsLocalTrader = "BacktestStrategy must hold a LocalTrader";
constexpr std::string_view kPassEnded =
    "The backtest pass has ended: no order is taken until the next pass starts, so that every pass starts from a "
    "clean account";

asio::awaitable<Result<OrderResponse>> refused(Error error) {
  return zt_core::ready<Result<OrderResponse>>(std::unexpected(std::move(error)));
}

}  // namespace

BacktestStrategy::BacktestStrategy(Params params, std::shared_ptr<Notification> notification,
                                   std::unique_ptr<trader::StatefulTrader> trader)
    : params_{std::move(params)}, notification_{std::move(notification)}, trader_{std::move(trader)} {}

Result<> BacktestStrategy::accepts(const trader::StatefulTrader& trader) {
  if (!trader.is_local()) return fail(std::string{kNeedsLocalTrader});
  return {};
}

// As in LiveStrategy, an operation that only forwards hands its callee's awaitable back instead of awaiting it
// in a frame of its own.

asio::awaitable<Result<>> BacktestStrategy::init() { co_return Result<>{}; }

asio::awaitable<Result<>> BacktestStrategy::update(datasource::DataRow update, CurrencyPair symbol,
                                          trader::RowClose close) {
  return trader_->update(std::move(update), std::move(symbol), close);
}

std::optional<Result<>> BacktestStrategy::update_now(const datasource::DataRow& update, const CurrencyPair& symbol,
                                           trader::RowClose close) {
  return trader_->update_now(update, symbol, close);
}

// A pair whose first row comes later must not trade at the close the last pass ended with, nor must a callback
// of a datasource row before the first candle read it. The prices stay until now so that on_backtest_complete
// still reads them.
// The first pass runs under the record the trader was built with; one asked for before it is the second.
Result<bool> BacktestStrategy::start_backtest_pass() {
  const bool first = !passes_.started;
  if (!first && !passes_.asked) return false;
  auto local = trader_->local_states();
  if (!local) return std::unexpected(local.error());
  for (auto& [pair, market] : local->state.market)
    market = trader::MarketData::before_first_row(params_.start_date);
  local->state.clock = trader::DateTime{};
  if (!first) local->permutations.push_back(*std::exchange(passes_.asked, std::nullopt));
  passes_.ended = false;
  passes_.started = true;
  trader::CONTINUE_BACKTEST.store(passes_.asked.has_value());
  return true;
}

Result<> BacktestStrategy::advance_clock(trader::DateTime at) {
  auto local = trader_->local_states();
  if (!local) return std::unexpected(local.error());
  local->state.clock = std::max(local->state.clock, at);
  return {};
}

Result<> BacktestStrategy::check_pass_open() const {
  if (passes_.ended) return fail(std::string{kPassEnded});
  return {};
}

asio::awaitable<Result<>> BacktestStrategy::handle_order_update(UnifiedOrderUpdate update) {
  if (!trader_->is_local()) co_return fail(std::string{kNeedsLocalTrader});
  co_return co_await trader_->apply_order_update(std::move(update));
}

asio::awaitable<Result<OrderResponse>> BacktestStrategy::market_order(OrderParams params,
                                                                      std::optional<double> take_profit,
                                                                      std::optional<double> stop_loss) {
  if (auto taking = check_pass_open(); !taking) return refused(taking.error());
  CurrencyPair pair = params.symbol;
  return common::market_order(*this, std::move(params), take_profit, stop_loss, std::move(pair));
}

asio::awaitable<Result<OrderResponse>> BacktestStrategy::limit_order(OrderParams params,
                                                                     std::optional<double> take_profit,
                                                                     std::optional<double> stop_loss) {
  if (auto taking = check_pass_open(); !taking) return refused(taking.error());
  CurrencyPair pair = params.symbol;
  return common::limit_order(*this, std::move(params), take_profit, stop_loss, std::move(pair));
}

asio::awaitable<Result<OrderResponse>> BacktestStrategy::stop_order(OrderParams params) {
  if (auto taking = check_pass_open(); !taking) return refused(taking.error());
  CurrencyPair pair = params.symbol;
  return common::stop_order(*this, std::move(params), std::move(pair));
}

asio::awaitable<Result<OrderResponse>> BacktestStrategy::open(OrderSide side, double quantity,
                                                              std::optional<double> limit,
                                                              std::optional<double> take_profit,
                                                              std::optional<double> stop_loss, CurrencyPair symbol,
                                                              std::optional<std::string> client_order_id) {
  // The exits travel with the entry and the trader places them as far as it fills, as an exchange places a
  // position's take-profit and stop-loss: an unusable one stops the entry first.
  if (auto usable = common::check_exit_prices(take_profit, stop_loss); !usable) co_return std::unexpected(usable.error());
  OrderParams entry_params{.side = side,
                           .quantity = quantity,
                           .limit = limit,
                           .stop = std::nullopt,
                           .reduce = false,
                           .symbol = std::move(symbol),
                           .market_price = std::nullopt,
                           .client_order_id = std::move(client_order_id)};
  co_return co_await common::order(*this, std::move(entry_params), take_profit, stop_loss);
}

asio::awaitable<Result<OrderResponse>> BacktestStrategy::order(OrderParams params) {
  return common::order(*this, std::move(params));
}

asio::awaitable<Result<OrderResponse>> BacktestStrategy::cancel(std::string order_id, CurrencyPair symbol) {
  return common::cancel(*this, std::move(order_id), std::move(symbol));
}

asio::awaitable<Result<>> BacktestStrategy::close(OrderSide order_side, double quantity, CurrencyPair symbol) {
  return common::close(*this, order_side, quantity, std::move(symbol));
}

Result<double> BacktestStrategy::get_current_price(const CurrencyPair& symbol) const {
  return common::current_price(trader_->state(), symbol);
}

asio::awaitable<Result<double>> BacktestStrategy::get_current_available_balance(CurrencyPair symbol) {
  return trader_->get_current_available_balance(std::move(symbol));
}

Result<trader::Position> BacktestStrategy::position(const CurrencyPair& symbol) const {
  return trader_->position(symbol);
}

Result<> BacktestStrategy::update_backtest_performance() {
  const std::vector<CurrencyPair> symbols = trader_->state().symbols;
  auto local = trader_->local_states();
  if (!local) return std::unexpected(local.error());
  if (local->permutations.empty()) return fail("Performance is guaranteed to be present during Backtest");
  if (local->state.available_balances.empty()) return fail("Running backtest will have available balance");

  auto& recorded = local->permutations.back().trades;
  recorded.clear();
  for (const auto& [pair, history] : local->state.trades) recorded.emplace(pair, history.trades());
  local->state.available_balances.back().value = params_.initial_capital;
  // The pools are emptied below, so no order of this pass rests into the next one.
  local->state.active_orders->write([](std::vector<trader::ActiveOrder>& orders) { orders.clear(); });
  for (const CurrencyPair& pair : symbols) {
    if (auto trades = local->state.trades.find(pair); trades != local->state.trades.end()) trades->second.clear();
    local->state.tp_sl_orders.clear();
    if (auto stops = local->stop_orders.find(pair); stops != local->stop_orders.end()) stops->second.clear();
    if (auto pool = local->order_pools.find(pair); pool != local->order_pools.end()) pool->second.clear();
  }
  passes_.ended = true;
  ++passes_.finished;
  return {};
}

Result<> BacktestStrategy::continue_permutations(std::string permutation_id,
                                                 std::optional<std::string> permutation_params) {
  if (auto local = trader_->local_states(); !local) return std::unexpected(local.error());
  auto record = statistics::Performance::create(std::move(permutation_id), std::move(permutation_params),
                                                params_.candle_topics, params_.start_date, params_.end_date,
                                                params_.initial_capital);
  if (!record) return std::unexpected(record.error());
  passes_.asked = std::move(*record);
  trader::CONTINUE_BACKTEST.store(true);
  return {};
}

Result<> BacktestStrategy::write_backtest_result() {
  auto local = trader_->local_states();
  if (!local) return std::unexpected(local.error());
  // Outside the replay's passes (nothing started one) every record stands as it is.
  const std::size_t finished =
      passes_.started ? std::min(passes_.finished, local->permutations.size()) : local->permutations.size();
  if (finished == local->permutations.size())
    return statistics::write_performance_file(local->permutations, statistics::kPerformanceFile);
  const std::vector<statistics::Performance> records(local->permutations.begin(),
                                                     local->permutations.begin() + static_cast<std::ptrdiff_t>(finished));
  return statistics::write_performance_file(records, statistics::kPerformanceFile);
}

void BacktestStrategy::begin_run() {
  passes_ = Passes{};
  trader_->begin_run();
}

std::string BacktestStrategy::debug() const {
  std::string out = "BacktestStrategy { params: ";
  zt_core::text::debug_to(out, params_);
  out += ", notification: ";
  zt_core::text::debug_to(out, notification_);
  out += ", trader: ";
  zt_core::text::debug_to(out, trader_);
  out += " }";
  return out;
}

}  // namespace kestrelia::strategy
