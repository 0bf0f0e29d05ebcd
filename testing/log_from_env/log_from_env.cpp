// Compiled into every C++ test program: KESTRELIA_TEST_LOG=<level> (error, warn, info, debug or trace) prints
// every record at that level and above to stderr, so what the tests log can be read or searched (for a secret
// that must never reach a record, say). Unset, the tests log nothing. A test's own capture adds to it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include <gtest/gtest.h>

#include "zt_core/log.hpp"

namespace {

using zt_core::log::Level;

class StderrSink final : public zt_core::log::Sink {
 public:
  void write(const zt_core::log::Record& record) override {
    const std::string text = record.text();
    std::lock_guard lock{mutex_};
    std::fprintf(stderr, "[%s %s] %s\n", std::string{zt_core::log::level_name(record.level)}.c_str(),
                 record.target.c_str(), text.c_str());
    if (!record.detail.empty()) std::fprintf(stderr, "%s\n", record.detail.c_str());
  }

 private:
  std::mutex mutex_;
};

Level parse(std::string_view text) {
  for (const Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    std::string_view name = zt_core::log::level_name(level);
    if (text.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < text.size(); ++i)
      same = same && (text[i] | 0x20) == (name[i] | 0x20);
    if (same) return level;
  }
  return Level::Off;
}

// Installed when the tests start, not during static initialisation, where the log's own globals may not exist yet.
class LogFromEnv final : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* value = std::getenv("KESTRELIA_TEST_LOG");
    const Level level = value == nullptr ? Level::Off : parse(value);
    if (level == Level::Off) return;
    zt_core::log::set_default_level(level);
    zt_core::log::add_sink(std::make_shared<StderrSink>());
  }
};

[[maybe_unused]] ::testing::Environment* const kLogFromEnv = ::testing::AddGlobalTestEnvironment(new LogFromEnv);

}  // namespace
