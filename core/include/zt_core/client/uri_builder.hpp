// Request URIs from a path, query pairs in the caller's order and a base URL. Pairs are written unencoded, so
// every key and value is checked as it is added: a character that would change how the server splits or
// decodes the query ("&", "#", whitespace, controls, non-ASCII, or anything RFC 3986 does not allow in a query)
// is refused before anything is signed or sent; "%" escapes and "=" stay as they are. add_encoded writes a value
// percent-encoded instead, for values that hold such characters.
//
//   UriBuilder b = UriBuilder::from_path("/v5/order/realtime");
//   b.add_kv("category", "linear").add_kv("symbol", "BTCUSDT");
//   auto uri = std::move(b).build_uri("api.bybit.com", true);  // https://api.bybit.com/v5/...?category=linear&...
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zt_core/client/uri.hpp"
#include "zt_core/error.hpp"

namespace zt_core::client::uri_builder {

struct BuiltUri {
  Uri uri;
  std::string query;  // the pairs written, whether or not the URI carries them
};

class UriBuilder {
 public:
  UriBuilder(std::size_t capacity, std::string_view path);
  static UriBuilder from_path(std::string_view path) { return UriBuilder{1024, path}; }

  // Appends "key=value" (after "&" when a pair is already there). A refused key or value is not written; the
  // first refusal is kept and returned by query() and the build functions.
  UriBuilder& add_kv(std::string_view key, std::string_view value) &;
  UriBuilder&& add_kv(std::string_view key, std::string_view value) && { return std::move(add_kv(key, value)); }

  // Appends "key=" and the value percent-encoded (every byte but ASCII letters, digits and "-._~" becomes %XX),
  // for values that must carry such characters (JSON in a query). The query text, and so the signature over it,
  // holds the encoded text that is sent.
  UriBuilder& add_encoded(std::string_view key, std::string_view value) &;
  UriBuilder&& add_encoded(std::string_view key, std::string_view value) && {
    return std::move(add_encoded(key, value));
  }

  // The query written so far, without "?": the text a connector signs.
  [[nodiscard]] Result<std::string_view> query() const;

  // `base_url` is a bare authority ("api.bybit.com", "host:8443"), which gets https, or a base URL
  // ("https://host", "http://127.0.0.1:41234/prefix"), whose scheme, port and path prefix are kept. It goes
  // through zt_core::client::endpoint() first, so KESTRELIA_ENDPOINTS redirects every URI built here.
  // Without pairs, or with `include_query` false, the URI has no "?".
  [[nodiscard]] Result<BuiltUri> build_uri_and_query(std::string_view base_url, bool include_query) &&;
  [[nodiscard]] Result<Uri> build_uri(std::string_view base_url, bool include_query) &&;

 private:
  std::string buffer_;  // path, "?", pairs
  std::size_t query_start_ = 0;
  std::optional<Error> error_;
};

}  // namespace zt_core::client::uri_builder
