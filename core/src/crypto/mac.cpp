// HMAC over OpenSSL's SHA-2 block functions and SHA-512 over EVP_Digest. The keyed states are plain structures
// copied per tag, which only reads the originals, so one key serves every request of a client at once.
//
// The SHA256_* / SHA512_* functions are marked deprecated in OpenSSL 3 but kept, with the same assembly (SHA
// extensions included) behind them. They are used on purpose: copying an EVP digest context goes through the
// provider, which allocates, copies, wipes and frees a state per copy, and two copies per tag cost several times
// the hash itself on an order's path.
#include "zt_core/crypto/mac.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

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

// One digest's block functions over its own state type.
template <class StateType, std::size_t Block, std::size_t Size, auto Init, auto Update, auto Final, auto Once>
struct Hash {
  using State = StateType;
  static constexpr std::size_t kBlock = Block;
  static constexpr std::size_t kSize = Size;
  static constexpr auto init = Init;
  static constexpr auto update = Update;
  static constexpr auto final = Final;
  static constexpr auto once = Once;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
using Sha256Hash = Hash<SHA256_CTX, SHA256_CBLOCK, SHA256_DIGEST_LENGTH, SHA256_Init, SHA256_Update, SHA256_Final,
                        SHA256>;
using Sha512Hash = Hash<SHA512_CTX, SHA512_CBLOCK, SHA512_DIGEST_LENGTH, SHA512_Init, SHA512_Update, SHA512_Final,
                        SHA512>;
#pragma GCC diagnostic pop

// HMAC (RFC 2104) as two hash states keyed once: the inner after the key XOR ipad, the outer after the key XOR
// opad. A tag works on copies of them on its own stack, wiped before it returns.
template <typename Hash>
struct KeyedStates {
  typename Hash::State inner;
  typename Hash::State outer;

  bool key(std::string_view key) {
    std::array<unsigned char, Hash::kBlock> padded{};
    bool ok = true;
    // A key longer than the block is replaced by its digest; a shorter one is padded with zeros.
    if (key.size() > Hash::kBlock)
      ok = Hash::once(reinterpret_cast<const unsigned char*>(key.data()), key.size(), padded.data()) != nullptr;
    else
      std::copy(key.begin(), key.end(), padded.begin());
    std::array<unsigned char, Hash::kBlock> pad{};
    const auto start = [&](typename Hash::State& state, unsigned char mask) {
      for (std::size_t i = 0; i < Hash::kBlock; ++i) pad[i] = padded[i] ^ mask;
      return Hash::init(&state) == 1 && Hash::update(&state, pad.data(), pad.size()) == 1;
    };
    ok = ok && start(inner, 0x36) && start(outer, 0x5c);
    OPENSSL_cleanse(padded.data(), padded.size());
    OPENSSL_cleanse(pad.data(), pad.size());
    return ok;
  }

  bool tag(std::string_view message, unsigned char* out) const {
    typename Hash::State work = inner;
    unsigned char inner_tag[Hash::kSize];
    bool ok = Hash::update(&work, message.data(), message.size()) == 1 && Hash::final(inner_tag, &work) == 1;
    work = outer;
    ok = ok && Hash::update(&work, inner_tag, sizeof inner_tag) == 1 && Hash::final(out, &work) == 1;
    OPENSSL_cleanse(&work, sizeof work);
    return ok;
  }

  ~KeyedStates() { OPENSSL_cleanse(this, sizeof *this); }
};

}  // namespace

struct Mac::Keyed {
  std::variant<KeyedStates<Sha256Hash>, KeyedStates<Sha512Hash>> states;
};

Mac::Mac(Algorithm algorithm, std::string_view key) : algorithm_{algorithm} {
  auto keyed = std::make_shared<Keyed>();
  if (algorithm == Sha512) keyed->states.emplace<KeyedStates<Sha512Hash>>();
  if (!std::visit([&](auto& states) { return states.key(key); }, keyed->states)) {
    init_error_ = openssl_error(fmt::format("cannot key HMAC-{}", name_of(algorithm)));
    return;
  }
  keyed_ = std::move(keyed);
}

Result<std::string> Mac::digest(std::string_view message) const {
  if (!keyed_) return fail(init_error_);
  std::string out;
  const bool ok = std::visit(
      [&]<typename Hash>(const KeyedStates<Hash>& states) {
        out.resize(Hash::kSize);
        return states.tag(message, reinterpret_cast<unsigned char*>(out.data()));
      },
      keyed_->states);
  if (!ok) return fail(openssl_error("HMAC failed"));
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
