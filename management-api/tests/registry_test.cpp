// The type registries: what they hold and in which order, exact lookups, the behaviour every registered type
// shares, and Any values converted through them.
#include "management/registry.hpp"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <set>

#include "management/protos.hpp"
#include "support/wire.hpp"

namespace management {
namespace {

namespace models = zt::management::models;
namespace services = zt::management::services;
using google::protobuf::util::MessageDifferencer;

// A std::string, so that the tests can append type names with +.
const std::string kTypePrefix{kTypeUrlPrefix};

TEST(Registry, HoldsEveryMessageOnceInReverseRegistrationOrder) {
  const auto decoders = decoder_entries();
  const auto readers = json_reader_entries();
  ASSERT_EQ(decoders.size(), 47u);
  ASSERT_EQ(readers.size(), 47u);
  // The list runs from the last registered type back to the first, so Any was registered last and
  // CreateUserRequest first. Registering another type changes the counts and can change either
  // end.
  EXPECT_EQ(decoders.front()->type_url, kTypePrefix + "google.protobuf.Any");
  EXPECT_EQ(decoders.back()->type_url, kTypePrefix + "zt.management.services.CreateUserRequest");
  std::set<std::string_view> decoder_urls, reader_urls;
  for (const auto* entry : decoders) decoder_urls.insert(entry->type_url);
  for (const auto* entry : readers) reader_urls.insert(entry->type_url);
  // A set drops repeats, so 47 distinct URLs from 47 entries show that no decoder is registered
  // twice. The equal set of reader URLs shows the same for the readers, whose list also has 47
  // entries.
  EXPECT_EQ(decoder_urls.size(), 47u);
  EXPECT_EQ(decoder_urls, reader_urls);
  const auto management_count = std::count_if(decoder_urls.begin(), decoder_urls.end(), [](std::string_view url) {
    return url.starts_with(kTypePrefix + "zt.management.");
  });
  // The other seven, Any among them, lie outside the management packages.
  EXPECT_EQ(management_count, 40);
}

TEST(Registry, LooksUpExactTypeUrlsOnly) {
  EXPECT_NE(find_decoder(kTypePrefix + "zt.management.models.Secret"), nullptr);
  EXPECT_NE(find_json_reader(kTypePrefix + "zt.management.models.Secret"), nullptr);
  // Each text misses for its own reason: a letter in the wrong case, another host, a trailing
  // slash, a nested type without an entry of its own, and no prefix.
  for (std::string_view miss : {"type.googleapis.com/zt.management.models.secret",
                                  "type.example.com/zt.management.models.Secret",
                                  "type.googleapis.com/zt.management.models.Secret/",
                                  "type.googleapis.com/zt.management.models.Bot.Version",
                                  "zt.management.models.Secret"}) {
    SCOPED_TRACE(std::string{miss});
    EXPECT_EQ(find_decoder(miss), nullptr);
    EXPECT_EQ(find_json_reader(miss), nullptr);
  }
}

TEST(Registry, EveryManagementTypeDecodesEncodesAndReads) {
  for (const auto* entry : decoder_entries()) {
    if (!entry->type_url.starts_with(kTypePrefix + "zt.management.")) continue;
    SCOPED_TRACE(std::string{entry->type_url});
    // Zero bytes are the valid encoding of a message with nothing set, so every decoder must
    // accept them.
    auto empty = entry->decode("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->type_url(), entry->type_url);
    EXPECT_EQ(kTypePrefix + std::string{empty->package_name()} + "." + std::string{empty->message_name()}, entry->type_url);
    // The "?" keeps a failed encoding apart from the expected empty one.
    EXPECT_EQ(empty->encode_bytes().value_or("?"), "");
    // Field number 0 is not allowed on the wire, so this key must be refused, with the same text
    // for every type.
    auto tag_zero = empty->decode_instance(testing::key(0, 0));
    ASSERT_FALSE(tag_zero.has_value());
    EXPECT_EQ(tag_zero.error().message(), "failed to decode Protobuf message: invalid tag value: 0");
    // Field 15 is unknown to every management message: skipped, not reported.
    EXPECT_TRUE(entry->decode(testing::key(15, 0) + testing::varint(3)).has_value());

    std::string json;
    zt_core::json::Writer w{json};
    ASSERT_TRUE(empty->write_json(w).has_value());
    auto doc = zt_core::json::Document::parse(json);
    ASSERT_TRUE(doc.has_value());
    // The lookup counts on every decoder having a reader under the same URL, which the first test
    // checks.
    auto read = find_json_reader(entry->type_url)->read(doc->root());
    ASSERT_TRUE(read.has_value()) << read.error().to_string() << " in " << json;
    EXPECT_TRUE(MessageDifferencer::Equals(read->message(), empty->message()));
  }
}

TEST(Registry, ConvertsAnyThroughTheRegistries) {
  // A message without fields leaves "@type" as the only member.
  auto tagged = any_to_json(pack_any(PackableMessage{std::make_unique<services::GetUserRequest>()}));
  ASSERT_TRUE(tagged.has_value());
  EXPECT_EQ(*tagged, R"({"@type":"type.googleapis.com/zt.management.services.GetUserRequest"})");

  auto secret = std::make_unique<models::SecretWithValue>();
  secret->mutable_secret()->set_id("s1");
  (*secret->mutable_values())["type"].set_string_value("exchange");
  auto duration = std::make_unique<google::protobuf::Duration>();
  duration->set_seconds(1);
  duration->set_nanos(500'000'000);
  std::vector<PackableMessage> messages;
  messages.emplace_back(std::move(secret));
  messages.emplace_back(std::move(duration));
  for (const auto& message : messages) {
    SCOPED_TRACE(message.message_name());
    // Each message goes full circle: packed into an Any, written as JSON, read back as an Any and
    // unpacked. Both directions have to find the type by its URL.
    auto json = any_to_json(pack_any(message));
    ASSERT_TRUE(json.has_value()) << json.error().message();
    auto any = any_from_json(*json);
    ASSERT_TRUE(any.has_value()) << any.error().to_string() << " in " << *json;
    auto back = unpack_any(*any);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(MessageDifferencer::Equals(back->message(), message.message())) << *json;
  }
  // A duration is written as one text instead of as members, so it needs the "value" key: 1 second
  // and 500,000,000 nanoseconds give "1.500s".
  EXPECT_EQ(*any_to_json(pack_any(messages[1])),
            R"({"@type":"type.googleapis.com/google.protobuf.Duration","value":"1.500s"})");
  EXPECT_EQ(any_from_json(R"({"id":"x"})").error().message(), "missing field `@type`");
}

}  // namespace
}  // namespace management
