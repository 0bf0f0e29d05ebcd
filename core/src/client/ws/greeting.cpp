// The answers to the subscriptions a new connection sends again, read as the first subscription's are: a
// connection counts as back only once the exchange has accepted every one of them.
#include <fmt/format.h>

#include "client_state.hpp"
#include "zt_core/log.hpp"

namespace zt_core::client::ws::exchange_client::detail {

namespace greeting_detail {

std::string duration_text(models::Duration d) {
  const auto ms = std::chrono::round<std::chrono::milliseconds>(d).count();
  return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
}

}  // namespace greeting_detail

Greeting::Greeting(std::string name, std::shared_ptr<const Hooks> hooks, SubscriptionSettings settings,
                   std::function<void()> connected, ws::detail::ReconnectingStream::Strand strand)
    : name_{std::move(name)},
      hooks_{std::move(hooks)},
      settings_{settings},
      connected_{std::move(connected)},
      strand_{strand},
      timer_{strand} {}

void Greeting::start(std::uint64_t connection, std::vector<SubscriptionMessage> sent) {
  connection_ = connection;
  pending_ = std::move(sent);
  timer_.cancel();
  if (stopped_) return;
  // Without confirmations (retries 0) nothing is awaited: the first subscription is not either.
  if (pending_.empty() || settings_.retries.count() == 0) {
    pending_.clear();
    settle();
    return;
  }
  arm();
}

void Greeting::arm() {
  timer_.expires_after(settings_.timeout);
  timer_.async_wait([self = shared_from_this(), connection = connection_](const boost::system::error_code& ec) {
    if (ec || self->stopped_ || self->connection_ != connection || self->pending_.empty()) return;
    self->give_up(fmt::format("the exchange did not answer the subscription to topic '{}' within {}",
                              self->pending_.front().topic, greeting_detail::duration_text(self->settings_.timeout)));
  });
}

void Greeting::read(std::uint64_t connection, const Frame& frame) {
  if (stopped_ || connection != connection_ || pending_.empty()) return;
  for (auto it = pending_.begin(); it != pending_.end();) {
    switch (hooks_->verify_subscription(*it, frame)) {
      case Confirmation::NotMine: ++it; break;
      case Confirmation::Confirmed:
        ZT_LOG_INFO(kLogTarget, "[{}]: Subscribed again to topic '{}'.", name_, it->topic);
        it = pending_.erase(it);
        break;
      case Confirmation::Refused:
        give_up(fmt::format("the exchange refused the subscription to topic '{}': {}", it->topic,
                            quote_reply(frame.to_string())));
        return;
    }
  }
  if (pending_.empty()) {
    timer_.cancel();
    settle();
  }
}

void Greeting::end() {
  pending_.clear();
  timer_.cancel();
}

void Greeting::stop() {
  asio::post(strand_, [self = shared_from_this()] {
    self->stopped_ = true;
    self->pending_.clear();
    self->timer_.cancel();
  });
}

void Greeting::settle() {
  if (connected_) connected_();
}

// The connection is of no use without its subscriptions, and sending them again on it would meet the same
// answer: a new connection (with its own login and, where the exchange wants one, a fresh token) tries again,
// after the wait the reconnect schedule gives. The reply is quoted so that a user can act on it.
void Greeting::give_up(const std::string& why) {
  ZT_LOG_ERROR(kLogTarget, "[{}] After a reconnection {}; reconnecting to subscribe again", name_, why);
  pending_.clear();
  timer_.cancel();
  if (auto stream = stream_.lock()) stream->replace_unsettled(connection_);
}

}  // namespace zt_core::client::ws::exchange_client::detail
