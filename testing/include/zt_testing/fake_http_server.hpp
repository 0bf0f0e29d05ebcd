// A scripted HTTP/1.1 server on 127.0.0.1 with an ephemeral port, plain or TLS (certificate from the test CA),
// for every test that talks to an exchange or service over HTTP. It records every request in arrival order,
// answers from a queue of scripted replies first and from per-route handlers after, and can misbehave on cue.
//
//   FakeHttpServer server;
//   server.route("GET", "/v5/market/time", [](const RecordedRequest&) { return FakeReply::json(R"({"retCode":0})"); });
//   server.fail_next(2, FakeReply::of(Fault::CloseBeforeReply));   // the first two requests get dropped
//   ... point the client at server.base_url() (or ScopedEndpoints) ...
//   EXPECT_EQ(server.requests().at(0).header("x-bapi-api-key"), "key");
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/client/http/headers.hpp"

namespace zt_testing {

using zt_core::client::http::Headers;

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;   // without "?"
  Headers headers;
  std::string body;
  std::size_t connection = 0;  // 1 for the first accepted connection, 2 for the next, ...

  std::optional<std::string_view> header(std::string_view name) const { return headers.get(name); }
};

enum class Fault : unsigned char {
  None,
  CloseBeforeReply,  // read the request, then close without a byte of reply
  CloseMidBody,      // send the head and half the body, then close
  CloseAfterReply,   // send the whole reply as keep-alive, then close: the client's pooled connection goes stale
  Stall,             // read the request and never answer
  StallMidBody,      // send the head and half the body, then never send more
  EndlessBody,       // send a chunked head, then body chunks for as long as the client reads them
};

struct FakeReply {
  unsigned status = 200;
  Headers headers;
  std::string body;
  Fault fault = Fault::None;
  // No Content-Length: the body ends where the server closes the connection (without TLS close_notify, as
  // many servers do).
  bool close_delimited = false;
  // With close_delimited over TLS: end with close_notify before the TCP close, as a careful server does.
  bool close_notify = false;
  // Sent as Content-Length in place of the body's size; the body follows as it is and the server then waits
  // for the client to close.
  std::optional<std::uint64_t> announced_length;
  // Waited before anything of the reply is sent: a service slow to answer. Other connections are served meanwhile.
  std::chrono::milliseconds delay{0};

  static FakeReply json(std::string body, unsigned status = 200);
  static FakeReply text(std::string body, unsigned status = 200);
  static FakeReply of(Fault fault);
  // A 200 reply whose JSON-looking body holds bytes that are not UTF-8.
  static FakeReply invalid_utf8();
};

struct FakeHttpServerOptions {
  bool tls = false;
  // Names the TLS certificate is issued for.
  std::vector<std::string> certificate_names = {"localhost", "127.0.0.1"};
  // False: the port is bound but refuses connections until listen() is called, so a test can make the first
  // attempts of a client fail to connect and a later one succeed on the same address.
  bool listen = true;
  // True: the port listens, but its queue of connections is full and nothing is accepted until release(): a dial to
  // it waits in the kernel (its SYN dropped, and sent again 1 s, 3 s, 7 s on) as one to a venue far away or under
  // load does, and nothing of a request can arrive. Takes precedence over `listen`.
  bool held = false;
  // A connection on which no request arrives for this long is closed, as a venue closes idle ones: a new one before
  // its first request as well as one between two. Zero: never.
  std::chrono::milliseconds idle_close{0};
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeReply(const RecordedRequest&)>;
  // A reply, or nothing to let the request on.
  using Gate = std::function<std::optional<FakeReply>(const RecordedRequest&)>;

  explicit FakeHttpServer(FakeHttpServerOptions options = {});
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const noexcept;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string base_url() const;

  // Handlers run on the server's own thread. A request no queued reply or route takes gets the fallback,
  // which by default is 404 with a body naming the method and path.
  void route(std::string method, std::string path, Handler handler);
  void fallback(Handler handler);
  // Asked first about every request, before the queued replies and the routes: a venue's limit, which it applies
  // before it looks at the route.
  void gate(Gate gate);
  // Replies served, in order, to the next requests whatever their route.
  void enqueue(FakeReply reply);
  void fail_next(std::size_t count, const FakeReply& reply);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits (without sleeping in a fixed step) until `count` requests have arrived.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds{5}) const;
  std::size_t connections_accepted() const;
  std::size_t connections_open() const;
  // The most connections that were open at once.
  std::size_t connections_most_open() const;

  // Starts accepting on a server made with `listen = false`; does nothing on one that already listens. Call it
  // from one thread at a time.
  void listen();
  // Lets a server made with `held = true` accept: the dials waiting get through at their next SYN, new ones at
  // once. Call it from one thread at a time.
  void release();
  // From now on until release_replies(path), the answers to requests of `path` are held: each is made as its
  // request arrives (as by a venue whose view trails) and sent once released. Other requests are served meanwhile.
  void hold_replies(std::string path);
  void release_replies(const std::string& path);
  // While held, a TLS connection accepted from now on is never answered: its ClientHello is read and dropped until
  // the client closes, as at a gate that takes connections and then stalls them. Connections accepted before are
  // served as ever, and so is every one accepted once it is let go.
  void hold_handshakes(bool held);
  // Closes every connection and goes on listening, as a server that drops idle ones does: a client's pooled
  // connections go stale, and its next request dials.
  void drop_connections();
  // Stops listening and closes every connection; connects are refused afterwards.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A loopback port on which nothing listens, so a connect is refused.
std::uint16_t refused_port();

// Lifts the bans that refusals from the server at `base_url` ("http://127.0.0.1:41234") put on its address in the
// process's pace (a "too many" holds the run's next requests back): for a table whose rows each play one answer of
// the same stand-in, each row as if the first. A server does it when it goes, for the next one given its port.
void lift_bans_of(std::string_view base_url);

}  // namespace zt_testing
