// The MEXC headers: the key alone on spot (common/binance_family), the signed headers of the contract API.
#include "zt_exchanges/mexc/headers_builder.hpp"

#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/prehash.hpp"

namespace zt_exchanges::mexc {

HeadersBuilderMexc::HeadersBuilderMexc(API api, std::string api_key, std::string_view api_secret,
                                       std::uint64_t recv_window_ms)
    : KeyHeadersBuilder{"MEXC", std::move(api_key), api_secret, recv_window_ms, kSpotKeyHeader}, api_{api} {}

HeadersBuilderMexcFutures::HeadersBuilderMexcFutures(std::string api_key, std::string_view api_secret)
    : api_key_{std::move(api_key)}, mac_{zt_core::crypto::Mac::Sha256, api_secret} {}

zt_core::Result<void> HeadersBuilderMexcFutures::add_headers(RequestBuilder& request,
                                                             const std::optional<ExtraHeaders>&) const {
  auto now = zt_core::utils::time::get_current_milliseconds();
  if (!now) return zt_core::fail("The system clock is not properly set");
  return add_headers_at(request, *now);
}

zt_core::Result<void> HeadersBuilderMexcFutures::add_headers_at(RequestBuilder& request,
                                                                std::uint64_t timestamp_ms) const {
  const common::Prehash parts{request};
  if (!parts.path().starts_with(kFuturesPrivatePrefix)) return {};
  const std::string timestamp = std::to_string(timestamp_ms);
  // MEXC signs a GET's or DELETE's parameters in dictionary order: the query is written in key order, so the
  // query as sent is that text. A POST signs its JSON body as sent.
  const std::string_view parameters = parts.method() == "POST" ? parts.body() : parts.query();
  auto signature = mac_.hex(common::join({api_key_, timestamp, parameters}));
  if (!signature) return zt_core::failed(signature);
  request.header("ApiKey", api_key_)
      .header("Request-Time", timestamp)
      .header("Signature", *signature)
      .header("Content-Type", "application/json");
  return {};
}

}  // namespace zt_exchanges::mexc
