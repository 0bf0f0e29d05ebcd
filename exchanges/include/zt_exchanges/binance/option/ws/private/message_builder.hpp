// The Binance options user-data stream needs no login or subscription frame: its URL ends in a listen key from
// POST /eapi/v1/listenKey (API key header only). build_endpoint asks for a fresh key on every connection attempt
// and fails, instead of handing back text in place of a URL, when none is granted; every other frame is an empty
// ping. The key never reaches a log line.
//
//   MessageBuilderBinanceOptionPrivate builder{key, secret, "wss://nbstream.binance.com/eoptions/ws", "name"};
//   auto url = co_await builder.build_endpoint();   // ".../eoptions/ws/<listen key>"
#pragma once

#include <memory>
#include <string>

#include "zt_core/asio.hpp"
#include "zt_core/client/ws/frame.hpp"
#include "zt_core/client/ws/messages.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::binance::option::ws::private_::message_builder {

inline constexpr std::string_view kLogTarget = "zt_exchanges::binance::option::ws::private::message_builder";
inline constexpr std::string_view kListenKeyPath = "/eapi/v1/listenKey";

class MessageBuilderBinanceOptionPrivate {
 public:
  // `rest_base` is the options REST origin ("https://eapi.binance.com"), `endpoint` the stream base.
  MessageBuilderBinanceOptionPrivate(std::string api_key, std::string rest_base, std::string endpoint,
                                     std::string client_id);

  // The stream URL with a freshly requested listen key; an error when the request fails or its reply holds no
  // "listenKey" text.
  [[nodiscard]] asio::awaitable<zt_core::Result<std::string>> build_endpoint() const;
  [[nodiscard]] zt_core::client::ws::Frame build_auth() const { return zt_core::client::ws::Frame::ping(); }
  [[nodiscard]] zt_core::client::ws::Frame build_subscription(
      const zt_core::client::ws::messages::SubscriptionMessage&) const {
    return zt_core::client::ws::Frame::ping();
  }
  [[nodiscard]] zt_core::client::ws::Frame build_unsubscription(
      const zt_core::client::ws::messages::SubscriptionMessage&) const {
    return zt_core::client::ws::Frame::ping();
  }
  [[nodiscard]] zt_core::client::ws::Frame build_heartbeat() const { return zt_core::client::ws::Frame::ping(); }
  // Nothing on this stream is a subscription answer.
  [[nodiscard]] zt_core::client::ws::messages::Confirmation verify_subscription(
      const zt_core::client::ws::messages::SubscriptionMessage&, const zt_core::client::ws::Frame&) const;
  [[nodiscard]] zt_core::client::ws::messages::Confirmation verify_unsubscription(
      const zt_core::client::ws::messages::SubscriptionMessage&, const zt_core::client::ws::Frame&) const;

  struct Shared;

 private:
  std::shared_ptr<const Shared> shared_;  // copies share the HTTP client
};

}  // namespace zt_exchanges::binance::option::ws::private_::message_builder
