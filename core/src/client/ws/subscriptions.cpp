// subscribe and unsubscribe: each request is sent, then judged by the frames that come back until the builder
// says confirmed or refused, or the time-out passes first. Only a confirmation changes the recorded set.
#include "client_state.hpp"
#include "zt_core/client/ws/redact.hpp"
#include "zt_core/log.hpp"

namespace zt_core::client::ws::exchange_client::detail {

namespace {

using Error = ExchangeClientError;
using Receiver = sync::fanout::Receiver<Received>;

struct Request {
  const SubscriptionMessage& message;
  bool subscribe = true;
  Frame frame;

  WsMessage queued() const {
    return WsMessage{subscribe ? WsMessageKind::Subscription : WsMessageKind::Unsubscription, frame};
  }
};

void record(const ClientCore::Shared& shared, const Request& request) {
  if (request.subscribe)
    shared.subscriptions->insert(request.message);
  else
    shared.subscriptions->erase(request.message);
}

void log_confirmed(const ClientCore::Shared& shared, const Request& request) {
  if (request.subscribe)
    ZT_LOG_INFO(kLogTarget, "[{}]: Successfully subscribed to topic '{}'.", shared.name, request.message.topic);
  else
    ZT_LOG_INFO(kLogTarget, "[{}]: Successfully unsubscribed from topic '{}'.", shared.name, request.message.topic);
}

Error refused(const Request& request, std::string reply) {
  if (request.subscribe) return Error{Error::SubscriptionRefused{request.message.topic, std::move(reply)}};
  return Error{Error::UnsubscriptionRefused{request.message.topic, std::move(reply)}};
}

// Reads frames until one confirms or refuses this request. A refusal while re-sends are left sends the request
// again after `interval` (an exchange may refuse what arrived before its login was through); replies that come
// meanwhile wait in the receiver. `last_refusal` tells the time-out what the exchange said.
asio::awaitable<Result<void, Error>> confirmation(const ClientCore::Shared& shared, Receiver& receiver,
                                                  const Request& request, std::optional<std::string>& last_refusal) {
  std::uint64_t resends_left = shared.settings.retries.count();
  for (;;) {
    auto received = co_await receiver.recv();
    // Closed: the reader has ended, so nothing can confirm any more. Cancelled: the time-out won.
    if (!received) co_return std::unexpected(Error{Error::EndOfStream{}});
    const Frame* frame = std::get_if<Frame>(&*received);
    if (frame == nullptr) continue;  // a reconnection answers no request
    const Confirmation verdict = request.subscribe ? shared.hooks->verify_subscription(request.message, *frame)
                                                   : shared.hooks->verify_unsubscription(request.message, *frame);
    if (verdict == Confirmation::Confirmed) {
      record(shared, request);
      co_return Result<void, Error>{};
    }
    if (verdict == Confirmation::NotMine) continue;
    last_refusal = quote_reply(frame->to_string());
    if (resends_left == 0) co_return std::unexpected(refused(request, *last_refusal));
    if (!co_await sleep_for(shared.settings.interval)) co_return std::unexpected(Error{Error::EndOfStream{}});
    if (request.subscribe)
      ZT_LOG_WARN(kLogTarget, "[{}]: Trying to subscribe to topic '{}'.", shared.name, request.message.topic);
    if (shared.sender.try_send(request.queued())) --resends_left;  // a re-send the queue refused costs nothing
  }
}

// One message: send, then wait for the verdict under the time-out, counted from the moment it was queued.
asio::awaitable<Result<void, Error>> send_and_confirm(const ClientCore::Shared& shared, Receiver& receiver,
                                                      const Request& request) {
  using namespace asio::experimental::awaitable_operators;
  if (!shared.sender.try_send(request.queued()))
    co_return std::unexpected(Error{Error::QueueSend{redact_frame(request.frame.to_string())}});
  if (shared.settings.retries.count() == 0) {
    record(shared, request);
    log_confirmed(shared, request);
    co_return Result<void, Error>{};
  }
  std::optional<std::string> last_refusal;
  asio::steady_timer timer{co_await asio::this_coro::executor, shared.settings.timeout};
  auto first = co_await (confirmation(shared, receiver, request, last_refusal) || timer.async_wait(use_tuple));
  if (first.index() == 0) {
    auto outcome = std::get<0>(std::move(first));
    if (outcome) log_confirmed(shared, request);
    if (!outcome && !std::holds_alternative<Error::EndOfStream>(outcome.error().variant()))
      ZT_LOG_WARN(kLogTarget, "[{}]: {}", shared.name, outcome.error().to_string());
    co_return outcome;
  }
  if (auto [ec] = std::get<1>(first); ec) co_return std::unexpected(Error{Error::EndOfStream{}});  // cancelled
  if (request.subscribe)
    ZT_LOG_WARN(kLogTarget, "[{}]: Timeout when subscribing to topic '{}'.", shared.name, request.message.topic);
  else
    ZT_LOG_WARN(kLogTarget, "[{}]: Timeout when unsubscribing from topic '{}'.", shared.name, request.message.topic);
  if (last_refusal) co_return std::unexpected(refused(request, std::move(*last_refusal)));
  co_return std::unexpected(ExchangeClientError::subscription_timeout(shared.settings.timeout, request.message.topic));
}

}  // namespace

std::string quote_reply(std::string text) {
  constexpr std::size_t kMaxQuotedReply = 512;
  if (text.size() <= kMaxQuotedReply) return text;
  std::size_t cut = kMaxQuotedReply;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // keep UTF-8 whole
  text.resize(cut);
  text += "…";
  return text;
}

bool SubscriptionSet::contains(const SubscriptionMessage& message) const {
  std::lock_guard lock{mutex_};
  return set_.contains(message);
}

void SubscriptionSet::insert(const SubscriptionMessage& message) {
  std::lock_guard lock{mutex_};
  set_.insert(message);
}

void SubscriptionSet::erase(const SubscriptionMessage& message) {
  std::lock_guard lock{mutex_};
  set_.erase(message);
}

std::vector<SubscriptionMessage> SubscriptionSet::snapshot() const {
  std::lock_guard lock{mutex_};
  return {set_.begin(), set_.end()};
}

asio::awaitable<Result<void, Error>> run_subscribe(std::shared_ptr<ClientCore::Shared> shared,
                                                   std::vector<SubscriptionMessage> subscriptions,
                                                   bool shared_subscription) {
  // Activated before anything is sent, so no reply can come before the receiver sees it.
  Receiver receiver = shared->receiver.activate();
  for (const SubscriptionMessage& message : subscriptions) {
    const bool recorded = shared->subscriptions->contains(message);
    if (recorded && shared_subscription) continue;
    if (recorded) co_return std::unexpected(Error{Error::TopicAlreadySubscribed{message.topic}});
    const Request request{message, true, shared->hooks->build_subscription(message)};
    auto done = co_await send_and_confirm(*shared, receiver, request);
    // Another listener's request for the same subscription may have been the one the exchange confirmed.
    if (!done && shared_subscription && shared->subscriptions->contains(message)) continue;
    if (!done) co_return std::unexpected(std::move(done.error()));
  }
  ZT_LOG_DEBUG(kLogTarget, "Finished subscription.");
  co_return Result<void, Error>{};
}

asio::awaitable<Result<void, Error>> run_unsubscribe(std::shared_ptr<ClientCore::Shared> shared,
                                                     std::vector<SubscriptionMessage> subscriptions) {
  Receiver receiver = shared->receiver.activate();
  for (const SubscriptionMessage& message : subscriptions) {
    if (!shared->subscriptions->contains(message))
      co_return std::unexpected(Error{Error::TopicNotFound{message.topic}});
    const Request request{message, false, shared->hooks->build_unsubscription(message)};
    auto done = co_await send_and_confirm(*shared, receiver, request);
    if (!done) co_return std::unexpected(std::move(done.error()));
  }
  co_return Result<void, Error>{};
}

}  // namespace zt_core::client::ws::exchange_client::detail
