// Texts of the websocket client's error.
#include "zt_core/client/ws/error.hpp"

#include "zt_core/text/debug.hpp"
#include "zt_core/text/duration.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/text/excerpt.hpp"

namespace zt_core::client::ws {

namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

ExchangeClientError ExchangeClientError::subscription_timeout(std::chrono::nanoseconds waited, std::string topic) {
  return ExchangeClientError{SubscriptionTimeout{text::duration_debug(waited), std::move(topic)}};
}

std::string ExchangeClientError::to_string() const {
  return std::visit(
      Overloaded{
          [](const InitialConnection& e) { return "Failed to establish websocket connection to '" + e.url + "'"; },
          [](const Websocket& e) { return "Websocket error: " + e.text; },
          [](const SerDe& e) { return "Serialization error: " + e.error.to_string(); },
          [](const Send&) { return std::string{"Send error: channel closed"}; },
          [](const QueueSend&) { return std::string{"Send error: sending on a closed channel"}; },
          [](const Close&) { return std::string{"Close error: channel closed"}; },
          [](const Receive&) { return std::string{"Receive error: receiving on a closed channel"}; },
          [](const SubscriptionTimeout& e) {
            return "Timeout after " + e.waited + " when subscribing to '" + e.topic + "'";
          },
          [](const TopicAlreadySubscribed& e) { return "Topic '" + e.topic + "' is already subscribed"; },
          [](const TopicNotFound& e) { return "Topic '" + e.topic + "' has not been subscribed before"; },
          [](const EndOfStream&) { return std::string{"Websocket stream had ended"}; },
          [](const SubscriptionRefused& e) {
            return "Subscription to '" + e.topic + "' was refused: " + text::unquoted_excerpt(e.reply);
          },
          [](const UnsubscriptionRefused& e) {
            return "Unsubscription from '" + e.topic + "' was refused: " + text::unquoted_excerpt(e.reply);
          },
      },
      v_);
}

std::string ExchangeClientError::debug() const {
  using text::debug_str;
  return std::visit(
      Overloaded{
          [](const InitialConnection& e) { return "InitialConnection(" + debug_str(e.url) + ")"; },
          [](const Websocket& e) { return "Websocket(" + debug_str(e.text) + ")"; },
          [](const SerDe& e) { return "SerDe(" + domain::exchanges::common::json_error_debug(e.error) + ")"; },
          [](const Send&) { return std::string{"Send(SendError { .. })"}; },
          [](const QueueSend& e) { return "QueueSend(" + debug_str(e.frame) + ")"; },
          [](const Close&) { return std::string{"Close"}; },
          [](const Receive&) { return std::string{"Receive"}; },
          [](const SubscriptionTimeout& e) {
            return "SubscriptionTimeout(" + debug_str(e.waited) + ", " + debug_str(e.topic) + ")";
          },
          [](const TopicAlreadySubscribed& e) { return "TopicAlreadySubscribed(" + debug_str(e.topic) + ")"; },
          [](const TopicNotFound& e) { return "TopicNotFound(" + debug_str(e.topic) + ")"; },
          [](const EndOfStream&) { return std::string{"EndOfStream"}; },
          [](const SubscriptionRefused& e) {
            return "SubscriptionRefused(" + debug_str(e.topic) + ", " + text::excerpt(e.reply) + ")";
          },
          [](const UnsubscriptionRefused& e) {
            return "UnsubscriptionRefused(" + debug_str(e.topic) + ", " + text::excerpt(e.reply) + ")";
          },
      },
      v_);
}

}  // namespace zt_core::client::ws
