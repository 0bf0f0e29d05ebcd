// The diagnostic text: its shape for presence, enums and maps, and secret contents never shown.
#include "management/debug_text.hpp"

#include <gtest/gtest.h>

#include "management/protos.hpp"

namespace management {
namespace {

namespace models = zt::management::models;
namespace services = zt::management::services;

TEST(DebugText, ShowsPresenceAndEnumsButNoSecret) {
  models::User user;
  user.set_id("u1");
  // A field with presence is shown as None or Some, while a plain field shows its value even when
  // it is the default, such as an empty email or a zero time.
  EXPECT_EQ(debug_text(user), R"(User { id: "u1", email: "", last_logged_in_at: None, created_at: 0, updated_at: 0 })");
  EXPECT_EQ(debug_text(services::GetUserRequest{}), "GetUserRequest");

  models::Bot::Version version;
  version.set_description("d");
  version.set_strategy_type(models::Bot::STRATEGY_LIQUIDITY_PROVIDER);
  (*version.mutable_params())["b"].set_number_value(2);
  (*version.mutable_params())["a"].set_string_value("x");
  // The params went in as b, then a, but the text lists them by key, so it does not depend on the
  // map's own order. The number 2 is shown as 2.0.
  EXPECT_EQ(debug_text(version),
            R"(Version { description: Some("d"), strategy_type: LiquidityProvider, strategy: {}, params: {"a": "x", "b": 2.0} })");
  // An enum field can hold a number that has no enumerator; the text then falls back to the bare
  // number.
  version.set_strategy_type(static_cast<models::Bot::Strategy>(42));
  EXPECT_NE(debug_text(version).find("strategy_type: 42,"), std::string::npos);

  services::GetSecretsByUserResponse response;
  auto* record = response.add_secrets();
  record->mutable_secret()->set_id("s1");
  (*record->mutable_values())["data"].set_string_value("API-SECRET-TEXT");
  services::CreateUserRequest create;
  create.set_password("PASSWORD-TEXT");
  for (const std::string& text : {debug_text(response), debug_text(create)}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find("SECRET-TEXT"), std::string::npos);
    EXPECT_EQ(text.find("PASSWORD-TEXT"), std::string::npos);
    EXPECT_NE(text.find("<redacted>"), std::string::npos);
  }
  // Redaction covers the values and leaves the record's id readable, so a text can still be
  // matched to its secret.
  EXPECT_NE(debug_text(response).find(R"(secret: Some(Secret { id: "s1")"), std::string::npos);
}

}  // namespace
}  // namespace management
