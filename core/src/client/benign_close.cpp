// Benign close codes, each with the reason it is harmless.
#include "zt_core/client/benign_close.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace zt_core::client {

bool is_benign_close(const boost::system::error_code& ec) noexcept {
  // Many TLS peers close TCP without sending close_notify. After a complete length-delimited message nothing
  // was cut that a truncation could hide; a body delimited by the close itself is another matter, and the HTTP
  // client treats that one as cut short.
  if (ec == boost::asio::ssl::error::stream_truncated) return true;
  // The peer closed a keep-alive connection between two messages.
  if (ec == boost::beast::http::error::end_of_stream) return true;
  // A plain TCP close seen by a reader that was between messages.
  if (ec == boost::asio::error::eof) return true;
  // The WebSocket closing handshake completed: the close frame was the last message.
  if (ec == boost::beast::websocket::error::closed) return true;
  return false;
}

}  // namespace zt_core::client
