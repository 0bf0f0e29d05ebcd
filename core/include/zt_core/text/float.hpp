// The three text forms of a 64-bit float used across the system, all from the shortest digits that read back as
// the same double:
//   json     serde_json's number text: "1.0", "0.1", "1e16", "1e-7", "1.5e300"; non-finite has none (null)
//   display  Rust's {} : never an exponent, no ".0" on integral values: "1", "0.0000001", "inf", "-inf", "NaN"
//   debug    Rust's {:?}: "1.0", "0.0001", "1e-5", "1e16", "-0.0", "inf", "NaN"
#pragma once

#include <string>

namespace zt_core::text {

// Appends serde_json's text of a finite value (callers write null for a non-finite one); for a non-finite value
// it appends "NaN", "inf" or "-inf" as ryu does.
void append_json_float(std::string& out, double value);
void append_display_float(std::string& out, double value);
void append_debug_float(std::string& out, double value);
// Rust's {:?} of an f32: the shortest digits that read back as the same float.
void append_debug_float(std::string& out, float value);

[[nodiscard]] std::string json_float(double value);
[[nodiscard]] std::string display_float(double value);
[[nodiscard]] std::string debug_float(double value);

}  // namespace zt_core::text
