// Zoomex request signing. A private request is authenticated by its query alone: QuerySigner puts "api_key",
// "timestamp" (Unix ms) and "recv_window" among the parameters, writes them all in key order and closes the
// query with "sign", the hex HMAC-SHA256 of the query text. It signs once per call, so a re-send of the
// framework carries the same URI. HeadersBuilderZoomex adds only the market's fixed header set.
//
//   QuerySigner signer{api_key, 1500, api_secret};
//   common::Params params{{"symbol", "BTCUSDT"}};
//   auto uri = signer.sign(base_url, "/private/v1/order/list/usdt", params);  // ...&timestamp=…&sign=<hex>
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/client/rest/headers.hpp"
#include "zt_core/client/uri.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/query.hpp"
#include "zt_exchanges/zoomex/api.hpp"

namespace zt_exchanges::zoomex {

// The receive window both clients sign with unless told otherwise.
inline constexpr std::uint64_t kDefaultRecvWindowMs = 1500;

class QuerySigner {
 public:
  // Keeps the API key; the secret only keys the HMAC and is not kept as text.
  QuerySigner(std::string api_key, std::uint64_t recv_window_ms, std::string_view api_secret)
      : api_key_{std::move(api_key)}, recv_window_ms_{recv_window_ms}, mac_{zt_core::crypto::Mac::Sha256, api_secret} {}

  // Reads the clock, then sign_at. Fails for a clock before 1970.
  [[nodiscard]] zt_core::Result<zt_core::client::Uri> sign(std::string_view base_url, std::string_view path,
                                                           common::Params& params) const;
  // The signing entries replace any of the same name in `params` and stay there; "sign" is appended to the
  // query only. A key or value that would change how the query splits ("&", "=", "#", whitespace…) is refused,
  // so nothing a caller passes can add parameters to the signed request.
  [[nodiscard]] zt_core::Result<zt_core::client::Uri> sign_at(std::string_view base_url, std::string_view path,
                                                              common::Params& params, std::uint64_t now_ms) const;

  [[nodiscard]] std::uint64_t recv_window_ms() const noexcept { return recv_window_ms_; }

 private:
  std::string api_key_;
  std::uint64_t recv_window_ms_;
  zt_core::crypto::Mac mac_;
};

class HeadersBuilderZoomex final : public zt_core::client::rest::headers::HeadersBuilder {
 public:
  using RequestBuilder = zt_core::client::rest::headers::RequestBuilder;
  using ExtraHeaders = zt_core::client::rest::headers::ExtraHeaders;

  explicit HeadersBuilderZoomex(API api) noexcept : api_{api} {}

  // Linear: "X-BAPI-SIGN-TYPE" = "2" and the four X-BAPI-API headers with empty values (Zoomex reads the
  // signature from the query); inverse: the form content type. Method, URI and body change nothing.
  [[nodiscard]] zt_core::Result<void> add_headers(RequestBuilder& request,
                                                  const std::optional<ExtraHeaders>& extra) const override;

  [[nodiscard]] std::string_view debug_name() const noexcept override { return "HeadersBuilderZoomex"; }
  [[nodiscard]] API api() const noexcept { return api_; }

 private:
  API api_;
};

}  // namespace zt_exchanges::zoomex
