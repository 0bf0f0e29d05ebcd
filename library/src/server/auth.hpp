// Bearer-token verification of the server: RS256 JSON Web Tokens of the identity provider, checked with
// OpenSSL against the provider's public key. Only RS256 is accepted, whatever the token's header claims, and
// the token must carry an "exp" in the future, the configured "iss", a "sub" (the user) and, when an audience is
// configured, an "aud" naming it. Token texts never reach a log line or an error text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "kestrelia/error.hpp"

namespace kestrelia::server {

struct AuthSettings {
  std::string issuer;          // AUTH0_DOMAIN
  std::string public_key_pem;  // AUTH0_PUBLIC_KEY: a PEM public key or certificate
  // AUTH0_AUDIENCE, optional: the API the tokens must be meant for, so that a token the same provider issued
  // for another API is refused. Unset, "aud" is not looked at.
  std::optional<std::string> audience;
};

// AUTH0_DOMAIN and AUTH0_PUBLIC_KEY must be set and non-empty: without them nobody is let in.
[[nodiscard]] Result<AuthSettings> auth_settings_from_env();

struct TokenClaims {
  std::string subject;
};

// The claims of a valid token, or why it is refused (never quoting the token).
[[nodiscard]] Result<TokenClaims> verify_token(std::string_view token, const AuthSettings& settings,
                                               std::chrono::system_clock::time_point now,
                                               std::chrono::seconds leeway = std::chrono::seconds{0});

}  // namespace kestrelia::server
