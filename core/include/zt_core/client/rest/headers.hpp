// The per-exchange signing hook. The client hands it each attempt's request as it will be sent (method, URI
// with its query, body bytes); the hook appends the exchange's headers and can change nothing else, so a
// signature always covers exactly the bytes on the wire.
//
//   Result<void> add_headers(RequestBuilder& request, const std::optional<ExtraHeaders>& extra) const override {
//     const auto payload = request.method() == HTTPMethod::GET ? request.query() : request.body();
//     request.header("X-BAPI-SIGN", sign(timestamp + api_key_ + recv_window + std::string{payload}));
//     return {};
//   }
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zt_core/client/http/headers.hpp"
#include "zt_core/client/rest/common.hpp"
#include "zt_core/client/uri.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/value.hpp"

namespace zt_core::client::rest::headers {

// Values a call hands to its headers builder only (Bybit's "Referer", say); the client never reads them.
using ExtraHeaders = json::Value::Object;

// One attempt's request under construction: fixed method, URI and body, and the headers appended so far.
class RequestBuilder {
 public:
  RequestBuilder(common::HTTPMethod method, const Uri& uri, std::string_view body) noexcept
      : method_{method}, uri_{&uri}, body_{body} {}
  // The builder keeps the URI by address: a temporary one (`*Uri::parse(url)`) would be gone at the semicolon.
  RequestBuilder(common::HTTPMethod, Uri&&, std::string_view) = delete;
  RequestBuilder(common::HTTPMethod, const Uri&&, std::string_view) = delete;

  [[nodiscard]] common::HTTPMethod method() const noexcept { return method_; }
  [[nodiscard]] const Uri& uri() const noexcept { return *uri_; }
  // The query as sent (without "?"), empty when the URI has none.
  [[nodiscard]] std::string_view query() const noexcept { return uri_->query(); }
  // The body bytes as sent: the call's compact JSON, empty for GET and for calls without a body.
  [[nodiscard]] std::string_view body() const noexcept { return body_; }

  // Appends a header, after any value the name already has. Names and values must be valid HTTP (no CR, LF or
  // other controls); the client refuses the request otherwise, before anything is sent.
  RequestBuilder& header(std::string_view name, std::string_view value) {
    headers_.add(name, value);
    return *this;
  }
  [[nodiscard]] const http::Headers& headers() const noexcept { return headers_; }
  [[nodiscard]] http::Headers take_headers() && noexcept { return std::move(headers_); }

 private:
  common::HTTPMethod method_;
  const Uri* uri_;
  std::string_view body_;
  http::Headers headers_;
};

class HeadersBuilder {
 public:
  virtual ~HeadersBuilder() = default;

  // Called once per attempt, so time stamps and signatures are fresh on every re-send. An error ends the call
  // before the attempt is sent (a malformed "Referer" entry, a clock before 1970).
  [[nodiscard]] virtual Result<void> add_headers(RequestBuilder& request,
                                                 const std::optional<ExtraHeaders>& extra) const = 0;

  // The implementation's type name ("HeadersBuilderBybit"): all that debug texts show of a builder, which
  // holds API keys and HMAC keys.
  [[nodiscard]] virtual std::string_view debug_name() const noexcept = 0;

  // The account the requests are signed for (its API key), as the venue's per-account limits count them; empty
  // where none is known. Only ever a key of the pace's windows, never in a log line.
  [[nodiscard]] virtual std::string_view account() const noexcept { return {}; }
};

}  // namespace zt_core::client::rest::headers
