// Message authentication codes and digests over OpenSSL's SHA-2: one keyed Mac type for HMAC-SHA256 and
// HMAC-SHA512 with raw, hexadecimal and Base64 output, and SHA-512 as hexadecimal. The key lives only in the keyed
// hash states (wiped when the last copy of the Mac goes); a Mac has no text form, so it never reaches a log line.
//
//   const Mac mac{Mac::Sha256, secret};
//   auto signature = mac.hex(payload);      // 64 lower-case hex digits (Bybit, Binance family)
//   auto okx = mac.base64(prehash);         // 44 characters (OKX, KuCoin, Paradigm)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zt_core/error.hpp"

namespace zt_core::crypto {

class Mac {
 public:
  enum Algorithm : std::uint8_t { Sha256, Sha512 };

  // Any key is valid, the empty key included; a key longer than the block is hashed first, as HMAC prescribes.
  Mac(Algorithm algorithm, std::string_view key);

  // The raw tag (32 or 64 bytes). Keyed once; every call works on a copy of the keyed state in a context of its
  // thread, so one Mac serves any number of concurrent requests without a lock. Fails only when OpenSSL cannot
  // provide the algorithm (a broken installation).
  [[nodiscard]] Result<std::string> digest(std::string_view message) const;
  // The tag as lower-case hexadecimal, high nibble first.
  [[nodiscard]] Result<std::string> hex(std::string_view message) const;
  // The tag as standard Base64 with "=" padding.
  [[nodiscard]] Result<std::string> base64(std::string_view message) const;

  [[nodiscard]] Algorithm algorithm() const noexcept { return algorithm_; }

 private:
  struct Keyed;
  std::shared_ptr<const Keyed> keyed_;  // the hash states after the padded key; shared by copies, never changed
  std::string init_error_;              // why keyed_ is missing
  Algorithm algorithm_;
};

// SHA-512 of `data` as 128 lower-case hexadecimal digits (Gate.io signs the digest of the body).
[[nodiscard]] Result<std::string> sha512_hex(std::string_view data);

}  // namespace zt_core::crypto
