// HMAC over OpenSSL 3's EVP_MAC and SHA-512 over EVP_Digest. The keyed context is duplicated per tag, which only
// reads the original, so one key serves every request of a client at once.
#include "zt_core/crypto/mac.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "zt_core/text/encoding.hpp"

namespace zt_core::crypto {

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

std::string_view name_of(Mac::Algorithm algorithm) { return algorithm == Mac::Sha256 ? "SHA256" : "SHA512"; }

}  // namespace

void Mac::Free::operator()(EVP_MAC_CTX* ctx) const noexcept { EVP_MAC_CTX_free(ctx); }

Mac::Mac(Algorithm algorithm, std::string_view key) : algorithm_{algorithm} {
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
  std::string digest_name{name_of(algorithm)};
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name.data(), 0),
                               OSSL_PARAM_construct_end()};
  // A null key would mean "keep the previous key"; an empty key must still be a key.
  static const unsigned char kEmpty = 0;
  const auto* bytes = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_MAC_init(ctx.get(), bytes, key.size(), params) != 1) {
    init_error_ = openssl_error("cannot key HMAC-" + digest_name);
    return;
  }
  keyed_ = std::shared_ptr<EVP_MAC_CTX>{ctx.release(), Free{}};
}

Result<std::string> Mac::digest(std::string_view message) const {
  if (!keyed_) return fail(init_error_);
  std::unique_ptr<EVP_MAC_CTX, Free> ctx{EVP_MAC_CTX_dup(keyed_.get())};
  if (!ctx) return fail(openssl_error("cannot copy the HMAC context"));
  std::string out(EVP_MAX_MD_SIZE, '\0');
  std::size_t written = 0;
  if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      EVP_MAC_final(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written, out.size()) != 1)
    return fail(openssl_error("HMAC failed"));
  out.resize(written);
  return out;
}

Result<std::string> Mac::hex(std::string_view message) const {
  auto tag = digest(message);
  if (!tag) return failed(tag);
  return text::to_hex(*tag);
}

Result<std::string> Mac::base64(std::string_view message) const {
  auto tag = digest(message);
  if (!tag) return failed(tag);
  return text::base64_encode(*tag);
}

Result<std::string> sha512_hex(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int written = 0;
  if (EVP_Digest(data.data(), data.size(), out, &written, EVP_sha512(), nullptr) != 1)
    return fail(openssl_error("SHA-512 failed"));
  return text::to_hex(std::string_view{reinterpret_cast<const char*>(out), written});
}

}  // namespace zt_core::crypto
