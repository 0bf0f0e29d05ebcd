// The TLS half of the scripted websocket server: the handshake, then the session over the TLS stream.
#include "fake_ws_server_session.hpp"

namespace zt_testing::ws_detail {

asio::awaitable<void> serve_tls(State* state, tcp::socket socket) {
  ssl::stream<tcp::socket> stream{std::move(socket), *state->tls};
  {
    PendingSocket pending{state, stream.next_layer()};
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
    if (ec) co_return;
  }
  co_await serve(state, std::move(stream));
}

}  // namespace zt_testing::ws_detail
