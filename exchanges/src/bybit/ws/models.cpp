#include "bybit/ws/models/private.hpp"

namespace bybit::ws::models::private_ {

zt_core::json::Result<Message> read_message(std::string_view frame) { return zt_core::json::from_str<Message>(frame); }

std::string debug(const Operation& operation) { return zt_core::text::debug(operation); }

}  // namespace bybit::ws::models::private_
