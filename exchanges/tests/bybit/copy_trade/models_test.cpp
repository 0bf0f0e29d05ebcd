// The copy-trading records: the strict reading rules (every listed key present, the second keys of a position,
// duplicates, the lenient number readers where they apply and only there), the instrument writer the cache
// relies on, and the position sides.
#include <gtest/gtest.h>

#include <limits>

#include "bybit/copy_trade/fake_copy_trade.hpp"
#include "bybit/fixtures.hpp"
#include "zt_core/json/write.hpp"

namespace copy_trade_test {
namespace {

using bybit_test::read_error;
using namespace zt_core::domain::exchanges::entities;

// `text` with the member named `key` replaced by `member` (JSON member text), or removed when it is "".
std::string replaced(std::string text, std::string_view key, std::string_view member) {
  std::string quoted = "\"";
  quoted += key;
  quoted += "\":";
  const std::size_t start = text.find(quoted);
  const std::size_t end = text.find_first_of(",}", start + quoted.size());
  text.replace(start, end - start, member);
  if (member.empty()) text.erase(start - 1, 1);  // the comma before it
  return text;
}

std::string position(std::string_view key = "", std::string_view member = "") {
  const std::string text =
      R"({"positionIdx":"0","positionValue":"1","symbol":"BTCUSDT","side":"Buy","size":"0.5","markPrice":"1",)"
      R"("entryPrice":"2","leverage":"","isIsolated":true,"positionMargin":"","occClosingFee":"","occFundingFee":"0",)"
      R"("freeQty":"0","cumRealisedPnl":"0","createdTime":"1","updatedTime":"2","liqPrice":"","bustPrice":""})";
  return key.empty() ? text : replaced(text, key, member);
}

std::string order(std::string_view key, std::string_view member) {
  return replaced(
      R"({"orderId":"1","orderLinkId":"","symbol":"BTCUSDT","price":"1","qty":"1","side":"Buy","isIsolated":false,)"
      R"("leverage":"","leavesQty":"","leavesValue":"","cumExecValue":"","cumExecFee":"","timeInForce":"GTC",)"
      R"("copyTradeOrderStatus":"","takeProfit":"","stopLoss":"","tpTriggerBy":"","slTriggerBy":"",)"
      R"("createdTime":"1","updatedTime":"2"})",
      key, member);
}

TEST(BybitCopyTradeModels, ReadsStrictly) {
  struct Case {
    std::string name;
    std::string outcome;  // "ok" or a fragment of the reader's error
    std::string error;
  };
  const Case cases[] = {
      // The envelope: only retExtInfo and time may be left out or null.
      {"envelope without retExtInfo and time", "ok",
       read_error<models::Response<models::CreateOrderResult>>(
           R"({"retCode":-1,"retMsg":"","result":{"orderId":"a","orderLinkId":""}})")},
      {"envelope with both null", "ok",
       read_error<models::Response<models::CreateOrderResult>>(
           R"({"retCode":0,"retMsg":"","result":{"orderId":"a","orderLinkId":""},"retExtInfo":null,"time":null})")},
      {"retCode as text", "invalid type",
       read_error<models::Response<models::CreateOrderResult>>(
           R"({"retCode":"0","retMsg":"","result":{"orderId":"a","orderLinkId":""}})")},
      {"retCode beyond 32 bits", "2147483648",
       read_error<models::Response<models::CreateOrderResult>>(
           R"({"retCode":2147483648,"retMsg":"","result":{"orderId":"a","orderLinkId":""}})")},
      {"an acknowledgement without orderLinkId", "missing field `orderLinkId`",
       read_error<models::CreateOrderResult>(R"({"orderId":"a","OrderLinkId":""})")},
      // Order fields: blank text is absent, a number is refused where only text is read.
      {"leavesQty as a number", "invalid type",
       read_error<models::GetOrderData>(order("leavesQty", R"("leavesQty":0)"))},
      {"leavesQty left out", "missing field `leavesQty`",
       read_error<models::GetOrderData>(order("leavesQty", R"("x":"")"))},
      {"timeInForce Gtc", "unknown variant",
       read_error<models::GetOrderData>(order("timeInForce", R"("timeInForce":"Gtc")"))},
      {"createdTime INF", "ok",
       read_error<models::GetOrderData>(order("createdTime", R"("createdTime":"INF")"))},
      {"a price given twice", "duplicate field `price`",
       read_error<models::GetOrderData>(order("price", R"("price":"1","price":"2")"))},
      // Positions: the second keys, and de_str numbers.
      {"positionIdx and positionIndex together", "duplicate field `positionIndex`",
       read_error<models::PositionInfo>(position("positionIdx", R"("positionIdx":0,"positionIndex":0)"))},
      {"neither liquidationPrice nor liqPrice", "missing field `liquidationPrice`",
       read_error<models::PositionInfo>(position("liqPrice"))},
      {"size as a number", "invalid type", read_error<models::PositionInfo>(position("size", R"("size":0.5)"))},
      {"positionIndex -1", "did not match",
       read_error<models::PositionInfo>(position("positionIdx", R"("positionIdx":-1)"))},
      {"isIsolated as text", "invalid type",
       read_error<models::PositionInfo>(position("isIsolated", R"("isIsolated":"true")"))},
      {"an unknown member is skipped", "ok",
       read_error<models::PositionInfo>(position("bustPrice", R"("bustPrice":"","extra":{"a":[1]})"))},
      // Balance: lenient numbers, but every key present.
      {"a balance without its coin", "missing field `coin`",
       read_error<models::GetBalanceResult>(
           R"({"availableBalance":"1,000","usedMargin":null,"orderMargin":"UNKNOWN","positionMargin":"",)"
           R"("walletBalance":"1","realisedPnl":1,"unrealisedPnl":"","cumRealisedPnl":"","equity":""})")},
      {"a wallet balance of INF", R"("INF" is not a finite number)",
       read_error<models::GetBalanceResult>(
           R"({"availableBalance":"1,000","usedMargin":null,"orderMargin":"UNKNOWN","positionMargin":"",)"
           R"("walletBalance":"INF","realisedPnl":1,"unrealisedPnl":"","cumRealisedPnl":"","equity":"",)"
           R"("coin":"USDT"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.outcome == "ok")
      EXPECT_EQ(c.error, "ok");
    else
      EXPECT_NE(c.error.find(c.outcome), std::string::npos) << c.error;
  }
}

TEST(BybitCopyTradeModels, WritesInstrumentsThatReadBackTheSame) {
  models::GetFuturesSymbolResult list{.list = {.read = {models::GetFuturesSymbolData{
                                          .symbol = "BTCUSDT",
                                          .base_currency = "BTC",
                                          .quote_currency = "USDT",
                                          .price_scale = 2,
                                          .taker_fee = "0.0006",
                                          .maker_fee = "",
                                          .leverage_filter = {.min_leverage = 1, .max_leverage = 100},
                                          .price_filter = {.min_price = 0.5, .max_price = 1e6, .tick_size = 0.5},
                                          .lot_size_filter = {.max_order_qty = 100.0,
                                                              .min_order_qty = 0.001,
                                                              .qty_step = 0.001},
                                          .funding_interval = "480"}}}};
  const std::string text = zt_core::json::to_string(list);
  EXPECT_EQ(text,
            R"({"list":[{"symbol":"BTCUSDT","baseCurrency":"BTC","quoteCurrency":"USDT","priceScale":"2",)"
            R"("takerFee":"0.0006","makerFee":"","leverageFilter":{"minLeverage":"1","maxLeverage":"100"},)"
            R"("priceFilter":{"minPrice":"0.5","maxPrice":"1000000","tickSize":"0.5"},)"
            R"("lotSizeFilter":{"maxOrderQty":"100","minOrderQty":"0.001","qtyStep":"0.001"},)"
            R"("fundingInterval":"480"}]})");
  EXPECT_EQ(zt_core::json::from_str<models::GetFuturesSymbolResult>(text), list);
  // An instrument that does not read is left out, named, and the list reads on.
  auto numeric_fee = zt_core::json::from_str<models::GetFuturesSymbolResult>(R"({"list":[{"symbol":"X","takerFee":1}]})");
  ASSERT_TRUE(numeric_fee.has_value()) << numeric_fee.error().to_string();
  ASSERT_EQ(numeric_fee->list.unread.size(), 1u);
  EXPECT_EQ(numeric_fee->list.unread.front().name, "X");
  EXPECT_NE(numeric_fee->list.unread.front().error.find("invalid type"), std::string::npos)
      << numeric_fee->list.unread.front().error;

  // A later instrument of the same symbol replaces the earlier one.
  auto twice = list;
  twice.list.read.push_back(list.list.read[0]);
  twice.list.read[1].lot_size_filter.min_order_qty = 0.1;
  auto map = models::into_unified(twice);
  ASSERT_TRUE(map.has_value());
  ASSERT_EQ(map->size(), 1u);
  EXPECT_EQ(map->at("BTCUSDT").min_qty, 0.1);

  // An instrument whose tick has no decimal form fails the map instead of getting an invented precision.
  list.list.read[0].price_filter.tick_size = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(models::into_unified(list).has_value());
}

TEST(BybitCopyTradeModels, GivesPositionSidesByIndexAndSide) {
  const zt_exchanges::common::SymbolInfoMap symbols{
      {"BTCUSDT", UnifiedSymbolInfo{.symbol = CurrencyPair::make("BTC", "USDT"), .exchange = Exchange::BybitLinear}}};
  struct Case {
    std::uint64_t index;
    std::string side;
    std::string outcome;
  };
  const Case cases[] = {
      {0, "Buy", "OneWayLong"},   {0, "Sell", "OneWayShort"}, {1, "Buy", "HedgeLong"},
      {2, "Sell", "HedgeShort"},  {5, "None", "Closed"},      {5, "Buy", "invalid position index: 5"},
      {0, "buy", "invalid position index: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " " + c.side);
    auto record = zt_core::json::from_str<models::PositionInfo>(position());
    ASSERT_TRUE(record.has_value());
    record->position_index = c.index;
    record->side = c.side;
    auto converted = models::into_unified(*record, Exchange::BybitCopyTrade, symbols);
    EXPECT_EQ(converted ? zt_core::text::debug(converted->position_side) : converted.error().message(), c.outcome);
  }
}

}  // namespace
}  // namespace copy_trade_test
