// The logging facade. Filter and sink list are immutable snapshots swapped atomically, so enabled() and emit()
// never take a lock.
#include "zt_core/log.hpp"
#include "zt_core/immortal.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "zt_core/text/debug.hpp"

namespace zt_core::log {

namespace {

struct Filter {
  Level default_level = Level::Off;
  std::map<std::string, Level, std::less<>> targets;

  Level level_for(std::string_view target) const {
    // Longest configured prefix ending at a "::" boundary wins.
    std::string_view probe = target;
    for (;;) {
      if (auto it = targets.find(probe); it != targets.end()) return it->second;
      auto cut = probe.rfind("::");
      if (cut == std::string_view::npos) break;
      probe = probe.substr(0, cut);
    }
    if (auto it = targets.find(std::string_view{}); it != targets.end() && !target.empty()) return it->second;
    return default_level;
  }
};

using Sinks = std::vector<std::shared_ptr<Sink>>;

// Immortal: I/O threads may still log while static destructors run at process exit.
Immortal<std::atomic<std::shared_ptr<const Filter>>> g_filter_held{std::make_shared<const Filter>()};
Immortal<std::atomic<std::shared_ptr<const Sinks>>> g_sinks_held{std::make_shared<const Sinks>()};
Immortal<std::mutex> g_writers_held;  // serialises the read-modify-write of the two snapshots
auto& g_filter = *g_filter_held;
auto& g_sinks = *g_sinks_held;
auto& g_writers = *g_writers_held;
// The highest level the filter enables for any target, beside it: most checks on a hot path are for a level
// nobody enabled, and they end on this one plain load instead of the snapshot's reference count, a line every
// logging thread writes to.
std::atomic<Level> g_max_level{Level::Off};

void publish(Filter filter) {
  Level max_level = filter.default_level;
  for (const auto& [_, level] : filter.targets) max_level = std::max(max_level, level);
  g_filter.store(std::make_shared<const Filter>(std::move(filter)));
  // After the filter: whoever sees a raised level also sees the targets that raised it.
  g_max_level.store(max_level, std::memory_order_release);
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Off: return "OFF";
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

std::string Record::text() const {
  std::string out = message;
  for (const auto& field : fields) {
    if (field.name == "message") {
      out += field.value;
      continue;
    }
    if (!out.empty()) out.push_back(' ');
    out += field.name;
    out += '=';
    // Quoted with Rust's debug escapes: a line break or control character in a value (a reply body, say)
    // can never split or forge a log line.
    text::append_debug_str(out, field.value);
  }
  return out;
}

void set_default_level(Level level) {
  std::lock_guard lock{g_writers};
  Filter next = *g_filter.load();
  next.default_level = level;
  publish(std::move(next));
}

void set_target_level(std::string target, Level level) {
  std::lock_guard lock{g_writers};
  Filter next = *g_filter.load();
  next.targets[std::move(target)] = level;
  publish(std::move(next));
}

void reset_filter(Level default_level) {
  std::lock_guard lock{g_writers};
  Filter next;
  next.default_level = default_level;
  publish(std::move(next));
}

void set_filter(Level default_level, std::vector<std::pair<std::string, Level>> targets) {
  std::lock_guard lock{g_writers};
  Filter next;
  next.default_level = default_level;
  for (auto& [target, level] : targets) next.targets[std::move(target)] = level;
  publish(std::move(next));
}

bool enabled(Level level, std::string_view target) noexcept {
  if (level == Level::Off || level > g_max_level.load(std::memory_order_acquire)) return false;
  return level <= g_filter.load(std::memory_order_acquire)->level_for(target);
}

void add_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock{g_writers};
  auto next = std::make_shared<Sinks>(*g_sinks.load());
  next->push_back(std::move(sink));
  g_sinks.store(std::move(next));
}

void remove_sink(const std::shared_ptr<Sink>& sink) {
  std::lock_guard lock{g_writers};
  auto next = std::make_shared<Sinks>(*g_sinks.load());
  std::erase(*next, sink);
  g_sinks.store(std::move(next));
}

void emit(Record record) {
  if (!enabled(record.level, record.target)) return;
  auto sinks = g_sinks.load(std::memory_order_acquire);
  for (const auto& sink : *sinks) sink->write(record);
}

void emit_message(Level level, std::string_view target, std::string message) {
  emit(Record{level, std::string{target}, std::move(message), {}});
}

struct CaptureSink::State {
  mutable std::mutex mutex;
  std::vector<Record> records;
};

std::shared_ptr<CaptureSink::State> CaptureSink::make_state() { return std::make_shared<State>(); }

void CaptureSink::write(const Record& record) {
  std::lock_guard lock{state_->mutex};
  state_->records.push_back(record);
}

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock{state_->mutex};
  return state_->records;
}

std::vector<std::string> CaptureSink::texts() const {
  std::vector<std::string> out;
  for (const auto& r : records()) out.push_back(r.text());
  return out;
}

bool CaptureSink::contains(std::string_view fragment) const {
  std::lock_guard lock{state_->mutex};
  return std::any_of(state_->records.begin(), state_->records.end(),
                     [&](const Record& r) { return r.text().find(fragment) != std::string::npos; });
}

void CaptureSink::clear() {
  std::lock_guard lock{state_->mutex};
  state_->records.clear();
}

namespace {
// The filter a ScopedCapture replaced, restored when it ends. Captures do not nest across threads.
std::shared_ptr<const Filter> g_saved_filter;
}  // namespace

ScopedCapture::ScopedCapture(std::string target, Level level) : sink_{std::make_shared<CaptureSink>()} {
  {
    std::lock_guard lock{g_writers};
    g_saved_filter = g_filter.load();
  }
  set_target_level(std::move(target), level);
  add_sink(sink_);
}

ScopedCapture::~ScopedCapture() {
  remove_sink(sink_);
  std::lock_guard lock{g_writers};
  if (g_saved_filter) g_filter.store(std::move(g_saved_filter));
}

}  // namespace zt_core::log
