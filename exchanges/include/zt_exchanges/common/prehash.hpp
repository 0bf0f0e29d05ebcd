// The parts of a request that the pre-hash signers (OKX, KuCoin, Gate.io, Paradigm) put into their signed text,
// read from the request being sent, so the signature covers exactly the bytes on the wire. Each venue joins the
// parts its own way:
//
//   const Prehash p{request};
//   okx      = join({ts_rfc3339, p.method(), p.path(), p.payload()});               // then mac.base64(...)
//   kucoin   = join({ts_ms, p.method(), p.path(), p.payload()});
//   gate     = join({p.method(), p.path(), p.query(), *sha512_hex(p.body()), ts_s}, "\n");   // mac.hex(...)
//   paradigm = join({ts_ms, p.method(), p.path_and_query(), p.body()}, "\n");
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "zt_core/client/rest/headers.hpp"

namespace zt_exchanges::common {

class Prehash {
 public:
  explicit Prehash(const zt_core::client::rest::headers::RequestBuilder& request) noexcept : request_{&request} {}

  // "GET", "POST", "PUT", "DELETE", "PATCH".
  [[nodiscard]] std::string_view method() const noexcept;
  // The URI's path, "/" when it is empty.
  [[nodiscard]] std::string_view path() const noexcept;
  // The query as sent, without "?"; empty when there is none.
  [[nodiscard]] std::string_view query() const noexcept;
  // The body as sent for POST, PUT and PATCH; empty for the other methods.
  [[nodiscard]] std::string_view body() const noexcept;
  // The path, then "?" and the query when the URI has one.
  [[nodiscard]] std::string path_and_query() const;
  // The body for POST, PUT and PATCH; "?" and the query for the other methods when there is a query; else "".
  [[nodiscard]] std::string payload() const;

 private:
  const zt_core::client::rest::headers::RequestBuilder* request_;
};

// The parts joined by `separator`.
[[nodiscard]] std::string join(std::initializer_list<std::string_view> parts, std::string_view separator = {});

}  // namespace zt_exchanges::common
