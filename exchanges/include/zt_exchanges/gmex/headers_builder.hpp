// HeadersBuilderGmex: the headers of every GMEX request, "content-type: application/json" and the account's
// "api-key". GMEX authenticates by the key alone: nothing is signed, and no secret is held.
//
//   auto headers = std::make_shared<HeadersBuilderGmex>(api_key);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zt_core/client/rest/headers.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::gmex::headers_builder {

class HeadersBuilderGmex final : public zt_core::client::rest::headers::HeadersBuilder {
 public:
  using RequestBuilder = zt_core::client::rest::headers::RequestBuilder;
  using ExtraHeaders = zt_core::client::rest::headers::ExtraHeaders;

  explicit HeadersBuilderGmex(std::string api_key) : api_key_{std::move(api_key)} {}

  // Appends the two headers on every request, GET included; the extra headers are not sent.
  [[nodiscard]] zt_core::Result<void> add_headers(RequestBuilder& request,
                                                  const std::optional<ExtraHeaders>& extra) const override;

  // Only the type name: the builder holds the account's key.
  [[nodiscard]] std::string_view debug_name() const noexcept override { return "HeadersBuilderGmex"; }
  // The account its requests count against in the venue's limits (the pace's key, never shown).
  [[nodiscard]] std::string_view account() const noexcept override { return api_key_; }

 private:
  std::string api_key_;
};

}  // namespace zt_exchanges::gmex::headers_builder
