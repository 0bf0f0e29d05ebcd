// The reference signers on OpenSSL's one-shot HMAC, digest and Base64 block encoder.
#include "zt_testing/reference_signers.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace zt_testing {

namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::string raw_hmac(const EVP_MD* digest, std::string_view key, std::string_view text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(digest, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
           text.size(), out, &size) == nullptr)
    throw std::runtime_error("HMAC failed");
  return std::string{reinterpret_cast<const char*>(out), size};
}

std::string hex(std::string_view bytes) {
  return hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

std::string hmac_sha256_hex(std::string_view key, std::string_view text) {
  return hex(raw_hmac(EVP_sha256(), key, text));
}

std::string hmac_sha256_base64(std::string_view key, std::string_view text) {
  return base64(raw_hmac(EVP_sha256(), key, text));
}

std::string hmac_sha512_hex(std::string_view key, std::string_view text) {
  return hex(raw_hmac(EVP_sha512(), key, text));
}

std::string sha512_hex(std::string_view text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), out, &size, EVP_sha512(), nullptr) != 1)
    throw std::runtime_error("SHA-512 failed");
  return hex(out, size);
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace zt_testing
