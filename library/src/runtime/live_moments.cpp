// The moments of a live run: the candles in hand are taken in close order, whatever brought them (the stream, a
// gap's history, a window's tail), and the candles that close at one time all reach the trader before the first
// of their callbacks, the fill callbacks included, as in a backtest; a pair's candles of one close reach it
// shortest first, whatever order they came in. A moment's callbacks wait for every candle topic due then, until
// a grace has passed since its first candle could be taken (it had come and the moment before had been called
// back), or, for a topic that missed the moment before, since its first candle came; a pair still missing then is
// asked of the history as a gap is. Its
// candle, when it comes, is called back on its own, as is any candle that comes after its moment's callbacks;
// one that comes while a later moment is held is called back with that moment, after its fills.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "kestrelia/datasource/candle.hpp"
#include "kestrelia/datasource/topic.hpp"
#include "live_feed.hpp"
#include "run.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::runtime::detail {

namespace live_moments {

// Whether one of the topic's candles after the one starting at `start` closes exactly at `close`.
bool closes_later_at(const live::LiveTopic& topic, std::uint64_t start, std::uint64_t close) {
  std::uint64_t at = candle_close(*topic.interval, start);
  if (close <= at) return false;
  if (*topic.interval != live::Interval::OneMonth)
    return (close - at) % static_cast<std::uint64_t>(interval_milliseconds(*topic.interval)) == 0;
  while (at < close) at = candle_close(*topic.interval, at);
  return at == close;
}

}  // namespace live_moments

namespace live {

using zt_core::text::debug_str;

std::string time_text(std::uint64_t ms) {
  if (ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::to_string(ms);
  return zt_core::text::debug(date_time(ms));
}

std::uint64_t epoch_now_ms() {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count()));
}

zt_core::utils::time::DateTime date_time(std::uint64_t ms) {
  return zt_core::utils::time::DateTime{std::chrono::milliseconds{
      static_cast<std::int64_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()))}};
}

Result<std::uint64_t> candle_start(const datasource::Row& row) {
  auto candle = datasource::read_candle(row);
  if (!candle) return std::unexpected(candle.error());
  return static_cast<std::uint64_t>(candle->start_ms);
}

std::uint64_t closes_at(const LiveTopic& topic, std::uint64_t start) {
  return topic.interval ? candle_close(*topic.interval, start) : start;
}

std::optional<std::uint64_t> latest_closed(const LiveTopic& topic) {
  for (auto held = topic.in_hand.rbegin(); held != topic.in_hand.rend(); ++held)
    if (held->closed) return held->start;
  return topic.last;
}

LiveTopics describe_live_topics(const std::vector<std::string>& topics) {
  LiveTopics described;
  for (const std::string& name : topics) {
    LiveTopic topic{describe_topic(name)};
    topic.order = described.size();
    if (topic.info.candles)
      if (auto interval = datasource::parse_topic_interval(name)) topic.interval = *interval;
    described.insert_or_assign(name, std::move(topic));
  }
  return described;
}

LiveFeed::LiveFeed(const Run& run, RunCallbacks run_callbacks, LiveTopics topics, std::string api_key,
                   std::string api_secret, SharedRingBuffers buffers, datasource::DataSourceClient client,
                   zt_core::Executor executor, std::shared_ptr<PaperEvents> paper)
    : run_{run},
      topics_{std::move(topics)},
      api_key_{std::move(api_key)},
      api_secret_{std::move(api_secret)},
      buffers_{std::move(buffers)},
      client_{std::move(client)},
      gap_client_{gap_config(client_.config(), run.options())},
      executor_{std::move(executor)},
      callbacks_{run.options().callback_timeout, std::move(run_callbacks)},
      paper_{std::move(paper)} {
  auto [tx, rx] = zt_core::sync::mpsc::unbounded<GapFill>();
  fetched_tx_.emplace(std::move(tx));
  fetched_rx_.emplace(std::move(rx));
}

datasource::DataSourceClient LiveFeed::gap_config(datasource::DataSourceConfig config, const RuntimeOptions& options) {
  config.request_timeout = std::min(config.request_timeout, options.live_gap_timeout);
  return datasource::DataSourceClient{std::move(config)};
}

std::optional<SteadyTime> LiveFeed::deadline() const {
  std::optional<SteadyTime> first;
  if (moment_) first = grace_end();
  for (const auto& [name, topic] : topics_)
    if (topic.window_tail && !topic.fetching && (!first || topic.window_tail->due < *first))
      first = topic.window_tail->due;
  return first;
}

asio::awaitable<Result<>> LiveFeed::on_deadline() {
  if (auto advanced = co_await advance(); !advanced) co_return advanced;
  ask_for_window_tails(std::chrono::steady_clock::now());
  co_return Result<>{};
}

// Takes the candles in hand into moments, in close order, and calls each back once it is complete, or past its
// grace (at once when draining). Leaves a moment under way exactly when a candle is still in hand.
asio::awaitable<Result<>> LiveFeed::advance(Pace pace) {
  for (;;) {
    if (!moment_) {
      // A forming row at the front only refreshes the trader; the earliest close in hand opens the next moment.
      std::optional<std::uint64_t> next;
      for (auto& [name, topic] : topics_) {
        while (!topic.in_hand.empty() && !topic.in_hand.front().closed) {
          const InHand forming = std::move(topic.in_hand.front());
          topic.in_hand.pop_front();
          if (auto updated = co_await update_trader(topic, forming.start, forming.row, Fills::HandOn, Stage::Forming);
              !updated)
            co_return updated;
        }
        if (topic.in_hand.empty()) continue;
        const std::uint64_t close = closes_at(topic, topic.in_hand.front().start);
        if (!next || close < *next) next = close;
      }
      if (!next) co_return Result<>{};
      moment_ = Moment{*next};
    }
    for (auto& [name, topic] : topics_) {
      while (moment_ && !topic.in_hand.empty() && topic.in_hand.front().closed &&
             closes_at(topic, topic.in_hand.front().start) <= moment_->close) {
        InHand candle = std::move(topic.in_hand.front());
        topic.in_hand.pop_front();
        if (auto took = co_await take(topic, std::move(candle)); !took) co_return took;
      }
    }
    if (!moment_) continue;
    if (pace == Pace::Waiting && !complete_at(moment_->close) && grace_end() > std::chrono::steady_clock::now())
      co_return Result<>{};
    if (auto called = co_await call_back_moment(pace); !called) co_return called;
  }
}

// Due at `close` when the topic's next candle not taken, in hand nor given up could close then: a topic whose
// previous candle never came is due all the same, and so is one whose gap is being fetched.
bool LiveFeed::due_at(const LiveTopic& topic, std::uint64_t close) const {
  if (!topic.info.candles || !topic.interval) return false;
  std::optional<std::uint64_t> from;
  for (const InHand& candle : topic.in_hand)
    if (candle.closed) return closes_at(topic, candle.start) == close;
  if (topic.last)
    from = closes_at(topic, *topic.last);
  else if (topic.window_tail)
    from = topic.window_tail->from;
  else if (topic.fetching)
    from = *topic.fetching;
  if (!from) return false;
  from = std::max(*from, topic.resume);
  return candle_close(*topic.interval, *from) == close || live_moments::closes_later_at(topic, *from, close);
}

bool LiveFeed::complete_at(std::uint64_t close) const {
  for (const auto& [name, topic] : topics_)
    if (due_at(topic, close)) return false;
  return true;
}

// When the moment under way stops waiting for the topics still due: a pair that was there in the moment before
// is waited for within the grace from the end of that moment, as its candle may have come while that moment was
// called back; one that missed it, only within the grace from the moment's first arrival, so that a burst of
// moments that came long ago drains within about one grace when a topic is silent.
SteadyTime LiveFeed::grace_end() const {
  for (const auto& [name, topic] : topics_)
    if (!topic.missed && due_at(topic, moment_->close)) return moment_->deadline;
  return moment_->arrival_deadline;
}

// A candle of the moment under way joins it, a pair's longer one once its shorter ones of the close are in. One
// of an earlier time (a slow gap's, or late) reaches the trader at once but leaves the moment held: only the
// moment's own candles or its grace end the hold. Its callback cannot wait for its own moment, already called
// back, nor run ahead of a fill the trader made before it: it comes after the moment's fills, before its
// candles' callbacks.
asio::awaitable<Result<>> LiveFeed::take(LiveTopic& topic, InHand candle) {
  const std::uint64_t closes = closes_at(topic, candle.start);
  if (!moment_) moment_ = Moment{closes};
  topic.last = candle.start;
  if (candle.connection) replays_.taken(*candle.connection);
  if (closes < moment_->close) {
    if (auto updated = co_await update_trader(topic, candle.start, candle.row, Fills::HoldForMoment); !updated)
      co_return updated;
    moment_->late.emplace_back(&topic, std::move(candle.row));
    co_return Result<>{};
  }
  // Its grace counts from when it could first be taken: a candle read while the moment before was called back
  // waited for those callbacks, and so did its moment's other candles.
  const SteadyTime could_take = std::max(candle.since, called_back_);
  moment_->deadline = std::min(moment_->deadline, could_take + run_.options().live_moment_grace);
  moment_->arrival_deadline = std::min(moment_->arrival_deadline, candle.since + run_.options().live_moment_grace);
  if (shorter_due(topic, closes)) {
    moment_->longer.emplace_back(&topic, std::move(candle));
    co_return Result<>{};
  }
  if (auto updated = co_await update_trader(topic, candle.start, candle.row, Fills::HoldForMoment); !updated)
    co_return updated;
  moment_->candles.emplace_back(&topic, std::move(candle.row));
  co_return co_await take_longer(false);
}

// Whether another interval of the topic's pair, shorter than its own, still has a candle due at `close`.
bool LiveFeed::shorter_due(const LiveTopic& topic, std::uint64_t close) const {
  if (!topic.interval || !topic.info.pair) return false;
  const std::int64_t span = interval_milliseconds(*topic.interval);
  for (const auto& [name, other] : topics_)
    if (&other != &topic && other.interval && other.info.pair && *other.info.pair == *topic.info.pair &&
        interval_milliseconds(*other.interval) < span && due_at(other, close))
      return true;
  return false;
}

// Takes the longer candles kept for the moment, shortest first: those whose shorter candles have all come, or
// every one (`all`, once the moment is called back).
asio::awaitable<Result<>> LiveFeed::take_longer(bool all) {
  if (!moment_ || moment_->longer.empty()) co_return Result<>{};
  auto& longer = moment_->longer;
  std::stable_sort(longer.begin(), longer.end(), [](const auto& a, const auto& b) {
    return interval_milliseconds(*a.first->interval) < interval_milliseconds(*b.first->interval);
  });
  for (std::size_t i = 0; i < longer.size();) {
    LiveTopic& topic = *longer[i].first;
    if (!all && shorter_due(topic, moment_->close)) {
      ++i;
      continue;
    }
    InHand candle = std::move(longer[i].second);
    longer.erase(longer.begin() + static_cast<std::ptrdiff_t>(i));
    if (auto updated = co_await update_trader(topic, candle.start, candle.row, Fills::HoldForMoment); !updated)
      co_return updated;
    moment_->candles.emplace_back(&topic, std::move(candle.row));
  }
  co_return Result<>{};
}

asio::awaitable<Result<>> LiveFeed::call_back_moment(Pace pace) {
  if (!moment_) co_return Result<>{};
  if (auto taken = co_await take_longer(true); !taken) co_return taken;
  Moment moment = std::move(*moment_);
  moment_.reset();
  for (auto& [name, topic] : topics_)
    if (due_at(topic, moment.close)) topic.missed = true;
  for (auto& [topic, row] : moment.candles) topic->missed = false;
  if (pace == Pace::Waiting) ask_for_missing(moment.close);
  if (!moment.candles.empty()) replays_.moment_called_back();
  std::stable_sort(moment.candles.begin(), moment.candles.end(),
                   [](const auto& a, const auto& b) { return a.first->order < b.first->order; });
  if (auto released = co_await release_moment(); !released) co_return released;
  for (auto& [topic, row] : moment.late)
    if (auto called = co_await call_back(*topic, row); !called) co_return called;
  for (auto& [topic, row] : moment.candles)
    if (auto called = co_await call_back(*topic, row); !called) co_return called;
  for (auto& [topic, row] : moment.data)
    if (auto called = co_await datasource_row(*topic, row); !called) co_return called;
  called_back_ = std::chrono::steady_clock::now();
  co_return Result<>{};
}

// The pairs due at `close` whose candle has not come within the grace are asked of the history, as a gap is; a
// fetch under way brings it by itself. A topic that misses several closes in a row is named once.
void LiveFeed::ask_for_missing(std::uint64_t close) {
  for (auto& [name, topic] : topics_) {
    if (!due_at(topic, close)) continue;
    // Rows held for a gap are the stream's all the same: only a topic that brings nothing is counted silent.
    if (topic.held.empty() && ++topic.silent_closes == kSilentCloses)
      ZT_LOG_WARN(kLogTarget, "[Runtime] The stream of {} has brought no candle for {} closes in a row: each is "
                  "asked of the history once its moment's grace has passed", debug_str(topic.info.topic),
                  kSilentCloses);
    if (topic.fetching) continue;
    const auto latest = latest_closed(topic);
    std::uint64_t from = latest ? closes_at(topic, *latest) : topic.window_tail ? topic.window_tail->from : close;
    from = std::max(from, topic.resume);
    // The history is anchored at `close`: the candle closing then is the last one asked.
    if (from < close) start_fetch(topic, from, close, FetchCause::Silent);
  }
}

// What a closed candle caused waits for its moment, as in a backtest: reaching on_order_update and on_trade
// before the moment's other candles reach the trader, a fill's callback would trade on the prices of the moment
// before. The lock keeps the events of the strategy's own tasks from slipping in between the update and the hold.
asio::awaitable<Result<>> LiveFeed::update_trader(const LiveTopic& topic, std::uint64_t start, const DataRow& row,
                                                  Fills fills, Stage stage) {
  auto held = co_await hold_events(paper_);
  if (!held) co_return std::unexpected(held.error());
  // The trader orders a pair's candles by when they close, as in a backtest.
  const auto closes = date_time(closes_at(topic, start));
  const trader::RowClose close = stage == Stage::Forming ? trader::RowClose::forming_at(closes) : closes;
  if (auto pending = run_.strategy_update_unless_served(row, *topic.info.pair, close)) {
    Result<> updated = co_await std::move(*pending);
    // A row the trader refused is warned about, naming its topic, and the run goes on with the next one; only a
    // failure to reach the strategy at all ends it. The run's stop refuses the update as it is sent, before the
    // loop hears it: that refusal is the stop, never the run's failure, and the row reaches no callback.
    if (!updated && run_.stopped()) co_return Result<>{};
    if (!updated && updated.error().find_payload<RefusedByStrategy>())
      ZT_LOG_WARN(kLogTarget, "[Runtime] The trader refused a row of {}: {}", debug_str(topic.info.topic),
                  updated.error().message());
    else if (!updated)
      co_return updated;
  }
  if (fills == Fills::HoldForMoment && *held) (**held)->hold_for_moment(true);
  co_return co_await hand_on(*held);
}

// Every candle of the moment has reached the trader: what they caused, and whatever the strategy's own tasks
// caused behind it, reaches on_order_update and on_trade before the moment's first callback.
asio::awaitable<Result<>> LiveFeed::release_moment() {
  auto held = co_await hold_events(paper_);
  if (!held) co_return std::unexpected(held.error());
  if (*held) (**held)->hold_for_moment(false);
  co_return co_await hand_on(*held);
}

asio::awaitable<Result<>> LiveFeed::call_back(LiveTopic& topic, const DataRow& row) {
  // Free nearly always: only the initial window's load holds it long, and that ends before rows flow.
  auto buffers = buffers_->try_lock();
  if (!buffers) buffers = co_await buffers_->lock();
  if (!buffers) co_return fail("cancelled");
  const auto buffer = (*buffers)->find(topic.info.key);
  if (buffer == (*buffers)->end()) co_return fail("init");
  buffer->second.push(row);
  auto held = co_await hold_events(paper_);
  if (!held) co_return std::unexpected(held.error());
  co_await callbacks_.run("on_candle_closed", &RuntimeHandler::on_candle_closed, topic.info.key, *topic.info.pair,
                          callback_rows(topic.info.key, buffer->second));
  co_return co_await hand_on(*held);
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
  auto held = co_await hold_events(paper_);
  if (!held) co_return std::unexpected(held.error());
  co_await callbacks_.run("on_datasource_interval", &RuntimeHandler::on_datasource_interval, topic.info.key,
                          std::move(rows));
  co_return co_await hand_on(*held);
}

}  // namespace live

}  // namespace kestrelia::runtime::detail
