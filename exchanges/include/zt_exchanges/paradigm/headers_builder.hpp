// HeaderBuilderParadigm: signs every attempt of a Paradigm REST request. "Paradigm-API-Signature" is the Base64
// HMAC-SHA256, keyed by the Base64-decoded secret, of ms + "\n" + METHOD + "\n" + path and "?query" + "\n" + the
// body as sent (empty for GET and DELETE); the key travels as a bearer token.
//
//   auto signer = HeaderBuilderParadigm::create(api_key, api_secret, 15000);   // fails for a secret not in Base64
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/client/rest/headers.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::paradigm::headers_builder {

class HeaderBuilderParadigm final : public zt_core::client::rest::headers::HeadersBuilder {
 public:
  using RequestBuilder = zt_core::client::rest::headers::RequestBuilder;
  using ExtraHeaders = zt_core::client::rest::headers::ExtraHeaders;

  // Keys the HMAC with the decoded secret, which must be canonical standard Base64 (padded, no stray bits);
  // neither the secret nor its bytes are kept. An API key that cannot be a header value is refused here rather
  // than on every request. The receive window takes no part in any request.
  [[nodiscard]] static zt_core::Result<std::shared_ptr<const HeaderBuilderParadigm>> create(
      std::string api_key, std::string_view api_secret, std::uint64_t recv_window);

  // Reads the clock, then add_headers_at. The caller's extra headers are not sent.
  [[nodiscard]] zt_core::Result<void> add_headers(RequestBuilder& request,
                                                  const std::optional<ExtraHeaders>& extra) const override;
  // The headers of one attempt made at `timestamp_ms` (Unix milliseconds).
  [[nodiscard]] zt_core::Result<void> add_headers_at(RequestBuilder& request, std::uint64_t timestamp_ms) const;

  // Only the type name: the builder holds the account's key.
  [[nodiscard]] std::string_view debug_name() const noexcept override { return "HeaderBuilderParadigm"; }
  // The account its requests count against in the venue's limits (the pace's key, never shown).
  [[nodiscard]] std::string_view account() const noexcept override { return api_key_; }
  [[nodiscard]] std::uint64_t recv_window() const noexcept { return recv_window_; }

  HeaderBuilderParadigm(std::string api_key, zt_core::crypto::Mac mac, std::uint64_t recv_window)
      : api_key_{std::move(api_key)}, mac_{std::move(mac)}, recv_window_{recv_window} {}

 private:
  std::string api_key_;
  zt_core::crypto::Mac mac_;
  std::uint64_t recv_window_;
};

}  // namespace zt_exchanges::paradigm::headers_builder
