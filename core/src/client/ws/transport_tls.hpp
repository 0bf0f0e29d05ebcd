// The TLS connection type of the websocket transport. Its reads and its writes are instantiated in files of their
// own (transport_tls_read.cpp, transport_tls_write.cpp): Beast's websocket operations over an SSL stream made one
// file of them all the slowest of the build.
#pragma once

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "transport_stream.hpp"

namespace zt_core::client {

// How Beast ends a websocket's TLS connection when the socket under it is ours: the close_notify exchange, then
// the TCP half, both within the one teardown limit of the socket. Only the TCP half's outcome is told: a peer that
// drops TCP without its close_notify, or goes on writing after ours ("application data after close notify"), has
// ended the connection as surely as one that answers, and Beast would tell that failure in place of what ended the
// connection (a message above the limit).
template <class Handler>
void async_teardown(boost::beast::role_type role, asio::ssl::stream<LoopSocket>& stream, Handler&& handler) {
  const auto due = teardown::deadline(stream.next_layer());
  asio::async_compose<Handler, void(boost::system::error_code)>(
      [&stream, role, due, bound = teardown::arm(stream.next_layer(), due), shut = false](
          auto& self, boost::system::error_code ec = {}) mutable {
        if (!shut) {
          shut = true;
          return stream.async_shutdown(std::move(self));
        }
        if (bound->over) return self.complete(ec);  // the TCP half is done
        const bool expired = bound->expired;
        teardown::end(*bound);
        if (expired) return self.complete({});
        teardown::tcp_until(role, stream.next_layer(), due, std::move(self));
      },
      handler, stream);
}

}  // namespace zt_core::client

namespace zt_core::client::ws::transport_impl {

using TlsWs = websocket::stream<ssl::stream<LoopSocket>>;

extern template asio::awaitable<Incoming> Transport<TlsWs>::read();
extern template asio::awaitable<Result<void, WsClientError>> Transport<TlsWs>::write(Frame message);
extern template asio::awaitable<Result<void, WsClientError>> Transport<TlsWs>::close();

}  // namespace zt_core::client::ws::transport_impl
