#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "bybit/ws/models/private.hpp"
#include "records.hpp"

namespace {

namespace json = zt_core::json;
namespace m = bybit::ws::models;
namespace p = bybit::ws::models::private_;
using bybit_test::data_frame;
using bybit_test::execution_members;
using bybit_test::object;
using bybit_test::order_members;
using bybit_test::with;

constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum Message";

template <class T>
json::Result<T> read(const std::string& text) {
  return json::from_str<T>(text);
}

// ---- enumerations and string readers ----------------------------------------------------------------------

TEST(Enumerations, ReadOnlyTheirOwnTextsByteForByte) {
  EXPECT_EQ(*read<m::OrderSide>(R"("Sell")"), m::OrderSide::Sell);
  EXPECT_EQ(*read<m::OrderType>(R"("UNKNOWN")"), m::OrderType::UNKNOWN);
  EXPECT_EQ(*read<m::TimeInForce>(R"("PostOnly")"), m::TimeInForce::PostOnly);
  EXPECT_EQ(*read<m::OrderStatus>(R"("PartiallyFilledCancelled")"), m::OrderStatus::PartiallyFilledCancelled);
  EXPECT_EQ(*read<m::OrderStatus>(R"("Cancelled")"), m::OrderStatus::Cancelled);
  // Bybit's v5 enum list spells a spot order cancelled after a partial fill with one l.
  EXPECT_EQ(*read<m::OrderStatus>(R"("PartiallyFilledCanceled")"), m::OrderStatus::PartiallyFilledCancelled);

  for (const char* text : {R"("buy")", R"("BUY")", R"("")"}) EXPECT_FALSE(read<m::OrderSide>(text)) << text;
  for (const char* text : {R"("Canceled")", R"("partiallyFilledCanceled")"})
    EXPECT_FALSE(read<m::OrderStatus>(text)) << text;
  EXPECT_FALSE(read<m::OrderType>(R"("Unknown")"));
  EXPECT_FALSE(read<m::TimeInForce>(R"("post_only")"));
}

// The readers only see a node, so they are driven through a one-field record.
struct Numbers {
  double f = 0;
  std::uint64_t u = 0;
  std::optional<double> blank;
};

}  // namespace

template <>
struct zt_core::json::Describe<Numbers> {
  static constexpr std::string_view name = "Numbers";
  static constexpr std::tuple fields{
      json::field("f", &Numbers::f).read_with(bybit::de::de_str<double>).default_if_missing(),
      json::field("u", &Numbers::u).read_with(bybit::de::de_str<std::uint64_t>).default_if_missing(),
      json::field("blank", &Numbers::blank).read_with(bybit::de::de_str_accept_blank<double>).default_if_missing()};
};

namespace {

std::optional<Numbers> numbers(const std::string& key, const std::string& value) {
  auto r = read<Numbers>("{\"" + key + "\":" + value + "}");
  return r ? std::optional<Numbers>{*r} : std::nullopt;
}

TEST(StringReaders, FloatTextsFollowTheGrammarAndNothingElse) {
  const std::pair<const char*, double> good[] = {{R"("1e3")", 1000}, {R"("-0.5")", -0.5}, {R"(".5")", 0.5},
                                                 {R"("5.")", 5},     {R"("+2")", 2}};
  for (auto [text, value] : good) EXPECT_EQ(numbers("f", text).value().f, value) << text;
  // A venue's number is a finite decimal or it does not read.
  for (const char* text : {R"(" 1")", R"("1 ")", R"("0x10")", R"("1,5")", R"("")", "1.5", "null", R"("NaN")",
                           R"("INF")", R"("1e400")"})
    EXPECT_FALSE(numbers("f", text)) << text;
}

TEST(StringReaders, UnsignedTextsRefuseSignsFractionsAndOverflow) {
  EXPECT_EQ(numbers("u", R"("+7")").value().u, 7u);
  EXPECT_EQ(numbers("u", R"("007")").value().u, 7u);
  EXPECT_EQ(numbers("u", R"("18446744073709551615")").value().u, std::numeric_limits<std::uint64_t>::max());
  for (const char* text : {R"("-1")", R"("-0")", R"("1.0")", R"("1e3")", R"("18446744073709551616")", "7"})
    EXPECT_FALSE(numbers("u", text)) << text;
}

TEST(StringReaders, AcceptBlankOnlyForTheEmptyText) {
  EXPECT_EQ(numbers("blank", R"("")").value().blank, std::nullopt);
  EXPECT_EQ(numbers("blank", R"("0")").value().blank, 0.0);
  EXPECT_FALSE(numbers("blank", R"(" ")"));
  EXPECT_FALSE(numbers("blank", "null"));
}

// ---- records ----------------------------------------------------------------------------------------------

TEST(OrderRecord, ReadsEveryFieldAndPassesOverUnknownKeys) {
  auto order = read<p::Order>(object(with(order_members(), "extra", R"({"any":[1,2]})")));
  ASSERT_TRUE(order) << order.error().to_string();
  EXPECT_EQ(order->order_id, "o-1");
  EXPECT_EQ(order->price, 30000.5);
  EXPECT_EQ(order->side, m::OrderSide::Buy);
  EXPECT_EQ(order->order_status, m::OrderStatus::New);
  EXPECT_EQ(order->avg_price, std::nullopt);
  EXPECT_EQ(order->leaves_value, 300.005);
  EXPECT_EQ(order->trigger_price, 0.0);
  EXPECT_EQ(order->is_leverage, "");
  EXPECT_EQ(order->created_time, 1700000000000u);
  EXPECT_EQ(order->updated_time, 1700000000123u);
}

TEST(OrderRecord, ValuesKeepTheirJsonKinds) {
  struct Case {
    const char* key;
    std::optional<std::string> value;  // nullopt: the key is left out
    bool reads;
  };
  const Case cases[] = {
      {"avgPrice", std::nullopt, false},  {"avgPrice", "null", false},        {"avgPrice", R"("2.5")", true},
      {"isLeverage", std::nullopt, true}, {"isLeverage", "null", true},       {"isLeverage", "1", false},
      {"price", "1.5", false},            {"price", R"("1.5")", true},        {"positionIdx", R"("1")", false},
      {"positionIdx", "300", false},      {"positionIdx", "2", true},         {"positionIdx", "-1", false},
      {"positionIdx", "1.0", false},      {"reduceOnly", R"("true")", false}, {"reduceOnly", "true", true},
      {"createdTime", R"("")", false},    {"updatedTime", R"("")", true},     {"symbol", "null", false},
      {"smpGroup", "255", true},          {"smpGroup", "256", false},         {"orderStatus", R"("Canceled")", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read<p::Order>(object(with(order_members(), c.key, c.value))).has_value(), c.reads)
        << c.key << " = " << c.value.value_or("<absent>");

  auto leverage_absent = read<p::Order>(object(with(order_members(), "isLeverage", std::nullopt)));
  EXPECT_EQ(leverage_absent.value().is_leverage, std::nullopt);
  EXPECT_EQ(read<p::Order>(object(with(order_members(), "positionIdx", "2"))).value().position_idx, 2);
  EXPECT_EQ(read<p::Order>(object(with(order_members(), "updatedTime", R"("")"))).value().updated_time, std::nullopt);
}

TEST(OrderRecord, KeysMatchExactlyAndOnce) {
  // "OrderId" is another key: passed over, so the record lacks its orderId.
  auto renamed = order_members();
  renamed[1].first = "OrderId";
  EXPECT_FALSE(read<p::Order>(object(renamed)));

  auto twice = order_members();
  twice.emplace_back("orderId", R"("o-1")");
  EXPECT_FALSE(read<p::Order>(object(twice)));
}

TEST(ExecutionRecord, ReadsItsOwnTypesForSharedKeys) {
  auto execution = read<p::Execution>(
      object(with(with(execution_members(), "side", R"("Sell")"), "orderType", R"("UNKNOWN")")));
  ASSERT_TRUE(execution) << execution.error().to_string();
  EXPECT_EQ(execution->side, "Sell");
  EXPECT_EQ(execution->order_type, "UNKNOWN");
  EXPECT_EQ(execution->is_leverage, 0u);
  EXPECT_EQ(execution->seq, 4688002127u);
  EXPECT_EQ(execution->index_price, std::nullopt);

  EXPECT_EQ(read<p::Execution>(object(with(execution_members(), "isLeverage", R"("")"))).value().is_leverage,
            std::nullopt);
  EXPECT_EQ(read<p::Execution>(object(with(execution_members(), "isLeverage", R"("1")"))).value().is_leverage, 1u);
  for (auto [key, value] : {std::pair<const char*, std::optional<std::string>>{"isLeverage", std::nullopt},
                            {"leavesQty", R"("")"},
                            {"isMaker", R"("false")"},
                            {"seq", R"("1")"}})
    EXPECT_FALSE(read<p::Execution>(object(with(execution_members(), key, value)))) << key;
}

// ---- messages ---------------------------------------------------------------------------------------------

TEST(MessageReader, OperationRepliesAreToldByOp) {
  auto auth = p::read_message(R"({"success":false,"ret_msg":"invalid sign","op":"auth","conn_id":"c-1"})");
  ASSERT_TRUE(auth) << auth.error().to_string();
  const auto& operation = std::get<p::Operation>(*auth);
  EXPECT_FALSE(std::get<p::Authentication>(operation).success);
  EXPECT_EQ(p::debug(operation), R"(Authentication { success: false, ret_msg: "invalid sign", conn_id: "c-1" })");

  auto pong = p::read_message(R"({"op":"pong","args":["1700000000000"],"conn_id":"c-1"})");
  ASSERT_TRUE(pong) << pong.error().to_string();
  EXPECT_EQ(p::debug(std::get<p::Operation>(*pong)), R"(Heartbeat { args: ["1700000000000"], conn_id: "c-1" })");

  auto sub = p::read_message(R"({"op":"subscribe","success":true,"ret_msg":"","conn_id":"c-1","req_id":"x"})");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(std::holds_alternative<p::Subscription>(std::get<p::Operation>(*sub)));

  // A frame that fits both forms is an operation.
  auto both = p::read_message(
      R"({"op":"auth","success":true,"ret_msg":"","conn_id":"c","topic":"order","id":"i","creationTime":1,"data":[]})");
  ASSERT_TRUE(both);
  EXPECT_TRUE(std::holds_alternative<p::Operation>(*both));

  auto spaced = p::read_message("{\"op\":\"unsubscribe\",\"success\":true,\"ret_msg\":\"\",\"conn_id\":\"c\"} \r\n\t");
  ASSERT_TRUE(spaced);
  EXPECT_TRUE(std::holds_alternative<p::Unsubscription>(std::get<p::Operation>(*spaced)));
}

TEST(MessageReader, DataFramesAreToldByTopic) {
  auto empty = p::read_message(data_frame("order.linear", {}));
  ASSERT_TRUE(empty) << empty.error().to_string();
  const auto& orders = std::get<p::OrderResponse>(std::get<p::Response>(*empty));
  EXPECT_EQ(orders.id, "f-1");
  EXPECT_EQ(orders.creation_time, 1700000000789u);
  EXPECT_TRUE(orders.data.read.empty());

  auto two = p::read_message(data_frame("Order", {object(order_members()), object(with(order_members(), "orderId", R"("o-2")"))}));
  ASSERT_TRUE(two) << two.error().to_string();
  const auto& listed = std::get<p::OrderResponse>(std::get<p::Response>(*two)).data;
  ASSERT_EQ(listed.read.size(), 2u);
  EXPECT_EQ(listed.read[1].order_id, "o-2");

  auto fills = p::read_message(data_frame("execution.spot", {object(execution_members())}));
  ASSERT_TRUE(fills) << fills.error().to_string();
  EXPECT_EQ(std::get<p::ExecutionResponse>(std::get<p::Response>(*fills)).data.read.at(0).exec_id, "e-1");
}

TEST(MessageReader, RefusesWholeFramesWithOneMessage) {
  const std::string refused[] = {
      R"({"op":"ping","success":true,"ret_msg":"","conn_id":"c"})",
      R"({"op":"auth","success":"true","ret_msg":"","conn_id":"c"})",
      R"({"op":"auth","success":true,"ret_msg":"","conn_id":"c","op":"auth"})",
      R"({"op":"subscribe","success":true,"ret_msg":5,"conn_id":"c"})",
      data_frame("position", {}),
      data_frame("wallet", {}),
      R"({"id":"f","topic":"order","creationTime":"1","data":[]})",
      R"({"id":"f","topic":"order","creationTime":-1,"data":[]})",
      R"({"id":"f","topic":"order","creationTime":1.5,"data":[]})",
      R"({"id":"f","topic":"order","creationTime":1,"data":{}})",
      R"({"id":"f","topic":"execution","creationTime":1,"data":null})",
      "[1,2]",
  };
  for (const std::string& frame : refused) {
    auto message = p::read_message(frame);
    ASSERT_FALSE(message) << frame;
    EXPECT_EQ(message.error().to_string(), kNoVariant) << frame;
  }
}

// A record that does not read is kept aside with its place, contract and field; the frame's others are read.
TEST(MessageReader, ARecordThatDoesNotReadIsKeptAsideAndTheRestRead) {
  struct Case {
    std::string record;
    std::string symbol;
    std::string field;
  };
  const Case cases[] = {
      {object(with(order_members(), "symbol", std::nullopt)), "", "symbol"},
      {object(with(order_members(), "orderStatus", R"("Gone")")), "BTCUSDT", "orderStatus"},
      {object(with(with(order_members(), "symbol", R"("SOLUSDT")"), "qty", "0.5")), "SOLUSDT", "qty"},
      {object(with(order_members(), "price", R"(" 1")")), "BTCUSDT", "price"},
      {object(with(order_members(), "positionIdx", "-1")), "BTCUSDT", "positionIdx"},
      {object(execution_members()), "BTCUSDT", "price"},
      {"5", "", ""},
  };
  for (const Case& c : cases) {
    const auto known = object(with(order_members(), "orderId", R"("o-2")"));
    auto message = p::read_message(data_frame("order.linear", {object(order_members()), c.record, known}));
    ASSERT_TRUE(message) << c.record << ": " << message.error().to_string();
    const auto& listed = std::get<p::OrderResponse>(std::get<p::Response>(*message)).data;
    ASSERT_EQ(listed.read.size(), 2u) << c.record;
    EXPECT_EQ(listed.read[0].order_id, "o-1");
    EXPECT_EQ(listed.read[1].order_id, "o-2");
    ASSERT_EQ(listed.unread.size(), 1u) << c.record;
    const zt_core::json::Unread& unread = listed.unread[0];
    EXPECT_EQ(unread.index, 1u) << c.record;
    EXPECT_EQ(unread.name, c.symbol) << c.record;
    EXPECT_EQ(unread.field, c.field) << c.record;
    EXPECT_FALSE(unread.error.empty());
  }
  auto fills = p::read_message(data_frame("execution", {object(order_members()), object(execution_members())}));
  ASSERT_TRUE(fills) << fills.error().to_string();
  const auto& executions = std::get<p::ExecutionResponse>(std::get<p::Response>(*fills)).data;
  ASSERT_EQ(executions.read.size(), 1u);
  EXPECT_EQ(executions.read[0].exec_id, "e-1");
  ASSERT_EQ(executions.unread.size(), 1u);
  EXPECT_EQ(zt_core::json::describe(executions.unread[0]), "record 0 (field `execFee`): missing field `execFee`");
}

TEST(MessageReader, MalformedJsonKeepsTheJsonReadersError) {
  auto trailing = p::read_message(R"({"op":"auth","success":true,"ret_msg":"","conn_id":"c"} {})");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().to_string().find("trailing characters"), std::string::npos) << trailing.error().to_string();
  auto broken = p::read_message(R"({"op":)");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().to_string(), kNoVariant);
}

}  // namespace
