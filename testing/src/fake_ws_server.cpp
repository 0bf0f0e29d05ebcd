// The scripted websocket server. Like the fake HTTP server it runs on an io_context and thread of its own;
// sessions, their scripts and the records meet the test thread under one mutex.
#include "zt_testing/fake_ws_server.hpp"

#include "fake_ws_server_session.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/test_certificates.hpp"

namespace zt_testing {

std::optional<std::string> WsConnectionRecord::first_message() const {
  for (const auto& frame : received)
    if (frame.kind == WsFrame::Kind::Text || frame.kind == WsFrame::Kind::Binary) return frame.payload;
  return std::nullopt;
}

std::vector<std::string> WsConnectionRecord::later_messages() const {
  std::vector<std::string> out;
  bool first = true;
  for (const auto& frame : received) {
    if (frame.kind != WsFrame::Kind::Text && frame.kind != WsFrame::Kind::Binary) continue;
    if (!first) out.push_back(frame.payload);
    first = false;
  }
  return out;
}

std::vector<std::string> WsConnectionRecord::messages() const {
  std::vector<std::string> out;
  for (const auto& frame : received)
    if (frame.kind == WsFrame::Kind::Text || frame.kind == WsFrame::Kind::Binary) out.push_back(frame.payload);
  return out;
}

std::size_t WsConnectionRecord::count(WsFrame::Kind kind) const {
  return static_cast<std::size_t>(
      std::count_if(received.begin(), received.end(), [kind](const WsFrame& frame) { return frame.kind == kind; }));
}

std::vector<std::string> WsConnectionRecord::pongs() const {
  std::vector<std::string> out;
  for (const auto& frame : received)
    if (frame.kind == WsFrame::Kind::Pong) out.push_back(frame.payload);
  return out;
}

namespace ws_detail {

asio::awaitable<void> serve_plain(State* state, tcp::socket socket) { co_await serve(state, std::move(socket)); }

}  // namespace ws_detail

namespace {

using State = FakeWsServer::State;

asio::awaitable<void> session(State* state, tcp::socket socket) {
  if (state->tls)
    co_await ws_detail::serve_tls(state, std::move(socket));
  else
    co_await ws_detail::serve_plain(state, std::move(socket));
}

asio::awaitable<void> accept_loop(State* state) {
  for (;;) {
    auto [ec, socket] = co_await state->acceptor.async_accept(use_tuple);
    if (!state->acceptor.is_open()) co_return;
    if (ec) {
      asio::steady_timer pause{state->io, std::chrono::milliseconds{10}};
      co_await pause.async_wait(use_tuple);
      continue;
    }
    ErrorCode ignored;
    socket.set_option(tcp::no_delay{true}, ignored);
    zt_core::spawn(session(state, std::move(socket)), "fake ws session", state->io.get_executor()).detach();
  }
}

}  // namespace

FakeWsServer::FakeWsServer(FakeWsServerOptions options) : state_{std::make_shared<State>()} {
  State& s = *state_;
  s.options = std::move(options);
  if (s.options.tls) {
    auto issued = TestCertificates::instance().issue(s.options.certificate_names);
    s.tls.emplace(ssl::context::tls_server);
    s.tls->use_certificate_chain(asio::buffer(issued.certificate_pem));
    s.tls->use_private_key(asio::buffer(issued.private_key_pem), ssl::context::pem);
  }
  const tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), 0};
  s.acceptor.open(endpoint.protocol());
  s.acceptor.bind(endpoint);
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  s.accept_task = zt_core::spawn(accept_loop(&s), "fake ws accept", s.io.get_executor());
  s.thread = std::thread{[&s] { s.io.run(); }};
}

FakeWsServer::~FakeWsServer() {
  stop();
  // The connections its clients counted go with it, as a stand-in's bans do: the next one may be given its port.
  lift_bans_of(url());
}

void FakeWsServer::stop() {
  State& s = *state_;
  if (!s.thread.joinable()) return;
  asio::post(s.io, [&s] {
    s.stopped = true;
    ErrorCode ignored;
    s.acceptor.close(ignored);
    for (auto [socket, hold] : s.pending) {
      socket->close(ignored);
      if (hold != nullptr) hold->cancel();
    }
    auto sessions = s.sessions;  // abort() may end a session, which erases it
    for (auto& [index, session] : sessions) session->abort();
  });
  s.thread.join();
  s.accept_task.detach();
}

std::uint16_t FakeWsServer::port() const noexcept { return state_->port; }

std::string FakeWsServer::url() const {
  return fmt::format("{}://127.0.0.1:{}", state_->options.tls ? "wss" : "ws", state_->port);
}

void FakeWsServer::script_next(std::vector<WsStep> steps) {
  std::lock_guard lock{state_->mutex};
  state_->scripts.push_back(std::move(steps));
}

void FakeWsServer::script_default(std::vector<WsStep> steps) {
  std::lock_guard lock{state_->mutex};
  state_->default_script = std::move(steps);
}

void FakeWsServer::respond(WsResponder responder) {
  std::lock_guard lock{state_->mutex};
  state_->responder = std::move(responder);
}

void FakeWsServer::refuse_next(std::size_t count, unsigned status, std::string body) {
  std::lock_guard lock{state_->mutex};
  for (std::size_t i = 0; i < count; ++i) state_->refusals.emplace_back(status, body);
}

void FakeWsServer::delay_next(std::size_t count, std::chrono::milliseconds delay) {
  std::lock_guard lock{state_->mutex};
  state_->delays.insert(state_->delays.end(), count, delay);
}

void FakeWsServer::refuse_upgrades(unsigned status, std::string body) {
  state_->update([&] { state_->refusing.emplace(status, std::move(body)); });
}

void FakeWsServer::accept_upgrades() {
  state_->update([&] { state_->refusing.reset(); });
}

bool FakeWsServer::send(std::size_t index, WsStep step) {
  {
    std::lock_guard lock{state_->mutex};
    if (index == 0 || index > state_->records.size() || !state_->records[index - 1].open) return false;
  }
  asio::post(state_->io, [state = state_.get(), index, step = std::move(step)]() mutable {
    auto it = state->sessions.find(index);
    if (it != state->sessions.end()) it->second->push(std::move(step));
  });
  return true;
}

std::vector<WsConnectionRecord> FakeWsServer::connections() const {
  std::lock_guard lock{state_->mutex};
  return state_->records;
}

std::vector<WsUpgrade> FakeWsServer::upgrades() const {
  std::lock_guard lock{state_->mutex};
  return state_->upgrade_log;
}

std::size_t FakeWsServer::most_upgrades_from_one_address(std::chrono::steady_clock::duration window) const {
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> in_window;
  std::size_t most = 0;
  for (const WsUpgrade& upgrade : upgrades()) {
    auto& times = in_window[upgrade.from];
    while (!times.empty() && times.front() <= upgrade.at - window) times.pop_front();
    times.push_back(upgrade.at);
    most = std::max(most, times.size());
  }
  return most;
}

bool FakeWsServer::wait_for(const std::function<bool(const FakeWsServer&)>& condition,
                            std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock{state_->mutex};
  for (;;) {
    const std::uint64_t seen = state_->version;
    lock.unlock();
    if (condition(*this)) return true;
    lock.lock();
    if (!state_->changed.wait_until(lock, deadline, [&] { return state_->version != seen; })) {
      lock.unlock();
      return condition(*this);
    }
  }
}

bool FakeWsServer::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
  return wait_for([count](const FakeWsServer& server) { return server.connections().size() >= count; }, limit);
}

}  // namespace zt_testing
