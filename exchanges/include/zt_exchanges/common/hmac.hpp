// HMAC-SHA256 through OpenSSL's EVP_MAC, keyed once and shared read-only by concurrent requests. The key lives
// only inside OpenSSL's context (wiped when freed); this object has no text form, so it never reaches a log.
//
//   HmacSha256 mac{secret};
//   auto signature = mac.hex_digest(payload);   // 64 lower-case hex digits
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "zt_core/error.hpp"

namespace zt_exchanges::common {

class HmacSha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  // Any key is valid, the empty key included.
  explicit HmacSha256(std::string_view key);

  // Fails only when OpenSSL cannot provide HMAC-SHA256 (a broken installation).
  [[nodiscard]] zt_core::Result<Digest> digest(std::string_view message) const;
  // The digest as lower-case hexadecimal, high nibble first.
  [[nodiscard]] zt_core::Result<std::string> hex_digest(std::string_view message) const;

 private:
  struct Free {
    void operator()(EVP_MAC_CTX* ctx) const noexcept;
  };
  std::unique_ptr<EVP_MAC_CTX, Free> keyed_;  // initialised with the key; each digest works on a copy
  std::string init_error_;                   // why keyed_ is missing
};

// Lower-case hexadecimal of `bytes`.
[[nodiscard]] std::string to_hex(const unsigned char* bytes, std::size_t size);

}  // namespace zt_exchanges::common
