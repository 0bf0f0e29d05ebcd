// The callback adapters. The method is called inside the asyncio task that awaits it, so the lock is taken once
// per call, by the loop's own thread, and never by the runtime's workers.
#include "runtime/adapters.hpp"

#include <array>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bridge/call_python.hpp"
#include "kestrelia/utils/log_err.hpp"
#include "models/python.hpp"
#include "runtime/row_dicts.hpp"
#include "runtime/strategy_trader.hpp"

namespace nb = nanobind;

namespace kestrelia::runtime::binding {
namespace {

// What every adapter of one runtime shares.
struct Shared {
  std::shared_ptr<const models::RuntimeConfig> config;
  std::shared_ptr<bridge::PyRef> strategy;
  std::shared_ptr<TaskLocalsSlot> locals;
  std::shared_ptr<bridge::LoopQueue> loop_queue;
  RowDicts rows;  // used with the lock held only
};

struct Method {
  PyObject* name;  // interned, for the process
  std::string error_prefix;

  explicit Method(const char* method)
      : name{PyUnicode_InternFromString(method)},
        error_prefix{fmt::format("An error occurred while calling Python's `{}` handler: ", method)} {}
};

// The arguments after the StrategyTrader, built on the loop's thread with the lock held.
using BuildArgs = std::move_only_function<std::vector<nb::object>(Shared& shared)>;

nb::object call_method(Shared& shared, const Method& method, StrategyRequestFn request_fn, BuildArgs& build) {
  nb::object trader =
      nb::cast(StrategyTrader{shared.config, std::move(request_fn), shared.loop_queue}, nb::rv_policy::move);
  std::vector<nb::object> args = build(shared);
  std::array<PyObject*, 5> argv{};
  argv[0] = shared.strategy->ptr();
  argv[1] = trader.ptr();
  for (std::size_t i = 0; i < args.size(); ++i) argv[i + 2] = args[i].ptr();
  PyObject* result = PyObject_VectorcallMethod(method.name, argv.data(), args.size() + 2, nullptr);
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

// The strategy's own failure: its method's prefix before the error's text, logged once.
Result<> handler_failure(const Method& method, const Error& error) {
  return utils::log_err(Result<>{std::unexpected(Error::wrap(method.error_prefix + error.message(), error))});
}

// Failures of the call itself (no such method, wrong arity, a plain function raising) come back unchanged and
// unlogged: they are the strategy object's shape, not its behaviour. A coroutine that fails is the strategy's
// error: prefixed with the method and logged.
asio::awaitable<Result<>> invoke(std::shared_ptr<Shared> shared, const Method* method, StrategyRequestFn request_fn,
                                 BuildArgs build) {
  std::optional<bridge::TaskLocals> locals = shared->locals->get();
  if (!locals) co_return fail("RuntimeError: no running event loop");
  auto raised_by_call = std::make_shared<std::atomic<bool>>(false);
  bridge::MakeAwaitable make = [shared, method, request_fn = std::move(request_fn), build = std::move(build),
                                raised_by_call]() mutable -> nb::object {
    try {
      return call_method(*shared, *method, std::move(request_fn), build);
    } catch (...) {
      raised_by_call->store(true, std::memory_order_release);
      throw;
    }
  };
  // A coroutine the runtime stops waiting for (its time limit, the end of the run) is left to finish.
  auto call = bridge::call_python(*std::move(locals), std::move(make), bridge::OnAbandon::LetRun);
  Result<> outcome = co_await std::move(call);
  if (outcome) co_return outcome;
  if (raised_by_call->load(std::memory_order_acquire)) co_return outcome;
  co_return handler_failure(*method, outcome.error());
}

// A conversion of the event that cannot be done fails the call as the strategy's own failure would.
asio::awaitable<Result<>> refuse(const Method* method, Error error) { co_return handler_failure(*method, error); }

models::CopyTradeUpdate to_model(const server::CopyTradeUpdate& update) {
  return std::visit(
      [](const auto& variant) {
        models::CopyTradeUpdate out{.user_id = variant.user_id, .copy_trade_id = variant.copy_trade_id};
        if constexpr (std::is_same_v<std::decay_t<decltype(variant)>, server::copy_trade_update::Trade>)
          out.trade_update = models::from_library(variant.data);
        else
          out.market_update = std::pair{models::from_library(variant.data.first),
                                        models::from_library(variant.data.second)};
        return out;
      },
      static_cast<const server::CopyTradeUpdate::variant&>(update));
}

std::vector<nb::object> none(Shared&) { return {}; }

}  // namespace

RuntimeHandler make_handler(const models::RuntimeConfig& config, std::shared_ptr<bridge::PyRef> strategy,
                            std::shared_ptr<TaskLocalsSlot> locals, std::shared_ptr<bridge::LoopQueue> loop_queue) {
  auto shared = std::make_shared<Shared>(Shared{
      .config = std::make_shared<const models::RuntimeConfig>(config),
      .strategy = std::move(strategy),
      .locals = std::move(locals),
      .loop_queue = std::move(loop_queue),
      .rows = {},
  });
  static const Method kOnInit{"on_init"}, kOnOrderUpdate{"on_order_update"},
      kOnBacktestComplete{"on_backtest_complete"}, kOnTrade{"on_trade"}, kOnMarketUpdate{"on_market_update"},
      kOnActiveOrderInterval{"on_active_order_interval"}, kOnDatasourceInterval{"on_datasource_interval"},
      kOnCandleClosed{"on_candle_closed"}, kOnCopyTradeUpdate{"on_copy_trade_update"};

  RuntimeHandler handler;
  handler.on_init = [shared](StrategyRequestFn fn) { return invoke(shared, &kOnInit, std::move(fn), none); };
  handler.on_order_update = [shared](StrategyRequestFn fn, UnifiedOrderUpdate update) -> asio::awaitable<Result<>> {
    auto converted = models::from_core(std::move(update));
    if (!converted) return refuse(&kOnOrderUpdate, std::move(converted.error()));
    return invoke(shared, &kOnOrderUpdate, std::move(fn), [update = std::move(*converted)](Shared&) {
      return std::vector<nb::object>{models::to_python(update)};
    });
  };
  handler.on_backtest_complete = [shared](StrategyRequestFn fn) {
    return invoke(shared, &kOnBacktestComplete, std::move(fn), none);
  };
  handler.on_trade = [shared](StrategyRequestFn fn, trader::Trade trade) {
    return invoke(shared, &kOnTrade, std::move(fn), [trade = models::from_library(trade)](Shared&) {
      return std::vector<nb::object>{models::to_python(trade)};
    });
  };
  handler.on_market_update = [shared](StrategyRequestFn fn, trader::ValueWithTime<double> equity,
                                      trader::ValueWithTime<double> available) {
    return invoke(shared, &kOnMarketUpdate, std::move(fn),
                  [equity = models::from_library(equity), available = models::from_library(available)](Shared&) {
                    return std::vector<nb::object>{models::to_python(equity), models::to_python(available)};
                  });
  };
  handler.on_active_order_interval = [shared](StrategyRequestFn fn, std::vector<trader::ActiveOrder> orders) {
    std::vector<models::ActiveOrder> converted;
    converted.reserve(orders.size());
    for (auto& order : orders) converted.push_back(models::from_library(std::move(order)));
    return invoke(shared, &kOnActiveOrderInterval, std::move(fn), [orders = std::move(converted)](Shared&) {
      return std::vector<nb::object>{models::to_python(orders)};
    });
  };
  handler.on_datasource_interval = [shared](StrategyRequestFn fn, std::string topic, RowsByTopic rows) {
    return invoke(shared, &kOnDatasourceInterval, std::move(fn),
                  [topic = std::move(topic), rows = std::move(rows)](Shared& shared) {
                    return std::vector<nb::object>{nb::str(topic.data(), topic.size()), shared.rows.by_topic(rows)};
                  });
  };
  handler.on_candle_closed = [shared](StrategyRequestFn fn, std::string topic, CurrencyPair pair, RowsByTopic rows) {
    return invoke(shared, &kOnCandleClosed, std::move(fn),
                  [topic = std::move(topic), symbol = models::from_core(pair), rows = std::move(rows)](Shared& shared) {
                    return std::vector<nb::object>{nb::str(topic.data(), topic.size()), models::to_python(symbol),
                                                   shared.rows.by_topic(rows)};
                  });
  };
  handler.on_copy_trade_update = [shared](StrategyRequestFn fn, server::CopyTradeUpdate update) {
    return invoke(shared, &kOnCopyTradeUpdate, std::move(fn), [update = to_model(update)](Shared&) {
      return std::vector<nb::object>{models::to_python(update)};
    });
  };
  return handler;
}

}  // namespace kestrelia::runtime::binding
