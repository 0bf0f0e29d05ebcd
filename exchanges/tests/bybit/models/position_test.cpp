// Bybit positions from GET /v5/position/list and from the "position" topic: reading with aliases, blanks and
// the array form, and the conversions into unified positions.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "bybit/fixtures.hpp"
#include "zt_exchanges/bybit/models/position.hpp"
#include "zt_exchanges/bybit/models/response.hpp"

namespace bybit_test {
namespace {

namespace json = zt_core::json;
using namespace zt_exchanges::bybit::models;
using namespace std::chrono_literals;
using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::DateTime;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::OptionType;
using zt_core::domain::exchanges::entities::PositionMargin;
using zt_core::domain::exchanges::entities::PositionSide;
using zt_core::domain::exchanges::entities::UnifiedOptionInfo;
using zt_core::domain::exchanges::entities::UnifiedPosition;
using zt_core::domain::exchanges::entities::UnifiedSymbolInfo;
using zt_exchanges::common::SymbolInfoMap;

UnifiedSymbolInfo info(std::string base, std::string quote, Exchange exchange) {
  return UnifiedSymbolInfo{.symbol = CurrencyPair{std::move(base), std::move(quote)}, .exchange = exchange};
}

const SymbolInfoMap& symbols() {
  static const SymbolInfoMap map = [] {
    SymbolInfoMap m{{"BTCUSDT", info("BTC", "USDT", Exchange::BybitLinear)},
                    {"ETHUSDT", info("ETH", "USDT", Exchange::BybitLinear)},
                    {"BTCUSD", info("BTC", "USD", Exchange::BybitInverse)},
                    {"ETHUSD", info("ETH", "USD", Exchange::BybitInverse)}};
    UnifiedSymbolInfo option = info("BTC", "USDT", Exchange::BybitOption);
    option.option_info = UnifiedOptionInfo{.price = 40000,
                                           .settle_coin = "USDT",
                                           .option_type = OptionType::Call,
                                           .delivery_time = DateTime{1704441600000ms}};  // 2024-01-05T08:00Z
    m.emplace("BTC-5JAN24-40000-C", option);
    m.emplace("BTC-5JAN24-40000-X", info("BTC", "USDT", Exchange::BybitOption));  // without option details
    return m;
  }();
  return map;
}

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

TEST(PositionConversions, StreamPositions) {
  auto ws = ws_positions();
  std::vector<UnifiedPosition> converted;
  for (const Position& record : ws) {
    auto position = into_unified(record, Exchange::BybitLinear, symbols());
    ASSERT_TRUE(position.has_value()) << position.error().message();
    converted.push_back(std::move(*position));
  }
  const auto* positions = &converted;
  ASSERT_EQ(positions->size(), 2u);
  EXPECT_EQ((*positions)[0].position_side, PositionSide::Closed);  // index 2 with an empty side
  EXPECT_EQ((*positions)[0].leverage, 10.0);
  EXPECT_EQ((*positions)[1], (UnifiedPosition{.symbol = CurrencyPair{"ETH", "USDT"},
                                             .quantity = 0.5,
                                             .value = 800,
                                             .entry_price = 1600,
                                             .cumulative_realized_pnl = 12.5,
                                             .unrealized_pnl = -5.125,
                                             .liquidation_price = 1950.5,
                                             .position_side = PositionSide::HedgeShort,
                                             .margin = PositionMargin::Isolated,
                                             .initial_margin = 800,  // 0.5 × 1600 ÷ 1 (no leverage)
                                             .leverage = 1,
                                             .exchange = Exchange::BybitLinear,
                                             .updated_time = DateTime{1697682317038ms}}));

  // An unknown symbol fails its own record (the listener leaves it out of the push).
  ws[1].symbol = "SOLUSDT";
  auto failed = into_unified(ws[1], Exchange::BybitLinear, symbols());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Cannot find symbol info for SOLUSDT in exchange bybit_linear");
}

TEST(PositionConversions, RestPositions) {
  auto rest = rest_positions();
  auto sell = into_unified(rest.list[0], Exchange::BybitInverse, symbols());
  ASSERT_TRUE(sell.has_value()) << sell.error().message();
  EXPECT_EQ(*sell, (UnifiedPosition{.symbol = CurrencyPair{"BTC", "USD"},
                                    .quantity = 300,
                                    .value = 0.01092319,
                                    .entry_price = 27464.50441675,
                                    .cumulative_realized_pnl = -0.00096902,
                                    .unrealized_pnl = -0.00029413,
                                    .liquidation_price = 0,  // ""
                                    .position_side = PositionSide::OneWayShort,
                                    .margin = PositionMargin::Cross,
                                    .initial_margin = 0.00010923,  // Bybit's "positionIM", in BTC
                                    .leverage = 10,
                                    .exchange = Exchange::BybitInverse,
                                    .updated_time = DateTime{1697673600012ms}}));
  auto blank = into_unified(rest.list[1], Exchange::BybitInverse, symbols());
  ASSERT_TRUE(blank.has_value()) << blank.error().message();
  EXPECT_EQ(*blank, (UnifiedPosition{.symbol = CurrencyPair{"ETH", "USD"},
                                     .quantity = 20,
                                     .value = 0,
                                     .entry_price = 0,
                                     .cumulative_realized_pnl = std::nullopt,
                                     .unrealized_pnl = 0,
                                     .liquidation_price = 1520.5,
                                     .position_side = PositionSide::HedgeLong,
                                     .margin = PositionMargin::Isolated,
                                     .initial_margin = 0,
                                     .leverage = 1,
                                     .exchange = Exchange::BybitInverse,
                                     .updated_time = std::nullopt}));
  // Without Bybit's figure an inverse margin is computed in the coin: short 600 USD at 60,000, leverage 10.
  PositionInfo computed = rest.list[0];
  computed.position_im.reset();
  computed.size = 600;
  computed.average_entry_price = 60000;
  EXPECT_DOUBLE_EQ(into_unified(computed, Exchange::BybitInverse, symbols())->initial_margin, 0.001);
  // A linear position's margin is in the quote asset: size × entry price ÷ leverage.
  EXPECT_DOUBLE_EQ(into_unified(computed, Exchange::BybitLinear, symbols())->initial_margin, 3'600'000);
  PositionInfo unknown = rest.list[0];
  unknown.symbol = "XRPUSD";
  EXPECT_EQ(into_unified(unknown, Exchange::BybitInverse, symbols()).error().message(),
            "cannot find symbol info for symbol: XRPUSD");
  EXPECT_EQ(into_unified(unknown, Exchange::BybitInverse, SymbolInfoMap{}).error().message(),
            "cannot find symbol info for symbol: XRPUSD");
}

TEST(PositionConversions, SideAndMarginTables) {
  struct Case {
    int index;
    std::string side;
    std::uint8_t trade_mode;
    std::string want;  // the side's name, or the error
  };
  const Case cases[] = {
      {1, "Sell", 0, "HedgeShort"}, {0, "Sell", 0, "OneWayShort"},    {2, "Buy", 1, "HedgeLong"},
      {0, "Buy", 1, "OneWayLong"},  {7, "", 0, "Closed"},             {5, "None", 1, "Closed"},
      {1, "Buy", 0, "HedgeLong"},   {3, "Sell", 0, "invalid position index: 3"},
      {0, "buy", 0, "invalid position index: 0"},                     {2, "Long", 0, "invalid position index: 2"},
      {0, "Buy", 2, "invalid trade mode: 2"},
  };
  const Position base = ws_positions()[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " " + c.side);
    Position ws = base;
    ws.position_index = static_cast<std::uint8_t>(c.index);
    ws.side = c.side;
    ws.trade_mode = c.trade_mode;
    PositionInfo rest = rest_positions().list[1];
    rest.position_index = ws.position_index;
    rest.side = ws.side;
    rest.trade_mode = ws.trade_mode;
    for (auto result : {into_unified(ws, Exchange::BybitLinear, symbols()),
                        into_unified(rest, Exchange::BybitInverse, symbols())}) {
      EXPECT_EQ(result ? std::string{zt_core::domain::exchanges::entities::to_string(result->position_side)}
                       : result.error().message(),
                c.want);
    }
  }
  // Several faults: the stream record reports its symbol first, the REST record its side.
  Position ws = base;
  ws.symbol = "SOLUSDT";
  ws.side = "buy";
  EXPECT_EQ(into_unified(ws, Exchange::BybitLinear, symbols()).error().message(),
            "Cannot find symbol info for SOLUSDT in exchange bybit_linear");
  PositionInfo rest = rest_positions().list[1];
  rest.symbol = "SOLUSD";
  rest.side = "buy";
  EXPECT_EQ(into_unified(rest, Exchange::BybitInverse, symbols()).error().message(), "invalid position index: 1");
}

TEST(PositionConversions, OptionPositionsNameTheOption) {
  Position ws = ws_positions()[1];
  ws.symbol = "BTC-5JAN24-40000-C";
  auto option = into_unified(ws, Exchange::BybitOption, symbols());
  ASSERT_TRUE(option.has_value()) << option.error().message();
  // The day is not padded: " 5JAN24" would name no option.
  EXPECT_EQ(option->symbol, (CurrencyPair{"BTC", "5JAN24-40000-C"}));

  PositionInfo rest = rest_positions().list[1];
  rest.symbol = "BTC-5JAN24-40000-C";
  EXPECT_EQ(into_unified(rest, Exchange::BybitOption, symbols())->symbol, (CurrencyPair{"BTC", "USDT"}));

  ws.symbol = "BTC-5JAN24-40000-X";
  auto missing = into_unified(ws, Exchange::BybitOption, symbols());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("invalid option info: BTC-5JAN24-40000-X"));

  ws = ws_positions()[1];
  ws.updated_time = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(into_unified(ws, Exchange::BybitLinear, symbols()).has_value());
}

}  // namespace
}  // namespace bybit_test
