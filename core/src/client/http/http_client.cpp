// The HTTP client: the per-origin pool of idle keep-alive connections and one exchange under one deadline.
#include "zt_core/client/http/http_client.hpp"

#include <map>
#include <mutex>
#include <vector>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>

#include "../tls.hpp"
#include "connection.hpp"
#include "prepared_request.hpp"
#include "zt_core/client/endpoint.hpp"
#include "zt_core/log.hpp"
#include "zt_core/watchdog.hpp"

namespace zt_core::client::http {

namespace {

using detail::Connection;
using ErrorCode = boost::system::error_code;
using ConnectionPtr = std::unique_ptr<Connection>;

constexpr std::string_view kTarget = "zt_core::client::http";
// Exchanges send a few kilobytes of headers at most; this only stops a runaway peer.
constexpr std::uint32_t kHeaderLimit = 256 * 1024;

std::unexpected<TransportError> failure(TransportErrorKind kind, std::string message) {
  return std::unexpected(TransportError{kind, std::move(message)});
}

std::string duration_text(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::round<std::chrono::milliseconds>(d).count();
  return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
}

TransportError write_failure(const ErrorCode& ec, std::size_t written, const Connection& connection) {
  if (ec == asio::error::operation_aborted) return {TransportErrorKind::Cancelled, "request cancelled"};
  if (written == 0)
    return {TransportErrorKind::NotSent,
            fmt::format("connection to {} failed before the request was written: {}", connection.authority(), ec.message())};
  return {TransportErrorKind::MaybeSent,
          fmt::format("connection to {} failed while the request was written: {}", connection.authority(), ec.message())};
}

TransportError head_failure(const ErrorCode& ec, const Connection& connection) {
  if (ec == boost::beast::http::error::end_of_stream)
    return {TransportErrorKind::MaybeSent,
            fmt::format("connection to {} closed after the request, before any response", connection.authority())};
  return {TransportErrorKind::MaybeSent,
          fmt::format("connection to {} failed while the response was read: {}", connection.authority(), ec.message())};
}

TransportError body_failure(const ErrorCode& ec, const Connection& connection, const Connection::Parser& parser,
                            std::uint64_t limit) {
  const auto fail = [](std::string message) { return TransportError{TransportErrorKind::BodyFailed, std::move(message)}; };
  if (ec == boost::beast::http::error::body_limit) {
    if (const auto announced = parser.content_length(); announced && *announced > limit)
      return fail(fmt::format("response body from {} announces {} bytes, more than the limit of {} bytes; not read",
                              connection.authority(), *announced, limit));
    return fail(fmt::format("response body from {} is larger than the limit of {} bytes; reading stopped there",
                            connection.authority(), limit));
  }
  // A TLS close without close_notify cannot be told from an attacker or a middlebox cutting the stream, so a
  // body it ends (one delimited by the close above all) is not known to be whole.
  if (ec == asio::ssl::error::stream_truncated)
    return fail(fmt::format("response body from {} was cut short: the connection closed without TLS close_notify",
                            connection.authority()));
  return fail(fmt::format("response body from {} could not be read whole: {}", connection.authority(), ec.message()));
}

struct ReadOutcome {
  Response response;
  bool reusable = false;
};

// A body delimited by the end of the connection is finished by the parser on a clean close (TCP FIN, or TLS
// close_notify); any other end of the stream is an error.
asio::awaitable<Result<ReadOutcome, TransportError>> read_response(Connection& connection, bool head,
                                                                  std::uint64_t body_limit) {
  for (;;) {
    Connection::Parser parser;
    parser.body_limit(body_limit);
    parser.header_limit(kHeaderLimit);
    parser.skip(head);
    auto ec = co_await connection.read(parser);
    if (ec == asio::error::operation_aborted)
      co_return std::unexpected(TransportError{TransportErrorKind::Cancelled, "request cancelled"});
    if (ec && parser.is_header_done()) co_return std::unexpected(body_failure(ec, connection, parser, body_limit));
    if (ec) co_return std::unexpected(head_failure(ec, connection));
    auto& message = parser.get();
    const unsigned status = message.result_int();
    if (status >= 100 && status < 200 && status != 101) continue;  // interim reply; the real one follows
    ReadOutcome out;
    out.response.status = status;
    for (const auto& field : message) out.response.headers.add(field.name_string(), field.value());
    out.response.body = std::move(message.body());
    out.reusable = status != 101 && message.keep_alive() && connection.between_messages();
    co_return out;
  }
}

}  // namespace

struct HttpClient::Impl {
  explicit Impl(HttpClientConfig config_in);

  // A new connection to `origin` for a request of `call`, dialled within the call's limit; a pooled one comes from
  // take_idle, without a frame of its own.
  asio::awaitable<Result<ConnectionPtr, TransportError>> connect(const detail::Origin& origin, const CallLimit& call);
  ConnectionPtr take_idle(const std::string& key);
  void give_back(ConnectionPtr connection);
  std::size_t idle_count() const;

  HttpClientConfig config;
  std::shared_ptr<asio::ssl::context> tls;
  std::string tls_error;  // why `tls` is missing

  // The time limits of every exchange: one lazily re-armed timer instead of a timer set and cancelled, and a
  // race of two coroutines, per request (an order would pay both before its bytes leave).
  Watchdog watchdog;
  mutable std::mutex mutex;  // guards `idle`; never held across an await or a socket call
  std::map<std::string, std::vector<ConnectionPtr>, std::less<>> idle;  // per origin, oldest first
};

HttpClient::Impl::Impl(HttpClientConfig config_in) : config{config_in} {
  auto context = client::detail::shared_tls_context();
  if (context)
    tls = std::move(*context);
  else
    tls_error = std::move(context.error());
}

namespace {

// Why a request of `call` was not written though it could have been: nothing of it left.
std::unexpected<TransportError> unwritten(const CallLimit& call) {
  if (call.withdrawn()) return failure(TransportErrorKind::NotSent, "the call was withdrawn before it was written");
  return failure(TransportErrorKind::NotSent,
                 fmt::format("the call's time limit of {} ran out before it was written", duration_text(call.span())));
}

// The dial as a step the call's limit can cut short, its outcome left in `out`.
asio::awaitable<bool> dial(const detail::Origin& origin, asio::ssl::context* tls,
                           std::optional<Result<ConnectionPtr, TransportError>>& out) {
  out.emplace(co_await detail::connect(origin, tls));
  co_return true;
}

}  // namespace

asio::awaitable<Result<ConnectionPtr, TransportError>> HttpClient::Impl::connect(const detail::Origin& origin,
                                                                                 const CallLimit& call) {
  if (origin.tls && !tls) co_return failure(TransportErrorKind::Invalid, tls_error);
  // An override that does not read may have been meant for this very host: nothing goes out until it reads.
  if (auto endpoints = client::check_endpoints(); !endpoints)
    co_return failure(TransportErrorKind::Invalid, endpoints.error().message());
  if (call.unlimited()) co_return co_await detail::connect(origin, tls.get());
  // The lookup, the TCP dial and the TLS handshake wait for the network as long as it takes (a venue far away, a
  // loaded host): they end with the call, which sends nothing more once withdrawn or past its deadline.
  std::optional<Result<ConnectionPtr, TransportError>> dialled;
  auto dialling = dial(origin, tls.get(), dialled);
  if (!co_await call.within_limit(std::move(dialling))) co_return unwritten(call);
  co_return std::move(*dialled);
}

ConnectionPtr HttpClient::Impl::take_idle(const std::string& key) {
  const auto now = std::chrono::steady_clock::now();
  for (;;) {
    ConnectionPtr candidate;
    {
      std::lock_guard lock{mutex};
      auto it = idle.find(key);
      if (it == idle.end() || it->second.empty()) return nullptr;
      candidate = std::move(it->second.back());  // the most recently used is the least likely to be closed
      it->second.pop_back();
    }
    if (now - candidate->idle_since() < config.idle_timeout && candidate->looks_reusable()) {
      candidate->mark_reused();
      ZT_LOG_DEBUG(kTarget, "reusing a pooled connection to {}", candidate->authority());
      return candidate;
    }
    ZT_LOG_DEBUG(kTarget, "dropping a stale pooled connection to {}", candidate->authority());
  }
}

void HttpClient::Impl::give_back(ConnectionPtr connection) {
  connection->mark_idle();
  std::vector<ConnectionPtr> dropped;  // closed after the lock is released
  std::lock_guard lock{mutex};
  auto& list = idle[connection->key()];
  list.push_back(std::move(connection));
  while (list.size() > config.max_idle_per_origin) {
    dropped.push_back(std::move(list.front()));
    list.erase(list.begin());
  }
}

std::size_t HttpClient::Impl::idle_count() const {
  std::lock_guard lock{mutex};
  std::size_t count = 0;
  for (const auto& [_, list] : idle) count += list.size();
  return count;
}

namespace {

using Impl = HttpClient::Impl;

// Runs under send's time limit: once cancelled (the limit passed), its next co_await throws operation_aborted
// (Asio's throw_if_cancelled), so no step starts after the deadline; the limit discards that exception. How far the
// request got is kept in `departure`, which outlives the exchange, where each step decides it.
asio::awaitable<Result<Response, TransportError>> exchange(std::shared_ptr<Impl> impl, detail::PreparedRequest request,
                                                           Departure& departure) {
  ConnectionPtr connection = impl->take_idle(request.origin.key);
  if (!connection) {
    auto connected = co_await impl->connect(request.origin, request.call);
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    connection = std::move(*connected);
  }
  if (!request.call.begin_send()) co_return unwritten(request.call);
  departure = Departure::MayHaveLeft;
  auto [ec, written] = co_await connection->write(request.wire);
  if (ec && written == 0 && connection->reused() && ec != asio::error::operation_aborted) {
    // The pooled connection died between the liveness probe and the write; nothing left, so one fresh try. Nothing
    // left either until the new connection is up: the call is unsent meanwhile, and asked again before it is
    // written, since a withdrawal during the reconnection must stop this write as it would have stopped the first.
    ZT_LOG_DEBUG(kTarget, "pooled connection to {} failed before the write: {}; retrying on a new one",
                 connection->authority(), ec.message());
    request.call.unsent();
    departure = Departure::NeverLeft;
    auto acquired = co_await impl->connect(request.origin, request.call);
    if (!acquired) co_return std::unexpected(std::move(acquired.error()));
    connection = std::move(*acquired);
    if (!request.call.begin_send()) co_return unwritten(request.call);
    departure = Departure::MayHaveLeft;
    std::tie(ec, written) = co_await connection->write(request.wire);
  }
  if (ec) {
    TransportError failure = write_failure(ec, written, *connection);
    if (failure.kind == TransportErrorKind::NotSent) {
      request.call.unsent();
      departure = Departure::NeverLeft;
    }
    co_return std::unexpected(std::move(failure));
  }
  departure = Departure::Left;

  auto outcome = co_await read_response(*connection, request.head, impl->config.max_body_bytes);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (outcome->reusable && request.keep_alive) impl->give_back(std::move(connection));
  co_return std::move(outcome->response);
}

asio::awaitable<Result<Response, TransportError>> send_with(std::shared_ptr<Impl> impl, Request request) {
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = request.deadline.value_or(now + impl->config.request_timeout);
  const auto budget = deadline - now;
  auto prepared = detail::prepare(std::move(request));
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  const std::string authority = prepared->origin.authority;

  // The exchange holds the pool; this frame holds the watchdog's owner until the exchange has ended.
  Watchdog& watchdog = impl->watchdog;
  Departure departure = Departure::NeverLeft;
  const auto departed = [&](std::unexpected<TransportError> error) {
    error.error().departure = departure;
    return error;
  };
  std::optional<Result<Response, TransportError>> finished;
  try {
    finished = co_await within(watchdog, budget, exchange(impl, std::move(*prepared), departure));
  } catch (const boost::system::system_error&) {
    // Only a cancellation of this coroutine's caller gets here: the exchange's operation_aborted came out.
    co_return departed(failure(TransportErrorKind::Cancelled, "request cancelled"));
  }
  if (finished) {
    if (!*finished) finished->error().departure = departure;
    co_return std::move(*finished);
  }
  co_return departed(failure(TransportErrorKind::TimedOut,
                             fmt::format("no complete response from {} within {}", authority, duration_text(budget))));
}

}  // namespace

std::string_view kind_name(TransportErrorKind kind) noexcept {
  switch (kind) {
    case TransportErrorKind::Invalid: return "Invalid";
    case TransportErrorKind::NotSent: return "NotSent";
    case TransportErrorKind::MaybeSent: return "MaybeSent";
    case TransportErrorKind::BodyFailed: return "BodyFailed";
    case TransportErrorKind::TimedOut: return "TimedOut";
    case TransportErrorKind::Cancelled: return "Cancelled";
  }
  return "Unknown";
}

std::string TransportError::debug() const { return fmt::format("{}: {}", kind_name(kind), message); }

HttpClient::HttpClient(HttpClientConfig config) : impl_{std::make_shared<Impl>(config)} {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

asio::awaitable<Result<Response, TransportError>> HttpClient::send(Request request) const {
  // The exchange holds the pool by shared pointer: it may outlive a moved-from or destroyed client handle.
  return send_with(impl_, std::move(request));
}

const HttpClientConfig& HttpClient::config() const noexcept { return impl_->config; }

std::size_t HttpClient::idle_connections() const { return impl_->idle_count(); }

}  // namespace zt_core::client::http
