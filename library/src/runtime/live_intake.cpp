// What comes into a live run: stream rows and the history's gap candles. A candle topic's rows come in hand in
// start order, each start once, closed and readable; what a real service may send besides (rows of topics nobody
// subscribed to, repeated or late candles, rows that cannot be read, candles that cannot have started yet) is
// skipped with a warning, and a replay after a reconnection is counted in its line instead. A gap between two
// candles is asked of the history off the loop while the other topics go on; the gap's topic holds its stream rows
// meanwhile and takes them with the history's candles, in start order, so that only what neither brought is lost,
// and named. Datasource rows are called back as they come, after the moment under way.
#include <algorithm>
#include <limits>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "kestrelia/datasource/candle.hpp"
#include "kestrelia/datasource/datasource_error.hpp"
#include "live_feed.hpp"
#include "run.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::runtime::detail {

namespace live_intake {

using zt_core::text::debug_str;

// "from A to B (N candles)" for each range, joined.
std::string ranges_text(const std::vector<MissingRange>& ranges) {
  std::string text;
  for (const MissingRange& range : ranges)
    text += fmt::format("{}{} to {} ({} candles)", text.empty() ? "" : ", ", live::time_text(range.first),
                        live::time_text(range.last), range.count);
  return text;
}

std::uint64_t missing_count(const std::vector<MissingRange>& ranges) {
  std::uint64_t count = 0;
  for (const MissingRange& range : ranges) count += range.count;
  return count;
}

asio::awaitable<void> fetch_and_hand_over(datasource::DataSourceClient client, GapRequest request,
                                          std::string api_key, std::string api_secret, GapSettings settings,
                                          zt_core::sync::mpsc::Sender<GapFill> to,
                                          std::shared_ptr<live::Doorbell> bell) {
  GapFill fill = co_await fetch_gap(std::move(client), std::move(request), std::move(api_key),
                                    std::move(api_secret), settings);
  // A cancelled fetch belongs to a feed that has stopped: nobody reads what it would hand over.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
  if (to.try_send(std::move(fill))) bell->ring();  // a send fails only once the feed is gone
}

// Runs of starts the history gave: one that follows on the latest run lengthens it.
void note_given(live::LiveTopic& topic, std::uint64_t start) {
  auto& runs = topic.given;
  if (!runs.empty() && live::closes_at(topic, runs.back().second) == start) {
    runs.back().second = start;
    return;
  }
  if (runs.size() == live::kGivenRuns) runs.erase(runs.begin());
  runs.emplace_back(start, start);
}

// A held row's start, for taking held rows in start order; a row that does not read sorts last, and is warned
// about when its turn comes.
std::uint64_t held_start(const live::HeldRow& held) {
  const auto start = live::candle_start(*held.row);
  return start ? *start : std::numeric_limits<std::uint64_t>::max();
}

}  // namespace live_intake

namespace live {

using zt_core::text::debug_str;

asio::awaitable<Result<>> LiveFeed::on_row(const std::string& name, const DataRow& row, std::uint64_t connection) {
  if (name == datasource::kInvalidTopic) co_return co_await end_on_service_error(row);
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
  co_return co_await candle_row(topic, row, connection);
}

// The placeholder of a service error (a refused subscription, say) ends the run, saying why, once the gaps being
// fetched (each bounded by its tries) have been taken and every candle in hand has been called back.
asio::awaitable<Result<>> LiveFeed::end_on_service_error(const DataRow& row) {
  while (fetching()) {
    const auto bell = arm_fetched();
    auto taken = co_await take_fetched();
    if (!taken) co_return std::unexpected(taken.error());
    if (*taken == 0 && !co_await bell->wait()) co_return fail("cancelled");
  }
  if (auto drained = co_await advance(Pace::Draining); !drained) co_return drained;
  const auto text = row->get(datasource::kServiceErrorField);
  const std::string cause = text ? datasource::DatasourceError::plain_text(*text) : "(without a text)";
  ZT_LOG_ERROR(kLogTarget, "[Runtime] The data service sent an error: {}", cause);
  co_return fail("[Runtime] The data service sent an error: " + cause);
}

void LiveFeed::skip_taken(const LiveTopic& topic, std::uint64_t start, bool closed, std::uint64_t latest,
                          std::uint64_t connection) {
  // A service replays its latest candles after a reconnection: told once for the whole replay, in its line.
  if (replays_.skipped(connection, topic.info.topic, start)) return;
  // A candle late beyond its moment's grace is asked of the history, which may give it first: a silent topic's
  // stream may bring a copy of each candle its fetches gave, one close after the other.
  const auto gave = [&](const auto& run) { return start >= run.first && start <= run.second; };
  if (closed && std::any_of(topic.given.rbegin(), topic.given.rend(), gave)) {
    ZT_LOG_DEBUG(kLogTarget, "[Runtime] Skipped the stream's copy of a candle of {} that started at {}: the history "
                 "gave it", debug_str(topic.info.topic), time_text(start));
    return;
  }
  const char* what = !closed ? "a forming candle" : start == latest ? "a repeated candle" : "a late candle";
  ZT_LOG_WARN(kLogTarget, "[Runtime] Skipped {} of {} that started at {}: the latest candle taken started at {}",
              what, debug_str(topic.info.topic), time_text(start), time_text(latest));
}

// A candle that starts after the service's now cannot be: taken, it would stand for its pair's latest candle,
// price and time until the real ones caught up with it, each of them dropped as late meanwhile. The service's
// now is the local clock's and the lead its closes have shown, so that a service whose clock is ahead is followed.
bool LiveFeed::not_started(LiveTopic& topic, std::uint64_t start, std::uint64_t now_ms) {
  if (start <= now_ms + service_lead_ms_ + kClockMarginMs) return false;
  // A forming candle comes in many rows: told once.
  if (topic.unstarted == start)
    ZT_LOG_DEBUG(kLogTarget, "[Runtime] Skipped a row of {}: its candle starts at {}, which has not come yet",
                 debug_str(topic.info.topic), time_text(start));
  else
    ZT_LOG_WARN(kLogTarget, "[Runtime] Skipped a row of {}: its candle starts at {}, which has not come yet: the "
                "service's clock has been seen {} ahead of the local clock at most", debug_str(topic.info.topic),
                time_text(start), std::chrono::milliseconds{static_cast<std::int64_t>(service_lead_ms_)});
  topic.unstarted = start;
  return true;
}

asio::awaitable<Result<>> LiveFeed::candle_row(LiveTopic& topic, const DataRow& row, std::uint64_t connection) {
  if (!topic.info.pair) co_return std::unexpected(topic.info.pair.error());
  const auto start = candle_start(*row);
  if (!start) {
    ZT_LOG_WARN(kLogTarget, "[Runtime] Skipped a row of {}: {}", debug_str(topic.info.topic), start.error().message());
    co_return Result<>{};
  }
  const std::uint64_t now_ms = epoch_now_ms();
  if (not_started(topic, *start, now_ms)) co_return Result<>{};
  if (topic.silent_closes >= kSilentCloses)
    ZT_LOG_INFO(kLogTarget, "[Runtime] The stream of {} brings candles again, after {} closes without",
                debug_str(topic.info.topic), topic.silent_closes);
  topic.silent_closes = 0;
  if (topic.fetching) {
    hold(topic, row, connection);
    co_return Result<>{};
  }
  const auto closed = datasource::candle_closed(*row);
  if (!closed) {
    ZT_LOG_WARN(kLogTarget, "[Runtime] Skipped a row of {}: {}", debug_str(topic.info.topic), closed.error().message());
    co_return Result<>{};
  }
  const std::uint64_t closes = closes_at(topic, *start);
  // A closed row is sent once the service's clock has passed its close.
  if (*closed && closes > now_ms) service_lead_ms_ = std::max(service_lead_ms_, closes - now_ms);
  const std::optional<std::uint64_t> latest = latest_closed(topic);
  if (latest && *start <= *latest) {
    skip_taken(topic, *start, *closed, *latest, connection);
    co_return Result<>{};
  }
  const SteadyTime now = std::chrono::steady_clock::now();
  if (!*closed) {
    // A candle still forming only refreshes the trader's market data, in its turn: after the candles before it
    // and the moment under way.
    if (moment_ || !topic.in_hand.empty()) {
      topic.in_hand.push_back(InHand{*start, row, now, false, connection});
      co_return Result<>{};
    }
    co_return co_await update_trader(topic, *start, row, Fills::HandOn, Stage::Forming);
  }
  if (opens_gap(topic, *start, latest)) {
    // The row waits for the candles before it, asked of the history; the other topics go on meanwhile.
    hold(topic, row, connection);
    co_return Result<>{};
  }
  // The closed candle stands for its forming rows still in hand: its moment need not wait behind them.
  std::erase_if(topic.in_hand, [&](const InHand& held) { return !held.closed && held.start <= *start; });
  topic.in_hand.push_back(InHand{*start, row, now, true, connection});
  co_return co_await advance();
}

void LiveFeed::hold(LiveTopic& topic, const DataRow& row, std::uint64_t connection) {
  topic.held.push_back(HeldRow{row, connection});
  replays_.held(connection);
}

// Whether a closed candle starting at `start` comes after candles the topic has not had: then their fetch starts.
bool LiveFeed::opens_gap(LiveTopic& topic, std::uint64_t start, std::optional<std::uint64_t> latest) {
  if (!topic.interval) return false;
  std::optional<std::uint64_t> expected = latest                ? std::optional{closes_at(topic, *latest)}
                                          : topic.window_tail ? std::optional{topic.window_tail->from}
                                                              : std::nullopt;
  if (expected) expected = std::max(*expected, topic.resume);
  // The window's late candles are settled once the stream goes on from the last of them.
  if (topic.window_tail && closes_at(topic, start) >= topic.window_tail->to) topic.window_tail.reset();
  if (!expected || start <= *expected) return false;
  start_fetch(topic, *expected, start, FetchCause::Skipped);
  return true;
}

void LiveFeed::start_fetch(LiveTopic& topic, std::uint64_t from, std::uint64_t to, FetchCause cause) {
  const std::uint64_t missing = candles_between(*topic.interval, from, to);
  switch (cause) {
    case FetchCause::Skipped:
      ZT_LOG_WARN(kLogTarget, "[Runtime] The stream of {} skipped {} candles from {} to before {}: asking the history",
                  debug_str(topic.info.topic), missing, time_text(from), time_text(to));
      break;
    case FetchCause::WindowTail:
      ZT_LOG_WARN(kLogTarget, "[Runtime] The stream of {} has not brought the {} candles from {} to before {} that "
                  "the local clock left out of the initial window: asking the history", debug_str(topic.info.topic),
                  missing, time_text(from), time_text(to));
      break;
    case FetchCause::Silent:
      // Named once it has gone on for several closes (see ask_for_missing): one close late is common.
      ZT_LOG_DEBUG(kLogTarget, "[Runtime] The stream of {} has not brought the {} candles from {} to before {} within "
                   "the grace: asking the history", debug_str(topic.info.topic), missing, time_text(from),
                   time_text(to));
      break;
  }
  topic.fetching = from;
  topic.window_tail.reset();
  const RuntimeOptions& options = run_.options();
  GapSettings settings{options.live_gap_timeout, options.live_gap_first_retry, options.live_gap_tries};
  fetches_.insert_or_assign(
      topic.info.topic,
      zt_core::spawn(live_intake::fetch_and_hand_over(gap_client_, GapRequest{topic.info.topic, *topic.interval, from,
                                                                              to},
                                                      api_key_, api_secret_, settings, *fetched_tx_, bell_),
                     "live gap of " + topic.info.topic, executor_));
}

// Lost is what neither the history nor the stream brought: the closed candles held count as found. A hole before
// a candle found is lost for good, as the topic goes on from that candle; one after every candle found (a silent
// topic's, a window's tail) is only missing so far: the stream may still bring it, and a silent topic's next
// fetch finds it grown by one close, not a new hole.
void LiveFeed::name_lost(LiveTopic& topic, const GapFill& fill, const std::deque<HeldRow>& held) const {
  using namespace live_intake;
  const GapRequest& gap = fill.request;
  std::vector<std::pair<std::uint64_t, DataRow>> found = fill.candles;
  bool behind = false;  // a held candle after the gap, which the topic goes on from
  for (const HeldRow& row : held) {
    const auto start = candle_start(*row.row);
    const auto closed = datasource::candle_closed(*row.row);
    if (!start || !closed || !*closed) continue;
    if (*start >= gap.from && *start < gap.to) found.emplace_back(*start, row.row);
    behind = behind || *start >= gap.to;
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto ranges = missing_ranges(gap.interval, gap.from, gap.to, found);
  if (fill.failure && fill.failure->refused)
    ZT_LOG_ERROR(kLogTarget, "[Runtime] The history refused the missing candles of {}: {}; the stream goes on "
                 "without {} of them: {}", debug_str(gap.topic), fill.failure->text, missing_count(ranges),
                 ranges_text(ranges));
  else if (fill.failure)
    ZT_LOG_ERROR(kLogTarget, "[Runtime] The history did not give the missing candles of {} after {} tries: {}; the "
                 "stream goes on without {} of them: {}", debug_str(gap.topic), fill.failure->tries,
                 fill.failure->text, missing_count(ranges), ranges_text(ranges));
  if (fill.failure || ranges.empty()) return;
  std::optional<MissingRange> so_far;
  if (!behind && (found.empty() || ranges.back().first > found.back().first)) {
    so_far = ranges.back();
    ranges.pop_back();
  }
  if (!ranges.empty())
    ZT_LOG_WARN(kLogTarget, "[Runtime] {} of the missing candles of {} are not in the history either: the stream "
                "goes on without them: {}", missing_count(ranges), debug_str(gap.topic), ranges_text(ranges));
  if (!so_far) return;
  const std::optional<std::uint64_t> latest = latest_closed(topic);
  const bool grown = topic.named_hole && topic.named_hole->first == so_far->first && topic.named_hole->second == latest;
  const std::string text = ranges_text({*so_far});
  if (grown)
    ZT_LOG_DEBUG(kLogTarget, "[Runtime] The hole in the candles of {} named before has grown: {}", debug_str(gap.topic),
                 text);
  else
    ZT_LOG_WARN(kLogTarget, "[Runtime] {} of the missing candles of {} are not in the history either so far: taken "
                "if the stream still brings them: {}", so_far->count, debug_str(gap.topic), text);
  topic.named_hole.emplace(gap.to, latest);
}

// The history's candles and the held rows, in start order (a held row first, so that a candle both brought is the
// stream's); a held row may open another gap, and the rows after it then wait again.
asio::awaitable<Result<>> LiveFeed::on_fetched(GapFill fill) {
  const auto found = topics_.find(fill.request.topic);
  if (found == topics_.end()) co_return Result<>{};
  LiveTopic& topic = found->second;
  fetches_.erase(fill.request.topic);
  topic.fetching.reset();
  std::deque<HeldRow> held = std::exchange(topic.held, {});
  std::stable_sort(held.begin(), held.end(), [](const HeldRow& a, const HeldRow& b) {
    return live_intake::held_start(a) < live_intake::held_start(b);
  });
  name_lost(topic, fill, held);
  topic.resume = std::max(topic.resume, fill.request.to);
  const SteadyTime now = std::chrono::steady_clock::now();
  auto next = fill.candles.begin();
  const auto in_hand_before = [&](std::uint64_t limit) {
    for (; next != fill.candles.end() && next->first < limit; ++next) {
      const auto latest = latest_closed(topic);
      if (topic.fetching || (latest && next->first <= *latest)) continue;
      topic.in_hand.push_back(InHand{next->first, next->second, now, true, std::nullopt});
      live_intake::note_given(topic, next->first);
    }
  };
  for (const HeldRow& row : held) {
    in_hand_before(live_intake::held_start(row));
    auto handled = co_await candle_row(topic, row.row, row.connection);
    replays_.released(row.connection);
    if (!handled) co_return handled;
  }
  in_hand_before(std::numeric_limits<std::uint64_t>::max());
  co_return co_await advance();
}

asio::awaitable<Result<std::size_t>> LiveFeed::take_fetched() {
  std::size_t count = 0;
  while (auto fill = fetched_rx_->try_recv()) {
    ++count;
    if (auto taken = co_await on_fetched(std::move(*fill)); !taken) co_return std::unexpected(taken.error());
  }
  co_return count;
}

}  // namespace live

}  // namespace kestrelia::runtime::detail
