// The display text of a frame.
#include "zt_core/client/ws/frame.hpp"

#include <fmt/format.h>

namespace zt_core::client::ws {

std::string Frame::to_string() const {
  if (kind == Kind::Binary) return fmt::format("Binary Data<length={}>", payload.size());
  return payload;
}

}  // namespace zt_core::client::ws
