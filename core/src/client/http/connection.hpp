// One HTTP/1.1 connection, plain or TLS, and the steps the client awaits on it: connect (resolve, TCP, TLS
// handshake with host-name verification), write a request, read a response, and the liveness probe a pooled
// connection passes before it is reused. The deadline is the caller's time limit: cancellation stops the operation in
// flight, and the coroutine refuses to start another once cancelled (Asio's throw_if_cancelled, left on).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <variant>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "prepared_request.hpp"
#include "zt_core/asio.hpp"

namespace zt_core::client::http::detail {

class Connection {
 public:
  using Plain = asio::ip::tcp::socket;
  using Tls = asio::ssl::stream<asio::ip::tcp::socket>;
  using Parser = boost::beast::http::response_parser<boost::beast::http::string_body>;

  Connection(const Origin& origin, Plain socket);
  Connection(const Origin& origin, Tls stream);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Counts itself in `open` (its pool's count of the origin's connections, idle or lent) until it is closed.
  void count_in(std::shared_ptr<std::atomic<std::size_t>> open) noexcept;
  // Keeps `seat` (its place among the connections its client may hold) until its socket is closed.
  void hold(std::shared_ptr<void> seat) noexcept { seat_ = std::move(seat); }
  // The seat, for the next connection of the request that found this one closed: this one goes without it.
  [[nodiscard]] std::shared_ptr<void> give_up_seat() noexcept { return std::move(seat_); }

  // Error code and the bytes handed to the kernel before it (0: nothing can have reached the peer).
  [[nodiscard]] asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> write(const std::string& wire);
  [[nodiscard]] asio::awaitable<boost::system::error_code> read(Parser& parser);

  // Before anything of a request is written on it, fresh or pooled: false when the peer has closed it (or reset it,
  // or sent bytes nobody asked for, such as a late error reply). Never blocks.
  [[nodiscard]] bool looks_reusable() noexcept;
  // No bytes of a next message are buffered, so the connection can carry another exchange.
  [[nodiscard]] bool between_messages() const noexcept { return buffer_.size() == 0; }

  const std::string& key() const noexcept { return key_; }
  const std::string& authority() const noexcept { return authority_; }
  bool reused() const noexcept { return reused_; }
  void mark_reused() noexcept { reused_ = true; }
  std::chrono::steady_clock::time_point idle_since() const noexcept { return idle_since_; }
  void mark_idle() noexcept { idle_since_ = std::chrono::steady_clock::now(); }

 private:
  asio::ip::tcp::socket& socket() noexcept;

  // First, so destroyed last: the seat is free only once the socket's descriptor is.
  std::shared_ptr<void> seat_;
  std::variant<Plain, Tls> stream_;
  boost::beast::flat_buffer buffer_;
  std::string key_;
  std::string authority_;
  // A new connection is idle from when it opens: one that waits for its request's turn ages as a pooled one does.
  std::chrono::steady_clock::time_point idle_since_ = std::chrono::steady_clock::now();
  bool reused_ = false;
  std::shared_ptr<std::atomic<std::size_t>> open_;
  // A response was read on it: whatever the server sent before it (a TLS 1.3 server's session tickets) is taken in.
  bool has_read_ = false;
};

// A new connection to `origin`; `tls` must be set for an https origin. Failures are NotSent or Cancelled.
[[nodiscard]] asio::awaitable<Result<std::unique_ptr<Connection>, TransportError>> connect(const Origin& origin,
                                                                                           asio::ssl::context* tls);

}  // namespace zt_core::client::http::detail
