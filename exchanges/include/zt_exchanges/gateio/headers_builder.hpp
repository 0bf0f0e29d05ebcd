// HeadersBuilderGateIo: signs every attempt of a Gate.io REST request, for every Gate.io market. The signature
// is the hex HMAC-SHA512 over method, path, query, the hex SHA-512 of the body and the Unix seconds, joined by
// line feeds, all read from the request as it goes on the wire (the query of the URI as sent, the body bytes as
// sent), so nothing is signed that is not sent and nothing is sent unsigned.
//
//   auto signer = std::make_shared<HeadersBuilderGateIo>(api_key, api_secret);
//   // KEY: <key>, SIGN: <128 hex>, Timestamp: <seconds>, Content-Type and Accept: application/json
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/client/rest/headers.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::gateio {

class HeadersBuilderGateIo final : public zt_core::client::rest::headers::HeadersBuilder {
 public:
  using RequestBuilder = zt_core::client::rest::headers::RequestBuilder;
  using ExtraHeaders = zt_core::client::rest::headers::ExtraHeaders;

  // Keeps the API key; the secret only keys the HMAC and is not kept as text.
  HeadersBuilderGateIo(std::string api_key, std::string_view api_secret);

  // Reads the clock, then add_headers_at. Fails for a clock before 1970; nothing is appended then. Extra
  // headers are not used by Gate.io.
  [[nodiscard]] zt_core::Result<void> add_headers(RequestBuilder& request,
                                                  const std::optional<ExtraHeaders>& extra) const override;
  // The headers of one attempt made at `timestamp_s` (Unix seconds).
  [[nodiscard]] zt_core::Result<void> add_headers_at(RequestBuilder& request, std::uint64_t timestamp_s) const;

  // The text signed for `request` at `timestamp_s`: method, path, query, hex SHA-512 of the body, seconds.
  [[nodiscard]] static zt_core::Result<std::string> sign_text(const RequestBuilder& request, std::uint64_t timestamp_s);

  [[nodiscard]] std::string_view debug_name() const noexcept override { return "HeadersBuilderGateIo"; }
  // The account its requests count against in the venue's limits (the pace's key, never shown).
  [[nodiscard]] std::string_view account() const noexcept override { return api_key_; }

 private:
  std::string api_key_;
  zt_core::crypto::Mac hmac_key_;
};

}  // namespace zt_exchanges::gateio
