// The HTTP client: the per-origin pool of idle keep-alive connections and one exchange under one deadline.
#include "zt_core/client/http/http_client.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <utility>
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
#include "zt_core/runtime.hpp"
#include "zt_core/sync/detail/waker.hpp"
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

// A write that failed after its first byte: some of the request may have reached the server.
TransportError write_failure(const ErrorCode& ec, const Connection& connection) {
  if (ec == asio::error::operation_aborted) return {TransportErrorKind::Cancelled, "request cancelled"};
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

namespace {

// The idle connections of one client, apart from the rest of it: the task that closes those idle past their limit
// holds these, not the client, which it would keep alive.
struct Pool {
  struct Origin {
    std::vector<ConnectionPtr> idle;  // oldest first
    // Every connection to the origin still open, idle or lent to a request: each counts itself (Connection::count_in).
    std::shared_ptr<std::atomic<std::size_t>> open = std::make_shared<std::atomic<std::size_t>>(0);
    // The most lent at once since none was: what the client's requests use at once.
    std::size_t busiest = 0;

    [[nodiscard]] std::size_t lent() const noexcept {
      const std::size_t all = open->load();
      return all > idle.size() ? all - idle.size() : 0;
    }
  };

  std::mutex mutex;  // guards all below; never held across an await or a socket call
  std::map<std::string, Origin, std::less<>> origins;
  // The task closing idle connections runs: one at a time, while any is idle.
  bool reaping = false;
  // When it closes the next, and how it hears of one due sooner (a second connection given back, spare from then).
  std::chrono::steady_clock::time_point next_reap = std::chrono::steady_clock::time_point::max();
  zt_core::sync::detail::Waker sooner;
};

// The connections a capped client may hold (HttpClientConfig::max_connections): each open one holds a seat, and so
// does each dial under way, so that the client never holds more descriptors than its cap, whatever its requests do.
struct Seats : std::enable_shared_from_this<Seats> {
  using Waker = zt_core::sync::detail::Waker;

  explicit Seats(std::size_t cap_in) : cap{cap_in} {}

  // Whether the request parked on `waker` is first in line, which it joins if it is not in it yet: only the first
  // takes a seat or a connection given back, so that those who came later never pass it.
  [[nodiscard]] bool first(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock{mutex};
    if (std::find(waiting.begin(), waiting.end(), waker) == waiting.end()) waiting.push_back(waker);
    return waiting.front() == waker;
  }

  // A seat for the first in line, when one is free.
  std::shared_ptr<void> take() {
    {
      std::lock_guard lock{mutex};
      if (taken >= cap) return nullptr;
      ++taken;
    }
    // Points at the seats it counts in, so that it reads as taken; released as it is dropped.
    return std::shared_ptr<void>{this, [seats = shared_from_this()](void*) { seats->release(); }};
  }

  // The request parked on `waker` has what it waited for, or no longer waits: the one after it is first now.
  void leave(const std::shared_ptr<Waker>& waker) {
    std::shared_ptr<Waker> next;
    {
      std::lock_guard lock{mutex};
      const bool was_first = !waiting.empty() && waiting.front() == waker;
      waiting.remove(waker);
      if (was_first && !waiting.empty()) next = waiting.front();
    }
    if (next) next->notify();
  }

  // A connection was given back to the pool or a seat freed: the first in line looks again.
  void wake_first() {
    std::shared_ptr<Waker> first;
    {
      std::lock_guard lock{mutex};
      if (!waiting.empty()) first = waiting.front();
    }
    if (first) first->notify();
  }

  void release() {
    {
      std::lock_guard lock{mutex};
      --taken;
    }
    wake_first();
  }

  std::mutex mutex;  // guards all below; never held across an await or a socket call
  const std::size_t cap;
  std::size_t taken = 0;
  std::list<std::shared_ptr<Waker>> waiting;  // first come first
};

}  // namespace

struct HttpClient::Impl {
  explicit Impl(HttpClientConfig config_in);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // A new connection to `origin` for a request of `call`, dialled within the call's limit; a pooled one comes from
  // take_idle, without a frame of its own. `seat`, where the client is capped, is the connection's from its dial on.
  asio::awaitable<Result<ConnectionPtr, TransportError>> connect(const detail::Origin& origin, const CallLimit& call,
                                                                 std::shared_ptr<void> seat);
  ConnectionPtr take_idle(const std::string& key);
  // The idle connection of any origin that has idled the longest, out of the pool, or null.
  ConnectionPtr take_oldest_idle();
  // A pooled connection can carry one more request now: not idle too long, and not closed by its peer.
  bool usable(Connection& connection, std::chrono::steady_clock::time_point now) const;
  // Back in the pool, which keeps no more for its origin than its requests lately used at once, and closes each
  // once idle past idle_timeout, oldest first.
  void give_back(ConnectionPtr connection);
  std::size_t idle_count() const;
  void lent(const std::string& key);

  HttpClientConfig config;
  std::shared_ptr<asio::ssl::context> tls;
  std::string tls_error;  // why `tls` is missing

  // The time limits of every exchange: one lazily re-armed timer instead of a timer set and cancelled, and a
  // race of two coroutines, per request (an order would pay both before its bytes leave).
  Watchdog watchdog;
  const std::shared_ptr<Pool> pool = std::make_shared<Pool>();
  // Null: no bound on the connections (HttpClientConfig::max_connections).
  const std::shared_ptr<Seats> seats;
  // The task closing idle connections, cancelled with the client; reaper_mutex guards the handle alone.
  std::mutex reaper_mutex;
  zt_core::Task reaper;
};

HttpClient::Impl::Impl(HttpClientConfig config_in)
    : config{config_in},
      seats{config.max_connections == 0 ? nullptr : std::make_shared<Seats>(config.max_connections)} {
  auto context = client::detail::shared_tls_context();
  if (context)
    tls = std::move(*context);
  else
    tls_error = std::move(context.error());
}

HttpClient::Impl::~Impl() = default;

namespace {

// Why a request of `call` was not written though it could have been, a wait on its way ended: nothing of it left.
// Its call withdrawn or past its deadline, it is not sent; neither, the wait was cancelled (its caller's task ended).
std::unexpected<TransportError> unwritten(const CallLimit& call) {
  if (call.withdrawn()) return failure(TransportErrorKind::NotSent, "the call was withdrawn before it was written");
  if (std::chrono::steady_clock::now() < call.deadline())
    return failure(TransportErrorKind::Cancelled, "request cancelled");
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
                                                                                 const CallLimit& call,
                                                                                 std::shared_ptr<void> seat) {
  if (origin.tls && !tls) co_return failure(TransportErrorKind::Invalid, tls_error);
  // An override that does not read may have been meant for this very host: nothing goes out until it reads.
  if (auto endpoints = client::check_endpoints(); !endpoints)
    co_return failure(TransportErrorKind::Invalid, endpoints.error().message());
  std::optional<Result<ConnectionPtr, TransportError>> dialled;
  if (call.unlimited()) {
    dialled.emplace(co_await detail::connect(origin, tls.get()));
  } else {
    // The lookup, the TCP dial and the TLS handshake wait for the network as long as it takes (a venue far away, a
    // loaded host): they end with the call, which sends nothing more once withdrawn or past its deadline.
    auto dialling = dial(origin, tls.get(), dialled);
    if (!co_await call.within_limit(std::move(dialling))) co_return unwritten(call);
  }
  if (*dialled) {
    (**dialled)->hold(std::move(seat));
    {
      std::lock_guard lock{pool->mutex};
      (**dialled)->count_in(pool->origins[origin.key].open);
    }
    lent(origin.key);
  }
  co_return std::move(*dialled);
}

void HttpClient::Impl::lent(const std::string& key) {
  std::lock_guard lock{pool->mutex};
  Pool::Origin& origin = pool->origins[key];
  origin.busiest = std::max(origin.busiest, origin.lent());
}

ConnectionPtr HttpClient::Impl::take_idle(const std::string& key) {
  const auto now = std::chrono::steady_clock::now();
  for (;;) {
    ConnectionPtr candidate;
    {
      std::lock_guard lock{pool->mutex};
      auto it = pool->origins.find(key);
      if (it == pool->origins.end() || it->second.idle.empty()) return nullptr;
      // The most recently used is the least likely to be closed, and those left at the front close once idle too long.
      candidate = std::move(it->second.idle.back());
      it->second.idle.pop_back();
    }
    if (usable(*candidate, now)) {
      lent(key);
      candidate->mark_reused();
      ZT_LOG_DEBUG(kTarget, "reusing a pooled connection to {}", candidate->authority());
      return candidate;
    }
    ZT_LOG_DEBUG(kTarget, "dropping a stale pooled connection to {}", candidate->authority());
  }
}

ConnectionPtr HttpClient::Impl::take_oldest_idle() {
  std::lock_guard lock{pool->mutex};
  std::vector<ConnectionPtr>* oldest = nullptr;
  for (auto& [_, origin] : pool->origins)
    if (!origin.idle.empty() && (!oldest || origin.idle.front()->idle_since() < oldest->front()->idle_since()))
      oldest = &origin.idle;
  if (!oldest) return nullptr;
  ConnectionPtr taken = std::move(oldest->front());
  oldest->erase(oldest->begin());
  return taken;
}

bool HttpClient::Impl::usable(Connection& connection, std::chrono::steady_clock::time_point now) const {
  return now - connection.idle_since() < config.idle_timeout && connection.looks_reusable();
}

namespace {

// Closes the connections of `pool` idle for `idle_timeout`, and those beside the one last given back for their origin
// idle for `spare_timeout`, oldest first, as each comes due, until none is idle.
asio::awaitable<void> reap(std::shared_ptr<Pool> pool, std::chrono::steady_clock::duration idle_timeout,
                           std::chrono::steady_clock::duration spare_timeout) {
  spare_timeout = std::min(spare_timeout, idle_timeout);
  for (;;) {
    std::vector<ConnectionPtr> closing;  // closed after the lock is released
    std::optional<std::chrono::steady_clock::time_point> next;
    {
      std::lock_guard lock{pool->mutex};
      const auto now = std::chrono::steady_clock::now();
      for (auto& [_, origin] : pool->origins) {
        auto& idle = origin.idle;
        // Oldest first: a connection is due once idle past its limit, a spare one sooner.
        const auto due = [&](std::size_t at) {
          return idle[at]->idle_since() + (at + 1 < idle.size() ? spare_timeout : idle_timeout);
        };
        std::size_t closed = 0;
        while (closed < idle.size() && due(closed) <= now) ++closed;
        std::move(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(closed), std::back_inserter(closing));
        idle.erase(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(closed));
        if (idle.empty()) continue;
        next = next ? std::min(*next, due(0)) : due(0);
      }
      if (!next) pool->reaping = false;
      pool->next_reap = next.value_or(std::chrono::steady_clock::time_point::max());
    }
    closing.clear();
    if (!next) co_return;
    using namespace asio::experimental::awaitable_operators;
    SteadyTimer timer{co_await asio::this_coro::executor, *next};
    // Named, not temporaries in the awaited call: GCC 12 destroys the temporaries of a co_await twice.
    auto timed = timer.async_wait();
    auto woken = pool->sooner.wait();
    const auto first = co_await (std::move(timed) || std::move(woken));
    const bool cancelled = first.index() == 0 ? static_cast<bool>(std::get<0>(std::get<0>(first)))
                                              : !std::get<1>(first);
    if (cancelled) {
      std::lock_guard lock{pool->mutex};
      pool->reaping = false;
      pool->next_reap = std::chrono::steady_clock::time_point::max();
      co_return;
    }
  }
}

}  // namespace

void HttpClient::Impl::give_back(ConnectionPtr connection) {
  connection->mark_idle();
  std::vector<ConnectionPtr> dropped;  // closed after the lock is released
  bool reap_now = false;
  {
    std::lock_guard lock{pool->mutex};
    Pool::Origin& origin = pool->origins[connection->key()];
    origin.idle.push_back(std::move(connection));
    // As many as its requests used at once since none was in use: more would only wait, each a descriptor, for
    // idle_timeout; a burst's connections stay until the burst is over.
    const std::size_t keep = std::min(std::max<std::size_t>(1, origin.busiest), config.max_idle_per_origin);
    if (origin.lent() == 0) origin.busiest = 0;
    while (origin.idle.size() > keep) {
      dropped.push_back(std::move(origin.idle.front()));
      origin.idle.erase(origin.idle.begin());
    }
    reap_now = !origin.idle.empty() && !std::exchange(pool->reaping, true);
    // The one before it is spare from now on: the reaper, asleep until a later one was due, looks again.
    if (!reap_now && origin.idle.size() > 1 &&
        origin.idle.front()->idle_since() + std::min(config.spare_idle_timeout, config.idle_timeout) < pool->next_reap)
      pool->sooner.notify();
  }
  // One waiting for a seat may take it, or close it for a seat of its own origin.
  if (seats) seats->wake_first();
  if (!reap_now) return;
  std::lock_guard lock{reaper_mutex};
  reaper = zt_core::spawn(reap(pool, config.idle_timeout, config.spare_idle_timeout), "http pool reaper");
}

std::size_t HttpClient::Impl::idle_count() const {
  std::lock_guard lock{pool->mutex};
  std::size_t count = 0;
  for (const auto& [_, origin] : pool->origins) count += origin.idle.size();
  return count;
}

struct OpenConnection::State {
  std::shared_ptr<HttpClient::Impl> impl;
  ConnectionPtr connection;

  State(std::shared_ptr<HttpClient::Impl> impl_in, ConnectionPtr connection_in) noexcept
      : impl{std::move(impl_in)}, connection{std::move(connection_in)} {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Dropped unused (its request ended before it was written): the pool's again, which probes it before reusing it.
  ~State() {
    if (connection) impl->give_back(std::move(connection));
  }
};

OpenConnection::OpenConnection(std::unique_ptr<State> state) noexcept : state_{std::move(state)} {}
OpenConnection::OpenConnection(OpenConnection&&) noexcept = default;
OpenConnection& OpenConnection::operator=(OpenConnection&&) noexcept = default;
OpenConnection::~OpenConnection() = default;

namespace {

using Impl = HttpClient::Impl;
using Clock = std::chrono::steady_clock;

// Waits on `waker` within the call's limit (the deadline's watch cancels it as well): false once either has ended it.
asio::awaitable<bool> woken(const CallLimit& call, Seats::Waker& waker) {
  // Named, not temporaries in the awaited call: GCC 12 destroys the temporaries of a co_await twice.
  auto wake = waker.wait();
  if (call.unlimited()) co_return co_await std::move(wake);
  co_return co_await call.within_limit(std::move(wake));
}

// A request's place in the seats' line, left as it takes what it waited for (before a dial, which must not hold the
// line) or however its wait ends.
struct InLine {
  explicit InLine(std::shared_ptr<Seats> seats_in) : seats{std::move(seats_in)} {}
  InLine(const InLine&) = delete;
  InLine& operator=(const InLine&) = delete;
  ~InLine() { leave(); }
  void leave() {
    if (std::exchange(in_line, false)) seats->leave(waker);
  }

  const std::shared_ptr<Seats> seats;
  const std::shared_ptr<Seats::Waker> waker = std::make_shared<Seats::Waker>();
  bool in_line = true;
};

// A connection of a capped client, in the request's turn in the seats' line (first come first served): a pooled one
// where `reuse` allows, else a seat for a new one, making room when every seat is taken by closing the idle one that
// idled longest (of another origin, or one `reuse` refuses); else it waits, woken as a connection is given back or
// closed, or as the one before it leaves the line. A request with a seat kept from a connection it found closed has
// had its turn in the line: it dials in that seat at once.
asio::awaitable<Result<ConnectionPtr, TransportError>> seated(Impl& impl, const detail::Origin& origin,
                                                              const CallLimit& call, Reuse reuse,
                                                              std::shared_ptr<void> kept) {
  if (kept) {
    auto dialling = impl.connect(origin, call, std::move(kept));
    co_return co_await std::move(dialling);
  }
  InLine line{impl.seats};
  for (bool told = false;;) {
    if (line.seats->first(line.waker)) {
      if (reuse == Reuse::Pooled) {
        if (ConnectionPtr pooled = impl.take_idle(origin.key)) {
          line.leave();
          co_return pooled;
        }
      }
      if (std::shared_ptr<void> seat = line.seats->take()) {
        line.leave();
        auto dialling = impl.connect(origin, call, std::move(seat));
        co_return co_await std::move(dialling);
      }
      // Closed here, outside the pool's lock: its seat is free once it is.
      if (ConnectionPtr idle = impl.take_oldest_idle()) continue;
    }
    if (!std::exchange(told, true))
      ZT_LOG_DEBUG(kTarget, "every connection of the client is taken; a request to {} waits for one",
                   origin.authority);
    if (!co_await woken(call, *line.waker)) co_return unwritten(call);
  }
}

// A connection for a request of `call` to `origin`: from the pool where `reuse` allows and it has one, else dialled
// within the call's limit (in its turn for a seat, where the client is capped, or in the seat `kept` for it).
asio::awaitable<Result<ConnectionPtr, TransportError>> acquire(Impl& impl, const detail::Origin& origin,
                                                               const CallLimit& call, Reuse reuse,
                                                               std::shared_ptr<void> kept = {}) {
  if (impl.seats) co_return co_await seated(impl, origin, call, reuse, std::move(kept));
  if (reuse == Reuse::Pooled) {
    if (ConnectionPtr pooled = impl.take_idle(origin.key)) co_return pooled;
  }
  std::shared_ptr<void> no_seat;
  auto dialling = impl.connect(origin, call, std::move(no_seat));
  co_return co_await std::move(dialling);
}

// `request` written on `connection` and its response read. How far the request got is kept in `departure`, where
// each step decides it. A connection that turns out closed before anything of the request left is Closed: found so by
// the probe, when the connection may have waited since it was taken (`recheck`: its sender's turn came between, and a
// venue closes a connection idle for long, the one dialled for the request as well as a pooled one), or by a write that
// failed at its first byte (TLS reports no byte of a record it could not write whole, and the server can read nothing
// of a record cut short). The seat the closed connection held goes to `kept`, when given: the request's, for its
// next connection.
asio::awaitable<Result<Response, TransportError>> write_on(Impl& impl, ConnectionPtr connection,
                                                           const detail::PreparedRequest& request,
                                                           Departure& departure, bool recheck,
                                                           std::shared_ptr<void>* kept) {
  if (recheck && !impl.usable(*connection, Clock::now())) {
    ZT_LOG_DEBUG(kTarget, "connection to {} closed while its request waited; retrying on a new one",
                 connection->authority());
    if (kept) *kept = connection->give_up_seat();
    co_return failure(TransportErrorKind::Closed,
                      fmt::format("connection to {} closed before the request was written", connection->authority()));
  }
  if (!request.call.begin_send()) co_return unwritten(request.call);
  if (request.departing) request.departing();
  departure = Departure::MayHaveLeft;
  auto [ec, written] = co_await connection->write(request.wire);
  if (ec && written == 0 && ec != asio::error::operation_aborted) {
    // The connection died since it was checked; nothing left, and until a new connection is up the call is unsent: a
    // withdrawal meanwhile must stop the next write as it would have stopped this one.
    ZT_LOG_DEBUG(kTarget, "connection to {} failed before the write: {}; retrying on a new one",
                 connection->authority(), ec.message());
    request.call.unsent();
    departure = Departure::NeverLeft;
    if (kept) *kept = connection->give_up_seat();
    co_return failure(TransportErrorKind::Closed, fmt::format("connection to {} failed before the request was "
                                                              "written: {}", connection->authority(), ec.message()));
  }
  if (ec) co_return std::unexpected(write_failure(ec, *connection));
  departure = Departure::Left;

  auto outcome = co_await read_response(*connection, request.head, impl.config.max_body_bytes);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (outcome->reusable && request.keep_alive) impl.give_back(std::move(connection));
  co_return std::move(outcome->response);
}

// Runs under send's time limit: once cancelled (the limit passed), its next co_await throws operation_aborted
// (Asio's throw_if_cancelled), so no step starts after the deadline; the limit discards that exception. A connection
// found closed before the write is replaced by a new one, once, in the seat it held: a new one closed as well is a
// failure to connect.
asio::awaitable<Result<Response, TransportError>> exchange(std::shared_ptr<Impl> impl, detail::PreparedRequest request,
                                                           Departure& departure) {
  auto connection = co_await acquire(*impl, request.origin, request.call, Reuse::Pooled);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  std::shared_ptr<void> kept;
  auto outcome = co_await write_on(*impl, std::move(*connection), request, departure, false, &kept);
  if (outcome || outcome.error().kind != TransportErrorKind::Closed) co_return outcome;
  auto fresh = co_await acquire(*impl, request.origin, request.call, Reuse::Fresh, std::move(kept));
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  outcome = co_await write_on(*impl, std::move(*fresh), request, departure, false, nullptr);
  if (!outcome && outcome.error().kind == TransportErrorKind::Closed)
    outcome.error().kind = TransportErrorKind::NotSent;
  co_return outcome;
}

// The open half of an exchange, under the same time limit.
asio::awaitable<Result<ConnectionPtr, TransportError>> opening(std::shared_ptr<Impl> impl, detail::Origin origin,
                                                               CallLimit call, Reuse reuse,
                                                               std::shared_ptr<void> kept) {
  co_return co_await acquire(*impl, origin, call, reuse, std::move(kept));
}

// The written half of an exchange, on a connection opened before, under the same time limit.
asio::awaitable<Result<Response, TransportError>> writing(std::shared_ptr<Impl> impl, ConnectionPtr connection,
                                                          detail::PreparedRequest request, Departure& departure,
                                                          std::shared_ptr<void>* kept) {
  co_return co_await write_on(*impl, std::move(connection), request, departure, true, kept);
}

// `work` by `deadline` (`budget` from when its call began), on the client's watchdog; a failure tells how far its
// request got (`departure`, which the work keeps and which outlives it).
template <class T>
asio::awaitable<Result<T, TransportError>> by_deadline(Impl& impl, Clock::time_point deadline, Clock::duration budget,
                                                       const std::string& authority,
                                                       asio::awaitable<Result<T, TransportError>> work,
                                                       const Departure& departure) {
  const auto departed = [&](std::unexpected<TransportError> error) {
    error.error().departure = departure;
    return error;
  };
  std::optional<Result<T, TransportError>> finished;
  try {
    finished = co_await within_until(impl.watchdog, deadline, std::move(work));
  } catch (const boost::system::system_error&) {
    // Only a cancellation of this coroutine's caller gets here: the exchange's operation_aborted came out.
    co_return departed(failure(TransportErrorKind::Cancelled, "request cancelled"));
  }
  if (finished) {
    if (!*finished) finished->error().departure = departure;
    co_return std::move(*finished);
  }
  co_return departed(failure(TransportErrorKind::TimedOut, fmt::format("no complete response from {} within {}",
                                                                       authority, duration_text(budget))));
}

// Each of the three below holds the client's state in its frame until its work has ended: the work holds the pool,
// and this frame the watchdog's owner, which the watch still touches as the work ends.

asio::awaitable<Result<Response, TransportError>> send_with(std::shared_ptr<Impl> impl, Request request) {
  const auto now = Clock::now();
  const auto deadline = request.deadline.value_or(now + impl->config.request_timeout);
  auto prepared = detail::prepare(std::move(request));
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  const std::string authority = prepared->origin.authority;
  Departure departure = Departure::NeverLeft;
  auto work = exchange(impl, std::move(*prepared), departure);
  co_return co_await by_deadline(*impl, deadline, deadline - now, authority, std::move(work), departure);
}

asio::awaitable<Result<OpenConnection, TransportError>> open_with(std::shared_ptr<Impl> impl, std::string url,
                                                                  CallLimit call,
                                                                  std::optional<Clock::time_point> deadline,
                                                                  Reuse reuse, std::shared_ptr<void> kept) {
  const auto now = Clock::now();
  const auto by = deadline.value_or(now + impl->config.request_timeout);
  auto origin = detail::url_origin(url);
  if (!origin) co_return std::unexpected(std::move(origin.error()));
  const std::string authority = origin->authority;
  const Departure departure = Departure::NeverLeft;
  auto work = opening(impl, std::move(*origin), std::move(call), reuse, std::move(kept));
  auto opened = co_await by_deadline(*impl, by, by - now, authority, std::move(work), departure);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return OpenConnection{std::make_unique<OpenConnection::State>(std::move(impl), std::move(*opened))};
}

asio::awaitable<Result<Response, TransportError>> send_on(std::shared_ptr<Impl> impl, ConnectionPtr connection,
                                                          Request request, std::shared_ptr<void>* kept) {
  const auto now = Clock::now();
  const auto deadline = request.deadline.value_or(now + impl->config.request_timeout);
  if (!connection) co_return failure(TransportErrorKind::Invalid, "no connection was given for the request");
  auto prepared = detail::prepare(std::move(request));
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  if (prepared->origin.key != connection->key())
    co_return failure(TransportErrorKind::Invalid,
                      fmt::format("a request to {} was given a connection to {}", prepared->origin.authority,
                                  connection->authority()));
  const std::string authority = prepared->origin.authority;
  Departure departure = Departure::NeverLeft;
  auto work = writing(impl, std::move(connection), std::move(*prepared), departure, kept);
  co_return co_await by_deadline(*impl, deadline, deadline - now, authority, std::move(work), departure);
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
    case TransportErrorKind::Closed: return "Closed";
  }
  return "Unknown";
}

std::string TransportError::debug() const { return fmt::format("{}: {}", kind_name(kind), message); }

HttpClient::HttpClient(HttpClientConfig config) : impl_{std::make_shared<Impl>(config)} {}
HttpClient::HttpClient(std::shared_ptr<Impl> impl) noexcept : impl_{std::move(impl)} {}

namespace {

// The pools HttpClient::shared hands out, by owner: each held by its clients alone, and forgotten once they are all
// gone (looked over as the next is made, so owners that come and go leave nothing behind).
struct SharedPools {
  std::mutex mutex;  // guards `pools`
  std::multimap<std::string, std::weak_ptr<HttpClient::Impl>, std::less<>> pools;
};

SharedPools& shared_pools() {
  static SharedPools* const pools = new SharedPools;  // never destroyed: clients may outlive static destruction
  return *pools;
}

}  // namespace

HttpClient HttpClient::shared(std::string_view owner, HttpClientConfig config) {
  // Made first: a pool shares only under the TLS roots it would take now (SSL_CERT_FILE may have changed since).
  auto made = std::make_shared<Impl>(config);
  SharedPools& registry = shared_pools();
  std::lock_guard lock{registry.mutex};
  std::erase_if(registry.pools, [](const auto& entry) { return entry.second.expired(); });
  const auto [first, last] = registry.pools.equal_range(owner);
  for (auto it = first; it != last; ++it) {
    std::shared_ptr<Impl> kept = it->second.lock();
    if (kept && kept->config == made->config && kept->tls == made->tls && kept->tls_error == made->tls_error)
      return HttpClient{std::move(kept)};
  }
  registry.pools.emplace(std::string{owner}, made);
  return HttpClient{std::move(made)};
}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

asio::awaitable<Result<Response, TransportError>> HttpClient::send(Request request) const {
  // The exchange holds the pool by shared pointer: it may outlive a moved-from or destroyed client handle.
  return send_with(impl_, std::move(request));
}

asio::awaitable<Result<OpenConnection, TransportError>> HttpClient::open(
    std::string_view url, CallLimit call, std::optional<std::chrono::steady_clock::time_point> deadline, Reuse reuse,
    KeptSeat seat) const {
  return open_with(impl_, std::string{url}, std::move(call), deadline, reuse, std::move(seat.seat_));
}

asio::awaitable<Result<Response, TransportError>> HttpClient::send(OpenConnection connection, Request request) const {
  // A connection goes back to the pool it came from, whichever client handle writes on it.
  OpenConnection::State* state = connection.state_.get();
  if (!state) return send_on(impl_, nullptr, std::move(request), nullptr);
  return send_on(state->impl, std::move(state->connection), std::move(request), nullptr);
}

asio::awaitable<Result<Response, TransportError>> HttpClient::send(OpenConnection connection, Request request,
                                                                   KeptSeat& kept) const {
  OpenConnection::State* state = connection.state_.get();
  if (!state) return send_on(impl_, nullptr, std::move(request), &kept.seat_);
  return send_on(state->impl, std::move(state->connection), std::move(request), &kept.seat_);
}

KeptSeat::KeptSeat() noexcept = default;
KeptSeat::KeptSeat(KeptSeat&&) noexcept = default;
KeptSeat& KeptSeat::operator=(KeptSeat&&) noexcept = default;
KeptSeat::~KeptSeat() = default;

const HttpClientConfig& HttpClient::config() const noexcept { return impl_->config; }

std::size_t HttpClient::idle_connections() const { return impl_->idle_count(); }

}  // namespace zt_core::client::http
