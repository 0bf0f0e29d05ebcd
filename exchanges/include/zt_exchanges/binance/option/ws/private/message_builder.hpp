// The Binance options user-data stream needs no login or subscription frame: its URL ends in a listen key from
// POST /eapi/v1/listenKey (API key header only). The shared Binance listen-key builder over the options route:
// a fresh key on every connection attempt, a failed attempt (never text in place of a URL) when none is
// granted, an empty ping for every other frame, and no key in any log line.
//
//   MessageBuilderBinanceOptionPrivate builder{key, "https://eapi.binance.com", "wss://nbstream.binance.com/eoptions/ws",
//                                              "name"};
//   auto url = co_await builder.build_endpoint();   // ".../eoptions/ws/<listen key>"
#pragma once

#include <string>
#include <string_view>

#include "zt_exchanges/binance/user_stream.hpp"

namespace zt_exchanges::binance::option::ws::private_::message_builder {

inline constexpr std::string_view kLogTarget = "zt_exchanges::binance::option::ws::private::message_builder";
inline constexpr std::string_view kListenKeyPath = "/eapi/v1/listenKey";

class MessageBuilderBinanceOptionPrivate : public user_stream::ListenKeyBuilder {
 public:
  // `rest_base` is the options REST origin ("https://eapi.binance.com"), `endpoint` the stream base.
  MessageBuilderBinanceOptionPrivate(std::string api_key, const std::string& rest_base, std::string endpoint,
                                     std::string client_id)
      : ListenKeyBuilder{std::move(api_key), rest_base + std::string{kListenKeyPath}, std::move(endpoint),
                         std::move(client_id), kLogTarget} {}
};

}  // namespace zt_exchanges::binance::option::ws::private_::message_builder
