// The lenient readers: what each accepts and refuses, with the exact messages, and their position once a record
// reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zt_core/json/model.hpp"

namespace {

namespace json = zt_core::json;
namespace de = zt_core::utils::deserializer;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// What a reader gives for a JSON text: its value printed in debug form, or its error message.
template <class Fn>
std::string run(Fn reader, std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return "parse: " + doc.error().to_string();
  auto r = reader(doc->root());
  if (!r) return "error: " + r.error().message();
  return zt_core::text::debug(*r);
}

struct ReadCase {
  std::string_view text;
  std::string expected;
};

std::string err(std::string_view message) { return "error: " + std::string{message}; }
const std::string kInvalidDigit = err("invalid digit found in string");
const std::string kBadFloat = err("error while parsing a float");

void check(auto reader, std::initializer_list<ReadCase> cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run(reader, c.text), c.expected);
  }
}

TEST(StringOrFloat, AcceptsNumbersAndFloatTexts) {
  check(de::string_or_float::deserialize,
        {
            {R"("1,234.5")", "1234.5"},
            {R"("1.234,5")", "1.2345"},  // commas are removed wherever they stand
            {R"("5.")", "5.0"},
            {R"(".5")", "0.5"},
            {R"("+1e3")", "1000.0"},
            {R"("1,e4,00")", err(R"("1,e4,00" lies beyond the range of a 64-bit float)")},
            {"1.5", "1.5"},
            {"-3", "-3.0"},
            {"9007199254740993", "9007199254740992.0"},
            {R"("")", kBadFloat},
            {R"(",,")", kBadFloat},
            {R"(".")", kBadFloat},
            {R"(" 1.5")", kBadFloat},
            {R"("1e")", kBadFloat},
            {R"("1.2.3")", kBadFloat},
            {"\"nan(1)\"", kBadFloat},
            {"null", err("data did not match any variant of untagged enum StringOrFloat")},
            {"true", err("data did not match any variant of untagged enum StringOrFloat")},
            {"[1]", err("data did not match any variant of untagged enum StringOrFloat")},
        });
}

TEST(StringOrFloatOpt, TreatsBlankUnknownAndNullAsAbsent) {
  check(de::string_or_float_opt::deserialize,
        {
            {R"("")", "None"},
            {R"("UNKNOWN")", "None"},
            {R"("UNK,NOWN")", "None"},
            {"null", "None"},
            {R"("INF")", err(R"("INF" is not a finite number)")},
            {R"("1,5")", "Some(15.0)"},
            {"2", "Some(2.0)"},
            {R"("unknown")", kBadFloat},
            {"true", err("data did not match any variant of untagged enum StringOrFloatOpt")},
        });
}

// A venue's number is a finite decimal or it does not read, whichever float reader a model names and whether it
// comes as text or as a JSON number: NaN and the infinities in any spelling, and a decimal beyond a double (1e400,
// 2,000 nines) fail their field, naming the value by an excerpt; -0 and a decimal below the smallest subnormal
// read as their nearest doubles.
TEST(VenueNumbers, ReadOnlyAsFiniteDecimalsInRange) {
  const std::string nines(2000, '9');
  const std::string nines_named = '"' + std::string(256, '9') + "\"... (2000 bytes in all)";
  const std::string not_finite = " is not a finite number";
  const std::string beyond = " lies beyond the range of a 64-bit float";
  struct Case {
    std::string text;      // the JSON value
    std::string expected;  // the value in debug form, or "error: " and its message
  };
  const std::vector<Case> texts = {
      {R"("NaN")", err(R"("NaN")" + not_finite)},
      {R"("nan")", err(R"("nan")" + not_finite)},
      {R"("inf")", err(R"("inf")" + not_finite)},
      {R"("-inf")", err(R"("-inf")" + not_finite)},
      {R"("Infinity")", err(R"("Infinity")" + not_finite)},
      {R"("+INFINITY")", err(R"("+INFINITY")" + not_finite)},
      {R"("INF")", err(R"("INF")" + not_finite)},
      {R"("1e400")", err(R"("1e400")" + beyond)},
      {R"("-1e400")", err(R"("-1e400")" + beyond)},
      {'"' + nines + '"', err(nines_named + beyond)},
      {R"("-0")", "-0.0"},
      {R"("1e-400")", "0.0"},
      {R"("0.1")", "0.1"},
      {R"("30000.7")", "30000.7"},
      {R"("-2.5e-3")", "-0.0025"},
      {R"("1.7976931348623157e308")", "1.7976931348623157e308"},
  };
  const std::vector<Case> numbers = {
      {"1e400", err("number out of range")},
      {"-1e400", err("number out of range")},
      {nines, err("number out of range")},
      {"-0", "-0.0"},
      {"1e-400", "0.0"},
      {"30000.7", "30000.7"},
  };
  const auto both = [](auto reader) {
    return [reader](json::Node node) -> json::Result<double> {
      auto value = reader(node);
      if (!value) return std::unexpected(value.error());
      return *value;
    };
  };
  const auto opt = [](auto reader) {
    return [reader](json::Node node) -> json::Result<double> {
      auto value = reader(node);
      if (!value) return std::unexpected(value.error());
      return value->value();
    };
  };
  const auto plain = [](json::Node node) { return json::read<double>(node); };
  const auto text_of = [](json::Node node) { return de::parse_f64(node.as_str()); };
  struct Reader {
    std::string_view name;
    std::function<json::Result<double>(json::Node)> read;
    bool takes_text;
    bool takes_numbers;
  };
  const Reader readers[] = {
      {"string_or_float", both(de::string_or_float::deserialize), true, true},
      {"string_or_float_opt", opt(de::string_or_float_opt::deserialize), true, true},
      {"de_str", both(de::de_str<double>), true, false},
      {"de_str_accept_blank", opt(de::de_str_accept_blank<double>), true, false},
      {"parse_f64", text_of, true, false},
      {"plain f64", plain, false, true},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    for (const Case& c : reader.takes_text ? texts : std::vector<Case>{}) {
      SCOPED_TRACE(c.text.substr(0, 40));
      EXPECT_EQ(run(reader.read, c.text), c.expected);
    }
    for (const Case& c : reader.takes_numbers ? numbers : std::vector<Case>{}) {
      SCOPED_TRACE(c.text.substr(0, 40));
      EXPECT_EQ(run(reader.read, c.text), c.expected);
    }
  }
}

TEST(StringOrU64, ReadsIntegerTextsWithoutCommaRemoval) {
  check(de::string_or_u64::deserialize,
        {
            {R"("1,000")", kInvalidDigit},
            {R"("INF")", "18446744073709551615"},
            {R"("inf")", kInvalidDigit},
            {R"("")", err("cannot parse integer from empty string")},
            {R"("1.0")", kInvalidDigit},
            {R"("+7")", "7"},
            {R"("-7")", kInvalidDigit},
            {R"("+")", kInvalidDigit},
            {R"("18446744073709551615")", "18446744073709551615"},
            {R"("18446744073709551616")", err("number too large to fit in target type")},
            {R"("99999999999999999999x")", err("number too large to fit in target type")},
            {"18446744073709551615", "18446744073709551615"},
            {"1.0", err("data did not match any variant of untagged enum StringOrU64")},
            {"-1", err("data did not match any variant of untagged enum StringOrU64")},
            {"null", err("data did not match any variant of untagged enum StringOrU64")},
        });
  check(de::string_or_u64_opt::deserialize,
        {
            {R"("")", "None"},
            {R"("UNKNOWN")", "None"},
            {"null", "None"},
            {R"("INF")", "Some(18446744073709551615)"},
            {"5", "Some(5)"},
            {R"("x")", kInvalidDigit},
            {"-1", err("data did not match any variant of untagged enum StringOrU64Opt")},
        });
}

TEST(StringOrI64, ReadsSignedIntegerTexts) {
  check(de::string_or_i64::deserialize,
        {
            {R"("0")", "0"},
            {"0", "0"},
            {R"("-15")", "-15"},
            {R"("+7")", "7"},
            {R"("007")", "7"},
            {R"("INF")", "9223372036854775807"},
            {R"("inf")", kInvalidDigit},
            {R"(" INF")", kInvalidDigit},
            {R"("")", err("cannot parse integer from empty string")},
            {R"("1.5")", kInvalidDigit},
            {R"("9223372036854775808")", err("number too large to fit in target type")},
            {R"("-9223372036854775808")", "-9223372036854775808"},
            {R"("-9223372036854775809")", err("number too small to fit in target type")},
            {"-1", "-1"},
            {"9223372036854775808", err("data did not match any variant of untagged enum StringOrI64")},
            {"1.0", err("data did not match any variant of untagged enum StringOrI64")},
            {"null", err("data did not match any variant of untagged enum StringOrI64")},
            {"true", err("data did not match any variant of untagged enum StringOrI64")},
        });
}

TEST(StringOrBool, ReadsExactWords) {
  check(de::string_or_bool::deserialize,
        {
            {R"("true")", "true"},
            {"false", "false"},
            {R"("True")", err("provided string was not `true` or `false`")},
            {"1", err("data did not match any variant of untagged enum StringOrBool")},
        });
}

TEST(DeStr, ParsesOnlyStrings) {
  check(de::de_str<double>, {
                                {R"("1.5")", "1.5"},
                                {"5", err("invalid type: integer `5`, expected a string")},
                                {R"("")", err("cannot parse float from empty string")},
                                {R"("abc")", err("invalid float literal")},
                            });
  check(de::de_str<std::int64_t>, {{R"("-12")", "-12"}, {R"("1.5")", kInvalidDigit}});
  check(de::de_str<std::uint64_t>, {{R"("-1")", kInvalidDigit}});
  check(de::de_str<std::uint8_t>, {{R"("255")", "255"}, {R"("300x")", err("number too large to fit in target type")}});
  check(de::de_str<std::int8_t>, {{R"("-128")", "-128"}, {R"("-129")", err("number too small to fit in target type")}});
  check(de::de_str<bool>, {{R"("false")", "false"}, {R"("yes")", err("provided string was not `true` or `false`")}});
  check(de::de_str_accept_blank<double>, {
                                             {R"("")", "None"},
                                             {R"("2.5")", "Some(2.5)"},
                                             {"null", err("invalid type: null, expected a string")},
                                         });
  check(de::de_str_accept_blank<std::string>, {{R"("a b")", R"(Some("a b"))"}, {R"("")", "None"}});
  check(de::de_str_accept_blank<std::uint64_t>, {{R"("x")", kInvalidDigit}});
}

TEST(StringOrFloatOpt, SerializesInDisplayForm) {
  auto write = [](std::optional<double> v) {
    std::string out;
    json::Writer w{out};
    de::string_or_float_opt::serialize(v, w);
    return out;
  };
  EXPECT_EQ(write(std::nullopt), "null");
  EXPECT_EQ(write(2.0), R"("2")");
  EXPECT_EQ(write(1.5), R"("1.5")");
  EXPECT_EQ(write(1e-7), R"("0.0000001")");
  EXPECT_EQ(write(kInfinity), R"("inf")");
  EXPECT_EQ(write(std::nan("")), R"("NaN")");
}

struct Envelope {
  std::int64_t code = 0;
  std::string msg;
};

}  // namespace

template <>
struct zt_core::json::Describe<Envelope> {
  static constexpr std::string_view name = "Envelope";
  static constexpr std::tuple fields{json::field("code", &Envelope::code).read_with(de::string_or_i64::deserialize),
                                     json::field("msg", &Envelope::msg)};
};

namespace {

TEST(StringOrI64, ErrorsGetTheRecordsPosition) {
  struct ReadCase {
    std::string_view text;
    std::string_view error;
  };
  const ReadCase cases[] = {
      {R"({"code":"0","msg":""})", "ok"},
      {R"({"msg":"","code":"x"})", "invalid digit found in string at line 1 column 21"},
      {R"({"code":1.0,"msg":""})", "data did not match any variant of untagged enum StringOrI64 at line 1 column 11"},
      {R"({"code" : 1e999 , "msg":""})", "number out of range at line 1 column 15"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::from_str<Envelope>(c.text);
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.error);
  }
  EXPECT_EQ(json::from_str<Envelope>(R"({"code":"INF","msg":"m"})")->code, kI64Max);
}

}  // namespace
