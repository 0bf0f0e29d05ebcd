// Paradigm request signing: the signed text is read from the request as it is sent.
#include "zt_exchanges/paradigm/headers_builder.hpp"

#include "zt_core/client/http/headers.hpp"
#include "zt_core/text/encoding.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/prehash.hpp"

namespace zt_exchanges::paradigm::headers_builder {

zt_core::Result<std::shared_ptr<const HeaderBuilderParadigm>> HeaderBuilderParadigm::create(
    std::string api_key, std::string_view api_secret, std::uint64_t recv_window) {
  // The decoder's message would quote nothing of the secret either way; ours names the field only.
  auto key = zt_core::text::base64_decode(api_secret);
  if (!key) return zt_core::fail("The Paradigm API secret is not canonical Base64");
  if (!zt_core::client::http::is_valid_header_value(api_key))
    return zt_core::fail("The Paradigm API key is not a valid header value");
  zt_core::crypto::Mac mac{zt_core::crypto::Mac::Sha256, *key};
  return std::make_shared<const HeaderBuilderParadigm>(std::move(api_key), std::move(mac), recv_window);
}

zt_core::Result<void> HeaderBuilderParadigm::add_headers(RequestBuilder& request,
                                                         const std::optional<ExtraHeaders>&) const {
  auto now = zt_core::utils::time::get_current_milliseconds();
  if (!now) return zt_core::fail("The system clock is not properly set");
  return add_headers_at(request, *now);
}

zt_core::Result<void> HeaderBuilderParadigm::add_headers_at(RequestBuilder& request, std::uint64_t timestamp_ms) const {
  const std::string timestamp = std::to_string(timestamp_ms);
  const common::Prehash parts{request};
  const std::string path = parts.path_and_query();
  auto signature = mac_.base64(common::join({timestamp, parts.method(), path, parts.body()}, "\n"));
  if (!signature) return zt_core::failed(signature);
  request.header("Paradigm-API-Timestamp", timestamp)
      .header("Paradigm-API-Signature", *signature)
      .header("Authorization", "Bearer " + api_key_)
      .header("content-type", "application/json");
  return {};
}

}  // namespace zt_exchanges::paradigm::headers_builder
