// The market-data service's two addresses as their variables name them, checked when they are read: a value that
// cannot be an address of its kind is refused naming the variable and the value, before anything is sent.
//
//   auto base = service_address(kRestAddress);   // Result<std::string>: "https://data.example.com", no "/" after
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrelia/datasource/data_source_client.hpp"
#include "zt_core/error.hpp"

namespace kestrelia::datasource::detail {

// What one variable holds and what it may hold.
struct AddressRule {
  std::string_view variable;
  std::string_view what;           // "the market-data service", as a note names what was looked for
  std::string_view fallback;       // taken when the variable is unset or not UTF-8
  std::string_view secure_scheme;  // "https", "wss"
  std::string_view plain_scheme;   // "http", "ws": a loopback host only, as the transports hold it
  bool base_only = false;          // a base the request's own path and query follow: no query, no trailing "/"
};

inline constexpr AddressRule kRestAddress{kRestfulHostVariable, "the market-data service", kDefaultRestfulHost,
                                          "https", "http", true};
inline constexpr AddressRule kStreamAddress{kWsUrlVariable, "the market-data stream", kDefaultWsUrl, "wss", "ws",
                                            false};

// The variable's address, or its fallback; passed through zt_core::client::endpoint() (KESTRELIA_ENDPOINTS).
// A base loses its trailing "/", so that the path is joined with one.
[[nodiscard]] zt_core::Result<std::string> service_address(const AddressRule& rule);

// What a failure to reach the address adds, saying where the address came from: that the variable is unset and
// the fallback was used (`unreachable`: when the failure is one of reaching it), or the variable's value, when
// the transport refused the address itself (`refused_address`). Empty when neither applies.
[[nodiscard]] std::string address_note(const AddressRule& rule, bool unreachable, bool refused_address);

}  // namespace kestrelia::datasource::detail
