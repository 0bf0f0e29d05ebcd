// The shared Binance models: the position-risk and depth replies read and converted to unified records, and
// the account-update event of the futures user-data stream.
#include "zt_exchanges/binance/models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "zt_core/log.hpp"
#include "zt_testing/support.hpp"

namespace binance_test {
namespace {

using namespace zt_exchanges::binance::models;
using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::UnifiedPosition;
using zt_core::domain::exchanges::entities::PositionMargin;
using zt_core::domain::exchanges::entities::PositionSide;
using zt_core::domain::exchanges::entities::UnifiedSymbolInfo;
using zt_core::json::from_str;
using zt_exchanges::common::SymbolInfoMap;

std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "binance", name); }

SymbolInfoMap symbols() {
  SymbolInfoMap map;
  map["BTCUSDT"] = UnifiedSymbolInfo{.symbol = CurrencyPair::make("BTC", "USDT")};
  map["ETHUSDT"] = UnifiedSymbolInfo{.symbol = CurrencyPair::make("ETH", "USDT")};
  return map;
}

zt_core::domain::exchanges::entities::DateTime at_millis(std::int64_t ms) {
  return zt_core::domain::exchanges::entities::DateTime{std::chrono::milliseconds{ms}};
}

// One position-risk record with the given amount, side, leverage, margin type and symbol.
std::string risk(std::string_view amount, std::string_view side = "BOTH", std::string_view leverage = "20",
                 std::string_view margin = "cross", std::string_view symbol = "BTCUSDT") {
  return R"({"symbol":")" + std::string{symbol} + R"(","positionAmt":")" + std::string{amount} +
         R"(","entryPrice":"100","markPrice":"101","unRealizedProfit":"1.5","liquidationPrice":"50","leverage":")" +
         std::string{leverage} + R"(","marginType":")" + std::string{margin} +
         R"(","isolatedMargin":"0","isAutoAddMargin":"false","positionSide":")" + std::string{side} +
         R"(","updateTime":1700000000000})";
}

PositionRisk read_risk(const std::string& text) {
  auto record = from_str<PositionRisk>(text);
  if (!record) ADD_FAILURE() << record.error().message() << " in " << text;
  return record.value_or(PositionRisk{});
}

std::string conversion_error(const std::string& text, const SymbolInfoMap& map = symbols()) {
  auto unified = read_risk(text).into_unified(Exchange::BinanceLinear, map);
  return unified ? "ok" : unified.error().message();
}

TEST(PositionRisk, ReplyConvertsTheOpenPositions) {
  auto reply = from_str<std::vector<PositionRisk>>(fixture("http_get_fapi_v2_positionRisk.json"));
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  ASSERT_EQ(reply->size(), 3u);
  EXPECT_EQ(reply->at(0).max_notional_value, 50000000.0);
  EXPECT_EQ(reply->at(0).notional, -431.0);
  EXPECT_TRUE(reply->at(2).is_auto_add_margin);

  auto positions = positions_into_unified(std::move(*reply), Exchange::BinanceLinear, symbols(), "binance");
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  ASSERT_EQ(positions->size(), 2u);  // the zero amount is skipped
  EXPECT_EQ(positions->at(0), (UnifiedPosition{.symbol = CurrencyPair::make("BTC", "USDT"),
                                               .quantity = 0.01,
                                               .value = 0.01 * 43000.5,
                                               .entry_price = 43000.5,
                                               .cumulative_realized_pnl = std::nullopt,
                                               .unrealized_pnl = -0.995,
                                               .liquidation_price = 52000.1,
                                               .position_side = PositionSide::OneWayShort,
                                               .margin = PositionMargin::Cross,
                                               .initial_margin = 0.01 * 43000.5 / 20,
                                               .leverage = 20,
                                               .exchange = Exchange::BinanceLinear,
                                               .updated_time = at_millis(1700000000000)}));
  // The side text wins over the sign of the amount.
  EXPECT_EQ(positions->at(1).position_side, PositionSide::HedgeShort);
  EXPECT_EQ(positions->at(1).quantity, 0.5);
  EXPECT_EQ(positions->at(1).initial_margin, 100.0);
  EXPECT_EQ(positions->at(1).margin, PositionMargin::Isolated);
}

TEST(PositionRisk, SidesQuantitiesAndMargins) {
  struct Case {
    std::string amount, side, leverage;
    PositionSide want_side;
    double quantity, initial_margin;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"-2", "BOTH", "20", PositionSide::OneWayShort, 2, 10},
      {"0.5", "BOTH", "10", PositionSide::OneWayLong, 0.5, 5},
      {"0.5", "SHORT", "10", PositionSide::HedgeShort, 0.5, 5},
      {"-0.5", "LONG", "10", PositionSide::HedgeLong, 0.5, 5},
      {"0.000", "LONG", "10", PositionSide::Closed, 0, 0},
      {"-0.0", "BOTH", "10", PositionSide::Closed, 0, 0},
      {"1", "BOTH", "0", PositionSide::OneWayLong, 1, inf},
      {"2", "BOTH", "1e1", PositionSide::OneWayLong, 2, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount + " " + c.side + " " + c.leverage);
    auto unified = read_risk(risk(c.amount, c.side, c.leverage)).into_unified(Exchange::BinanceLinear, symbols());
    ASSERT_TRUE(unified.has_value()) << unified.error().message();
    EXPECT_EQ(unified->position_side, c.want_side);
    EXPECT_EQ(unified->quantity, c.quantity);
    EXPECT_EQ(unified->value, c.quantity * 100);
    EXPECT_EQ(unified->initial_margin, c.initial_margin);
  }
  // A zero amount at leverage 0 has no defined margin; an amount that is no finite number does not read.
  auto flat = read_risk(risk("0", "BOTH", "0")).into_unified(Exchange::BinanceLinear, symbols());
  ASSERT_TRUE(flat.has_value());
  EXPECT_TRUE(std::isnan(flat->initial_margin));
  for (const std::string amount : {"NaN", "-inf", "1e400"}) {
    auto unread = from_str<PositionRisk>(risk(amount, "LONG"));
    ASSERT_FALSE(unread.has_value()) << amount;
    EXPECT_TRUE(unread.error().message().starts_with('"' + amount + '"')) << unread.error().message();
  }
}

TEST(PositionRisk, ConversionErrorsInCheckOrder) {
  struct Case {
    std::string record;
    std::string message;
  };
  const Case cases[] = {
      {risk("1", "BOTH", "20", "cross", "btcusdt"), "Symbol btcusdt not found"},
      {risk("1", "BOTH", ""), "cannot parse float from empty string"},
      {risk("1", "BOTH", "20x"), "invalid float literal"},
      {risk("1", "BOTH", "inf"), R"("inf" is not a finite number)"},
      {risk("1", "BOTH", "NaN"), R"("NaN" is not a finite number)"},
      {risk("1", "BOTH", "20", "CROSS"), "Unknown margin type: CROSS"},
      // With several faults the first check reports.
      {risk("1", "BOTH", "20", "CROSS", "XRPUSDT"), "Symbol XRPUSDT not found"},
      {risk("1", "BOTH", "x", "Cross"), "invalid float literal"},
  };
  for (const Case& c : cases) EXPECT_EQ(conversion_error(c.record), c.message) << c.record;
  EXPECT_EQ(conversion_error(risk("1"), SymbolInfoMap{}), "Symbol BTCUSDT not found");
}

TEST(PositionRisk, ListLeavesOutUnknownSymbolsStopsAtOtherErrorsAndSkipsZeroAmounts) {
  zt_core::log::ScopedCapture logs{"binance", zt_core::log::Level::Warn};
  auto list = [](std::initializer_list<std::string> records) {
    std::vector<PositionRisk> out;
    for (const auto& r : records) out.push_back(read_risk(r));
    return positions_into_unified(std::move(out), Exchange::BinanceInverse, symbols(), "binance");
  };
  // A symbol the client has not loaded (listed since, or delisted) is left out, named, and hides nothing.
  auto unknown = list({risk("1"), risk("2", "BOTH", "20", "cross", "XRPUSDT"), risk("3")});
  ASSERT_TRUE(unknown.has_value()) << unknown.error().message();
  ASSERT_EQ(unknown->size(), 2u);
  EXPECT_EQ(unknown->at(1).quantity, 3);
  EXPECT_TRUE(logs.sink().contains("Position of unknown symbol \"XRPUSDT\" left out"));
  auto failed = list({risk("1"), risk("2", "BOTH", "20", "CROSS"), risk("3")});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Unknown margin type: CROSS");
  // A zero amount is skipped even where its conversion would fail.
  auto skipped = list({risk("0", "BOTH", "", "bad", "XRPUSDT"), risk("-0.000"), risk("1")});
  ASSERT_TRUE(skipped.has_value());
  ASSERT_EQ(skipped->size(), 1u);
  EXPECT_EQ(skipped->at(0).exchange, Exchange::BinanceInverse);
  EXPECT_EQ(list({risk("1"), risk("1", "BOTH", "NaN")}).error().message(), R"("NaN" is not a finite number)");
  EXPECT_TRUE(list({})->empty());
}

TEST(PositionRisk, ReaderRefusesWrongShapes) {
  const std::string good = risk("1");
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    std::string in_message;  // a part of the reader's message
  };
  const Case cases[] = {
      {replace(R"("entryPrice":"100")", R"("entryPrice":100)"), ""},
      {replace(R"("isAutoAddMargin":"false")", R"("isAutoAddMargin":false)"), ""},
      {replace(R"("updateTime":1700000000000)", R"("updateTime":"1700000000000")"), ""},
      {replace(R"("positionSide":"BOTH")", R"("positionSide":"both")"), "BOTH"},
      {replace(R"("positionAmt":"1")", R"("positionAmt":"1","positionAmount":"1")"), "positionAmount"},
      {replace(R"("unRealizedProfit":"1.5",)", ""), "unrealizedProfit"},
      {replace(R"("marginType":"cross",)", ""), "marginType"},
      {replace(R"("entryPrice":"100")", R"("entryPrice":"")"), ""},
  };
  for (const Case& c : cases) {
    auto record = from_str<PositionRisk>(c.text);
    ASSERT_FALSE(record.has_value()) << c.text;
    EXPECT_NE(record.error().message().find(c.in_message), std::string::npos) << record.error().message();
  }
  // The optional decimals may be absent or null; the long key spellings read as the aliases do.
  auto optional =
      from_str<PositionRisk>(replace(R"("leverage")", R"("notional":null,"maxNotionalValue":null,"leverage")"));
  ASSERT_TRUE(optional.has_value()) << optional.error().message();
  EXPECT_EQ(optional->notional, std::nullopt);
  EXPECT_EQ(read_risk(replace(R"("positionAmt")", R"("positionAmount")")).position_amount, 1.0);
}

// A listed stop's trigger is its "stopPrice" read as any venue number: one that is no finite number above 0
// ("inf" included, which a plain text-to-double conversion takes) makes no stop.
TEST(ListedStop, TakesATriggerThatIsAFiniteNumberAboveZero) {
  using zt_core::domain::exchanges::entities::Direction;
  using zt_core::domain::exchanges::entities::OrderSide;
  using zt_core::domain::exchanges::entities::OrderType;
  EXPECT_EQ(listed_stop("STOP_MARKET", OrderSide::Sell, "29000.5", OrderTypes::Futures),
            OrderType::stop_market(Direction::Down, 29000.5));
  for (std::string_view text : {"inf", "Infinity", "NaN", "1e400", "0", "-1", "abc", ""})
    EXPECT_EQ(listed_stop("STOP_MARKET", OrderSide::Sell, text, OrderTypes::Futures), std::nullopt) << text;
}

TEST(OrderBookSnapshot, ReadsAndConvertsLevelsInOrder) {
  auto snapshot = from_str<OrderBookSnapshot>(fixture("http_get_fapi_v1_depth.json"));
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  EXPECT_EQ(snapshot->message_output_time, 1589436922972u);
  snapshot->symbol = "BTCUSDT";  // as the connectors set it
  auto book = snapshot->into_unified(Exchange::BinanceLinear, symbols());
  ASSERT_TRUE(book.has_value()) << book.error().message();
  EXPECT_EQ(book->update_id, 1027024u);
  EXPECT_EQ(book->symbol, CurrencyPair::make("BTC", "USDT"));
  EXPECT_EQ(book->bids, (std::vector<zt_core::domain::exchanges::entities::Level>{{4.0, 431.0}, {3.9, 12.5}}));
  EXPECT_EQ(book->asks, (std::vector<zt_core::domain::exchanges::entities::Level>{{4.000002, 12.0}}));
  EXPECT_EQ(book->time, at_millis(1589436922959));
  EXPECT_EQ(book->exchange, Exchange::BinanceLinear);

  // The spot reply: no times, no symbol; stamped with the epoch once the symbol is set.
  auto spot = from_str<OrderBookSnapshot>(R"({"lastUpdateId":7,"bids":[],"asks":[["100.5","2"]]})");
  ASSERT_TRUE(spot.has_value()) << spot.error().message();
  EXPECT_EQ(spot->into_unified(Exchange::BinanceSpot, symbols()).error().message(), "Symbol not found");
  spot->symbol = "ETHUSDT";
  auto spot_book = spot->into_unified(Exchange::BinanceSpot, symbols());
  ASSERT_TRUE(spot_book.has_value());
  EXPECT_EQ(spot_book->time, at_millis(0));
  EXPECT_TRUE(spot_book->bids.empty());
  EXPECT_EQ(spot_book->asks.at(0).price, 100.5);
  spot->symbol = "ethusdt";
  EXPECT_EQ(spot->into_unified(Exchange::BinanceSpot, symbols()).error().message(), "Symbol not found");
}

TEST(OrderBookSnapshot, LevelIsTwoDecimalStrings) {
  for (std::string_view level : {R"(["1"])", R"(["1","2","3"])", R"([1,2])", R"(["1",2])", "null"}) {
    const std::string text = R"({"lastUpdateId":1,"bids":[)" + std::string{level} + R"(],"asks":[]})";
    EXPECT_FALSE(from_str<OrderBookSnapshot>(text).has_value()) << text;
  }
  EXPECT_FALSE(from_str<OrderBookSnapshot>(R"({"lastUpdateId":1,"bids":[]})").has_value());
  EXPECT_FALSE(from_str<OrderBookSnapshot>(R"({"lastUpdateId":1,"E":1,"messageOutputTime":1,"bids":[],"asks":[]})")
                   .has_value());
}

// ---- the account-update event ---------------------------------------------------------------------------------

TEST(AccountUpdateEvent, ShortAndLongKeysReadAlike) {
  auto short_keys = read_account_update(fixture("ws_account_update.json"));
  ASSERT_TRUE(short_keys.has_value()) << short_keys.error().message();
  const AccountUpdateEvent expected{
      .event_type = "ACCOUNT_UPDATE",
      .event_time = 1564745798939,
      .data = {.reason = "ORDER",
               .balances = {.read = {{"USDT", 122624.12345678, 100.12345678, 50.12345678},
                                     {"BUSD", 1.0, 0.0, -49.12345678}}},
               .positions = {.read = {{"BTCUSDT", 0, 0, 200, 0, "isolated", 0, EventPositionSide::Both},
                                      {"BTCUSDT", 20, 6563.665, 0, 2850.212, "isolated", 13200.70726908,
                                       EventPositionSide::Long}}}}};
  EXPECT_EQ(*short_keys, expected);

  const std::string long_keys = R"({"eventType":"ACCOUNT_UPDATE","eventTime":1564745798939,"data":{"reason":"ORDER",
      "balances":[{"asset":"USDT","walletBalance":"122624.12345678","crossWalletBalance":"100.12345678",
                   "balanceChange":"50.12345678"},
                  {"a":"BUSD","walletBalance":"1.00000000","cw":"0.00000000","bc":"-49.12345678"}],
      "positions":[{"symbol":"BTCUSDT","positionAmount":"0","entryPrice":"0.00000","accumulatedRealized":"200",
                    "unrealizedPnl":"0","marginType":"isolated","isolatedWallet":"0.00000000","positionSide":"BOTH"},
                   {"s":"BTCUSDT","pa":"20","ep":"6563.66500","cr":"0","up":"2850.21200","mt":"isolated",
                    "iw":"13200.70726908","ps":"LONG","extra":{"nested":[1,{"x":null}]}}]},"other":[1,2]})";
  auto long_read = read_account_update(long_keys);
  ASSERT_TRUE(long_read.has_value()) << long_read.error().message();
  EXPECT_EQ(*long_read, expected);
}

TEST(AccountUpdateEvent, RefusesFramesOfAnotherShape) {
  const std::string position = R"({"s":"","pa":"1","ep":"1","cr":"1","up":"1","mt":"","iw":"1","ps":"SHORT"})";
  auto frame = [&](std::string head, std::string pa = R"("1")", std::string tail = "") {
    std::string p = position;
    p.replace(p.find(R"("pa":"1")"), 8, R"("pa":)" + pa);
    return R"({"e":"x",)" + head + R"(,"a":{"m":"","B":[],"P":[)" + p + "]}}" + tail;
  };
  // Accepted: any event kind, time 0, empty texts and lists, signed and exponent decimals, trailing blanks.
  for (const std::string& ok : {frame(R"("E":0)"), frame(R"("E":18446744073709551615)", R"("-1")"),
                                frame(R"("E":1)", R"("+1.5")"), frame(R"("E":1)", R"("1e-3")"),
                                frame(R"("E":1)", R"("1")", " \n\t\r ")}) {
    auto event = read_account_update(ok);
    EXPECT_TRUE(event.has_value()) << ok << ": " << event.error().message();
  }
  EXPECT_EQ(read_account_update(frame(R"("E":0)"))->data.positions.read.at(0).position_side, EventPositionSide::Short);

  const std::string refused[] = {
      R"({"e":"ORDER_TRADE_UPDATE","E":1})",                  // another user-data event
      frame(R"("E":1,"eventTime":1)"),                        // a field twice, under its alias
      frame(R"("E":"1")"), frame(R"("E":-1)"), frame(R"("E":1.5)"), frame(R"("E":18446744073709551616)"),
      frame(R"("E":1)", R"("1")", "x"),                       // trailing text
      R"({"e":"x","E":1,"a":{"m":"","B":[],"P":[]},"data":{"m":"","B":[],"P":[]}})",
      "[]",
  };
  for (const std::string& text : refused) EXPECT_FALSE(read_account_update(text).has_value()) << text;
  // A position of another shape is left out of the update, which reads, and kept aside naming its field.
  const std::pair<std::string, std::string> left_out[] = {
      {frame(R"("E":1)", "1"), "pa"},  // a decimal as a JSON number
      {frame(R"("E":1)", R"("")"), "pa"},
      {frame(R"("E":1)", R"("1,000")"), "pa"},
      {frame(R"("E":1)", R"(" 1")"), "pa"},
      {frame(R"("E":1)", R"("1","positionAmount":"1")"), ""},  // "pa" and "positionAmount": no one key fails it
      {frame(R"("E":1)", R"(null)"), "pa"},
  };
  for (const auto& [text, field] : left_out) {
    auto event = read_account_update(text);
    ASSERT_TRUE(event.has_value()) << text << ": " << event.error().message();
    EXPECT_TRUE(event->data.positions.read.empty()) << text;
    ASSERT_EQ(event->data.positions.unread.size(), 1u) << text;
    EXPECT_EQ(event->data.positions.unread[0].field, field) << text;
  }
}

TEST(AccountUpdateEvent, PositionsHaveATextForm) {
  const std::vector<EventPosition> positions{
      {"BTC\"USDT", -0.5, 100, 1, 2, "cross", 0, EventPositionSide::Short},
      {"ETHUSDT", 1, 2, 3, 4, "isolated", 5, EventPositionSide::Both}};
  EXPECT_EQ(to_text(positions.at(0)),
            "EventPosition { symbol: \"BTC\\\"USDT\", position_amount: -0.5, entry_price: 100.0, "
            "accumulated_realized: 1.0, unrealized_pnl: 2.0, margin_type: \"cross\", isolated_wallet: 0.0, "
            "position_side: Short }");
  const std::string list = to_text(positions);
  EXPECT_TRUE(list.starts_with("[EventPosition { symbol: \"BTC")) << list;
  EXPECT_NE(list.find("position_side: Short }, EventPosition { symbol: \"ETHUSDT\""), std::string::npos) << list;
  EXPECT_TRUE(list.ends_with("position_side: Both }]")) << list;
}

}  // namespace
}  // namespace binance_test
