// Signatures and digests computed the way the exchanges compute them, with OpenSSL's one-shot functions and a
// hex and Base64 encoding of their own, never with the code under test. Fakes recompute a request's signature
// with these; known-answer tests compare the signers against them.
//
//   EXPECT_EQ(header("x-bapi-sign"), zt_testing::hmac_sha256_hex(secret, timestamp + key + window + query));
#pragma once

#include <string>
#include <string_view>

namespace zt_testing {

// HMAC-SHA256 and HMAC-SHA512, as lower-case hex (Bybit, Binance, Gate.io) or Base64 (OKX, KuCoin).
[[nodiscard]] std::string hmac_sha256_hex(std::string_view key, std::string_view text);
[[nodiscard]] std::string hmac_sha256_base64(std::string_view key, std::string_view text);
[[nodiscard]] std::string hmac_sha512_hex(std::string_view key, std::string_view text);
// SHA-512 of a body as lower-case hex (Gate.io's payload hash).
[[nodiscard]] std::string sha512_hex(std::string_view text);
// Standard Base64 with padding.
[[nodiscard]] std::string base64(std::string_view bytes);

}  // namespace zt_testing
