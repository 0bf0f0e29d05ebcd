// Plain and signed request URIs.
#include "zt_exchanges/common/query.hpp"

#include "zt_core/utils/time.hpp"

namespace zt_exchanges::common {

using zt_core::client::Uri;
using zt_core::client::uri_builder::UriBuilder;

zt_core::Result<Uri> build_uri(std::string_view base_url, std::string_view path, const std::optional<Params>& params) {
  auto builder = UriBuilder::from_path(path);
  if (params)
    for (const auto& [key, value] : *params) builder.add_kv(key, value);
  return std::move(builder).build_uri(base_url, true);
}

SignedQuery& SignedQuery::add_all(const Params& params) {
  for (const auto& [key, value] : params) builder_.add_kv(key, value);
  return *this;
}

zt_core::Result<Uri> SignedQuery::sign(std::string_view base_url, const zt_core::crypto::Mac& key,
                                       std::string_view name) && {
  auto query = builder_.query();
  if (!query) return zt_core::failed(query);
  auto signature = key.hex(*query);
  if (!signature) return zt_core::failed(signature);
  builder_.add_kv(name, *signature);
  return std::move(builder_).build_uri(base_url, true);
}

zt_core::Result<Uri> SignedQuery::build(std::string_view base_url) && {
  return std::move(builder_).build_uri(base_url, true);
}

zt_core::Result<Uri> build_signed_uri(std::string_view base_url, std::string_view path, const Params& params,
                                      const zt_core::crypto::Mac* key, bool timestamp) {
  SignedQuery query{path};
  for (const auto& [name, value] : params)
    if (!timestamp || name != "timestamp") query.add(name, value);
  if (timestamp) {
    auto now = zt_core::utils::time::get_current_milliseconds();
    if (!now) return zt_core::fail("The system clock is not properly set");
    query.stamp(*now);
  }
  if (key == nullptr) return std::move(query).build(base_url);
  return std::move(query).sign(base_url, *key);
}

zt_core::Result<Uri> build_keyed_uri(std::string_view base_url, std::string_view path, Params& params,
                                     const zt_core::crypto::Mac* key, std::optional<std::uint64_t> timestamp_ms) {
  if (timestamp_ms) params.insert_or_assign("timestamp", std::to_string(*timestamp_ms));
  SignedQuery query{path};
  query.add_all(params);
  if (key == nullptr) return std::move(query).build(base_url);
  return std::move(query).sign(base_url, *key);
}

}  // namespace zt_exchanges::common

namespace zt_exchanges::common {

zt_core::Result<Uri> build_keyed_uri_now(std::string_view base_url, std::string_view path, Params& params,
                                         const zt_core::crypto::Mac* key, bool timestamp) {
  std::optional<std::uint64_t> now;
  if (timestamp) {
    auto millis = zt_core::utils::time::get_current_milliseconds();
    if (!millis) return zt_core::fail("The system clock is not properly set");
    now = *millis;
  }
  return build_keyed_uri(base_url, path, params, key, now);
}

}  // namespace zt_exchanges::common
