// `WsClientError`: what the websocket transport reports when a connection cannot be made or fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace zt_core::client::ws {

// A failure of the transport: which step failed and a diagnostic naming the peer (never a payload or the URL's
// path and query, which may carry a key or token).
struct WsClientError {
  enum class Kind : unsigned char {
    Url,        // the URL is malformed, has another scheme, or asks for plain ws to a remote host
    Io,         // name lookup, TCP connect, read or write
    Tls,        // TLS setup or handshake (certificate checks included)
    Handshake,  // the HTTP upgrade failed before a status arrived, or the reply broke the protocol
    Rejected,   // the upgrade was answered with another status than 101: see status and body
    Protocol,   // a websocket protocol violation on an open connection
    TimedOut,   // the connect budget or the idle limit ran out
    Capacity,   // the peer sent a message larger than the limit
    Login,      // the exchange refused the connection's login: the key, not the network, is at fault
    HeldBack,   // the venue's limit on connections gives the attempt no turn within the wait allowed: see wait
  };
  Kind kind = Kind::Io;
  std::string message;
  unsigned status = 0;  // for Rejected: the HTTP status of the refusal
  std::string body;     // for Rejected: the refusal's body as sent (any bytes), cut to kMaxQuotedBody
  // For HeldBack: how long the attempt would have waited for its turn.
  std::chrono::steady_clock::duration wait{};

  // The message alone.
  [[nodiscard]] const std::string& to_string() const noexcept { return message; }
  // "<Kind>(\"<message>\")".
  [[nodiscard]] std::string debug() const;
};

// The most of a refusal's body an error keeps: enough for an exchange's error object, never a whole page.
inline constexpr std::size_t kMaxQuotedBody = 1024;

// The payload of an Error that reports a HeldBack connection to its caller's caller (a follower refused while the
// address's connections are spent, answered with when to come back): how long its turn was still off.
struct HeldBack {
  std::chrono::steady_clock::duration wait{};
};

// The payload of an Error that reports a connection whose login the exchange refused to its caller's caller (a
// follower's creation, which then asks the exchange whether it takes the key at all): the exchange's words.
struct LoginRefused {
  std::string reason;
};

}  // namespace zt_core::client::ws
