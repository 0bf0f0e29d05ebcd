// RuntimeHandler: the strategy's nine callbacks, which the runtime calls with its StrategyRequestFn first. Each
// is a shared asynchronous callable yielding success or an error; the Python module builds them from the
// strategy object's coroutine methods, C++ code and tests from lambdas.
//
//   RuntimeHandler handler;
//   handler.on_trade = [](StrategyRequestFn request_fn, trader::Trade trade) -> asio::awaitable<Result<>> {
//     co_return Result<>{};
//   };
//
// The runtime may abandon a call of on_candle_closed or on_datasource_interval after its time limit, and any
// call when the run ends: the operation then receives Asio's cancellation and must end promptly. A callable may
// start its work in the call itself, before the returned awaitable is awaited (the Python binding runs a
// coroutine's first step there, so an order it places goes out at once); the runtime awaits what it returns
// right away, and a time limit counts from before the call.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrelia/datasource/row.hpp"
#include "kestrelia/error.hpp"
#include "kestrelia/runtime/request_fn.hpp"
#include "kestrelia/server/copy_trade_update.hpp"
#include "kestrelia/trader/active_order.hpp"
#include "kestrelia/trader/state.hpp"
#include "kestrelia/trader/trade.hpp"
#include "zt_core/asio.hpp"

namespace kestrelia::runtime {

using datasource::DataRow;
using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::UnifiedOrderUpdate;

// What on_candle_closed and on_datasource_interval receive: one entry, from the topic key to the rows then
// buffered under it, oldest first. The rows are shared, never copied.
using RowsByTopic = datasource::RowsByTopic;

// A shared callable; copies share it. An empty Callback succeeds at once without doing anything.
template <class... Args>
class Callback {
 public:
  using Function = std::function<asio::awaitable<Result<>>(StrategyRequestFn, Args...)>;

  Callback() = default;
  template <class F>
    requires std::is_invocable_r_v<asio::awaitable<Result<>>, F&, StrategyRequestFn, Args...>
  Callback(F fn) : fn_{std::make_shared<const Function>(std::move(fn))} {}

  explicit operator bool() const noexcept { return fn_ != nullptr; }

  [[nodiscard]] asio::awaitable<Result<>> operator()(StrategyRequestFn request_fn, Args... args) const {
    if (!fn_) return succeed();
    return (*fn_)(std::move(request_fn), std::move(args)...);
  }

 private:
  static asio::awaitable<Result<>> succeed() { co_return Result<>{}; }
  std::shared_ptr<const Function> fn_;
};

// The payload of a callback error that the callback has already logged (the Python binding logs what a strategy's
// coroutine raises, once per call): the runtime writes such an error at debug only, so that a failure has one
// error line, not two.
struct CallbackErrorLogged {};

struct RuntimeHandler {
  Callback<> on_init;
  Callback<UnifiedOrderUpdate> on_order_update;
  Callback<> on_backtest_complete;
  Callback<trader::Trade> on_trade;
  // Equity, then available balance.
  Callback<trader::ValueWithTime<double>, trader::ValueWithTime<double>> on_market_update;
  Callback<std::vector<trader::ActiveOrder>> on_active_order_interval;
  // The topic key, then its rows.
  Callback<std::string, RowsByTopic> on_datasource_interval;
  // The topic key, the candle's pair, then the rows.
  Callback<std::string, CurrencyPair, RowsByTopic> on_candle_closed;
  Callback<server::CopyTradeUpdate> on_copy_trade_update;
};

}  // namespace kestrelia::runtime
