// Which bytes RFC 3986 lets stand as they are in a path or a query: what the URI builder checks before it builds
// a target and what the HTTP client checks before it sends one without a full parse. And RFC 9110's token bytes,
// which header names are made of.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zt_core::client::detail {

// By byte value: the ASCII letters and digits, and the bytes of `extra`. The RFC alphabets below start there.
constexpr std::array<bool, 256> alphanumerics_and(std::string_view extra) {
  std::array<bool, 256> table{};
  for (unsigned char c = '0'; c <= '9'; ++c) table[c] = true;
  for (unsigned char c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (unsigned char c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (unsigned char c : extra) table[c] = true;
  return table;
}

// pchar without the percent sign: unreserved, sub-delims, ":" and "@".
inline constexpr std::array<bool, 256> kPlainPchar = alphanumerics_and("-._~!$&'()*+,;=:@");

// RFC 9110 tchar: the bytes of header names and methods.
inline constexpr std::array<bool, 256> kTokenChars = alphanumerics_and("!#$%&'*+-.^_`|~");

inline bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Offset of the first byte that may not stand in a path (extra = "/") or a query (extra = "/?"), counting a "%"
// not followed by two hexadecimal digits; npos when every byte may.
inline std::size_t first_refused(std::string_view text, std::string_view extra) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2])) return i;
      i += 2;
      continue;
    }
    if (!kPlainPchar[static_cast<unsigned char>(c)] && extra.find(c) == std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

}  // namespace zt_core::client::detail
