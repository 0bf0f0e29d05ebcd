// The HTTP/1.1 transport under every REST client: a keep-alive connection pool per origin, TLS that always
// verifies, a cap on the response body, and one deadline over the whole exchange. Request ids, logging, retries and status
// classification belong to the REST framework above it, which re-sends what `may_resend()` allows (and a GET
// that dropped before its reply).
//
//   HttpClient client;  // a pool of its own
//   HttpClient mine = HttpClient::shared(account);  // the pool every client of `account` shares
//   auto reply = co_await client.send({.method = "GET", .url = "https://api.bybit.com/v5/market/time"});
//   if (!reply && reply.error().may_resend()) { /* nothing reached the server */ }
//
// A sender whose request must be made only once it can leave (signed after its turn at a venue's pace, which no
// dial or handshake may hold) opens its connection first and writes on it after:
//
//   auto connection = co_await client.open(url, limit, deadline);
//   ... its turn, its signature ...
//   auto reply = co_await client.send(std::move(*connection), std::move(request));
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/asio.hpp"
#include "zt_core/call_limit.hpp"
#include "zt_core/client/http/headers.hpp"
#include "zt_core/error.hpp"

namespace zt_core::client::http {

struct HttpClientConfig {
  // Covers connect, TLS handshake, write, response head and body; a request's own deadline replaces it.
  std::chrono::steady_clock::duration request_timeout = std::chrono::seconds{10};
  // A pooled connection idle for longer is closed, whether or not a request comes for it: servers drop idle ones on
  // their own, and one nobody takes would hold its descriptor for the client's life.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds{90};
  // The most kept idle for one origin. The pool keeps fewer: as many as its requests used at once since none was in
  // use (a burst's connections until the burst is over), so that it never holds more than its users can use.
  std::size_t max_idle_per_origin = 32;
  // An idle connection beside the one last given back for its origin is closed once idle for this long, whether or
  // not a request comes: what a burst (a follower's catch-up) opened at once goes within seconds of its last use,
  // and the pool is back at what its requests use.
  std::chrono::steady_clock::duration spare_idle_timeout = std::chrono::seconds{2};
  // The largest response body read. A longer one fails as BodyFailed as soon as it passes the cap, and a
  // Content-Length over it before any of the body is read, so a runaway or hostile peer cannot fill memory.
  // Exchange replies are kilobytes; a client that fetches bulk data sets its own.
  std::uint64_t max_body_bytes = 16 * 1024 * 1024;
  // The most connections the client holds at once, all origins together, each being dialled included (0: no
  // bound): what one holder of a descriptor budget (a follower) may take of it. A request that would need one more
  // takes an idle one, or closes the idle one of another origin that idled longest, or waits in line, first come
  // first served, for one to be given back or closed, within its call's limit and its deadline (NotSent past them:
  // nothing of it left).
  std::size_t max_connections = 0;

  bool operator==(const HttpClientConfig&) const = default;
};

struct Request {
  std::string method = "GET";
  // Absolute http:// or https:// URL; the query is sent exactly as written. Plain http is accepted only for a
  // loopback host (a local fake or proxy), so credentials never cross a network unencrypted.
  std::string url;
  Headers headers;  // Host and Content-Length are set by the client
  std::string body;
  // Overrides the client's request_timeout, so that several attempts can share one deadline.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The call the request is made for. Every wait before the write (the dial, the TLS handshake) ends at the call's
  // deadline or withdrawal (NotSent); the request is claimed (CallLimit::begin_send) as it is about to be written,
  // on a connection that stands, so that the call counts as sent only once its first byte may leave; a call withdrawn
  // or past its deadline by then is not written (NotSent), and one whose write certainly never began does not count
  // as sent. On a connection opened beforehand (HttpClient::open), the dial was under the call given there.
  CallLimit call;
  // Run as the request is about to be written on a connection that stands, the call claimed: once for each
  // connection it is written on (a second, when the first failed at its first byte). What tells of a request that
  // leaves (its log line) is told here, never for one that did not.
  std::function<void()> departing;
};

struct Response {
  unsigned status = 0;
  Headers headers;
  std::string body;  // raw bytes; checking them as UTF-8 is the caller's business
};

// What the caller may do next, by what can have reached the server.
enum class TransportErrorKind : unsigned char {
  Invalid,     // the request could not be built (URL, scheme, method, header text): nothing sent, re-sending cannot help
  NotSent,     // DNS, connect or TLS handshake failure, no socket to be had, a dead pooled connection, or a call
               // withdrawn or past its deadline before the write: nothing sent, may be re-sent
  MaybeSent,   // dropped after the write began, before a response head: the server may have acted on it
  BodyFailed,  // the head arrived but not the whole body (cut off, truncated TLS, over the cap): the server acted
  TimedOut,    // the deadline passed first: as MaybeSent unless it never left (departure)
  Cancelled,   // the caller cancelled the exchange: as MaybeSent unless it never left (departure)
  Closed,      // the connection it was given (HttpClient::open), fresh or pooled, was found closed before anything of
               // it was written, or failed at its first byte: nothing sent, and a new connection may carry it at once
               // (send(Request) does so itself)
};

std::string_view kind_name(TransportErrorKind kind) noexcept;

// How far a failed request got, as the client knew it where that was decided: what its caller may count of it (a
// turn of the venue's pace) and what it may tell (an order that cannot exist is never looked up). A time-out or a
// cancellation ends one wherever it was: before its write, or after.
enum class Departure : unsigned char {
  NeverLeft,    // no byte of it left: the server has nothing of it
  MayHaveLeft,  // its write began and did not finish: some of it may have reached the server
  Left,         // it was written whole: the server has it, whatever came back
};

struct TransportError {
  TransportErrorKind kind = TransportErrorKind::NotSent;
  // Diagnostic text: names host and port, never the query or header values (they may carry signatures).
  std::string message;
  Departure departure = Departure::NeverLeft;

  [[nodiscard]] bool never_left() const noexcept { return departure == Departure::NeverLeft; }

  [[nodiscard]] bool may_resend() const noexcept {
    return kind == TransportErrorKind::NotSent || kind == TransportErrorKind::Closed;
  }
  // "<kind>: <message>", for logs.
  [[nodiscard]] std::string debug() const;
};

class HttpClient;

// A connection open to one origin and ready to carry one request there: HttpClient::open makes it and
// HttpClient::send(OpenConnection, Request) writes on it. One dropped unused goes back to its client's pool.
class OpenConnection {
 public:
  OpenConnection(OpenConnection&&) noexcept;
  OpenConnection& operator=(OpenConnection&&) noexcept;
  ~OpenConnection();

  struct State;
  // What HttpClient::open makes; nothing else has a State.
  explicit OpenConnection(std::unique_ptr<State> state) noexcept;

 private:
  friend class HttpClient;
  std::unique_ptr<State> state_;
};

// Which connection HttpClient::open may give: one of the pool where it has one, or a new one in any case (the
// pooled one given before was found closed).
enum class Reuse : unsigned char { Pooled, Fresh };

// The seat of a capped client's connection that its request found closed before anything of it was written (Closed),
// kept for that request: the request's next connection (HttpClient::open with it) is dialled in it at once, as the
// request keeps its place at a venue's pace, instead of asking again behind every request that asked after it.
// Empty where the client has no cap, or nothing was found closed. Dropped unused, it frees the seat for the first in
// the pool's line.
class KeptSeat {
 public:
  KeptSeat() noexcept;
  KeptSeat(KeptSeat&&) noexcept;
  KeptSeat& operator=(KeptSeat&&) noexcept;
  ~KeptSeat();

  [[nodiscard]] bool held() const noexcept { return seat_ != nullptr; }

 private:
  friend class HttpClient;
  std::shared_ptr<void> seat_;
};

class HttpClient {
 public:
  // Takes its TLS context at once: SSL_CERT_FILE and SSL_CERT_DIR are read here, not per request (clients
  // made under the same values share one context).
  explicit HttpClient(HttpClientConfig config = {});
  // The pool of `owner` (an account the requests are signed for): every client made for one owner with the same
  // settings, under the same TLS roots, is a handle to one pool while any of them lives, so that the owner's
  // clients hold one connection to an origin when idle, not one each, and `max_connections` bounds them together.
  [[nodiscard]] static HttpClient shared(std::string_view owner, HttpClientConfig config = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // One request and its whole response. Safe to call from many tasks at once; never throws. A stale pooled
  // connection found before the write is replaced by a fresh one without the caller noticing.
  [[nodiscard]] asio::awaitable<Result<Response, TransportError>> send(Request request) const;

  // The first half of send: a connection to the origin of `url`, from the pool or dialled and handshaken within
  // `call`'s limit and by `deadline` (none: the client's request_timeout from now). Nothing of any request has left
  // when it fails (Invalid, NotSent, TimedOut or Cancelled, never left).
  // With a seat kept from a connection found closed (`seat`), a new connection is dialled in it, without a wait.
  [[nodiscard]] asio::awaitable<Result<OpenConnection, TransportError>> open(
      std::string_view url, CallLimit call, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
      Reuse reuse = Reuse::Pooled, KeptSeat seat = {}) const;
  // The second half: `request`, to the connection's origin, written on `connection` and its response read, all by the
  // request's deadline. The connection is checked just before the first byte, fresh or pooled (it may have waited
  // since it was opened, and a venue closes idle ones): one found closed then, or whose write fails at its first
  // byte, fails as Closed, and a new one (Reuse::Fresh) may carry the request at once.
  [[nodiscard]] asio::awaitable<Result<Response, TransportError>> send(OpenConnection connection,
                                                                       Request request) const;
  // The same, and when it fails as Closed in a capped client, `kept` holds the seat the closed connection held, for
  // the request's next connection (open with it). `kept` must outlive the awaited send.
  [[nodiscard]] asio::awaitable<Result<Response, TransportError>> send(OpenConnection connection, Request request,
                                                                       KeptSeat& kept) const;

  [[nodiscard]] const HttpClientConfig& config() const noexcept;
  // Connections waiting in the pool, all origins together.
  [[nodiscard]] std::size_t idle_connections() const;

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl) noexcept;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zt_core::client::http
