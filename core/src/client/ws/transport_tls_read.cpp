// The TLS connection's reads.
#include "transport_tls.hpp"

namespace zt_core::client::ws::transport_impl {

template asio::awaitable<Incoming> Transport<TlsWs>::read();

}  // namespace zt_core::client::ws::transport_impl
