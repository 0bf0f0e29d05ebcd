// Gate.io API v4 request signing ("Authentication": SIGN over the request as sent).
#include "zt_exchanges/gateio/headers_builder.hpp"

#include <string>

#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/prehash.hpp"

namespace zt_exchanges::gateio {

HeadersBuilderGateIo::HeadersBuilderGateIo(std::string api_key, std::string_view api_secret)
    : api_key_{std::move(api_key)}, hmac_key_{zt_core::crypto::Mac::Sha512, api_secret} {}

zt_core::Result<void> HeadersBuilderGateIo::add_headers(RequestBuilder& request,
                                                        const std::optional<ExtraHeaders>&) const {
  auto now = zt_core::utils::time::get_current_timestamp_in_seconds();
  if (!now) return zt_core::failed(now);
  return add_headers_at(request, *now);
}

zt_core::Result<std::string> HeadersBuilderGateIo::sign_text(const RequestBuilder& request, std::uint64_t timestamp_s) {
  const common::Prehash parts{request};
  // The body bytes as sent, whatever the method: a body Gate.io receives is always the body it checks.
  auto body_digest = zt_core::crypto::sha512_hex(request.body());
  if (!body_digest) return zt_core::failed(body_digest);
  const std::string seconds = std::to_string(timestamp_s);
  return common::join({parts.method(), parts.path(), parts.query(), *body_digest, seconds}, "\n");
}

zt_core::Result<void> HeadersBuilderGateIo::add_headers_at(RequestBuilder& request, std::uint64_t timestamp_s) const {
  auto text = sign_text(request, timestamp_s);
  if (!text) return zt_core::failed(text);
  auto signature = hmac_key_.hex(*text);
  if (!signature) return zt_core::failed(signature);
  request.header("KEY", api_key_)
      .header("SIGN", *signature)
      .header("Timestamp", std::to_string(timestamp_s))
      .header("Content-Type", "application/json")
      .header("Accept", "application/json");
  return {};
}

}  // namespace zt_exchanges::gateio
