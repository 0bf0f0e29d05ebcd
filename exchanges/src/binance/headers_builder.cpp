// The Binance headers: a content type and the API key, nothing computed per request.
#include "zt_exchanges/binance/headers_builder.hpp"

#include <algorithm>

namespace zt_exchanges::binance {

namespace {

// What HTTP allows in a field value: no control character but the tab.
bool valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\t') || byte == 127;
  });
}

}  // namespace

HeadersBuilderBinance::HeadersBuilderBinance(API api, std::string api_key, std::string_view api_secret,
                                             std::uint64_t recv_window_ms)
    : api_{api},
      api_key_{std::move(api_key)},
      recv_window_ms_{recv_window_ms},
      rkey_{zt_core::crypto::Mac::Sha256, api_secret} {}

zt_core::Result<void> HeadersBuilderBinance::add_headers(RequestBuilder& request,
                                                         const std::optional<ExtraHeaders>&) const {
  // The key itself stays out of the message: it names the account.
  if (!valid_header_value(api_key_))
    return zt_core::fail("the Binance API key is not a valid header value; the request was not sent");
  request.header("Content-Type", "application/json").header("X-MBX-APIKEY", api_key_);
  return {};
}

}  // namespace zt_exchanges::binance
