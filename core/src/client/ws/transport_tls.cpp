// The TLS websocket transport: Beast's websocket stream over an Asio SSL stream, with peer verification; the
// connect, the TLS handshake and the upgrade.
#include "transport_tls.hpp"

#include "../tls.hpp"

namespace zt_core::client::ws::transport_impl {

asio::awaitable<OpenResult> open_tls(Strand strand, LoopSocket socket, WsTarget target, WsSettings settings,
                                     ControlHandler on_control, std::optional<Frame> first_frame) {
  auto context = detail::shared_tls_context();
  if (!context) co_return failure(WsClientError::Kind::Tls, std::move(context.error()));
  auto transport = std::make_shared<Transport<TlsWs>>(strand, std::move(socket), **context);
  auto& tls = transport->ws().next_layer();
  if (auto ec = detail::configure_peer_check(tls.native_handle(), target.host))
    co_return failure(WsClientError::Kind::Tls, fmt::format("TLS setup for {} failed: {}", target.authority, ec.message()));
  auto [handshake_ec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
  if (handshake_ec)
    co_return failure(WsClientError::Kind::Tls,
                      detail::handshake_failure(tls.native_handle(), target.authority, handshake_ec));
  transport->configure(settings);
  apply_settings(transport->ws(), settings, std::move(on_control));
  co_return co_await upgrade(std::move(transport), target, first_frame);
}

}  // namespace zt_core::client::ws::transport_impl
