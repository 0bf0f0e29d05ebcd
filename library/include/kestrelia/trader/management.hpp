// The exchange credential a user keeps as a stored secret with the management service.
//
//   auto credential = co_await fetch_exchange_credential(secret_id, token, Exchange::BybitLinear,
//                                                        Environment::Testnet, std::nullopt);
//
// Log target "kestrelia::trader::management". The access token and the stored secret are never logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrelia/error.hpp"
#include "zt_core/asio.hpp"
#include "zt_core/domain/exchanges/entities/credentials.hpp"

namespace management {
class ManagementChannel;
}  // namespace management

namespace kestrelia::trader::management {

inline constexpr std::string_view kLogTarget = "kestrelia::trader::management";
inline constexpr std::string_view kAddressVariable = "MANAGEMENT_API_URL";

// The payload of the error "Secret for … was not registered": the service answered, and holds no secret of the
// user under that id for that exchange and environment. The caller's mistake, not a failure of the service.
struct SecretNotRegistered {};

// Who logs an unknown secret: the fetch itself at error level, or the caller, for whom it may be its own
// client's mistake (the copy-trade server answers it with a 4xx).
enum class UnknownSecretLog : std::uint8_t { Error, ByCaller };

// Connects to the management service (`address`, or MANAGEMENT_API_URL when absent) with `access_token`, reads the user's secrets with id `secret_id` as credentials and returns the
// first for `exchange` and `environment`. Errors: "`MANAGEMENT_API_URL` must be defined in the environment for
// using Trader", "Failed connecting to management api: …", "Failed to fetch secrets from management api: …",
// "Secret for BybitLinear(Testnet) was not registered" (with a SecretNotRegistered payload).
[[nodiscard]] asio::awaitable<Result<zt_core::domain::exchanges::entities::ExchangeCredentials>>
fetch_exchange_credential(std::string secret_id, std::string access_token,
                          zt_core::domain::exchanges::entities::Exchange exchange,
                          zt_core::domain::exchanges::entities::Environment environment,
                          std::optional<std::string> address = std::nullopt,
                          UnknownSecretLog unknown_secret_log = UnknownSecretLog::Error);

// The same over `channel`, which a caller that fetches again and again keeps: every fetch shares its connection.
[[nodiscard]] asio::awaitable<Result<zt_core::domain::exchanges::entities::ExchangeCredentials>>
fetch_exchange_credential(const ::management::ManagementChannel& channel, std::string secret_id,
                          std::string access_token, zt_core::domain::exchanges::entities::Exchange exchange,
                          zt_core::domain::exchanges::entities::Environment environment,
                          std::optional<std::string> address = std::nullopt,
                          UnknownSecretLog unknown_secret_log = UnknownSecretLog::Error);

}  // namespace kestrelia::trader::management
