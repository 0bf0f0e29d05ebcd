// The websocket transport on Beast: URL checks, connect (name lookup, TCP, TLS with peer verification, upgrade),
// and reads and writes that each run as a small coroutine on the connection's strand.
#include "zt_core/client/ws/transport.hpp"

#include <algorithm>

#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/ip/tcp.hpp>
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

#include "../resolve.hpp"
#include "../tls.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/oneshot.hpp"

namespace zt_core::client::ws {

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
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

// What the request line may carry of a query as written: visible ASCII but the fragment mark. A space, a control
// or a non-ASCII byte would change the request line, so such a query must arrive percent-encoded.
bool is_sendable_query(std::string_view query) noexcept {
  return std::all_of(query.begin(), query.end(), [](char c) { return c > 0x20 && c < 0x7f && c != '#'; });
}

// Plain ws only reaches a loopback host: what a stream sends first usually carries a key or a signature.
zt_core::Result<WsTarget, WsClientError> parse_target(std::string_view url) {
  // RFC 3986 leaves "[" and "]" out of a query, yet KuCoin's documented endpoint carries them literally; the
  // query is therefore checked here and sent as written, and only what precedes it goes to the URL parser.
  const std::size_t query_start = url.find('?');
  const std::string_view query = query_start == std::string_view::npos ? std::string_view{} : url.substr(query_start + 1);
  auto parsed = boost::urls::parse_uri(url.substr(0, query_start));
  if (!parsed) return failure(WsClientError::Kind::Url, "the stream URL is not a valid absolute URL");
  if (!is_sendable_query(query))
    return failure(WsClientError::Kind::Url,
                   "the stream URL's query holds a space, a control or non-ASCII character, or a fragment");
  WsTarget out;
  if (parsed->scheme_id() == boost::urls::scheme::wss) {
    out.tls = true;
  } else if (parsed->scheme_id() != boost::urls::scheme::ws) {
    return failure(WsClientError::Kind::Url,
                   fmt::format("unsupported URL scheme \"{}\": only ws and wss", std::string_view{parsed->scheme()}));
  }
  if (parsed->has_fragment()) return failure(WsClientError::Kind::Url, "a stream URL has no fragment");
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
  if (!out.tls && !detail::is_loopback_host(out.host))
    return failure(WsClientError::Kind::Url,
                   fmt::format("plain ws is only allowed to a loopback host, not {}; use wss", out.host));
  const std::string host_text = parsed->host_type() == boost::urls::host_type::ipv6 ? "[" + out.host + "]" : out.host;
  out.authority = out.port == default_port ? host_text : fmt::format("{}:{}", host_text, out.port);
  out.target = parsed->encoded_path().empty() ? "/" : std::string{parsed->encoded_path()};
  if (query_start != std::string_view::npos) out.target += "?" + std::string{query};
  return out;
}

std::string duration_text(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::round<std::chrono::milliseconds>(d).count();
  return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
}

WsClientError read_failure(const ErrorCode& ec, std::size_t limit) {
  if (ec == beast::error::timeout) return {WsClientError::Kind::TimedOut, "the connection was silent for too long"};
  if (ec == websocket::error::message_too_big)
    return {WsClientError::Kind::Capacity, fmt::format("the peer sent a message larger than the limit of {} bytes", limit)};
  if (ec.category() == websocket::make_error_code(websocket::error::closed).category())
    return {WsClientError::Kind::Protocol, ec.message()};
  return {WsClientError::Kind::Io, ec.message()};
}

template <class Ws>
class Transport final : public WsTransport, public std::enable_shared_from_this<Transport<Ws>> {
 public:
  template <class... Args>
  explicit Transport(Strand strand, Args&&... args) : strand_{strand}, ws_{std::forward<Args>(args)...}, idle_{strand} {}

  Ws& ws() noexcept { return ws_; }
  asio::any_io_executor executor() const override { return strand_; }
  void configure(const WsSettings& settings) { settings_ = settings; }

  asio::awaitable<Incoming> read() override {
    buffer_.clear();
    arm_idle_check();
    reading_ = true;
    auto [ec, n] = co_await ws_.async_read(buffer_, use_tuple);
    reading_ = false;
    idle_.cancel();
    Incoming in;
    if (idle_expired_) {
      in.kind = Incoming::Kind::Failed;
      in.error = read_failure(beast::error::timeout, settings_.max_message_size);
    } else if (ec == websocket::error::closed) {
      in.kind = Incoming::Kind::CloseFrame;
      in.close_code = static_cast<std::uint16_t>(ws_.reason().code);
      in.payload.assign(ws_.reason().reason.data(), ws_.reason().reason.size());
    } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      in.kind = Incoming::Kind::Ended;
    } else if (ec) {
      in.kind = Incoming::Kind::Failed;
      in.error = read_failure(ec, settings_.max_message_size);
    } else {
      in.kind = ws_.got_text() ? Incoming::Kind::Text : Incoming::Kind::Binary;
      in.payload = beast::buffers_to_string(buffer_.data());
    }
    co_return in;
  }

  // Closed rather than cancelled: a cancel finds nothing to stop while Beast is between two reads of a frame
  // (a pong, say), and the read it starts next would wait for ever.
  void abort() override {
    asio::post(strand_, [self = this->shared_from_this()] {
      ErrorCode ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

  asio::awaitable<Result<void, WsClientError>> write(Frame message) override {
    ErrorCode ec;
    switch (message.kind) {
      case Frame::Kind::Text:
      case Frame::Kind::Binary: {
        ws_.text(message.kind == Frame::Kind::Text);
        auto [write_ec, n] = co_await ws_.async_write(asio::buffer(message.payload), use_tuple);
        ec = write_ec;
        break;
      }
      case Frame::Kind::Ping:
      case Frame::Kind::Pong: {
        websocket::ping_data payload;
        if (message.payload.size() > payload.max_size())
          co_return failure(WsClientError::Kind::Protocol, "a ping or pong payload holds at most 125 bytes");
        payload.assign(message.payload.begin(), message.payload.end());
        auto [ping_ec] = message.kind == Frame::Kind::Ping ? co_await ws_.async_ping(payload, use_tuple)
                                                            : co_await ws_.async_pong(payload, use_tuple);
        ec = ping_ec;
        break;
      }
      case Frame::Kind::Close: {
        if (message.payload.size() > websocket::reason_string::static_capacity)
          co_return failure(WsClientError::Kind::Protocol, "a close reason holds at most 123 bytes");
        auto [close_ec] = co_await ws_.async_close(
            websocket::close_reason{websocket::close_code::normal, message.payload}, use_tuple);
        ec = close_ec;
        break;
      }
    }
    if (ec) co_return failure(WsClientError::Kind::Io, ec.message());
    co_return Result<void, WsClientError>{};
  }

  asio::awaitable<Result<void, WsClientError>> close() override {
    // After the peer's close frame Beast has answered it already: the connection is closed cleanly.
    if (!ws_.is_open()) co_return Result<void, WsClientError>{};
    co_return co_await write(Frame::close());
  }

 private:
  // Only a data message ends a read, so the timer measures the time without one; a pong answering Beast's
  // keep-alive ping arrives inside the read and leaves it running.
  // The read's number lets a wake-up that was already on its way when its read ended do nothing.
  void arm_idle_check() {
    idle_expired_ = false;
    ++read_number_;
    if (settings_.idle_timeout <= std::chrono::steady_clock::duration::zero()) return;
    idle_.expires_after(settings_.idle_timeout);
    idle_.async_wait([weak = this->weak_from_this(), number = read_number_](ErrorCode ec) {
      auto self = weak.lock();
      if (ec || !self || self->read_number_ != number || !self->reading_) return;
      self->idle_expired_ = true;
      ErrorCode ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

  Strand strand_;
  Ws ws_;
  beast::flat_buffer buffer_;
  WsSettings settings_;
  asio::steady_timer idle_;
  std::uint64_t read_number_ = 0;
  bool reading_ = false;
  bool idle_expired_ = false;
};

using OpenResult = Result<std::shared_ptr<WsTransport>, WsClientError>;

template <class Ws>
void apply_settings(Ws& ws, const WsSettings& settings, ControlHandler on_control) {
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = websocket::stream_base::none();  // the caller's connect budget covers it
  const bool idle = settings.idle_timeout > std::chrono::steady_clock::duration::zero();
  timeout.idle_timeout = idle ? std::chrono::duration_cast<std::chrono::milliseconds>(settings.idle_timeout)
                              : websocket::stream_base::none();
  timeout.keep_alive_pings = idle;
  ws.set_option(timeout);
  ws.read_message_max(settings.max_message_size);
  ws.control_callback([handler = std::move(on_control)](websocket::frame_type kind, beast::string_view payload) {
    if (!handler) return;
    const std::string_view text{payload.data(), payload.size()};
    switch (kind) {
      case websocket::frame_type::ping: handler(ControlKind::Ping, text); break;
      case websocket::frame_type::pong: handler(ControlKind::Pong, text); break;
      case websocket::frame_type::close: handler(ControlKind::Close, text); break;
    }
  });
}

// The upgrade and the first frame, on the strand. A refusal keeps its status and the start of its body.
template <class Ws>
asio::awaitable<OpenResult> upgrade(std::shared_ptr<Transport<Ws>> transport, const WsTarget& target,
                                    const std::optional<Frame>& first_frame) {
  websocket::response_type response;
  auto [ec] = co_await transport->ws().async_handshake(response, target.authority, target.target, use_tuple);
  const unsigned status = response.result_int();
  if (ec && status != 0 && status != 101) {
    WsClientError refused{WsClientError::Kind::Rejected,
                          fmt::format("the websocket upgrade with {} was refused with HTTP status {}", target.authority,
                                      status)};
    refused.status = status;
    refused.body = response.body().substr(0, kMaxQuotedBody);
    co_return std::unexpected(std::move(refused));
  }
  if (ec)
    co_return failure(WsClientError::Kind::Handshake,
                      fmt::format("websocket upgrade with {} failed: {}", target.authority, ec.message()));
  if (first_frame) {
    auto sent = co_await transport->write(*first_frame);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
  }
  co_return std::shared_ptr<WsTransport>{std::move(transport)};
}

asio::awaitable<OpenResult> open_here(Strand strand, WsTarget target, std::optional<Frame> first_frame,
                                      WsSettings settings, ControlHandler on_control) {
  auto [resolve_ec, endpoints] = co_await detail::resolve(target.host, target.port);
  if (resolve_ec)
    co_return failure(WsClientError::Kind::Io, fmt::format("failed to resolve {}: {}", target.host, resolve_ec.message()));
  beast::tcp_stream stream{strand};
  auto [connect_ec, endpoint] = co_await stream.async_connect(endpoints, use_tuple);
  if (connect_ec)
    co_return failure(WsClientError::Kind::Io,
                      fmt::format("failed to connect to {}: {}", target.authority, connect_ec.message()));
  ErrorCode ignored;
  stream.socket().set_option(tcp::no_delay{true}, ignored);

  if (!target.tls) {
    auto transport = std::make_shared<Transport<PlainWs>>(strand, std::move(stream));
    transport->configure(settings);
    apply_settings(transport->ws(), settings, std::move(on_control));
    co_return co_await upgrade(std::move(transport), target, first_frame);
  }
  auto context = detail::shared_tls_context();
  if (!context) co_return failure(WsClientError::Kind::Tls, std::move(context.error()));
  auto transport = std::make_shared<Transport<TlsWs>>(strand, std::move(stream), **context);
  auto& tls = transport->ws().next_layer();
  if (auto ec = detail::configure_peer_check(tls.native_handle(), target.host))
    co_return failure(WsClientError::Kind::Tls, fmt::format("TLS setup for {} failed: {}", target.authority, ec.message()));
  auto [handshake_ec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
  if (handshake_ec)
    co_return failure(WsClientError::Kind::Tls,
                      detail::handshake_failure(tls.native_handle(), target.authority, handshake_ec));
  transport->configure(settings);
  apply_settings(transport->ws(), settings, std::move(on_control));
  co_return co_await upgrade(std::move(transport), target, first_frame);
}

// Runs open_here against the connect budget on the connection's strand (so the race's branches never run on two
// threads) and hands the outcome over; a transport that nobody takes any more is released here.
asio::awaitable<void> connect_task(Strand strand, WsTarget target, std::optional<Frame> first_frame,
                                   WsSettings settings, ControlHandler on_control,
                                   zt_core::sync::OneshotSender<OpenResult> result) {
  using namespace asio::experimental::awaitable_operators;
  const std::string authority = target.authority;
  OpenResult outcome;
  if (settings.connect_timeout <= std::chrono::steady_clock::duration::zero()) {
    outcome = co_await open_here(strand, std::move(target), std::move(first_frame), settings, std::move(on_control));
  } else {
    asio::steady_timer timer{strand, settings.connect_timeout};
    auto first = co_await (open_here(strand, std::move(target), std::move(first_frame), settings, std::move(on_control)) ||
                           timer.async_wait(use_tuple));
    outcome = first.index() == 0 ? std::get<0>(std::move(first))
                                 : failure(WsClientError::Kind::TimedOut,
                                           fmt::format("connecting to {} timed out after {}", authority,
                                                       duration_text(settings.connect_timeout)));
  }
  auto refused = result.send(std::move(outcome));
  if (!refused && refused.error().value) release(std::move(*refused.error().value));
}

}  // namespace

asio::awaitable<OpenResult> open_websocket(std::string url, WsSettings settings, ControlHandler on_control,
                                           asio::strand<Executor> strand, std::optional<Frame> first_frame) {
  auto target = parse_target(url);
  if (!target) co_return std::unexpected(std::move(target.error()));
  // The connect runs as a task on the connection's strand and reports through a oneshot. A caller that goes away
  // drops `task`, which cancels the connect.
  auto [result, result_end] = zt_core::sync::oneshot<OpenResult>();
  zt_core::Task task = zt_core::spawn(connect_task(strand, std::move(*target), std::move(first_frame), settings,
                                                   std::move(on_control), std::move(result)),
                                      "ws connect", strand);
  auto outcome = co_await result_end.recv();
  if (!outcome) co_return failure(WsClientError::Kind::Io, "the connect was cancelled");
  co_return std::move(*outcome);
}

void release(std::shared_ptr<WsTransport> transport) {
  if (!transport) return;
  auto executor = transport->executor();
  asio::post(executor, [transport = std::move(transport)]() mutable { transport.reset(); });
}

}  // namespace zt_core::client::ws
