// The live data loop: follows the market-data stream and hands the strategy each closed candle of a subscribed
// topic once and in order, and each datasource row as it comes. What a real service may send besides (rows of
// topics nobody subscribed to, repeated or late candles, rows that cannot be read) is skipped with a warning; a
// gap between two candles is asked of the history off the loop, while the other topics go on. The candles that
// close at one time all reach the trader before the first of their callbacks, as in a backtest; a datasource row
// that comes while they wait for a pair is called back after them.
#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "data_callbacks.hpp"
#include "drivers.hpp"
#include "kestrelia/datasource/candle.hpp"
#include "kestrelia/datasource/datasource_error.hpp"
#include "kestrelia/datasource/topic.hpp"
#include "live_gaps.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/event.hpp"
#include "zt_core/text/case.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::runtime::detail {

namespace live_data {

using zt_core::domain::exchanges::entities::Interval;
using zt_core::text::debug_str;
using zt_core::utils::time::DateTime;
using SteadyTime = std::chrono::steady_clock::time_point;

// A subscribed topic and, for a candle topic, where its stream stands.
struct LiveTopic {
  TopicInfo info;
  std::optional<Interval> interval;  // a candle topic's, when its name gives one
  std::optional<std::uint64_t> last;  // the start of the latest closed candle the strategy took
  std::size_t order = 0;              // its place in the run's topic list
  // While the history is asked for what the stream skipped, the topic's rows that come meanwhile wait here, in
  // order, and are taken after the gap.
  bool fetching = false;
  std::deque<DataRow> held;
  // The end of the latest gap asked of the history: what it lacked is given up, and the stream goes on from here.
  std::uint64_t resume = 0;
  // Candles the service gave for the initial window that the local clock had not closed yet: from `from` up to
  // the one closing at `to`, asked of the history at `due` unless the stream brings them first.
  struct Owed {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    SteadyTime due;
  };
  std::optional<Owed> owed;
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

std::uint64_t epoch_now_ms() {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count()));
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

// Whether one of the topic's candles after the one starting at `start` closes exactly at `close`.
bool closes_later_at(const LiveTopic& topic, std::uint64_t start, std::uint64_t close) {
  std::uint64_t at = candle_close(*topic.interval, start);
  if (close <= at) return false;
  if (*topic.interval != Interval::OneMonth)
    return (close - at) % static_cast<std::uint64_t>(interval_milliseconds(*topic.interval)) == 0;
  while (at < close) at = candle_close(*topic.interval, at);
  return at == close;
}

// "from A to B (N candles)" for each range, joined.
std::string ranges_text(const std::vector<MissingRange>& ranges) {
  std::string text;
  for (const MissingRange& range : ranges)
    text += fmt::format("{}{} to {} ({} candles)", text.empty() ? "" : ", ", time_text(range.first),
                        time_text(range.last), range.count);
  return text;
}

std::uint64_t missing_count(const std::vector<MissingRange>& ranges) {
  std::uint64_t count = 0;
  for (const MissingRange& range : ranges) count += range.count;
  return count;
}

// Tells the live loop that a fetch has handed its candles over. The loop waits on the bell beside the stream and
// takes the candles off the queue itself: a wait that loses a race then loses nothing, as a receive would.
class Doorbell {
 public:
  // The event the next ring sets; armed before the queue is looked at, so that no ring falls in between.
  std::shared_ptr<zt_core::sync::Event> arm() {
    std::lock_guard lock{mutex_};
    if (event_->is_set()) event_ = std::make_shared<zt_core::sync::Event>();
    return event_;
  }
  void ring() {
    std::shared_ptr<zt_core::sync::Event> event;
    {
      std::lock_guard lock{mutex_};
      event = event_;
    }
    event->set();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<zt_core::sync::Event> event_ = std::make_shared<zt_core::sync::Event>();
};

asio::awaitable<void> fetch_and_hand_over(datasource::DataSourceClient client, GapRequest request,
                                          std::string api_key, std::string api_secret, GapSettings settings,
                                          zt_core::sync::mpsc::Sender<GapFill> to, std::shared_ptr<Doorbell> bell) {
  GapFill fill = co_await fetch_gap(std::move(client), std::move(request), std::move(api_key),
                                    std::move(api_secret), settings);
  // A cancelled fetch belongs to a feed that has stopped: nobody reads what it would hand over.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
  if (to.try_send(std::move(fill))) bell->ring();  // a send fails only once the feed is gone
}

// A stream read that no race can cut short: a task of its own holds the stream and hands the item over here and
// through the bell, so that the loop's wait beside it (for a moment's grace, a fetch) loses nothing when both end
// at once, as a race of the read itself would.
class ReadSlot {
 public:
  // True when no read is under way (none started, or its item was taken).
  [[nodiscard]] bool idle() const {
    std::lock_guard lock{mutex_};
    return !reading_;
  }
  void start() {
    std::lock_guard lock{mutex_};
    reading_ = true;
  }
  void put(datasource::StreamItem item) {
    std::lock_guard lock{mutex_};
    item_.emplace(std::move(item));
  }
  // The finished read's item, once.
  std::optional<datasource::StreamItem> take() {
    std::lock_guard lock{mutex_};
    if (!item_) return std::nullopt;
    reading_ = false;
    return std::exchange(item_, std::nullopt);
  }

 private:
  mutable std::mutex mutex_;
  bool reading_ = false;
  std::optional<datasource::StreamItem> item_;
};

asio::awaitable<void> read_into(std::shared_ptr<datasource::PersistentStream> stream, std::shared_ptr<ReadSlot> slot,
                                std::shared_ptr<Doorbell> bell) {
  auto item = co_await stream->next();
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
  slot->put(std::move(item));
  bell->ring();
}

class LiveFeed {
 public:
  LiveFeed(const Runtime& runtime, LiveTopics topics, std::string api_key, std::string api_secret,
           SharedRingBuffers buffers, datasource::DataSourceClient client, zt_core::Executor executor)
      : runtime_{runtime},
        topics_{std::move(topics)},
        api_key_{std::move(api_key)},
        api_secret_{std::move(api_secret)},
        buffers_{std::move(buffers)},
        client_{std::move(client)},
        gap_client_{gap_config(client_.config(), runtime.options())},
        executor_{std::move(executor)},
        callbacks_{runtime.options().callback_timeout} {
    auto [tx, rx] = zt_core::sync::mpsc::unbounded<GapFill>();
    fetched_tx_.emplace(std::move(tx));
    fetched_rx_.emplace(std::move(rx));
  }
  ~LiveFeed() { end_replay(); }

  asio::awaitable<Result<>> join_window(const LateWindows& late);
  asio::awaitable<Result<>> on_row(const std::string& topic, const DataRow& row);
  // The earliest time the loop must act without a row: a moment's grace, or a window's owed candles.
  [[nodiscard]] std::optional<SteadyTime> deadline() const;
  asio::awaitable<Result<>> on_deadline();
  // A gap's candles from the history are taken (each at its own moment), then the rows its topic held.
  asio::awaitable<Result<>> on_fetched(GapFill fill);
  [[nodiscard]] bool fetching() const noexcept { return !fetches_.empty(); }
  // Rung when a fetch (or a stream read of the loop's) has handed over; arm it before looking.
  [[nodiscard]] std::shared_ptr<zt_core::sync::Event> arm_fetched() { return bell_->arm(); }
  [[nodiscard]] const std::shared_ptr<Doorbell>& bell() const noexcept { return bell_; }
  // Takes what the fetches handed over so far; how many there were.
  asio::awaitable<Result<std::size_t>> take_fetched();
  // A reconnection's replay is told in one line, once its first moment is called back.
  void on_reconnection(std::uint64_t reconnection);
  // The callbacks of the moment under way, in the run's topic order.
  asio::awaitable<Result<>> call_back_moment();

 private:
  // The candles that closed at one time: each has reached the trader, and their callbacks wait until every
  // candle topic due then has come (or the grace has passed, or a candle of a later time comes), so that every
  // callback finds every pair at that moment's prices, as in a backtest.
  struct Moment {
    std::uint64_t close = 0;
    SteadyTime deadline;
    std::vector<std::pair<LiveTopic*, DataRow>> candles;
    // Forming rows that came meanwhile reach the trader after the callbacks: they are of a later time.
    std::vector<std::pair<LiveTopic*, DataRow>> forming;
    // Datasource rows that came meanwhile are called back after the candles', in the order they came.
    std::vector<std::pair<LiveTopic*, DataRow>> data;
  };
  // What a reconnection's replay brought: the candles already taken, skipped (per topic: how many, the first
  // and last start), and the new ones taken.
  struct Replay {
    std::uint64_t reconnection = 0;
    std::map<std::string, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, std::less<>> skipped;
    std::uint64_t taken = 0;
  };

  static datasource::DataSourceClient gap_config(datasource::DataSourceConfig config, const RuntimeOptions& options) {
    config.request_timeout = std::min(config.request_timeout, options.live_gap_timeout);
    return datasource::DataSourceClient{std::move(config)};
  }

  [[nodiscard]] bool complete_at(std::uint64_t close) const;
  asio::awaitable<Result<>> call_back(LiveTopic& topic, const DataRow& row);

  asio::awaitable<Result<>> candle_row(LiveTopic& topic, const DataRow& row);
  void skip_taken(const LiveTopic& topic, std::uint64_t start, bool closed);
  void start_fetch(LiveTopic& topic, std::uint64_t from, std::uint64_t to, bool owed);
  asio::awaitable<Result<>> take(LiveTopic& topic, std::uint64_t start, const DataRow& row);
  asio::awaitable<Result<>> update_trader(const LiveTopic& topic, std::uint64_t start, const DataRow& row);
  asio::awaitable<Result<>> datasource_row(const LiveTopic& topic, const DataRow& row);
  void end_replay();

  const Runtime& runtime_;
  LiveTopics topics_;
  std::string api_key_;
  std::string api_secret_;
  SharedRingBuffers buffers_;
  datasource::DataSourceClient client_;
  datasource::DataSourceClient gap_client_;  // the same with a gap's shorter time limit
  zt_core::Executor executor_;
  DataCallbacks callbacks_;
  std::optional<Moment> moment_;
  std::optional<Replay> replay_;
  // The gap fetches under way, by topic; dropping the feed cancels them.
  std::map<std::string, zt_core::Task, std::less<>> fetches_;
  std::optional<zt_core::sync::mpsc::Sender<GapFill>> fetched_tx_;
  std::optional<zt_core::sync::mpsc::Receiver<GapFill>> fetched_rx_;
  std::shared_ptr<Doorbell> bell_ = std::make_shared<Doorbell>();
};

// The stream goes on from the window: each candle topic's latest candle there is the last one taken, and every
// pair's trader price is its window's close before the first callback, so that a pair whose candle comes later in
// a moment is not at no price at all. Candles the service gave that the local clock had not closed are owed.
asio::awaitable<Result<>> LiveFeed::join_window(const LateWindows& late) {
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
  const std::uint64_t now_ms = epoch_now_ms();
  const SteadyTime now = std::chrono::steady_clock::now();
  for (const auto& [name, window] : late) {
    const auto found = topics_.find(name);
    if (found == topics_.end() || !found->second.interval) continue;
    LiveTopic& topic = found->second;
    const std::uint64_t from = topic.last ? closes_at(topic, *topic.last) : window.first_start;
    if (window.last_close <= from) continue;
    // Once the local clock has passed the last one's close (and the grace), the history has them closed.
    const auto wait = std::chrono::milliseconds{window.last_close > now_ms ? window.last_close - now_ms : 0};
    topic.owed = LiveTopic::Owed{from, window.last_close, now + wait + runtime_.options().live_moment_grace};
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
  // The placeholder of a service error (a refused subscription, say) ends the run, saying why, once the gaps
  // being fetched (each bounded by its tries) and the moment under way have been called back.
  if (name == datasource::kInvalidTopic) {
    while (fetching()) {
      const auto bell = arm_fetched();
      auto taken = co_await take_fetched();
      if (!taken) co_return std::unexpected(taken.error());
      if (*taken == 0 && !co_await bell->wait()) co_return fail("cancelled");
    }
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
    // Called back after the moment under way, which still waits for its other pairs: ending it here would show
    // its callbacks pairs at an earlier moment's prices.
    if (moment_) {
      moment_->data.emplace_back(&topic, row);
      co_return Result<>{};
    }
    co_return co_await datasource_row(topic, row);
  }
  co_return co_await candle_row(topic, row);
}

void LiveFeed::skip_taken(const LiveTopic& topic, std::uint64_t start, bool closed) {
  // A service replays its latest candles after a reconnection: told once for the whole replay. Elsewhere a
  // repeated or reordered candle is told as it comes.
  if (replay_) {
    auto [entry, fresh] = replay_->skipped.try_emplace(topic.info.topic, 0, start, start);
    auto& [count, first, last] = entry->second;
    ++count;
    first = std::min(first, start);
    last = std::max(last, start);
    return;
  }
  const char* what = !closed ? "a forming candle" : start == *topic.last ? "a repeated candle" : "a late candle";
  ZT_LOG_WARN(kLogTarget, "[Runtime] Skipped {} of {} that started at {}: the latest candle taken started at {}",
              what, debug_str(topic.info.topic), time_text(start), time_text(*topic.last));
}

asio::awaitable<Result<>> LiveFeed::candle_row(LiveTopic& topic, const DataRow& row) {
  if (!topic.info.pair) co_return std::unexpected(topic.info.pair.error());
  if (topic.fetching) {
    topic.held.push_back(row);
    co_return Result<>{};
  }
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
    skip_taken(topic, *start, *closed);
    co_return Result<>{};
  }
  const std::uint64_t closes = closes_at(topic, *start);
  // A row of a later time ends the moment under way.
  if (moment_ && closes > moment_->close && *closed)
    if (auto called = co_await call_back_moment(); !called) co_return called;
  if (!*closed) {
    // A candle still forming only refreshes the trader's market data, after the moment under way is called back.
    if (moment_) {
      moment_->forming.emplace_back(&topic, row);
      co_return Result<>{};
    }
    co_return co_await update_trader(topic, *start, row);
  }
  if (topic.interval) {
    std::optional<std::uint64_t> expected =
        topic.last ? std::optional{candle_close(*topic.interval, *topic.last)}
                   : topic.owed ? std::optional{topic.owed->from} : std::nullopt;
    if (expected) expected = std::max(*expected, topic.resume);
    // The window's owed candles are settled once the stream goes on from the last of them.
    if (topic.owed && closes >= topic.owed->to) topic.owed.reset();
    if (expected && *start > *expected) {
      // The row waits for the candles before it, asked of the history; the other topics go on meanwhile.
      start_fetch(topic, *expected, *start, false);
      topic.held.push_back(row);
      co_return Result<>{};
    }
  }
  co_return co_await take(topic, *start, row);
}

void LiveFeed::start_fetch(LiveTopic& topic, std::uint64_t from, std::uint64_t to, bool owed) {
  const std::uint64_t missing = candles_between(*topic.interval, from, to);
  if (owed)
    ZT_LOG_WARN(kLogTarget, "[Runtime] The stream of {} has not brought the {} candles from {} to before {} that the "
                "local clock left out of the initial window: asking the history", debug_str(topic.info.topic),
                missing, time_text(from), time_text(to));
  else
    ZT_LOG_WARN(kLogTarget, "[Runtime] The stream of {} skipped {} candles from {} to before {}: asking the history",
                debug_str(topic.info.topic), missing, time_text(from), time_text(to));
  topic.fetching = true;
  topic.owed.reset();
  const RuntimeOptions& options = runtime_.options();
  GapSettings settings{options.live_gap_timeout, options.live_gap_first_retry, options.live_gap_tries};
  fetches_.insert_or_assign(
      topic.info.topic,
      zt_core::spawn(fetch_and_hand_over(gap_client_, GapRequest{topic.info.topic, *topic.interval, from, to},
                                         api_key_, api_secret_, settings, *fetched_tx_, bell_),
                     "live gap of " + topic.info.topic, executor_));
}

asio::awaitable<Result<>> LiveFeed::on_fetched(GapFill fill) {
  const auto found = topics_.find(fill.request.topic);
  if (found == topics_.end()) co_return Result<>{};
  LiveTopic& topic = found->second;
  fetches_.erase(fill.request.topic);
  topic.fetching = false;
  const GapRequest& gap = fill.request;
  const auto ranges = missing_ranges(gap.interval, gap.from, gap.to, fill.candles);
  if (fill.failure)
    ZT_LOG_ERROR(kLogTarget, "[Runtime] The history did not give the missing candles of {} after {} tries: {}; the "
                 "stream goes on without {} of them: {}", debug_str(gap.topic),
                 std::max(runtime_.options().live_gap_tries, 1u), *fill.failure, missing_count(ranges),
                 ranges_text(ranges));
  else if (!ranges.empty())
    ZT_LOG_WARN(kLogTarget, "[Runtime] {} of the missing candles of {} are not in the history either: the stream "
                "goes on without them: {}", missing_count(ranges), debug_str(gap.topic), ranges_text(ranges));
  for (const auto& [start, row] : fill.candles) {
    if (topic.last && start <= *topic.last) continue;
    if (auto took = co_await take(topic, start, row); !took) co_return took;
  }
  topic.resume = std::max(topic.resume, gap.to);
  // The rows that came meanwhile, in order; one of them may open another gap, and the rest then wait again.
  std::deque<DataRow> held = std::exchange(topic.held, {});
  for (const DataRow& row : held)
    if (auto handled = co_await candle_row(topic, row); !handled) co_return handled;
  co_return Result<>{};
}

asio::awaitable<Result<std::size_t>> LiveFeed::take_fetched() {
  std::size_t count = 0;
  while (auto fill = fetched_rx_->try_recv()) {
    ++count;
    if (auto taken = co_await on_fetched(std::move(*fill)); !taken) co_return std::unexpected(taken.error());
  }
  co_return count;
}

std::optional<SteadyTime> LiveFeed::deadline() const {
  std::optional<SteadyTime> first;
  if (moment_) first = moment_->deadline;
  for (const auto& [name, topic] : topics_)
    if (topic.owed && !topic.fetching && (!first || topic.owed->due < *first)) first = topic.owed->due;
  return first;
}

asio::awaitable<Result<>> LiveFeed::on_deadline() {
  const SteadyTime now = std::chrono::steady_clock::now();
  if (moment_ && moment_->deadline <= now)
    if (auto called = co_await call_back_moment(); !called) co_return called;
  for (auto& [name, topic] : topics_) {
    if (!topic.owed || topic.fetching || topic.owed->due > now) continue;
    const std::uint64_t from = topic.last ? closes_at(topic, *topic.last) : topic.owed->from;
    // The history is anchored at the next candle's start: the last owed one's close.
    if (from < topic.owed->to) start_fetch(topic, from, topic.owed->to, true);
    topic.owed.reset();
  }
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
  if (replay_) ++replay_->taken;
  const std::uint64_t closes = closes_at(topic, start);
  if (moment_ && closes < moment_->close) {
    // A candle of an earlier time (from the history, or late) is called back at its own moment, alone, before
    // the moment under way, never among its candles.
    if (auto updated = co_await update_trader(topic, start, row); !updated) co_return updated;
    co_return co_await call_back(topic, row);
  }
  if (moment_ && closes > moment_->close)
    if (auto called = co_await call_back_moment(); !called) co_return called;
  if (auto updated = co_await update_trader(topic, start, row); !updated) co_return updated;
  if (!moment_) {
    // Nothing else due at this close (a one-topic run, always): called back at once, with nothing kept.
    if (complete_at(closes)) {
      end_replay();
      co_return co_await call_back(topic, row);
    }
    moment_ = Moment{closes, std::chrono::steady_clock::now() + runtime_.options().live_moment_grace, {}, {}};
  }
  moment_->candles.emplace_back(&topic, row);
  if (complete_at(moment_->close)) co_return co_await call_back_moment();
  co_return Result<>{};
}

// Complete when every candle topic that has a candle closing at `close` has taken it, whatever it missed before:
// a topic whose previous candle never came is due all the same.
bool LiveFeed::complete_at(std::uint64_t close) const {
  for (const auto& [name, topic] : topics_) {
    if (!topic.info.candles || !topic.interval) continue;
    if (topic.last) {
      if (closes_later_at(topic, *topic.last, close)) return false;
    } else if (topic.owed) {
      // No candle taken yet: the grid is the owed window's.
      if (candle_close(*topic.interval, topic.owed->from) == close ||
          closes_later_at(topic, topic.owed->from, close))
        return false;
    }
  }
  return true;
}

asio::awaitable<Result<>> LiveFeed::call_back_moment() {
  if (!moment_) co_return Result<>{};
  auto candles = std::move(moment_->candles);
  auto forming = std::move(moment_->forming);
  auto data = std::move(moment_->data);
  moment_.reset();
  if (!candles.empty()) end_replay();
  std::stable_sort(candles.begin(), candles.end(),
                   [](const auto& a, const auto& b) { return a.first->order < b.first->order; });
  for (auto& [topic, row] : candles)
    if (auto called = co_await call_back(*topic, row); !called) co_return called;
  for (auto& [topic, row] : forming) {
    const auto start = candle_start(*row);
    if (!start || (topic->last && *start <= *topic->last)) continue;
    if (auto updated = co_await update_trader(*topic, *start, row); !updated) co_return updated;
  }
  for (auto& [topic, row] : data)
    if (auto called = co_await datasource_row(*topic, row); !called) co_return called;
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

void LiveFeed::on_reconnection(std::uint64_t reconnection) {
  end_replay();
  replay_ = Replay{reconnection, {}, 0};
}

void LiveFeed::end_replay() {
  if (!replay_) return;
  const Replay replay = std::move(*replay_);
  replay_.reset();
  std::uint64_t skipped = 0;
  std::string topics;
  for (const auto& [topic, entry] : replay.skipped) {
    const auto& [count, first, last] = entry;
    skipped += count;
    topics += fmt::format("{}{} {} from {} to {}", topics.empty() ? "" : ", ", debug_str(topic), count,
                          time_text(first), time_text(last));
  }
  if (skipped == 0)
    ZT_LOG_INFO(kLogTarget, "[Runtime] Reconnection {}: the service replayed no candle the run had taken; {} new "
                "candles taken", replay.reconnection, replay.taken);
  else
    ZT_LOG_INFO(kLogTarget, "[Runtime] Reconnection {}: the service replayed {} candles the run had taken, skipped "
                "({}); {} new candles taken", replay.reconnection, skipped, topics, replay.taken);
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

std::optional<LateWindow> join_live_window(const std::string& topic, zt_core::utils::time::DateTime now,
                                           std::size_t count, datasource::TopicRows& rows) {
  using namespace live_data;
  const auto interval = datasource::parse_topic_interval(topic);
  const auto by = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count()));
  std::vector<std::pair<std::uint64_t, DataRow>> kept;
  std::optional<LateWindow> late;
  std::size_t late_count = 0;
  for (DataRow& row : rows) {
    const auto start = candle_start(*row);
    if (!start) {
      ZT_LOG_WARN(kLogTarget, "[Runtime] Skipped a history row of {}: {}", debug_str(topic), start.error().message());
      continue;
    }
    // A candle the local clock has not closed yet: the one still forming, which a service that reads its anchor
    // as "started by" hands back, or a closed one of a service whose clock is ahead. Either way it comes from
    // the stream once closed, or from the history once the local clock has passed its close.
    if (interval && candle_close(*interval, *start) > by) {
      const std::uint64_t close = candle_close(*interval, *start);
      const auto confirm = is_closed(*row);
      if (!confirm || !*confirm) continue;  // said to be forming: the stream brings it closed
      ++late_count;
      if (!late) late = LateWindow{*start, close};
      late->first_start = std::min(late->first_start, *start);
      late->last_close = std::max(late->last_close, close);
      continue;
    }
    kept.emplace_back(*start, std::move(row));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  kept.erase(std::unique(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             kept.end());
  if (count > 0 && kept.size() > count) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(count));
  if (kept.size() < count && late_count > 0)
    ZT_LOG_WARN(kLogTarget, "[Runtime] The initial window of {} holds {} closed candles, fewer than the {} asked for: "
                "the service gave {} more that close after the local clock's now (still forming, or the service's "
                "clock is ahead), taken once closed", debug_str(topic), kept.size(), count, late_count);
  else if (kept.size() < count)
    ZT_LOG_WARN(kLogTarget, "[Runtime] The initial window of {} holds {} closed candles, fewer than the {} asked for",
                debug_str(topic), kept.size(), count);
  rows.clear();
  for (auto& [start, row] : kept) rows.push_back(std::move(row));
  return late;
}

asio::awaitable<Result<>> follow_live_data(const Runtime& runtime, std::vector<std::string> topics,
                                           std::string api_key, std::string api_secret, SharedRingBuffers buffers,
                                           datasource::DataSourceClient client, LateWindows late) {
  using namespace live_data;
  using namespace asio::experimental::awaitable_operators;
  const zt_core::Executor executor = co_await asio::this_coro::executor;
  LiveFeed feed{runtime, describe_live_topics(topics), api_key, api_secret, std::move(buffers), client, executor};
  if (auto joined = co_await feed.join_window(late); !joined) co_return joined;
  ZT_LOG_INFO(kLogTarget, "[Runtime] Initializing connection to websocket.");
  auto subscribed = co_await client.subscribe_persist(std::move(api_key), std::move(api_secret), topics);
  if (!subscribed) co_return std::unexpected(subscribed.error().into_error());
  auto stream = std::make_shared<datasource::PersistentStream>(std::move(*subscribed));
  std::uint64_t reconnections = stream->reconnections();
  const auto slot = std::make_shared<ReadSlot>();
  zt_core::Task reading;  // the read under way while the loop waits on other things; stopped with the loop
  for (;;) {
    datasource::StreamItem item;
    const auto deadline = feed.deadline();
    if (!deadline && !feed.fetching() && slot->idle()) {
      // Nothing to wait for but the stream (a one-topic run always, any run between two moments): read in place.
      item = co_await stream->next();
    } else {
      const auto bell = feed.arm_fetched();
      auto taken = co_await feed.take_fetched();
      if (!taken) co_return std::unexpected(taken.error());
      if (*taken > 0) continue;  // the deadlines may have moved
      if (auto read = slot->take()) {
        item = std::move(*read);
      } else {
        if (slot->idle()) {
          slot->start();
          reading = zt_core::spawn(read_into(stream, slot, feed.bell()), "live stream read", executor);
        }
        // Neither the timer nor the bell holds anything a lost race would drop.
        asio::steady_timer timer{executor, deadline.value_or(SteadyTime::max())};
        auto first = co_await (timer.async_wait(asio::use_awaitable) || bell->wait());
        if (first.index() == 0)
          if (auto acted = co_await feed.on_deadline(); !acted) co_return acted;
        continue;  // what the bell rang for is taken on the next turn
      }
    }
    if (stream->reconnections() != reconnections) {
      reconnections = stream->reconnections();
      feed.on_reconnection(reconnections);
    }
    if (!item) continue;  // a control frame, an unreadable one (warned about), or a reconnection
    ZT_LOG_DEBUG(kLogTarget, "{}", zt_core::text::dbg(item->row));
    if (auto handled = co_await feed.on_row(item->topic, item->row); !handled) co_return handled;
  }
}

}  // namespace kestrelia::runtime::detail
