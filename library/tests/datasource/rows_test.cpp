// Rows, the service's error object, the stream errors' texts, the subscription message and the reconnection
// schedule: the parts of the client that need no network.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "datasource/plain_rows.hpp"
#include "datasource/text.hpp"
#include "kestrelia/datasource/data_source_client.hpp"
#include "kestrelia/datasource/datasource_error.hpp"
#include "zt_core/immortal.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/text/debug.hpp"

using namespace std::chrono_literals;
using kestrelia::datasource::DatasourceError;
using kestrelia::datasource::Row;
using kestrelia::datasource::RowPtr;
using kestrelia::datasource::RowsByTopic;
using kestrelia::datasource::TopicRow;
namespace client = kestrelia::datasource::client;
namespace json = zt_core::json;

// The empty row outlives exit: an I/O thread still handing rows on at process exit may copy it while static
// destructors run. Checked in a process of its own that exits, by an exit handler registered before the row's
// first use, and so run after whatever that use registers.
TEST(Row, TheEmptyRowOutlivesExit) {
  // This style starts the test binary afresh for the child instead of carrying on from a fork, so
  // the empty row's first use happens inside the child, after the handler is registered.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The handler looks through a weak pointer, which does not keep the row alive itself: code 3
  // means the row was destroyed before the handler ran, 0 that it still existed. The pointer sits
  // in an Immortal so that it can still be read during exit. std::_Exit ends the process there
  // with that code, replacing the 0 given to std::exit.
  EXPECT_EXIT(
      {
        static zt_core::Immortal<std::weak_ptr<const Row>> watched;
        std::atexit([] { std::_Exit(watched->expired() ? 3 : 0); });
        *watched = Row::empty_row();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Row, KeepsTheLastValueOfARepeatedNameAndIteratesSorted) {
  // Four fields with one name repeated: "close" keeps the later "1.6", so the size is 3.
  const RowPtr row = Row::make({{"volume", "2"}, {"close", "1.5"}, {"start", "9"}, {"close", "1.6"}});
  ASSERT_EQ(row->size(), 3u);
  EXPECT_EQ(row->get("close"), "1.6");
  EXPECT_EQ(row->get("start"), "9");
  EXPECT_FALSE(row->get("open").has_value());
  std::vector<std::string> names;
  for (const Row::Field field : *row) names.emplace_back(field.name);
  EXPECT_EQ(names, (std::vector<std::string>{"close", "start", "volume"}));
  EXPECT_EQ(row->to_map(), (std::map<std::string, std::string>{{"close", "1.6"}, {"start", "9"}, {"volume", "2"}}));
  // Equality depends on the names and final values, not on the order given or on a value that was
  // overwritten.
  EXPECT_EQ(*row, *Row::make({{"start", "9"}, {"volume", "2"}, {"close", "1.6"}}));
  EXPECT_TRUE(Row::make({})->empty());
}

// The one-pass reader must make exactly what the general reader makes of a reply, or leave the reply to it.
TEST(PlainRows, ReadsWhatTheGeneralReaderReadsAndLeavesItEverythingElse) {
  // Compares rows by content, since the two readers build separate objects and their pointers
  // differ. The size checks come first: they keep the paired iterators and the shared index in
  // range.
  const auto same_rows = [](const RowsByTopic& a, const RowsByTopic& b) {
    if (a.size() != b.size()) return false;
    for (auto ai = a.begin(), bi = b.begin(); ai != a.end(); ++ai, ++bi) {
      if (ai->first != bi->first || ai->second.size() != bi->second.size()) return false;
      for (std::size_t i = 0; i < ai->second.size(); ++i)
        if (*ai->second[i] != *bi->second[i]) return false;
    }
    return true;
  };
  // Between them these cover a topic without rows, white space around each token, a repeated name
  // within a row, an empty row, raw non-ASCII text and an object without topics.
  const std::string_view plain[] = {
      R"({"candles-1m-BTC/USDT-bybit_linear":[{"start":"1","close":"2.5"},{"start":"2","close":"2.6"}],"b":[]})",
      " {\n \"a\" : [ { \"k\" : \"v\" , \"k\" : \"w\" } , { } ] \t}\r\n",
      R"({"a":[{"name":"cafÃ©"}]})",
      "{}",
  };
  for (std::string_view text : plain) {
    SCOPED_TRACE(text);
    auto fast = kestrelia::datasource::detail::read_plain_rows(text);
    auto general = json::from_str<RowsByTopic>(text);
    // Both results are asserted before they are dereferenced below; a general reader that refused
    // the text would leave nothing to compare with.
    ASSERT_TRUE(general.has_value()) << general.error().to_string();
    ASSERT_TRUE(fast.has_value());
    EXPECT_TRUE(same_rows(*fast, *general));
  }
  // An empty result means "not mine", not an error: some of these are valid JSON, others are cut
  // off or malformed, and the fast reader tells the caller nothing about which.
  const std::string_view others[] = {
      R"({"_error":"Invalid API key"})",       // the service's refusal
      R"(["Invalid API key"])",                // its other form
      R"({"a":[{"k":"line\nbreak"}]})",       // an escape
      R"({"a":[{"k":1}]})",                    // a number, which the general reader refuses with its words
      R"({"a":[{"k":{"nested":"x"}}]})",
      R"({"a":[],"a":[{"k":"v"}]})",           // a repeated topic
      R"({"a":[{"k":"v"}]} trailing)",
      R"({"a":[{"k":"v"},]})",
      R"({"a":[{"k":"v"})",
      "",
  };
  for (std::string_view text : others) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(kestrelia::datasource::detail::read_plain_rows(text).has_value());
  }
}

TEST(Row, ReadsOnlyObjectsOfStringsWithTheReadersTexts) {
  auto row = json::from_str<RowPtr>(R"({"a":"1","b":"x\u00e9","a":"2"})");
  ASSERT_TRUE(row.has_value()) << row.error().to_string();
  EXPECT_EQ((*row)->get("a"), "2");
  EXPECT_EQ((*row)->get("b"), "x\xC3\xA9");
  EXPECT_EQ(json::to_string(*row), R"({"a":"2","b":"xé"})");
  EXPECT_EQ(zt_core::text::debug(*row), R"({"a": "2", "b": "xé"})");

  // Exactly the texts of the JSON layer's reader of a map of strings, which follows serde.
  const std::string_view cases[] = {R"({"a":"1","b":5})", R"({"a":null})", R"({"a":{"b":"c"}})", R"(["a"])", R"({"a":"1")"};
  for (const auto text : cases) {
    SCOPED_TRACE(text);
    auto bad = json::from_str<RowPtr>(text);
    // The map reader serves as the reference for wording and position, so its message need not be
    // spelled out for each case.
    auto oracle = json::from_str<std::map<std::string, std::string>>(text);
    ASSERT_FALSE(bad.has_value());
    ASSERT_FALSE(oracle.has_value());
    EXPECT_EQ(bad.error().to_string(), oracle.error().to_string());
  }
  // One text is pinned literally, so a change that altered both readers alike would still be
  // noticed. Column 14 is the digit 5 in {"a":"1","b":5}.
  EXPECT_EQ(json::from_str<RowPtr>(cases[0]).error().to_string(),
            "invalid type: integer `5`, expected a string at line 1 column 14");
}

TEST(DatasourceError, ReadsTheServiceErrorObjectAndNothingElse) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> error;
  };
  // An error is recognised in two shapes: an object with exactly one "_error" member that is a
  // string, or an array holding a single string. A repeated "_error", a number or a second array
  // element makes the text something else, and so does text that is not JSON.
  const Case cases[] = {
      {R"({"_error":"bad key"})", "bad key"},
      {R"({"t":[{"a":"1"}],"_error":"x","n":5})", "x"},  // other members are ignored, whatever their kind
      {R"(["only"])", "only"},
      {R"({})", std::nullopt},
      {R"({"_error":5})", std::nullopt},
      {R"({"_error":"a","_error":"b"})", std::nullopt},
      {R"(["a","b"])", std::nullopt},
      {R"({"t":[]})", std::nullopt},
      {"<html>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = DatasourceError::from_json(c.text);
    // Asserting equal presence first makes the dereference below valid whenever an error is
    // expected.
    ASSERT_EQ(read.has_value(), c.error.has_value());
    if (c.error) {
      EXPECT_EQ(read->error, *c.error);
    }
  }
  EXPECT_EQ((DatasourceError{"say \"no\"\n"}.debug()), R"(DatasourceError { _error: "say \"no\"\n" })");
}

TEST(ClientError, DisplayDebugAndCauseOfEachKind) {
  struct Case {
    client::Error error;
    std::string_view display;
    std::string_view debug;
    std::optional<std::string_view> cause;
  };
  // A cause is present where the error wraps another one, as with a failed connection or a
  // deserialization error; a rejection and a closed connection carry just their own reason. The
  // phrase after a status is derived from the number: 403 gives "Forbidden".
  const Case cases[] = {
      {client::Error::SendWSMessage{}, "Failed to send websocket message: channel closed",
       "SendWSMessage(SendError { .. })", "channel closed"},
      {zt_core::client::ws::WsClientError{zt_core::client::ws::WsClientError::Kind::Io, "failed to connect to h:1: refused"},
       "Failed to connect: failed to connect to h:1: refused", R"(ConnectFailed(Io("failed to connect to h:1: refused")))",
       "failed to connect to h:1: refused"},
      {client::Error::ConnectRejected{403, "go away"}, "Connection rejected: [Code: 403 Forbidden] go away",
       R"(ConnectRejected { status: 403, reason: "go away" })", std::nullopt},
      {client::Error::ConnectRejected{404, "Unknown reason"}, "Connection rejected: [Code: 404 Not Found] Unknown reason",
       R"(ConnectRejected { status: 404, reason: "Unknown reason" })", std::nullopt},
      {client::Error::ConnectionClosed{"bye"}, "Connection closed: bye", R"(ConnectionClosed { reason: "bye" })",
       std::nullopt},
      {client::Error::Deserialization{json::Error::custom("bad")}, "Failed to deserialize message from server: bad",
       R"(Deserialization("bad"))", "bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.cause(), c.cause);
    // The conversion to the general error keeps the display text, not the debug form.
    EXPECT_EQ(c.error.into_error().message(), c.display);
  }
  EXPECT_EQ(client::status_text(299), "299");  // no standard phrase
}

TEST(SubscriptionMessage, SortedMembersWithoutWhiteSpace) {
  const std::vector<std::string> topics{"candles-1m-BTC/USDT-bybit|Normalized", "a|b|c|Normalized"};
  // The quote in the secret checks that values are escaped as JSON. The topics keep the order
  // given: "candles…" stays ahead of "a|b…", as only the member names are sorted.
  auto message = kestrelia::datasource::create_subscription_message(topics, "K", "S\"x");
  EXPECT_EQ(message.kind, kestrelia::datasource::WsMessage::Kind::Text);
  EXPECT_EQ(message.payload,
            R"({"api_key":"K","api_secret":"S\"x","topics":["candles-1m-BTC/USDT-bybit|Normalized","a|b|c|Normalized"]})");
  // Without topics the member is still written, as an empty array.
  EXPECT_EQ(kestrelia::datasource::create_subscription_message({}, "K", "S").payload,
            R"({"api_key":"K","api_secret":"S","topics":[]})");
}

TEST(TextHelpers, LossyUtf8CharsetsAndFormEncoding) {
  using namespace kestrelia::datasource::detail;
  EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  // One U+FFFD per maximal ill-formed subpart: a lone continuation byte, a truncated sequence, a surrogate.
  EXPECT_EQ(utf8_lossy("a\x80" "b\xE2\x82" "c\xED\xA0\x80"), "a\uFFFD" "b\uFFFD" "c\uFFFD\uFFFD\uFFFD");
  // Under this label byte 80 becomes the euro sign, E2 82 AC, which is the windows-1252 reading
  // that the web gives to ISO-8859-1. With no charset named, the next two cases fall back to lossy
  // UTF-8.
  EXPECT_EQ(decode_body("caf\xE9 \x80", "text/html; charset=ISO-8859-1"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(decode_body("caf\xE9", "application/json"), "caf\uFFFD");
  EXPECT_EQ(decode_body("caf\xE9", std::nullopt), "caf\uFFFD");

  std::string encoded;
  append_form_encoded(encoded, R"(["a b|c/d-e_f.g*"])");
  // A space becomes "+", while "-", "_", "." and "*" stay as they are; the brackets, quotes, "|"
  // and "/" are percent-encoded.
  EXPECT_EQ(encoded, "%5B%22a+b%7Cc%2Fd-e_f.g*%22%5D");
  EXPECT_EQ(redact_userinfo("https://user:pw@host:1/p?q=a@b"), "https://***@host:1/p?q=a@b");
  // An "@" counts as the end of user information only before the path begins, so one in the query
  // leaves the address unchanged.
  EXPECT_EQ(redact_userinfo("https://host/p?q=a@b"), "https://host/p?q=a@b");
}
