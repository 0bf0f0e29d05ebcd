// Compact JSON output in serde_json's format: no white space, strings escaped as serde_json escapes them,
// floats in JSON float text (shortest round trip, "1.0", exponent outside 1e-5 … 1e16) and non-finite floats
// as null. Field writers (`write_with`) receive a Writer positioned at the field's value.
//
//   std::string out;
//   json::Writer w{out};
//   w.begin_object(); w.key("qty"); w.f64(2.0); w.end_object();   // {"qty":2.0}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zt_core::json {

class Writer {
 public:
  explicit Writer(std::string& out) : out_{out} {}

  void null() {
    separate();
    out_ += "null";
  }
  void boolean(bool b) {
    separate();
    out_ += b ? "true" : "false";
  }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void u128(unsigned __int128 v);
  void i128(__int128 v);
  void f64(double v);
  void string(std::string_view s);
  // Text that is already JSON, written as it is.
  void raw(std::string_view json) {
    separate();
    out_ += json;
  }

  void begin_object() {
    separate();
    out_ += '{';
    first_ = true;
  }
  void key(std::string_view name);
  void end_object() {
    out_ += '}';
    first_ = false;
  }
  void begin_array() {
    separate();
    out_ += '[';
    first_ = true;
  }
  void end_array() {
    out_ += ']';
    first_ = false;
  }

  std::string& out() noexcept { return out_; }

 private:
  void separate() {
    if (after_key_) {
      after_key_ = false;
    } else if (!first_) {
      out_ += ',';
    }
    first_ = false;
  }

  std::string& out_;
  bool first_ = true;
  bool after_key_ = false;
};

// Appends `s` as a JSON string literal with serde_json's escapes.
void append_json_string(std::string& out, std::string_view s);

}  // namespace zt_core::json
