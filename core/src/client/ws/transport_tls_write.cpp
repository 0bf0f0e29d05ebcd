// The TLS connection's writes and its closing handshake.
#include "transport_tls.hpp"

namespace zt_core::client::ws::transport_impl {

template asio::awaitable<Result<void, WsClientError>> Transport<TlsWs>::write(Frame message);
template asio::awaitable<Result<void, WsClientError>> Transport<TlsWs>::close();

}  // namespace zt_core::client::ws::transport_impl
