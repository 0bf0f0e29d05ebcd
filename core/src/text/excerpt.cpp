// Bounded quotations of outside values.
#include "zt_core/text/excerpt.hpp"

#include "zt_core/text/debug.hpp"

namespace zt_core::text {

std::string_view first_chars(std::string_view s, std::size_t count) noexcept {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < s.size() && seen < count; ++seen) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

void append_excerpt(std::string& out, std::string_view s, Quotes quotes, std::size_t limit) {
  // A text of at most `limit` bytes holds at most `limit` characters: whole without counting.
  const std::string_view shown = s.size() <= limit ? s : first_chars(s, limit);
  switch (quotes) {
    case Quotes::Debug: append_debug_str(out, shown); break;
    case Quotes::Backticks:
      out += '`';
      out += shown;
      out += '`';
      break;
    case Quotes::None: out += shown; break;
  }
  if (shown.size() == s.size()) return;
  out += "... (";
  out += std::to_string(s.size());
  out += " bytes in all)";
}

std::string excerpt(std::string_view s, Quotes quotes, std::size_t limit) {
  std::string out;
  append_excerpt(out, s, quotes, limit);
  return out;
}

std::string unquoted_excerpt(std::string_view s) { return excerpt(s, Quotes::None); }

}  // namespace zt_core::text
