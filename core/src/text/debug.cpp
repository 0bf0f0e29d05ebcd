// Rust's debug quoting of texts and the escaped form of outside texts in log lines, the debug text of json::Value
// (serde_json::Value's) and 128-bit integers.
#include "zt_core/text/debug.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "zt_core/text/escaped.hpp"

namespace zt_core::text {
namespace {

struct Range {
  std::uint32_t lo;
  std::uint32_t hi;
};
constexpr Range kEscaped[] = {
#include "text/unicode_escape_table.inc"
};

bool escaped_code_point(std::uint32_t cp) {
  const Range* it = std::upper_bound(std::begin(kEscaped), std::end(kEscaped), cp,
                                     [](std::uint32_t v, const Range& r) { return v < r.lo; });
  return it != std::begin(kEscaped) && cp <= std::prev(it)->hi;
}

constexpr char kHex[] = "0123456789abcdef";

void append_unicode_escape(std::string& out, std::uint32_t cp) {
  out += "\\u{";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kHex[cp & 0xf];
    cp >>= 4;
  } while (cp != 0);
  while (n != 0) out += buf[--n];
  out += '}';
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes are not valid UTF-8.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  std::uint32_t min = 0;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2, cp = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3, cp = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

void append_debug_number(std::string& out, const json::Number& n) {
  out += "Number(";
  out += n.to_string();
  out += ')';
}

// Rust's escapes; a double quote is escaped only inside a quoted text.
void append_escapes(std::string& out, std::string_view s, bool quoted) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += quoted ? "\\\"" : "\""; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            append_unicode_escape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t len = decode_utf8(s, i, cp);
    if (len == 0) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
      ++i;
      continue;
    }
    if (escaped_code_point(cp)) {
      append_unicode_escape(out, cp);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
}

}  // namespace

void append_debug_str(std::string& out, std::string_view s) {
  out += '"';
  append_escapes(out, s, true);
  out += '"';
}

void append_escaped(std::string& out, std::string_view s) { append_escapes(out, s, false); }

std::string escaped_str(std::string_view s) {
  std::string out;
  append_escaped(out, s);
  return out;
}

std::string debug_str(std::string_view s) {
  std::string out;
  append_debug_str(out, s);
  return out;
}

std::string debug_some(std::string_view inner) {
  std::string out;
  out.reserve(inner.size() + 6);
  out += "Some(";
  out += inner;
  out += ')';
  return out;
}

namespace detail {

void debug_value(std::string& out, const json::Value& value) {
  using Kind = json::Value::Kind;
  switch (value.kind()) {
    case Kind::Null: out += "Null"; return;
    case Kind::Bool: out += value.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case Kind::Number: append_debug_number(out, value.as_number()); return;
    case Kind::String:
      out += "String(";
      append_debug_str(out, value.as_string());
      out += ')';
      return;
    case Kind::Array: {
      out += "Array [";
      bool first = true;
      for (const json::Value& e : value.as_array()) {
        if (!first) out += ", ";
        first = false;
        debug_value(out, e);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      out += "Object {";
      bool first = true;
      for (const auto& [k, v] : value.as_object()) {
        if (!first) out += ", ";
        first = false;
        append_debug_str(out, k);
        out += ": ";
        debug_value(out, v);
      }
      out += '}';
      return;
    }
  }
}

void append_u128(std::string& out, unsigned __int128 v) {
  char buf[40];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  while (n != 0) out += buf[--n];
}

void append_i128(std::string& out, __int128 v) {
  if (v < 0) {
    out += '-';
    append_u128(out, -static_cast<unsigned __int128>(v));
  } else {
    append_u128(out, static_cast<unsigned __int128>(v));
  }
}

}  // namespace detail
}  // namespace zt_core::text
