// The URI builder: checked pairs, the base URL through the endpoint overrides, one Uri at the end.
#include "zt_core/client/uri_builder.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "zt_core/client/endpoint.hpp"
#include "zt_core/client/query_value.hpp"
#include "zt_core/text/encoding.hpp"
#include "uri_chars.hpp"

namespace zt_core::client::uri_builder {

namespace {

using client::detail::first_refused;

constexpr std::string_view kPathAndQueryError = "Unable create PathAndQuery from UriQueryBuilder";
constexpr std::string_view kSchemeError = "Unable build scheme for url";
constexpr std::string_view kAuthorityError = "Unable build authority for url";

Result<void> check_part(std::string_view what, std::string_view name, std::string_view text) {
  if (auto checked = check_query_value(name, text); !checked) return checked;
  const std::size_t at = first_refused(text, "/?");
  if (at == std::string_view::npos) return {};
  if (text[at] == '%')
    return fail(fmt::format("query parameter \"{}\" holds a \"%\" at offset {} that does not start a %XX escape", name, at));
  return fail(fmt::format("query parameter \"{}\" holds \"{}\" in its {} at offset {}; percent-encode it", name,
                          text[at], what, at));
}

Result<void> check_key(std::string_view key) {
  if (key.empty()) return fail("a query parameter needs a name");
  if (auto at = key.find('='); at != std::string_view::npos)
    return fail(fmt::format("query parameter \"{}\" holds \"=\" in its name at offset {}", key, at));
  return check_part("name", key, key);
}

struct Base {
  std::string_view scheme;
  std::string authority;
  std::string prefix;  // a path the base URL carries, without a trailing "/"
};

Result<Base> parse_base(std::string_view target) {
  if (target.find("://") == std::string_view::npos) {
    auto authority = boost::urls::parse_authority(target);
    if (target.empty() || !authority || authority->encoded_host().empty() || authority->has_userinfo())
      return fail(std::string{kAuthorityError});
    return Base{"https", std::string{target}, {}};
  }
  auto url = boost::urls::parse_absolute_uri(target);
  if (!url) return fail(std::string{kAuthorityError});
  const auto scheme = url->scheme_id();
  if (scheme != boost::urls::scheme::https && scheme != boost::urls::scheme::http) return fail(std::string{kSchemeError});
  if (!url->has_authority() || url->encoded_host().empty() || url->has_userinfo() || url->has_query())
    return fail(std::string{kAuthorityError});
  Base base{scheme == boost::urls::scheme::https ? "https" : "http", std::string{url->encoded_authority()},
            std::string{url->encoded_path()}};
  while (!base.prefix.empty() && base.prefix.back() == '/') base.prefix.pop_back();
  return base;
}

// A connector builds every URI on one base URL: its mapping and parse are kept per thread until the base or the
// endpoint table changes, so a request pays neither.
const Result<Base>& resolved_base(std::string_view base_url) {
  struct Cached {
    std::string base_url;
    std::uint64_t generation = 0;
    std::optional<Result<Base>> base;
  };
  thread_local Cached cached;
  const std::uint64_t generation = endpoints_generation();
  if (!cached.base || cached.generation != generation || cached.base_url != base_url) {
    cached.base = parse_base(endpoint(base_url));
    cached.base_url.assign(base_url);
    cached.generation = generation;
  }
  return *cached.base;
}

bool is_valid_path(std::string_view path) noexcept {
  return path.empty() || (path.front() == '/' && first_refused(path, "/") == std::string_view::npos);
}

}  // namespace

UriBuilder::UriBuilder(std::size_t capacity, std::string_view path) {
  buffer_.reserve(capacity);
  buffer_ += path;
  buffer_ += '?';
  query_start_ = buffer_.size();
}

UriBuilder& UriBuilder::add_kv(std::string_view key, std::string_view value) & {
  if (error_) return *this;
  if (auto checked = check_key(key); !checked) {
    error_ = std::move(checked.error());
    return *this;
  }
  if (auto checked = check_part("value", key, value); !checked) {
    error_ = std::move(checked.error());
    return *this;
  }
  if (buffer_.size() > query_start_) buffer_ += '&';
  buffer_ += key;
  buffer_ += '=';
  buffer_ += value;
  return *this;
}

UriBuilder& UriBuilder::add_encoded(std::string_view key, std::string_view value) & {
  return add_kv(key, text::percent_encode(value));
}

Result<std::string_view> UriBuilder::query() const {
  if (error_) return std::unexpected(*error_);
  return std::string_view{buffer_}.substr(query_start_);
}

Result<BuiltUri> UriBuilder::build_uri_and_query(std::string_view base_url, bool include_query) && {
  if (error_) return std::unexpected(std::move(*error_));
  const std::string_view path = std::string_view{buffer_}.substr(0, query_start_ - 1);
  if (!is_valid_path(path)) return fail(std::string{kPathAndQueryError});
  const Result<Base>& base = resolved_base(base_url);
  if (!base) return std::unexpected(base.error());

  // Every part is checked by now (the base when it was parsed, the path above, each pair as it was added), so
  // the URI is put together with its offsets rather than parsed again.
  std::string query = buffer_.substr(query_start_);
  Uri uri;
  std::string& text = uri.text_;
  text.reserve(base->scheme.size() + 3 + base->authority.size() + base->prefix.size() + buffer_.size() + 1);
  text += base->scheme;
  uri.scheme_end_ = text.size();
  text += "://";
  text += base->authority;
  uri.authority_end_ = text.size();
  text += base->prefix;
  text += path;
  const bool with_query = include_query && !query.empty();
  if (with_query && base->prefix.empty() && path.empty()) text += '/';
  uri.path_end_ = text.size();
  if (with_query) {
    text += '?';
    text += query;
  }
  return BuiltUri{std::move(uri), std::move(query)};
}

Result<Uri> UriBuilder::build_uri(std::string_view base_url, bool include_query) && {
  auto built = std::move(*this).build_uri_and_query(base_url, include_query);
  if (!built) return std::unexpected(std::move(built.error()));
  return std::move(built->uri);
}

}  // namespace zt_core::client::uri_builder
