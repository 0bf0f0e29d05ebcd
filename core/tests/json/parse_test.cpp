// Parsing: what the tape keeps (order, duplicates, number kinds and texts) and serde_json's syntax errors with
// their exact positions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zt_core/json/node.hpp"

namespace {

using zt_core::json::Document;
using zt_core::json::Kind;
using zt_core::json::Node;

TEST(Parse, KeepsMemberOrderDuplicatesAndEscapes) {
  const std::string text = R"( {"b":1, "a":[true,null,"x\ny"], "b":-2} )";
  auto doc = Document::parse(text);
  ASSERT_TRUE(doc.has_value());
  Node root = doc->root();
  ASSERT_EQ(root.kind(), Kind::Object);
  ASSERT_EQ(root.size(), 3u);
  std::string keys;
  for (Node::Member m : root.members()) keys += std::string{m.name()} + ";";
  EXPECT_EQ(keys, "b;a;b;");
  EXPECT_EQ(root.find("b").as_uint(), 1u);  // the first of duplicates
  Node a = root.find("a");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_TRUE(a.at(0).as_bool());
  EXPECT_TRUE(a.at(1).is_null());
  EXPECT_EQ(a.at(2).as_str(), "x\ny");
  EXPECT_FALSE(a.at(3).valid());
  EXPECT_FALSE(root.find("c").valid());
}

TEST(Parse, DecidesNumberKindsByTheirText) {
  struct Case {
    std::string_view text;
    Kind kind;
  };
  const Case cases[] = {
      {"5", Kind::Uint},
      {"-5", Kind::Int},
      {"-0", Kind::Float},  // serde_json reads -0 as the float -0.0
      {"0", Kind::Uint},
      {"1.0", Kind::Float},
      {"1e3", Kind::Float},
      {"18446744073709551615", Kind::Uint},
      {"18446744073709551616", Kind::Float},
      {"-9223372036854775808", Kind::Int},
      {"-9223372036854775809", Kind::Float},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = Document::parse(c.text);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->root().kind(), c.kind);
    if (c.kind == Kind::Float) {
      EXPECT_EQ(doc->root().number_text(), c.text);
    }
  }
}

TEST(Parse, ReportsSyntaxErrorsAsSerdeJson) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1ea", "invalid number at line 1 column 3"},
      {"[1e99999999999]", "number out of range at line 1 column 13"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\"a\":1}\n}", "trailing characters at line 2 column 1"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = Document::parse(c.text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().to_string(), c.error);
  }
}

TEST(Parse, AcceptsNestingUpToTheLimit) {
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(Document::parse(deep).has_value());
  EXPECT_TRUE(Document::parse(R"("\ud83d\ude00")").has_value());  // a surrogate pair
}

// A document given its text as a std::string keeps it: what it reads stays valid once the caller's string has
// changed or gone (a reply record destroyed at the end of the helper that parsed its body). A view is read in
// place, as its caller chose.
TEST(Parse, ADocumentGivenAStringKeepsItsText) {
  std::optional<Document> copied;
  std::optional<Document> moved;
  {
    std::string text = R"({"price":"30000.5","side":"Buy"})";
    copied.emplace(*Document::parse(text));
    moved.emplace(*Document::parse(std::string{text}));
    text.assign(text.size(), ' ');
  }
  for (const Document* doc : {&*copied, &*moved}) {
    EXPECT_EQ(doc->root().find("price").as_str(), "30000.5");
    EXPECT_EQ(doc->root().find("side").as_str(), "Buy");
  }
  std::string viewed = R"({"side":"Buy"})";
  auto in_place = Document::parse(std::string_view{viewed});
  ASSERT_TRUE(in_place.has_value());
  EXPECT_EQ(in_place->root().find("side").as_str().data(), viewed.data() + 9);
}

// What points into a value is refused on a temporary one: `Document::from_value(v).root()` would read a document
// gone at the end of the line. Its lvalue form stays.
template <class T>
concept LendsItsRoot = requires { std::declval<T>().root(); };
static_assert(LendsItsRoot<const Document&> && LendsItsRoot<Document&>);
static_assert(!LendsItsRoot<Document> && !LendsItsRoot<const Document&&>);

}  // namespace

namespace {

TEST(Error, KeepsAPositionWrittenAtTheEndOfACustomMessage) {
  using zt_core::json::Error;
  const Error placed = Error::custom("bad thing at line 3 column 14");
  EXPECT_EQ(placed.message(), "bad thing");
  EXPECT_EQ(placed.line(), 3u);
  EXPECT_EQ(placed.column(), 14u);
  EXPECT_EQ(placed.to_string(), "bad thing at line 3 column 14");
  const Error plain = Error::custom("at line 3 column 14 is not at the end");
  EXPECT_FALSE(plain.has_position());
  EXPECT_FALSE(Error::custom("x at line 3 column").has_position());
}

}  // namespace
