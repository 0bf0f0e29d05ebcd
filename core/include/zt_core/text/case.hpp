#pragma once
#include <string>
#include <string_view>

namespace zt_core::text {

// ASCII case mapping for exchange names, symbols and enum spellings, which are ASCII. The C library's mapping
// follows the process locale, and the Python interpreter sets that from the environment.
inline std::string ascii_lower(std::string_view text) {
  std::string out{text};
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline std::string ascii_upper(std::string_view text) {
  std::string out{text};
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace zt_core::text
