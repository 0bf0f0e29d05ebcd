// What every private stream client builds its position and wallet listeners on: the record of the listener
// factories' six arguments, the websocket client shared by a connector and the tasks it spawned (with its
// subscriptions counted per listener), the raw task and the unified-conversion task.
//
//   auto stream = listener::SharedStream::of(std::move(*exchange_client));    // in the connector's create
//   ...
//   auto rx = co_await listener::listen_unified<PositionMessage, UnifiedPosition>(
//       stream_, {position_topic}, read_position, listed_positions, read_back, "positions", log_target);
//
// A stream lives as long as its task and its receiver, not as long as the connector: the task holds the shared
// client, so a caller may drop the connector as soon as it has the receiver. The task ends when the receiver is
// dropped (it then releases its subscriptions, and unsubscribes those no other listener holds) or when the
// connection ends for good (the receiver then reports the end of the stream). The connection is held by the
// connector and the receivers alone: once the last of them is gone it closes, even while a listener that left
// still waits for its unsubscription, and no further connection or credential request is made for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zt_core/asio.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/client/ws/exchange_client.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/entities/credentials.hpp"
#include "zt_core/domain/exchanges/position_aggregator.hpp"
#include "zt_core/error.hpp"
#include "zt_core/log.hpp"
#include "zt_core/sync/fanout.hpp"
#include "zt_core/sync/mpsc.hpp"
#include "zt_core/utils/backoff.hpp"
#include "zt_exchanges/client/last_told.hpp"
#include "zt_exchanges/client/listed.hpp"
#include "zt_exchanges/client/snapshot_pages.hpp"

namespace zt_exchanges::client::listener {

namespace ws = zt_core::client::ws;
using ws::Frame;
using ws::messages::SubscriptionMessage;
using zt_core::domain::exchanges::common::WebsocketError;
using UnifiedPositionListener = zt_core::domain::exchanges::position_aggregator::UnifiedPositionListener;
using UnifiedWalletListener = zt_core::domain::exchanges::wallet_aggregator::UnifiedWalletListener;

// The arguments of the listener factories, as one record a private stream client's create() takes whole.
struct StreamConfig {
  zt_core::domain::exchanges::entities::ExchangeCredentials credentials;
  std::optional<std::string> client_name;  // absent: the client's own default name
  ws::models::SubscriptionSettings subscription_settings;
  ws::models::ReconnectOptions reconnect_options;
  ws::models::HeartbeatSettings heartbeat_settings;
  zt_core::cache::SharedCache cache;
};

// One exchange websocket client, shared by the connector that made it and by every listener task it spawned,
// with the number of listeners holding each subscription. Acquiring and releasing are serialized, so that a
// release that unsubscribes never interleaves with an acquire of the same topic.
class SharedStream {
 public:
  template <ws::messages::MessageBuilder MB>
  [[nodiscard]] static std::shared_ptr<SharedStream> of(ws::exchange_client::ExchangeClient<MB> client) {
    return std::make_shared<SharedStream>(std::make_unique<SourceOf<MB>>(std::move(client)));
  }

  // A receiver that sees every frame from now on, and each reconnection at its place among them, told once the
  // connection is back with its subscriptions accepted (see ws::Received).
  [[nodiscard]] zt_core::sync::fanout::Receiver<ws::Received> receiver() const;
  // Counts one more listener of each subscription, subscribing those no listener held (a subscription the client
  // already recorded counts as made). On a failure nothing of this call stays counted or subscribed.
  [[nodiscard]] asio::awaitable<zt_core::Result<void, WebsocketError>> acquire(
      std::vector<SubscriptionMessage> subscriptions);
  // Counts one listener less of each; those left without one are unsubscribed when `unsubscribe` is true (false:
  // the connection is gone for good, and a request would only wait for its time-out). The release holds no share
  // of `stream` while it waits: a stream that nobody else holds closes at once, which ends every subscription
  // without a request.
  static asio::awaitable<void> release(std::shared_ptr<SharedStream> stream,
                                       std::vector<SubscriptionMessage> subscriptions, bool unsubscribe);
  // Listeners that hold `subscription` now.
  [[nodiscard]] std::size_t holders(const SubscriptionMessage& subscription) const;
  [[nodiscard]] const std::string& name() const noexcept;

  // The client without its builder type: what the listener tasks use of it.
  class Source {
   public:
    virtual ~Source() = default;
    [[nodiscard]] virtual zt_core::sync::fanout::Receiver<ws::Received> receiver() const = 0;
    [[nodiscard]] virtual asio::awaitable<zt_core::Result<void, ws::ExchangeClientError>> subscribe_shared(
        std::vector<SubscriptionMessage> subscriptions) const = 0;
    // The request must not need the source once made: the source may be dropped while it runs, which then fails
    // it (the exchange client's operations hold their own share of it, so a non-coroutine forward is enough).
    [[nodiscard]] virtual asio::awaitable<zt_core::Result<void, ws::ExchangeClientError>> unsubscribe(
        std::vector<SubscriptionMessage> subscriptions) const = 0;
    [[nodiscard]] virtual const std::string& name() const noexcept = 0;
  };
  explicit SharedStream(std::unique_ptr<Source> source);
  ~SharedStream();
  SharedStream(const SharedStream&) = delete;
  SharedStream& operator=(const SharedStream&) = delete;

 private:
  template <ws::messages::MessageBuilder MB>
  class SourceOf final : public Source {
   public:
    explicit SourceOf(ws::exchange_client::ExchangeClient<MB> client) : client_{std::move(client)} {}
    zt_core::sync::fanout::Receiver<ws::Received> receiver() const override { return client_.receiver(); }
    asio::awaitable<zt_core::Result<void, ws::ExchangeClientError>> subscribe_shared(
        std::vector<SubscriptionMessage> subscriptions) const override {
      co_return co_await client_.subscribe_shared(subscriptions);
    }
    asio::awaitable<zt_core::Result<void, ws::ExchangeClientError>> unsubscribe(
        std::vector<SubscriptionMessage> subscriptions) const override {
      return client_.unsubscribe(subscriptions);
    }
    const std::string& name() const noexcept override { return client_.name(); }

   private:
    ws::exchange_client::ExchangeClient<MB> client_;
  };

  struct Counts;
  std::unique_ptr<Source> source_;
  std::shared_ptr<Counts> counts_;  // a release that waits holds it, not the stream
};

namespace detail {

// What the raw task does with the frames, without the message type.
struct Feed {
  std::function<bool(const Frame&)> deliver;                // false: the receiver is gone
  std::function<bool(ws::Reconnected)> reconnected;         // the same; none: reconnections are not told
  std::function<asio::awaitable<bool>()> receiver_gone;     // completes (true) once the receiver is dropped
};

// Spawns the raw task over `frames`, holding `stream` and the acquired `subscriptions` until it ends.
void spawn_feed(std::shared_ptr<SharedStream> stream, std::vector<SubscriptionMessage> subscriptions,
                zt_core::sync::fanout::Receiver<ws::Received> frames, Feed feed);

}  // namespace detail

// Turns one data frame into a message of the stream, or nullopt for a frame that is not one (another topic, a
// reply, a frame that cannot be read: skipped).
template <class Raw>
using FrameReader = std::function<std::optional<Raw>(const Frame&)>;

// A message of a stream, or a reconnection at its place among them: what a listener that reads its state back
// after a reconnection takes from one queue, so that a push and a reconnection are never two waits to race.
template <class Raw>
using Arrival = std::variant<Raw, ws::Reconnected>;

namespace detail {

// The raw task into a queue of `Item`s: the messages alone, or each an Arrival<Raw>.
template <class Item, class Raw>
asio::awaitable<zt_core::Result<zt_core::sync::mpsc::Receiver<Item>, WebsocketError>> listen_into(
    std::shared_ptr<SharedStream> stream, std::vector<SubscriptionMessage> subscriptions, FrameReader<Raw> read) {
  auto frames = stream->receiver();
  auto acquired = co_await stream->acquire(subscriptions);
  if (!acquired) co_return zt_core::failed(acquired);
  auto channel = zt_core::sync::mpsc::unbounded<Item>();
  auto tx = std::move(channel.first);
  Feed feed;
  feed.deliver = [tx, read = std::move(read)](const Frame& frame) {
    auto message = read(frame);
    return !message || tx.try_send(Item{std::move(*message)}).has_value();
  };
  if constexpr (!std::is_same_v<Item, Raw>)
    feed.reconnected = [tx](ws::Reconnected reconnected) { return tx.try_send(Item{reconnected}).has_value(); };
  feed.receiver_gone = [tx] { return tx.closed(); };
  spawn_feed(std::move(stream), std::move(subscriptions), std::move(frames), std::move(feed));
  co_return std::move(channel.second);
}

}  // namespace detail

// The raw task: acquires `subscriptions` on `stream` and returns an unbounded queue fed with every frame `read`
// turns into a message. Frames are watched from before the subscription is requested, so none that follows
// the confirmation is missed. The task ends, releasing the subscriptions, as soon as the queue's receiver is
// dropped; it ends too when the connection ends for good, and the receiver then reports the end of the stream.
template <class Raw>
[[nodiscard]] asio::awaitable<zt_core::Result<zt_core::sync::mpsc::Receiver<Raw>, WebsocketError>> listen_raw(
    std::shared_ptr<SharedStream> stream, std::vector<SubscriptionMessage> subscriptions, FrameReader<Raw> read) {
  return detail::listen_into<Raw, Raw>(std::move(stream), std::move(subscriptions), std::move(read));
}

// The same, with each reconnection after the subscription queued where it came among the messages.
template <class Raw>
[[nodiscard]] asio::awaitable<zt_core::Result<zt_core::sync::mpsc::Receiver<Arrival<Raw>>, WebsocketError>>
listen_arrivals(std::shared_ptr<SharedStream> stream, std::vector<SubscriptionMessage> subscriptions,
                FrameReader<Raw> read) {
  return detail::listen_into<Arrival<Raw>, Raw>(std::move(stream), std::move(subscriptions), std::move(read));
}

// A message as the venue's conversion lists it (see listed.hpp): the records with their sides and times, what it
// left out and the part of the venue's state it is. An error: the message as a whole does not convert.
template <class Raw, class U>
using Convert = std::function<zt_core::Result<Listing<U>>(const Raw&)>;

// What a listener reads over REST when its stream comes back: the venue's current state of what it streams, for a
// venue that sends none on subscription (the account may have moved while the stream was away). Its listing is
// the whole state, whatever part it names.
template <class U>
using ReadBack = std::function<asio::awaitable<zt_core::Result<Listing<U>>>()>;

// How soon a read-back that failed is tried again: `first`, doubled after each failure up to `cap`.
inline constexpr zt_core::utils::BackoffPolicy kReadBackRetry{.first = std::chrono::milliseconds{500},
                                                              .cap = std::chrono::seconds{30}};

namespace detail {

// What came next on the stream.
enum class Arrived : unsigned char { Push, Reconnected, Ended };

// What the unified task does, without the record types. The bools are false once the receiver is gone.
struct Unify {
  // Waits for the next arrival and keeps it until `take`: what it is. Ended: the raw stream has ended. An arrival
  // that comes as the wait loses a race is kept all the same, so that no race decides what is told.
  std::function<asio::awaitable<Arrived>()> next;
  // Takes the arrival kept: a push is handed on; a reconnection goes, with those queued right behind it (the one
  // read-back after it answers them all).
  std::function<bool()> take;
  std::function<asio::awaitable<zt_core::Result<bool>>()> read_back;  // an error: the read failed, and is owed still;
                                                                      // none: nothing is read back
  std::function<asio::awaitable<bool>()> receiver_gone;              // completes (true) once the receiver is dropped
};

// Spawns the unified task: messages handed on as they come, and one read-back after each reconnection, tried
// again along `retry` until the venue answers it. What comes while a read is out (pushes, and a reconnection,
// read back once this read is answered) waits behind its answer.
void spawn_unify(std::string name, std::string what, std::string log_target, zt_core::utils::BackoffPolicy retry,
                 Unify hooks);

template <class Raw, class U>
struct Unified {
  zt_core::sync::mpsc::Receiver<Arrival<Raw>> raw;
  zt_core::sync::mpsc::Sender<std::vector<U>> tx;
  Convert<Raw, U> convert;
  ReadBack<U> read_back;
  LastTold<U> told;
  SnapshotPages<U> pages;  // the pages of a whole state so far
  std::optional<Arrival<Raw>> kept;  // taken from `raw` by `next`, not yet by `take`
};

// A change, and each page but a whole state's last, is told as a change; the last page of a whole state is
// completed against everything its pages listed, sparing what any of them left out (by the symbol and side it
// names), and every record where a page did not come or did not read, so that a record left out is never told
// closed and every other position no longer listed is. What is told: see LastTold.
template <class Raw, class U>
std::vector<U> take_part(Unified<Raw, U>& unified, Listing<U> listing) {
  auto earlier = unified.pages.take(listing);
  if (earlier) return unified.told.whole(std::move(listing), *earlier);
  return unified.told.change(std::move(listing.records));
}

template <class Raw, class U>
asio::awaitable<Arrived> unify_next(std::shared_ptr<Unified<Raw, U>> unified) {
  if (!unified->kept) {
    auto arrival = co_await unified->raw.recv();
    if (!arrival) co_return Arrived::Ended;
    unified->kept = std::move(*arrival);
  }
  co_return std::holds_alternative<Raw>(*unified->kept) ? Arrived::Push : Arrived::Reconnected;
}

// A list that tells nothing is not handed on: a pushed whole state that lists nothing new and owes no closed
// record, or a push whose every record was left out or had been told.
template <class Raw, class U>
bool tell_push(Unified<Raw, U>& unified, const Raw& message) {
  auto listing = unified.convert(message);
  if (!listing) {
    ZT_LOG_ERROR("zt_core::domain::exchanges", "dropping a stream message that did not convert: {}",
                 listing.error().message());
    return true;
  }
  auto told = take_part(unified, std::move(*listing));
  if (told.empty()) return true;
  return unified.tx.try_send(std::move(told)).has_value();
}

template <class Raw, class U>
bool unify_take(Unified<Raw, U>& unified) {
  auto arrival = std::exchange(unified.kept, std::nullopt);
  if (!arrival) return true;
  if (const Raw* message = std::get_if<Raw>(&*arrival)) return tell_push(unified, *message);
  while (auto behind = unified.raw.try_recv()) {
    if (std::holds_alternative<Raw>(*behind)) {
      unified.kept = std::move(*behind);
      break;
    }
  }
  return true;
}

// The venue's whole state as read back, after a closed (or zero) record of each position (or coin) last told
// open that it no longer lists: Bybit lists only open positions and held coins, so a close made while the stream
// was away would otherwise never be told. Handed on even when it tells nothing: the stream is back.
template <class Raw, class U>
asio::awaitable<zt_core::Result<bool>> unify_read_back(std::shared_ptr<Unified<Raw, U>> unified) {
  auto reading = unified->read_back();
  auto listing = co_await std::move(reading);
  if (!listing) co_return zt_core::failed(listing);
  listing->part = Part::Whole;
  co_return unified->tx.try_send(take_part(*unified, std::move(*listing))).has_value();
}

}  // namespace detail

// The raw task followed by the unified task: every message `convert` lists is told as LastTold says (a record
// older by the venue's clock than what was last told of its side, or equal to it, is not told again; what a list
// closes comes first), one item of the returned queue a list that tells something; a message that does not
// convert is logged and skipped. A whole state (a message `convert` lists as one, or its pages) also tells
// closed, first, each position last told open that it no longer lists, but those a record it left out may be.
//
// With `read_back`, for a venue that sends no state on subscription: after each reconnection (once the connection
// is back with its subscriptions accepted) the consumer also gets `read_back`'s list, the venue's current state,
// so that a change made while the stream was away is not left waiting for the next push. What the stream tells
// follows the order in which its connection received it: a push that came before the reconnection is told before
// the read-back, one after it (also while it is read) after it, and a reconnection that comes while it is read is
// read back once it is answered. While a failed read waits to be tried again, the pushes go on. `what` names the
// state in log lines ("positions", "wallet"), under `log_target`.
// Dropping the receiver ends both tasks and releases the subscriptions.
template <class Raw, class U>
[[nodiscard]] asio::awaitable<zt_core::Result<zt_core::sync::mpsc::Receiver<std::vector<U>>, WebsocketError>>
listen_unified(std::shared_ptr<SharedStream> stream, std::vector<SubscriptionMessage> subscriptions,
               FrameReader<Raw> read, Convert<Raw, U> convert, ReadBack<U> read_back, std::string what,
               std::string log_target, zt_core::utils::BackoffPolicy retry = kReadBackRetry) {
  std::string name = stream->name();
  auto raw = co_await listen_arrivals<Raw>(std::move(stream), std::move(subscriptions), std::move(read));
  if (!raw) co_return zt_core::failed(raw);
  auto channel = zt_core::sync::mpsc::unbounded<std::vector<U>>();
  auto unified = std::make_shared<detail::Unified<Raw, U>>(detail::Unified<Raw, U>{
      std::move(*raw), channel.first, std::move(convert), std::move(read_back), {}, {}, std::nullopt});
  detail::Unify hooks;
  hooks.next = [unified] { return detail::unify_next<Raw, U>(unified); };
  hooks.take = [unified] { return detail::unify_take<Raw, U>(*unified); };
  if (unified->read_back) hooks.read_back = [unified] { return detail::unify_read_back<Raw, U>(unified); };
  hooks.receiver_gone = [tx = std::move(channel.first)] { return tx.closed(); };
  detail::spawn_unify(std::move(name), std::move(what), std::move(log_target), retry, std::move(hooks));
  co_return std::move(channel.second);
}

// The rows of the listener tables: `Connector::create(StreamConfig)` gives the owned client (a
// Result<std::unique_ptr<Connector>, WebsocketError>), which is the listener itself.
template <class Connector>
[[nodiscard]] asio::awaitable<zt_core::Result<std::unique_ptr<UnifiedPositionListener>, WebsocketError>>
position_listener(StreamConfig config) {
  auto client = co_await Connector::create(std::move(config));
  if (!client) co_return zt_core::failed(client);
  co_return std::unique_ptr<UnifiedPositionListener>{std::move(*client)};
}

template <class Connector>
[[nodiscard]] asio::awaitable<zt_core::Result<std::unique_ptr<UnifiedWalletListener>, WebsocketError>>
wallet_listener(StreamConfig config) {
  auto client = co_await Connector::create(std::move(config));
  if (!client) co_return zt_core::failed(client);
  co_return std::unique_ptr<UnifiedWalletListener>{std::move(*client)};
}

}  // namespace zt_exchanges::client::listener

// A stream that is polled rather than pushed (a venue whose private channel lacks what the stream needs): one
// task calls `fetch` on a period, converts each answer and queues it.
//
//   auto rx = listener::poll_unified<Reply, UnifiedBalance>("gateio wallet", 1s, fetch_balance, into_unified);
namespace zt_exchanges::client::listener {

namespace detail {

// What the polling task does each turn, without the record types.
struct Poll {
  std::function<asio::awaitable<bool>()> once;            // false: the receiver is gone
  std::function<asio::awaitable<bool>()> receiver_gone;   // completes (true) once the receiver is dropped
};

// Spawns the polling task: a first turn at once, then one every `period` counted from the start, so that turns
// missed during a slow fetch follow at once until the schedule has caught up. It ends as soon as the receiver
// is dropped, also in the middle of a fetch.
void spawn_poll(std::string name, std::chrono::steady_clock::duration period, Poll poll);

template <class Raw, class U>
struct Polled {
  zt_core::sync::mpsc::Sender<std::vector<U>> tx;
  std::function<asio::awaitable<zt_core::Result<Raw>>()> fetch;
  std::function<zt_core::Result<std::vector<U>>(Raw)> convert;
};

template <class Raw, class U>
asio::awaitable<bool> poll_once(std::shared_ptr<const Polled<Raw, U>> polled) {
  auto fetching = polled->fetch();
  auto raw = co_await std::move(fetching);
  if (!raw) co_return true;  // `fetch` says why; the next turn tries again
  auto unified = polled->convert(std::move(*raw));
  if (!unified) co_return true;
  co_return polled->tx.try_send(std::move(*unified)).has_value();
}

}  // namespace detail

// Starts the polling task and returns its queue at once, before the first fetch. A failed fetch or conversion
// sends nothing (the callables log it as they see fit) and the next turn comes as planned. Dropping the
// receiver ends the task.
template <class Raw, class U>
[[nodiscard]] zt_core::sync::mpsc::Receiver<std::vector<U>> poll_unified(
    std::string name, std::chrono::steady_clock::duration period,
    std::function<asio::awaitable<zt_core::Result<Raw>>()> fetch,
    std::function<zt_core::Result<std::vector<U>>(Raw)> convert) {
  auto channel = zt_core::sync::mpsc::unbounded<std::vector<U>>();
  auto polled = std::make_shared<const detail::Polled<Raw, U>>(
      detail::Polled<Raw, U>{channel.first, std::move(fetch), std::move(convert)});
  detail::Poll poll;
  poll.once = [polled] { return detail::poll_once<Raw, U>(polled); };
  poll.receiver_gone = [tx = std::move(channel.first)] { return tx.closed(); };
  detail::spawn_poll(std::move(name), period, std::move(poll));
  return std::move(channel.second);
}

}  // namespace zt_exchanges::client::listener
