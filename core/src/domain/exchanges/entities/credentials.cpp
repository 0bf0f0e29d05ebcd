// Exchange credentials: the payload each market takes, the internally tagged JSON reader and the safe debug text.
#include "zt_core/domain/exchanges/entities/credentials.hpp"

#include <fmt/format.h>

#include "domain/exchanges/entities/internal/json_readers.hpp"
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
    case KucoinSpotMargin: return CredentialsKind::WithPassphrase;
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
  static const std::string kNoSecret;
  if (const auto* p = std::get_if<ApiCredentials>(&payload_)) return p->api_secret;
  if (const auto* p = std::get_if<ApiCredentialsWithPassphrase>(&payload_)) return p->api_secret;
  return kNoSecret;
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

using entities::internal::placed_after;

// The tag: a JSON string naming an exchange by any spelling the Exchange reader accepts.
Result<Exchange> read_tag(Node tag) {
  if (tag.kind() != Kind::String) return std::unexpected(invalid_type(tag, "variant identifier"));
  return read<Exchange>(tag);
}

// The payload from the members (or elements) left once the tag is taken out, read the way serde reads
// buffered content: exact field names, other members ignored, the first absent field reported.
Result<ExchangeCredentials> read_payload(Exchange exchange, Node rest) {
  const Node buffered = rest.with_origin(Origin::Buffered);
  auto build = [&](auto payload) -> Result<ExchangeCredentials> {
    if (!payload) return std::unexpected(std::move(payload.error()));
    auto creds = ExchangeCredentials::create(exchange, std::move(*payload));
    // create() refuses only a payload of the wrong kind, which the switch below never builds.
    if (!creds) return std::unexpected(Error::custom(creds.error().message()));
    return std::move(*creds);
  };
  switch (entities::credentials_kind(exchange)) {
    case entities::CredentialsKind::WithPassphrase: return build(read<ApiCredentialsWithPassphrase>(buffered));
    case entities::CredentialsKind::KeyOnly: return build(read<ApiCredentialsWithKeyOnly>(buffered));
    case entities::CredentialsKind::KeyAndSecret: break;
  }
  return build(read<ApiCredentials>(buffered));
}

Result<ExchangeCredentials> read_object(Node object) {
  std::optional<Exchange> exchange;
  std::uint32_t tag_key = 0;
  for (const Node::Member member : object.members()) {
    if (member.name() != "exchange") continue;
    if (exchange) return std::unexpected(placed_after(member.key, Error::duplicate_field("exchange")));
    auto tag = read_tag(member.value);
    if (!tag) return std::unexpected(std::move(tag.error()));
    exchange = *tag;
    tag_key = member.key.entry();
  }
  if (!exchange) return std::unexpected(placed_after(object, Error::missing_field("exchange")));
  return read_payload(*exchange, object.without(tag_key));
}

Result<ExchangeCredentials> read_array(Node array) {
  if (array.size() == 0) return std::unexpected(placed_after(array, Error::missing_field("exchange")));
  const Node first = *array.elements().begin();
  auto tag = read_tag(first);
  if (!tag) return std::unexpected(std::move(tag.error()));
  return read_payload(*tag, array.without(first.entry()));
}

}  // namespace

Result<ExchangeCredentials> Codec<ExchangeCredentials>::read(Node node) {
  switch (node.kind()) {
    case Kind::Object: return read_object(node);
    case Kind::Array: return read_array(node);
    default: return std::unexpected(invalid_type(node, "internally tagged enum ExchangeCredentials"));
  }
}

void Codec<ExchangeCredentials>::debug(const ExchangeCredentials& value, std::string& out) { out += value.debug(); }

}  // namespace zt_core::json
