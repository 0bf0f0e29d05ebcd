// Stored secrets to exchange credentials: the "data" value goes through its standard JSON mapping into the
// credentials' own JSON reader, so a stored secret reads exactly as a key file does.
#include "management/stored_secret.hpp"

#include "management/message_json.hpp"
#include "management/protos.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"

namespace management {

namespace entities = zt_core::domain::exchanges::entities;

namespace {

constexpr std::string_view kLogTarget = "kestrelia::management";

bool is_exchange_secret(const zt::management::models::SecretWithValue& record) {
  const auto& values = record.values();
  const auto type = values.find("type");
  return values.count("data") != 0 && type != values.end() &&
         type->second.kind_case() == google::protobuf::Value::kStringValue && type->second.string_value() == "exchange";
}

}  // namespace

std::vector<entities::ExchangeCredentials> deserialize_stored_secret(
    std::span<const zt::management::models::SecretWithValue> secrets) {
  std::vector<entities::ExchangeCredentials> credentials;
  for (const auto& record : secrets) {
    if (!is_exchange_secret(record)) continue;
    std::string text;
    zt_core::json::Writer w{text};
    write_value_json(record.values().at("data"), w);
    auto read = zt_core::json::from_str<entities::ExchangeCredentials>(text);
    if (read) {
      credentials.push_back(std::move(*read));
      continue;
    }
    // The reader's message may quote the stored values (an API secret among them): only the place is shown.
    ZT_LOG_WARN(kLogTarget,
                "Skipping stored secret {}: its \"data\" does not read as exchange credentials (line {} column {})",
                zt_core::text::debug_str(record.secret().id()), read.error().line(), read.error().column());
  }
  return credentials;
}

}  // namespace management
