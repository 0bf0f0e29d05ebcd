// OKX request signing ("REST Authentication" of the OKX v5 API): the pre-hash covers exactly what goes on the
// wire, the body as sent or the query as the URI carries it.
#include "zt_exchanges/okx/headers_builder.hpp"

#include <algorithm>

#include "zt_core/text/timestamp.hpp"
#include "zt_exchanges/common/prehash.hpp"

namespace zt_exchanges::okx {

namespace {

bool header_safe(std::string_view value) {
  return std::ranges::none_of(value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

zt_core::Result<std::shared_ptr<const HeadersBuilderOkx>> HeadersBuilderOkx::create(API api, std::string api_key,
                                                                                    std::string_view api_secret,
                                                                                    std::string passphrase,
                                                                                    Environment environment) {
  auto simulated = env_to_header_value(environment);
  if (!simulated) return zt_core::failed(simulated);
  if (!header_safe(api_key) || !header_safe(passphrase))
    return zt_core::fail("the OKX API key and passphrase must not hold line breaks");
  return std::shared_ptr<const HeadersBuilderOkx>{
      new HeadersBuilderOkx{api, std::move(api_key), api_secret, std::move(passphrase), environment, *simulated}};
}

HeadersBuilderOkx::HeadersBuilderOkx(API api, std::string api_key, std::string_view api_secret,
                                     std::string passphrase, Environment environment, std::string_view simulated)
    : api_key_{std::move(api_key)},
      passphrase_{std::move(passphrase)},
      mac_{zt_core::crypto::Mac::Sha256, api_secret},
      api_{api},
      environment_{environment},
      simulated_{simulated} {}

zt_core::Result<void> HeadersBuilderOkx::add_headers(RequestBuilder& request,
                                                     const std::optional<ExtraHeaders>&) const {
  return add_headers_at(request, std::chrono::system_clock::now());
}

zt_core::Result<void> HeadersBuilderOkx::add_headers_at(RequestBuilder& request,
                                                        std::chrono::system_clock::time_point now) const {
  const std::string timestamp = zt_core::text::rfc3339_millis(std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
  const common::Prehash parts{request};
  auto signature = mac_.base64(common::join({timestamp, parts.method(), parts.path(), parts.payload()}));
  if (!signature) return zt_core::failed(signature);
  request.header("OK-ACCESS-KEY", api_key_)
      .header("OK-ACCESS-SIGN", *signature)
      .header("OK-ACCESS-TIMESTAMP", timestamp)
      .header("OK-ACCESS-PASSPHRASE", passphrase_)
      .header("x-simulated-trading", simulated_)
      .header("content-type", "application/json");
  return {};
}

}  // namespace zt_exchanges::okx
