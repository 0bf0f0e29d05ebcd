// KuCoin request signing (API key version 2): the signed text is read from the request as it is sent.
#include "zt_exchanges/kucoin/headers_builder.hpp"

#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/prehash.hpp"

namespace zt_exchanges::kucoin {

HeadersBuilderKucoin::HeadersBuilderKucoin(API api, std::string api_key, std::string_view api_secret,
                                           std::string passphrase)
    : api_key_{std::move(api_key)},
      passphrase_{std::move(passphrase)},
      mac_{zt_core::crypto::Mac::Sha256, api_secret},
      api_{api} {}

zt_core::Result<void> HeadersBuilderKucoin::add_headers(RequestBuilder& request,
                                                        const std::optional<ExtraHeaders>&) const {
  auto now = zt_core::utils::time::get_current_milliseconds();
  if (!now) return zt_core::fail("The system clock is not properly set");
  return add_headers_at(request, *now);
}

zt_core::Result<void> HeadersBuilderKucoin::add_headers_at(RequestBuilder& request, std::uint64_t timestamp_ms) const {
  const std::string timestamp = std::to_string(timestamp_ms);
  const common::Prehash parts{request};
  auto signature = mac_.base64(common::join({timestamp, parts.method(), parts.path(), parts.payload()}));
  if (!signature) return zt_core::failed(signature);
  auto passphrase = mac_.base64(passphrase_);
  if (!passphrase) return zt_core::failed(passphrase);
  request.header("KC-API-KEY", api_key_)
      .header("KC-API-SIGN", *signature)
      .header("KC-API-TIMESTAMP", timestamp)
      .header("KC-API-PASSPHRASE", *passphrase)
      .header("KC-API-KEY-VERSION", "2")
      .header("content-type", "application/json");
  return {};
}

}  // namespace zt_exchanges::kucoin
