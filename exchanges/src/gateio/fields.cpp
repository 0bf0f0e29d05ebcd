// The refusal of a Gate.io field the engine reads but cannot read.
#include "zt_exchanges/gateio/fields.hpp"

#include <string>

namespace zt_exchanges::gateio::fields {

zt_core::json::Error refusal(std::string_view record, std::string_view field, zt_core::json::Node node,
                             std::string_view expected, const zt_core::json::Error& cause) {
  std::string message{record};
  message += " field `";
  message += field;
  message += "` holds ";
  message += node.unexpected().to_string();
  message += ", not ";
  message += expected;
  auto error = zt_core::json::Error::custom(std::move(message));
  // A number too long for the parser is placed by the reader that met it; the record places the others.
  if (cause.has_position()) {
    error.set_position(cause.line(), cause.column());
  } else if (cause.placed()) {
    error.set_anchor(cause.anchor_entry(), cause.anchor());
  }
  return error;
}

}  // namespace zt_exchanges::gateio::fields
