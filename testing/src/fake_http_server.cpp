// The scripted HTTP(S) server. It runs on an io_context and thread of its own, so a test that blocks the
// process-wide runtime still gets its answers; handlers and recordings meet the test thread under one mutex.
#include "zt_testing/fake_http_server.hpp"

#include <sys/socket.h>
#include <netinet/in.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "zt_core/client/benign_close.hpp"
#include "zt_core/client/rest/pacer.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/test_certificates.hpp"

namespace zt_testing {

namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using zt_core::use_tuple;

namespace {
constexpr std::string_view kTarget = "zt_testing::fake_http_server";
}  // namespace

// Members that sessions touch come before `io`: a session still pending when the io_context is destroyed is
// destroyed with it and must find them alive.
struct FakeHttpServer::State {
  FakeHttpServerOptions options;
  std::optional<asio::ssl::context> tls;

  mutable std::mutex mutex;  // guards the members up to `open`, shared with the test thread
  mutable std::condition_variable arrived;
  std::vector<RecordedRequest> requests;
  std::deque<FakeReply> queue;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  Handler fallback;
  Gate gate;
  // Paths whose answers are held, each with the number of its releases so far; and those numbers for paths held
  // before, so that an answer held under one hold goes with its release whatever holds come after.
  std::map<std::string, std::uint64_t> held_paths;
  std::map<std::string, std::uint64_t> releases;
  std::size_t accepted = 0;
  std::size_t open = 0;
  std::size_t most_open = 0;
  bool handshakes_held = false;

  std::set<tcp::socket*> live;  // sockets of running sessions; server thread only
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  // The connection that fills a held server's queue, until release().
  std::optional<tcp::socket> filler;
  std::uint16_t port = 0;
  zt_core::Task accept_task;
  std::thread thread;

  RecordedRequest record(const http::request<http::string_body>& message, std::size_t connection);
  FakeReply choose(const RecordedRequest& request);
  // The release an answer to `path` waits for; nothing when the path is not held.
  std::optional<std::uint64_t> hold_of(const std::string& path) const;
  bool released(const std::string& path, std::uint64_t hold) const;
};

namespace {

using State = FakeHttpServer::State;

// Keeps a session's socket where stop() can close it.
class LiveSocket {
 public:
  LiveSocket(State* state, tcp::socket& socket) : state_{state}, socket_{&socket} { state_->live.insert(socket_); }
  ~LiveSocket() {
    state_->live.erase(socket_);
    std::lock_guard lock{state_->mutex};
    --state_->open;
  }
  LiveSocket(const LiveSocket&) = delete;
  LiveSocket& operator=(const LiveSocket&) = delete;

 private:
  State* state_;
  tcp::socket* socket_;
};

tcp::socket& lowest(tcp::socket& socket) { return socket; }
tcp::socket& lowest(asio::ssl::stream<tcp::socket>& stream) { return stream.next_layer(); }

// Waits until the client closes (or stop() closes) the connection, reading and dropping whatever arrives.
template <class Stream>
asio::awaitable<void> wait_for_close(Stream& stream) {
  char scratch[512];
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
    if (ec) co_return;
  }
}

http::response<http::string_body> build_response(const FakeReply& reply, bool keep_alive) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
  for (const auto& field : reply.headers) response.insert(field.name, field.value);
  response.body() = reply.body;
  response.keep_alive(keep_alive && !reply.close_delimited);
  if (!reply.close_delimited) response.prepare_payload();
  return response;
}

// The head and the first half of the body, as a reply cut short.
template <class Stream>
asio::awaitable<void> write_half(Stream& stream, const FakeReply& reply) {
  auto response = build_response(reply, true);
  http::response_serializer<http::string_body> serializer{response};
  auto [head_ec, head_n] = co_await http::async_write_header(stream, serializer, use_tuple);
  if (head_ec) co_return;
  co_await asio::async_write(stream, asio::buffer(reply.body.data(), reply.body.size() / 2), use_tuple);
}

// A chunked head, then chunks of filler until the client stops reading.
template <class Stream>
asio::awaitable<void> write_endless(Stream& stream, const FakeReply& reply) {
  auto response = build_response(reply, true);
  response.chunked(true);
  http::response_serializer<http::string_body> serializer{response};
  auto [head_ec, head_n] = co_await http::async_write_header(stream, serializer, use_tuple);
  if (head_ec) co_return;
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  for (;;) {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(chunk), use_tuple);
    if (ec) co_return;
  }
}

// The head with the announced Content-Length and the body as it is, then nothing.
template <class Stream>
asio::awaitable<void> write_announced(Stream& stream, const FakeReply& reply) {
  auto response = build_response(reply, true);
  response.content_length(*reply.announced_length);
  http::response_serializer<http::string_body> serializer{response};
  auto [head_ec, head_n] = co_await http::async_write_header(stream, serializer, use_tuple);
  if (head_ec) co_return;
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(reply.body), use_tuple);
  if (!ec) co_await wait_for_close(stream);
}

// Ends a connection; over TLS with close_notify first when the reply asks for it.
template <class Stream>
asio::awaitable<void> close_after(Stream& stream, const FakeReply& reply) {
  if constexpr (requires { stream.async_shutdown(use_tuple); }) {
    if (reply.close_notify) co_await stream.async_shutdown(use_tuple);  // returns once the client closes too
  }
  boost::system::error_code ignored;
  lowest(stream).close(ignored);
}

// Answers one request; false when the connection must end afterwards.
template <class Stream>
asio::awaitable<bool> answer(Stream& stream, const FakeReply& reply, bool keep_alive) {
  boost::system::error_code ignored;
  if (reply.delay.count() > 0) {
    asio::steady_timer delay{stream.get_executor(), reply.delay};
    co_await delay.async_wait(use_tuple);
  }
  switch (reply.fault) {
    case Fault::CloseBeforeReply:
      lowest(stream).close(ignored);
      co_return false;
    case Fault::Stall:
      co_await wait_for_close(stream);
      co_return false;
    case Fault::CloseMidBody:
      co_await write_half(stream, reply);
      lowest(stream).close(ignored);
      co_return false;
    case Fault::StallMidBody:
      co_await write_half(stream, reply);
      co_await wait_for_close(stream);
      co_return false;
    case Fault::EndlessBody:
      co_await write_endless(stream, reply);
      co_return false;
    case Fault::CloseAfterReply:
    case Fault::None: break;
  }
  if (reply.announced_length) {
    co_await write_announced(stream, reply);
    co_return false;
  }
  auto response = build_response(reply, keep_alive);
  auto [ec, n] = co_await http::async_write(stream, response, use_tuple);
  if (ec || reply.fault == Fault::CloseAfterReply || reply.close_delimited || !keep_alive) {
    co_await close_after(stream, reply);
    co_return false;
  }
  co_return true;
}

// Waits while the answer to `path` is held (see hold_replies), looking every few milliseconds.
asio::awaitable<void> wait_while_held(State* state, const std::string& path, std::uint64_t hold) {
  asio::steady_timer look{co_await asio::this_coro::executor};
  while (!state->released(path, hold)) {
    look.expires_after(std::chrono::milliseconds{2});
    if (auto [ec] = co_await look.async_wait(use_tuple); ec) co_return;
  }
}

template <class Stream>
asio::awaitable<void> serve(State* state, Stream& stream, std::size_t connection) {
  boost::beast::flat_buffer buffer;
  // Closes the connection once it has been idle for the server's idle_close; re-armed for every request.
  asio::steady_timer idle{stream.get_executor()};
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    // Set while the read waits, the only time the socket is sure to be there: a wait that ended as the request came
    // may run its handler once the session has gone.
    const auto waiting = std::make_shared<bool>(true);
    if (state->options.idle_close.count() > 0) {
      idle.expires_after(state->options.idle_close);
      idle.async_wait([waiting, socket = &lowest(stream)](const boost::system::error_code& ec) {
        boost::system::error_code ignored;
        if (!ec && *waiting) socket->shutdown(tcp::socket::shutdown_both, ignored);
      });
    }
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    *waiting = false;
    idle.cancel();
    if (ec) {
      if (!zt_core::client::is_benign_close(ec)) ZT_LOG_DEBUG(kTarget, "connection {} ended: {}", connection, ec.message());
      co_return;
    }
    auto request = state->record(parser.get(), connection);
    auto reply = state->choose(request);
    if (const auto hold = state->hold_of(request.path)) co_await wait_while_held(state, request.path, *hold);
    if (!co_await answer(stream, reply, parser.get().keep_alive())) co_return;
  }
}

// `stalled`: its TLS handshake is never answered (hold_handshakes).
asio::awaitable<void> session(State* state, tcp::socket socket, std::size_t connection, bool stalled) {
  if (!state->tls) {
    LiveSocket live{state, socket};
    co_await serve(state, socket, connection);
    co_return;
  }
  if (stalled) {
    LiveSocket live{state, socket};
    co_await wait_for_close(socket);
    co_return;
  }
  asio::ssl::stream<tcp::socket> stream{std::move(socket), *state->tls};
  LiveSocket live{state, stream.next_layer()};
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
  if (ec) {
    ZT_LOG_DEBUG(kTarget, "TLS handshake on connection {} failed: {}", connection, ec.message());
    co_return;
  }
  co_await serve(state, stream, connection);
}

asio::awaitable<void> accept_loop(State* state) {
  for (;;) {
    auto [ec, socket] = co_await state->acceptor.async_accept(use_tuple);
    if (!state->acceptor.is_open()) co_return;
    if (ec) {
      // A failed accept (descriptor limit) is retried after a pause instead of spinning.
      asio::steady_timer pause{state->io, std::chrono::milliseconds{10}};
      co_await pause.async_wait(use_tuple);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay{true}, ignored);
    std::size_t connection = 0;
    bool stalled = false;
    {
      std::lock_guard lock{state->mutex};
      connection = ++state->accepted;
      state->most_open = std::max(state->most_open, ++state->open);
      // Decided as it is counted: a test that lets the handshakes go once it sees a connection accepted stalls that one.
      stalled = state->tls && state->handshakes_held;
    }
    // Sessions end when their socket closes: the client's close, a fault, or stop().
    zt_core::spawn(session(state, std::move(socket), connection, stalled), "fake http session",
                   state->io.get_executor())
        .detach();
  }
}

FakeReply not_found(const RecordedRequest& request) {
  return FakeReply::text(fmt::format("no route for {} {}", request.method, request.path), 404);
}

}  // namespace

RecordedRequest State::record(const http::request<http::string_body>& message, std::size_t connection) {
  RecordedRequest request;
  request.method = std::string{message.method_string()};
  request.target = std::string{message.target()};
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  for (const auto& field : message) request.headers.add(field.name_string(), field.value());
  request.body = message.body();
  request.connection = connection;
  {
    std::lock_guard lock{mutex};
    requests.push_back(request);
  }
  arrived.notify_all();
  return request;
}

std::optional<std::uint64_t> State::hold_of(const std::string& path) const {
  std::lock_guard lock{mutex};
  const auto it = held_paths.find(path);
  if (it == held_paths.end()) return std::nullopt;
  return it->second;
}

bool State::released(const std::string& path, std::uint64_t hold) const {
  std::lock_guard lock{mutex};
  const auto it = releases.find(path);
  return it != releases.end() && it->second > hold;
}

FakeReply State::choose(const RecordedRequest& request) {
  Handler handler;
  Gate first;
  {
    std::lock_guard lock{mutex};
    first = gate;
  }
  if (first)
    if (auto refused = first(request)) return std::move(*refused);
  {
    std::lock_guard lock{mutex};
    if (!queue.empty()) {
      FakeReply reply = std::move(queue.front());
      queue.pop_front();
      return reply;
    }
    auto it = routes.find({request.method, request.path});
    handler = it != routes.end() ? it->second : fallback;
  }
  if (!handler) return not_found(request);
  try {
    return handler(request);
  } catch (const std::exception& e) {
    return FakeReply::text(fmt::format("handler failed: {}", e.what()), 500);
  }
}

FakeReply FakeReply::json(std::string body, unsigned status) {
  FakeReply reply{status, {{"content-type", "application/json"}}, std::move(body)};
  return reply;
}

FakeReply FakeReply::text(std::string body, unsigned status) {
  FakeReply reply{status, {{"content-type", "text/plain; charset=utf-8"}}, std::move(body)};
  return reply;
}

FakeReply FakeReply::of(Fault fault) {
  FakeReply reply = json(R"({"fault":"injected"})");
  reply.fault = fault;
  return reply;
}

FakeReply FakeReply::invalid_utf8() { return json("{\"retMsg\":\"\xff\xfe\xc3\x28\"}"); }

FakeHttpServer::FakeHttpServer(FakeHttpServerOptions options) : state_{std::make_shared<State>()} {
  State& s = *state_;
  s.options = std::move(options);
  if (s.options.tls) {
    auto issued = TestCertificates::instance().issue(s.options.certificate_names);
    s.tls.emplace(asio::ssl::context::tls_server);
    s.tls->use_certificate_chain(asio::buffer(issued.certificate_pem));
    s.tls->use_private_key(asio::buffer(issued.private_key_pem), asio::ssl::context::pem);
  }
  const tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), 0};
  s.acceptor.open(endpoint.protocol());
  s.acceptor.bind(endpoint);
  s.port = s.acceptor.local_endpoint().port();
  if (s.options.held) {
    // A queue of one, taken by a connection nobody accepts: the kernel drops every SYN after it.
    s.acceptor.listen(0);
    s.filler.emplace(s.io);
    s.filler->connect(s.acceptor.local_endpoint());
    return;
  }
  if (s.options.listen) listen();
}

void FakeHttpServer::release() {
  State& s = *state_;
  if (!s.filler) return;
  tcp::socket filled = s.acceptor.accept();
  boost::system::error_code ignored;
  filled.close(ignored);
  s.filler->close(ignored);
  s.filler.reset();
  listen();
}

void FakeHttpServer::hold_replies(std::string path) {
  std::lock_guard lock{state_->mutex};
  state_->held_paths.insert_or_assign(path, state_->releases[path]);
}

void FakeHttpServer::release_replies(const std::string& path) {
  std::lock_guard lock{state_->mutex};
  if (state_->held_paths.erase(path) > 0) ++state_->releases[path];
}

void FakeHttpServer::hold_handshakes(bool held) {
  std::lock_guard lock{state_->mutex};
  state_->handshakes_held = held;
}

FakeHttpServer::~FakeHttpServer() {
  stop();
  lift_bans_of(base_url());
}

void lift_bans_of(std::string_view base_url) {
  const std::size_t scheme = base_url.find("://");
  std::string_view authority = scheme == std::string_view::npos ? base_url : base_url.substr(scheme + 3);
  authority = authority.substr(0, authority.find('/'));
  zt_core::client::rest::Pacer::shared().forget_host(authority);
}

void FakeHttpServer::listen() {
  State& s = *state_;
  if (s.thread.joinable() || !s.acceptor.is_open() || s.filler) return;
  s.acceptor.listen();
  s.accept_task = zt_core::spawn(accept_loop(&s), "fake http accept", s.io.get_executor());
  s.thread = std::thread{[&s] { s.io.run(); }};
}

void FakeHttpServer::stop() {
  State& s = *state_;
  if (!s.thread.joinable()) {
    boost::system::error_code ignored;
    s.acceptor.close(ignored);
    return;
  }
  asio::post(s.io, [&s] {
    boost::system::error_code ignored;
    s.acceptor.close(ignored);
    for (tcp::socket* socket : s.live) socket->close(ignored);
  });
  // Every session and the accept loop end once their sockets are closed; then run() runs out of work.
  s.thread.join();
  s.accept_task.detach();
}

void FakeHttpServer::drop_connections() {
  State& s = *state_;
  if (!s.thread.joinable()) return;
  std::promise<void> closed;
  asio::post(s.io, [&s, &closed] {
    boost::system::error_code ignored;
    for (tcp::socket* socket : s.live) socket->shutdown(tcp::socket::shutdown_both, ignored);
    closed.set_value();
  });
  closed.get_future().wait();
}

std::uint16_t FakeHttpServer::port() const noexcept { return state_->port; }

std::string FakeHttpServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", state_->options.tls ? "https" : "http", state_->port);
}

void FakeHttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock{state_->mutex};
  state_->routes.insert_or_assign({std::move(method), std::move(path)}, std::move(handler));
}

void FakeHttpServer::fallback(Handler handler) {
  std::lock_guard lock{state_->mutex};
  state_->fallback = std::move(handler);
}

void FakeHttpServer::gate(Gate gate) {
  std::lock_guard lock{state_->mutex};
  state_->gate = std::move(gate);
}

void FakeHttpServer::enqueue(FakeReply reply) {
  std::lock_guard lock{state_->mutex};
  state_->queue.push_back(std::move(reply));
}

void FakeHttpServer::fail_next(std::size_t count, const FakeReply& reply) {
  std::lock_guard lock{state_->mutex};
  for (std::size_t i = 0; i < count; ++i) state_->queue.push_back(reply);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock{state_->mutex};
  return state_->requests;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock{state_->mutex};
  return state_->requests.size();
}

bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock{state_->mutex};
  return state_->arrived.wait_for(lock, limit, [&] { return state_->requests.size() >= count; });
}

std::size_t FakeHttpServer::connections_accepted() const {
  std::lock_guard lock{state_->mutex};
  return state_->accepted;
}

std::size_t FakeHttpServer::connections_open() const {
  std::lock_guard lock{state_->mutex};
  return state_->open;
}

std::size_t FakeHttpServer::connections_most_open() const {
  std::lock_guard lock{state_->mutex};
  return state_->most_open;
}

std::uint16_t refused_port() {
  // A socket bound for the whole process but never listening: nothing else can take the port, and a connect
  // to it is answered with a reset.
  static const std::uint16_t port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("refused_port: socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("refused_port: bind() failed");
    return ntohs(address.sin_port);
  }();
  return port;
}

}  // namespace zt_testing
