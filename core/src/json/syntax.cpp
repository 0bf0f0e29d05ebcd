// Finds the first error serde_json (from_slice) reports for a faulty text, with its message and position. It
// runs only after the fast parser failed, so it favours following serde_json step by step over speed.
#include <cstdint>
#include <string>

#include "json/internal.hpp"

namespace zt_core::json::detail {
namespace {

using Category = Error::Category;

class Checker {
 public:
  explicit Checker(std::string_view input) : s_{input} {}

  // False with `err_` set at the first error.
  bool run() {
    if (!value()) return false;
    const int c = skip_ws();
    if (c >= 0) return peek_error("trailing characters");
    return true;
  }
  Error take() { return std::move(err_); }

 private:
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  int skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    return peek();
  }
  bool fail_at(std::size_t offset, const char* message, Category category) {
    std::size_t line = 0;
    std::size_t column = 0;
    position_of(s_, offset, line, column);
    err_ = Error::syntax(message, category, line, column);
    return false;
  }
  static Category category_of(std::string_view message) {
    return message.starts_with("EOF") ? Category::Eof : Category::Syntax;
  }
  // serde_json's error (at the bytes consumed) and peek_error (one further).
  bool error(const char* message) { return fail_at(i_, message, category_of(message)); }
  bool peek_error(const char* message) {
    return fail_at(std::min(i_ + 1, s_.size()), message, category_of(message));
  }

  bool value() {
    const int c = skip_ws();
    switch (c) {
      case -1: return peek_error("EOF while parsing a value");
      case 'n': ++i_; return ident("ull");
      case 't': ++i_; return ident("rue");
      case 'f': ++i_; return ident("alse");
      case '-': ++i_; return number();
      case '"': ++i_; return string();
      case '[': return array();
      case '{': return object();
      default:
        if (c >= '0' && c <= '9') return number();
        return peek_error("expected value");
    }
  }

  bool ident(const char* rest) {
    for (const char* p = rest; *p != '\0'; ++p) {
      if (i_ >= s_.size()) return error("EOF while parsing a value");
      if (s_[i_++] != *p) return error("expected ident");
    }
    return true;
  }

  bool enter() {
    if (--depth_ == 0) return peek_error("recursion limit exceeded");
    ++i_;
    return true;
  }

  bool array() {
    if (!enter()) return false;
    bool first = true;
    for (;;) {
      int c = skip_ws();
      if (c == -1) return peek_error("EOF while parsing a list");
      if (c == ']') break;
      if (!first) {
        if (c != ',') return peek_error("expected `,` or `]`");
        ++i_;
        c = skip_ws();
        if (c == ']') return peek_error("trailing comma");
        if (c == -1) return peek_error("EOF while parsing a value");
      }
      first = false;
      if (!value()) return false;
    }
    ++i_;
    ++depth_;
    return true;
  }

  bool object() {
    if (!enter()) return false;
    bool first = true;
    for (;;) {
      int c = skip_ws();
      if (c == -1) return peek_error("EOF while parsing an object");
      if (c == '}') break;
      if (first) {
        if (c != '"') return peek_error("key must be a string");
      } else {
        if (c != ',') return peek_error("expected `,` or `}`");
        ++i_;
        c = skip_ws();
        if (c == '}') return peek_error("trailing comma");
        if (c == -1) return peek_error("EOF while parsing a value");
        if (c != '"') return peek_error("key must be a string");
      }
      first = false;
      ++i_;
      if (!string()) return false;
      c = skip_ws();
      if (c == -1) return peek_error("EOF while parsing an object");
      if (c != ':') return peek_error("expected `:`");
      ++i_;
      if (!value()) return false;
    }
    ++i_;
    ++depth_;
    return true;
  }

  bool digit(int c) const { return c >= '0' && c <= '9'; }

  // After an optional '-' has been consumed.
  bool number() {
    if (i_ >= s_.size()) return error("EOF while parsing a value");
    const char first = s_[i_++];
    if (first == '0') {
      if (digit(peek())) return peek_error("invalid number");
    } else if (first >= '1' && first <= '9') {
      while (digit(peek())) ++i_;
    } else {
      return error("invalid number");
    }
    if (peek() == '.') {
      ++i_;
      if (!digit(peek())) return peek_error(peek() == -1 ? "EOF while parsing a value" : "invalid number");
      while (digit(peek())) ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (i_ >= s_.size()) return error("EOF while parsing a value");
      if (!digit(peek())) {
        ++i_;
        return error("invalid number");
      }
      std::int64_t exp = 0;
      while (digit(peek())) {
        exp = exp * 10 + (s_[i_++] - '0');
        // Exponents beyond i32 are refused; serde_json refuses them too, except that it reads a zero or a
        // negative exponent as 0 (texts no exchange sends).
        if (exp > INT32_MAX) return error("number out of range");
      }
    }
    return true;
  }

  int hex4(std::uint32_t& out) {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return error("EOF while parsing a string"), -1;
    }
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_ + static_cast<std::size_t>(k)];
      int v = -1;
      if (c >= '0' && c <= '9') v = c - '0';
      if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      if (v < 0) {
        i_ += 4;
        return error("invalid escape"), -1;
      }
      out = out * 16 + static_cast<std::uint32_t>(v);
    }
    i_ += 4;
    return 0;
  }

  bool unicode_escape() {
    std::uint32_t n = 0;
    if (hex4(n) < 0) return false;
    if (n >= 0xdc00 && n <= 0xdfff) return error("lone leading surrogate in hex escape");
    if (n < 0xd800 || n > 0xdbff) return true;
    if (i_ >= s_.size()) return error("EOF while parsing a string");
    if (s_[i_] != '\\') {
      ++i_;
      return error("unexpected end of hex escape");
    }
    ++i_;
    if (i_ >= s_.size()) return error("EOF while parsing a string");
    if (s_[i_] != 'u') {
      ++i_;
      return error("unexpected end of hex escape");
    }
    ++i_;
    std::uint32_t n2 = 0;
    if (hex4(n2) < 0) return false;
    if (n2 < 0xdc00 || n2 > 0xdfff) return error("lone leading surrogate in hex escape");
    return true;
  }

  // After the opening quote.
  bool string() {
    const std::size_t start = i_;
    for (;;) {
      if (i_ >= s_.size()) return error("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        if (!valid_utf8(s_.substr(start, i_ - 1 - start))) return error("invalid unicode code point");
        return true;
      }
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) return error("EOF while parsing a string");
        const char e = s_[i_++];
        switch (e) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
          case 'u':
            if (!unicode_escape()) return false;
            break;
          default: return error("invalid escape");
        }
        continue;
      }
      if (c < 0x20) {
        ++i_;
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      ++i_;
    }
  }

  static bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
      const auto b0 = static_cast<unsigned char>(s[i]);
      if (b0 < 0x80) {
        ++i;
        continue;
      }
      std::size_t len = 0;
      std::uint32_t cp = 0;
      std::uint32_t min = 0;
      if (b0 >= 0xc2 && b0 <= 0xdf) {
        len = 2, cp = b0 & 0x1f, min = 0x80;
      } else if (b0 >= 0xe0 && b0 <= 0xef) {
        len = 3, cp = b0 & 0x0f, min = 0x800;
      } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
      } else {
        return false;
      }
      if (i + len > s.size()) return false;
      for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3f);
      }
      if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
      i += len;
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 128;
  Error err_;
};

}  // namespace

Error syntax_error(std::string_view input, std::string_view fallback) {
  Checker checker{input};
  if (!checker.run()) return checker.take();
  return Error::syntax(std::string{fallback}, Category::Syntax, 0, 0);
}

}  // namespace zt_core::json::detail
