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
#include "bridge/future.hpp"
#include "kestrelia/utils/log_err.hpp"
#include "models/python.hpp"
#include "runtime/row_dicts.hpp"
#include "runtime/strategy_trader.hpp"
#include "zt_core/immortal.hpp"

namespace nb = nanobind;

namespace kestrelia::runtime::binding {
namespace {

struct Method;

// What every adapter of one runtime shares.
struct Shared {
  std::shared_ptr<const models::RuntimeConfig> config;
  std::shared_ptr<bridge::PyRef> strategy;
  std::shared_ptr<TaskLocalsSlot> locals;
  std::shared_ptr<bridge::LoopQueue> loop_queue;
  std::optional<zt_core::Executor> request_strand;  // over loop_queue, when there is one
  RowDicts rows;  // used with the lock held only
};

// One call: its method, and what it finds out on the loop's thread for its verdict, which may be reached on another
// thread once the outcome has come over (the outcome's hand-over orders these writes before the verdict's reads).
// The call's hooks hold it by one pointer, so that each fits a function object's own storage: a callback, on a
// candle's way to its order, allocates nothing for them.
struct CallNotes {
  CallNotes(std::shared_ptr<Shared> shared, const Method* method, std::shared_ptr<FailuresLogged> logged,
            RunStop stop, std::shared_ptr<std::atomic<bool>> cut_at_stop)
      : shared{std::move(shared)},
        method{method},
        logged{std::move(logged)},
        stop{std::move(stop)},
        cut_at_stop{std::move(cut_at_stop)} {}

  const std::shared_ptr<Shared> shared;
  const Method* const method;
  const std::shared_ptr<FailuresLogged> logged;  // by the run that made the call
  const RunStop stop;                            // of the run that made the call
  const std::shared_ptr<std::atomic<bool>> cut_at_stop;  // the run's (TaskLocalsSlot::Run)
  std::atomic<bool> raised_by_call{false};
  std::atomic<bool> not_coroutine{false};
  std::string traceback;  // of the coroutine's failure, when it is the first of its kind
};

struct Method {
  PyObject* name;  // interned, for the process
  std::string text;
  std::string error_prefix;

  explicit Method(const char* method)
      : name{PyUnicode_InternFromString(method)},
        text{method},
        error_prefix{fmt::format("An error occurred while calling Python's `{}` handler: ", method)} {}
};

// The arguments after the StrategyTrader, built on the loop's thread with the lock held.
using BuildArgs = std::move_only_function<std::vector<nb::object>(Shared& shared)>;

nb::object call_method(Shared& shared, const Method& method, StrategyRequestFn request_fn, BuildArgs& build) {
  nb::object trader =
      nb::cast(StrategyTrader{shared.config, std::move(request_fn), shared.request_strand},
               nb::rv_policy::move);
  std::vector<nb::object> args = build(shared);
  std::array<PyObject*, 5> argv{};
  argv[0] = shared.strategy->ptr();
  argv[1] = trader.ptr();
  for (std::size_t i = 0; i < args.size(); ++i) argv[i + 2] = args[i].ptr();
  PyObject* result = PyObject_VectorcallMethod(method.name, argv.data(), args.size() + 2, nullptr);
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

// The strategy's own failure: its method's prefix before the error's text, logged here, once per call, with the
// traceback under it when there is one. The error says it was logged, so the runtime does not log it again.
Result<> handler_failure(const Method& method, const Error& error, std::string traceback = {}) {
  std::string text = method.error_prefix + error.message();
  if (zt_core::log::enabled(zt_core::log::Level::Error, utils::kLogErrTarget))
    zt_core::log::emit(zt_core::log::Record{
        .level = zt_core::log::Level::Error,
        .target = std::string{utils::kLogErrTarget},
        .message = text,
        .fields = {},
        .detail = std::move(traceback),
    });
  return std::unexpected(Error::with_payload(std::move(text), CallbackErrorLogged{}, error));
}

// One kind of failure: the method, the exception's type and each line of its traceback in the strategy's code (a
// call the loop ran as a task, or went on with as one, also shows the bridge's frames). Lock held.
std::string failure_kind(const Method& method, nb::handle exception) {
  std::string kind = fmt::format("{} {}", method.text, nb::repr(exception.type()).c_str());
  nb::object entry = nb::steal(PyException_GetTraceback(exception.ptr()));
  for (; entry.is_valid() && !entry.is_none(); entry = nb::object{entry.attr("tb_next")}) {
    nb::object code = entry.attr("tb_frame").attr("f_code");
    if (bridge::detail::bridge_code(code)) continue;
    nb::object file = code.attr("co_filename");
    nb::object line = entry.attr("tb_lineno");
    kind += fmt::format(" {}:{}", nb::repr(file).c_str(), nb::repr(line).c_str());
  }
  return kind;
}

// The exception as Python prints it uncaught, without the last line break. Lock held.
std::string traceback_text(nb::handle exception) {
  static nb::handle format = nb::object{nb::module_::import_("traceback").attr("format_exception")}.release();
  // Encoded with escapes: an exception's text may hold lone surrogates, which have no UTF-8 form.
  nb::object joined = nb::str("").attr("join")(format(exception));
  auto encoded = nb::borrow<nb::bytes>(joined.attr("encode")("utf-8", "backslashreplace"));
  std::string text{encoded.c_str(), encoded.size()};
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A coroutine's failure as it comes in (on the loop's thread, lock held): the first of its kind gets its traceback
// written down for the log line. Failures of the call itself are not the coroutine's and are left alone.
void see_failure(const Error& error, CallNotes& notes) {
  if (notes.raised_by_call.load(std::memory_order_relaxed) || notes.not_coroutine.load(std::memory_order_relaxed))
    return;
  if (error.find_payload<bridge::TaskCancelled>() != nullptr) return;
  const auto* raised = error.find_payload<bridge::PythonException>();
  if (raised == nullptr || !raised->value || !*raised->value) return;
  try {
    if (notes.logged->first_of_kind(failure_kind(*notes.method, raised->value->handle())))
      notes.traceback = traceback_text(raised->value->handle());
  } catch (nb::python_error& failed) {
    failed.discard_as_unraisable("kestrelia: formatting the traceback of a strategy's failure");
  } catch (const std::exception&) {
    // The failure's line then goes without its traceback: it is still logged, and nothing here may throw.
  }
}

// Whether `result` can be awaited: a coroutine (the usual case, checked without a call) or any other awaitable.
bool awaitable(nb::handle result) {
  if (PyCoro_CheckExact(result.ptr())) return true;
  static nb::handle is_awaitable = nb::object{nb::module_::import_("inspect").attr("isawaitable")}.release();
  return nb::cast<bool>(is_awaitable(result));
}

// Raised when a method gave no awaitable: the method was written without `async`.
std::string not_coroutine_text(const Method& method, nb::handle result) {
  const std::string returned = result.is_none() ? std::string{"None"}
                                                : "a " + std::string{nb::type_name(result.type()).c_str()};
  return fmt::format("the strategy's `{}` must be a coroutine function, defined with `async def` (it returned {})",
                     method.text, returned);
}

// A method that is no coroutine function fails every call the same way: the first failure of each method in a run
// is logged at error level, the following ones at debug, and the error says it was logged.
Result<> not_coroutine_failure(FailuresLogged& logged, const Method& method, const Error& error) {
  const zt_core::log::Level level =
      logged.first_not_coroutine(&method) ? zt_core::log::Level::Error : zt_core::log::Level::Debug;
  std::string text = method.error_prefix + error.message();
  if (zt_core::log::enabled(level, utils::kLogErrTarget))
    zt_core::log::emit_message(level, utils::kLogErrTarget, text);
  return std::unexpected(Error::with_payload(std::move(text), CallbackErrorLogged{}, error));
}

// A coroutine whose task was cancelled from outside: stopped by someone (asyncio.run's stop at Ctrl-C, say), not
// failed. Written at debug only, and the error says it was logged, so that no line reads as the strategy's error.
Result<> stopped_from_outside(const Method& method, const Error& error) {
  std::string text = method.error_prefix + error.message();
  if (zt_core::log::enabled(zt_core::log::Level::Debug, utils::kLogErrTarget))
    zt_core::log::emit_message(zt_core::log::Level::Debug, utils::kLogErrTarget, text);
  return std::unexpected(Error::with_payload(std::move(text), CallbackErrorLogged{}, error));
}

// What a callback's outcome becomes: failures of the call itself (no such method, wrong arity, a plain function
// raising) come back unchanged and unlogged: they are the strategy object's shape, not its behaviour. A coroutine
// that fails is the strategy's error: prefixed with the method and logged. One that raises CancelledError of its
// own accord fails too; one whose task someone else cancelled does not.
struct Verdict {
  std::shared_ptr<CallNotes> notes;

  Result<> operator()(Result<> outcome) const {
    if (outcome) return outcome;
    if (notes->raised_by_call.load(std::memory_order_acquire)) return outcome;
    if (notes->not_coroutine.load(std::memory_order_acquire))
      return not_coroutine_failure(*notes->logged, *notes->method, outcome.error());
    if (outcome.error().find_payload<bridge::TaskCancelled>() != nullptr)
      return stopped_from_outside(*notes->method, outcome.error());
    return handler_failure(*notes->method, outcome.error(), std::move(notes->traceback));
  }
};

asio::awaitable<Result<>> rest_of(Verdict verdict, asio::awaitable<Result<>> call) {
  Result<> outcome = co_await std::move(call);
  // The runtime stopped waiting (the run stops, or the callback's time ran out, which its caller reports): that
  // is no failure of the strategy's. Its coroutine is cancelled; what it ends with is the Unheard's below.
  if (!outcome && outcome.error().payload<bridge::GaveUp>() != nullptr) co_return outcome;
  co_return verdict(std::move(outcome));
}

// A callback's end that nobody waited for any more: the run stopped, or the callback's time limit passed, and its
// coroutine, cancelled, went on (it caught the CancelledError) and then failed. Logged as the strategy's failure,
// once, as a failure its run heard would be. The cancellation's own end is no failure.
void unheard(const Verdict& verdict, const Error& error) {
  if (error.find_payload<bridge::TaskCancelled>() != nullptr) return;
  (void)verdict(std::unexpected(error));
}

// Not a coroutine: a callback the loop may run at once is begun in this call, to its end or its first wait, so
// what it starts at once (an order) goes out before the caller sets up the wait for the rest (the callback's
// time limit).
asio::awaitable<Result<>> invoke(std::shared_ptr<Shared> shared, const Method* method, StrategyRequestFn request_fn,
                                 BuildArgs build) {
  std::optional<TaskLocalsSlot::Run> run = shared->locals->get();
  if (!run) return zt_core::ready(Result<>{fail("RuntimeError: no running event loop")});
  // The run hears its stop from the stop itself: a callback it stopped waiting for needs no outcome.
  if (run->stop.stopped()) return zt_core::ready(Result<>{});
  bridge::TaskLocals& locals = run->locals;
  // The callback's trader refuses once its run's stop cut a callback short, should this one go on after its
  // cancellation.
  request_fn = request_fn.refused_once(run->cut_at_stop);
  Verdict verdict{std::make_shared<CallNotes>(std::move(shared), method, std::move(run->logged), run->stop,
                                              std::move(run->cut_at_stop))};
  bridge::MakeAwaitable make = [request_fn = std::move(request_fn), build = std::move(build),
                                notes = verdict.notes]() mutable -> nb::object {
    // A call made as a task begins at the task's first step, which may come after the run's stop: the method is
    // not called then, and the call ends as at once.
    if (notes->stop.stopped()) return bridge::resolved_future(Result<>{}, [] { return nb::none(); }, "");
    const Method* method = notes->method;
    nb::object result;
    try {
      result = call_method(*notes->shared, *method, std::move(request_fn), build);
    } catch (...) {
      notes->raised_by_call.store(true, std::memory_order_release);
      throw;
    }
    if (!awaitable(result)) {
      notes->not_coroutine.store(true, std::memory_order_release);
      throw nb::type_error(not_coroutine_text(*method, result).c_str());
    }
    return result;
  };
  // A backtest's callback usually runs from start to end without waiting on anything: begun at once on the
  // loop's thread it needs no task and no turn of the loop.
  std::optional<bridge::Begun> begun;
  if (verdict.notes->shared->loop_queue && locals.loop->runs_python_at_once())
    begun.emplace(bridge::start_at_once(locals, std::move(make)));
  if (begun && begun->outcome) {
    if (!*begun->outcome) see_failure(begun->outcome->error(), *verdict.notes);
    return zt_core::ready(verdict(std::move(*begun->outcome)));
  }
  auto see = [notes = verdict.notes](const Error& error) { see_failure(error, *notes); };
  auto give_up = [notes = verdict.notes] {
    if (notes->stop.stopped()) notes->cut_at_stop->store(true, std::memory_order_release);
  };
  auto late = [verdict](const Error& error) { unheard(verdict, error); };
  // A function object keeps two pointers' worth in itself and allocates for anything larger.
  static_assert(sizeof(see) <= 2 * sizeof(void*), "the failure hook would allocate on every callback");
  static_assert(sizeof(give_up) <= 2 * sizeof(void*), "the give-up hook would allocate on every callback");
  static_assert(sizeof(late) <= 2 * sizeof(void*), "the late failure's hook would allocate on every callback");
  bridge::CallHooks hooks{.see_failure = std::move(see), .on_give_up = std::move(give_up), .unheard = std::move(late)};
  // A coroutine the runtime stops waiting for (its time limit, the end of the run: every stop, every error, the
  // end of a replay) is cancelled there, whichever callback it is: a run leaves none of its callbacks behind.
  auto call = begun ? bridge::call_python(std::move(begun->locals), std::move(begun->rest), std::move(hooks))
                    : bridge::call_python(std::move(locals), std::move(make), std::move(hooks));
  return rest_of(std::move(verdict), std::move(call));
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

namespace callbacks_check {

// The names of the callbacks a run of `config` calls, in the order a refusal lists them.
std::vector<std::string_view> called(const models::RuntimeConfig& config) {
  using Mode = models::RuntimeMode;
  std::vector<std::string_view> names{"on_init", "on_order_update", "on_trade"};
  if (!config.candle_topics.empty()) names.push_back("on_candle_closed");
  if (!config.datasource_topics.empty()) names.push_back("on_datasource_interval");
  if (config.active_order_interval > 0) names.push_back("on_active_order_interval");
  if (config.mode == Mode::Backtest) names.push_back("on_backtest_complete");
  if (config.mode == Mode::Live || config.mode == Mode::LiveTestnet) names.push_back("on_market_update");
  if (config.mode == Mode::Live) names.push_back("on_copy_trade_update");
  return names;
}

// "`a`", "`a`, `b`": the names as a refusal lists them.
std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// A class passed where its instance belongs: a callback written as a plain method (`def on_init(self, ...)`)
// needs the instance the class would make, and would fail at its first call for want of `self`. A class whose
// callbacks all stand without one (static or class methods) is a strategy as it is.
std::optional<std::string> needs_an_instance(nb::handle strategy, const std::vector<std::string_view>& names) {
  if (!PyType_Check(strategy.ptr())) return std::nullopt;
  nb::object getattr_static = nb::module_::import_("inspect").attr("getattr_static");
  for (const std::string_view name : names) {
    nb::object raw;
    try {
      raw = getattr_static(strategy, nb::str(name.data(), name.size()), nb::none());
    } catch (const nb::python_error&) {
      continue;  // an attribute that cannot even be looked up is named as missing below
    }
    if (!PyFunction_Check(raw.ptr())) continue;
    const std::string type_name = nb::cast<std::string>(nb::getattr(strategy, "__qualname__", nb::str("?")));
    return fmt::format("The strategy is the class `{}`, not an instance of it, and its `{}` is a method of its "
                       "instances: pass an instance, `{}()`", type_name, name, type_name);
  }
  return std::nullopt;
}

// How a value that cannot be called is named: None, or its type.
std::string not_callable(nb::handle value) {
  if (value.is_none()) return "None";
  const nb::handle type{reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()))};
  return fmt::format("a `{}`", nb::cast<std::string>(nb::str(type.attr("__qualname__"))));
}

}  // namespace callbacks_check

}  // namespace

std::optional<std::string> missing_callbacks(const models::RuntimeConfig& config, nb::handle strategy) {
  const std::vector<std::string_view> names = callbacks_check::called(config);
  if (auto instance = callbacks_check::needs_an_instance(strategy, names)) return instance;
  std::vector<std::string> missing;
  std::vector<std::string> uncallable;
  for (const std::string_view name : names) {
    const std::string key{name};
    PyObject* value = PyObject_GetAttrString(strategy.ptr(), key.c_str());
    // Whatever stops the look-up (an AttributeError, a property that raises) leaves the method missing.
    if (value == nullptr) {
      PyErr_Clear();
      missing.push_back("`" + key + "`");
      continue;
    }
    const nb::object attribute = nb::steal(value);
    if (!PyCallable_Check(value))
      uncallable.push_back(fmt::format("`{}` is {}", key, callbacks_check::not_callable(attribute)));
  }
  if (missing.empty() && uncallable.empty()) return std::nullopt;
  const auto mode = models::debug_name(config.mode);
  std::string message;
  if (!missing.empty())
    message = fmt::format("The strategy has no {} method{}, which a {} run calls", callbacks_check::listed(missing),
                          missing.size() == 1 ? "" : "s", mode);
  if (!uncallable.empty()) {
    const bool one = uncallable.size() == 1;
    message += missing.empty() ? "The strategy's " : "; its ";
    message += callbacks_check::listed(uncallable);
    message += one ? ", not a method" : ": not methods";
    if (missing.empty()) message += fmt::format(", which a {} run calls", mode);
  }
  return message + ": define every callback the run calls (those it does not use as `async def ...: ...`)";
}

RuntimeHandler make_handler(const models::RuntimeConfig& config, std::shared_ptr<bridge::PyRef> strategy,
                            std::shared_ptr<TaskLocalsSlot> locals, std::shared_ptr<bridge::LoopQueue> loop_queue) {
  auto shared = std::make_shared<Shared>(Shared{
      .config = std::make_shared<const models::RuntimeConfig>(config),
      .strategy = std::move(strategy),
      .locals = std::move(locals),
      .loop_queue = loop_queue,
      .request_strand = loop_queue ? std::optional<zt_core::Executor>{zt_core::make_strand(
                                         zt_core::Executor{zt_core::SerialExecutor{loop_queue}})}
                                   : std::nullopt,
      .rows = {},
  });
  // Immortal: a worker thread may still hand a callback on while static destructors run at process exit.
  static const zt_core::Immortal<Method> kOnInit{"on_init"}, kOnOrderUpdate{"on_order_update"},
      kOnBacktestComplete{"on_backtest_complete"}, kOnTrade{"on_trade"}, kOnMarketUpdate{"on_market_update"},
      kOnActiveOrderInterval{"on_active_order_interval"}, kOnDatasourceInterval{"on_datasource_interval"},
      kOnCandleClosed{"on_candle_closed"}, kOnCopyTradeUpdate{"on_copy_trade_update"};

  RuntimeHandler handler;
  handler.on_init = [shared](StrategyRequestFn fn) { return invoke(shared, &*kOnInit, std::move(fn), none); };
  handler.on_order_update = [shared](StrategyRequestFn fn, UnifiedOrderUpdate update) -> asio::awaitable<Result<>> {
    auto converted = models::from_core(std::move(update));
    if (!converted) return refuse(&*kOnOrderUpdate, std::move(converted.error()));
    return invoke(shared, &*kOnOrderUpdate, std::move(fn), [update = std::move(*converted)](Shared&) {
      return std::vector<nb::object>{models::to_python(update)};
    });
  };
  handler.on_backtest_complete = [shared](StrategyRequestFn fn) {
    return invoke(shared, &*kOnBacktestComplete, std::move(fn), none);
  };
  handler.on_trade = [shared](StrategyRequestFn fn, trader::Trade trade) {
    return invoke(shared, &*kOnTrade, std::move(fn), [trade = models::from_library(trade)](Shared&) {
      return std::vector<nb::object>{models::to_python(trade)};
    });
  };
  handler.on_market_update = [shared](StrategyRequestFn fn, trader::ValueWithTime<double> equity,
                                      trader::ValueWithTime<double> available) {
    return invoke(shared, &*kOnMarketUpdate, std::move(fn),
                  [equity = models::from_library(equity), available = models::from_library(available)](Shared&) {
                    return std::vector<nb::object>{models::to_python(equity), models::to_python(available)};
                  });
  };
  handler.on_active_order_interval = [shared](StrategyRequestFn fn, std::vector<trader::ActiveOrder> orders) {
    std::vector<models::ActiveOrder> converted;
    converted.reserve(orders.size());
    for (auto& order : orders) converted.push_back(models::from_library(std::move(order)));
    return invoke(shared, &*kOnActiveOrderInterval, std::move(fn), [orders = std::move(converted)](Shared&) {
      return std::vector<nb::object>{models::to_python(orders)};
    });
  };
  handler.on_datasource_interval = [shared](StrategyRequestFn fn, std::string topic, RowsByTopic rows) {
    return invoke(shared, &*kOnDatasourceInterval, std::move(fn),
                  [topic = std::move(topic), rows = std::move(rows)](Shared& shared) {
                    return std::vector<nb::object>{shared.rows.name(topic), shared.rows.by_topic(rows)};
                  });
  };
  handler.on_candle_closed = [shared](StrategyRequestFn fn, std::string topic, CurrencyPair pair, RowsByTopic rows) {
    return invoke(shared, &*kOnCandleClosed, std::move(fn),
                  [topic = std::move(topic), symbol = models::from_core(pair), rows = std::move(rows)](Shared& shared) {
                    return std::vector<nb::object>{shared.rows.name(topic), models::to_python(symbol),
                                                   shared.rows.by_topic(rows)};
                  });
  };
  handler.on_copy_trade_update = [shared](StrategyRequestFn fn, server::CopyTradeUpdate update) {
    return invoke(shared, &*kOnCopyTradeUpdate, std::move(fn), [update = to_model(update)](Shared&) {
      return std::vector<nb::object>{models::to_python(update)};
    });
  };
  return handler;
}

}  // namespace kestrelia::runtime::binding
