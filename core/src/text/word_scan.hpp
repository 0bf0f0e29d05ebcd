// Tests on eight bytes of text at once, for scans that pass over long runs of ordinary bytes and look at single
// bytes only in a word that holds one of interest. Each test tells exactly whether the word holds such a byte,
// not which one it is.
#pragma once

#include <cstdint>
#include <cstring>

namespace zt_core::text::detail {

inline constexpr std::uint64_t kEachByte = 0x0101010101010101;
inline constexpr std::uint64_t kEachHighBit = 0x8080808080808080;

// The eight bytes from `at`, in memory order.
inline std::uint64_t load_word(const char* at) noexcept {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether a byte of `word` is below `limit` (at most 0x80).
constexpr bool has_byte_below(std::uint64_t word, unsigned char limit) noexcept {
  return ((word - kEachByte * limit) & ~word & kEachHighBit) != 0;
}

// Whether a byte of `word` is `value`.
constexpr bool has_byte(std::uint64_t word, unsigned char value) noexcept {
  return has_byte_below(word ^ (kEachByte * value), 1);
}

}  // namespace zt_core::text::detail
