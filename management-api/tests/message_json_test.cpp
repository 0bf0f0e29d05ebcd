// The JSON form of management messages: exact written text, round trips of every kind of field, and the
// reader's refusals with serde's texts.
#include "management/message_json.hpp"

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "management/protos.hpp"

namespace management {
namespace {

namespace models = zt::management::models;
namespace services = zt::management::services;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;

// Parses with protobuf's own JSON reader, so the expected data does not depend on the from_json
// under test.
google::protobuf::Value value_of(const std::string& json) {
  google::protobuf::Value value;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &value).ok()) << json;
  return value;
}

// Every version here has a strategy type, because to_json refuses a number without a text, and 0,
// the value of an unset type, is one. A version added here needs a type too.
models::Bot rich_bot() {
  models::Bot bot;
  bot.set_id("b1");
  bot.set_is_running(true);
  bot.set_created_at(-1);
  auto* parameters = bot.mutable_parameters();
  parameters->set_active("v1");
  auto& v1 = (*parameters->mutable_versions())["v1"];
  // An optional text set to empty counts as present, while v2 below leaves it unset. The round
  // trip must keep the two apart.
  v1.set_description("");
  v1.set_strategy_type(models::Bot::STRATEGY_PARADIGM_ARBITRAGE);
  (*v1.mutable_strategy())["spread"] = value_of("1.5");
  (*v1.mutable_params())["list"] = value_of(R"([1, "a", null, true, {"n": {}}])");
  (*parameters->mutable_versions())["v2"].set_strategy_type(models::Bot::STRATEGY_ANY);
  return bot;
}

TEST(MessageJson, WritesEveryFieldAndReadsItBack) {
  models::User user;
  user.set_id("u1");
  user.set_email("a@b.c");
  auto user_text = to_json(user);
  ASSERT_TRUE(user_text.has_value());
  // The absent last_logged_in_at is written as null, and the zero times as plain numbers.
  // Protobuf's own JSON would by default leave out such zeros and quote int64 values, so it cannot
  // replace this form.
  EXPECT_EQ(*user_text, R"({"id":"u1","email":"a@b.c","last_logged_in_at":null,"created_at":0,"updated_at":0})");

  models::SecretWithValue secret;
  secret.mutable_secret()->set_id("s1");
  secret.mutable_secret()->set_last_accessed_at(0);
  *secret.mutable_secret()->mutable_metadata() = value_of(R"({"tags": ["x"]})");
  (*secret.mutable_values())["type"] = value_of(R"("exchange")");
  auto secret_text = to_json(secret);
  ASSERT_TRUE(secret_text.has_value());
  EXPECT_EQ(*secret_text,
            R"({"secret":{"id":"s1","email":"","name":"","metadata":{"tags":["x"]},"last_accessed_at":0,)"
            R"("created_at":0,"updated_at":0},"values":{"type":"exchange"}})");

  services::AssociateUsersRequest emails;
  emails.add_emails("a@b.c");
  // The empty element must survive, so that two elements come back and not one.
  emails.add_emails("");
  services::CreateBotResponse no_bot;
  no_bot.set_secret("s");
  std::vector<std::unique_ptr<Message>> messages;
  messages.push_back(std::make_unique<models::User>(user));
  messages.push_back(std::make_unique<models::SecretWithValue>(secret));
  messages.push_back(std::make_unique<models::Bot>(rich_bot()));
  messages.push_back(std::make_unique<services::AssociateUsersRequest>(emails));
  messages.push_back(std::make_unique<services::CreateBotResponse>(no_bot));
  messages.push_back(std::make_unique<services::GetUserRequest>());
  for (const auto& message : messages) {
    SCOPED_TRACE(message->GetDescriptor()->name());
    auto text = to_json(*message);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    // New() gives an empty message of the same concrete type, owned here, so one loop serves
    // unrelated types. Equals compares presence too: an optional field that comes back set to its
    // default instead of absent fails the test.
    std::unique_ptr<Message> back{message->New()};
    auto read = from_json(*text, *back);
    ASSERT_TRUE(read.has_value()) << read.error().to_string() << " in " << *text;
    EXPECT_TRUE(MessageDifferencer::Equals(*message, *back)) << *text;
  }
}

TEST(MessageJson, StrategyTypeHasSixTexts) {
  models::Bot bot = rich_bot();
  // ANY is 1 and PARADIGM_ARBITRAGE is 7, as the reads below show, so 0, 6 and 8 sit right beside
  // accepted numbers. Each pass changes v1 alone; v2 keeps ANY, so the refusal comes from v1.
  for (int number : {0, 6, 8, 9, 42}) {
    (*bot.mutable_parameters()->mutable_versions())["v1"].set_strategy_type(static_cast<models::Bot::Strategy>(number));
    auto text = to_json(bot);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message(), "Unknown variant " + std::to_string(number));
  }
  models::Bot::Version version;
  ASSERT_TRUE(from_json(R"({"description":null,"strategy_type":"ANY","strategy":{},"params":{}})", version));
  EXPECT_EQ(version.strategy_type(), 1);
  // The array form goes by position: description, strategy_type, strategy, params.
  ASSERT_TRUE(from_json(R"([null,"PARADIGM_ARBITRAGE",{},{}])", version));
  EXPECT_EQ(version.strategy_type(), 7);
}

// Hides the message type M behind one signature, so that a table can mix message types. Success
// becomes "ok" and a refusal its bare message, so one string comparison checks both outcomes.
template <class M>
std::function<std::string(const std::string&)> reader() {
  return [](const std::string& text) {
    M message;
    auto read = from_json(text, message);
    return read ? std::string{"ok"} : read.error().message();
  };
}

TEST(MessageJson, RefusesWhatTheFormDoesNot) {
  // Completes an object left open in a case's text: {"strategy_type":1 becomes
  // {"strategy_type":1,"strategy":{},"params":{}}. The description can stay out because it is
  // optional.
  const std::string kVersionTail = R"(,"strategy":{},"params":{}})";
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> read;
    std::string text;
    std::string expected;
  };
  // An unrecognised key is skipped as an unknown member, so createdAt is reported as a missing
  // created_at. When several keys are missing, the first in field order is named: id, not email.
  // The array form needs an element for every field, so four elements are refused for the five of
  // User.
  const Case cases[] = {
      {"lowerCamelCase key", reader<models::User>(),
       R"({"id":"","email":"","createdAt":1,"updated_at":0})", "missing field `created_at`"},
      {"key twice", reader<models::User>(),
       R"({"id":"","email":"x","email":"x","created_at":0,"updated_at":0})", "duplicate field `email`"},
      {"first missing key", reader<models::User>(), R"({"created_at":0,"updated_at":0})", "missing field `id`"},
      {"quoted int64", reader<models::User>(), R"({"id":"","email":"","created_at":"5","updated_at":0})",
       "invalid type: string \"5\", expected i64"},
      {"fractional int64", reader<models::User>(), R"({"id":"","email":"","created_at":1.5,"updated_at":0})",
       "invalid type: floating point `1.5`, expected i64"},
      {"null for a required field", reader<models::User>(), R"({"id":null,"email":"","created_at":0,"updated_at":0})",
       "invalid type: null, expected a string"},
      {"array form too short", reader<models::User>(), R"(["","",null,0])",
       "invalid length 4, expected struct User with 5 elements"},
      {"array form", reader<models::User>(), R"(["","",null,0,0])", "ok"},
      {"unknown member with any value", reader<models::User>(),
       R"({"id":"","extra":{"a":[1,{}]},"email":"","created_at":0,"updated_at":0})", "ok"},
      {"required repeated field", reader<services::GetBotsByUserResponse>(), "{}", "missing field `bots`"},
      {"optional record", reader<services::GetBotResponse>(), "{}", "ok"},
      {"required map", reader<models::SecretWithValue>(), R"({"secret":null})", "missing field `values`"},
      {"element of the wrong kind", reader<services::GetBotsByUserResponse>(), R"({"bots":[null]})",
       "invalid type: null, expected struct Bot"},
      {"strategy as a number", reader<models::Bot::Version>(), R"({"strategy_type":1)" + kVersionTail,
       "invalid type: integer `1`, expected a borrowed string"},
      {"strategy by its schema name", reader<models::Bot::Version>(), R"({"strategy_type":"STRATEGY_ANY")" + kVersionTail,
       "unknown variant `STRATEGY_ANY`, expected one of `ANY`, `LIQUIDITY_PROVIDER`, `ARBITRAGE_TP`, "
       "`MEAN_REVERSION`, `DOUBLE_DEMA`, `PARADIGM_ARBITRAGE`"},
      {"strategy in lower case", reader<models::Bot::Version>(), R"({"strategy_type":"any")" + kVersionTail,
       "unknown variant `any`, expected one of `ANY`, `LIQUIDITY_PROVIDER`, `ARBITRAGE_TP`, `MEAN_REVERSION`, "
       "`DOUBLE_DEMA`, `PARADIGM_ARBITRAGE`"},
      {"boolean active given as text", reader<services::AddParameterRequest>(), R"({"active":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"text active given as boolean", reader<models::Bot::Parameters>(), R"({"active":true,"versions":{}})",
       "invalid type: boolean `true`, expected a string"},
      {"message without fields from any object", reader<services::GetUserRequest>(), R"({"a":1})", "ok"},
      {"message without fields from an empty array", reader<services::GetUserRequest>(), "[]", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(c.text), c.expected);
  }
}

TEST(MessageJson, NullAndRepeatedMembersReadAsTheFormSays) {
  models::Secret secret;
  ASSERT_TRUE(from_json(R"({"id":"","email":"","name":"","metadata":null,"created_at":0,"updated_at":0})", secret));
  // The metadata was given as null and last_accessed_at was left out; both must end up absent.
  EXPECT_FALSE(secret.has_metadata());
  EXPECT_FALSE(secret.has_last_accessed_at());

  models::SecretWithValue record;
  // A repeated key in a map is no error, unlike a repeated field of a message: the later value
  // wins, so three members leave two entries. Null is a value of its own inside a map, so "other"
  // remains as an entry.
  ASSERT_TRUE(from_json(R"({"values":{"k":1,"k":"later","other":null}})", record));
  ASSERT_EQ(record.values().size(), 2u);
  EXPECT_EQ(record.values().at("k").string_value(), "later");
  EXPECT_TRUE(record.values().at("other").has_null_value());

  // A Value with no kind is written as null, and null reads back as absent.
  secret.mutable_metadata();
  auto text = to_json(secret);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find(R"("metadata":null)"), std::string::npos);
}

}  // namespace
}  // namespace management
