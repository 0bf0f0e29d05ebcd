// Per-loop job queues and their wake-ups.
#include "bridge/event_loop.hpp"
#include "bridge/warm_path.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <map>

#include <boost/asio/detail/thread_context.hpp>
#include <boost/asio/detail/thread_info_base.hpp>
#include <nanobind/eval.h>

#include "bridge/call_python.hpp"
#include "bridge/callback.hpp"
#include "zt_core/immortal.hpp"

namespace kestrelia::bridge {

namespace {

std::mutex g_loops_mutex;
// Keyed by the loop object. An entry outlives its loop only while closed: a loop drops our reader when it
// closes (or is collected), which closes its bridge, so an open entry always names a live loop.
std::map<PyObject*, std::weak_ptr<EventLoop>>& loops() {
  static zt_core::Immortal<std::map<PyObject*, std::weak_ptr<EventLoop>>> map;  // see PyRef
  return *map;
}

nb::handle cached(const char* module, const char* name) {
  // Held for the life of the process; the reference is deliberately never released.
  return nb::object{nb::module_::import_(module).attr(name)}.release();
}

PyObject* call_soon_name() {
  static PyObject* name = PyUnicode_InternFromString("call_soon");  // held for the process
  return name;
}

void report_unraisable(nb::python_error& error) noexcept {
  error.discard_as_unraisable("kestrelia: a native job on the asyncio event loop");
}

std::atomic<std::int64_t> g_hold_back_ns{0};  // for the next wake-up from another thread; 0: none
std::atomic<int> g_held_back{0};              // such wake-ups sent so far

// Widens, for a test, the window between queueing a job and sending its wake-up, in which the loop may take the
// job on its own and its caller may close and drop the loop.
void hold_back_for_tests() {
  if (g_hold_back_ns.load(std::memory_order_relaxed) == 0) return;  // the usual case: a load, no write
  const std::int64_t hold = g_hold_back_ns.exchange(0, std::memory_order_relaxed);
  if (hold == 0) return;
  std::this_thread::sleep_for(std::chrono::nanoseconds{hold});
  g_held_back.fetch_add(1);
}

// Asio keeps the memory of finished handlers and coroutine frames for reuse in a per-thread cache, which only the
// threads running an io_context have. Native work that runs on the loop's thread (a live run's market data and
// its orders) would otherwise take each frame and handler from malloc and give it back, every candle. For the
// length of a drain this thread has a cache of its own, kept for the thread's life.
class AsioThreadCache : boost::asio::detail::thread_context {
 public:
  AsioThreadCache() : entry_{this, info()} {}
  AsioThreadCache(const AsioThreadCache&) = delete;
  AsioThreadCache& operator=(const AsioThreadCache&) = delete;

 private:
  static boost::asio::detail::thread_info_base& info() {
    thread_local boost::asio::detail::thread_info_base cache;
    return cache;
  }
  thread_call_stack::context entry_;
};

// asyncio.Future when `loop`'s create_future is BaseEventLoop's, which is `Future(loop=self)` and nothing else;
// null otherwise (uvloop's, a subclass's, one set on the instance), and the loop's own method is called.
PyRef own_future_class(nb::handle loop) {
  static nb::handle base = cached("asyncio.base_events", "BaseEventLoop");
  static nb::handle future = cached("asyncio", "Future");
  try {
    nb::object bound = loop.attr("create_future");
    if (!nb::hasattr(bound, "__func__") || !bound.attr("__func__").is(base.attr("create_future"))) return {};
  } catch (nb::python_error&) {
    return {};  // the loop's own call raises it again where a future is wanted
  }
  return PyRef::borrow(future);
}

}  // namespace

void hold_back_next_wakeup(std::chrono::nanoseconds duration) noexcept {
  g_hold_back_ns.store(duration.count(), std::memory_order_relaxed);
}

int held_back_wakeups() noexcept { return g_held_back.load(); }

// The callable registered with add_reader. The loop drops it when it closes, and with it the bridge.
struct EventLoop::ReaderHandle {
  std::shared_ptr<EventLoop> bridge;
  explicit ReaderHandle(std::shared_ptr<EventLoop> b) : bridge{std::move(b)} {}
  ReaderHandle(ReaderHandle&& other) noexcept = default;
  ~ReaderHandle() {
    // Only a registered reader speaks for the loop; one that add_reader refused is just dropped.
    if (bridge && bridge->reader_) bridge->close();
  }
};

// The callable a loop without a reader is handed for a wake-up. Such a loop tells nobody when it closes: it just
// drops the callbacks it had scheduled. One dropped unrun is the only sign that nothing queued here will ever run,
// so the bridge closes then and its jobs go, telling their waiters, instead of waiting for a wake-up that is
// marked as on its way and never comes.
struct EventLoop::ScheduledDrain {
  std::shared_ptr<EventLoop> bridge;
  bool ran = false;
  explicit ScheduledDrain(std::shared_ptr<EventLoop> b) : bridge{std::move(b)} {}
  ScheduledDrain(ScheduledDrain&& other) noexcept : bridge{std::move(other.bridge)}, ran{other.ran} {}
  ~ScheduledDrain() {
    if (bridge && !ran) bridge->close();
  }
  static nb::object make(std::shared_ptr<EventLoop> bridge) {
    return NativeCallback::make([drain = ScheduledDrain{std::move(bridge)}](nb::handle) mutable {
      drain.ran = true;
      drain.bridge->drain();
    });
  }
};

std::shared_ptr<EventLoop> EventLoop::running() {
  static nb::handle get_running_loop = cached("asyncio", "get_running_loop");
  nb::object loop = get_running_loop();
  {
    std::lock_guard lock{g_loops_mutex};
    if (auto it = loops().find(loop.ptr()); it != loops().end())
      if (auto existing = it->second.lock(); existing && !existing->closed()) return existing;
  }
  auto created = create(loop);
  std::lock_guard lock{g_loops_mutex};
  std::erase_if(loops(), [](const auto& entry) { return entry.second.expired(); });
  loops()[loop.ptr()] = created;
  return created;
}

std::shared_ptr<EventLoop> EventLoop::create(nb::handle loop) {
  std::shared_ptr<EventLoop> bridge{new EventLoop{loop}};
  bridge->thread_ = std::this_thread::get_id();  // running() is called on the loop's thread
  bridge->future_class_ = own_future_class(loop);
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return bridge;
  nb::object reader =
      NativeCallback::make([handle = ReaderHandle{bridge}](nb::handle) { handle.bridge->drain(Wake::ByDescriptor); });
  try {
    loop.attr("add_reader")(fd, reader);
  } catch (nb::python_error& error) {
    // Loops without descriptor watching (NotImplementedError) are woken with call_soon_threadsafe instead.
    if (!error.matches(PyExc_NotImplementedError)) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    bridge->owned_loop_ = PyRef::borrow(loop);
    return bridge;
  }
  bridge->wake_fd_.store(fd);
  bridge->reader_ = true;
  return bridge;
}

EventLoop::~EventLoop() {
  if (const int fd = wake_fd_.load(); fd >= 0) ::close(fd);
}

void EventLoop::close_all() {
  std::vector<std::shared_ptr<EventLoop>> open;
  {
    std::lock_guard lock{g_loops_mutex};
    for (auto& [_, weak] : loops())
      if (auto bridge = weak.lock()) open.push_back(std::move(bridge));
  }
  for (auto& bridge : open) bridge->close(Closing::AtExit);
}

bool EventLoop::post(Job job) {
  if (try_post(job)) return true;
  job = nullptr;  // dropped outside the mutex: its destructor may wake a waiter
  return false;
}

bool EventLoop::try_post(Job& job) {
  // Posts from the loop's own thread (native work on it handing work on) come while a drain runs, which takes
  // them itself, or from a Python callback, after which the loop turns anyway.
  const bool here = std::this_thread::get_id() == thread_;
  bool wake = false;
  {
    std::lock_guard lock{mutex_};
    if (closed_) return false;
    jobs_.push_back(std::move(job));
    queued_.store(true, std::memory_order_release);
    wake = !std::exchange(wake_pending_, true);
  }
  if (!wake) return true;
  if (here && PyGILState_Check())
    signal_here();
  else
    signal();
  return true;
}

void EventLoop::signal_here() {
  try {
    if (!reader_) {
      // No reader: the drain must be able to tell that the loop dropped it (see ScheduledDrain).
      nb::object loop = open_loop();
      if (!loop.is_valid()) return;  // closed since the post: the job went with the queue
      loop.attr("call_soon")(ScheduledDrain::make(shared_from_this()));
      return;
    }
    nb::object loop = open_loop();
    if (!loop.is_valid()) return;  // closed since the post: the job went with the queue
    if (!drain_soon_) {
      std::weak_ptr<EventLoop> self = weak_from_this();
      drain_soon_ = PyRef::steal(NativeCallback::make([self](nb::handle) {
                                   if (auto bridge = self.lock(); bridge && !bridge->closed()) bridge->drain();
                                 }).release().ptr());
    }
    PyObject* handle = PyObject_CallMethodOneArg(loop.ptr(), call_soon_name(), drain_soon_.ptr());
    if (handle != nullptr) {
      Py_DECREF(handle);
      return;
    }
    PyErr_Clear();
  } catch (nb::python_error&) {
  }
  signal();  // a loop that refuses call_soon (closing) is woken the usual way
}

nb::object EventLoop::open_loop() const {
  std::lock_guard lock{mutex_};
  if (closed_) return {};
  return owned_loop_ ? owned_loop_.object() : nb::borrow(loop_);
}

bool EventLoop::running_here() const {
  if (std::this_thread::get_id() != thread_) return false;
  // A drain runs inside one of the loop's own callbacks (or work they started), so the loop runs here then.
  if (draining_now_) return true;
  static nb::handle get_running_loop_or_none = cached("asyncio", "_get_running_loop");
  return get_running_loop_or_none().ptr() == loop_;
}

bool EventLoop::on_own_thread() const noexcept {
  return std::this_thread::get_id() == thread_ && PyGILState_Check();
}

bool EventLoop::closed() const {
  std::lock_guard lock{mutex_};
  return closed_;
}

std::shared_ptr<EventLoop::Closer> EventLoop::when_closed(Closer fn) {
  auto closer = std::make_shared<Closer>(std::move(fn));
  {
    std::lock_guard lock{mutex_};
    if (!closed_) {
      std::erase_if(closers_, [](const auto& held) { return held.expired(); });
      closers_.push_back(closer);
      return closer;
    }
  }
  (*closer)();
  return closer;
}

void EventLoop::signal() {
  if (reader_) {
    fd_signaled_.store(true, std::memory_order_release);
    hold_back_for_tests();
    const std::uint64_t one = 1;
    // Under the lock the descriptor closes under: once the loop has closed there is nothing to wake, and its
    // number may be another file's already.
    std::lock_guard lock{mutex_};
    // Cannot fail short of a counter overflow, which takes 2^64 - 1 unread wake-ups.
    if (const int fd = wake_fd_.load(std::memory_order_relaxed); fd >= 0) {
      [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
    }
    return;
  }
  hold_back_for_tests();
  WorkerGil gil;
  if (!gil) return;  // the interpreter is exiting; the exit hook drops the queue
  nb::object loop = open_loop();
  if (!loop.is_valid()) return;  // closed since the post: the job went with the queue, nothing is left to wake
  try {
    loop.attr("call_soon_threadsafe")(ScheduledDrain::make(shared_from_this()));
  } catch (nb::python_error&) {
    // RuntimeError: the loop is closed. Nothing queued for it will ever run.
    close();
  }
}

void EventLoop::drain(Wake wake) {
  // Read before taking the queue: a post after this read sends a fresh wake-up, so none is lost. The reader
  // always reads: a drain run from elsewhere may have taken the mark of a wake-up whose write had not landed
  // yet, and the descriptor left readable would wake the loop on every turn until the next post.
  // The descriptor is closed only with the loop, on this thread under the interpreter lock, as this runs.
  const int fd = wake_fd_.load(std::memory_order_relaxed);
  const bool marked = fd >= 0 && fd_signaled_.exchange(false, std::memory_order_acq_rel);
  if (marked || (fd >= 0 && wake == Wake::ByDescriptor)) {
    std::uint64_t count = 0;
    [[maybe_unused]] auto read = ::read(fd, &count, sizeof count);
  }
  // What workers handed over (their log records) reaches Python before the results they posted after it.
  run_handed_over_work();
  // A drain run from inside a job (the first step of a Python call, see run_queued) finishes the batch that job
  // belongs to before it takes newer jobs, so jobs still run in posting order.
  const bool nested = draining_now_;
  draining_now_ = true;
  if (!nested) drain_began_ = std::chrono::steady_clock::now();
  AsioThreadCache cache;
  std::optional<HoldRecords> held{std::in_place};
  nb::handle loop{loop_};
  run_batch(loop);
  // Jobs queued by the jobs being run (a native task handing work to the next one) run in this same drain: while
  // it lasts the wake-up stays marked pending, so they send none. Bounded, so a flood of posts from other threads
  // cannot keep the loop from its own callbacks: what is left then is taken on a fresh wake-up.
  constexpr int kRounds = 256;
  bool left_over = false;
  for (int round = 0;; ++round) {
    {
      std::lock_guard lock{mutex_};
      if (jobs_.empty() || round == kRounds) {
        left_over = !jobs_.empty();
        if (!nested) wake_pending_ = left_over;
        break;
      }
      draining_.clear();
      batch_next_ = 0;
      jobs_.swap(draining_);
      queued_.store(false, std::memory_order_relaxed);
    }
    run_batch(loop);
  }
  draining_.clear();
  batch_next_ = 0;
  draining_now_ = nested;
  held.reset();  // the records the jobs wrote reach Python now, before anything that follows the drain
  drain_releases();
  if (left_over && !nested) signal();
}

void EventLoop::run_batch(nb::handle loop) {
  while (batch_next_ < draining_.size()) {
    Job job = std::move(draining_[batch_next_++]);
    try {
      job(loop);
    } catch (nb::python_error& error) {
      report_unraisable(error);
    } catch (const std::exception& error) {
      PyErr_SetString(PyExc_RuntimeError, error.what());
      PyErr_WriteUnraisable(nullptr);
    }
  }
}

void EventLoop::run_queued() {
  if ((draining_now_ && !python_step_) || !queued_.load(std::memory_order_acquire) || closed()) return;
  const bool under_python = std::exchange(drain_under_python_, true);
  drain();
  drain_under_python_ = under_python;
}

bool EventLoop::runs_python_at_once() const noexcept {
  return draining_now_ && !drain_under_python_ && !python_step_ &&
         calls_in_flight.load(std::memory_order_relaxed) == 0 && on_own_thread() &&
         std::chrono::steady_clock::now() - drain_began_ < kTurnEvery;
}

nb::object EventLoop::create_future() {
  if (!future_class_) return nb::borrow(loop()).attr("create_future")();
  static PyObject* kw_loop = Py_BuildValue("(s)", "loop");  // held for the process
  PyObject* args[] = {nullptr, loop_};  // no positional argument, then loop=
  PyObject* future = PyObject_Vectorcall(future_class_.ptr(), args + 1, PY_VECTORCALL_ARGUMENTS_OFFSET, kw_loop);
  if (future == nullptr) throw nb::python_error();
  return nb::steal(future);
}

nb::handle EventLoop::stand_in_task() {
  if (!stand_in_task_) {
    // Held for the life of the process, like the cached functions above.
    static nb::handle stand_in = [] {
      nb::dict scope;
      scope["__builtins__"] = nb::module_::import_("builtins");
      nb::exec("async def stand_in():\n    pass\n", scope);
      return nb::object{scope["stand_in"]}.release();
    }();
    stand_in_task_ = PyRef::steal(nb::handle{loop_}.attr("create_task")(stand_in()).release().ptr());
  }
  return stand_in_task_.handle();
}

void EventLoop::linger(std::chrono::nanoseconds budget) {
  if (draining_now_) return;
  // Work on this thread (a backtest) has queued its next step already: no need to let go of the lock.
  if (queued_.load(std::memory_order_acquire)) {
    if (!closed()) drain();
    return;
  }
  if (!linger_patience_.worth_it()) return;
  bool arrived = false;
  {
    nb::gil_scoped_release unlocked;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (!(arrived = queued_.load(std::memory_order_acquire)) && std::chrono::steady_clock::now() < deadline)
      __builtin_ia32_pause();
  }
  linger_patience_.outcome(arrived);
  if (arrived && !closed()) drain();
}

void EventLoop::close(Closing closing) noexcept {
  std::vector<Job> dropped;
  std::vector<std::weak_ptr<Closer>> closers;
  PyRef loop;
  int fd = -1;
  {
    std::lock_guard lock{mutex_};
    closed_ = true;
    fd = wake_fd_.exchange(-1);
    dropped.swap(jobs_);
    closers.swap(closers_);
    // A closed bridge never calls into its loop again. Let go of an owned one, so that a drain the loop still
    // holds (which holds this bridge) makes no cycle the collector cannot see, at the latest once the exit hook
    // closes every bridge.
    loop = std::move(owned_loop_);
  }
  // Its task holds the loop: let go of it with the loop.
  PyRef task = std::move(stand_in_task_);
  // Nor is the loop ever asked to drain again. Let go of that callable here, where bridges close (lock held): the
  // bridge itself may be freed by whichever thread drops it last, native work that outlives the exit hook included,
  // and what it still held would then be released only once nothing applies releases any more: a leak at exit.
  PyRef drain_soon = std::move(drain_soon_);
  for (const auto& held : closers)
    if (auto closer = held.lock()) (*closer)();
  // After the closers have sent their stops: the runs hear the stop first, then their callbacks' ends.
  if (closing == Closing::ByLoop) detail::end_calls_of(*this);
  if (fd >= 0) ::close(fd);
}

struct EventLoop::Watch {
  zt_core::SerialQueue::WatchFn fn;
  const void* owner;
  std::atomic<bool> active{true};
  Watch(zt_core::SerialQueue::WatchFn f, const void* o) : fn{std::move(f)}, owner{o} {}
  // Once, and never after an unwatch: the owner stops waiting for this watch and waits some other way.
  void end() {
    if (active.exchange(false)) fn(zt_core::SerialQueue::WatchEvent::Ended);
  }
};

// The capture of the callable the selector holds. The loop lets go of it when it closes or when the descriptor's
// registration goes, and a watch nobody unwatched has ended then.
struct EventLoop::WatchHolder {
  std::shared_ptr<Watch> watch;
  std::weak_ptr<EventLoop> bridge;
  WatchHolder(std::shared_ptr<Watch> w, std::weak_ptr<EventLoop> b) : watch{std::move(w)}, bridge{std::move(b)} {}
  WatchHolder(WatchHolder&& other) noexcept = default;
  ~WatchHolder() {
    if (watch) watch->end();
  }
};

bool EventLoop::watches_descriptors() const {
  return reader_ && std::this_thread::get_id() == thread_ && PyGILState_Check() && !closed();
}

bool EventLoop::watch(int fd, zt_core::SerialQueue::Interest interest, const void* owner,
                      zt_core::SerialQueue::WatchFn fn) {
  if (!watches_descriptors()) return false;
  auto entry = std::make_shared<Watch>(std::move(fn), owner);
  nb::object callback = NativeCallback::make([holder = WatchHolder{entry, weak_from_this()}](nb::handle) {
    warm_hot_path();
    auto bridge = holder.bridge.lock();
    if (!bridge || !holder.watch->active.load()) return;
    bridge->drain_with([watch = holder.watch](nb::handle) {
      if (watch->active.load()) watch->fn(zt_core::SerialQueue::WatchEvent::Ready);
    });
  });
  const WatchKey key{fd, interest};
  std::shared_ptr<Watch> replaced;
  {
    std::lock_guard lock{watch_mutex_};
    replaced = std::exchange(watches_[key], entry);
  }
  if (replaced) replaced->end();  // a registration that outlived its descriptor; this one takes its place
  const bool reading = interest == zt_core::SerialQueue::Interest::Read;
  try {
    loop().attr(reading ? "add_reader" : "add_writer")(fd, callback);
  } catch (nb::python_error&) {
    // A selector that still holds a closed descriptor of that number refuses it; the socket waits elsewhere.
    entry->active.store(false);
    std::lock_guard lock{watch_mutex_};
    if (auto it = watches_.find(key); it != watches_.end() && it->second == entry) watches_.erase(it);
    return false;
  }
  return true;
}

void EventLoop::unwatch(int fd, zt_core::SerialQueue::Interest interest) {
  const WatchKey key{fd, interest};
  std::shared_ptr<Watch> entry;
  {
    std::lock_guard lock{watch_mutex_};
    auto it = watches_.find(key);
    if (it == watches_.end()) return;
    entry = it->second;
  }
  entry->active.store(false);
  forget_watch(key, entry);
}

void EventLoop::end_watches(const void* owner) {
  std::vector<std::pair<WatchKey, std::shared_ptr<Watch>>> owned;
  {
    std::lock_guard lock{watch_mutex_};
    for (const auto& [key, entry] : watches_)
      if (entry->owner == owner) owned.emplace_back(key, entry);
  }
  for (auto& [key, entry] : owned) {
    entry->end();
    forget_watch(key, entry);
  }
}

void EventLoop::forget_watch(const WatchKey& key, const std::shared_ptr<Watch>& entry) {
  // The selector is the loop's: from anywhere else, the loop lets go of the registration in a job of its own.
  if (std::this_thread::get_id() != thread_ || !PyGILState_Check()) {
    post([this, key, entry](nb::handle) { forget_watch(key, entry); });
    return;
  }
  {
    std::lock_guard lock{watch_mutex_};
    auto it = watches_.find(key);
    if (it == watches_.end() || it->second != entry) return;  // registered anew since
    watches_.erase(it);
  }
  nb::object loop = open_loop();
  if (!loop.is_valid()) return;  // a closed loop let go of its readers already
  const bool reading = key.second == zt_core::SerialQueue::Interest::Read;
  PyObject* removed = PyObject_CallMethod(loop.ptr(), reading ? "remove_reader" : "remove_writer", "i", key.first);
  if (removed == nullptr)
    PyErr_Clear();  // a loop closing meanwhile
  else
    Py_DECREF(removed);
}

void EventLoop::drain_with(Job job) {
  {
    std::lock_guard lock{mutex_};
    if (closed_) return;
    jobs_.push_back(std::move(job));
    queued_.store(true, std::memory_order_release);
    if (draining_now_) return;  // the drain in progress takes it
    // The drain below takes this job and what it posts: none of them needs a wake-up.
    wake_pending_ = true;
  }
  drain();
}

std::optional<TaskLocals> TaskLocals::if_running() {
  static nb::handle get_running_loop_or_none = cached("asyncio", "_get_running_loop");
  if (get_running_loop_or_none().is_none()) return std::nullopt;
  return current();
}

TaskLocals TaskLocals::current() {
  static nb::handle copy_context = cached("contextvars", "copy_context");
  TaskLocals locals;
  locals.loop = EventLoop::running();
  locals.context = std::make_shared<PyRef>(PyRef::steal(copy_context().release().ptr()));
  return locals;
}

}  // namespace kestrelia::bridge
