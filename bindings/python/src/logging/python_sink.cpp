// The facade sink that hands records to Python's logging, and the mirror of Python's levels in the facade.
#include "logging/python_sink.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nanobind/eval.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "bridge/interpreter.hpp"
#include "bridge/text.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"

namespace kestrelia::logging {

namespace {

namespace nb = nanobind;
using bridge::PyRef;
using zt_core::log::Level;

constexpr Level kDefaultLevel = Level::Off;
// The module's own targets. Each covers its subtree of "::"-separated targets.
constexpr std::pair<std::string_view, Level> kTargetLevels[] = {
    {"kestrelia", Level::Info},
    {"zt_core", Level::Info},
    {"zt_exchanges", Level::Info},
    {"bybit", Level::Info},
};

int python_level(Level level) {
  switch (level) {
    case Level::Error: return 40;
    case Level::Warn: return 30;
    case Level::Info: return 20;
    case Level::Debug: return 10;
    case Level::Trace: return 5;
    case Level::Off: break;
  }
  return 100;
}

Level less_verbose(Level level) { return static_cast<Level>(static_cast<int>(level) - 1); }

// The configured level of a target: its longest configured "::" prefix, else the default.
Level configured_level(std::string_view target) {
  Level best = kDefaultLevel;
  std::size_t best_length = 0;
  for (const auto& [root, level] : kTargetLevels) {
    const bool covers = target == root || (target.starts_with(root) && target.substr(root.size()).starts_with("::"));
    if (covers && root.size() > best_length) {
      best = level;
      best_length = root.size();
    }
  }
  return best;
}

std::string logger_name(std::string_view target) {
  std::string name;
  name.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target.compare(i, 2, "::") == 0) {
      name.push_back('.');
      ++i;
    } else {
      name.push_back(target[i]);
    }
  }
  return name;
}

std::string target_of(std::string_view name) {
  std::string target;
  for (char c : name) {
    if (c == '.')
      target += "::";
    else
      target.push_back(c);
  }
  return target;
}

// How long a thread holding the lock waits for the records written before it to be delivered, before it delivers
// them itself: the runtime's threads may be stopped, or all of them busy.
constexpr std::chrono::seconds kCatchUpLimit{2};

// One strand of the runtime's I/O threads delivers, so that deliveries never overlap.
asio::strand<zt_core::Executor>& delivery_strand() {
  static auto* strand = new asio::strand<zt_core::Executor>(asio::make_strand(zt_core::runtime().executor()));
  return *strand;
}

struct Pending {
  std::string target;
  Level level;
  std::string text;
  std::string detail;  // the record's lines under the text (a traceback), shown as its exception text
  // Where and when it was written, which the Python record tells whichever thread delivers it.
  unsigned long thread;  // PyThread_get_thread_ident() of the writer, as threading.get_ident() gives it
  double created;        // seconds since the epoch, as time.time() gives it
};

// A runtime thread never waits for the interpreter lock to log: the loop's thread may hold it for a while, and the
// thread may be on its way to send an order. It hands its record over, and a delivery job on the runtime's I/O
// threads (a thread of the runtime, as the writer was) takes the lock when Python lets it and hands the records
// to Python in the order they were written. Python sees them before what followed them: a loop's drain, the end
// of a blocking call and a record written with the lock held first wait until every record written before has
// been delivered. A thread that holds the lock and finds nothing pending delivers its record itself, at once.
class PythonSink final : public zt_core::log::Sink {
 public:
  void write(const zt_core::log::Record& record) override;
  // Returns once every record written so far has reached Python. Lock held.
  void catch_up();
  // Delivers what is left here and stops handing records over. Lock held, at exit.
  void stop();
  // Targets met so far with their loggers; guarded by the interpreter lock.
  std::map<std::string, PyRef, std::less<>> loggers;

 private:
  using Sequence = std::uint64_t;
  void deliver(const Pending& record);
  // Delivers the queue, in order. Lock held. False when another thread is at it (and takes these too).
  bool deliver_pending();
  void schedule();  // mutex_ held
  bool only_own_pending();  // every record left to deliver was written by this thread
  void run_delivery();

  std::mutex mutex_;
  std::condition_variable delivered_changed_;
  std::vector<Pending> pending_;  // guarded by mutex_
  Sequence written_ = 0;          // guarded by mutex_: records handed over so far
  Sequence delivered_ = 0;        // guarded by mutex_: of those, delivered (or dropped at exit)
  bool scheduled_ = false;        // guarded by mutex_: a delivery job is queued or running
  bool stopped_ = false;          // guarded by mutex_
  std::vector<Pending> batch_;    // guarded by the interpreter lock, with delivering_
  // A thread is delivering: it may let go of the lock inside a handler, and another thread that took it meanwhile
  // must leave the queue to it, or records would overtake each other. Guarded by the interpreter lock.
  bool delivering_ = false;
  std::thread::id delivering_thread_;  // guarded by the interpreter lock, with delivering_
};

struct Bridge {
  std::shared_ptr<PythonSink> sink = std::make_shared<PythonSink>();
  PyRef logging;       // the logging module
  PyRef logger_class;  // logging.Logger
};

// Never destroyed: worker threads may log while static destructors run. Set once, under the lock.
Bridge* g_bridge = nullptr;
std::atomic<bool> g_installed{false};

bool is_enabled_for(nb::handle logger, Level level) {
  return nb::cast<bool>(logger.attr("isEnabledFor")(python_level(level)));
}

// The most verbose level, at most `ceiling`, that `logger` lets through.
Level threshold(nb::handle logger, Level ceiling) {
  for (Level level = ceiling; level != Level::Off; level = less_verbose(level))
    if (is_enabled_for(logger, level)) return level;
  return Level::Off;
}

// The same for a logger that does not exist yet, without creating it (creating loggers early would let a later
// dictConfig(disable_existing_loggers=True) silence them): Python would give it the effective level of its
// nearest existing ancestor, under the global logging.disable() level.
Level threshold_of_absent(std::string_view name, nb::handle manager, Level ceiling) {
  nb::object logger_dict = manager.attr("loggerDict");
  nb::object ancestor = g_bridge->logging.handle().attr("root");
  for (std::string_view probe = name;;) {
    auto cut = probe.rfind('.');
    if (cut == std::string_view::npos) break;
    probe = probe.substr(0, cut);
    PyObject* found = PyDict_GetItemString(logger_dict.ptr(), std::string{probe}.c_str());
    if (found != nullptr && PyObject_IsInstance(found, g_bridge->logger_class.ptr()) == 1) {
      ancestor = nb::borrow(found);
      break;
    }
  }
  const int effective = nb::cast<int>(ancestor.attr("getEffectiveLevel")());
  const int disabled_up_to = nb::cast<int>(manager.attr("disable"));
  for (Level level = ceiling; level != Level::Off; level = less_verbose(level))
    if (python_level(level) > disabled_up_to && python_level(level) >= effective) return level;
  return Level::Off;
}

// The Python logger of `target`, from the cache or newly made; `created` tells which.
nb::handle logger_for(PythonSink& sink, const std::string& target, bool& created) {
  if (auto it = sink.loggers.find(target); it != sink.loggers.end()) return it->second.handle();
  nb::object logger = g_bridge->logging.handle().attr("getLogger")(logger_name(target));
  created = true;
  return sink.loggers.emplace(target, PyRef::steal(logger.release().ptr())).first->second.handle();
}

void refresh_or_report() noexcept {
  try {
    refresh_levels();
  } catch (nb::python_error& error) {
    error.discard_as_unraisable("kestrelia: mirroring Python's logging levels");
  }
}

void PythonSink::write(const zt_core::log::Record& record) {
  if (!bridge::interpreter_running()) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  Pending handed{record.target, record.level, record.text(), record.detail, PyThread_get_thread_ident(),
                 std::chrono::duration<double>(now).count()};
  const bool locked = PyGILState_Check() != 0;
  // Handed over like a worker's, and delivered when the hold ends: see bridge::HoldRecords.
  const bool held = locked && bridge::records_held();
  bool queued = false;
  {
    std::lock_guard lock{mutex_};
    // With the lock held and nothing to keep order with, the record is delivered here, at once.
    const bool at_once = locked && !held && pending_.empty() && written_ == delivered_ && !delivering_;
    if (!at_once && !stopped_) {
      pending_.push_back(std::move(handed));
      ++written_;
      // A held record is delivered by its own thread when the hold ends, which holds the lock then.
      if (!held) schedule();
      queued = true;
    }
  }
  if (!locked || held) return;
  if (queued)
    catch_up();
  else
    deliver(handed);
}

void PythonSink::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  asio::post(delivery_strand(), [this] { run_delivery(); });
}

void PythonSink::run_delivery() {
  {
    bridge::WorkerGil gil;
    if (gil) (void)deliver_pending();
  }
  std::lock_guard lock{mutex_};
  if ((stopped_ || !bridge::interpreter_running()) && !pending_.empty()) {  // exiting: none reaches Python now
    delivered_ += pending_.size();
    pending_.clear();
    delivered_changed_.notify_all();
  }
  scheduled_ = false;
  // Records written while the lock was being let go, or left to a thread that was delivering: another round.
  if (!pending_.empty()) schedule();
}

bool PythonSink::deliver_pending() {
  if (delivering_) return false;  // the thread delivering now takes these too, after what it has in hand
  delivering_ = true;
  delivering_thread_ = std::this_thread::get_id();
  struct Done {
    bool& delivering;
    ~Done() { delivering = false; }
  } done{delivering_};
  for (;;) {
    {
      std::lock_guard lock{mutex_};
      if (pending_.empty() || stopped_) break;
      batch_.swap(pending_);
    }
    for (const Pending& record : batch_) {
      deliver(record);
      std::lock_guard lock{mutex_};
      ++delivered_;
      delivered_changed_.notify_all();
    }
    batch_.clear();
  }
  return true;
}

bool PythonSink::only_own_pending() {
  const unsigned long self = PyThread_get_thread_ident();
  std::lock_guard lock{mutex_};
  return std::all_of(pending_.begin(), pending_.end(), [self](const Pending& record) { return record.thread == self; });
}

void PythonSink::catch_up() {
  Sequence target = 0;
  {
    std::lock_guard lock{mutex_};
    if (delivered_ == written_) return;
    target = written_;
  }
  // A handler run by this thread's own delivery cannot wait for it: the records come after the handler returns.
  if (delivering_ && delivering_thread_ == std::this_thread::get_id()) return;
  // What is left was written by this very thread while it held its records (bridge::HoldRecords) and nobody is
  // delivering: it goes to Python here, from the thread that wrote it. A worker's record is left to the delivery job,
  // so that its handlers run on a thread of the runtime, as its writer's would.
  if (!delivering_ && only_own_pending() && deliver_pending()) {
    std::lock_guard lock{mutex_};
    if (delivered_ >= target) return;
  }
  {
    // Also while another thread delivers: it may have let go of the lock inside a handler, and what follows
    // here (a future resolved, a blocking call's end) must still come after the records it has in hand.
    nb::gil_scoped_release unlocked;
    std::unique_lock lock{mutex_};
    // Bounded: should the runtime's threads be stopped or all busy, this thread delivers the rest itself.
    if (delivered_changed_.wait_for(lock, kCatchUpLimit, [&] { return delivered_ >= target; })) return;
  }
  (void)deliver_pending();
}

void PythonSink::stop() {
  (void)deliver_pending();
  std::lock_guard lock{mutex_};
  stopped_ = true;
  delivered_ += pending_.size();
  pending_.clear();
  delivered_changed_.notify_all();
}

// A record delivered by another thread than its writer's carries the writer's thread and time, as a record made
// by the writer itself would: the thread's name is that of the writer's Python thread object, if it has one.
void tell_writer(nb::handle python_record, const Pending& record) {
  nb::handle logging = g_bridge->logging.handle();
  nb::object active = logging.attr("threading").attr("_active");
  python_record.attr("thread") = nb::int_(record.thread);
  nb::object writer = active.attr("get")(nb::int_(record.thread));
  python_record.attr("threadName") =
      writer.is_none() ? nb::str(fmt::format("Thread-{}", record.thread).c_str()) : writer.attr("name");
  const double created = record.created;
  const double whole_ms = std::floor((created - std::floor(created)) * 1000);
  python_record.attr("created") = nb::float_(created);
  python_record.attr("msecs") = nb::float_(whole_ms);
  python_record.attr("relativeCreated") = nb::float_((created - nb::cast<double>(logging.attr("_startTime"))) * 1000);
}

void PythonSink::deliver(const Pending& record) {
  try {
    bool created = false;
    nb::handle logger = logger_for(*this, record.target, created);
    if (created) refresh_or_report();
    const int level = python_level(record.level);
    if (!is_enabled_for(logger, record.level)) {
      // The mirror let through what Python refuses: bring it up to date so the next such record stops early.
      if (!created) refresh_or_report();
      return;
    }
    nb::object python_record = logger.attr("makeRecord")(logger.attr("name"), level, record.target, 0, record.text,
                                                          nb::tuple(), nb::none());
    if (record.thread != PyThread_get_thread_ident()) tell_writer(python_record, record);
    // Where a handler's formatter puts the traceback of logging.exception(): under the message, which stays the
    // text alone.
    if (!record.detail.empty()) python_record.attr("exc_text") = nb::str(record.detail.c_str(), record.detail.size());
    logger.attr("handle")(python_record);
  } catch (nb::python_error& error) {
    error.discard_as_unraisable("kestrelia: passing a log record to Python's logging");
  }
}

// At interpreter exit (atexit, lock held): records stop being formatted at all, and the cached loggers and the
// logging module go while the interpreter can still release them. A reference kept past that would hold the
// module's handlers, a user's handler or formatter subclass among them, and through its functions' globals the
// whole main module, with every engine object it names, beyond the engine's own end.
void detach() {
  g_bridge->sink->stop();
  zt_core::log::reset_filter(Level::Off);
  zt_core::log::remove_sink(g_bridge->sink);
  g_bridge->sink->loggers.clear();
  nb::handle manager = g_bridge->logging.handle().attr("Manager");
  if (nb::hasattr(manager.attr("_clear_cache"), "__kestrelia_original__"))
    manager.attr("_clear_cache") = manager.attr("_clear_cache").attr("__kestrelia_original__");
  g_bridge->logger_class.reset();
  g_bridge->logging.reset();
}

// Python's logging calls Manager._clear_cache whenever a level changes (Logger.setLevel, logging.disable and,
// through them, basicConfig, dictConfig and fileConfig); wrapping it keeps the mirror exact at no cost per record.
constexpr const char* kLevelHook = R"(
def _install(logging, refresh):
    original = logging.Manager._clear_cache
    def _clear_cache(self):
        original(self)
        refresh()
    _clear_cache.__kestrelia_original__ = original
    logging.Manager._clear_cache = _clear_cache
)";

void hook_level_changes(nb::handle logging) {
  if (!nb::hasattr(logging.attr("Manager"), "_clear_cache")) return;  // then mismatches and new targets refresh
  nb::dict scope;
  nb::exec(nb::str(kLevelHook), scope);
  scope["_install"](logging, nb::cpp_function([] { refresh_or_report(); }, nb::name("_refresh_kestrelia_levels")));
}

}  // namespace

void refresh_levels() {
  if (g_bridge == nullptr || !g_bridge->logging) return;  // not installed, or detached at exit
  nb::handle logging = g_bridge->logging.handle();
  nb::object manager = logging.attr("Logger").attr("manager");
  nb::object logger_dict = manager.attr("loggerDict");
  std::map<std::string, Level> levels;
  for (const auto& [root, ceiling] : kTargetLevels) {
    std::string name{root};
    PyObject* existing = PyDict_GetItemString(logger_dict.ptr(), name.c_str());
    levels[name] = existing != nullptr && PyObject_IsInstance(existing, g_bridge->logger_class.ptr()) == 1
                       ? threshold(existing, ceiling)
                       : threshold_of_absent(name, manager, ceiling);
  }
  // Every existing logger below the module's targets (placeholders are skipped: they have no level).
  nb::object items = nb::steal(PyDict_Items(logger_dict.ptr()));
  if (!items.is_valid()) throw nb::python_error();
  for (nb::handle item : items) {
    nb::handle name = nb::handle{PyTuple_GET_ITEM(item.ptr(), 0)};
    nb::handle logger = nb::handle{PyTuple_GET_ITEM(item.ptr(), 1)};
    if (!PyUnicode_Check(name.ptr()) || PyObject_IsInstance(logger.ptr(), g_bridge->logger_class.ptr()) != 1) continue;
    // A name with no UTF-8 form (a lone surrogate) is no target of the engine's, whose targets are UTF-8.
    const auto utf8_name = bridge::utf8(name.ptr());
    if (!utf8_name) {
      PyErr_Clear();
      continue;
    }
    std::string target = target_of(*utf8_name);
    const Level ceiling = configured_level(target);
    if (ceiling != Level::Off) levels[target] = threshold(logger, ceiling);
  }
  // Every target met so far, which need not map back from its logger's name ("a::b.c" logs to "a.b.c").
  for (const auto& [target, logger] : g_bridge->sink->loggers) {
    const Level ceiling = configured_level(target);
    if (ceiling != Level::Off) levels[target] = threshold(logger.handle(), ceiling);
  }
  zt_core::log::set_filter(kDefaultLevel, {levels.begin(), levels.end()});
}

void install() {
  if (g_installed.exchange(true))
    throw nb::import_error("installing the logging bridge failed: a logging bridge is already installed");
  nb::module_ logging = nb::module_::import_("logging");
  auto* installed = new Bridge;
  installed->logging = PyRef::borrow(logging);
  installed->logger_class = PyRef::borrow(logging.attr("Logger"));
  g_bridge = installed;
  refresh_levels();
  bridge::set_handed_over_work([] { g_bridge->sink->catch_up(); });
  zt_core::log::add_sink(g_bridge->sink);
  hook_level_changes(logging);
  nb::module_::import_("atexit").attr("register")(nb::cpp_function(&detach, nb::name("_kestrelia_logging_exit")));
}

}  // namespace kestrelia::logging
