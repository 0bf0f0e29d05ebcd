// Compact JSON output with serde_json's number and string forms.
#include "zt_core/json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "text/word_scan.hpp"

namespace zt_core::json {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    // Keys, ids and numbers' text rarely hold anything to escape: they are passed over eight bytes at a time.
    if (i + 8 <= s.size()) {
      using namespace text::detail;
      const std::uint64_t word = load_word(s.data() + i);
      if (!has_byte_below(word, 0x20) && !has_byte(word, '"') && !has_byte(word, '\\')) {
        i += 8;
        continue;
      }
    }
    const std::size_t stop = std::min(i + 8, s.size());
    for (; i < stop; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out.append(s.data() + run, i - run);
      run = i + 1;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void Writer::u64(std::uint64_t v) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::u128(unsigned __int128 v) {
  separate();
  text::detail::append_u128(out_, v);
}

void Writer::i128(__int128 v) {
  separate();
  text::detail::append_i128(out_, v);
}

void Writer::f64(double v) {
  separate();
  if (std::isfinite(v)) {
    text::append_json_float(out_, v);
  } else {
    out_ += "null";
  }
}

void Writer::string(std::string_view s) {
  separate();
  append_json_string(out_, s);
}

void Writer::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
}

}  // namespace zt_core::json
