// The fetch of a stored exchange credential from the management service.
#include "kestrelia/trader/management.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datasource/text.hpp"
#include "kestrelia/utils/log_err.hpp"
#include "management/client.hpp"
#include "management/protos.hpp"
#include "management/stored_secret.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/escaped.hpp"

namespace kestrelia::trader::management {

namespace entities = zt_core::domain::exchanges::entities;
using entities::ExchangeCredentials;

namespace {

// An API key as log lines show it: its last four characters, enough to tell a user's keys apart. A key of four
// characters or fewer shows none. Characters, not bytes: the line must stay valid UTF-8.
std::string key_ending(std::string_view api_key) {
  constexpr std::size_t kShown = 4;
  std::size_t start = api_key.size();
  for (std::size_t shown = 0; shown < kShown && start > 0;) {
    --start;
    if ((static_cast<unsigned char>(api_key[start]) & 0xC0) != 0x80) ++shown;  // not a continuation byte
  }
  return "***" + std::string{start == 0 ? std::string_view{} : api_key.substr(start)};
}

}  // namespace

asio::awaitable<Result<ExchangeCredentials>> fetch_exchange_credential(std::string secret_id, std::string access_token,
                                                                      entities::Exchange exchange,
                                                                      entities::Environment environment,
                                                                      std::optional<std::string> address,
                                                                      UnknownSecretLog unknown_secret_log) {
  // A channel for this fetch alone, gone with it.
  const ::management::ManagementChannel once;
  auto fetching = fetch_exchange_credential(once, std::move(secret_id), std::move(access_token), exchange,
                                            environment, std::move(address), unknown_secret_log);  // GCC 12
  co_return co_await std::move(fetching);
}

asio::awaitable<Result<ExchangeCredentials>> fetch_exchange_credential(const ::management::ManagementChannel& channel,
                                                                      std::string secret_id, std::string access_token,
                                                                      entities::Exchange exchange,
                                                                      entities::Environment environment,
                                                                      std::optional<std::string> address,
                                                                      UnknownSecretLog unknown_secret_log) {
  // The caller's address is used as given; the variable is only its default.
  if (!address) address = datasource::detail::env_utf8(kAddressVariable);
  if (!address) co_return fail("`MANAGEMENT_API_URL` must be defined in the environment for using Trader");
  const ::management::TokenAuthInterceptor auth{access_token};
  // Made outside the co_await: GCC 12 destroys the converted temporaries of a co_await expression twice.
  auto connecting = channel.with_interceptor(std::move(*address), auth.as_request_interceptor());
  auto client = co_await std::move(connecting);
  // A caller that stopped waiting (Ctrl-C during Runtime.connect) knows why: that is no failure to report.
  if (!client && (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
    co_return std::unexpected(client.error());
  if (!client)
    co_return utils::log_err(
        Result<ExchangeCredentials>{fail("Failed connecting to management api: " + client.error().message())});
  ZT_LOG_INFO(kLogTarget, "Connected to management api");

  auto asking = client->secret_service().get_secrets_by_user(zt::management::services::GetSecretsByUserRequest{});
  auto response = co_await std::move(asking);
  // Wrapped, so that the caller can tell the service's refusal of the token (the gRPC status) from its failure.
  if (!response)
    co_return std::unexpected(
        Error::wrap("Failed to fetch secrets from management api: " + response.error().message(), response.error()));

  std::vector<zt::management::models::SecretWithValue> kept;
  for (const auto& secret : response->secrets())
    if (secret.has_secret() && secret.secret().id() == secret_id) kept.push_back(secret);
  for (ExchangeCredentials& credential : ::management::deserialize_stored_secret(kept)) {
    if (credential.exchange() != exchange || credential.environment() != environment) continue;
    // The id and the key are the user's texts (a follower's id comes from an HTTP client).
    ZT_LOG_INFO(kLogTarget, "Found an exchange secret with id {} for {}({}) with API key: {}",
                zt_core::text::escaped(secret_id),
                entities::to_string(credential.exchange()), entities::to_string(credential.environment()),
                zt_core::text::escaped(key_ending(credential.api_key())));
    co_return std::move(credential);
  }
  Result<ExchangeCredentials> unknown{std::unexpected(Error::with_payload(
      "Secret for " + std::string{entities::debug_name(exchange)} + "(" +
          std::string{entities::debug_name(environment)} + ") was not registered",
      SecretNotRegistered{}))};
  if (unknown_secret_log == UnknownSecretLog::ByCaller) co_return unknown;
  co_return utils::log_err(std::move(unknown));
}

}  // namespace kestrelia::trader::management
