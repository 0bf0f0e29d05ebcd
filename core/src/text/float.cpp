// Float texts: the shortest round-trip digits from std::to_chars, laid out as ryu (serde_json), Rust's Display
// or Rust's Debug lay them out.
#include "zt_core/text/float.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace zt_core::text {
namespace {

// value = 0.d1d2d3… × 10^point, with the digits shortest and without trailing zeros.
struct Digits {
  char buf[32];
  int len = 0;
  int point = 0;  // position of the decimal point relative to the first digit (ryu's kk)
  bool negative = false;
};

// The digits from std::to_chars in scientific notation.
template <class F>
Digits shortest_scientific(F value) {
  Digits d;
  d.negative = std::signbit(value);
  char sci[48];
  auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific);
  const char* p = sci;
  const char* end = res.ptr;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') d.buf[d.len++] = *p;
  }
  int exp = 0;
  if (p != end) std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exp);
  while (d.len > 1 && d.buf[d.len - 1] == '0') --d.len;
  d.point = exp + 1;
  return d;
}

// Usually from std::to_chars's plain overload, the one Decimal::from_double uses too: an order's quantity goes
// through both, and each overload carries a whole copy of the digit search in libstdc++, so sharing one keeps a
// candle's path shorter. It writes fixed or scientific notation, whichever is shorter, and both are read back
// here. Only a whole number of 2^53 or more is written out exactly in fixed notation, with more digits than the
// shortest: that one goes to the scientific overload.
template <class F>
Digits shortest(F value) {
  Digits d;
  d.negative = std::signbit(value);
  char text[48];
  const char* const end = std::to_chars(text, text + sizeof text, std::fabs(value)).ptr;
  const char* p = text;
  int before_point = -1;  // digits before the '.', once seen
  int leading_zeros = 0;
  int digits = 0;
  for (; p != end && *p != 'e'; ++p) {
    if (*p == '.') {
      before_point = digits;
      continue;
    }
    ++digits;
    if (d.len == 0 && *p == '0') {
      ++leading_zeros;
      continue;
    }
    d.buf[d.len++] = *p;
  }
  if (before_point < 0) {
    if (p == end && std::fabs(value) >= 0x1p53) return shortest_scientific(value);
    before_point = digits;
  }
  int exp = 0;
  if (p != end) std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exp);
  while (d.len > 1 && d.buf[d.len - 1] == '0') --d.len;
  if (d.len == 0) {  // zero: one digit, as 0e0
    d.buf[d.len++] = '0';
    d.point = 1;
    return d;
  }
  d.point = before_point + exp - leading_zeros;
  return d;
}

void append_zeros(std::string& out, int n) {
  if (n > 0) out.append(static_cast<std::size_t>(n), '0');
}

void append_exponent(std::string& out, int e) {
  char buf[8];
  auto res = std::to_chars(buf, buf + sizeof buf, e);
  out.append(buf, res.ptr);
}

// Plain decimal notation; at least `min_frac` digits after the point.
void append_plain(std::string& out, const Digits& d, int min_frac) {
  if (d.point <= 0) {
    out += "0.";
    append_zeros(out, -d.point);
    out.append(d.buf, static_cast<std::size_t>(d.len));
  } else if (d.point >= d.len) {
    out.append(d.buf, static_cast<std::size_t>(d.len));
    append_zeros(out, d.point - d.len);
    if (min_frac > 0) {
      out += '.';
      append_zeros(out, min_frac);
    }
  } else {
    out.append(d.buf, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.buf + d.point, static_cast<std::size_t>(d.len - d.point));
  }
}

// "d.ddde±x" without a '+' and without padding, as both ryu and Rust write it.
void append_scientific(std::string& out, const Digits& d) {
  out += d.buf[0];
  if (d.len > 1) {
    out += '.';
    out.append(d.buf + 1, static_cast<std::size_t>(d.len - 1));
  }
  out += 'e';
  append_exponent(out, d.point - 1);
}

bool append_non_finite(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
  } else {
    return false;
  }
  return true;
}

template <class F>
void append_debug(std::string& out, F value) {
  if (append_non_finite(out, static_cast<double>(value))) return;
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  const Digits d = shortest(value);
  if (d.negative) out += '-';
  const F a = std::fabs(value);
  if (a >= static_cast<F>(1e16) || a < static_cast<F>(1e-4)) {
    append_scientific(out, d);
  } else {
    append_plain(out, d, 1);
  }
}

}  // namespace

void append_json_float(std::string& out, double value) {
  if (append_non_finite(out, value)) return;
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  const Digits d = shortest(value);
  if (d.negative) out += '-';
  // ryu's layout: plain up to 16 integer digits and down to 0.0000x, exponent form elsewhere.
  if (d.point >= d.len && d.point <= 16) {
    out.append(d.buf, static_cast<std::size_t>(d.len));
    append_zeros(out, d.point - d.len);
    out += ".0";
  } else if (d.point > 0 && d.point <= 16) {
    append_plain(out, d, 0);
  } else if (d.point > -5 && d.point <= 0) {
    append_plain(out, d, 0);
  } else {
    append_scientific(out, d);
  }
}

void append_display_float(std::string& out, double value) {
  if (append_non_finite(out, value)) return;
  if (value == 0) {
    out += std::signbit(value) ? "-0" : "0";
    return;
  }
  const Digits d = shortest(value);
  if (d.negative) out += '-';
  append_plain(out, d, 0);
}

void append_debug_float(std::string& out, double value) { append_debug(out, value); }
void append_debug_float(std::string& out, float value) { append_debug(out, value); }

std::string json_float(double value) {
  std::string out;
  append_json_float(out, value);
  return out;
}

std::string display_float(double value) {
  std::string out;
  append_display_float(out, value);
  return out;
}

std::string debug_float(double value) {
  std::string out;
  append_debug_float(out, value);
  return out;
}

}  // namespace zt_core::text
