// The plain websocket transport (loopback hosts only): Beast's websocket stream over the loop socket.
#include "transport_stream.hpp"

namespace zt_core::client::ws::transport_impl {

using PlainWs = websocket::stream<LoopSocket>;

asio::awaitable<OpenResult> open_plain(Strand strand, LoopSocket socket, WsTarget target, WsSettings settings,
                                       ControlHandler on_control, std::optional<Frame> first_frame) {
  auto transport = std::make_shared<Transport<PlainWs>>(strand, std::move(socket));
  transport->configure(settings);
  apply_settings(transport->ws(), settings, std::move(on_control));
  co_return co_await upgrade(std::move(transport), target, first_frame);
}

}  // namespace zt_core::client::ws::transport_impl
