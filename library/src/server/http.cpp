// The server's HTTP interface on Beast: the listener, one coroutine per connection, and the route table.
// Every refusal is a JSON body {"error": "..."} with its status; a refused request changes nothing.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/range/iterator_range.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "auth.hpp"
#include "connections.hpp"
#include "docs.hpp"
#include "state.hpp"
#include "zt_core/immortal.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_core/utils/backoff.hpp"

namespace kestrelia::server {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

struct ErrorBody {
  std::string error;
};

}  // namespace

}  // namespace kestrelia::server

template <>
struct zt_core::json::Describe<kestrelia::server::ErrorBody> {
  using T = kestrelia::server::ErrorBody;
  static constexpr std::string_view name = "ErrorBody";
  static constexpr std::tuple fields{field("error", &T::error)};
};

namespace kestrelia::server {

namespace {

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

struct Reply {
  http::status status = http::status::ok;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

Reply error_reply(http::status status, std::string message) {
  return Reply{status, "application/json", zt_core::json::to_string(ErrorBody{std::move(message)}), {}};
}

Reply unauthorised(std::string message) {
  Reply reply = error_reply(http::status::unauthorized, std::move(message));
  reply.headers.emplace_back("WWW-Authenticate", R"(Bearer error="invalid_token")");
  return reply;
}

// The caller behind the bearer token, or the refusal to send. Neither the token nor its parts are logged.
std::expected<Caller, Reply> authenticate(const Request& request, const ServerOptions& options) {
  auto settings = auth_settings_from_env();
  if (!settings) {
    ZT_LOG_ERROR(kLogTarget, "[COPY_TRADE] Refused a follower request: {}", settings.error().message());
    return std::unexpected(error_reply(http::status::service_unavailable,
                                       "Sign-in is not configured on this server: " + settings.error().message()));
  }
  const auto header = request[http::field::authorization];
  constexpr std::string_view kScheme = "bearer ";
  if (header.size() <= kScheme.size() ||
      !std::equal(kScheme.begin(), kScheme.end(), header.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
    return std::unexpected(unauthorised("Missing bearer token"));
  std::string_view token{header.data() + kScheme.size(), header.size() - kScheme.size()};
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  auto claims = verify_token(token, *settings, std::chrono::system_clock::now(), options.token_leeway);
  if (!claims) {
    ZT_LOG_DEBUG(kLogTarget, "[COPY_TRADE] Refused a bearer token: {}", claims.error().message());
    return std::unexpected(unauthorised("Invalid bearer token: " + claims.error().message()));
  }
  return Caller{std::move(claims->subject), std::string{token}};
}

// C0 and C1 control characters and DEL. The JSON reader has already checked that the text is UTF-8, in which a C1
// character is 0xC2 followed by 0x80 to 0x9F.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
  }
  return false;
}

std::expected<FollowerRequest, Reply> read_follower_request(const Request& request) {
  auto body = zt_core::json::from_str<FollowerRequest>(request.body());
  if (!body) return std::unexpected(error_reply(http::status::bad_request, "Invalid JSON body: " + body.error().to_string()));
  if (body->copy_trade_id.empty() || body->secret_id.empty())
    return std::unexpected(error_reply(http::status::bad_request, "copy_trade_id and secret_id must not be empty"));
  // The ids go into the operator's log and into every update of the follower: a line break in one would forge lines.
  if (has_control_character(body->copy_trade_id) || has_control_character(body->secret_id))
    return std::unexpected(
        error_reply(http::status::bad_request, "copy_trade_id and secret_id must not hold control characters"));
  if (!std::isfinite(body->stop_loss) || body->stop_loss <= 0.0 || body->stop_loss > 1.0)
    return std::unexpected(
        error_reply(http::status::bad_request, "stop_loss must be a fraction of the peak equity in (0, 1]"));
  return std::move(*body);
}

http::status status_of(const FollowerError& error) {
  switch (error.kind) {
    case FollowerError::Kind::Exists:
    case FollowerError::Kind::Pending:
    // The user's own deletion ended the creation it asked for.
    case FollowerError::Kind::Withdrawn:
      return http::status::conflict;
    case FollowerError::Kind::Missing:
      return http::status::not_found;
    // The body is well-formed, but the secret it names does not exist for the user.
    case FollowerError::Kind::SecretUnknown:
      return http::status::unprocessable_entity;
    // The caller's token passed this server's checks, but the management service, which it is forwarded to,
    // does not take it (a user it does not know) or does not let it read secrets.
    case FollowerError::Kind::TokenRefused:
      return http::status::unauthorized;
    case FollowerError::Kind::TokenForbidden:
      return http::status::forbidden;
    case FollowerError::Kind::BuildFailed:
      return http::status::bad_gateway;
    case FollowerError::Kind::Full:
    case FollowerError::Kind::HeldBack:
      return http::status::service_unavailable;
  }
  return http::status::internal_server_error;
}

// A 401 names the scheme the caller should authenticate with, whichever check refused the token.
Reply follower_error_reply(const FollowerError& error) {
  const http::status status = status_of(error);
  if (status == http::status::unauthorized) return unauthorised(error.message);
  Reply reply = error_reply(status, error.message);
  if (error.retry_after) reply.headers.emplace_back("Retry-After", std::to_string(error.retry_after->count()));
  return reply;
}

asio::awaitable<Reply> create_route(std::shared_ptr<Server::State> state, const Request& request) {
  auto caller = authenticate(request, state->options);
  if (!caller) co_return std::move(caller.error());
  auto body = read_follower_request(request);
  if (!body) co_return std::move(body.error());
  auto created = co_await create_follower(state, std::move(*body), std::move(*caller));
  if (!created) co_return follower_error_reply(created.error());
  co_return Reply{http::status::created, "application/json", zt_core::json::to_string(*created), {}};
}

asio::awaitable<Reply> delete_route(std::shared_ptr<Server::State> state, const Request& request) {
  auto caller = authenticate(request, state->options);
  if (!caller) co_return std::move(caller.error());
  auto deleted = co_await delete_follower(*state, caller->user_id);
  if (!deleted) co_return follower_error_reply(deleted.error());
  co_return Reply{http::status::ok, "application/json", zt_core::json::to_string(*deleted), {}};
}

Reply page(std::string content_type, std::string_view body) {
  return Reply{http::status::ok, std::move(content_type), std::string{body}, {}};
}

asio::awaitable<Reply> route(std::shared_ptr<Server::State> state, const Request& request) {
  const std::string_view target = request.target();
  const std::string_view path = target.substr(0, target.find('?'));
  const auto method = request.method();
  const auto not_allowed = [&](std::string_view allowed) {
    Reply reply = error_reply(http::status::method_not_allowed,
                              fmt::format("Method {} is not allowed on {}", request.method_string(), path));
    reply.headers.emplace_back("Allow", std::string{allowed});
    return reply;
  };
  const auto only = [&](http::verb verb, std::string_view allowed) -> std::optional<Reply> {
    if (method == verb) return std::nullopt;
    return not_allowed(allowed);
  };
  if (path == "/ping") co_return only(http::verb::get, "GET").value_or(page("text/plain; charset=utf-8", "pong"));
  if (path == "/license")
    co_return only(http::verb::get, "GET").value_or(page("text/plain; charset=utf-8", license_text()));
  if (path == "/specs") co_return only(http::verb::get, "GET").value_or(page("application/json", openapi_document()));
  if (path == "/docs") {
    if (auto refused = only(http::verb::get, "GET")) co_return std::move(*refused);
    Reply reply = page("text/html; charset=utf-8", docs_page());
    // The page brings everything it needs; nothing may be loaded from elsewhere.
    reply.headers.emplace_back("Content-Security-Policy", std::string{docs_content_security_policy()});
    co_return reply;
  }
  if (path == "/followers") {
    if (method == http::verb::post) co_return co_await create_route(state, request);
    if (method == http::verb::delete_) co_return co_await delete_route(state, request);
    co_return not_allowed("POST, DELETE");
  }
  co_return error_reply(http::status::not_found, fmt::format("No route {}", path));
}

http::response<http::string_body> to_response(Reply reply, unsigned version, bool keep_alive) {
  http::response<http::string_body> response{reply.status, version};
  response.set(http::field::server, "Kestrelia Runtime Server");
  response.set(http::field::content_type, reply.content_type);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  for (auto& [field, value] : reply.headers) response.set(field, value);
  response.body() = std::move(reply.body);
  response.keep_alive(keep_alive);
  response.prepare_payload();
  return response;
}

// A request the parser refused: the reply to send before closing, or none when the peer is simply gone.
std::optional<Reply> refusal_of(const boost::system::error_code& ec) {
  if (ec == http::error::body_limit) return error_reply(http::status::payload_too_large, "Request body too large");
  // buffer_overflow: a chunk line or the trailers outgrew the read buffer.
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
    return error_reply(http::status::request_header_fields_too_large, "Request header too large");
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category() && ec != http::error::end_of_stream &&
      ec != http::error::partial_message)
    return error_reply(http::status::bad_request, "Malformed HTTP request");
  return std::nullopt;
}

// The transfer codings of the request, in the order they were applied, over every Transfer-Encoding field.
std::vector<std::string_view> transfer_codings(const http::fields& header) {
  std::vector<std::string_view> codings;
  for (const auto& field : boost::make_iterator_range(header.equal_range(http::field::transfer_encoding))) {
    std::string_view list = field.value();
    while (!list.empty()) {
      const auto comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
      if (!coding.empty()) codings.push_back(coding);
    }
  }
  return codings;
}

// A body whose length the request does not state unambiguously, refused before it is read: read one way here
// and another way by a proxy in front, its bytes would be taken for a request of their own (RFC 9112 6.3).
std::optional<Reply> framing_refusal(const http::request_parser<http::string_body>& parser) {
  const auto& header = parser.get();
  if (header.find(http::field::transfer_encoding) == header.end()) return std::nullopt;
  if (header.find(http::field::content_length) != header.end())
    return error_reply(http::status::bad_request, "Transfer-Encoding and Content-Length must not come together");
  if (!parser.chunked())
    return error_reply(http::status::bad_request, "The last transfer coding must be chunked, applied once");
  if (transfer_codings(header).size() > 1)
    return error_reply(http::status::not_implemented, "No transfer coding other than chunked is supported");
  return std::nullopt;
}

// What the header, the trailers and the request line take, as sent.
std::size_t head_bytes(const Request& request) {
  std::size_t bytes = request.target().size() + request.method_string().size() + 12;
  for (const auto& field : request) bytes += field.name_string().size() + field.value().size() + 4;
  return bytes;
}

using RequestRead = std::expected<Request, std::optional<Reply>>;

// One request, or the refusal to send before closing (none when the peer is gone). The whole head, chunk
// extensions and trailers included, stays within kMaxHeaderBytes. The read buffer is bounded too, which is
// what keeps an oversized trailer field from reaching Beast's field store, which throws on a value of 64 KiB
// or more from inside the read, outside any coroutine, and would end the process.
asio::awaitable<RequestRead> read_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                          const ServerOptions& options) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(options.max_body_bytes);
  stream.expires_after(options.io_timeout);
  auto [header_ec, header_read] = co_await http::async_read_header(stream, buffer, parser, zt_core::use_tuple);
  if (header_ec) co_return std::unexpected(refusal_of(header_ec));
  if (auto refused = framing_refusal(parser)) co_return std::unexpected(std::move(refused));
  const std::size_t header_bytes = head_bytes(parser.get());
  std::size_t extension_bytes = 0;
  auto on_chunk_header = [&](std::uint64_t, std::string_view extensions, boost::system::error_code& ec) {
    extension_bytes += extensions.size();
    if (header_bytes + extension_bytes > kMaxHeaderBytes) ec = http::error::header_limit;
  };
  parser.on_chunk_header(on_chunk_header);
  auto [body_ec, body_read] = co_await http::async_read(stream, buffer, parser, zt_core::use_tuple);
  if (body_ec) co_return std::unexpected(refusal_of(body_ec));
  Request request = parser.release();
  // The header with the trailers now.
  if (head_bytes(request) + extension_bytes > kMaxHeaderBytes)
    co_return std::unexpected(error_reply(http::status::request_header_fields_too_large, "Request header too large"));
  co_return request;
}

// The whole response within the I/O time-out, piece by piece, each piece's progress recorded in `activity`: a
// write that stops making progress lets the cap close the connection for a new one (ConnectionActivity).
asio::awaitable<boost::system::error_code> write_response(beast::tcp_stream& stream,
                                                          http::response<http::string_body>& response,
                                                          ConnectionActivity& activity, const ServerOptions& options) {
  http::response_serializer<http::string_body> serializer{response};
  stream.expires_after(options.io_timeout);
  activity.writing();
  while (!serializer.is_done()) {
    auto [ec, written] = co_await http::async_write_some(stream, serializer, zt_core::use_tuple);
    if (ec) co_return ec;
    activity.writing();
  }
  co_return boost::system::error_code{};
}

asio::awaitable<void> session(std::shared_ptr<Server::State> state, tcp::socket socket,
                              std::shared_ptr<ConnectionActivity> activity) {
  beast::tcp_stream stream{std::move(socket)};
  beast::flat_buffer buffer{kMaxHeaderBytes};
  // Idle from its accept (see ConnectionActivity), and again after each answer.
  for (;; activity->idle()) {
    auto request = co_await read_request(stream, buffer, state->options);
    activity->busy();
    if (!request) {
      // No reply: the client closed between requests, as keep-alive clients do, or the server is stopping.
      if (request.error()) {
        auto response = to_response(std::move(*request.error()), 11, false);
        (void)co_await write_response(stream, response, *activity, state->options);
      }
      break;
    }
    auto response = to_response(co_await route(state, *request), request->version(), request->keep_alive());
    const auto write_ec = co_await write_response(stream, response, *activity, state->options);
    if (write_ec || !response.keep_alive()) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// A connection beyond the cap: told so in one write that never waits, then closed.
void refuse(tcp::socket socket) {
  static const zt_core::Immortal<std::string> kBusy{[] {
    std::ostringstream text;
    text << to_response(error_reply(http::status::service_unavailable, "Too many open connections"), 11, false);
    return std::move(text).str();
  }()};
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
  if (!ignored) (void)socket.write_some(asio::buffer(*kBusy), ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Accept failures that a busy machine recovers from; the listener waits a little and goes on.
bool transient(const boost::system::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory || ec == asio::error::connection_reset;
}

// KESTRELIA_SERVER_BIND, when set, as "host:port": an IP address (an IPv6 one in brackets) or a host name, which is
// resolved and whose first address is taken. A name may make the system's resolver wait: bind off the I/O threads.
Result<tcp::endpoint> bind_endpoint(const ServerOptions& options) {
  const char* variable = std::getenv("KESTRELIA_SERVER_BIND");
  if (variable == nullptr || *variable == '\0') return tcp::endpoint{options.bind_address, options.port};
  const std::string_view text{variable};
  const auto refused = [&] {
    return fail(fmt::format("KESTRELIA_SERVER_BIND must be host:port, the host an IP address (an IPv6 one in "
                            "brackets) or a host name, the port a number up to 65535 (127.0.0.1:8000, [::1]:8080, "
                            "localhost:8000), not {}",
                            text));
  };
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return refused();
  std::string_view host = text.substr(0, colon);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  const std::string_view port_text = text.substr(colon + 1);
  const auto [end, parsed] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (host.empty() || port_text.empty() || parsed != std::errc{} || end != port_text.data() + port_text.size() ||
      port > 65535)
    return refused();
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(std::string{host}, ec);
  if (!ec) return tcp::endpoint{address, static_cast<std::uint16_t>(port)};
  // Brackets hold an IPv6 address only; a name never holds a colon.
  if (bracketed || host.find(':') != std::string_view::npos) return refused();
  tcp::resolver resolver{zt_core::runtime().executor()};
  const auto found = resolver.resolve(tcp::v4(), std::string{host}, std::string{port_text},
                                      tcp::resolver::numeric_service | tcp::resolver::address_configured, ec);
  // An IPv4 address first: clients given the name try it too, and the listener needs just one.
  if (!ec && !found.empty()) return tcp::endpoint{found.begin()->endpoint().address(), static_cast<std::uint16_t>(port)};
  const auto any = resolver.resolve(std::string{host}, std::string{port_text}, tcp::resolver::numeric_service, ec);
  if (!ec && !any.empty()) return tcp::endpoint{any.begin()->endpoint().address(), static_cast<std::uint16_t>(port)};
  return fail(fmt::format("KESTRELIA_SERVER_BIND names the host {}, which does not resolve: {}", host,
                          ec ? ec.message() : std::string{"no address"}));
}

Result<tcp::acceptor> listen(const ServerOptions& options, zt_core::Executor executor) {
  auto endpoint = bind_endpoint(options);
  if (!endpoint) return std::unexpected(endpoint.error());
  boost::system::error_code ec;
  tcp::acceptor acceptor{executor};
  acceptor.open(endpoint->protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address{true}, ec);
  if (!ec) acceptor.bind(*endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) return acceptor;
  return fail(fmt::format("Failed to listen on {}:{}: {}", endpoint->address().to_string(), endpoint->port(),
                          ec.message()));
}

}  // namespace

// The connection cap and the bound acceptor, held until the server takes them.
class BoundListener {
 public:
  BoundListener(std::size_t cap, tcp::acceptor acceptor) : cap_{cap}, acceptor_{std::move(acceptor)} {}

  std::optional<std::pair<std::size_t, tcp::acceptor>> take() {
    std::lock_guard lock{mutex_};
    if (!acceptor_) return std::nullopt;
    return std::pair{cap_, std::move(*std::exchange(acceptor_, std::nullopt))};
  }

 private:
  std::mutex mutex_;
  std::size_t cap_;
  std::optional<tcp::acceptor> acceptor_;  // guarded by mutex_; gone once a server took it
};

Result<std::shared_ptr<BoundListener>> bind_listener(const ServerOptions& options) {
  auto cap = connection_cap(options);
  if (!cap) return std::unexpected(cap.error());
  // Read here too, so a bad follower limit is the run's one error before any login, as a bad cap is.
  if (auto followers = configured_follower_cap(options); !followers) return std::unexpected(followers.error());
  auto acceptor = listen(options, zt_core::runtime().executor());
  if (!acceptor) return std::unexpected(acceptor.error());
  return std::make_shared<BoundListener>(*cap, std::move(*acceptor));
}

namespace {

// The listener bound ahead of the server, or one bound now when there is none (or a run before took it).
Result<std::pair<std::size_t, tcp::acceptor>> take_listener(const ServerOptions& options, zt_core::Executor executor) {
  if (options.listener)
    if (auto bound = options.listener->take()) return std::move(*bound);
  auto cap = connection_cap(options);
  if (!cap) return std::unexpected(cap.error());
  auto acceptor = listen(options, std::move(executor));
  if (!acceptor) return std::unexpected(acceptor.error());
  return std::pair{*cap, std::move(*acceptor)};
}

// Accepts until the listener fails or the server is cancelled.
asio::awaitable<Result<>> accept_loop(std::shared_ptr<Server::State> state, tcp::acceptor& acceptor,
                                      ConnectionTable& connections) {
  bool refusing = false;
  zt_core::utils::Backoff backoff{std::chrono::milliseconds{10}, std::chrono::seconds{1}};
  for (;;) {
    // Each connection on a strand of its own, which its socket's timer shares.
    auto strand = asio::make_strand(zt_core::runtime().executor());
    auto [ec, socket] = co_await acceptor.async_accept(strand, zt_core::use_tuple);
    if (ec == asio::error::operation_aborted) co_return fail("Kestrelia Internal Server was cancelled");
    if (ec && transient(ec)) {
      ZT_LOG_WARN(kLogTarget, "Failed to accept a connection: {}", ec.message());
      if (!co_await zt_core::sleep_for(backoff.next())) co_return fail("Kestrelia Internal Server was cancelled");
      continue;
    }
    if (ec) co_return fail(fmt::format("Kestrelia Internal Server failed to accept: {}", ec.message()));
    backoff.reset();
    if (!connections.make_room()) {
      // Logged once per stretch of refusals: a flood of connections must not flood the log as well.
      if (!std::exchange(refusing, true))
        ZT_LOG_WARN(kLogTarget, "Refusing connections: all {} are busy", connections.cap());
      refuse(std::move(socket));
      continue;
    }
    refusing = false;
    auto activity = std::make_shared<ConnectionActivity>();
    connections.add(activity, zt_core::spawn(session(state, std::move(socket), activity), "http-session", strand));
  }
}

}  // namespace

asio::awaitable<Result<>> serve_http(std::shared_ptr<Server::State> state) {
  if (auto followers = configured_follower_cap(state->options); !followers)
    co_return std::unexpected(followers.error());
  // Off the I/O threads: a host name to bind is resolved on the way. In an optional: what the pool hands back
  // must have an empty state.
  const auto executor = co_await asio::this_coro::executor;
  auto taken = co_await zt_core::run_blocking(
      [&] { return std::optional{take_listener(state->options, executor)}; });
  auto& listener = *taken;
  if (!listener) co_return std::unexpected(listener.error());
  auto& [cap, acceptor] = *listener;
  // Counted with the listener open and before the first follower, whose creation reads it.
  auto followers = follower_cap(state->options, cap);
  if (!followers) co_return std::unexpected(followers.error());
  state->max_followers.store(*followers);
  state->port.store(acceptor.local_endpoint().port());
  struct Unlisted {
    Server::State& state;
    ~Unlisted() { state.port.store(0); }
  } unlisted{*state};
  const auto local = acceptor.local_endpoint();
  ZT_LOG_INFO(kLogTarget, "Kestrelia Runtime Server listening on {}:{}", local.address().to_string(), local.port());

  ConnectionTable connections{cap, state->options.write_stall_limit};
  auto served = co_await accept_loop(state, acceptor, connections);
  // Cancelled or failed, the server ends with its requests: a follower still being built is either registered
  // or given up once they are over. Waited for past the cancellation that ended the loop.
  co_await asio::this_coro::reset_cancellation_state();
  co_await connections.close();
  co_return served;
}

}  // namespace kestrelia::server
