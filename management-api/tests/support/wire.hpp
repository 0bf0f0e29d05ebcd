// Protobuf wire bytes written by hand, so tests can build the malformed inputs no encoder produces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace management::testing {

inline std::string varint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
  return out;
}

inline std::string key(std::uint32_t field, std::uint32_t wire_type) { return varint((field << 3) | wire_type); }

// A length-delimited field: key, length, payload.
inline std::string delimited(std::uint32_t field, std::string_view payload) {
  return key(field, 2) + varint(payload.size()) + std::string{payload};
}

}  // namespace management::testing
