// Checking a Request and building its wire message. Diagnostics name the offending part but never echo the
// query or a header value: both may carry an API key or a signature.
#include "prepared_request.hpp"

#include <optional>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "../resolve.hpp"

namespace zt_core::client::http::detail {

namespace {

std::unexpected<TransportError> invalid(std::string message) {
  return std::unexpected(TransportError{TransportErrorKind::Invalid, std::move(message)});
}

// Methods and header names share the token alphabet.
bool is_token(std::string_view text) noexcept { return is_valid_header_name(text); }

// The longest header name or value sent; servers refuse far shorter heads, so a longer one is a caller's mistake.
constexpr std::size_t kMaxFieldSize = 65535 - 2;
constexpr std::size_t kUsualHeadBytes = 1024;

Result<Origin, TransportError> parse_origin(const boost::urls::url_view& url) {
  Origin origin;
  if (url.scheme_id() == boost::urls::scheme::https) {
    origin.tls = true;
  } else if (url.scheme_id() != boost::urls::scheme::http) {
    return invalid(fmt::format("unsupported URL scheme \"{}\": only http and https", std::string_view{url.scheme()}));
  }
  if (url.has_userinfo()) return invalid("credentials in the URL are not supported");
  switch (url.host_type()) {
    case boost::urls::host_type::name:
    case boost::urls::host_type::ipv4: origin.host = url.host_address(); break;
    case boost::urls::host_type::ipv6: origin.host = url.host_ipv6_address().to_string(); break;
    default: return invalid("the URL has no usable host");
  }
  if (origin.host.empty()) return invalid("the URL has no host");
  const std::uint16_t default_port = origin.tls ? 443 : 80;
  origin.port = url.has_port() ? url.port_number() : default_port;
  if (url.has_port() && origin.port == 0) return invalid("the URL's port is not a valid port number");
  if (!origin.tls && !client::detail::is_loopback_host(origin.host))
    return invalid(fmt::format("plain http is only allowed to a loopback host, not {}; use https", origin.host));
  const std::string host_text = url.host_type() == boost::urls::host_type::ipv6 ? "[" + origin.host + "]" : origin.host;
  origin.authority = origin.port == default_port ? host_text : fmt::format("{}:{}", host_text, origin.port);
  origin.key = fmt::format("{}://{}:{}", origin.tls ? "https" : "http", host_text, origin.port);
  return origin;
}

// A client sends to a few origins again and again: the last one checked on this thread is kept by its text, so
// a request pays neither the checks nor the formatting of the origin's names again. Only an accepted origin is
// kept; the same text always gives the same origin.
Result<Origin, TransportError> origin_of(const boost::urls::url_view& url) {
  struct Last {
    std::string text;
    Origin origin;
  };
  thread_local std::optional<Last> last;
  const std::string_view text = url.encoded_origin();
  if (last && last->text == text) return last->origin;
  auto origin = parse_origin(url);
  if (origin) last = Last{std::string{text}, *origin};
  return origin;
}

// Whether a request with an empty body still announces its length: the methods whose requests normally carry
// a body, so that a server waiting for one is told there is none.
bool announces_empty_body(std::string_view method) noexcept {
  return method == "POST" || method == "PUT" || method == "OPTIONS";
}

void append_field(std::string& wire, std::string_view name, std::string_view value) {
  wire.append(name);
  wire.append(": ");
  wire.append(value);
  wire.append("\r\n");
}

Result<void, TransportError> add_fields(const Headers& headers, PreparedRequest& prepared) {
  for (const auto& field : headers) {
    if (!is_token(field.name)) return invalid("a header name is not a valid HTTP token");
    if (!is_valid_header_value(field.value) || field.value.size() > kMaxFieldSize || field.name.size() > kMaxFieldSize)
      return invalid(fmt::format("the value of header \"{}\" holds a control character or is too long", field.name));
    // The client owns message framing; a caller's framing fields would contradict the body it sends.
    if (field.name == "content-length" || field.name == "transfer-encoding") continue;
    if (field.name == "connection" && field.value == "close") prepared.keep_alive = false;
    append_field(prepared.wire, field.name, field.value);
  }
  return {};
}

}  // namespace

Result<PreparedRequest, TransportError> prepare(Request request) {
  auto url = boost::urls::parse_uri(request.url);
  if (!url) return invalid(fmt::format("the request URL is not a valid absolute URL: {}", url.error().message()));
  auto origin = origin_of(*url);
  if (!origin) return std::unexpected(std::move(origin.error()));
  if (!is_token(request.method)) return invalid("the request method is not a valid HTTP token");
  if (request.method == "TRACE" && !request.body.empty()) return invalid("a TRACE request cannot carry a body");

  PreparedRequest prepared;
  prepared.head = request.method == "HEAD";
  auto& wire = prepared.wire;
  // Room for the usual head (a signed request's few fields) besides the target and the body.
  wire.reserve(kUsualHeadBytes + request.url.size() + request.body.size());
  wire.append(request.method);
  wire.push_back(' ');
  // An empty path is sent as "/"; the query follows unchanged.
  if (url->encoded_path().empty()) wire.push_back('/');
  wire.append(url->encoded_target());
  wire.append(" HTTP/1.1\r\n");
  if (!request.headers.contains("host")) append_field(wire, "Host", origin->authority);
  if (auto added = add_fields(request.headers, prepared); !added) return std::unexpected(std::move(added.error()));
  if (!request.body.empty() || announces_empty_body(request.method))
    append_field(wire, "Content-Length", std::to_string(request.body.size()));
  wire.append("\r\n");
  wire.append(request.body);
  prepared.origin = std::move(*origin);
  return prepared;
}

}  // namespace zt_core::client::http::detail
