// Enums: unit enums with alias tables, externally and internally tagged and untagged sums, each read from text,
// from buffered members and from an in-memory Value, where serde words its errors differently.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "json/models.hpp"

namespace json_test {
namespace {

template <class T>
std::string error_of(std::string_view text) {
  auto r = json::from_str<T>(text);
  return r ? "ok" : r.error().to_string();
}

template <class T>
std::string error_of_value(const json::Value& value) {
  auto r = json::from_value<T>(value);
  return r ? "ok" : r.error().to_string();
}

TEST(UnitEnum, ReadsNamesAndAliasesExactly) {
  struct Case {
    std::string_view text;
    Env expected;
  };
  const Case accepted[] = {
      {R"("Mainnet")", Env::Mainnet}, {R"("MAINNET")", Env::Mainnet}, {R"("testnet")", Env::Testnet},
      {R"({"Demo":null})", Env::Demo}, {R"( { "demo" : null } )", Env::Demo},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.text);
    auto r = json::from_str<Env>(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(*r, c.expected);
  }
  struct Failure {
    std::string_view text;
    std::string_view error;
  };
  const Failure refused[] = {
      {R"("mainNet")", "unknown variant `mainNet`, expected one of `Mainnet`, `Testnet`, `Demo` at line 1 column 9"},
      {R"(" Mainnet")", "unknown variant ` Mainnet`, expected one of `Mainnet`, `Testnet`, `Demo` at line 1 column 10"},
      {R"({"Nope":null})", "unknown variant `Nope`, expected one of `Mainnet`, `Testnet`, `Demo` at line 1 column 7"},
      {R"({"Demo":{}})", "invalid type: map, expected unit at line 1 column 8"},
      {R"({"Demo":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"({"Demo":null,"Mainnet":null})", "expected value at line 1 column 12"},
      {"{}", "expected value at line 1 column 2"},
      {"5", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {R"(["Demo"])", "expected value at line 1 column 1"},
  };
  for (const Failure& c : refused) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of<Env>(c.text), c.error);
  }
  EXPECT_EQ(error_of<Side>(R"("x")"), "unknown variant `x`, expected either `Buy` or `Sell` at line 1 column 3");
}

TEST(UnitEnum, InMemoryValuesUseSerdeValueMessages) {
  using json::Value;
  EXPECT_EQ(json::from_value<Env>(Value{"DEMO"}).value(), Env::Demo);
  EXPECT_EQ(json::from_value<Env>(Value::object({{"Testnet", nullptr}})).value(), Env::Testnet);
  EXPECT_EQ(error_of_value<Env>(Value{5}), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(error_of_value<Env>(Value::object({})), "invalid value: map, expected map with a single key");
  EXPECT_EQ(error_of_value<Env>(Value::object({{"Demo", Value::object({})}})),
            "invalid type: map, expected unit");
  EXPECT_EQ(error_of_value<Env>(Value{"x"}), "unknown variant `x`, expected one of `Mainnet`, `Testnet`, `Demo`");
  EXPECT_EQ(json::to_string(Env::Testnet), R"("testnet")");
  using EnvMap = std::map<Env, int>;
  auto by_env = json::from_str<EnvMap>(R"({"TESTNET":1,"Mainnet":2})");
  ASSERT_TRUE(by_env.has_value());
  EXPECT_EQ(json::to_string(*by_env), R"({"mainnet":2,"testnet":1})");
  EXPECT_EQ(zt_core::text::debug(*by_env), "{Mainnet: 2, Testnet: 1}");
  EXPECT_EQ(error_of<EnvMap>(R"({"x":1})"),
            "unknown variant `x`, expected one of `Mainnet`, `Testnet`, `Demo` at line 1 column 4");
  EXPECT_EQ(zt_core::text::debug(Env::Testnet), "Testnet");
}

TEST(InternallyTagged, ReadsTheTagAnywhereAndBuffersTheRest) {
  const std::string_view texts[] = {
      R"({"exchange":"okx","api_key":"k","api_secret":"s","api_passphrase":"p","environment":"testnet"})",
      R"({"api_key":"k","api_secret":"s","api_passphrase":"p","environment":{"Testnet":{}},"exchange":"OKX"})",
      R"(["okx","k","s","p","TESTNET"])",
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    auto c = json::from_str<Credentials>(text);
    ASSERT_TRUE(c.has_value()) << c.error().to_string();
    ASSERT_EQ(c->index(), 1u);
    EXPECT_EQ(std::get<KeyPass>(*c).api_passphrase, "p");
    EXPECT_EQ(std::get<KeyPass>(*c).environment, Env::Testnet);
  }
  auto key = json::from_str<Credentials>(
      R"({"exchange":"bybit","api_key":"k","api_secret":"s","api_passphrase":"dropped","environment":"demo"})");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(std::get<Key>(*key).environment, Env::Demo);
  EXPECT_EQ(json::to_string(*key), R"({"exchange":"bybit","api_key":"k","api_secret":"s","environment":"demo"})");
  EXPECT_EQ(zt_core::text::debug(*key), R"(bybit(Key { api_key: "k", environment: Demo }))");
}

TEST(InternallyTagged, ErrorsAsSerdeReportsThem) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"exchange":"okx","api_key":"k","api_secret":"s","environment":"Mainnet"})",
       "missing field `api_passphrase`"},  // the payload was buffered: no position at the top level
      {R"({"exchange":"okx","exchange":"okx"})", "duplicate field `exchange` at line 1 column 28"},
      {R"({"api_key":"k"})", "missing field `exchange` at line 1 column 15"},
      {R"({"Exchange":"okx"})", "missing field `exchange` at line 1 column 18"},
      {R"({"exchange":"binance"})", "unknown variant `binance`, expected either `bybit` or `okx` at line 1 column 21"},
      {R"({"exchange":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 13"},
      {R"("x")", "invalid type: string \"x\", expected internally tagged enum Credentials at line 1 column 3"},
      {R"({"exchange":"bybit","api_key":5,"api_secret":"s","environment":"demo"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"exchange":"bybit","api_key":"k","api_secret":"s","environment":1})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"exchange":"bybit","api_key":"k","api_secret":"s","environment":{"Mainnet":null,"Demo":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"exchange":"bybit","api_key":"k","api_secret":"s","environment":"Prod"})",
       "unknown variant `Prod`, expected one of `Mainnet`, `Testnet`, `Demo`"},
      {R"({"exchange":"bybit","api_key":"k","api_key":"k","api_secret":"s","environment":"demo"})",
       "duplicate field `api_key`"},
      {R"({"exchange":"bybit","x":1e999,"api_key":"k"})", "number out of range at line 1 column 29"},
      {R"(["okx","k","s","p"])", "invalid length 3, expected struct KeyPass with 4 elements"},
      {R"(["okx","k","s","p","demo","x"])", "invalid length 5, expected 4 elements in sequence"},
      {"[]", "missing field `exchange` at line 1 column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of<Credentials>(c.text), c.error);
  }
  // Inside a sequence, the sequence places what the buffered payload could not.
  EXPECT_EQ(error_of<std::vector<Credentials>>(R"([{"exchange":"okx","api_key":"k"}])"),
            "missing field `api_secret` at line 1 column 34");
}

TEST(ExternallyTagged, ReadsUnitNewtypeAndStructVariants) {
  auto ping = json::from_str<Message>(R"("Ping")");
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(ping->index(), 0u);
  EXPECT_EQ(json::from_str<Message>(R"({"Ping":null})")->index(), 0u);
  auto trade = json::from_str<Message>(R"({"Trade":{"px":1.5}})");
  ASSERT_TRUE(trade.has_value());
  EXPECT_EQ(std::get<Trade>(*trade).px, 1.5);
  EXPECT_EQ(std::get<std::uint64_t>(*json::from_str<Message>(R"({"Id":5})")), 5u);

  EXPECT_EQ(error_of<Message>(R"("Trade")"), "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(error_of<Message>(R"({"Id":"x"})"), "invalid type: string \"x\", expected u64 at line 1 column 9");
  EXPECT_EQ(error_of<Message>(R"({"Trade":{}})"), "missing field `px` at line 1 column 11");
  EXPECT_EQ(error_of<Message>(R"({"Quote":1})"),
            "unknown variant `Quote`, expected one of `Ping`, `Trade`, `Id` at line 1 column 8");
  EXPECT_EQ(error_of_value<Message>(json::Value::object({{"Id", 1}, {"Ping", nullptr}})),
            "invalid value: map, expected map with a single key");

  EXPECT_EQ(json::to_string(Message{}), R"("Ping")");
  EXPECT_EQ(json::to_string(Message{Trade{2}}), R"({"Trade":{"px":2.0}})");
  EXPECT_EQ(zt_core::text::debug(Message{Trade{2}}), "Trade(Trade { px: 2.0 })");
  EXPECT_EQ(zt_core::text::debug(Message{}), "Ping");
}

TEST(Untagged, TriesAlternativesInOrder) {
  EXPECT_EQ(std::get<double>(*json::from_str<NumOrText>("1.5")), 1.5);
  EXPECT_EQ(std::get<std::string>(*json::from_str<NumOrText>(R"("a")")), "a");
  EXPECT_EQ(error_of<NumOrText>("null"), "data did not match any variant of untagged enum NumOrText");
  EXPECT_EQ(error_of<NumOrText>("1e999"), "number out of range at line 1 column 5");
  EXPECT_EQ(json::to_string(NumOrText{std::string{"a"}}), R"("a")");
}

TEST(ValueOrigin, ReportsWithoutPositionsAndSerdeValueWording) {
  using json::Value;
  EXPECT_EQ(error_of_value<Level>(Value::array({1, 2, 3})), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(error_of_value<Level>(Value::object({{"price", 1}})), "missing field `qty`");
  auto level = json::from_value<Level>(Value::object({{"qty", 2.5}, {"price", 1}}));
  ASSERT_TRUE(level.has_value());
  EXPECT_EQ(level->qty, 2.5);
}

}  // namespace
}  // namespace json_test

namespace json_test {
namespace {

struct PriceFilter {
  double min_price = 0;
  double max_price = 0;
  double tick_size = 0;
};
struct MaxNumOrders {
  std::uint64_t limit = 0;
};
struct Filter : std::variant<PriceFilter, MaxNumOrders> {
  using variant::variant;
};

}  // namespace
}  // namespace json_test

template <>
struct zt_core::json::Describe<json_test::PriceFilter> {
  using F = json_test::PriceFilter;
  static constexpr std::string_view name = "PriceFilter";
  static constexpr std::string_view expecting = "struct variant Filter::PriceFilter";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(F, min_price, "minPrice").read_with(json_test::deserializer::string_or_float::deserialize),
      ZT_JSON_FIELD(F, max_price, "maxPrice").read_with(json_test::deserializer::string_or_float::deserialize),
      json::field("tickSize", &F::tick_size)
          .debug_as("tick_size")
          .read_with(json_test::deserializer::string_or_float::deserialize)};
};
template <>
struct zt_core::json::Describe<json_test::MaxNumOrders> {
  static constexpr std::string_view name = "MaxNumOrders";
  static constexpr std::string_view expecting = "struct variant Filter::MaxNumOrders";
  static constexpr std::tuple fields{ZT_JSON_FIELD(json_test::MaxNumOrders, limit)};
};
template <>
struct zt_core::json::Describe<json_test::Filter> {
  static constexpr std::string_view name = "Filter";
  static constexpr json::Tagging tagging = json::Tagging::internal("filterType");
  static constexpr std::array alternatives{json::alt("PRICE_FILTER").debug_as("PriceFilter").inline_struct(),
                                           json::alt("MAX_NUM_ORDERS").debug_as("MaxNumOrders").inline_struct()};
};

namespace json_test {
namespace {

TEST(InternallyTagged, StructVariantsUseTheirOwnExpectingTexts) {
  auto filters = json::from_str<std::vector<Filter>>(
      R"([{"filterType":"PRICE_FILTER","minPrice":"0.1","maxPrice":"1000","tickSize":"0.1"},
          {"limit":200,"filterType":"MAX_NUM_ORDERS"}])");
  ASSERT_TRUE(filters.has_value()) << filters.error().to_string();
  EXPECT_EQ(zt_core::text::debug(*filters),
            "[PriceFilter { min_price: 0.1, max_price: 1000.0, tick_size: 0.1 }, MaxNumOrders { limit: 200 }]");
  EXPECT_EQ(json::to_string((*filters)[1]), R"({"filterType":"MAX_NUM_ORDERS","limit":200})");
  EXPECT_EQ(error_of<Filter>(R"(["PRICE_FILTER","1"])"),
            "invalid length 1, expected struct variant Filter::PriceFilter with 3 elements");
  EXPECT_EQ(error_of<Filter>(R"(["MAX_NUM_ORDERS",1,2])"), "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(error_of<Filter>(R"({"filterType":"MAX_NUM_ORDERS","limit":"5"})"),
            "invalid type: string \"5\", expected u64");
}

}  // namespace
}  // namespace json_test
