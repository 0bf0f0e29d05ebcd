// HeadersBuilderBinance: the headers of every Binance REST request, "Content-Type: application/json" and the
// account's "X-MBX-APIKEY". It signs nothing: a signed request carries "timestamp" and "signature" in its
// query (binance::build_uri), made once per call so that a re-send carries the same URI.
//
//   auto headers = std::make_shared<HeadersBuilderBinance>(API::LinearContract, api_key, api_secret, 5000);
//   ExchangeClient client{std::move(error_handler), headers};
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/client/rest/headers.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/binance/api.hpp"

namespace zt_exchanges::binance {

// The receive window of a REST connector whose configuration names none, and of a listen-key client.
inline constexpr std::uint64_t kDefaultRecvWindowMs = 5000;
inline constexpr std::uint64_t kListenKeyRecvWindowMs = 3000;

class HeadersBuilderBinance final : public zt_core::client::rest::headers::HeadersBuilder {
 public:
  using RequestBuilder = zt_core::client::rest::headers::RequestBuilder;
  using ExtraHeaders = zt_core::client::rest::headers::ExtraHeaders;

  // Keeps the API key; the secret only keys the HMAC (`rkey`) and is not kept as text.
  HeadersBuilderBinance(API api, std::string api_key, std::string_view api_secret, std::uint64_t recv_window_ms);

  // Appends the two headers, after any the request already has; the extra headers are not sent. An API key
  // that is no valid header value (a control character other than tab) fails the request before it is sent.
  [[nodiscard]] zt_core::Result<void> add_headers(RequestBuilder& request,
                                                  const std::optional<ExtraHeaders>& extra) const override;

  // Only the type name: the builder holds the account's key material.
  [[nodiscard]] std::string_view debug_name() const noexcept override { return "HeadersBuilderBinance"; }

  [[nodiscard]] API api() const noexcept { return api_; }
  [[nodiscard]] std::uint64_t recv_window_ms() const noexcept { return recv_window_ms_; }
  // The HMAC-SHA256 key of the secret, for the owner's signed queries.
  [[nodiscard]] const zt_core::crypto::Mac& rkey() const noexcept { return rkey_; }

 private:
  API api_;
  std::string api_key_;
  std::uint64_t recv_window_ms_;
  zt_core::crypto::Mac rkey_;
};

}  // namespace zt_exchanges::binance
