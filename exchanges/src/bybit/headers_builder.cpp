// Bybit request signing (v5 "Authentication" rules): the signed payload is exactly what goes on the wire,
// the JSON body as the client will send it or the query as the URI carries it.
#include "zt_exchanges/bybit/headers_builder.hpp"

#include <string>

#include "zt_core/utils/time.hpp"

namespace zt_exchanges::bybit {

namespace {

using zt_core::client::rest::common::HTTPMethod;

constexpr std::string_view kClockNotSet = "The system clock is not properly set";

bool signs_body(HTTPMethod method) {
  return method == HTTPMethod::POST || method == HTTPMethod::PUT || method == HTTPMethod::PATCH;
}

// The broker code the caller passed, or "" when it passed none.
zt_core::Result<std::string_view> referer_of(const std::optional<HeadersBuilderBybit::ExtraHeaders>& extra) {
  if (!extra) return std::string_view{};
  const auto it = extra->find(kRefererParameter);
  if (it == extra->end()) return std::string_view{};
  if (!it->second.is_string())
    return zt_core::fail("the \"Referer\" extra parameter must be a JSON string; the request was not sent");
  return std::string_view{it->second.as_string()};
}

}  // namespace

HeadersBuilderBybit::HeadersBuilderBybit(API api, std::string api_key, std::string_view api_secret,
                                         std::uint64_t recv_window_ms)
    : api_key_{std::move(api_key)}, hmac_key_{zt_core::crypto::Mac::Sha256, api_secret}, recv_window_ms_{recv_window_ms}, api_{api} {}

zt_core::Result<std::string> HeadersBuilderBybit::sign(std::string_view text) const {
  return hmac_key_.hex(text);
}

zt_core::Result<void> HeadersBuilderBybit::add_headers(RequestBuilder& request,
                                                       const std::optional<ExtraHeaders>& extra) const {
  auto now = zt_core::utils::time::get_current_milliseconds();
  if (!now) return zt_core::fail(std::string{kClockNotSet});
  return add_headers_at(request, extra, *now);
}

zt_core::Result<void> HeadersBuilderBybit::add_headers_at(RequestBuilder& request,
                                                          const std::optional<ExtraHeaders>& extra,
                                                          std::uint64_t timestamp_ms) const {
  auto referer = referer_of(extra);
  if (!referer) return zt_core::failed(referer);
  switch (api_) {
    case API::V3:
    case API::V5:
    case API::SpotV5:
    case API::LinearV5:
    case API::InverseV5:
    case API::OptionV5: break;
    case API::Spot:
      request.header("Referer", *referer);
      return {};
    case API::AccountAsset:
    case API::InverseContract:
    case API::LinearContract:
    case API::LinearCopyTrade:
      if (request.method() != HTTPMethod::GET) request.header("Content-Type", "application/x-www-form-urlencoded");
      request.header("Referer", *referer);
      return {};
  }
  const std::string timestamp = std::to_string(timestamp_ms);
  const std::string recv_window = std::to_string(recv_window_ms_);
  const std::string_view payload = signs_body(request.method()) ? request.body() : request.query();
  std::string signed_text;
  signed_text.reserve(timestamp.size() + api_key_.size() + recv_window.size() + payload.size());
  signed_text.append(timestamp).append(api_key_).append(recv_window).append(payload);
  auto signature = sign(signed_text);
  if (!signature) return zt_core::failed(signature);
  request.header("X-BAPI-SIGN", *signature)
      .header("X-BAPI-API-KEY", api_key_)
      .header("X-BAPI-TIMESTAMP", timestamp)
      .header("X-BAPI-RECV-WINDOW", recv_window)
      .header("Content-Type", "application/json")
      .header("Referer", *referer);
  return {};
}

}  // namespace zt_exchanges::bybit
