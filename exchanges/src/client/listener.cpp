// The shared websocket client's subscription counts and the raw task's loop.
#include "zt_exchanges/client/listener.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "client/owed_read.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/mutex.hpp"

namespace zt_exchanges::client::listener {

namespace {

constexpr std::string_view kLogTarget = "zt_exchanges::client::listener";

std::string topics_of(const std::vector<SubscriptionMessage>& subscriptions) {
  std::string out;
  for (const auto& subscription : subscriptions) {
    if (!out.empty()) out += ", ";
    out += subscription.topic;
  }
  return out;
}

}  // namespace

struct SharedStream::Counts {
  // Held across a whole acquire or release, network requests included: the count of a topic and whether the
  // client has it recorded change together.
  zt_core::sync::AsyncMutex changing;
  // Guards `holders` for the quick reads of holders(); written only while `changing` is held.
  mutable std::mutex mutex;
  std::unordered_map<SubscriptionMessage, std::size_t, ws::messages::SubscriptionMessageHash> holders;
};

SharedStream::SharedStream(std::unique_ptr<Source> source)
    : source_{std::move(source)}, counts_{std::make_shared<Counts>()} {}

SharedStream::~SharedStream() = default;

zt_core::sync::fanout::Receiver<ws::Received> SharedStream::receiver() const { return source_->receiver(); }

const std::string& SharedStream::name() const noexcept { return source_->name(); }

std::size_t SharedStream::holders(const SubscriptionMessage& subscription) const {
  std::lock_guard lock{counts_->mutex};
  const auto it = counts_->holders.find(subscription);
  return it == counts_->holders.end() ? 0 : it->second;
}

asio::awaitable<zt_core::Result<void, WebsocketError>> SharedStream::acquire(
    std::vector<SubscriptionMessage> subscriptions) {
  auto guard = co_await counts_->changing.lock();
  if (!guard)
    co_return std::unexpected(WebsocketError{
        zt_core::Error{"[" + name() + "] Subscribing " + topics_of(subscriptions) + " was cancelled"}});
  // Requested one at a time, so that a failure knows exactly which of this call's requests to take back.
  std::vector<SubscriptionMessage> requested;
  for (const auto& subscription : subscriptions) {
    if (holders(subscription) > 0) continue;
    std::vector<SubscriptionMessage> one{subscription};
    auto subscribed = co_await source_->subscribe_shared(one);
    if (!subscribed) {
      if (!requested.empty()) {
        auto undone = co_await source_->unsubscribe(requested);
        if (!undone)
          ZT_LOG_WARN(kLogTarget, "[{}] Failed to take back the subscriptions of a failed listener ({}): {}", name(),
                      topics_of(requested), undone.error().to_string());
      }
      co_return std::unexpected(WebsocketError{std::move(subscribed.error())});
    }
    requested.push_back(std::move(one.front()));
  }
  std::lock_guard lock{counts_->mutex};
  for (auto& subscription : subscriptions) ++counts_->holders[std::move(subscription)];
  co_return zt_core::Result<void, WebsocketError>{};
}

asio::awaitable<void> SharedStream::release(std::shared_ptr<SharedStream> stream,
                                            std::vector<SubscriptionMessage> subscriptions, bool unsubscribe) {
  // Only the lock and the counts are held while waiting: a listener that left keeps no connection open.
  const std::shared_ptr<Counts> counts = stream->counts_;
  const std::string name = stream->name();
  std::weak_ptr<SharedStream> weak = stream;
  stream.reset();
  auto guard = co_await counts->changing.lock();
  if (!guard) co_return;  // stopped with the runtime: nothing is listening any more
  std::vector<SubscriptionMessage> unused;
  {
    std::lock_guard lock{counts->mutex};
    for (auto& subscription : subscriptions) {
      const auto it = counts->holders.find(subscription);
      if (it == counts->holders.end()) continue;
      if (--it->second > 0) continue;
      counts->holders.erase(it);
      // The same subscription twice in one list is released twice but unsubscribed once.
      if (std::find(unused.begin(), unused.end(), subscription) == unused.end())
        unused.push_back(std::move(subscription));
    }
  }
  if (!unsubscribe || unused.empty()) co_return;
  stream = weak.lock();
  // Nobody else holds the stream (only a holder can make another one): it closes as this share goes, and the
  // subscriptions end with the connection.
  if (!stream || stream.use_count() == 1) co_return;
  auto asking = stream->source_->unsubscribe(unused);
  stream.reset();
  auto done = co_await std::move(asking);
  if (!done && !weak.expired())
    ZT_LOG_WARN(kLogTarget, "[{}] Failed to unsubscribe after the last listener left ({}): {}", name,
                topics_of(unused), done.error().to_string());
}

namespace detail {

namespace {

// Hands one item of the connection on; false once the receiver is gone.
bool hand(const Feed& feed, const ws::Received& received) {
  if (const auto* reconnected = std::get_if<ws::Reconnected>(&received))
    return !feed.reconnected || feed.reconnected(*reconnected);
  const Frame& frame = std::get<Frame>(received);
  return !frame.is_data() || feed.deliver(frame);
}

asio::awaitable<void> feed(std::shared_ptr<SharedStream> stream, std::vector<SubscriptionMessage> subscriptions,
                           zt_core::sync::fanout::Receiver<ws::Received> frames, Feed feed) {
  using namespace asio::experimental::awaitable_operators;
  bool unsubscribe = false;  // only for a receiver that left: a lost connection or a stop has nothing to ask
  for (;;) {
    auto next = co_await (frames.recv() || feed.receiver_gone());
    if (next.index() == 1) {
      unsubscribe = std::get<1>(next);
      break;
    }
    auto& received = std::get<0>(next);
    if (!received) break;  // Closed: the connection ended for good; Cancelled: stopped with the runtime
    if (!hand(feed, *received)) {
      unsubscribe = true;
      break;
    }
  }
  ZT_LOG_DEBUG(kLogTarget, "[{}] Listener of {} ended", stream->name(), topics_of(subscriptions));
  // The queue's senders go first, so that the receiver (if still there) reports the end of the stream at once
  // rather than after an unsubscription's round trip.
  feed = Feed{};
  co_await SharedStream::release(std::move(stream), std::move(subscriptions), unsubscribe);
}

}  // namespace

void spawn_feed(std::shared_ptr<SharedStream> stream, std::vector<SubscriptionMessage> subscriptions,
                zt_core::sync::fanout::Receiver<ws::Received> frames, Feed feed_hooks) {
  std::string name = "listener " + stream->name();
  // Owned by its queue and its connection: it ends with either, so it is detached on purpose.
  zt_core::spawn(feed(std::move(stream), std::move(subscriptions), std::move(frames), std::move(feed_hooks)),
                 std::move(name))
      .detach();
}

}  // namespace detail

}  // namespace zt_exchanges::client::listener

// ---- the unified task with its read-backs ----------------------------------------------------------------------

namespace zt_exchanges::client::listener::detail {

namespace listener_detail {

using Clock = std::chrono::steady_clock;

// Completes at `due`, or never without one: the cancellation of the race it takes part in ends it.
asio::awaitable<void> until(std::optional<Clock::time_point> due) {
  asio::steady_timer timer{co_await asio::this_coro::executor, due.value_or(Clock::time_point::max())};
  (void)co_await timer.async_wait(zt_core::use_tuple);
}

std::string millis(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

// What ended a spell of handing the pushes on.
enum class Turn : unsigned char { Due, Reconnected, Over };

// Hands the pushes on, in the order they came, until `due` (never, without one) or the next reconnection, which it
// takes. Over: the raw stream ended, the receiver is gone, or the run stopped. What arrives as `due` passes is
// kept for the next spell.
asio::awaitable<Turn> hand_on(Unify& hooks, std::optional<Clock::time_point> due) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    auto arriving = hooks.next();
    auto waiting = until(due);
    auto gone = hooks.receiver_gone();
    auto next = co_await (std::move(arriving) || std::move(waiting) || std::move(gone));
    if (next.index() == 1) co_return Turn::Due;
    if (next.index() == 2) co_return Turn::Over;
    const Arrived arrived = std::get<0>(next);
    if (arrived == Arrived::Ended || !hooks.take()) co_return Turn::Over;
    if (arrived == Arrived::Reconnected) co_return Turn::Reconnected;
  }
}

// The stream's state while a read-back is owed.
struct Owing {
  Unify& hooks;
  const std::string& name;
  const std::string& what;
  const std::string& log_target;
};

// One read-back. Nothing more is taken from the stream meanwhile: the pushes, and a reconnection, that come while
// it is out wait behind its answer.
asio::awaitable<std::optional<zt_core::Result<bool>>> read_once(const Owing& owing) {
  using namespace asio::experimental::awaitable_operators;
  auto reading = owing.hooks.read_back();
  auto gone = owing.hooks.receiver_gone();
  auto done = co_await (std::move(reading) || std::move(gone));
  if (done.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(done));
}

// Between the tries the pushes go on; a reconnection ends the wait, as the venue is back, and the next try answers
// it too.
asio::awaitable<bool> hand_on_until(const Owing& owing, Clock::time_point due) {
  const Turn turn = co_await hand_on(owing.hooks, due);
  if (turn == Turn::Reconnected)
    ZT_LOG_INFO(owing.log_target, "[{}]: Reading the {} back after a reconnection", owing.name, owing.what);
  co_return turn != Turn::Over;
}

asio::awaitable<void> unify(std::string name, std::string what, std::string log_target,
                            zt_core::utils::BackoffPolicy retry, Unify hooks) {
  const Owing owing{hooks, name, what, log_target};
  const ReadTries<bool> tries{
      .attempt = [&owing] { return read_once(owing); },
      .pause = [&owing](Clock::time_point due) { return hand_on_until(owing, due); },
      .failed =
          [&owing](const zt_core::Error& why, Clock::duration wait) {
            ZT_LOG_ERROR(owing.log_target,
                         "[{}]: Failed to read the {} back after a reconnection: {}; trying again in {}", owing.name,
                         owing.what, why.message(), millis(wait));
          },
  };
  OwedRead read{retry};
  while (co_await hand_on(hooks, std::nullopt) == Turn::Reconnected) {
    if (!hooks.read_back) continue;  // without a read-back, a reconnection asks for nothing
    ZT_LOG_INFO(log_target, "[{}]: Reading the {} back after a reconnection", name, what);
    auto reading = read.until_answered(tries);
    const std::optional<bool> handed = co_await std::move(reading);
    if (!handed || !*handed) break;  // given up, or the receiver is gone
  }
  ZT_LOG_DEBUG(kLogTarget, "[{}] Unified {} listener ended", name, what);
}

}  // namespace listener_detail

void spawn_unify(std::string name, std::string what, std::string log_target, zt_core::utils::BackoffPolicy retry,
                 Unify hooks) {
  std::string task = "unified " + what + " " + name;
  // Owned by its queues: it ends when either end closes, so it is detached on purpose.
  zt_core::spawn(listener_detail::unify(std::move(name), std::move(what), std::move(log_target), retry,
                                        std::move(hooks)),
                 std::move(task))
      .detach();
}

}  // namespace zt_exchanges::client::listener::detail

// ---- the polling task ----------------------------------------------------------------------------------------

namespace zt_exchanges::client::listener::detail {

namespace {

asio::awaitable<void> poll(std::string name, std::chrono::steady_clock::duration period, Poll hooks) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer{co_await asio::this_coro::executor};
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(due);
    auto tick = co_await (timer.async_wait(zt_core::use_tuple) || hooks.receiver_gone());
    if (tick.index() == 1) break;
    if (auto [ec] = std::get<0>(tick); ec) break;  // stopped with the runtime
    due += period;
    auto turn = co_await (hooks.once() || hooks.receiver_gone());
    if (turn.index() == 1 || !std::get<0>(turn)) break;
  }
  ZT_LOG_DEBUG(kLogTarget, "[{}] Polling ended: its receiver is gone", name);
}

}  // namespace

void spawn_poll(std::string name, std::chrono::steady_clock::duration period, Poll hooks) {
  std::string task = "poll " + name;
  // Owned by its queue: it ends once the receiver is dropped, so it is detached on purpose.
  zt_core::spawn(poll(std::move(name), period, std::move(hooks)), std::move(task)).detach();
}

}  // namespace zt_exchanges::client::listener::detail
