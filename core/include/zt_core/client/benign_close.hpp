// The one place that decides which error codes end a connection without losing anything. HTTP and WebSocket
// clients and servers call it before their generic error branch.
#pragma once

#include <boost/system/error_code.hpp>

namespace zt_core::client {

// True for codes that only say the peer closed the connection; the caller must already hold a complete message
// (or be between messages), which is what makes them harmless.
[[nodiscard]] bool is_benign_close(const boost::system::error_code& ec) noexcept;

}  // namespace zt_core::client
