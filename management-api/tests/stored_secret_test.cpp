// Stored secrets read as exchange credentials: which records are exchange secrets, how "data" reads, and an
// unreadable "data" skipped with a warning that shows nothing of the secret.
#include "management/stored_secret.hpp"

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "management/protos.hpp"
#include "zt_core/log.hpp"

namespace management {
namespace {

namespace models = zt::management::models;
namespace entities = zt_core::domain::exchanges::entities;

// A record whose values are the members of `values_json`.
models::SecretWithValue record(const std::string& id, const std::string& values_json) {
  models::SecretWithValue out;
  out.mutable_secret()->set_id(id);
  // Parsing into a Struct gives a map whose values can be copied straight into the record. The
  // text must therefore be a JSON object; "{}" gives a record without values.
  google::protobuf::Struct values;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(values_json, &values).ok()) << values_json;
  for (const auto& [key, value] : values.fields()) (*out.mutable_values())[key] = value;
  return out;
}

// The tests splice this in as the value of "data" and add the outer object's closing brace after
// it.
constexpr const char* kBybit = R"({"exchange":"bybit_linear","api_key":"k1","api_secret":"s1","environment":"mainnet"})";

// Of the seven records, the second and the last pass. The type must be exactly the text
// "exchange": "Exchange", "exchange " and a list holding the word are refused, although their data
// is the same credential that the last record yields.
TEST(DeserializeStoredSecret, ReadsExchangeSecretsOnlyInInputOrder) {
  const std::vector<models::SecretWithValue> input{
      record("typed in capitals", std::string{R"({"type":"Exchange","data":)"} + kBybit + "}"),
      record("okx", R"({"type":"exchange","data":{"exchange":"okx_spot","api_key":"k2","api_secret":"s2",
                       "api_passphrase":"p2","environment":"Testnet","label":"mine","created":{"at":1}}})"),
      record("trailing space", std::string{R"({"type":"exchange ","data":)"} + kBybit + "}"),
      record("no data", R"({"type":"exchange"})"),
      record("no type", std::string{R"({"data":)"} + kBybit + "}"),
      record("type in a list", std::string{R"({"type":["exchange"],"data":)"} + kBybit + "}"),
      record("bybit", std::string{R"({"type":"exchange","data":)"} + kBybit + "}"),
  };
  const auto credentials = deserialize_stored_secret(input);
  ASSERT_EQ(credentials.size(), 2u);
  // The extra members "label" and "created" do not stop the read, and "Testnet" is accepted with
  // its capital letter just as "mainnet" is without one.
  EXPECT_EQ(credentials[0], *entities::ExchangeCredentials::create(
                                entities::Exchange::OkxSpot,
                                entities::ApiCredentialsWithPassphrase{"k2", "s2", "p2", entities::Environment::Testnet}));
  // All the bybit records hold this same credential, so it is the count above that shows the
  // refused ones are gone.
  EXPECT_EQ(credentials[1], *entities::ExchangeCredentials::create(
                                entities::Exchange::BybitLinear,
                                entities::ApiCredentials{"k1", "s1", entities::Environment::Mainnet}));
  EXPECT_TRUE(deserialize_stored_secret({}).empty());
}

TEST(DeserializeStoredSecret, SkipsUnreadableDataWithoutShowingIt) {
  // Set up before the call under test, so that the warnings it logs are captured.
  zt_core::log::ScopedCapture capture{"kestrelia::management", zt_core::log::Level::Warn};
  models::SecretWithValue as_text = record("secret-7", "{}");
  (*as_text.mutable_values())["type"].set_string_value("exchange");
  // The credential's JSON stored as one string: a JSON string, not an object, and the reader's message would
  // quote all of it.
  (*as_text.mutable_values())["data"].set_string_value(
      R"({"exchange":"bybit_linear","api_key":"k","api_secret":"TOPSECRET","environment":"mainnet"})");
  const std::vector<models::SecretWithValue> input{
      as_text, record("secret-8", R"({"type":"exchange","data":{"exchange":"nowhere","api_secret":"HIDDEN"}})"),
      record("secret-9", std::string{R"({"type":"exchange","data":)"} + kBybit + "}")};

  // The readable record comes after two unreadable ones and must still yield its credential: a
  // failure skips its own record, not the rest.
  const auto credentials = deserialize_stored_secret(input);
  ASSERT_EQ(credentials.size(), 1u);
  EXPECT_EQ(credentials[0].api_key(), "k1");
  const auto texts = capture.sink().texts();
  // One warning for each skipped record, in input order, naming the record by its quoted id.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("\"secret-7\""), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("\"secret-8\""), std::string::npos) << texts[1];
  for (const auto& text : texts) {
    EXPECT_EQ(text.find("TOPSECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("HIDDEN"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace management
