// Fixed-width unsigned integer that holds Decimal's exact intermediate values (full products, aligned sums,
// dividends scaled by up to 10^57) before they are rounded back to 96 bits. Not a general big-number type.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace zt_core::utils::detail {

__extension__ using u128 = unsigned __int128;

class WideUint {
 public:
  // 384 bits: a 96-bit coefficient times 10^57 (the largest scaling Decimal needs) takes at most 286.
  static constexpr int kLimbs = 12;

  constexpr WideUint() = default;
  constexpr explicit WideUint(u128 value) {
    for (int i = 0; i < 4; ++i) limb_[i] = static_cast<std::uint32_t>(value >> (32 * i));
  }

  constexpr bool is_zero() const noexcept {
    for (auto l : limb_)
      if (l != 0) return false;
    return true;
  }
  constexpr bool is_odd() const noexcept { return (limb_[0] & 1U) != 0; }
  // Number of limbs up to the highest non-zero one.
  constexpr int used() const noexcept {
    int n = kLimbs;
    while (n > 0 && limb_[n - 1] == 0) --n;
    return n;
  }
  constexpr int bit_length() const noexcept {
    const int n = used();
    return n == 0 ? 0 : 32 * (n - 1) + std::bit_width(limb_[n - 1]);
  }
  constexpr bool fits_bits(int bits) const noexcept { return bit_length() <= bits; }
  // The low 128 bits; callers check fits_bits(128) first.
  constexpr u128 low_u128() const noexcept {
    u128 v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 32) | limb_[i];
    return v;
  }

  constexpr void mul_small(std::uint32_t factor) noexcept {
    std::uint64_t carry = 0;
    for (auto& l : limb_) {
      const std::uint64_t t = std::uint64_t{l} * factor + carry;
      l = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
  }
  constexpr void add_small(std::uint32_t value) noexcept {
    std::uint64_t carry = value;
    for (int i = 0; i < kLimbs && carry != 0; ++i) {
      const std::uint64_t t = std::uint64_t{limb_[i]} + carry;
      limb_[i] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
  }
  // Divides in place and returns the remainder.
  constexpr std::uint32_t divmod_small(std::uint32_t divisor) noexcept {
    std::uint64_t rem = 0;
    for (int i = used() - 1; i >= 0; --i) {
      const std::uint64_t cur = (rem << 32) | limb_[i];
      limb_[i] = static_cast<std::uint32_t>(cur / divisor);
      rem = cur % divisor;
    }
    return static_cast<std::uint32_t>(rem);
  }
  constexpr void mul_pow10(int exponent) noexcept {
    for (; exponent >= 9; exponent -= 9) mul_small(1'000'000'000U);
    std::uint32_t rest = 1;
    for (; exponent > 0; --exponent) rest *= 10;
    if (rest != 1) mul_small(rest);
  }

  constexpr void add(const WideUint& other) noexcept {
    std::uint64_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
      const std::uint64_t t = std::uint64_t{limb_[i]} + other.limb_[i] + carry;
      limb_[i] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
  }
  // Requires *this >= other.
  constexpr void sub(const WideUint& other) noexcept {
    std::int64_t borrow = 0;
    for (int i = 0; i < kLimbs; ++i) {
      const std::int64_t t = std::int64_t{limb_[i]} - other.limb_[i] - borrow;
      limb_[i] = static_cast<std::uint32_t>(t);
      borrow = t < 0 ? 1 : 0;
    }
  }

  static constexpr WideUint mul(const WideUint& a, const WideUint& b) noexcept {
    WideUint out;
    const int na = a.used();
    const int nb = b.used();
    for (int i = 0; i < na; ++i) {
      std::uint64_t carry = 0;
      for (int j = 0; j < nb && i + j < kLimbs; ++j) {
        const std::uint64_t t = std::uint64_t{a.limb_[i]} * b.limb_[j] + out.limb_[i + j] + carry;
        out.limb_[i + j] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
      }
      if (i + nb < kLimbs) out.limb_[i + nb] = static_cast<std::uint32_t>(carry);
    }
    return out;
  }

  static constexpr int compare(const WideUint& a, const WideUint& b) noexcept {
    for (int i = kLimbs - 1; i >= 0; --i)
      if (a.limb_[i] != b.limb_[i]) return a.limb_[i] < b.limb_[i] ? -1 : 1;
    return 0;
  }

  // quotient = dividend / divisor, remainder = dividend % divisor (Knuth, TAOCP vol. 2, 4.3.1, algorithm D).
  // Requires a non-zero divisor.
  static constexpr void divmod(const WideUint& dividend, const WideUint& divisor, WideUint& quotient,
                               WideUint& remainder) noexcept {
    quotient = WideUint{};
    remainder = WideUint{};
    const int n = divisor.used();
    const int m = dividend.used();
    if (compare(dividend, divisor) < 0) {
      remainder = dividend;
      return;
    }
    if (n == 1) {
      quotient = dividend;
      remainder.limb_[0] = quotient.divmod_small(divisor.limb_[0]);
      return;
    }
    // Normalise so that the divisor's top limb has its high bit set; the dividend gets one extra limb.
    const int shift = std::countl_zero(divisor.limb_[n - 1]);
    std::array<std::uint32_t, kLimbs> vn{};
    std::array<std::uint32_t, kLimbs + 1> un{};
    for (int i = n - 1; i > 0; --i)
      vn[i] = shift == 0 ? divisor.limb_[i]
                         : (divisor.limb_[i] << shift) | (divisor.limb_[i - 1] >> (32 - shift));
    vn[0] = divisor.limb_[0] << shift;
    un[m] = shift == 0 ? 0 : dividend.limb_[m - 1] >> (32 - shift);
    for (int i = m - 1; i > 0; --i)
      un[i] = shift == 0 ? dividend.limb_[i]
                         : (dividend.limb_[i] << shift) | (dividend.limb_[i - 1] >> (32 - shift));
    un[0] = dividend.limb_[0] << shift;

    constexpr std::uint64_t kBase = std::uint64_t{1} << 32;
    for (int j = m - n; j >= 0; --j) {
      const std::uint64_t top = (std::uint64_t{un[j + n]} << 32) | un[j + n - 1];
      std::uint64_t qhat = top / vn[n - 1];
      std::uint64_t rhat = top % vn[n - 1];
      while (qhat >= kBase || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
        --qhat;
        rhat += vn[n - 1];
        if (rhat >= kBase) break;
      }
      // Multiply and subtract qhat * divisor from the current window of the dividend.
      std::int64_t borrow = 0;
      for (int i = 0; i < n; ++i) {
        const std::uint64_t p = qhat * vn[i];
        const std::int64_t t = std::int64_t{un[i + j]} - borrow - static_cast<std::int64_t>(p & 0xFFFF'FFFFU);
        un[i + j] = static_cast<std::uint32_t>(t);
        borrow = static_cast<std::int64_t>(p >> 32) - (t >> 32);
      }
      const std::int64_t t = std::int64_t{un[j + n]} - borrow;
      un[j + n] = static_cast<std::uint32_t>(t);
      if (t < 0) {
        // qhat was one too large (rare): add the divisor back.
        --qhat;
        std::uint64_t carry = 0;
        for (int i = 0; i < n; ++i) {
          const std::uint64_t s = std::uint64_t{un[i + j]} + vn[i] + carry;
          un[i + j] = static_cast<std::uint32_t>(s);
          carry = s >> 32;
        }
        un[j + n] = static_cast<std::uint32_t>(un[j + n] + carry);
      }
      quotient.limb_[j] = static_cast<std::uint32_t>(qhat);
    }
    for (int i = 0; i < n; ++i)
      remainder.limb_[i] = shift == 0 ? un[i] : (un[i] >> shift) | (un[i + 1] << (32 - shift));
  }

 private:
  std::array<std::uint32_t, kLimbs> limb_{};  // least significant first
};

// 10^exponent for exponent 0..115 (10^115 still fits 384 bits).
const WideUint& wide_pow10(int exponent) noexcept;

}  // namespace zt_core::utils::detail
