// Number-as-string writers and the id reader shared by the exchange models.
#include "zt_exchanges/common/json_text.hpp"

#include <string>

#include "zt_core/text/float.hpp"

namespace zt_exchanges::common {

void write_decimal_text(const double& value, zt_core::json::Writer& w) {
  w.string(zt_core::text::display_float(value));
}

void write_integer_text(const std::uint64_t& value, zt_core::json::Writer& w) { w.string(std::to_string(value)); }

zt_core::json::Result<std::string> id_text(zt_core::json::Node node) {
  using zt_core::json::Kind;
  switch (node.kind()) {
    case Kind::String: return std::string{node.as_str()};
    case Kind::Uint: return std::to_string(node.as_uint());
    case Kind::Int: return std::to_string(node.as_int());
    default: return std::unexpected(zt_core::json::Error::invalid_type(node.unexpected(), "a string or an integer"));
  }
}

}  // namespace zt_exchanges::common
