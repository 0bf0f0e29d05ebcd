// The HTTP/1.1 transport under every REST client: a keep-alive connection pool per origin, TLS that always
// verifies, a cap on the response body, and one deadline over the whole exchange. Request ids, logging, retries and status
// classification belong to the REST framework above it, which re-sends what `may_resend()` allows (and a GET
// that dropped before its reply).
//
//   HttpClient client;  // one per REST client
//   auto reply = co_await client.send({.method = "GET", .url = "https://api.bybit.com/v5/market/time"});
//   if (!reply && reply.error().may_resend()) { /* nothing reached the server */ }
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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
  // A pooled connection idle for longer is closed instead of reused: servers drop idle ones on their own.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds{90};
  std::size_t max_idle_per_origin = 32;
  // The largest response body read. A longer one fails as BodyFailed as soon as it passes the cap, and a
  // Content-Length over it before any of the body is read, so a runaway or hostile peer cannot fill memory.
  // Exchange replies are kilobytes; a client that fetches bulk data sets its own.
  std::uint64_t max_body_bytes = 16 * 1024 * 1024;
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
  // as sent.
  CallLimit call;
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

  [[nodiscard]] bool may_resend() const noexcept { return kind == TransportErrorKind::NotSent; }
  // "<kind>: <message>", for logs.
  [[nodiscard]] std::string debug() const;
};

class HttpClient {
 public:
  // Takes its TLS context at once: SSL_CERT_FILE and SSL_CERT_DIR are read here, not per request (clients
  // made under the same values share one context).
  explicit HttpClient(HttpClientConfig config = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // One request and its whole response. Safe to call from many tasks at once; never throws. A stale pooled
  // connection found before the write is replaced by a fresh one without the caller noticing.
  [[nodiscard]] asio::awaitable<Result<Response, TransportError>> send(Request request) const;

  [[nodiscard]] const HttpClientConfig& config() const noexcept;
  // Connections waiting in the pool, all origins together.
  [[nodiscard]] std::size_t idle_connections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zt_core::client::http
