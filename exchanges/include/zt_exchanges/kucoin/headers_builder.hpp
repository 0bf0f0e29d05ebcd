// HeadersBuilderKucoin: signs every attempt of a KuCoin REST request (API key version 2) for every KuCoin market.
// "KC-API-SIGN" is the Base64 HMAC-SHA256 of time (ms) + method + path + (the body of POST, PUT and PATCH, or "?"
// and the query of GET and DELETE); the passphrase travels only as its Base64 HMAC under the same key.
//
//   auto signer = std::make_shared<HeadersBuilderKucoin>(API::Spot, api_key, api_secret, passphrase);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/client/rest/headers.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/kucoin/api.hpp"

namespace zt_exchanges::kucoin {

class HeadersBuilderKucoin final : public zt_core::client::rest::headers::HeadersBuilder {
 public:
  using RequestBuilder = zt_core::client::rest::headers::RequestBuilder;
  using ExtraHeaders = zt_core::client::rest::headers::ExtraHeaders;

  // Keeps the API key and the passphrase; the secret only keys the HMAC and is not kept as text.
  HeadersBuilderKucoin(API api, std::string api_key, std::string_view api_secret, std::string passphrase);

  // Reads the clock, then add_headers_at. Fails for a clock before 1970; nothing is appended then.
  [[nodiscard]] zt_core::Result<void> add_headers(RequestBuilder& request,
                                                  const std::optional<ExtraHeaders>& extra) const override;
  // The headers of one attempt made at `timestamp_ms` (Unix milliseconds).
  [[nodiscard]] zt_core::Result<void> add_headers_at(RequestBuilder& request, std::uint64_t timestamp_ms) const;

  [[nodiscard]] std::string_view debug_name() const noexcept override { return "HeadersBuilderKucoin"; }
  // The account its requests count against in the venue's limits (the pace's key, never shown).
  [[nodiscard]] std::string_view account() const noexcept override { return api_key_; }
  [[nodiscard]] API api() const noexcept { return api_; }

 private:
  std::string api_key_;
  std::string passphrase_;
  zt_core::crypto::Mac mac_;
  API api_;
};

}  // namespace zt_exchanges::kucoin
