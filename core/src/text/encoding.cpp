// Hexadecimal, Base64 (OpenSSL's block encoder behind a strict check) and percent-encoding.
#include "zt_core/text/encoding.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace zt_core::text {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// The 6-bit value of a Base64 character, or -1.
int sextet(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_unreserved(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

Error bad_base64(std::string_view why, std::size_t at) {
  return Error{fmt::format("invalid Base64: {} at offset {}", why, at)};
}

}  // namespace

std::string to_hex(std::string_view bytes) {
  std::string out(bytes.size() * 2, '\0');
  char* digit = out.data();
  for (unsigned char b : bytes) {
    *digit++ = kLowerHex[b >> 4];
    *digit++ = kLowerHex[b & 0x0f];
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(bad_base64("the length is not a multiple of four", text.size()));
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_end = text.size() - padding;
  for (std::size_t i = 0; i < data_end; ++i)
    if (sextet(text[i]) < 0)
      return std::unexpected(bad_base64(text[i] == '=' ? "padding before the end" : "a character outside the alphabet", i));
  // The bits a padded group leaves over must be zero, or two texts would decode to the same bytes.
  if (padding == 1 && (sextet(text[data_end - 1]) & 0x03) != 0)
    return std::unexpected(bad_base64("non-zero padding bits", data_end - 1));
  if (padding == 2 && (sextet(text[data_end - 1]) & 0x0f) != 0)
    return std::unexpected(bad_base64("non-zero padding bits", data_end - 1));
  std::string out(text.size() / 4 * 3, '\0');
  if (text.empty()) return out;
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0) return std::unexpected(bad_base64("undecodable text", 0));
  // The block decoder counts the padding as zero bytes.
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('%');
    out.push_back(kUpperHex[c >> 4]);
    out.push_back(kUpperHex[c & 0x0f]);
  }
  return out;
}

}  // namespace zt_core::text
