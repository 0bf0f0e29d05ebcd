// HMAC over OpenSSL 3's EVP digests and SHA-512 over EVP_Digest. The keyed states are copied per tag, which only
// reads the originals, so one key serves every request of a client at once.
#include "zt_core/crypto/mac.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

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

const EVP_MD* digest_of(Mac::Algorithm algorithm) { return algorithm == Mac::Sha256 ? EVP_sha256() : EVP_sha512(); }

// The larger block of the two digests (SHA-512's, 128 bytes).
constexpr std::size_t kMaxBlock = 128;

}  // namespace

// HMAC (RFC 2104) as two hash states keyed once: the inner after the key XOR ipad, the outer after the key XOR
// opad. A tag copies them into a context its thread keeps: duplicating an EVP_MAC context instead allocates and
// copies three digest contexts per tag, several times the work of the hash itself on an order's path.
struct Mac::Keyed {
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
  };
  using State = std::unique_ptr<EVP_MD_CTX, Free>;
  State inner;
  State outer;
};

Mac::Mac(Algorithm algorithm, std::string_view key) : algorithm_{algorithm} {
  const EVP_MD* md = digest_of(algorithm);
  const auto block = static_cast<std::size_t>(EVP_MD_get_block_size(md));
  // A key longer than the block is replaced by its digest; a shorter one is padded with zeros.
  std::array<unsigned char, kMaxBlock> padded{};
  if (key.size() > block) {
    unsigned int written = 0;
    if (EVP_Digest(key.data(), key.size(), padded.data(), &written, md, nullptr) != 1) {
      init_error_ = openssl_error(fmt::format("cannot key HMAC-{}", name_of(algorithm)));
      return;
    }
  } else {
    std::copy(key.begin(), key.end(), padded.begin());
  }
  auto keyed = std::make_shared<Keyed>();
  std::array<unsigned char, kMaxBlock> pad{};
  const auto start = [&](Keyed::State& state, unsigned char mask) {
    for (std::size_t i = 0; i < block; ++i) pad[i] = padded[i] ^ mask;
    state.reset(EVP_MD_CTX_new());
    return state && EVP_DigestInit_ex2(state.get(), md, nullptr) == 1 &&
           EVP_DigestUpdate(state.get(), pad.data(), block) == 1;
  };
  const bool keyed_ok = start(keyed->inner, 0x36) && start(keyed->outer, 0x5c);
  OPENSSL_cleanse(padded.data(), padded.size());
  OPENSSL_cleanse(pad.data(), pad.size());
  if (!keyed_ok) {
    init_error_ = openssl_error(fmt::format("cannot key HMAC-{}", name_of(algorithm)));
    return;
  }
  keyed_ = std::move(keyed);
}

Result<std::string> Mac::digest(std::string_view message) const {
  if (!keyed_) return fail(init_error_);
  // Reused by every tag of this thread: copying a state into it replaces whatever it held.
  thread_local const Keyed::State work{EVP_MD_CTX_new()};
  unsigned char inner[EVP_MAX_MD_SIZE];
  unsigned int inner_size = 0;
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int written = 0;
  if (!work || EVP_MD_CTX_copy_ex(work.get(), keyed_->inner.get()) != 1 ||
      EVP_DigestUpdate(work.get(), message.data(), message.size()) != 1 ||
      EVP_DigestFinal_ex(work.get(), inner, &inner_size) != 1 ||
      EVP_MD_CTX_copy_ex(work.get(), keyed_->outer.get()) != 1 ||
      EVP_DigestUpdate(work.get(), inner, inner_size) != 1 ||
      EVP_DigestFinal_ex(work.get(), reinterpret_cast<unsigned char*>(out.data()), &written) != 1)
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
