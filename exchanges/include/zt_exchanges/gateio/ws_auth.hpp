// The auth object a Gate.io private websocket request carries for a private channel: the API key and the hex
// HMAC-SHA512 of "channel=<channel>&event=<event>&time=<seconds>" under the secret. Every Gate.io private stream
// (futures, options, spot) signs its subscriptions with it.
//
//   const WsSigner signer{api_key, api_secret};
//   auto auth = signer.generate_sign("futures.positions", "subscribe", now_s);
//   // {"KEY":"<key>","SIGN":"<128 hex>","method":"api_key"}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zt_core/crypto/mac.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/value.hpp"

namespace zt_exchanges::gateio {

class WsSigner {
 public:
  // Keeps the API key; the secret only keys the HMAC and is not kept as text.
  WsSigner(std::string api_key, std::string_view api_secret);

  // "channel=" + channel + "&event=" + event + "&time=" + the seconds in decimal; nothing is escaped.
  [[nodiscard]] static std::string signing_message(std::string_view channel, std::string_view event,
                                                   std::uint64_t time_s);
  // The auth object, its keys in byte order: "KEY", "SIGN", "method".
  [[nodiscard]] zt_core::Result<zt_core::json::Value> generate_sign(std::string_view channel, std::string_view event,
                                                                    std::uint64_t time_s) const;

 private:
  std::string api_key_;
  zt_core::crypto::Mac hmac_key_;
};

}  // namespace zt_exchanges::gateio
