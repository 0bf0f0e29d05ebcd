// The refusal of a Gate.io field the engine reads but cannot read.
#include "zt_exchanges/gateio/fields.hpp"

#include <string>

#include "zt_core/text/excerpt.hpp"
#include "zt_core/utils/deserializer.hpp"

namespace zt_exchanges::gateio::fields {

zt_core::json::Error refusal(std::string_view record, std::string_view field, zt_core::json::Node node,
                             std::string_view expected, const zt_core::json::Error& cause) {
  std::string message{record};
  message += " field `";
  message += field;
  message += "` holds ";
  double ignored = 0;
  if (node.kind() == zt_core::json::Kind::Float &&
      zt_core::utils::deserializer::float_text(node.number_text(), ignored) ==
          zt_core::utils::deserializer::FloatText::OutOfRange) {
    // A JSON number beyond a double has no value to describe it by: its text says what it is.
    message += "the number ";
    zt_core::text::append_excerpt(message, node.number_text(), zt_core::text::Quotes::None);
    message += ", beyond the range of a 64-bit float";
  } else {
    message += node.unexpected().to_string();
    message += ", not ";
    message += expected;
  }
  auto error = zt_core::json::Error::custom(std::move(message));
  // A number too long for the parser is placed by the reader that met it; the record places the others.
  if (cause.has_position()) {
    error.set_position(cause.line(), cause.column());
  } else if (cause.placed()) {
    error.set_anchor(cause.anchor_entry(), cause.anchor());
  }
  return error;
}

zt_core::json::Result<std::string> text_or_null(zt_core::json::Node node) {
  if (node.is_null()) return std::string{};
  auto text = zt_core::utils::deserializer::detail::string_of(node);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string{*text};
}

zt_core::json::Result<std::optional<std::string>> told_text(zt_core::json::Node node) {
  auto text = zt_core::utils::deserializer::detail::string_of(node);
  if (!text) return std::optional<std::string>{};
  return std::optional<std::string>{std::string{*text}};
}

}  // namespace zt_exchanges::gateio::fields
