// The live data loop: subscribes to the market-data stream once the start window has joined the feed, and hands
// the feed each row with the connection that brought it, each reconnection, each fetch's candles and each
// deadline (a moment's grace, a window's tail). Between two moments of a one-topic run it reads the socket in
// place, with nothing between the candle and its callback; while the feed waits on something else it reads
// through a slot that no race can cut short. Not for what a row means: see live_feed.hpp.
#include <mutex>
#include <utility>

#include "live_feed.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::runtime::detail {

namespace live_loop {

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
                                std::shared_ptr<live::Doorbell> bell) {
  auto item = co_await stream->next();
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
  slot->put(std::move(item));
  bell->ring();
}

}  // namespace live_loop

namespace live {

std::shared_ptr<zt_core::sync::Event> Doorbell::arm() {
  std::lock_guard lock{mutex_};
  if (event_->is_set()) event_ = std::make_shared<zt_core::sync::Event>();
  return event_;
}

void Doorbell::ring() {
  std::shared_ptr<zt_core::sync::Event> event;
  {
    std::lock_guard lock{mutex_};
    event = event_;
  }
  event->set();
}

}  // namespace live

asio::awaitable<Result<>> follow_live_data(const Run& run, RunCallbacks callbacks,
                                           std::vector<std::string> topics, std::string api_key, std::string api_secret, SharedRingBuffers buffers,
                                           datasource::DataSourceClient client, LateWindows late,
                                           std::shared_ptr<PaperEvents> paper) {
  using namespace live_loop;
  using live::SteadyTime;
  using namespace asio::experimental::awaitable_operators;
  const zt_core::Executor executor = co_await asio::this_coro::executor;
  live::LiveFeed feed{run, std::move(callbacks), live::describe_live_topics(topics), api_key, api_secret,
                      std::move(buffers), client, executor, std::move(paper)};
  if (auto joined = co_await feed.join_window(late); !joined) co_return joined;
  ZT_LOG_INFO(kLogTarget, "[Runtime] Initializing connection to websocket.");
  auto subscribed = co_await client.subscribe_persist(std::move(api_key), std::move(api_secret), topics);
  if (!subscribed) co_return std::unexpected(subscribed.error().into_error());
  auto stream = std::make_shared<datasource::PersistentStream>(std::move(*subscribed));
  std::uint64_t connection = stream->reconnections();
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
        // A grace that ends as a row or a fetch comes in ends after it is taken: a moment is called back with
        // what has come.
        if (first.index() == 0 && !bell->is_set())
          if (auto acted = co_await feed.on_deadline(); !acted) co_return acted;
        continue;  // what the bell rang for is taken on the next turn
      }
    }
    if (stream->reconnections() != connection) {
      connection = stream->reconnections();
      feed.on_reconnection(connection);
    }
    if (!item) continue;  // a control frame, an unreadable one (warned about), or a reconnection
    ZT_LOG_DEBUG(kLogTarget, "{}", zt_core::text::dbg(item->row));
    if (auto handled = co_await feed.on_row(item->topic, item->row, connection); !handled) co_return handled;
  }
}

}  // namespace kestrelia::runtime::detail
