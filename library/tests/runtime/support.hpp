// Test support of the runtime: a fake market-data service over the fake HTTP server (candle series answered
// the way the service anchors them, datasource series whole), a temporary working directory, a thread-safe event
// log for callbacks, and log helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <fmt/format.h>

#include "kestrelia/runtime/runtime.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/log.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

// How a service reads the anchor ("start") of a candle request: the latest `count` candles that closed by it, as
// the README asks, or that started by it, which may hand back a candle that closes after it.
enum class Anchor { ClosedBy, StartedBy };

// The service's candle series and datasource series, by topic as configured ("...|Normalized").
class FakeDataService {
 public:
  explicit FakeDataService(Anchor anchor) : FakeDataService{} { anchor_ = anchor; }
  FakeDataService() : env_{"DATASOURCE_RESTFUL_HOST", server_.base_url()} {
    server_.route("GET", "/historical_candles_normalized", [this](const zt_testing::RecordedRequest& request) {
      return answer(request, true);
    });
    server_.route("GET", "/historical_data_normalized", [this](const zt_testing::RecordedRequest& request) {
      return answer(request, false);
    });
  }

  void add_candles(const std::string& topic, std::vector<Fields> rows) { set(candles_, topic, std::move(rows)); }
  // Candles the history holds only once the first candle request (the initial window's) has been answered.
  void add_candles_later(const std::string& topic, std::vector<Fields> rows) {
    std::lock_guard lock{mutex_};
    later_[topic] = std::move(rows);
  }
  void add_data(const std::string& topic, std::vector<Fields> rows) { set(data_, topic, std::move(rows)); }
  // Requests of `path` after the first `skip` get this body instead.
  void override_reply(std::string path, std::string body, std::size_t skip = 0) {
    std::lock_guard lock{mutex_};
    overrides_[std::move(path)] = {Override{std::move(body), skip}};
  }
  // The `times` candle requests after the first `skip` (the window's) fail with `status` and `body`, after
  // `delay`; the later ones are answered as usual, or as the next failure queued says (its `skip` counted from
  // the end of this one).
  void fail_candles(std::size_t times, unsigned status, std::string body,
                    std::chrono::milliseconds delay = std::chrono::milliseconds{0}, std::size_t skip = 1) {
    std::lock_guard lock{mutex_};
    overrides_["/historical_candles_normalized"].push_back(Override{std::move(body), skip, status, times, delay});
  }
  // The candle requests after the first `skip` are answered as usual, each after `delay`.
  void slow_candles(std::chrono::milliseconds delay, std::size_t skip = 1) {
    std::lock_guard lock{mutex_};
    overrides_["/historical_candles_normalized"] = {Override{{}, skip, 200, kAlways, delay, true}};
  }
  // The most candles one reply holds (the latest of those asked for), as a service caps its pages.
  void limit_candles(std::size_t most) {
    std::lock_guard lock{mutex_};
    most_ = most;
  }

  zt_testing::FakeHttpServer& server() { return server_; }
  // The queries of one path, in order ("topics=...&count=...&start=...", decoded).
  std::vector<std::string> queries(std::string_view path) const {
    std::vector<std::string> out;
    for (const auto& request : server_.requests())
      if (request.path == path) out.push_back(decode(request.query));
    return out;
  }

  static std::string decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(std::string{text.substr(i + 1, 2)}, nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  }

 private:
  using Series = std::map<std::string, std::vector<Fields>>;

  void set(Series& series, const std::string& topic, std::vector<Fields> rows) {
    std::lock_guard lock{mutex_};
    series[topic] = std::move(rows);
  }

  static std::optional<std::string> parameter(std::string_view query, std::string_view name) {
    const std::string decoded = decode(query);
    std::string_view rest = decoded;
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      if (pair.substr(0, name.size()) == name && pair.size() > name.size() && pair[name.size()] == '=')
        return std::string{pair.substr(name.size() + 1)};
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
  }

  static std::uint64_t start_of(const Fields& row) {
    for (const auto& [name, value] : row)
      if (name == "start") return std::stoull(value);
    return 0;
  }

  // When a candle of the topic's interval ("candles-1h-...") starting at `start` closes: a month's at the same
  // day of the next calendar month, any other after its length.
  static std::uint64_t close_of(const std::string& topic, std::uint64_t start) {
    using namespace std::chrono;
    const std::string interval = topic.substr(8, topic.find('-', 8) - 8);
    if (interval == "1M") {
      const sys_time<milliseconds> time{milliseconds{start}};
      const sys_days day = floor<days>(time);
      return static_cast<std::uint64_t>(
          (sys_days{year_month_day{day} + months{1}} + (time - day)).time_since_epoch().count());
    }
    static const std::map<std::string, std::uint64_t> kMinutes = {
        {"1m", 1},    {"3m", 3},     {"5m", 5},      {"15m", 15},   {"30m", 30},        {"1h", 60},
        {"2h", 120},  {"4h", 240},   {"6h", 360},    {"12h", 720},  {"1d", 1440},       {"3d", 3 * 1440},
        {"1w", 10080}};
    return start + kMinutes.at(interval) * 60'000;
  }

  static void append_row(std::string& out, const Fields& row) {
    out += '{';
    for (std::size_t i = 0; i < row.size(); ++i)
      out += fmt::format("{}\"{}\":\"{}\"", i ? "," : "", row[i].first, row[i].second);
    out += '}';
  }

  // Candles: the latest `count` that closed by `start`, or started by it, as the service reads its anchor (or
  // the latest `count` without it), oldest first.
  zt_testing::FakeReply answer(const zt_testing::RecordedRequest& request, bool candles) {
    std::lock_guard lock{mutex_};
    if (request.header("x-kestrelia-api-key") != "data-key" || request.header("x-kestrelia-api-secret") != "data-secret")
      return zt_testing::FakeReply::json(R"({"_error":"unauthorised"})", 401);
    std::chrono::milliseconds delay{0};
    if (candles && ++candle_requests_ == 2) {
      for (auto& [topic, rows] : later_) {
        auto& series = candles_[topic];
        series.insert(series.end(), rows.begin(), rows.end());
        std::stable_sort(series.begin(), series.end(),
                         [](const Fields& a, const Fields& b) { return start_of(a) < start_of(b); });
      }
      later_.clear();
    }
    if (auto over = overrides_.find(request.path); over != overrides_.end() && !over->second.empty()) {
      Override o = over->second.front();
      if (over->second.front().skip > 0) {
        --over->second.front().skip;
      } else {
        if (o.times != kAlways && --over->second.front().times == 0) over->second.pop_front();
        delay = o.delay;
        if (!o.pass) {
          auto reply = o.status == 200 ? zt_testing::FakeReply::json(o.body)
                                       : zt_testing::FakeReply::text(o.body, o.status);
          reply.delay = delay;
          return reply;
        }
      }
    }
    auto topics = zt_core::json::from_str<std::vector<std::string>>(parameter(request.query, "topics").value_or(""));
    if (!topics) return zt_testing::FakeReply::json(R"({"_error":"bad topics"})", 400);
    std::string body = "{";
    bool first = true;
    for (const std::string& topic : *topics) {
      const Series& series = candles ? candles_ : data_;
      auto rows = series.contains(topic) ? series.at(topic) : std::vector<Fields>{};
      if (candles) {
        if (auto start = parameter(request.query, "start")) {
          const std::uint64_t anchor = std::stoull(*start);
          std::erase_if(rows, [&](const Fields& row) {
            return (anchor_ == Anchor::ClosedBy ? close_of(topic, start_of(row)) : start_of(row)) > anchor;
          });
        }
        const std::size_t count = std::min<std::size_t>(std::stoull(parameter(request.query, "count").value_or("0")), most_);
        if (rows.size() > count) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(count));
      }
      body += fmt::format("{}\"{}\":[", first ? "" : ",", topic);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) body += ',';
        append_row(body, rows[i]);
      }
      body += ']';
      first = false;
    }
    body += '}';
    auto reply = zt_testing::FakeReply::json(std::move(body));
    reply.delay = delay;
    return reply;
  }

  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEnv env_;
  mutable std::mutex mutex_;
  Anchor anchor_ = Anchor::ClosedBy;
  Series candles_;
  Series data_;
  static constexpr std::size_t kAlways = static_cast<std::size_t>(-1);
  struct Override {
    std::string body;
    std::size_t skip = 0;
    unsigned status = 200;
    std::size_t times = kAlways;
    std::chrono::milliseconds delay{0};
    bool pass = false;  // the usual answer, only late
  };
  std::map<std::string, std::deque<Override>> overrides_;
  std::size_t most_ = static_cast<std::size_t>(-1);
  Series later_;
  std::size_t candle_requests_ = 0;
};

// The backtest writes performance.json into the working directory: each test gets a fresh one.
class ScopedWorkingDirectory {
 public:
  ScopedWorkingDirectory() : previous_{std::filesystem::current_path()} {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            fmt::format("kestrelia-runtime-{}-{}", ::getpid(), counter.fetch_add(1));
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
  }
  ~ScopedWorkingDirectory() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// What the callbacks saw, in order; callbacks run on the runtime's threads.
class EventLog {
 public:
  void add(std::string event) {
    std::lock_guard lock{mutex_};
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock{mutex_};
    return events_;
  }
  std::size_t count(std::string_view prefix) const {
    std::lock_guard lock{mutex_};
    return std::count_if(events_.begin(), events_.end(),
                         [&](const std::string& e) { return e.substr(0, prefix.size()) == prefix; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Drops the runtime and waits until no background task of any runtime is left, so that none outlives the test
// (and the process's static objects).
// The candle topic the runtime tests subscribe to, the start of their first candle and a candle's length.
inline const std::string kCandles = "candles-1m-BTC/USDT-bybit|Normalized";
inline constexpr std::int64_t kT0 = 1'700'000'000'000;  // ms
inline constexpr std::int64_t kMinute = 60'000;

inline void settle(std::optional<runtime::Runtime>& runtime) {
  runtime.reset();
  EXPECT_TRUE(zt_testing::wait_until([] { return runtime::background_tasks() == 0; }));
}
inline void settle(runtime::Runtime&& runtime) {
  { auto gone = std::move(runtime); }
  EXPECT_TRUE(zt_testing::wait_until([] { return runtime::background_tasks() == 0; }));
}

inline bool logged(const zt_core::log::CaptureSink& sink, zt_core::log::Level level, std::string_view text) {
  for (const auto& record : sink.records())
    if (record.level == level && record.text() == text) return true;
  return false;
}

inline std::size_t count_logged(const zt_core::log::CaptureSink& sink, std::string_view text) {
  std::size_t count = 0;
  for (const auto& record : sink.records()) count += record.text() == text;
  return count;
}

// "close" values of the rows, oldest first: "100,101,102".
inline std::string closes(const datasource::TopicRows& rows) {
  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += ',';
    out += std::string{row->get("close").value_or(row->get("rate").value_or("?"))};
  }
  return out;
}

// Ctrl-C, taken by a thread of the test program's own. The engine's threads leave the process's signals to the
// program's threads, and the test's thread waits for the run in block_on, on a futex, where ThreadSanitizer holds
// a signal back until the thread wakes. This thread waits where a signal is handed over at once.
class CtrlC {
 public:
  CtrlC() : taker_{[this] {
    std::unique_lock lock{mutex_};
    ended_.wait(lock, [this] { return end_; });
  }} {}
  ~CtrlC() {
    {
      std::lock_guard lock{mutex_};
      end_ = true;
    }
    ended_.notify_one();
    taker_.join();
  }
  CtrlC(const CtrlC&) = delete;
  CtrlC& operator=(const CtrlC&) = delete;

  void send() { ::pthread_kill(taker_.native_handle(), SIGINT); }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool end_ = false;
  std::thread taker_;
};

}  // namespace kestrelia::testing
