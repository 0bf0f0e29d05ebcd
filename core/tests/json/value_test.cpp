// The owned Value: read from text as serde_json::Value reads (sorted keys, last duplicate wins, numbers as
// u64 / i64 / f64), written with sorted keys, and its debug text.
#include <gtest/gtest.h>

#include <cmath>

#include "zt_core/json/model.hpp"

namespace {

using zt_core::json::Number;
using zt_core::json::Value;
namespace json = zt_core::json;

TEST(Value, ReadsAndWritesSortedWithSerdeNumbers) {
  auto v = json::from_str<Value>(R"({"b":[1,-2,1.50,1e16,"x\u0001"],"a":{"z":null,"y":true},"b2":0.1,"b":false})");
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  EXPECT_EQ(json::to_string(*v), R"({"a":{"y":true,"z":null},"b":false,"b2":0.1})");
  auto arr = json::from_str<Value>(R"([1,-2,1.50,1e16,-0,18446744073709551616,"x\u0001"])");
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(json::to_string(*arr), R"([1,-2,1.5,1e16,-0.0,1.8446744073709552e19,"x\u0001"])");
  EXPECT_EQ(arr->as_array()[0].as_number(), Number::from_u64(1));
  EXPECT_EQ(arr->as_array()[1].as_number(), Number::from_i64(-2));
  EXPECT_TRUE(arr->as_array()[2].as_number().is_f64());
}

TEST(Value, BuildsAndPrints) {
  Value v = Value::object({{"b", 1.5}, {"a", Value::array({1, nullptr, "x"})}, {"c", std::nan("")}});
  EXPECT_EQ(json::to_string(v), R"({"a":[1,null,"x"],"b":1.5,"c":null})");
  EXPECT_EQ(zt_core::text::debug(v),
            R"(Object {"a": Array [Number(1), Null, String("x")], "b": Number(1.5), "c": Null})");
  ASSERT_NE(v.find("b"), nullptr);
  EXPECT_EQ(v.find("b")->as_number().as_f64(), 1.5);
  EXPECT_EQ(v.find("nope"), nullptr);
}

}  // namespace

namespace {

struct Reply {
  std::string order_id;
  double qty = 0;
};

}  // namespace

template <>
struct zt_core::json::Describe<Reply> {
  static constexpr std::string_view name = "Reply";
  static constexpr std::tuple fields{json::field("orderId", &Reply::order_id), json::field("qty", &Reply::qty)};
};

namespace {

TEST(Value, ToValueSortsARecordsMembers) {
  const Value v = json::to_value(Reply{"7", std::nan("")});
  EXPECT_EQ(json::to_string(v), R"({"orderId":"7","qty":null})");
  EXPECT_EQ(json::to_string(json::to_value(std::map<std::string, int>{{"b", 1}, {"a", 2}})), R"({"a":2,"b":1})");
  EXPECT_EQ(fmt::format("{}", json::from_str<int>("x").error()), "expected value at line 1 column 1");
}

}  // namespace
