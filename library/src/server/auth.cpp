// RS256 token verification with OpenSSL's own signature check. The algorithm is ours, not the token's: a header
// asking for "none", HS256 or anything else is refused before any key is touched, so the public key can never be
// used as an HMAC secret.
#include "auth.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "zt_core/json/describe.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/text/encoding.hpp"

namespace kestrelia::server {

namespace {

struct TokenHeader {
  std::string alg;
  std::optional<std::string> typ;
  // Whether the header names extensions that must be understood. We understand none, so a "crit" of any value
  // (null and the empty list included, which are malformed) is refused.
  bool crit = false;
};

struct TokenPayload {
  std::optional<std::string> iss;
  std::optional<std::string> sub;
  std::optional<double> exp;
  std::optional<double> nbf;
  // A text or a list of texts; read only when an audience is configured.
  std::optional<zt_core::json::Value> aud;
};

// Present, whatever the value: a plain optional would read null as absent.
zt_core::json::Result<bool> present(zt_core::json::Node) { return true; }

}  // namespace

}  // namespace kestrelia::server

template <>
struct zt_core::json::Describe<kestrelia::server::TokenHeader> {
  using T = kestrelia::server::TokenHeader;
  static constexpr std::string_view name = "TokenHeader";
  static constexpr std::tuple fields{field("alg", &T::alg), field("typ", &T::typ),
                                     field("crit", &T::crit).read_with(kestrelia::server::present).default_if_missing()};
};

template <>
struct zt_core::json::Describe<kestrelia::server::TokenPayload> {
  using T = kestrelia::server::TokenPayload;
  static constexpr std::string_view name = "TokenPayload";
  static constexpr std::tuple fields{field("iss", &T::iss), field("sub", &T::sub), field("exp", &T::exp),
                                     field("nbf", &T::nbf), field("aud", &T::aud)};
};

namespace kestrelia::server {

namespace {

// Far more than any identity provider issues; a longer text is refused before it is decoded.
constexpr std::size_t kMaxTokenLength = 8192;
// Below this an RSA signature is forgeable in practice.
constexpr int kMinKeyBits = 2048;

Result<std::string> base64url_decode(std::string_view text) {
  std::string standard;
  standard.reserve(text.size() + 3);
  for (char c : text) {
    if (c == '+' || c == '/' || c == '=') return fail("not Base64url");
    standard += c == '-' ? '+' : c == '_' ? '/' : c;
  }
  if (standard.size() % 4 == 1) return fail("not Base64url");
  while (standard.size() % 4 != 0) standard += '=';
  return zt_core::text::base64_decode(standard);
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string{value};
}

// Environment files often hold a PEM key on one line with "\n" written out.
std::string unescape_newlines(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A PEM public key (SubjectPublicKeyInfo) or a certificate holding one, as identity providers publish either.
Result<PKey> read_public_key(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free};
  if (!bio) return fail("cannot read the public key");
  PKey key{PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free};
  if (!key) {
    (void)BIO_reset(bio.get());
    std::unique_ptr<X509, decltype(&X509_free)> certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                            X509_free};
    if (certificate) key.reset(X509_get_pubkey(certificate.get()));
  }
  if (!key) return fail("AUTH0_PUBLIC_KEY is not a PEM public key or certificate");
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return fail("AUTH0_PUBLIC_KEY is not an RSA key");
  if (EVP_PKEY_get_bits(key.get()) < kMinKeyBits) return fail("AUTH0_PUBLIC_KEY is shorter than 2048 bits");
  return key;
}

Result<> verify_rs256(std::string_view signed_part, const std::string& signature, EVP_PKEY* key) {
  // An RSA signature is exactly as long as the modulus.
  if (signature.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key))) return fail("bad signature");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
    return fail("cannot verify signatures");
  const int verified =
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size());
  if (verified != 1) return fail("bad signature");
  return {};
}

// "aud" is one text or a list of texts; the audience must be one of them.
bool names_audience(const std::optional<zt_core::json::Value>& aud, std::string_view audience) {
  const auto names = [&](const zt_core::json::Value& value) {
    return value.is_string() && value.as_string() == audience;
  };
  if (!aud) return false;
  if (aud->is_array()) return std::any_of(aud->as_array().begin(), aud->as_array().end(), names);
  return names(*aud);
}

Result<> check_claims(const TokenPayload& payload, const AuthSettings& settings,
                      std::chrono::system_clock::time_point now, std::chrono::seconds leeway) {
  const double now_s = std::chrono::duration<double>(now.time_since_epoch()).count();
  const double leeway_s = static_cast<double>(leeway.count());
  if (!payload.exp || !std::isfinite(*payload.exp)) return fail("the token has no expiry");
  if (*payload.exp + leeway_s <= now_s) return fail("the token has expired");
  if (payload.nbf && !(*payload.nbf - leeway_s <= now_s)) return fail("the token is not valid yet");
  if (payload.iss != settings.issuer) return fail("the token comes from another issuer");
  if (!payload.sub || payload.sub->empty()) return fail("the token names no user");
  if (settings.audience && !names_audience(payload.aud, *settings.audience))
    return fail("the token is meant for another audience");
  return {};
}

}  // namespace

Result<AuthSettings> auth_settings_from_env() {
  auto issuer = env("AUTH0_DOMAIN");
  auto key = env("AUTH0_PUBLIC_KEY");
  if (!issuer || !key) return fail("AUTH0_DOMAIN and AUTH0_PUBLIC_KEY must be set to sign in");
  return AuthSettings{std::move(*issuer), unescape_newlines(std::move(*key)), env("AUTH0_AUDIENCE")};
}

Result<TokenClaims> verify_token(std::string_view token, const AuthSettings& settings,
                                 std::chrono::system_clock::time_point now, std::chrono::seconds leeway) {
  if (token.size() > kMaxTokenLength) return fail("the token is too long");
  const auto first_dot = token.find('.');
  const auto second_dot = first_dot == std::string_view::npos ? first_dot : token.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos || token.find('.', second_dot + 1) != std::string_view::npos)
    return fail("the token is not a signed JSON Web Token");
  const std::string_view header_part = token.substr(0, first_dot);
  const std::string_view payload_part = token.substr(first_dot + 1, second_dot - first_dot - 1);
  const std::string_view signature_part = token.substr(second_dot + 1);
  if (header_part.empty() || payload_part.empty() || signature_part.empty())
    return fail("the token is not a signed JSON Web Token");

  auto header_text = base64url_decode(header_part);
  if (!header_text) return fail("the token header is not Base64url");
  auto header = zt_core::json::from_str<TokenHeader>(*header_text);
  if (!header) return fail("the token header cannot be read");
  if (header->alg != "RS256") return fail("the token is not signed with RS256");
  if (header->crit) return fail("the token has critical extensions");

  auto key = read_public_key(settings.public_key_pem);
  if (!key) return std::unexpected(key.error());
  auto signature = base64url_decode(signature_part);
  if (!signature) return fail("bad signature");
  if (auto verified = verify_rs256(token.substr(0, second_dot), *signature, key->get()); !verified)
    return std::unexpected(verified.error());

  // Only a verified payload is read.
  auto payload_text = base64url_decode(payload_part);
  if (!payload_text) return fail("the token payload is not Base64url");
  auto payload = zt_core::json::from_str<TokenPayload>(*payload_text);
  if (!payload) return fail("the token claims cannot be read");
  if (auto valid = check_claims(*payload, settings, now, leeway); !valid) return std::unexpected(valid.error());
  return TokenClaims{std::move(*payload->sub)};
}

}  // namespace kestrelia::server
