// HeadersBuilderMexc: the headers of every MEXC REST request, spot and futures: "Content-Type: application/json"
// and the account's key, in "X-MEXC-APIKEY" on spot (MEXC's spot API reads no other) and "X-MBX-APIKEY" on the
// futures routes. It signs nothing: a signed request carries "timestamp" and "signature" in its query
// (mexc::build_uri), made once per call so that a re-send carries the same URI.
//
//   auto headers = std::make_shared<const HeadersBuilderMexc>(API::LinearContract, api_key, api_secret, 5000);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zt_exchanges/common/binance_family.hpp"
#include "zt_exchanges/mexc/api.hpp"

namespace zt_exchanges::mexc {

// The header of the API key on MEXC's spot routes.
inline constexpr std::string_view kSpotKeyHeader = "X-MEXC-APIKEY";

// The receive window of a REST connector whose configuration names none.
inline constexpr std::uint64_t kDefaultRecvWindowMs = 5000;

class HeadersBuilderMexc final : public common::binance_family::KeyHeadersBuilder {
 public:
  HeadersBuilderMexc(API api, std::string api_key, std::string_view api_secret, std::uint64_t recv_window_ms);

  // Only the type name: the builder holds the account's key material.
  [[nodiscard]] std::string_view debug_name() const noexcept override { return "HeadersBuilderMexc"; }

  [[nodiscard]] API api() const noexcept { return api_; }

 private:
  API api_;
};

}  // namespace zt_exchanges::mexc
