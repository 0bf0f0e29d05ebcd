// Gate.io websocket API v4 channel authentication ("auth" of a private channel request).
#include "zt_exchanges/gateio/ws_auth.hpp"

namespace zt_exchanges::gateio {

WsSigner::WsSigner(std::string api_key, std::string_view api_secret)
    : api_key_{std::move(api_key)}, hmac_key_{zt_core::crypto::Mac::Sha512, api_secret} {}

std::string WsSigner::signing_message(std::string_view channel, std::string_view event, std::uint64_t time_s) {
  std::string message = "channel=";
  message.append(channel).append("&event=").append(event).append("&time=").append(std::to_string(time_s));
  return message;
}

zt_core::Result<zt_core::json::Value> WsSigner::generate_sign(std::string_view channel, std::string_view event,
                                                              std::uint64_t time_s) const {
  auto signature = hmac_key_.hex(signing_message(channel, event, time_s));
  if (!signature) return zt_core::failed(signature);
  return zt_core::json::Value::object(
      {{"KEY", zt_core::json::Value{api_key_}}, {"SIGN", zt_core::json::Value{std::move(*signature)}},
       {"method", zt_core::json::Value{"api_key"}}});
}

}  // namespace zt_exchanges::gateio
