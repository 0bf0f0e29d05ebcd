// The websocket transport on Beast: URL checks, connect (name lookup, TCP, TLS with peer verification, upgrade),
// and reads and writes that each run as a small coroutine on the connection's strand.
#include "ws_transport.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "text.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/oneshot.hpp"

namespace kestrelia::datasource::detail {

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using client::WsClientError;
using Strand = asio::strand<asio::any_io_executor>;
using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;
using zt_core::use_tuple;

std::unexpected<WsClientError> failure(WsClientError::Kind kind, std::string message) {
  return std::unexpected(WsClientError{kind, std::move(message)});
}

struct WsTarget {
  bool tls = false;
  std::string host;       // name or address, without brackets
  std::uint16_t port = 0;
  std::string authority;  // host[:port] as the Host header carries it
  std::string target;     // path and query
};

bool is_loopback(std::string_view host) {
  if (host == "localhost") return true;
  ErrorCode ec;
  const auto address = asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

// Plain ws only reaches a loopback host: the subscription message carries the API secret.
zt_core::Result<WsTarget, WsClientError> parse_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return failure(WsClientError::Kind::Url, "the stream URL is not a valid absolute URL");
  WsTarget out;
  if (parsed->scheme_id() == boost::urls::scheme::wss) {
    out.tls = true;
  } else if (parsed->scheme_id() != boost::urls::scheme::ws) {
    return failure(WsClientError::Kind::Url,
                   fmt::format("unsupported URL scheme \"{}\": only ws and wss", std::string_view{parsed->scheme()}));
  }
  if (parsed->has_userinfo()) return failure(WsClientError::Kind::Url, "credentials in the stream URL are not supported");
  switch (parsed->host_type()) {
    case boost::urls::host_type::name:
    case boost::urls::host_type::ipv4: out.host = parsed->host_address(); break;
    case boost::urls::host_type::ipv6: out.host = parsed->host_ipv6_address().to_string(); break;
    default: return failure(WsClientError::Kind::Url, "the stream URL has no usable host");
  }
  if (out.host.empty()) return failure(WsClientError::Kind::Url, "the stream URL has no host");
  const std::uint16_t default_port = out.tls ? 443 : 80;
  out.port = parsed->has_port() ? parsed->port_number() : default_port;
  if (parsed->has_port() && out.port == 0) return failure(WsClientError::Kind::Url, "the stream URL's port is not valid");
  if (!out.tls && !is_loopback(out.host))
    return failure(WsClientError::Kind::Url,
                   fmt::format("plain ws is only allowed to a loopback host, not {}; use wss", out.host));
  const std::string host_text = parsed->host_type() == boost::urls::host_type::ipv6 ? "[" + out.host + "]" : out.host;
  out.authority = out.port == default_port ? host_text : fmt::format("{}:{}", host_text, out.port);
  out.target = parsed->encoded_path().empty() ? "/" : std::string{parsed->encoded_path()};
  if (parsed->has_query()) out.target += "?" + std::string{parsed->encoded_query()};
  return out;
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string{} : std::string{value};
}

// One client context per SSL_CERT_FILE / SSL_CERT_DIR pair: loading the root store is slow, and a context serves
// any number of connections.
zt_core::Result<std::shared_ptr<ssl::context>, WsClientError> tls_context() {
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, std::shared_ptr<ssl::context>> contexts;
  std::pair key{env_or_empty("SSL_CERT_FILE"), env_or_empty("SSL_CERT_DIR")};
  std::lock_guard lock{mutex};
  if (auto it = contexts.find(key); it != contexts.end()) return it->second;
  std::shared_ptr<ssl::context> context;
  try {
    context = std::make_shared<ssl::context>(ssl::context::tls_client);
  } catch (const std::exception& e) {
    return failure(WsClientError::Kind::Tls, fmt::format("TLS is unavailable: {}", e.what()));
  }
  ErrorCode ec;
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                       ec);
  if (!ec) context->set_default_verify_paths(ec);
  if (!ec) context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return failure(WsClientError::Kind::Tls, fmt::format("TLS is unavailable: {}", ec.message()));
  contexts.emplace(std::move(key), context);
  return context;
}

// SNI for names (never for addresses) and verification of the peer against the name or address dialled.
ErrorCode configure_peer_check(SSL* ssl_handle, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  ErrorCode ec;
  asio::ip::make_address(host, ec);
  bool ok = false;
  if (!ec) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  } else {
    ok = SSL_set_tlsext_host_name(ssl_handle, host.c_str()) == 1 &&
         X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
  }
  if (!ok) return ErrorCode{static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()};
  return {};
}

// getaddrinfo runs on a helper thread and ignores cancellation, so the lookup reports through a channel: a
// cancelled connect stops waiting at once and the lookup finishes on its own.
asio::awaitable<std::tuple<ErrorCode, tcp::resolver::results_type>> resolve(const WsTarget& target) {
  using Channel = asio::experimental::concurrent_channel<void(ErrorCode, tcp::resolver::results_type)>;
  struct Lookup {
    explicit Lookup(const asio::any_io_executor& executor) : resolver{executor}, done{executor, 1} {}
    tcp::resolver resolver;
    Channel done;
  };
  auto lookup = std::make_shared<Lookup>(co_await asio::this_coro::executor);
  lookup->resolver.async_resolve(target.host, std::to_string(target.port), tcp::resolver::numeric_service,
                                 [lookup](ErrorCode ec, tcp::resolver::results_type results) {
                                   lookup->done.try_send(ec, std::move(results));
                                 });
  auto [ec, results] = co_await lookup->done.async_receive(use_tuple);
  co_return std::tuple{ec, std::move(results)};
}

std::string duration_text(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::round<std::chrono::milliseconds>(d).count();
  return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
}

WsClientError read_failure(const ErrorCode& ec) {
  if (ec == beast::error::timeout) return {WsClientError::Kind::TimedOut, "the connection was silent for too long"};
  if (ec.category() == websocket::make_error_code(websocket::error::closed).category())
    return {WsClientError::Kind::Protocol, ec.message()};
  return {WsClientError::Kind::Io, ec.message()};
}

template <class Ws>
class Transport final : public WsTransport, public std::enable_shared_from_this<Transport<Ws>> {
 public:
  template <class... Args>
  explicit Transport(Strand strand, Args&&... args) : strand_{strand}, ws_{std::forward<Args>(args)...} {}

  Ws& ws() noexcept { return ws_; }
  asio::any_io_executor executor() const override { return strand_; }

  asio::awaitable<Incoming> read() override {
    buffer_.clear();
    auto [ec, n] = co_await ws_.async_read(buffer_, use_tuple);
    Incoming in;
    if (ec == websocket::error::closed) {
      in.kind = Incoming::Kind::CloseFrame;
    } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      in.kind = Incoming::Kind::Ended;
    } else if (ec) {
      in.kind = Incoming::Kind::Failed;
      in.error = read_failure(ec);
    } else {
      in.kind = ws_.got_text() ? Incoming::Kind::Text : Incoming::Kind::Binary;
      in.payload = beast::buffers_to_string(buffer_.data());
    }
    co_return in;
  }

  void abort() override {
    asio::post(strand_, [self = this->shared_from_this()] {
      ErrorCode ignored;
      beast::get_lowest_layer(self->ws_).socket().cancel(ignored);
    });
  }

  asio::awaitable<zt_core::Result<void, WsClientError>> write(WsMessage message) override {
    ErrorCode ec;
    switch (message.kind) {
      case WsMessage::Kind::Text:
      case WsMessage::Kind::Binary: {
        ws_.text(message.kind == WsMessage::Kind::Text);
        auto [write_ec, n] = co_await ws_.async_write(asio::buffer(message.payload), use_tuple);
        ec = write_ec;
        break;
      }
      case WsMessage::Kind::Ping:
      case WsMessage::Kind::Pong: {
        websocket::ping_data payload;
        if (message.payload.size() > payload.max_size())
          co_return failure(WsClientError::Kind::Protocol, "a ping or pong payload holds at most 125 bytes");
        payload.assign(message.payload.begin(), message.payload.end());
        auto [ping_ec] = message.kind == WsMessage::Kind::Ping ? co_await ws_.async_ping(payload, use_tuple)
                                                                : co_await ws_.async_pong(payload, use_tuple);
        ec = ping_ec;
        break;
      }
      case WsMessage::Kind::Close: {
        if (message.payload.size() > websocket::reason_string::static_capacity)
          co_return failure(WsClientError::Kind::Protocol, "a close reason holds at most 123 bytes");
        auto [close_ec] = co_await ws_.async_close(
            websocket::close_reason{websocket::close_code::normal, message.payload}, use_tuple);
        ec = close_ec;
        break;
      }
    }
    if (ec) co_return failure(WsClientError::Kind::Io, ec.message());
    co_return zt_core::Result<void, WsClientError>{};
  }

 private:
  Strand strand_;
  Ws ws_;
  beast::flat_buffer buffer_;
};

using OpenResult = zt_core::Result<std::shared_ptr<WsTransport>, client::Error>;

template <class Ws>
void apply_settings(Ws& ws, const WsSettings& settings, ControlHandler on_control) {
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = websocket::stream_base::none();  // the caller's connect budget covers it
  const bool idle = settings.idle_timeout > std::chrono::steady_clock::duration::zero();
  timeout.idle_timeout = idle ? std::chrono::duration_cast<std::chrono::milliseconds>(settings.idle_timeout)
                              : websocket::stream_base::none();
  timeout.keep_alive_pings = idle;
  ws.set_option(timeout);
  ws.control_callback([handler = std::move(on_control)](websocket::frame_type kind, beast::string_view payload) {
    const std::string_view text{payload.data(), payload.size()};
    switch (kind) {
      case websocket::frame_type::ping: handler(ControlKind::Ping, text); break;
      case websocket::frame_type::pong: handler(ControlKind::Pong, text); break;
      case websocket::frame_type::close: handler(ControlKind::Close, text); break;
    }
  });
}

// The upgrade and the first message, on the strand. ConnectRejected carries the refusal's body as its reason.
template <class Ws>
asio::awaitable<OpenResult> upgrade(std::shared_ptr<Transport<Ws>> transport, const WsTarget& target,
                                    const WsMessage& first_message) {
  websocket::response_type response;
  auto [ec] = co_await transport->ws().async_handshake(response, target.authority, target.target, use_tuple);
  const unsigned status = response.result_int();
  if (ec && status != 0 && status != 101) {
    std::string reason = response.body().empty() ? std::string{"Unknown reason"} : utf8_lossy(response.body());
    co_return std::unexpected(client::Error{client::Error::ConnectRejected{status, std::move(reason)}});
  }
  if (ec)
    co_return std::unexpected(client::Error{WsClientError{
        WsClientError::Kind::Handshake, fmt::format("websocket upgrade with {} failed: {}", target.authority, ec.message())}});
  ZT_LOG_INFO(kLogTarget, "Connected to DataSource server successfully");
  auto sent = co_await transport->write(first_message);
  if (!sent) co_return std::unexpected(client::Error{std::move(sent.error())});
  co_return std::shared_ptr<WsTransport>{std::move(transport)};
}

asio::awaitable<OpenResult> open_here(Strand strand, WsTarget target, WsMessage first_message, WsSettings settings,
                                      ControlHandler on_control) {
  auto [resolve_ec, endpoints] = co_await resolve(target);
  if (resolve_ec)
    co_return std::unexpected(client::Error{
        WsClientError{WsClientError::Kind::Io, fmt::format("failed to resolve {}: {}", target.host, resolve_ec.message())}});
  beast::tcp_stream stream{strand};
  auto [connect_ec, endpoint] = co_await stream.async_connect(endpoints, use_tuple);
  if (connect_ec)
    co_return std::unexpected(client::Error{WsClientError{
        WsClientError::Kind::Io, fmt::format("failed to connect to {}: {}", target.authority, connect_ec.message())}});
  ErrorCode ignored;
  stream.socket().set_option(tcp::no_delay{true}, ignored);

  if (!target.tls) {
    auto transport = std::make_shared<Transport<PlainWs>>(strand, std::move(stream));
    apply_settings(transport->ws(), settings, std::move(on_control));
    co_return co_await upgrade(std::move(transport), target, first_message);
  }
  auto context = tls_context();
  if (!context) co_return std::unexpected(client::Error{std::move(context.error())});
  auto transport = std::make_shared<Transport<TlsWs>>(strand, std::move(stream), **context);
  auto& tls = transport->ws().next_layer();
  if (auto ec = configure_peer_check(tls.native_handle(), target.host))
    co_return std::unexpected(client::Error{
        WsClientError{WsClientError::Kind::Tls, fmt::format("TLS setup for {} failed: {}", target.authority, ec.message())}});
  auto [handshake_ec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
  if (handshake_ec) {
    std::string text = fmt::format("TLS handshake with {} failed: {}", target.authority, handshake_ec.message());
    const long verify = SSL_get_verify_result(tls.native_handle());
    if (verify != X509_V_OK) text += fmt::format(" ({})", X509_verify_cert_error_string(verify));
    co_return std::unexpected(client::Error{WsClientError{WsClientError::Kind::Tls, std::move(text)}});
  }
  apply_settings(transport->ws(), settings, std::move(on_control));
  co_return co_await upgrade(std::move(transport), target, first_message);
}

// Runs open_here against the connect budget on the connection's strand (so the race's branches never run on two
// threads) and hands the outcome over; a transport that nobody takes any more is released here.
asio::awaitable<void> connect_task(Strand strand, WsTarget target, WsMessage first_message, WsSettings settings,
                                   ControlHandler on_control, zt_core::sync::OneshotSender<OpenResult> result) {
  using namespace asio::experimental::awaitable_operators;
  const std::string authority = target.authority;
  asio::steady_timer timer{strand, settings.connect_timeout};
  auto first = co_await (open_here(strand, std::move(target), std::move(first_message), settings, std::move(on_control)) ||
                         timer.async_wait(use_tuple));
  OpenResult outcome = first.index() == 0
                           ? std::get<0>(std::move(first))
                           : std::unexpected(client::Error{WsClientError{
                                 WsClientError::Kind::TimedOut,
                                 fmt::format("connecting to {} timed out after {}", authority,
                                             duration_text(settings.connect_timeout))}});
  auto refused = result.send(std::move(outcome));
  if (!refused && refused.error().value) release(std::move(*refused.error().value));
}

}  // namespace

asio::awaitable<OpenResult> open_websocket(std::string url, WsMessage first_message, WsSettings settings,
                                           ControlHandler on_control) {
  auto target = parse_target(url);
  if (!target) co_return std::unexpected(client::Error{std::move(target.error())});
  Strand strand = asio::make_strand(zt_core::runtime().executor());
  // The connect runs as a task on the connection's strand and reports through a oneshot. A caller that goes away
  // drops `task`, which cancels the connect.
  auto [result, result_end] = zt_core::sync::oneshot<OpenResult>();
  zt_core::Task task = zt_core::spawn(connect_task(strand, std::move(*target), std::move(first_message), settings,
                                                   std::move(on_control), std::move(result)),
                                      "datasource ws connect", strand);
  auto outcome = co_await result_end.recv();
  if (!outcome) co_return std::unexpected(client::Error{WsClientError{WsClientError::Kind::Io, "the connect was cancelled"}});
  co_return std::move(*outcome);
}

}  // namespace kestrelia::datasource::detail

namespace kestrelia::datasource::detail {

void release(std::shared_ptr<WsTransport> transport) {
  if (!transport) return;
  auto executor = transport->executor();
  asio::post(executor, [transport = std::move(transport)]() mutable { transport.reset(); });
}

}  // namespace kestrelia::datasource::detail
