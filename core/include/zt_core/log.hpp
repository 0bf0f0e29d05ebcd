// The logging facade: levels, per-target filtering, structured fields and pluggable sinks. Messages are built
// only when enabled(level, target) says someone listens, so a disabled record costs one atomic load.
//
//   ZT_LOG_INFO("kestrelia::runtime", "[Runtime] Starting {} Runtime on {}", mode, exchange);
//   zt_core::log::emit({Level::Warn, "bybit", "", {{"message", "lagged"}, {"count", "3"}}});
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace zt_core::log {

// Ordered by verbosity: a filter at Info lets Error, Warn and Info through.
enum class Level : unsigned char { Off = 0, Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level) noexcept;

struct Field {
  std::string name;
  std::string value;
};

struct Record {
  Level level = Level::Info;
  std::string target;
  std::string message;  // may be empty when the text comes from a "message" field
  std::vector<Field> fields;
  // Lines that belong under the text, such as a traceback: a sink shows them after it, on lines of their own.
  // Not part of text().
  std::string detail;

  // The record's text: the message (or the "message" field, unchanged), then each other field as
  // ` name="value"` with Rust's debug escapes (quotes, backslashes, \t \r \n \0, \u{..} for other controls).
  std::string text() const;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

// Filtering. A target's level is the one set for the longest configured prefix of it that ends at a "::"
// boundary ("kestrelia" covers "kestrelia::runtime" but not "kestrelia_x"); otherwise the default level.
void set_default_level(Level level);
void set_target_level(std::string target, Level level);
void reset_filter(Level default_level = Level::Off);
// Replaces the default level and every target level in one step, so no record sees a half-built filter.
void set_filter(Level default_level, std::vector<std::pair<std::string, Level>> targets);
bool enabled(Level level, std::string_view target) noexcept;

void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const std::shared_ptr<Sink>& sink);

// Sends a record to every sink if its level is enabled for its target.
void emit(Record record);
void emit_message(Level level, std::string_view target, std::string message);

// Keeps every record it receives; for tests.
class CaptureSink : public Sink {
 public:
  void write(const Record& record) override;
  std::vector<Record> records() const;
  // Texts of the captured records, in order.
  std::vector<std::string> texts() const;
  bool contains(std::string_view fragment) const;
  void clear();

 private:
  struct State;
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
};

// Installs a CaptureSink and sets `level` for `target` for the lifetime of the guard.
class ScopedCapture {
 public:
  explicit ScopedCapture(std::string target = "", Level level = Level::Trace);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  CaptureSink& sink() noexcept { return *sink_; }

 private:
  std::shared_ptr<CaptureSink> sink_;
};

}  // namespace zt_core::log

#define ZT_LOG(level, target, ...)                                                            \
  do {                                                                                        \
    if (::zt_core::log::enabled((level), (target)))                                           \
      ::zt_core::log::emit_message((level), (target), ::fmt::format(__VA_ARGS__));            \
  } while (false)
#define ZT_LOG_ERROR(target, ...) ZT_LOG(::zt_core::log::Level::Error, target, __VA_ARGS__)
#define ZT_LOG_WARN(target, ...) ZT_LOG(::zt_core::log::Level::Warn, target, __VA_ARGS__)
#define ZT_LOG_INFO(target, ...) ZT_LOG(::zt_core::log::Level::Info, target, __VA_ARGS__)
#define ZT_LOG_DEBUG(target, ...) ZT_LOG(::zt_core::log::Level::Debug, target, __VA_ARGS__)
#define ZT_LOG_TRACE(target, ...) ZT_LOG(::zt_core::log::Level::Trace, target, __VA_ARGS__)
