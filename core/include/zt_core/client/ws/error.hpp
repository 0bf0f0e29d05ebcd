// `ExchangeClientError`: the error of every operation of the exchange websocket client.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "zt_core/json/error.hpp"

namespace zt_core::client::ws {

class ExchangeClientError {
 public:
  struct InitialConnection { std::string url; };
  struct Websocket { std::string text; };  // the websocket library's error text
  struct SerDe { json::Error error; };
  struct Send {};                          // a closed single-consumer channel refused a frame
  struct QueueSend { std::string frame; }; // the outgoing queue refused a frame: handed back
  struct Close {};
  struct Receive {};
  struct SubscriptionTimeout { std::string waited; std::string topic; };  // waited: duration debug text ("10s")
  struct TopicAlreadySubscribed { std::string topic; };
  struct TopicNotFound { std::string topic; };
  struct EndOfStream {};
  // The exchange answered the request with an error and no re-send was left; reply: the start of its frame.
  struct SubscriptionRefused { std::string topic; std::string reply; };
  struct UnsubscriptionRefused { std::string topic; std::string reply; };
  using Variant = std::variant<InitialConnection, Websocket, SerDe, Send, QueueSend, Close, Receive,
                               SubscriptionTimeout, TopicAlreadySubscribed, TopicNotFound, EndOfStream,
                               SubscriptionRefused, UnsubscriptionRefused>;

  ExchangeClientError(Variant v) : v_{std::move(v)} {}  // NOLINT: every alternative converts
  static ExchangeClientError subscription_timeout(std::chrono::nanoseconds waited, std::string topic);

  const Variant& variant() const noexcept { return v_; }
  std::string to_string() const;
  // The variant name with its payloads in parentheses.
  std::string debug() const;

 private:
  Variant v_;
};

}  // namespace zt_core::client::ws
