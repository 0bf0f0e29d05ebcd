// Bybit positions from GET /v5/position/list and from the "position" topic: reading with aliases, blanks and
// the array form, and the conversions into unified positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bybit/fixtures.hpp"
#include "zt_exchanges/bybit/models/position.hpp"
#include "zt_exchanges/bybit/models/response.hpp"

namespace bybit_test {
namespace {

namespace json = zt_core::json;
using namespace zt_exchanges::bybit::models;

GetPositionResult rest_positions() {
  auto reply = json::from_str<Response<GetPositionResult>>(fixture("http_get_position_list.json"));
  EXPECT_TRUE(reply.has_value()) << reply.error().to_string();
  return reply ? reply->result : GetPositionResult{};
}

std::vector<Position> ws_positions() {
  auto frame = json::from_str<PrivateWsResponse<std::vector<Position>>>(fixture("ws_position.json"));
  EXPECT_TRUE(frame.has_value()) << frame.error().to_string();
  return frame ? frame->data : std::vector<Position>{};
}

// The text of one member-by-member record: `members` joined into an object or an array.
std::string object_of(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) out += (out.size() > 1 ? "," : "") + ("\"" + key + "\":" + value);
  return out + "}";
}
std::string array_of(const std::vector<std::pair<std::string, std::string>>& members, std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + members[i].second;
  return out + "]";
}

const std::vector<std::pair<std::string, std::string>> kWsMembers{
    {"positionIndex", "0"}, {"tradeMode", "0"}, {"riskId", "1"}, {"riskLimitValue", "\"100\""},
    {"symbol", "\"BTCUSDT\""}, {"side", "\"Buy\""}, {"size", "\"0.5\""}, {"entryPrice", "\"100\""},
    {"markPrice", "\"101\""}, {"leverage", "\"5\""}, {"positionValue", "\"50\""}, {"positionBalance", "null"},
    {"autoAddMargin", "0"}, {"positionIm", "\"10\""}, {"positionMm", "\"\""}, {"takeProfit", "\"0\""},
    {"stopLoss", "\"0\""}, {"trailingStop", "\"0\""}, {"unrealisedPnl", "\"0.5\""}, {"cumRealisedPnl", "\"-1\""},
    {"createdTime", "\"1\""}, {"updatedTime", "\"86400000\""}, {"tpslMode", "\"Full\""},
    {"liquidationPrice", "\"\""}, {"bankruptcyPrice", "\"UNKNOWN\""}, {"category", "\"linear\""},
    {"positionStatus", "\"Normal\""}};

std::vector<std::pair<std::string, std::string>> with(std::vector<std::pair<std::string, std::string>> members,
                                                      std::string_view key, std::string_view value) {
  for (auto& m : members)
    if (m.first == key) m.second = value;
  return members;
}
std::vector<std::pair<std::string, std::string>> without(std::vector<std::pair<std::string, std::string>> members,
                                                         std::string_view key) {
  std::erase_if(members, [&](const auto& m) { return m.first == key; });
  return members;
}

TEST(PositionModels, ReadBothShapesWithAliasesAndBlanks) {
  auto rest = rest_positions();
  ASSERT_EQ(rest.list.size(), 2u);
  EXPECT_EQ(rest.category, "inverse");
  const PositionInfo& sell = rest.list[0];
  EXPECT_EQ(sell.average_entry_price, 27464.50441675);  // from "avgPrice"
  EXPECT_EQ(sell.position_im, 0.00010923);              // from "positionIM"
  EXPECT_EQ(sell.liquidation_price, std::nullopt);      // "liqPrice": ""
  EXPECT_EQ(sell.bankruptcy_price, 999999.0);           // "bustPrice"
  EXPECT_EQ(sell.auto_add_margin, 1);
  EXPECT_EQ(sell.position_status, "Normal");
  const PositionInfo& blank = rest.list[1];
  EXPECT_EQ(blank.leverage, std::nullopt);
  EXPECT_EQ(blank.updated_time, std::nullopt);
  EXPECT_EQ(blank.auto_add_margin, std::nullopt);  // may be left out
  EXPECT_EQ(blank.position_status, std::nullopt);

  auto ws = ws_positions();
  ASSERT_EQ(ws.size(), 2u);
  EXPECT_EQ(ws[0].position_index, 2);
  EXPECT_EQ(ws[0].category, "linear");
  EXPECT_EQ(ws[1].leverage, std::nullopt);            // ""
  EXPECT_EQ(ws[1].liquidation_price, 1950.5);         // "1,950.5"
  EXPECT_EQ(ws[1].bankruptcy_price, std::nullopt);    // left out
  EXPECT_EQ(ws[1].position_balance, std::nullopt);    // left out
  EXPECT_EQ(ws[1].category, std::nullopt);            // left out
  EXPECT_EQ(ws[1].position_im, std::nullopt);         // ""
}

TEST(PositionModels, RefuseWhatBybitNeverSends) {
  struct Case { std::string text; std::string_view error; };
  const std::string rest_text = fixture("http_get_position_list.json");
  const auto rest_edit = [&](std::string_view from, std::string_view to) {
    std::string out = rest_text;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  const Case rest_cases[] = {
      {rest_edit(R"("avgPrice": "27464.50441675",)", R"("avgPrice": "1", "averageEntryPrice": "2",)"),
       "duplicate field `averageEntryPrice`"},
      {rest_edit(R"("markPrice": "28224.50",)", R"("markPrice": 25000,)"), "invalid type: integer `25000`"},
      {rest_edit(R"("takeProfit": "0.00",)", ""), "missing field `takeProfit`"},
  };
  for (const Case& c : rest_cases) {
    SCOPED_TRACE(c.error);
    EXPECT_NE(read_error<Response<GetPositionResult>>(c.text).find(c.error), std::string::npos)
        << read_error<Response<GetPositionResult>>(c.text);
  }

  const Case ws_cases[] = {
      {object_of(without(kWsMembers, "positionIndex")), "missing field `positionIndex`"},
      {object_of(without(kWsMembers, "positionMm")), "missing field `positionMm`"},
      {object_of(with(kWsMembers, "size", "0.5")), "invalid type: floating point `0.5`, expected a string"},
      {object_of(with(kWsMembers, "positionIndex", "\"0\"")), "invalid type: string \"0\", expected u8"},
      {object_of(with(kWsMembers, "positionIndex", "256")), "invalid value: integer `256`, expected u8"},
      {object_of(with(kWsMembers, "updatedTime", "\"\"")), "cannot parse integer from empty string"},
      {object_of(with(kWsMembers, "leverage", "true")), "data did not match any variant"},
      {array_of(kWsMembers, 26), "invalid length 26, expected struct Position with 27 elements"},
      {array_of(kWsMembers, 25), "invalid length 25, expected struct Position with 27 elements"},
      // "bankruptcyPrice" may be left out of the array; "category" may not, and the count names its place.
      {array_of(kWsMembers, 24), "invalid length 25, expected struct Position with 27 elements"},
      {"7", "invalid type: integer `7`, expected struct Position"},
  };
  for (const Case& c : ws_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(read_error<Position>(c.text).find(c.error), std::string::npos) << read_error<Position>(c.text);
  }
  EXPECT_EQ(read_error<Position>(array_of(kWsMembers, 27)), "ok");
  EXPECT_EQ(read_error<Position>(object_of(with(kWsMembers, "leverage", "null"))), "ok");
}

}  // namespace
}  // namespace bybit_test
