// BitMart request signing: the signed text is read from the request as it is sent.
#include "zt_exchanges/bitmart/headers_builder.hpp"

#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/prehash.hpp"

namespace zt_exchanges::bitmart {

zt_core::Result<std::shared_ptr<const HeadersBuilderBitmart>> HeadersBuilderBitmart::create(
    API api, std::string api_key, std::string_view api_secret, std::string memo) {
  if (!api_key.empty() && memo.empty()) return zt_core::fail(std::string{kMemoMissing});
  return std::shared_ptr<const HeadersBuilderBitmart>{
      new HeadersBuilderBitmart{api, std::move(api_key), api_secret, std::move(memo)}};
}

HeadersBuilderBitmart::HeadersBuilderBitmart(API api, std::string api_key, std::string_view api_secret,
                                             std::string memo)
    : api_key_{std::move(api_key)}, memo_{std::move(memo)}, mac_{zt_core::crypto::Mac::Sha256, api_secret}, api_{api} {}

zt_core::Result<void> HeadersBuilderBitmart::add_headers(RequestBuilder& request,
                                                         const std::optional<ExtraHeaders>&) const {
  auto now = zt_core::utils::time::get_current_milliseconds();
  if (!now) return zt_core::fail("The system clock is not properly set");
  return add_headers_at(request, *now);
}

zt_core::Result<void> HeadersBuilderBitmart::add_headers_at(RequestBuilder& request,
                                                            std::uint64_t timestamp_ms) const {
  request.header("Content-Type", "application/json");
  if (api_key_.empty()) return {};
  const std::string timestamp = std::to_string(timestamp_ms);
  // A POST signs its JSON body, a GET its query string (without "?").
  const common::Prehash parts{request};
  const std::string_view payload =
      request.method() == zt_core::client::rest::common::HTTPMethod::POST ? parts.body() : parts.query();
  auto signature = mac_.hex(common::join({timestamp, memo_, payload}, "#"));
  if (!signature) return zt_core::failed(signature);
  request.header("X-BM-KEY", api_key_).header("X-BM-TIMESTAMP", timestamp).header("X-BM-SIGN", *signature);
  return {};
}

}  // namespace zt_exchanges::bitmart
