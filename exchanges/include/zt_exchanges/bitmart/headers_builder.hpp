// HeadersBuilderBitmart: signs every attempt of a BitMart REST request ("API KEY Interface Authentication" of the
// BitMart API): "X-BM-KEY" = the access key, "X-BM-TIMESTAMP" = Unix milliseconds and "X-BM-SIGN" = the hex
// HMAC-SHA256 under the secret of timestamp + "#" + memo + "#" + the body of a POST or the query of a GET, read
// from the request as it is sent. The memo is the key's third part, chosen when the key was made; like the
// secret it is never shown. A builder without a key (public data only) adds the content type alone.
//
//   auto signer = HeadersBuilderBitmart::create(API::LinearContract, api_key, api_secret, memo);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/client/rest/headers.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/bitmart/api.hpp"

namespace zt_exchanges::bitmart {

// The refusal of a key given without its memo: BitMart would refuse every signed request it made.
inline constexpr std::string_view kMemoMissing =
    "A BitMart API key needs its memo: give the memo as the credentials' api_passphrase";

class HeadersBuilderBitmart final : public zt_core::client::rest::headers::HeadersBuilder {
 public:
  using RequestBuilder = zt_core::client::rest::headers::RequestBuilder;
  using ExtraHeaders = zt_core::client::rest::headers::ExtraHeaders;

  // Keeps the key and the memo; the secret only keys the HMAC. A key without a memo is refused (kMemoMissing);
  // neither a key nor a memo makes a builder for public requests.
  [[nodiscard]] static zt_core::Result<std::shared_ptr<const HeadersBuilderBitmart>> create(
      API api, std::string api_key, std::string_view api_secret, std::string memo);

  // Reads the clock, then add_headers_at. Fails for a clock before 1970; nothing is appended then.
  [[nodiscard]] zt_core::Result<void> add_headers(RequestBuilder& request,
                                                  const std::optional<ExtraHeaders>& extra) const override;
  // The headers of one attempt made at `timestamp_ms` (Unix milliseconds).
  [[nodiscard]] zt_core::Result<void> add_headers_at(RequestBuilder& request, std::uint64_t timestamp_ms) const;

  // Only the type name: the builder holds the account's key, secret and memo.
  [[nodiscard]] std::string_view debug_name() const noexcept override { return "HeadersBuilderBitmart"; }
  // The account its requests count against in the venue's limits (the pace's key, never shown).
  [[nodiscard]] std::string_view account() const noexcept override { return api_key_; }
  [[nodiscard]] API api() const noexcept { return api_; }

 private:
  HeadersBuilderBitmart(API api, std::string api_key, std::string_view api_secret, std::string memo);

  std::string api_key_;
  std::string memo_;
  zt_core::crypto::Mac mac_;
  API api_;
};

}  // namespace zt_exchanges::bitmart
