// `ExchangeCredentials`: the API access of one account on one exchange market. Read from JSON (the key file, the
// management service) or built in code; never written to JSON, and its debug text never shows a secret.
//
//   auto creds = json::from_str<ExchangeCredentials>(
//       R"({"exchange":"okx_spot","api_key":"k","api_secret":"s","api_passphrase":"p","environment":"testnet"})");
//   creds->exchange() == Exchange::OkxSpot; text::debug(*creds) == "OkxSpot({ api_key: k, environment: testnet })"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zt_core/client/rest/pace_lane.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/describe.hpp"

namespace zt_core::domain::exchanges::entities {

// Key and secret: every market that takes neither a passphrase nor a key alone.
struct ApiCredentials {
  std::string api_key;
  std::string api_secret;
  Environment environment = Environment::Mainnet;

  bool operator==(const ApiCredentials&) const = default;
};

// Key, secret and passphrase: the OKX and KuCoin markets, and the BitMart markets, whose key's memo is the
// passphrase.
struct ApiCredentialsWithPassphrase {
  std::string api_key;
  std::string api_secret;
  std::string api_passphrase;
  Environment environment = Environment::Mainnet;

  bool operator==(const ApiCredentialsWithPassphrase&) const = default;
};

// A key alone: GMEX spot.
struct ApiCredentialsWithKeyOnly {
  std::string api_key;
  Environment environment = Environment::Mainnet;

  bool operator==(const ApiCredentialsWithKeyOnly&) const = default;
};

// Which payload a market's credentials hold; the variant index of ExchangeCredentials::Payload.
enum class CredentialsKind : std::uint8_t { KeyAndSecret, WithPassphrase, KeyOnly };
[[nodiscard]] CredentialsKind credentials_kind(Exchange exchange) noexcept;

// One variant per Exchange value, each holding the payload its market takes. The pairing is an invariant: every
// way of building a value keeps it, so `payload()` of OkxSpot credentials always holds a passphrase payload.
class ExchangeCredentials {
 public:
  using Payload = std::variant<ApiCredentials, ApiCredentialsWithPassphrase, ApiCredentialsWithKeyOnly>;

  // Binance spot with empty texts on mainnet; present so that containers and readers can hold credentials.
  ExchangeCredentials() = default;

  // An error when the payload is not the one `exchange` takes.
  [[nodiscard]] static Result<ExchangeCredentials> create(Exchange exchange, Payload payload);
  // Keyless or partial credentials: absent texts become empty, and texts the market's payload has no place for
  // are dropped.
  [[nodiscard]] static ExchangeCredentials from_exchange_public(
      Exchange exchange, Environment environment, std::optional<std::string> api_key = std::nullopt,
      std::optional<std::string> api_secret = std::nullopt, std::optional<std::string> api_passphrase = std::nullopt);

  Exchange exchange() const noexcept { return exchange_; }
  const std::string& api_key() const noexcept;
  // Empty for a key-only payload.
  const std::string& api_secret() const noexcept;
  Environment environment() const noexcept;
  // The passphrase is read from here (the ApiCredentialsWithPassphrase alternative) by the code that signs.
  const Payload& payload() const noexcept { return payload_; }
  // Whose requests the account's connectors send: a copy-trading follower's give way to the strategy's at the
  // address they share. Not part of the JSON.
  client::rest::PaceLane pace_lane() const noexcept { return pace_lane_; }
  void set_pace_lane(client::rest::PaceLane lane) noexcept { pace_lane_ = lane; }

  // "OkxSpot({ api_key: k, environment: testnet })": variant name, API key and environment, nothing secret.
  std::string debug() const;

  bool operator==(const ExchangeCredentials&) const = default;

 private:
  ExchangeCredentials(Exchange exchange, Payload payload) : exchange_{exchange}, payload_{std::move(payload)} {}

  Exchange exchange_ = Exchange::BinanceSpot;
  Payload payload_;
  client::rest::PaceLane pace_lane_ = client::rest::PaceLane::Own;
};

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::json {

// The payload records read by the record layer; their secrets are never written and never shown.
template <>
struct Describe<domain::exchanges::entities::ApiCredentials> {
  using T = domain::exchanges::entities::ApiCredentials;
  static constexpr std::string_view name = "ApiCredentials";
  static constexpr std::tuple fields{field("api_key", &T::api_key), field("api_secret", &T::api_secret).skip_write(),
                                     field("environment", &T::environment)};
};
template <>
struct Describe<domain::exchanges::entities::ApiCredentialsWithPassphrase> {
  using T = domain::exchanges::entities::ApiCredentialsWithPassphrase;
  static constexpr std::string_view name = "ApiCredentialsWithPassphrase";
  static constexpr std::tuple fields{field("api_key", &T::api_key), field("api_secret", &T::api_secret).skip_write(),
                                     field("api_passphrase", &T::api_passphrase).skip_write(),
                                     field("environment", &T::environment)};
};
template <>
struct Describe<domain::exchanges::entities::ApiCredentialsWithKeyOnly> {
  using T = domain::exchanges::entities::ApiCredentialsWithKeyOnly;
  static constexpr std::string_view name = "ApiCredentialsWithKeyOnly";
  static constexpr std::tuple fields{field("api_key", &T::api_key), field("environment", &T::environment)};
};

// "{ api_key: k, environment: mainnet }" for every payload: the key unquoted, the environment's text form.
template <>
struct Codec<domain::exchanges::entities::ApiCredentials> {
  static void debug(const domain::exchanges::entities::ApiCredentials& value, std::string& out);
};
template <>
struct Codec<domain::exchanges::entities::ApiCredentialsWithPassphrase> {
  static void debug(const domain::exchanges::entities::ApiCredentialsWithPassphrase& value, std::string& out);
};
template <>
struct Codec<domain::exchanges::entities::ApiCredentialsWithKeyOnly> {
  static void debug(const domain::exchanges::entities::ApiCredentialsWithKeyOnly& value, std::string& out);
};

// Reads the internally tagged object (tag "exchange" anywhere, read by the Exchange reader; the other members
// are the payload's fields) or the array [exchange, payload fields in order…]. No writer.
template <>
struct Codec<domain::exchanges::entities::ExchangeCredentials> {
  using T = domain::exchanges::entities::ExchangeCredentials;
  static Result<T> read(Node node);
  static void debug(const T& value, std::string& out);
};

}  // namespace zt_core::json
