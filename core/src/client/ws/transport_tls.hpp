// The TLS connection type of the websocket transport. Its reads and its writes are instantiated in files of their
// own (transport_tls_read.cpp, transport_tls_write.cpp): Beast's websocket operations over an SSL stream made one
// file of them all the slowest of the build.
#pragma once

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "transport_stream.hpp"

namespace zt_core::client::ws::transport_impl {

using TlsWs = websocket::stream<ssl::stream<LoopSocket>>;

extern template asio::awaitable<Incoming> Transport<TlsWs>::read();
extern template asio::awaitable<Result<void, WsClientError>> Transport<TlsWs>::write(Frame message);
extern template asio::awaitable<Result<void, WsClientError>> Transport<TlsWs>::close();

}  // namespace zt_core::client::ws::transport_impl
