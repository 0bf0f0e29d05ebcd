// Reading a user's stored exchange secrets as exchange credentials.
//
//   std::vector<SecretWithValue> kept = ...;                     // from GetSecretsByUser, filtered by secret id
//   auto credentials = management::deserialize_stored_secret(kept);
#pragma once

#include <span>
#include <vector>

#include "zt_core/domain/exchanges/entities/credentials.hpp"

namespace zt::management::models {
class SecretWithValue;
}  // namespace zt::management::models

namespace management {

// One credential per record whose values hold "type" = the string "exchange" and a "data" struct, in input order.
// Other records are passed over. A record whose "data" does not read as credentials is skipped with a warning
// (target "kestrelia::management") that names the secret's id and never its contents.
[[nodiscard]] std::vector<zt_core::domain::exchanges::entities::ExchangeCredentials> deserialize_stored_secret(
    std::span<const zt::management::models::SecretWithValue> secrets);

}  // namespace management
