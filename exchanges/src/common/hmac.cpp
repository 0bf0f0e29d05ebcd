// HMAC-SHA256 over OpenSSL 3's EVP_MAC. The keyed context is duplicated per digest, which only reads the
// original, so one key serves every request of a client at once without a lock.
#include "zt_exchanges/common/hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace zt_exchanges::common {

namespace {

std::string openssl_error(std::string_view what) {
  std::string text{what};
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

}  // namespace

void HmacSha256::Free::operator()(EVP_MAC_CTX* ctx) const noexcept { EVP_MAC_CTX_free(ctx); }

HmacSha256::HmacSha256(std::string_view key) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) {
    init_error_ = openssl_error("OpenSSL offers no HMAC");
    return;
  }
  std::unique_ptr<EVP_MAC_CTX, Free> ctx{EVP_MAC_CTX_new(mac)};
  EVP_MAC_free(mac);  // the context holds its own reference
  if (!ctx) {
    init_error_ = openssl_error("cannot create an HMAC context");
    return;
  }
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                               OSSL_PARAM_construct_end()};
  // A null key would mean "keep the previous key"; an empty key must still be a key.
  static const unsigned char kEmpty = 0;
  const auto* bytes = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_MAC_init(ctx.get(), bytes, key.size(), params) != 1) {
    init_error_ = openssl_error("cannot key HMAC-SHA256");
    return;
  }
  keyed_ = std::move(ctx);
}

zt_core::Result<HmacSha256::Digest> HmacSha256::digest(std::string_view message) const {
  if (!keyed_) return zt_core::fail(init_error_);
  std::unique_ptr<EVP_MAC_CTX, Free> ctx{EVP_MAC_CTX_dup(keyed_.get())};
  if (!ctx) return zt_core::fail(openssl_error("cannot copy the HMAC-SHA256 context"));
  Digest out{};
  std::size_t written = 0;
  if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != out.size())
    return zt_core::fail(openssl_error("HMAC-SHA256 failed"));
  return out;
}

zt_core::Result<std::string> HmacSha256::hex_digest(std::string_view message) const {
  auto raw = digest(message);
  if (!raw) return std::unexpected(raw.error());
  return to_hex(raw->data(), raw->size());
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace zt_exchanges::common
