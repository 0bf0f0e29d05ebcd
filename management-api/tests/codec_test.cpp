// Decoding management messages: every class of wire fault with the path of records and fields it is reported
// under, the nesting budget at its exact edge, and the decodes the checks must not refuse.
#include "management/codec.hpp"

#include <gtest/gtest.h>

#include "management/protos.hpp"
#include "support/wire.hpp"

namespace management {
namespace {

using testing::delimited;
using testing::key;
using testing::varint;
namespace models = zt::management::models;
namespace services = zt::management::services;

constexpr std::string_view kPrefix = "failed to decode Protobuf message: ";

TEST(Codec, ReportsEveryWireFaultWithItsPath) {
  const std::string ten_ff(9, '\xFF');
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // after the common prefix
  };
  const Case cases[] = {
      {"wire type not the field's", key(1, 0) + varint(1),
       "GetSecretsByUserResponse.secrets: invalid wire type: Varint (expected LengthDelimited)"},
      {"key above 32 bits", varint((std::uint64_t{1} << 32) + 10), "invalid key value: 4294967306"},
      {"wire type 7", key(1, 7), "invalid wire type value: 7"},
      {"field number 0", key(0, 2), "invalid tag value: 0"},
      {"length beyond the input", key(1, 2) + varint(5) + "abcd", "GetSecretsByUserResponse.secrets: buffer underflow"},
      {"nested field overruns its record",
       delimited(1, key(1, 2) + varint(2)) + key(2, 2) + varint(0),
       "GetSecretsByUserResponse.secrets: delimited length exceeded"},
      {"length cut off", key(1, 2), "GetSecretsByUserResponse.secrets: invalid varint"},
      {"key cut off", "\x80", "invalid varint"},
      {"string not UTF-8", delimited(1, delimited(1, delimited(3, "\xFF"))),
       "Secret.name: SecretWithValue.secret: GetSecretsByUserResponse.secrets: invalid string value: data is not "
       "UTF-8 encoded"},
      {"end group outside a group", key(9, 4), "unexpected end group tag"},
      {"end group of another field", key(9, 3) + key(10, 4), "unexpected end group tag"},
      {"map value not a Value", delimited(1, delimited(2, delimited(2, key(3, 0) + varint(1)))),
       "Value.kind: SecretWithValue.values: GetSecretsByUserResponse.secrets: invalid wire type: Varint (expected "
       "LengthDelimited)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_as<services::GetSecretsByUserResponse>(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().to_string(), std::string{kPrefix} + c.expected);
  }

  // A varint of eleven bytes, and one of ten whose last byte is above 1, are refused where the field sits.
  for (const std::string& bad : {key(6, 0) + ten_ff + "\xFF\x01", key(6, 0) + ten_ff + "\x02"}) {
    auto decoded = decode_as<models::Secret>(bad);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().to_string(), std::string{kPrefix} + "Secret.created_at: invalid varint");
  }
}

// Secret.metadata as lists of lists: level 1 is the metadata Value, then ListValue, Value, … alternately.
std::string nested_metadata(int levels, const std::string& innermost) {
  std::string content = innermost;
  for (int level = levels; level >= 1; --level) {
    const int field = level == 1 ? 4 : (level % 2 == 0 ? 6 : 1);  // Secret.metadata, Value.list_value, ListValue.values
    content = delimited(static_cast<std::uint32_t>(field), content);
  }
  return content;
}

TEST(Codec, NestingBudgetAllowsExactlyOneHundredLevels) {
  auto deepest = decode_as<models::Secret>(nested_metadata(100, ""));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().to_string();
  EXPECT_TRUE(deepest->has_metadata());

  auto too_deep = decode_as<models::Secret>(nested_metadata(101, delimited(3, "x")));
  ASSERT_FALSE(too_deep.has_value());
  const std::string text = too_deep.error().to_string();
  EXPECT_TRUE(text.starts_with(std::string{kPrefix} + "ListValue.values: Value.kind: ListValue.values:")) << text;
  EXPECT_TRUE(text.ends_with("Secret.metadata: recursion limit reached")) << text;

  // Skipping spends the budget too: an unknown field inside the hundredth level has none left.
  auto unknown_at_edge = decode_as<models::Secret>(nested_metadata(100, key(9, 0) + varint(1)));
  ASSERT_FALSE(unknown_at_edge.has_value());
  EXPECT_TRUE(unknown_at_edge.error().to_string().ends_with("Secret.metadata: recursion limit reached"));
}

TEST(Codec, DecodesWhatTheWireRulesAllow) {
  // Unknown fields of every wire type are skipped and not kept.
  const std::string secret_bytes = key(9, 5) + "\x01\x02\x03\x04" + key(10, 1) + std::string(8, '\0') +
                                   key(11, 3) + key(1, 0) + varint(7) + key(11, 4) + delimited(1, "id-1");
  auto secret = decode_as<models::Secret>(secret_bytes);
  ASSERT_TRUE(secret.has_value()) << secret.error().to_string();
  EXPECT_EQ(secret->id(), "id-1");
  EXPECT_EQ(secret->SerializeAsString(), delimited(1, "id-1"));

  // Two occurrences of an embedded record merge: the first id stays, the second name wins.
  auto merged = decode_as<models::SecretWithValue>(delimited(1, delimited(1, "a") + delimited(3, "first")) +
                                                   delimited(1, delimited(3, "second")));
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->secret().id(), "a");
  EXPECT_EQ(merged->secret().name(), "second");

  // A map entry without key or value is the empty key with the default value; a later entry replaces it.
  auto parameters = decode_as<models::Bot::Parameters>(delimited(2, "") + delimited(2, delimited(1, "a")) +
                                                       delimited(2, delimited(2, delimited(1, "d"))));
  ASSERT_TRUE(parameters.has_value());
  ASSERT_EQ(parameters->versions().size(), 2u);
  EXPECT_EQ(parameters->versions().at("").description(), "d");
  EXPECT_FALSE(parameters->versions().at("a").has_description());

  // An enum number outside the schema survives a round trip.
  auto version = decode_as<models::Bot::Version>(key(2, 0) + varint(42));
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->strategy_type(), 42);
  EXPECT_EQ(version->SerializeAsString(), key(2, 0) + varint(42));

  // Optional scalars keep presence, also at 0; an embedded record present with no fields stays present.
  auto user = decode_as<models::User>(key(3, 0) + varint(0));
  ASSERT_TRUE(user.has_value());
  EXPECT_TRUE(user->has_last_logged_in_at());
  auto with_metadata = decode_as<models::Secret>(delimited(4, ""));
  ASSERT_TRUE(with_metadata.has_value());
  EXPECT_TRUE(with_metadata->has_metadata());
  EXPECT_EQ(with_metadata->SerializeAsString(), delimited(4, ""));
}

}  // namespace
}  // namespace management
