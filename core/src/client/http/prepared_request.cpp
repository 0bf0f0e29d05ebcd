// Checking a Request and building its wire message. Diagnostics name the offending part but never echo the
// query or a header value: both may carry an API key or a signature.
#include "prepared_request.hpp"

#include <optional>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "../resolve.hpp"
#include "zt_core/client/port.hpp"
#include "zt_core/text/debug.hpp"
#include "../uri_chars.hpp"

namespace zt_core::client::http::detail {

namespace {

std::unexpected<TransportError> invalid(std::string message) {
  return std::unexpected(TransportError{TransportErrorKind::Invalid, std::move(message)});
}

// Methods and header names share the token alphabet.
bool is_token(std::string_view text) noexcept { return is_valid_header_name(text); }

// The longest header name or value sent; servers refuse far shorter heads, so a longer one is a caller's mistake.
constexpr std::size_t kMaxFieldSize = 65535 - 2;
// " HTTP/1.1", "Host: ", "Content-Length: " with its digits, and the line ends.
constexpr std::size_t kRequestLineAndFramingBytes = 64;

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
  origin.port = default_port;
  if (const auto written = client::written_port(url.buffer())) {
    const auto port = client::read_port(*written);
    if (!port)
      return invalid(fmt::format("the URL's port {} is no port: {}", zt_core::text::debug_str(*written),
                                 client::kPortRule));
    origin.port = *port;
  }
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
struct LastOrigin {
  std::string text;  // "scheme://authority" as the URL wrote it
  Origin origin;
};
thread_local std::optional<LastOrigin> t_last_origin;

Result<Origin, TransportError> origin_of(const boost::urls::url_view& url) {
  const std::string_view text = url.encoded_origin();
  if (t_last_origin && t_last_origin->text == text) return t_last_origin->origin;
  auto origin = parse_origin(url);
  if (origin) t_last_origin = LastOrigin{std::string{text}, *origin};
  return origin;
}

// The target of `url` when it begins with the origin accepted last and goes on with an absolute path and an
// optional query that parse_uri would accept as they are: the origin's authority is then neither parsed nor
// checked again, which is most of the work. Anything else (another origin, a fragment, an empty path followed by
// a query, a malformed escape) is left to the full parse.
std::optional<std::string_view> target_at_last_origin(std::string_view url) noexcept {
  if (!t_last_origin || !url.starts_with(t_last_origin->text)) return std::nullopt;
  const std::string_view target = url.substr(t_last_origin->text.size());
  if (!target.empty() && target.front() != '/') return std::nullopt;
  if (client::detail::first_refused(target, "/?") != std::string_view::npos) return std::nullopt;
  return target;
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

Result<Origin, TransportError> url_origin(std::string_view url) {
  if (target_at_last_origin(url)) return t_last_origin->origin;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return invalid(fmt::format("the request URL is not a valid absolute URL: {}", parsed.error().message()));
  return origin_of(*parsed);
}

Result<PreparedRequest, TransportError> prepare(Request request) {
  Origin origin;
  std::string_view target;  // what follows the authority: path and query, within request.url
  bool empty_path = false;
  if (const auto known = target_at_last_origin(request.url)) {
    origin = t_last_origin->origin;
    target = *known;
    empty_path = target.empty();  // a target with a query always has a path here
  } else {
    auto url = boost::urls::parse_uri(request.url);
    if (!url) return invalid(fmt::format("the request URL is not a valid absolute URL: {}", url.error().message()));
    auto checked = origin_of(*url);
    if (!checked) return std::unexpected(std::move(checked.error()));
    origin = std::move(*checked);
    target = url->encoded_target();
    empty_path = url->encoded_path().empty();
  }
  if (!is_token(request.method)) return invalid("the request method is not a valid HTTP token");
  if (request.method == "TRACE" && !request.body.empty()) return invalid("a TRACE request cannot carry a body");

  PreparedRequest prepared;
  prepared.head = request.method == "HEAD";
  prepared.call = std::move(request.call);
  prepared.departing = std::move(request.departing);
  auto& wire = prepared.wire;
  // Sized to the byte, so that a usual signed request stays within the allocator's cache of small blocks.
  std::size_t fields = 0;
  for (const auto& field : request.headers) fields += field.name.size() + field.value.size() + 4;
  wire.reserve(kRequestLineAndFramingBytes + origin.authority.size() + request.method.size() + request.url.size() +
               fields + request.body.size());
  wire.append(request.method);
  wire.push_back(' ');
  // An empty path is sent as "/"; the query follows unchanged.
  if (empty_path) wire.push_back('/');
  wire.append(target);
  wire.append(" HTTP/1.1\r\n");
  if (!request.headers.contains("host")) append_field(wire, "Host", origin.authority);
  if (auto added = add_fields(request.headers, prepared); !added) return std::unexpected(std::move(added.error()));
  if (!request.body.empty() || announces_empty_body(request.method))
    append_field(wire, "Content-Length", std::to_string(request.body.size()));
  wire.append("\r\n");
  wire.append(request.body);
  prepared.origin = std::move(origin);
  return prepared;
}

}  // namespace zt_core::client::http::detail
