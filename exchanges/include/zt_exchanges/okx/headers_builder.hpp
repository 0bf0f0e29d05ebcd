// HeadersBuilderOkx: signs every attempt of an OKX REST request with a Base64 HMAC-SHA256 over time stamp +
// method + path + payload (the JSON body of POST, PUT and PATCH; "?" and the query of GET and DELETE), and sends
// the key, passphrase, simulated-trading flag and JSON content type with it. One builder serves every OKX
// market. The environment is bound when the builder is made, so no request can be signed for another one.
//
//   auto signer = HeadersBuilderOkx::create(API::LinearContract, key, secret, passphrase, Environment::Demo);
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/client/rest/headers.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/okx/api.hpp"

namespace zt_exchanges::okx {

class HeadersBuilderOkx final : public zt_core::client::rest::headers::HeadersBuilder {
 public:
  using RequestBuilder = zt_core::client::rest::headers::RequestBuilder;
  using ExtraHeaders = zt_core::client::rest::headers::ExtraHeaders;

  // Keeps the API key and passphrase; the secret only keys the HMAC. Refuses Testnet ("not implemented: Testnet
  // is not supported on OKX"), which OKX does not offer, and a key or passphrase that is not a header value.
  [[nodiscard]] static zt_core::Result<std::shared_ptr<const HeadersBuilderOkx>> create(
      API api, std::string api_key, std::string_view api_secret, std::string passphrase, Environment environment);

  // Reads the clock, then add_headers_at. The call's extra parameters play no part.
  [[nodiscard]] zt_core::Result<void> add_headers(RequestBuilder& request,
                                                  const std::optional<ExtraHeaders>& extra) const override;
  // The headers of one attempt made at `now`.
  [[nodiscard]] zt_core::Result<void> add_headers_at(RequestBuilder& request,
                                                     std::chrono::system_clock::time_point now) const;

  [[nodiscard]] std::string_view debug_name() const noexcept override { return "HeadersBuilderOkx"; }
  // The account its requests count against in the venue's limits (the pace's key, never shown).
  [[nodiscard]] std::string_view account() const noexcept override { return api_key_; }

  [[nodiscard]] API api() const noexcept { return api_; }
  [[nodiscard]] Environment environment() const noexcept { return environment_; }

 private:
  HeadersBuilderOkx(API api, std::string api_key, std::string_view api_secret, std::string passphrase,
                    Environment environment, std::string_view simulated);

  std::string api_key_;
  std::string passphrase_;
  zt_core::crypto::Mac mac_;
  API api_;
  Environment environment_;
  std::string_view simulated_;  // "0" or "1"
};

}  // namespace zt_exchanges::okx
