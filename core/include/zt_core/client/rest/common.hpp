// What every REST call shares: the method enumeration, the response record connectors parse, and the HTTPS
// client each ExchangeClient sends on.
//
//   RestResponse r{200, R"({"retCode":0})", {}};
//   r.debug();   // status: 200, content: {"retCode":0}, header: {}
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "zt_core/client/http/headers.hpp"
#include "zt_core/client/http/http_client.hpp"
#include "zt_core/client/rest/pace_lane.hpp"

namespace zt_core::client::rest::common {

enum class HTTPMethod : std::uint8_t { GET, POST, PUT, DELETE, PATCH };

// "GET", "POST", "PUT", "DELETE", "PATCH"; also the display form.
[[nodiscard]] std::string_view as_str(HTTPMethod method) noexcept;

struct RestResponse {
  std::uint16_t status = 0;
  std::string content;  // the whole body, valid UTF-8
  http::Headers header;  // names in lower case, repeated names kept

  // "status: 200, content: …, header: {"name": "value", …}". A content longer than 1500 bytes shows its first
  // 1500 characters only, so large replies do not flood the log; the record itself keeps all of it.
  [[nodiscard]] std::string debug() const;

  bool operator==(const RestResponse&) const = default;
};

inline constexpr std::size_t kDebugContentChars = 1500;

// Error texts built from a body keep far more than the debug form (a venue's own error text stays whole), but
// not a runaway body: past this many characters they keep a prefix.
inline constexpr std::size_t kErrorContentChars = 16 * 1024;

// What an error text may quote of a body: the whole of one up to kErrorContentChars characters, else that many
// and "... (<n> bytes in all)".
[[nodiscard]] std::string content_excerpt(std::string_view content);

// The most connections a follower's REST clients hold at once, dials included: one for its steps in turn, one for
// what runs beside them (its wallet's reading, its order stream's read-back). A follower's descriptor budget counts
// them.
inline constexpr std::size_t kFollowerConnections = 2;

// The client of an ExchangeClient signed for `account` (empty: one that signs nothing), with a keep-alive pool:
// HTTP/1.1, TCP no-delay, TLS verified against the system roots (SSL_CERT_FILE and SSL_CERT_DIR are honoured).
// Every client of one account on one lane shares one pool (HttpClient::shared), so that an account idle holds one
// connection to its venue, not one for each of its connectors, and what a burst opened beside it closes within
// seconds of its last use; a follower's pool holds at most kFollowerConnections. One that signs nothing has a pool
// of its own. Plain http only reaches loopback hosts, the local fakes and proxies that KESTRELIA_ENDPOINTS points at.
[[nodiscard]] http::HttpClient create_client(std::string_view account, PaceLane lane);

}  // namespace zt_core::client::rest::common

template <>
struct fmt::formatter<zt_core::client::rest::common::HTTPMethod> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(zt_core::client::rest::common::HTTPMethod method, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(zt_core::client::rest::common::as_str(method), ctx);
  }
};
