// serde's error texts: "invalid type: …, expected …", "unknown variant `x`, expected one of …" and the rest.
#include "zt_core/json/error.hpp"

#include <string>

#include "zt_core/text/excerpt.hpp"
#include "zt_core/text/float.hpp"

namespace zt_core::json {

std::string Unexpected::to_string() const {
  switch (kind) {
    case Kind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return "integer `" + std::to_string(unsigned_value) + "`";
    case Kind::Signed: return "integer `" + std::to_string(signed_value) + "`";
    case Kind::Float: {
      // serde_json prints floats with ryu here, not with Rust's Display.
      std::string out = "floating point `";
      text::append_json_float(out, float_value);
      out += '`';
      return out;
    }
    case Kind::Char: return "character `" + std::string{text} + "`";
    // A value from outside is named by an excerpt, so a runaway one cannot grow the error with it.
    case Kind::Str: return "string " + text::excerpt(text);
    case Kind::Bytes: return "byte array";
    case Kind::Unit: return "null";  // serde_json words serde's unit value as null
    case Kind::Option: return "Option value";
    case Kind::NewtypeStruct: return "newtype struct";
    case Kind::Seq: return "sequence";
    case Kind::Map: return "map";
    case Kind::Enum: return "enum";
    case Kind::UnitVariant: return "unit variant";
    case Kind::NewtypeVariant: return "newtype variant";
    case Kind::TupleVariant: return "tuple variant";
    case Kind::StructVariant: return "struct variant";
    case Kind::Other: return std::string{text};
  }
  return {};
}

std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  auto quoted = [&](std::string_view n) {
    out += '`';
    out += n;
    out += '`';
  };
  switch (names.size()) {
    case 0: return out;
    case 1: quoted(names[0]); return out;
    case 2:
      quoted(names[0]);
      out += " or ";
      quoted(names[1]);
      return out;
    default:
      out += "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) out += ", ";
        quoted(names[i]);
      }
      return out;
  }
}

namespace {
// serde_json takes " at line L column C" off the end of a custom message and keeps it as the error's position, so
// an error that went through a text form (a nested parse, say) keeps its place.
bool take_position(std::string& message, std::size_t& line, std::size_t& column) {
  constexpr std::string_view kAtLine = " at line ";
  constexpr std::string_view kColumn = " column ";
  const std::size_t suffix = message.rfind(kAtLine);
  if (suffix == std::string::npos) return false;
  auto digits_end = [&](std::size_t i) {
    while (i < message.size() && message[i] >= '0' && message[i] <= '9') ++i;
    return i;
  };
  const std::size_t line_begin = suffix + kAtLine.size();
  const std::size_t line_end = digits_end(line_begin);
  if (line_end == line_begin || message.compare(line_end, kColumn.size(), kColumn) != 0) return false;
  const std::size_t column_begin = line_end + kColumn.size();
  const std::size_t column_end = digits_end(column_begin);
  if (column_end == column_begin || column_end != message.size()) return false;
  line = std::stoull(message.substr(line_begin, line_end - line_begin));
  column = std::stoull(message.substr(column_begin, column_end - column_begin));
  message.resize(suffix);
  return true;
}
}  // namespace

Error Error::data(std::string message) {
  std::size_t line = 0;
  std::size_t column = 0;
  Error e{std::move(message)};
  if (take_position(e.message_, line, column)) {
    e.line_ = line;
    e.column_ = column;
  }
  return e;
}

Error Error::custom(std::string message) { return data(std::move(message)); }

Error Error::invalid_type(const Unexpected& unexpected, std::string_view expected) {
  std::string m = "invalid type: ";
  m += unexpected.to_string();
  m += ", expected ";
  m += expected;
  return data(std::move(m));
}

Error Error::invalid_value(const Unexpected& unexpected, std::string_view expected) {
  std::string m = "invalid value: ";
  m += unexpected.to_string();
  m += ", expected ";
  m += expected;
  return data(std::move(m));
}

Error Error::invalid_length(std::size_t length, std::string_view expected) {
  std::string m = "invalid length ";
  m += std::to_string(length);
  m += ", expected ";
  m += expected;
  return data(std::move(m));
}

Error Error::unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  std::string m = "unknown variant ";
  text::append_excerpt(m, variant, text::Quotes::Backticks);
  m += expected.empty() ? ", there are no variants" : ", expected ";
  m += one_of(expected);
  return data(std::move(m));
}

Error Error::unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  std::string m = "unknown field ";
  text::append_excerpt(m, field, text::Quotes::Backticks);
  m += expected.empty() ? ", there are no fields" : ", expected ";
  m += one_of(expected);
  return data(std::move(m));
}

Error Error::missing_field(std::string_view field) {
  return data("missing field `" + std::string{field} + "`");
}

Error Error::duplicate_field(std::string_view field) {
  return data("duplicate field `" + std::string{field} + "`");
}

Error Error::syntax(std::string message, Category category, std::size_t line, std::size_t column) {
  Error e{std::move(message), category};
  e.line_ = line;
  e.column_ = column;
  return e;
}

std::string Error::to_string() const {
  if (line_ == 0) return message_;
  return message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

}  // namespace zt_core::json
