// The live feed: what a live run keeps of its topics between two stream reads. Its jobs sit one to a file: the
// start window joins the stream (live_window.cpp); stream rows and the history's gap candles come in hand, each
// topic's in start order (live_intake.cpp); the candles in hand are taken moment by moment, in close order, each
// moment called back once every pair due then has its candle or the grace has passed (live_moments.cpp). The
// loop that reads the stream and wakes the feed is live_loop.cpp; the history's paging and retries live_gaps.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data_callbacks.hpp"
#include "drivers.hpp"
#include "event_loop.hpp"
#include "live_gaps.hpp"
#include "live_replays.hpp"
#include "topics.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/event.hpp"
#include "zt_core/sync/mpsc.hpp"

namespace kestrelia::runtime::detail::live {

using zt_core::domain::exchanges::entities::Interval;
using SteadyTime = std::chrono::steady_clock::time_point;

// A row of a candle topic read and in order, not yet taken: a closed candle waits for its moment, whose
// callbacks wait for the other pairs due then until the grace has passed since it could be taken (from `since`,
// or the end of the moment before when it came during that moment's callbacks; for a pair that missed the moment
// before, from `since` alone); a forming row waits its turn the same way, for the trader alone.
struct InHand {
  std::uint64_t start = 0;
  DataRow row;
  SteadyTime since;
  bool closed = true;
  std::optional<std::uint64_t> connection;  // the stream's connection that brought it; none for the history's
};

// A stream row kept while its topic's gap is asked of the history, with the connection that brought it.
struct HeldRow {
  DataRow row;
  std::uint64_t connection = 0;
};

// Candles the service gave for the initial window that the local clock had not closed: from `from` up to the one
// closing at `to`, asked of the history at `due` unless the stream brings them first.
struct WindowTail {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  SteadyTime due;
};

// A subscribed topic and, for a candle topic, where its stream stands.
struct LiveTopic {
  TopicInfo info;
  std::optional<Interval> interval;  // a candle topic's, when its name gives one
  std::size_t order = 0;              // its place in the run's topic list
  std::optional<std::uint64_t> last;  // the start of the latest closed candle taken to the trader
  std::deque<InHand> in_hand;
  // The first start of the gap being asked of the history; the topic's stream rows wait in `held` meanwhile and
  // are taken with the history's candles, in start order.
  std::optional<std::uint64_t> fetching;
  std::deque<HeldRow> held;
  // The end of the latest gap asked of the history: the stream goes on from here.
  std::uint64_t resume = 0;
  // Runs of starts (first, last) the history gave and the topic took, oldest first: the stream's late copy of one
  // is no news. The latest kGivenRuns are kept: a copy comes soon after, if at all.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> given;
  // The hole named as missing so far (where it ends, and the latest candle the topic had then): a silent topic's
  // next fetch that finds it grown is not named again.
  std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> named_hole;
  // The start of the latest row skipped as not started yet: its further rows are not warned about again.
  std::optional<std::uint64_t> unstarted;
  std::optional<WindowTail> window_tail;
  // Closes in a row whose grace passed without the topic's candle from the stream; named once it reaches
  // kSilentCloses, and again when the stream brings the topic back.
  unsigned silent_closes = 0;
  // Whether its candle was missing when the latest moment it was due at was called back: such a topic may have
  // gone silent, and a burst of other topics' candles waits for it only within the grace of its first arrival.
  bool missed = false;
};
using LiveTopics = std::map<std::string, LiveTopic, std::less<>>;

// How many closes in a row a topic's stream may miss before a warning names it.
inline constexpr unsigned kSilentCloses = 3;
inline constexpr std::size_t kGivenRuns = 16;
// How much later than the service's now, as the run knows it, a candle may start: what the service's clock moved
// between the closed row that showed it and the row at hand beyond what the local clock moved, a send's delay.
inline constexpr std::uint64_t kClockMarginMs = 10'000;

std::string time_text(std::uint64_t ms);
// The local clock's now, in milliseconds since the epoch.
std::uint64_t epoch_now_ms();
zt_core::utils::time::DateTime date_time(std::uint64_t ms);
// The candle's start when the row reads as a checked candle, else what is wrong with it, naming the field.
Result<std::uint64_t> candle_start(const datasource::Row& row);
// When a topic's candle that starts at `start` closes; a row of a topic without an interval closes as it starts.
std::uint64_t closes_at(const LiveTopic& topic, std::uint64_t start);
// The start of the latest closed candle of the topic taken or in hand.
std::optional<std::uint64_t> latest_closed(const LiveTopic& topic);
LiveTopics describe_live_topics(const std::vector<std::string>& topics);

// Tells the live loop that a fetch (or a stream read of the loop's) has handed over. The loop waits on the bell
// beside the stream and takes what was handed over itself: a wait that loses a race then loses nothing.
class Doorbell {
 public:
  // The event the next ring sets; armed before the queue is looked at, so that no ring falls in between.
  std::shared_ptr<zt_core::sync::Event> arm();
  void ring();

 private:
  std::mutex mutex_;
  std::shared_ptr<zt_core::sync::Event> event_ = std::make_shared<zt_core::sync::Event>();
};

class LiveFeed {
 public:
  LiveFeed(const Run& run, RunCallbacks run_callbacks, LiveTopics topics, std::string api_key,
           std::string api_secret, SharedRingBuffers buffers, datasource::DataSourceClient client,
           zt_core::Executor executor, std::shared_ptr<PaperEvents> paper = nullptr);

  // live_window.cpp: each pair's window close reaches the trader, and the window's tail is awaited.
  asio::awaitable<Result<>> join_window(const LateWindows& late);

  // live_intake.cpp: a stream row, from the connection numbered `connection` (0 the first, then each
  // reconnection's).
  asio::awaitable<Result<>> on_row(const std::string& topic, const DataRow& row, std::uint64_t connection);
  // Takes what the fetches handed over so far; how many there were.
  asio::awaitable<Result<std::size_t>> take_fetched();
  [[nodiscard]] bool fetching() const noexcept { return !fetches_.empty(); }
  // Rung when a fetch (or a stream read of the loop's) has handed over; arm it before looking.
  [[nodiscard]] std::shared_ptr<zt_core::sync::Event> arm_fetched() { return bell_->arm(); }
  [[nodiscard]] const std::shared_ptr<Doorbell>& bell() const noexcept { return bell_; }

  // live_moments.cpp: the earliest time the loop must act without a row: a moment's grace, or a window's late
  // candles falling due.
  [[nodiscard]] std::optional<SteadyTime> deadline() const;
  asio::awaitable<Result<>> on_deadline();
  void on_reconnection(std::uint64_t reconnection) { replays_.reconnected(reconnection); }

 private:
  // The candles that close at one time: each has reached the trader, and their callbacks wait until every candle
  // topic due then has come, or the grace of the first of them has passed, so that every callback finds every
  // pair at that moment's prices, as in a backtest.
  struct Moment {
    std::uint64_t close = 0;
    // The end of the grace of a pair that was there in the moment before: from when the moment's first candle
    // could be taken (it had come, and the moment before had been called back).
    SteadyTime deadline = SteadyTime::max();
    // The end of the grace of a pair that missed the moment before: from when the moment's first candle came.
    SteadyTime arrival_deadline = SteadyTime::max();
    std::vector<std::pair<LiveTopic*, DataRow>> candles;
    // A pair's longer candles of this close, kept from the trader until its shorter candles of the close have
    // reached it (or the grace has passed): the pair trades on its shortest interval, whichever came first.
    std::vector<std::pair<LiveTopic*, InHand>> longer;
    // Candles of earlier closes that came while this moment was held: they reach the trader at once, and their
    // callbacks come after this moment's fills and before its candles' callbacks.
    std::vector<std::pair<LiveTopic*, DataRow>> late;
    // Datasource rows that came meanwhile are called back after the candles', in the order they came.
    std::vector<std::pair<LiveTopic*, DataRow>> data;
  };
  enum class FetchCause { Skipped, WindowTail, Silent };
  // How moments end: each once complete or past its grace, or all at once when nothing more will come (the
  // service's error ends the run once every candle in hand is called back).
  enum class Pace { Waiting, Draining };
  // What becomes of what a row caused once it has reached the trader: handed on at once (a forming row, a
  // window's close), or held for the callbacks of the moment under way (a closed candle), which release_moment
  // hands on once every candle of that moment has reached the trader.
  enum class Fills { HandOn, HoldForMoment };
  // What the stream said of a candle row: the trader takes a forming row as a price, never as a close.
  enum class Stage { Closed, Forming };

  // live_window.cpp
  void ask_for_window_tails(SteadyTime now);

  // live_intake.cpp
  asio::awaitable<Result<>> candle_row(LiveTopic& topic, const DataRow& row, std::uint64_t connection);
  void hold(LiveTopic& topic, const DataRow& row, std::uint64_t connection);
  [[nodiscard]] bool opens_gap(LiveTopic& topic, std::uint64_t start, std::optional<std::uint64_t> latest);
  void skip_taken(const LiveTopic& topic, std::uint64_t start, bool closed, std::uint64_t latest,
                  std::uint64_t connection);
  [[nodiscard]] bool not_started(LiveTopic& topic, std::uint64_t start, std::uint64_t now_ms);
  void start_fetch(LiveTopic& topic, std::uint64_t from, std::uint64_t to, FetchCause cause);
  void name_lost(LiveTopic& topic, const GapFill& fill, const std::deque<HeldRow>& held) const;
  asio::awaitable<Result<>> on_fetched(GapFill fill);
  asio::awaitable<Result<>> datasource_row(const LiveTopic& topic, const DataRow& row);
  asio::awaitable<Result<>> end_on_service_error(const DataRow& row);

  // live_moments.cpp
  asio::awaitable<Result<>> advance(Pace pace = Pace::Waiting);
  [[nodiscard]] bool due_at(const LiveTopic& topic, std::uint64_t close) const;
  [[nodiscard]] bool complete_at(std::uint64_t close) const;
  [[nodiscard]] SteadyTime grace_end() const;
  asio::awaitable<Result<>> take(LiveTopic& topic, InHand candle);
  [[nodiscard]] bool shorter_due(const LiveTopic& topic, std::uint64_t close) const;
  asio::awaitable<Result<>> take_longer(bool all);
  asio::awaitable<Result<>> call_back_moment(Pace pace);
  void ask_for_missing(std::uint64_t close);
  asio::awaitable<Result<>> update_trader(const LiveTopic& topic, std::uint64_t start, const DataRow& row,
                                          Fills fills = Fills::HandOn, Stage stage = Stage::Closed);
  asio::awaitable<Result<>> release_moment();
  asio::awaitable<Result<>> call_back(LiveTopic& topic, const DataRow& row);

  static datasource::DataSourceClient gap_config(datasource::DataSourceConfig config, const RuntimeOptions& options);

  const Run& run_;
  LiveTopics topics_;
  std::string api_key_;
  std::string api_secret_;
  SharedRingBuffers buffers_;
  datasource::DataSourceClient client_;
  datasource::DataSourceClient gap_client_;  // the same with a gap's shorter time limit
  zt_core::Executor executor_;
  DataCallbacks callbacks_;
  // A Paper run's order updates and trades, handed on once a moment's candles have all reached the trader and
  // after each callback.
  std::shared_ptr<PaperEvents> paper_;
  std::optional<Moment> moment_;  // set whenever a candle is in hand: its moment, or an earlier one, is under way
  // When the latest moment's callbacks ended: the next moment's candles could not be taken before.
  SteadyTime called_back_{};
  ReplayReport replays_;
  // How far ahead of the local clock the service's clock has shown itself, by the latest close it counted closed
  // (its window's, its stream's closed rows'): a candle starting later than that, and the margin, has not begun.
  std::uint64_t service_lead_ms_ = 0;
  // The gap fetches under way, by topic; dropping the feed cancels them.
  std::map<std::string, zt_core::Task, std::less<>> fetches_;
  std::optional<zt_core::sync::mpsc::Sender<GapFill>> fetched_tx_;
  std::optional<zt_core::sync::mpsc::Receiver<GapFill>> fetched_rx_;
  std::shared_ptr<Doorbell> bell_ = std::make_shared<Doorbell>();
};

}  // namespace kestrelia::runtime::detail::live
