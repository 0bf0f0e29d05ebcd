// Request URIs for every connector: the plain form (path and parameters in key order, each checked) and the
// signed query of the Binance family, where "timestamp" and "signature" close the query and the signature is
// made once per call, so a re-send carries the same URI. Values that must hold JSON or other reserved characters
// go in percent-encoded, and the signature covers the encoded text that is sent.
//
//   auto uri = common::build_uri(base_url, "/v5/order/realtime", query);
//   SignedQuery q{"/fapi/v1/batchOrders"};
//   q.add_encoded("batchOrders", batch_json).stamp(now_ms);
//   auto signed_uri = std::move(q).sign(base_url, mac);   // ...?batchOrders=%5B...&timestamp=…&signature=…
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zt_core/client/uri.hpp"
#include "zt_core/client/uri_builder.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::common {

// Query parameters in ascending byte order of their keys: the order they are written and signed in.
using Params = std::map<std::string, std::string>;

// https (or the override's scheme) + base URL + path, with the parameters as the query in key order. Keys and
// values are sent unencoded, so one that would change how the query splits ("&", "#", whitespace, …) is
// refused. The base URL passes through zt_core::client::endpoint().
[[nodiscard]] zt_core::Result<zt_core::client::Uri> build_uri(std::string_view base_url, std::string_view path,
                                                              const std::optional<Params>& params);

// A query written in the caller's order and closed by "timestamp" and "signature" (hex HMAC over the query text
// as sent, host and path excluded).
class SignedQuery {
 public:
  explicit SignedQuery(std::string_view path) : builder_{zt_core::client::uri_builder::UriBuilder::from_path(path)} {}

  // A value written as it is (checked, as for build_uri).
  SignedQuery& add(std::string_view key, std::string_view value) {
    builder_.add_kv(key, value);
    return *this;
  }
  // A value written percent-encoded.
  SignedQuery& add_encoded(std::string_view key, std::string_view value) {
    builder_.add_encoded(key, value);
    return *this;
  }
  // Every entry of `params` in key order.
  SignedQuery& add_all(const Params& params);
  // Appends "timestamp".
  SignedQuery& stamp(std::uint64_t timestamp_ms) { return add("timestamp", std::to_string(timestamp_ms)); }

  // Appends `name` ("signature" unless the venue names it otherwise, Zoomex "sign") with the hex HMAC of the
  // query written so far, and builds the URI.
  [[nodiscard]] zt_core::Result<zt_core::client::Uri> sign(std::string_view base_url, const zt_core::crypto::Mac& key,
                                                           std::string_view name = "signature") &&;
  // The URI of the query as written.
  [[nodiscard]] zt_core::Result<zt_core::client::Uri> build(std::string_view base_url) &&;

 private:
  zt_core::client::uri_builder::UriBuilder builder_;
};

// The Binance-family form: `params` in key order; with `timestamp` set, "timestamp" = now (replacing any entry
// of the map) after them; with `key`, the signature closes the query. Fails for a clock before 1970 and for a
// refused key or value.
[[nodiscard]] zt_core::Result<zt_core::client::Uri> build_signed_uri(std::string_view base_url, std::string_view path,
                                                                     const Params& params,
                                                                     const zt_core::crypto::Mac* key, bool timestamp);

// The form the Binance and MEXC connectors call (through their exchange's `build_uri`): with
// `timestamp_ms`, "timestamp" is set in the caller's `params` (replacing any entry) and written in key order
// with the others; with `key`, the signature closes the query. Fails for a refused key or value.
[[nodiscard]] zt_core::Result<zt_core::client::Uri> build_keyed_uri(std::string_view base_url, std::string_view path,
                                                                    Params& params, const zt_core::crypto::Mac* key,
                                                                    std::optional<std::uint64_t> timestamp_ms);

// build_keyed_uri stamped with the current Unix milliseconds when `timestamp` is set. Fails for a clock before
// 1970 ("The system clock is not properly set").
[[nodiscard]] zt_core::Result<zt_core::client::Uri> build_keyed_uri_now(std::string_view base_url,
                                                                        std::string_view path, Params& params,
                                                                        const zt_core::crypto::Mac* key,
                                                                        bool timestamp);

}  // namespace zt_exchanges::common
