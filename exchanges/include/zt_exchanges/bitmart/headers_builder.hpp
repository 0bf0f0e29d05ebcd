// HeadersBuilderBitmart: the headers of every BitMart futures REST request, "Content-Type: application/json" and
// the account's "X-MBX-APIKEY". It signs nothing: a signed request carries "timestamp" and "signature" in its
// query (bitmart::build_uri), made once per call so that a re-send carries the same URI.
//
//   auto headers = std::make_shared<const HeadersBuilderBitmart>(API::LinearContract, api_key, api_secret, 5000);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zt_exchanges/bitmart/api.hpp"
#include "zt_exchanges/common/binance_family.hpp"

namespace zt_exchanges::bitmart {

// The receive window of a REST connector whose configuration names none. Kept, never sent.
inline constexpr std::uint64_t kDefaultRecvWindowMs = 5000;

class HeadersBuilderBitmart final : public common::binance_family::KeyHeadersBuilder {
 public:
  HeadersBuilderBitmart(API api, std::string api_key, std::string_view api_secret, std::uint64_t recv_window_ms);

  // Only the type name: the builder holds the account's key material.
  [[nodiscard]] std::string_view debug_name() const noexcept override { return "HeadersBuilderBitmart"; }

  [[nodiscard]] API api() const noexcept { return api_; }

 private:
  API api_;
};

}  // namespace zt_exchanges::bitmart
