// Records from their field tables: reading (object and array forms, aliases, missing and duplicate members,
// serde_json's error positions), writing in declaration order and debug text.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "json/models.hpp"
#include "zt_core/text/excerpt.hpp"

namespace json_test {
namespace {

using IntMap = std::map<std::string, int>;
using Pair = std::pair<std::string, double>;
using Array3 = std::array<int, 3>;

template <class T>
std::string record_error(std::string_view text) {
  auto r = json::from_str<T>(text);
  return r ? "ok" : r.error().to_string();
}

TEST(Record, ReadsObjectsWithAliasesDefaultsAndOptionals) {
  auto order = json::from_str<Order>(R"({"sym":"BTC","price":"1,234.5","side":"SELL","extra":{"x":[1]}})");
  ASSERT_TRUE(order.has_value()) << order.error().to_string();
  EXPECT_EQ(order->symbol, "BTC");
  EXPECT_EQ(order->price, 1234.5);
  EXPECT_EQ(order->fee, std::nullopt);
  EXPECT_EQ(order->note, std::nullopt);
  EXPECT_EQ(order->side, Side::Sell);
  EXPECT_TRUE(order->tags.empty());
  EXPECT_EQ(order->count, 7u);  // default_if_missing keeps the member's initial value

  auto full = json::from_str<Order>(
      R"({"symbol":"ETH","price":2,"fee":0.5,"note":null,"side":{"Buy":null},"tags":["a"],"count":3})");
  ASSERT_TRUE(full.has_value()) << full.error().to_string();
  EXPECT_EQ(full->fee, 0.5);
  EXPECT_EQ(full->side, Side::Buy);
  EXPECT_EQ(full->tags, std::vector<std::string>{"a"});
  EXPECT_EQ(full->count, 3u);
}

TEST(Record, ReadsTheArrayForm) {
  auto order = json::from_str<Order>(R"(["BTC","1.5",null,"n","Buy"])");
  ASSERT_TRUE(order.has_value()) << order.error().to_string();
  EXPECT_EQ(order->note, "n");
  auto levels = json::from_str<std::vector<Level>>(R"([[1,2],{"qty":4,"price":3}])");
  ASSERT_TRUE(levels.has_value());
  EXPECT_EQ((*levels)[1].price, 3);
}

TEST(Record, ErrorsCarrySerdeTextsAndPositions) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"{}", "missing field `symbol` at line 1 column 2"},
      {R"({"symbol":"BTC","side":"Buy"})", "missing field `price` at line 1 column 29"},
      {R"({"symbol":"A","s":"B"})", "duplicate field `symbol` at line 1 column 17"},
      {R"({"symbol" :"A","s" : "B"})", "duplicate field `symbol` at line 1 column 19"},
      {R"({"symbol":5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {"{\n  \"symbol\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 13"},
      {R"({"symbol":["x"]})", "invalid type: sequence, expected a string at line 1 column 10"},
      // A field reader's own error is placed after the value, or after the '}' when it was the last member.
      {R"({"symbol":"A","price":"x","side":"Buy"})", "error while parsing a float at line 1 column 25"},
      {R"({"symbol":"A","side":"Buy","price":"x"})", "error while parsing a float at line 1 column 39"},
      {R"({"symbol":"A","price":true,"side":"Buy"})",
       "data did not match any variant of untagged enum StringOrFloat at line 1 column 26"},
      {R"({"symbol":"A","price":1,"side":"buy?"})",
       "unknown variant `buy?`, expected `Buy` or `Sell` at line 1 column 37"},
      {R"({"side":5})", "expected value at line 1 column 9"},
      {R"({"side":null})", "expected value at line 1 column 9"},
      {R"({"symbol":"A","price":1,"side":"Buy","fee":"x"})",
       "invalid type: string \"x\", expected f64 at line 1 column 46"},
      {R"({"symbol":"A","price":1,"side":"Buy","count":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 47"},
      {R"({"symbol":"A","price":1,"side":"Buy","count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 55"},
      {R"({"symbol":"A","price":1,"side":"Buy","count":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 48"},
      {R"({"symbol":"A","price":1,"side":"Buy","fee":1e400})", "number out of range at line 1 column 48"},
      {R"({"symbol":"A","price":1,"side":"Buy","junk":1e400})", "ok"},  // skipped members are not converted
      {R"("x")", "invalid type: string \"x\", expected struct Order at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct Order at line 1 column 1"},
      {"null", "invalid type: null, expected struct Order at line 1 column 4"},
      {R"(["A","1.5"])", "invalid length 2, expected struct Order with 7 elements at line 1 column 11"},
      {R"(["A",1,null,null,"Buy",[],1,2])", "trailing characters at line 1 column 29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(record_error<Order>(c.text), c.error);
  }
}

// A value from outside is named in an error by its first characters and its length, never whole: a 20 MB string
// where a number, a variant or a known key stands makes an error of a few hundred characters.
TEST(Record, AnErrorNamesAnOutsideValueByAnExcerptAndItsLength) {
  const std::string huge(20 * 1024 * 1024, 'x');
  const std::string head(256, 'x');
  const std::string length = "... (20971520 bytes in all)";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"symbol":"A","price":1,"side":"Buy","fee":")" + huge + R"("})",
       "invalid type: string \"" + head + '"' + length + ", expected f64"},
      {R"({"symbol":"A","price":1,"side":")" + huge + R"("})",
       "unknown variant `" + head + '`' + length + ", expected `Buy` or `Sell`"},
  };
  for (const Case& c : cases) {
    const std::string error = record_error<Order>(c.text);
    EXPECT_TRUE(error.starts_with(c.error)) << error.substr(0, 600);
    EXPECT_LT(error.size(), 600u);
  }
  const std::string unknown = record_error<Strict>(R"({"a":1,")" + huge + R"(":2})");
  EXPECT_TRUE(unknown.starts_with("unknown field `" + head + '`' + length + ", expected"))
      << unknown.substr(0, 600);
  EXPECT_LT(unknown.size(), 600u);
  // A character is never split: the excerpt of a text of two-byte characters ends on a whole one.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(zt_core::text::excerpt(accents), '"' + accents.substr(0, 512) + "\"... (600 bytes in all)");
}

TEST(Record, NestedErrorsArePlacedByTheInnermostReader) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"levels":[{"price":1,"qty":2},{"price":1}]})", "missing field `qty` at line 1 column 42"},
      {R"({"levels":[[1]]})", "invalid length 1, expected struct Level with 2 elements at line 1 column 14"},
      {R"({"levels":[[1,2,3]]})", "trailing characters at line 1 column 17"},
      {R"({"levels":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(record_error<Book>(c.text), c.error);
  }
  // Untagged errors have no place of their own: the sequence around them places them, the top level does not.
  EXPECT_EQ(record_error<std::vector<NumOrText>>(R"([1,"x",true])"),
            "data did not match any variant of untagged enum NumOrText at line 1 column 12");
  EXPECT_EQ(record_error<std::vector<NumOrText>>(R"([true, 1])"),
            "data did not match any variant of untagged enum NumOrText at line 1 column 7");
  EXPECT_EQ(record_error<NumOrText>("true"), "data did not match any variant of untagged enum NumOrText");
}

TEST(Record, FollowsSerdeRulesForOptionalAndUnknownMembers) {
  // A std::optional with its own reader is required unless default_if_missing is given.
  EXPECT_EQ(record_error<Fees>(R"({"taker":"1"})"), "missing field `maker` at line 1 column 13");
  auto fees = json::from_str<Fees>(R"({"maker":"","taker":"0.1"})");
  ASSERT_TRUE(fees.has_value());
  EXPECT_EQ(fees->maker, std::nullopt);
  EXPECT_EQ(fees->taker, 0.1);
  EXPECT_EQ(json::from_str<Fees>(R"({"maker":null})")->taker, std::nullopt);

  EXPECT_EQ(record_error<Strict>(R"({"a":1,"c":2,"b":3})"), "unknown field `c`, expected `a` or `b` at line 1 column 10");
  EXPECT_EQ(record_error<IntMap>(R"({"a":1,"b":"x"})"),
            "invalid type: string \"x\", expected i32 at line 1 column 14");
  auto map = json::from_str<IntMap>(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->at("b"), 3);  // a later duplicate key replaces the earlier one, as in serde's maps
}

TEST(Record, ReadsANodeOfAnEnvelopeWithPositions) {
  const std::string body = R"({"retCode":0,"result":{"levels":[{"price":1}]}})";
  auto doc = json::Document::parse(body);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->root().find("retCode").as_uint(), 0u);
  auto book = json::read<Book>(*doc, doc->root().find("result"));
  ASSERT_FALSE(book.has_value());
  EXPECT_EQ(book.error().to_string(), "missing field `qty` at line 1 column 44");
}

TEST(Record, ReadsTuplesArraysAndWideIntegers) {
  auto pair = json::from_str<Pair>(R"(["a",1.5])");
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->second, 1.5);
  EXPECT_EQ(record_error<Pair>(R"(["a"])"),
            "invalid length 1, expected a tuple of size 2 at line 1 column 5");
  EXPECT_EQ(record_error<Array3>("[1,2]"), "invalid length 2, expected an array of length 3 at line 1 column 5");
  EXPECT_EQ(json::from_str<unsigned __int128>("340282366920938463463374607431768211455").value(),
            ~static_cast<unsigned __int128>(0));
  EXPECT_EQ(record_error<unsigned __int128>("340282366920938463463374607431768211456"),
            "number out of range at line 1 column 39");
  EXPECT_EQ(json::from_str<__int128>("-170141183460469231731687303715884105728").value(),
            static_cast<__int128>(static_cast<unsigned __int128>(1) << 127));
  EXPECT_EQ(json::from_str<std::int64_t>("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(record_error<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(record_error<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 2");
  EXPECT_EQ(record_error<std::uint64_t>("1e2"), "invalid type: floating point `100.0`, expected u64 at line 1 column 3");
  EXPECT_EQ(record_error<bool>("\"true\""), "invalid type: string \"true\", expected a boolean at line 1 column 6");
  EXPECT_EQ(json::from_str<double>("-0").value(), 0.0);
}

TEST(Record, WritesCompactlyInDeclarationOrder) {
  Order order{.symbol = "B\"TC\n", .price = 2.0, .fee = std::nullopt, .note = std::nullopt, .side = Side::Sell,
              .tags = {"x"}, .count = 1};
  EXPECT_EQ(json::to_string(order),
            R"({"symbol":"B\"TC\n","price":2.0,"fee":null,"side":"Sell","tags":["x"],"count":1})");
  order.note = "n";
  order.fee = 1e-7;
  order.price = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::to_string(order),
            R"({"symbol":"B\"TC\n","price":null,"fee":1e-7,"note":"n","side":"Sell","tags":["x"],"count":1})");
  EXPECT_EQ(json::to_string(std::string{"\x01/\x7f\xc3\xa9"}), "\"\\u0001/\x7f\xc3\xa9\"");
  EXPECT_EQ(json::to_string(std::map<int, Env>{{2, Env::Demo}, {1, Env::Mainnet}}), R"({"1":"mainnet","2":"demo"})");
  // Written forms read back to the same record.
  auto back = json::from_str<Order>(json::to_string(Order{.symbol = "s", .price = 0.1, .fee = 3.0}));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->price, 0.1);
  EXPECT_EQ(back->fee, 3.0);
}

// Strings are passed over a word at a time: every byte, at each place of two words and a tail, among bytes that
// need no escape (plain, 0x7f, above 0x7f), is written as it would be alone.
TEST(Record, EscapesEachByteWhereverItStands) {
  const auto alone = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\b': return "\\b";
      case '\f': return "\\f";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
      default: return c < 0x20 ? fmt::format("\\u{:04x}", c) : std::string(1, static_cast<char>(c));
    }
  };
  const std::string filler = "x\x7f\xc3\xa9~!x\x7f\xc3\xa9~!x\x7f\xc3\xa9~";
  for (int c = 0; c < 256; ++c) {
    for (std::size_t at = 0; at < filler.size(); ++at) {
      std::string text = filler;
      text[at] = static_cast<char>(c);
      const std::string expected = "\"" + filler.substr(0, at) + alone(static_cast<unsigned char>(c)) +
                                   filler.substr(at + 1) + "\"";
      ASSERT_EQ(json::to_string(text), expected) << "byte " << c << " at " << at;
    }
  }
}

TEST(Record, PrintsDebugText) {
  Order order{.symbol = "BTC", .price = 1.0, .fee = std::nullopt, .note = "a\tb", .side = Side::Buy,
              .tags = {"x", "y"}, .count = 2};
  EXPECT_EQ(zt_core::text::debug(order),
            R"(Order { symbol: "BTC", price: 1.0, fee: None, note: Some("a\tb"), side: Buy, tags: ["x", "y"], count: 2 })");
  EXPECT_EQ(zt_core::text::debug(Book{}), "Book { levels: [] }");
  EXPECT_EQ(zt_core::text::debug(Key{"k", "secret", Env::Testnet}), "Key { api_key: \"k\", environment: Testnet }");
}

}  // namespace
}  // namespace json_test
