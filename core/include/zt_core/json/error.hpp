// The JSON layer's error: serde_json's message texts, with "at line L column C" when the failure has a place in
// the text. Readers build errors with the constructors below; the record layer adds the position.
//
//   if (text != "true") return std::unexpected(json::Error::custom("provided string was not `true` or `false`"));
//   err.to_string();  // "missing field `price` at line 1 column 42"
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace zt_core::json {

// What a reader got instead of what it expected, worded as serde_json words it in "invalid type: …".
struct Unexpected {
  enum class Kind : std::uint8_t {
    Bool, Unsigned, Signed, Float, Char, Str, Bytes, Unit, Option, NewtypeStruct, Seq, Map, Enum,
    UnitVariant, NewtypeVariant, TupleVariant, StructVariant, Other,
  };
  Unexpected() = default;
  explicit Unexpected(Kind k) : kind{k} {}

  Kind kind = Kind::Unit;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  std::string_view text;  // Str, Other

  static Unexpected of_bool(bool b) {
    Unexpected u{Kind::Bool};
    u.boolean = b;
    return u;
  }
  static Unexpected of_unsigned(std::uint64_t v) {
    Unexpected u{Kind::Unsigned};
    u.unsigned_value = v;
    return u;
  }
  static Unexpected of_signed(std::int64_t v) {
    Unexpected u{Kind::Signed};
    u.signed_value = v;
    return u;
  }
  static Unexpected of_float(double v) {
    Unexpected u{Kind::Float};
    u.float_value = v;
    return u;
  }
  static Unexpected of_str(std::string_view s) {
    Unexpected u{Kind::Str};
    u.text = s;
    return u;
  }
  static Unexpected of(Kind kind) { return Unexpected{kind}; }
  static Unexpected other(std::string_view what) {
    Unexpected u{Kind::Other};
    u.text = what;
    return u;
  }

  // "integer `5`", "floating point `1.5`", "string \"x\"", "boolean `true`", "null", "map", "sequence", …
  std::string to_string() const;
};

// Which part of a value an error points at, until the reader that owns the text turns it into line and column.
enum class Anchor : std::uint8_t {
  None,       // no position (read from a buffered or in-memory value)
  Begin,      // the first character of the value (serde's position before a '[' or '{')
  Peek,       // one past the first character (serde's "peek" position)
  End,        // one past the last character of the value
  EndWs,      // End, then past white space
  EndMap,     // End, then past white space and a closing '}'
  EndSeq,     // End, then past white space and a closing ']' or a ',' and the white space after it
};

class Error {
 public:
  // serde_json's error categories.
  enum class Category : std::uint8_t { Syntax, Data, Eof };

  Error() = default;

  static Error custom(std::string message);
  static Error invalid_type(const Unexpected& unexpected, std::string_view expected);
  static Error invalid_value(const Unexpected& unexpected, std::string_view expected);
  static Error invalid_length(std::size_t length, std::string_view expected);
  static Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
  static Error unknown_field(std::string_view field, std::span<const std::string_view> expected);
  static Error missing_field(std::string_view field);
  static Error duplicate_field(std::string_view field);
  // A syntax or end-of-input error at a known place (the parser's own errors).
  static Error syntax(std::string message, Category category, std::size_t line, std::size_t column);

  // The message without position.
  const std::string& message() const noexcept { return message_; }
  // 1-based line and 0-based byte column as serde_json counts them; both 0 when the error has no place.
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }
  bool has_position() const noexcept { return line_ != 0; }
  Category category() const noexcept { return category_; }
  // Display form: "<message> at line L column C", or the message alone when there is no place.
  std::string to_string() const;

  // Position bookkeeping of the readers: an error is placed at most once, by the innermost reader that knows
  // where it stands (serde_json's fix_position).
  bool placed() const noexcept { return line_ != 0 || anchor_ != Anchor::None; }
  void set_anchor(std::uint32_t entry, Anchor anchor) noexcept {
    anchor_entry_ = entry;
    anchor_ = anchor;
  }
  Anchor anchor() const noexcept { return anchor_; }
  std::uint32_t anchor_entry() const noexcept { return anchor_entry_; }
  void set_position(std::size_t line, std::size_t column) noexcept {
    line_ = line;
    column_ = column;
    anchor_ = Anchor::None;
  }

 private:
  explicit Error(std::string message, Category category = Category::Data)
      : message_{std::move(message)}, category_{category} {}
  static Error data(std::string message);

  std::string message_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
  std::uint32_t anchor_entry_ = 0;
  Anchor anchor_ = Anchor::None;
  Category category_ = Category::Data;
};

template <class T>
using Result = std::expected<T, Error>;

// serde's list of expected names: "`a`", "either `a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

}  // namespace zt_core::json

// Formats as the display text: fmt::format("{}", err) gives "<message> at line L column C".
template <>
struct fmt::formatter<zt_core::json::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zt_core::json::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
