// The headers of MEXC's REST requests. Spot (HeadersBuilderMexc) follows the Binance scheme: "Content-Type:
// application/json" and the key in "X-MEXC-APIKEY", the only key header MEXC's spot API reads; it signs nothing,
// a signed request carries "timestamp" and "signature" in its query (mexc::build_uri), made once per call so that
// a re-send carries the same URI. The futures (HeadersBuilderMexcFutures) sign in headers, as MEXC's contract API
// documents: "ApiKey", "Request-Time" (Unix milliseconds) and "Signature", the hex HMAC-SHA256 of API key + time
// + the parameters as sent (the query of GET and DELETE, the JSON body of POST).
//
//   auto spot = std::make_shared<const HeadersBuilderMexc>(API::Spot, api_key, api_secret, 5000);
//   auto futures = std::make_shared<const HeadersBuilderMexcFutures>(api_key, api_secret);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/client/rest/headers.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/binance_family.hpp"
#include "zt_exchanges/mexc/api.hpp"

namespace zt_exchanges::mexc {

// The header of the API key on MEXC's spot routes.
inline constexpr std::string_view kSpotKeyHeader = "X-MEXC-APIKEY";

// The receive window of a REST connector whose configuration names none.
inline constexpr std::uint64_t kDefaultRecvWindowMs = 5000;

// The routes of MEXC's contract API that need the account's signature; the others are public.
inline constexpr std::string_view kFuturesPrivatePrefix = "/api/v1/private/";

class HeadersBuilderMexc final : public common::binance_family::KeyHeadersBuilder {
 public:
  HeadersBuilderMexc(API api, std::string api_key, std::string_view api_secret, std::uint64_t recv_window_ms);

  // Only the type name: the builder holds the account's key material.
  [[nodiscard]] std::string_view debug_name() const noexcept override { return "HeadersBuilderMexc"; }

  [[nodiscard]] API api() const noexcept { return api_; }

 private:
  API api_;
};

class HeadersBuilderMexcFutures final : public zt_core::client::rest::headers::HeadersBuilder {
 public:
  using RequestBuilder = zt_core::client::rest::headers::RequestBuilder;
  using ExtraHeaders = zt_core::client::rest::headers::ExtraHeaders;

  // Keeps the API key; the secret only keys the HMAC and is not kept as text.
  HeadersBuilderMexcFutures(std::string api_key, std::string_view api_secret);

  // Reads the clock, then add_headers_at. Fails for a clock before 1970; nothing is appended then.
  [[nodiscard]] zt_core::Result<void> add_headers(RequestBuilder& request,
                                                  const std::optional<ExtraHeaders>& extra) const override;
  // The headers of one attempt made at `timestamp_ms` (Unix milliseconds): a request under kFuturesPrivatePrefix
  // gets "ApiKey", "Request-Time", "Signature" and "Content-Type: application/json"; a public one nothing.
  [[nodiscard]] zt_core::Result<void> add_headers_at(RequestBuilder& request, std::uint64_t timestamp_ms) const;

  [[nodiscard]] std::string_view debug_name() const noexcept override { return "HeadersBuilderMexcFutures"; }
  // The account its requests count against in the venue's limits (the pace's key, never shown).
  [[nodiscard]] std::string_view account() const noexcept override { return api_key_; }

 private:
  std::string api_key_;
  zt_core::crypto::Mac mac_;
};

}  // namespace zt_exchanges::mexc
