// The live data loop: follows the market-data stream and hands the strategy each closed candle of a subscribed
// topic once and in order, and each datasource row as it comes. What a real service may send besides (rows of
// topics nobody subscribed to, repeated or late candles, rows that cannot be read) is skipped with a warning; a
// gap between two candles is filled from the history where the service has it. The candles that close at one
// time all reach the trader before the first of their callbacks, as in a backtest.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "data_callbacks.hpp"
#include "drivers.hpp"
#include "kestrelia/datasource/candle.hpp"
#include "kestrelia/datasource/datasource_error.hpp"
#include "kestrelia/datasource/topic.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/case.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::runtime::detail {

namespace live_data {

using zt_core::domain::exchanges::entities::Interval;
using zt_core::text::debug_str;
using zt_core::utils::time::DateTime;

// The most candles of a gap that are fetched from the history: the strategy's window holds no more.
constexpr std::uint64_t kMostGapCandles = 1000;

// A subscribed topic and, for a candle topic, where its stream stands.
struct LiveTopic {
  TopicInfo info;
  std::optional<Interval> interval;  // a candle topic's, when its name gives one
  std::optional<std::uint64_t> last;  // the start of the latest closed candle the strategy took
  std::size_t order = 0;              // its place in the run's topic list
};
using LiveTopics = std::map<std::string, LiveTopic, std::less<>>;

std::string time_text(std::uint64_t ms) {
  if (ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::to_string(ms);
  return zt_core::text::debug(DateTime{std::chrono::milliseconds{static_cast<std::int64_t>(ms)}});
}

DateTime date_time(std::uint64_t ms) {
  return DateTime{std::chrono::milliseconds{
      static_cast<std::int64_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()))}};
}

// The candle's start when the row reads as a checked candle, else what is wrong with it, naming the field.
Result<std::uint64_t> candle_start(const datasource::Row& row) {
  auto candle = datasource::read_candle(row);
  if (!candle) return std::unexpected(candle.error());
  return static_cast<std::uint64_t>(candle->start_ms);
}

// A candle row says whether its candle has closed in "confirm"; a row without it is closed, as own candle files
// and the backtest read the same rows.
Result<bool> is_closed(const datasource::Row& row) {
  const auto confirm = row.get("confirm");
  if (!confirm) return true;
  const std::string spelled = zt_core::text::ascii_lower(*confirm);
  if (spelled == "true") return true;
  if (spelled == "false") return false;
  return fail(fmt::format("field \"confirm\" is {}, neither \"true\" nor \"false\"", debug_str(*confirm)));
}

// When a topic's candle that starts at `start` closes; a row of a topic without an interval closes as it starts.
std::uint64_t closes_at(const LiveTopic& topic, std::uint64_t start) {
  return topic.interval ? candle_close(*topic.interval, start) : start;
}

// How many candles of `interval` start from `from` up to before `to`, bounded.
std::uint64_t candles_between(Interval interval, std::uint64_t from, std::uint64_t to) {
  std::uint64_t count = 0;
  for (std::uint64_t at = from; at < to && count <= kMostGapCandles; at = candle_close(interval, at)) ++count;
  return count;
}

class LiveFeed {
 public:
  LiveFeed(const Runtime& runtime, LiveTopics topics, std::string api_key, std::string api_secret,
           SharedRingBuffers buffers, datasource::DataSourceClient client)
      : runtime_{runtime},
        topics_{std::move(topics)},
        api_key_{std::move(api_key)},
        api_secret_{std::move(api_secret)},
        buffers_{std::move(buffers)},
        client_{std::move(client)},
        callbacks_{runtime.options().callback_timeout} {}

  asio::awaitable<Result<>> join_window();
  asio::awaitable<Result<>> on_row(const std::string& topic, const DataRow& row);
  // When the callbacks of the moment under way are due whether or not its other candles came.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> moment_deadline() const {
    return moment_ ? std::optional{moment_->deadline} : std::nullopt;
  }
  // The callbacks of the moment under way, in the run's topic order.
  asio::awaitable<Result<>> call_back_moment();

 private:
  // The candles that closed at one time: each has reached the trader, and their callbacks wait until every
  // candle topic due then has come (or the grace has passed, or a row of a later time comes), so that every
  // callback finds every pair at that moment's prices, as in a backtest.
  struct Moment {
    std::uint64_t close = 0;
    std::chrono::steady_clock::time_point deadline;
    std::vector<std::pair<LiveTopic*, DataRow>> candles;
  };
  [[nodiscard]] bool moment_complete() const;
  asio::awaitable<Result<>> call_back(LiveTopic& topic, const DataRow& row);

  asio::awaitable<Result<>> candle_row(LiveTopic& topic, const DataRow& row);
  asio::awaitable<Result<>> fill_gap(LiveTopic& topic, std::uint64_t from, std::uint64_t to);
  asio::awaitable<Result<>> take(LiveTopic& topic, std::uint64_t start, const DataRow& row);
  asio::awaitable<Result<>> update_trader(const LiveTopic& topic, std::uint64_t start, const DataRow& row);
  asio::awaitable<Result<>> datasource_row(const LiveTopic& topic, const DataRow& row);

  const Runtime& runtime_;
  LiveTopics topics_;
  std::string api_key_;
  std::string api_secret_;
  SharedRingBuffers buffers_;
  datasource::DataSourceClient client_;
  DataCallbacks callbacks_;
  std::optional<Moment> moment_;
};

// The stream goes on from the window: each candle topic's latest candle there is the last one taken, and every
// pair's trader price is its window's close before the first callback, so that a pair whose candle comes later in
// a moment is not at no price at all.
asio::awaitable<Result<>> LiveFeed::join_window() {
  std::vector<std::pair<LiveTopic*, DataRow>> latest;
  {
    auto buffers = co_await buffers_->lock();
    if (!buffers) co_return fail("cancelled");
    for (auto& [name, topic] : topics_) {
      if (!topic.info.candles || !topic.info.pair) continue;
      const auto buffer = (*buffers)->find(topic.info.key);
      if (buffer == (*buffers)->end() || buffer->second.buf.empty()) continue;
      const DataRow& row = buffer->second.buf.back();
      const auto start = candle_start(*row);
      if (!start) continue;
      topic.last = *start;
      latest.emplace_back(&topic, row);
    }
  }
  // Shorter intervals first, as the backtest hands a moment's candles to the trader.
  std::stable_sort(latest.begin(), latest.end(), [](const auto& a, const auto& b) {
    const auto length = [](const LiveTopic& topic) {
      return topic.interval ? interval_milliseconds(*topic.interval) : 0;
    };
    return length(*a.first) < length(*b.first);
  });
  for (const auto& [topic, row] : latest)
    if (auto updated = co_await update_trader(*topic, *topic->last, row); !updated) co_return updated;
  co_return Result<>{};
}

asio::awaitable<Result<>> LiveFeed::on_row(const std::string& name, const DataRow& row) {
  // The placeholder of a service error (a refused subscription, say) ends the run, saying why, once the moment
  // under way has been called back.
  if (name == datasource::kInvalidTopic) {
    if (auto called = co_await call_back_moment(); !called) co_return called;
    const auto text = row->get(datasource::kServiceErrorField);
    const std::string cause = text ? datasource::DatasourceError::plain_text(*text) : "(without a text)";
    ZT_LOG_ERROR(kLogTarget, "[Runtime] The data service sent an error: {}", cause);
    co_return fail("[Runtime] The data service sent an error: " + cause);
  }
  const auto found = topics_.find(name);
  if (found == topics_.end()) {
    ZT_LOG_WARN(kLogTarget, "[Runtime] Skipped a row of {}: the run did not subscribe to that topic",
                debug_str(name));
    co_return Result<>{};
  }
  LiveTopic& topic = found->second;
  if (!topic.info.candles) {
    if (auto called = co_await call_back_moment(); !called) co_return called;
    co_return co_await datasource_row(topic, row);
  }
  co_return co_await candle_row(topic, row);
}

asio::awaitable<Result<>> LiveFeed::candle_row(LiveTopic& topic, const DataRow& row) {
  if (!topic.info.pair) co_return std::unexpected(topic.info.pair.error());
  const auto closed = is_closed(*row);
  if (!closed) {
    ZT_LOG_WARN(kLogTarget, "[Runtime] Skipped a row of {}: {}", debug_str(topic.info.topic), closed.error().message());
    co_return Result<>{};
  }
  const auto start = candle_start(*row);
  if (!start) {
    ZT_LOG_WARN(kLogTarget, "[Runtime] Skipped a row of {}: {}", debug_str(topic.info.topic), start.error().message());
    co_return Result<>{};
  }
  if (topic.last && *start <= *topic.last) {
    // A service replays its latest candles after a reconnection, and may repeat or reorder any of them.
    const char* what = !*closed ? "a forming candle" : *start == *topic.last ? "a repeated candle" : "a late candle";
    ZT_LOG_WARN(kLogTarget, "[Runtime] Skipped {} of {} that started at {}: the latest candle taken started at {}",
                what, debug_str(topic.info.topic), time_text(*start), time_text(*topic.last));
    co_return Result<>{};
  }
  // A row of another time ends the moment under way.
  const std::uint64_t closes = closes_at(topic, *start);
  if (moment_ && (!*closed || moment_->close != closes))
    if (auto called = co_await call_back_moment(); !called) co_return called;
  // A candle still forming only refreshes the trader's market data.
  if (!*closed) co_return co_await update_trader(topic, *start, row);
  if (topic.last && topic.interval) {
    const std::uint64_t expected = candle_close(*topic.interval, *topic.last);
    if (*start > expected)
      if (auto filled = co_await fill_gap(topic, expected, *start); !filled) co_return filled;
  }
  co_return co_await take(topic, *start, row);
}

// The candles from `from` up to before `to` never came: they are asked of the history, and those it has are taken
// in order before the candle at `to`.
asio::awaitable<Result<>> LiveFeed::fill_gap(LiveTopic& topic, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t missing = candles_between(*topic.interval, from, to);
  ZT_LOG_WARN(kLogTarget, "[Runtime] The stream of {} skipped {}{} candles from {} to before {}: asking the history",
              debug_str(topic.info.topic), missing > kMostGapCandles ? "more than " : "",
              std::min(missing, kMostGapCandles), time_text(from), time_text(to));
  const std::uint64_t asked = std::min(missing, kMostGapCandles);
  const std::span<const std::string> one{&topic.info.topic, 1};
  // Anchored at the next candle's start: the candles that closed by then, and one more for a service that
  // reads the anchor as "started by".
  auto reply = co_await client_.retrieve_historical_candles(one, asked + 1, date_time(to), api_key_, api_secret_);
  if (!reply) {
    ZT_LOG_WARN(kLogTarget, "[Runtime] The history did not give the missing candles of {}: {}",
                debug_str(topic.info.topic), reply.error().message());
    co_return Result<>{};
  }
  std::vector<std::pair<std::uint64_t, DataRow>> found;
  if (const auto rows = reply->find(topic.info.topic); rows != reply->end()) {
    for (const DataRow& row : rows->second) {
      const auto start = candle_start(*row);
      if (!start) {
        ZT_LOG_WARN(kLogTarget, "[Runtime] Skipped a history row of {}: {}", debug_str(topic.info.topic),
                    start.error().message());
        continue;
      }
      if (*start >= from && *start < to && candle_close(*topic.interval, *start) <= to) found.emplace_back(*start, row);
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint64_t taken = 0;
  for (const auto& [start, row] : found) {
    if (topic.last && start <= *topic.last) continue;
    if (auto took = co_await take(topic, start, row); !took) co_return took;
    ++taken;
  }
  if (taken < missing)
    ZT_LOG_WARN(kLogTarget, "[Runtime] {} of the missing candles of {} are not in the history either: the stream "
                "goes on without them", missing - taken, debug_str(topic.info.topic));
  co_return Result<>{};
}

asio::awaitable<Result<>> LiveFeed::update_trader(const LiveTopic& topic, std::uint64_t start, const DataRow& row) {
  // The trader orders a pair's candles by when they close, as in a backtest.
  const std::uint64_t closes = closes_at(topic, start);
  if (auto pending = runtime_.strategy_update_unless_served(row, *topic.info.pair, date_time(closes))) {
    Result<> updated = co_await std::move(*pending);
    // A row the trader refused is warned about, naming its topic, and the run goes on with the next one; only a
    // failure to reach the strategy at all ends it.
    if (!updated && updated.error().find_payload<RefusedByStrategy>()) {
      ZT_LOG_WARN(kLogTarget, "[Runtime] The trader refused a row of {}: {}", debug_str(topic.info.topic),
                  updated.error().message());
      co_return Result<>{};
    }
    if (!updated) co_return updated;
  }
  co_return Result<>{};
}

asio::awaitable<Result<>> LiveFeed::take(LiveTopic& topic, std::uint64_t start, const DataRow& row) {
  topic.last = start;
  if (auto updated = co_await update_trader(topic, start, row); !updated) co_return updated;
  const std::uint64_t closes = closes_at(topic, start);
  if (moment_ && moment_->close != closes)
    if (auto called = co_await call_back_moment(); !called) co_return called;
  if (!moment_) moment_ = Moment{closes, std::chrono::steady_clock::now() + runtime_.options().live_moment_grace, {}};
  moment_->candles.emplace_back(&topic, row);
  if (moment_complete()) co_return co_await call_back_moment();
  co_return Result<>{};
}

// Complete when no candle topic's next candle closes at the moment's time: each has come, or is not due then.
bool LiveFeed::moment_complete() const {
  for (const auto& [name, topic] : topics_) {
    if (!topic.info.candles || !topic.interval || !topic.last) continue;
    const std::uint64_t next_start = candle_close(*topic.interval, *topic.last);
    if (candle_close(*topic.interval, next_start) == moment_->close) return false;
  }
  return true;
}

asio::awaitable<Result<>> LiveFeed::call_back_moment() {
  if (!moment_) co_return Result<>{};
  auto candles = std::move(moment_->candles);
  moment_.reset();
  std::stable_sort(candles.begin(), candles.end(),
                   [](const auto& a, const auto& b) { return a.first->order < b.first->order; });
  for (auto& [topic, row] : candles)
    if (auto called = co_await call_back(*topic, row); !called) co_return called;
  co_return Result<>{};
}

asio::awaitable<Result<>> LiveFeed::call_back(LiveTopic& topic, const DataRow& row) {
  // Free nearly always: only the initial window's load holds it long, and that ends before rows flow.
  auto buffers = buffers_->try_lock();
  if (!buffers) buffers = co_await buffers_->lock();
  if (!buffers) co_return fail("cancelled");
  const auto buffer = (*buffers)->find(topic.info.key);
  if (buffer == (*buffers)->end()) co_return fail("init");
  buffer->second.push(row);
  co_await callbacks_.run("on_candle_closed", [&] {
    return runtime_.handler().on_candle_closed(runtime_.strategy_request_fn(), topic.info.key, *topic.info.pair,
                                               callback_rows(topic.info.key, buffer->second));
  });
  co_return Result<>{};
}

// The map is locked twice, briefly: the callback runs without the lock.
asio::awaitable<Result<>> LiveFeed::datasource_row(const LiveTopic& topic, const DataRow& row) {
  RowsByTopic rows;
  {
    auto buffers = co_await buffers_->lock();
    if (!buffers) co_return fail("cancelled");
    const auto buffer = (*buffers)->find(topic.info.key);
    if (buffer == (*buffers)->end()) co_return fail("init");
    buffer->second.push(row);
    rows = callback_rows(topic.info.key, buffer->second);
  }
  ZT_LOG_DEBUG(kLogTarget, "Calling on datasource: {}", topic.info.topic);
  co_await callbacks_.run("on_datasource_interval", [&] {
    return runtime_.handler().on_datasource_interval(runtime_.strategy_request_fn(), topic.info.key, std::move(rows));
  });
  co_return Result<>{};
}

LiveTopics describe_live_topics(const std::vector<std::string>& topics) {
  LiveTopics described;
  for (const std::string& name : topics) {
    LiveTopic topic{describe_topic(name), std::nullopt, std::nullopt, described.size()};
    if (topic.info.candles)
      if (auto interval = datasource::parse_topic_interval(name)) topic.interval = *interval;
    described.insert_or_assign(name, std::move(topic));
  }
  return described;
}

}  // namespace live_data

void join_live_window(const std::string& topic, zt_core::utils::time::DateTime now, std::size_t count,
                      datasource::TopicRows& rows) {
  using namespace live_data;
  const auto interval = datasource::parse_topic_interval(topic);
  const auto by = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count()));
  std::vector<std::pair<std::uint64_t, DataRow>> kept;
  for (DataRow& row : rows) {
    const auto start = candle_start(*row);
    if (!start) {
      ZT_LOG_WARN(kLogTarget, "[Runtime] Skipped a history row of {}: {}", debug_str(topic), start.error().message());
      continue;
    }
    // The candle still forming, which a service that reads its anchor as "started by" hands back, comes from
    // the stream once it closes.
    if (interval && candle_close(*interval, *start) > by) continue;
    kept.emplace_back(*start, std::move(row));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  kept.erase(std::unique(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             kept.end());
  if (count > 0 && kept.size() > count) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(count));
  if (kept.size() < count)
    ZT_LOG_WARN(kLogTarget, "[Runtime] The initial window of {} holds {} closed candles, fewer than the {} asked for",
                debug_str(topic), kept.size(), count);
  rows.clear();
  for (auto& [start, row] : kept) rows.push_back(std::move(row));
}

asio::awaitable<Result<>> follow_live_data(const Runtime& runtime, std::vector<std::string> topics,
                                           std::string api_key, std::string api_secret, SharedRingBuffers buffers,
                                           datasource::DataSourceClient client) {
  using namespace live_data;
  LiveFeed feed{runtime, describe_live_topics(topics), api_key, api_secret, std::move(buffers), client};
  if (auto joined = co_await feed.join_window(); !joined) co_return joined;
  ZT_LOG_INFO(kLogTarget, "[Runtime] Initializing connection to websocket.");
  auto stream = co_await client.subscribe_persist(std::move(api_key), std::move(api_secret), topics);
  if (!stream) co_return std::unexpected(stream.error().into_error());
  for (;;) {
    datasource::StreamItem item;
    if (const auto deadline = feed.moment_deadline()) {
      // The moment's other candles are awaited until its grace passes. The stream is read by a task of its own
      // (see start.cpp), so a read that loses the race leaves it as it was.
      using namespace asio::experimental::awaitable_operators;
      asio::steady_timer timer{co_await asio::this_coro::executor, *deadline};
      auto first = co_await (stream->next() || timer.async_wait(asio::use_awaitable));
      if (first.index() == 1) {
        if (auto called = co_await feed.call_back_moment(); !called) co_return called;
        continue;
      }
      item = std::move(std::get<0>(first));
    } else {
      item = co_await stream->next();
    }
    if (!item) continue;  // a control frame, an unreadable one (warned about), or a reconnection
    ZT_LOG_DEBUG(kLogTarget, "{}", zt_core::text::dbg(item->row));
    if (auto handled = co_await feed.on_row(item->topic, item->row); !handled) co_return handled;
  }
}

}  // namespace kestrelia::runtime::detail
