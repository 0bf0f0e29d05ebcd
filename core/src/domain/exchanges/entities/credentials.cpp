// Exchange credentials: the payload each market takes, the internally tagged JSON reader and the safe debug text.
#include "zt_core/domain/exchanges/entities/credentials.hpp"

#include <fmt/format.h>

#include <array>

#include "domain/exchanges/entities/internal/json_readers.hpp"
#include "zt_core/immortal.hpp"
#include "zt_core/json/read.hpp"

namespace zt_core::domain::exchanges::entities {

namespace {

constexpr std::string_view kPayloadNames[] = {"ApiCredentials", "ApiCredentialsWithPassphrase",
                                              "ApiCredentialsWithKeyOnly"};

template <class P>
void debug_payload(const P& payload, std::string& out) {
  out += "{ api_key: ";
  out += payload.api_key;
  out += ", environment: ";
  out += to_string(payload.environment);
  out += " }";
}

}  // namespace

CredentialsKind credentials_kind(Exchange exchange) noexcept {
  using enum Exchange;
  switch (exchange) {
    case OkxSpot:
    case OkxLinear:
    case OkxInverse:
    case OkxOption:
    case OkxSpotMargin:
    case KucoinSpot:
    case KucoinLinear:
    case KucoinInverse:
    case KucoinSpotMargin:
    // A BitMart key signs with its memo, which the passphrase field carries.
    case BitmartSpot:
    case BitmartSpotMargin:
    case BitmartLinear:
    case BitmartInverse: return CredentialsKind::WithPassphrase;
    case GmexSpot: return CredentialsKind::KeyOnly;
    default: return CredentialsKind::KeyAndSecret;
  }
}

Result<ExchangeCredentials> ExchangeCredentials::create(Exchange exchange, Payload payload) {
  const auto wanted = static_cast<std::size_t>(credentials_kind(exchange));
  if (payload.index() != wanted) {
    return fail(fmt::format("{} credentials take {}, not {}", to_string(exchange), kPayloadNames[wanted],
                            kPayloadNames[payload.index()]));
  }
  return ExchangeCredentials{exchange, std::move(payload)};
}

ExchangeCredentials ExchangeCredentials::from_exchange_public(Exchange exchange, Environment environment,
                                                              std::optional<std::string> api_key,
                                                              std::optional<std::string> api_secret,
                                                              std::optional<std::string> api_passphrase) {
  std::string key = std::move(api_key).value_or(std::string{});
  switch (credentials_kind(exchange)) {
    case CredentialsKind::WithPassphrase:
      return {exchange, ApiCredentialsWithPassphrase{std::move(key), std::move(api_secret).value_or(std::string{}),
                                                     std::move(api_passphrase).value_or(std::string{}),
                                                     environment}};
    case CredentialsKind::KeyOnly: return {exchange, ApiCredentialsWithKeyOnly{std::move(key), environment}};
    case CredentialsKind::KeyAndSecret: break;
  }
  return {exchange, ApiCredentials{std::move(key), std::move(api_secret).value_or(std::string{}), environment}};
}

const std::string& ExchangeCredentials::api_key() const noexcept {
  return std::visit([](const auto& p) -> const std::string& { return p.api_key; }, payload_);
}

const std::string& ExchangeCredentials::api_secret() const noexcept {
  static const Immortal<std::string> kNoSecret;
  if (const auto* p = std::get_if<ApiCredentials>(&payload_)) return p->api_secret;
  if (const auto* p = std::get_if<ApiCredentialsWithPassphrase>(&payload_)) return p->api_secret;
  return *kNoSecret;
}

Environment ExchangeCredentials::environment() const noexcept {
  return std::visit([](const auto& p) { return p.environment; }, payload_);
}

std::string ExchangeCredentials::debug() const {
  std::string out{debug_name(exchange_)};
  out += '(';
  std::visit([&](const auto& p) { debug_payload(p, out); }, payload_);
  out += ')';
  return out;
}

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::json {

namespace entities = domain::exchanges::entities;
using entities::ApiCredentials;
using entities::ApiCredentialsWithKeyOnly;
using entities::ApiCredentialsWithPassphrase;
using entities::Exchange;
using entities::ExchangeCredentials;

void Codec<ApiCredentials>::debug(const ApiCredentials& value, std::string& out) {
  entities::debug_payload(value, out);
}
void Codec<ApiCredentialsWithPassphrase>::debug(const ApiCredentialsWithPassphrase& value, std::string& out) {
  entities::debug_payload(value, out);
}
void Codec<ApiCredentialsWithKeyOnly>::debug(const ApiCredentialsWithKeyOnly& value, std::string& out) {
  entities::debug_payload(value, out);
}

namespace {

// The payload of `exchange` from the members (or elements) left once the tag is taken out, read the way serde
// reads buffered content: exact field names, other members ignored, the first absent field reported.
template <class Payload>
bool read_payload(Exchange exchange, Node rest, ExchangeCredentials& out, Error& err) {
  auto payload = json::read<Payload>(rest);
  if (!payload) {
    err = std::move(payload.error());
    return false;
  }
  auto creds = ExchangeCredentials::create(exchange, std::move(*payload));
  if (!creds) {  // never: the caller picks the payload by the exchange's kind
    err = Error::custom(creds.error().message());
    return false;
  }
  out = std::move(*creds);
  return true;
}

bool read_alternative(std::size_t index, Node payload, void* out, Error& err) {
  const auto exchange = static_cast<Exchange>(index);
  auto& creds = *static_cast<ExchangeCredentials*>(out);
  switch (entities::credentials_kind(exchange)) {
    case entities::CredentialsKind::WithPassphrase:
      return read_payload<ApiCredentialsWithPassphrase>(exchange, payload, creds, err);
    case entities::CredentialsKind::KeyOnly:
      return read_payload<ApiCredentialsWithKeyOnly>(exchange, payload, creds, err);
    case entities::CredentialsKind::KeyAndSecret: break;
  }
  return read_payload<ApiCredentials>(exchange, payload, creds, err);
}

// The first tag's text, when it is a string: the Exchange table decides whether it names a market.
std::optional<std::string_view> first_tag(Node node) {
  Node tag;
  if (node.kind() == Kind::Object) {
    tag = node.find("exchange");
  } else if (node.kind() == Kind::Array && node.size() != 0) {
    tag = *node.elements().begin();
  }
  if (!tag.valid() || tag.kind() != Kind::String) return std::nullopt;
  return tag.as_str();
}

}  // namespace

// The layer's internally tagged reader does the rest: the tag anywhere in the object (or first in the array),
// duplicate and missing tags, buffering of the other members, and serde's wording and placing of each error.
Result<ExchangeCredentials> Codec<ExchangeCredentials>::read(Node node) {
  std::optional<std::size_t> known;
  const auto tag = first_tag(node);
  if (tag) {
    if (const auto exchange = entities::parse_exchange(*tag)) known = entities::ordinal(*exchange);
  }
  const entities::internal::EnumView view{"ExchangeCredentials", entities::exchange_names(), known,
                                          tag.value_or(std::string_view{})};
  static constexpr std::array<bool, entities::kExchangeCount> kNoUnitPayload{};
  const detail::SumInfo info{view.info(), Tagging::internal("exchange"), kNoUnitPayload.data(), &read_alternative};
  ExchangeCredentials out;
  Error err;
  if (!detail::read_sum(node, info, &out, err)) return std::unexpected(std::move(err));
  return out;
}

void Codec<ExchangeCredentials>::debug(const ExchangeCredentials& value, std::string& out) { out += value.debug(); }

}  // namespace zt_core::json
