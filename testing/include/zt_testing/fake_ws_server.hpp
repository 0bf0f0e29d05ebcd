// A scripted websocket server on 127.0.0.1 with an ephemeral port, plain or TLS (certificate from the test CA),
// for every test of a websocket client. It records each upgrade attempt and every frame a client sends, runs a
// script on each connection (once the client's first message has arrived, or at once on accept), answers each
// message through a responder the test gives (a login acknowledged, a subscription refused, silence), can push
// further frames at any time, refuse upgrades, drop connections and play a dead peer.
//
//   FakeWsServer server;
//   server.script_next({WsStep::text(R"(["candles-1m-BTC/USDT-bybit",{"close":"1"}])"), WsStep::close()});
//   server.respond([](const WsFrame& frame, std::size_t) -> std::vector<WsStep> {
//     if (frame.payload.find("subscribe") != std::string::npos) return {WsStep::text(R"({"success":true})")};
//     return {};
//   });
//   ... connect the client to server.url() ...
//   server.wait_for_connections(1);
//   EXPECT_EQ(server.connections().at(0).first_message(), R"({"topics":[...]})");
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/client/http/headers.hpp"

namespace zt_testing {

// A frame the client sent (messages and control frames alike).
struct WsFrame {
  enum class Kind : unsigned char { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  std::string payload;  // for Close: the reason
  bool operator==(const WsFrame&) const = default;
};

// One step the server takes on a connection.
struct WsStep {
  enum class Kind : unsigned char {
    Text,
    Binary,
    Ping,
    Close,    // starts the closing handshake with `code` and `payload` as reason
    Drop,     // closes TCP without a close frame
    Silence,  // anywhere in a script: once the script has started nothing more is read, so pings go unanswered
    Pause,    // sends nothing for `pause`, then goes on with the script (a candle held back, a quiet stream)
    CloseThenDrop,  // sends a close frame and closes TCP at once, without waiting for the answer (a server going away)
    Repeat,  // sends `payload` as text every `pause` until a write fails (a feed that goes on whatever it is told)
  };
  Kind kind = Kind::Text;
  std::string payload;
  std::uint16_t code = 1000;
  std::chrono::milliseconds pause{0};

  static WsStep text(std::string payload) { return {Kind::Text, std::move(payload)}; }
  static WsStep binary(std::string payload) { return {Kind::Binary, std::move(payload)}; }
  static WsStep ping(std::string payload = {}) { return {Kind::Ping, std::move(payload)}; }
  static WsStep close(std::uint16_t code = 1000, std::string reason = {}) { return {Kind::Close, std::move(reason), code}; }
  static WsStep drop() { return {Kind::Drop}; }
  static WsStep silence() { return {Kind::Silence}; }
  static WsStep wait(std::chrono::milliseconds pause) { return {Kind::Pause, {}, 1000, pause}; }
  static WsStep repeat(std::string payload, std::chrono::milliseconds every) {
    return {Kind::Repeat, std::move(payload), 1000, every};
  }
  static WsStep close_then_drop(std::uint16_t code, std::string reason = {}) {
    return {Kind::CloseThenDrop, std::move(reason), code};
  }
};

struct WsUpgrade {
  std::chrono::steady_clock::time_point at;
  std::string target;          // path and query
  unsigned status = 101;       // what the server answered
  std::string from;            // the client's address, as a venue counts connection attempts per address
};

struct WsConnectionRecord {
  std::size_t index = 0;  // 1 for the first accepted connection, ...
  std::string target;
  zt_core::client::http::Headers headers;  // of the upgrade request
  std::vector<WsFrame> received;           // in arrival order
  bool open = true;
  std::chrono::steady_clock::time_point accepted_at;

  // The first text or binary message: a subscription, usually.
  std::optional<std::string> first_message() const;
  // Payloads of the messages (text and binary) after the first one.
  std::vector<std::string> later_messages() const;
  // Payloads of every message (text and binary), the first included.
  std::vector<std::string> messages() const;
  // How many frames of `kind` arrived.
  std::size_t count(WsFrame::Kind kind) const;
  // Payloads of the pongs received.
  std::vector<std::string> pongs() const;
};

// When a connection's script starts.
enum class ScriptStart : unsigned char {
  FirstMessage,  // once the client's first message has arrived (a stream that subscribes before anything comes)
  Accept,        // right after the upgrade (a server that greets first, or a stream that never needs a message)
};

struct FakeWsServerOptions {
  bool tls = false;
  std::vector<std::string> certificate_names = {"localhost", "127.0.0.1"};
  ScriptStart script_start = ScriptStart::FirstMessage;
};

// What the server sends back for one message a client sent (text or binary), on connection `connection`
// (1 for the first). An empty list: no answer. Runs on the server's own thread, after the frame is recorded.
using WsResponder = std::function<std::vector<WsStep>(const WsFrame& received, std::size_t connection)>;

class FakeWsServer {
 public:
  explicit FakeWsServer(FakeWsServerOptions options = {});
  ~FakeWsServer();
  FakeWsServer(const FakeWsServer&) = delete;
  FakeWsServer& operator=(const FakeWsServer&) = delete;

  std::uint16_t port() const noexcept;
  // "ws://127.0.0.1:<port>" or "wss://127.0.0.1:<port>".
  std::string url() const;

  // The script of the next accepted connection; connections without one of their own run the default script
  // (empty unless set: the connection just stays open).
  void script_next(std::vector<WsStep> steps);
  void script_default(std::vector<WsStep> steps);
  // Answers every later message on every connection; replaces the previous responder.
  void respond(WsResponder responder);
  // The next `count` upgrade requests are answered with `status` and `body`, then the connection closes.
  void refuse_next(std::size_t count, unsigned status = 503, std::string body = {});
  // The next `count` upgrade requests are answered only after `delay`: an exchange slow to let a client in.
  void delay_next(std::size_t count, std::chrono::milliseconds delay);
  // Every upgrade request from now on is answered with `status` and `body`, then the connection closes, until
  // accept_upgrades(): a venue away for a while (refuse_next's queue goes first).
  void refuse_upgrades(unsigned status = 503, std::string body = {});
  void accept_upgrades();
  // Takes `step` on connection `index` (after whatever it is doing); false when that connection is closed.
  bool send(std::size_t index, WsStep step);

  std::vector<WsConnectionRecord> connections() const;
  std::vector<WsUpgrade> upgrades() const;
  // The most upgrade requests (accepted or refused) one address made in any `window`.
  std::size_t most_upgrades_from_one_address(std::chrono::steady_clock::duration window) const;
  // Waits (without a fixed-step sleep) until `condition` holds; it is checked after every event of the server.
  bool wait_for(const std::function<bool(const FakeWsServer&)>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds{5}) const;
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds{5}) const;

  // Stops listening and closes every connection; connects are refused afterwards.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zt_testing
