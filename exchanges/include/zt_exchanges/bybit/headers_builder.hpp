// HeadersBuilderBybit: signs every attempt of a Bybit REST request. V3 and V5 requests carry an HMAC-SHA256
// over timestamp + API key + receive window + payload (the JSON body of POST, PUT and PATCH; the query of GET
// and DELETE); the older API kinds only name their content type. Every request carries "Referer", taken
// from the call's extra parameters (the broker code), empty when there is none.
//
//   auto signer = std::make_shared<HeadersBuilderBybit>(API::LinearV5, api_key, api_secret, 5000);
//   ExchangeClient client{std::move(error_handler), signer};
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/client/rest/headers.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/bybit/api.hpp"
#include "zt_core/crypto/mac.hpp"

namespace zt_exchanges::bybit {

// The extra parameter whose text becomes the "Referer" header.
inline constexpr std::string_view kRefererParameter = "Referer";

class HeadersBuilderBybit final : public zt_core::client::rest::headers::HeadersBuilder {
 public:
  using RequestBuilder = zt_core::client::rest::headers::RequestBuilder;
  using ExtraHeaders = zt_core::client::rest::headers::ExtraHeaders;

  // Keeps the API key; the secret only keys the HMAC and is not kept as text.
  HeadersBuilderBybit(API api, std::string api_key, std::string_view api_secret, std::uint64_t recv_window_ms);

  // HMAC-SHA256 of `text` as 64 lower-case hexadecimal digits.
  [[nodiscard]] zt_core::Result<std::string> sign(std::string_view text) const;

  // Reads the clock, then add_headers_at. Fails for a clock before 1970 and for a "Referer" entry that is not
  // a JSON string; nothing is appended then.
  [[nodiscard]] zt_core::Result<void> add_headers(RequestBuilder& request,
                                                  const std::optional<ExtraHeaders>& extra) const override;
  // The headers of one attempt made at `timestamp_ms` (Unix milliseconds).
  [[nodiscard]] zt_core::Result<void> add_headers_at(RequestBuilder& request, const std::optional<ExtraHeaders>& extra,
                                                     std::uint64_t timestamp_ms) const;

  [[nodiscard]] std::string_view debug_name() const noexcept override { return "HeadersBuilderBybit"; }
  [[nodiscard]] std::string_view account() const noexcept override { return api_key_; }

  [[nodiscard]] API api() const noexcept { return api_; }
  [[nodiscard]] std::uint64_t recv_window_ms() const noexcept { return recv_window_ms_; }

 private:
  std::string api_key_;
  zt_core::crypto::Mac hmac_key_;
  std::uint64_t recv_window_ms_;
  API api_;
};

}  // namespace zt_exchanges::bybit
