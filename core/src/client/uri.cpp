// Checking a request URI with Boost.URL and keeping the offsets of its parts.
#include "zt_core/client/uri.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

namespace zt_core::client {

Result<Uri> Uri::parse(std::string_view text) {
  // parse_absolute_uri refuses a fragment, so a "#" can never cut a signed query short unnoticed.
  auto url = boost::urls::parse_absolute_uri(text);
  if (!url) return fail(fmt::format("not an absolute URI without fragment: {}", url.error().message()));
  const auto scheme = url->scheme_id();
  if (scheme != boost::urls::scheme::https && scheme != boost::urls::scheme::http)
    return fail(fmt::format("unsupported URI scheme \"{}\": only https and http", std::string_view{url->scheme()}));
  if (!url->has_authority() || url->encoded_host().empty()) return fail("the URI has no host");
  if (url->has_userinfo()) return fail("credentials in the URI are not supported");

  Uri uri;
  uri.text_.reserve(text.size());
  uri.text_ += scheme == boost::urls::scheme::https ? "https" : "http";
  uri.scheme_end_ = uri.text_.size();
  uri.text_ += "://";
  uri.text_ += url->encoded_authority();
  uri.authority_end_ = uri.text_.size();
  uri.text_ += url->encoded_path();
  uri.path_end_ = uri.text_.size();
  if (url->has_query()) {
    uri.text_ += '?';
    uri.text_ += url->encoded_query();
  }
  return uri;
}

}  // namespace zt_core::client
