// The Gate.io spot records as Gate.io sends them: what reads, what is refused and naming what, the written
// forms that callers receive as `orig`, and the conversions to unified records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "gateio/fake_gateio.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/gateio/spot/rest/models.hpp"

namespace gateio_spot_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using namespace zt_exchanges::gateio::spot::rest::models;

// The reader's message for `text` read as T, or "ok".
template <class T>
std::string read_error(std::string_view text) {
  auto read = zt_core::json::from_str<T>(text);
  return read ? std::string{"ok"} : read.error().message();
}

constexpr std::string_view kPair =
    R"({"id":"BTC_USDT","base":"BTC","quote":"USDT","fee":"0.2","amount_precision":4,"precision":2,)"
    R"("trade_status":"tradable","sell_start":0,"buy_start":0})";

std::string order_text(std::string_view replace_from = "", std::string_view replace_to = "") {
  std::string text =
      R"({"id":"1","text":"t-1","create_time":"1","update_time":"2","create_time_ms":1000,"update_time_ms":2000,)"
      R"("currency_pair":"BTC_USDT","status":"open","type":"market","account":"cross_margin","side":"buy",)"
      R"("iceberg":"0","amount":"100","price":"20000","time_in_force":"ioc","left":"100","filled_total":"0",)"
      R"("fee":"0","fee_currency":"BTC","point_fee":"0","gt_fee":"0","gt_discount":false,"rebated_fee":"0",)"
      R"("rebated_fee_currency":"USDT","finish_as":"open"})";
  if (!replace_from.empty()) text.replace(text.find(replace_from), replace_from.size(), replace_to);
  return text;
}

TEST(GateIoSpotModels, CurrencyPairReadsStrictlyAndConverts) {
  auto pair = zt_core::json::from_str<SymbolInfoResult>(kPair);
  ASSERT_TRUE(pair.has_value()) << pair.error().message();
  UnifiedSymbolInfo info = into_unified(*pair, Exchange::GateIoSpot);
  EXPECT_EQ(info.symbol, CurrencyPair::make("BTC", "USDT"));
  EXPECT_EQ(info.min_qty, 0.0);
  EXPECT_EQ(info.min_amount, 0.0);  // none listed
  EXPECT_EQ(info.tick_size, 0.01);
  EXPECT_EQ(info.qty_step, 0.0001);
  EXPECT_EQ(info.max_amount, std::numeric_limits<double>::max());

  std::string amounts{kPair};
  amounts.insert(1, R"("min_base_amount":0.0001,"min_quote_amount":"1",)");
  auto with_amounts = zt_core::json::from_str<SymbolInfoResult>(amounts);
  ASSERT_TRUE(with_amounts.has_value());
  EXPECT_EQ(into_unified(*with_amounts, Exchange::GateIoSpot).min_qty, 0.0001);
  EXPECT_EQ(info.max_qty, std::numeric_limits<double>::max());  // no "max_base_amount": no most
  // "max_base_amount" is the most of a quantity; null, as Gate.io writes "no limit", is none.
  for (const auto& [most, max_qty] : {std::pair{R"("1000")", 1000.0},
                                      std::pair{"null", std::numeric_limits<double>::max()}}) {
    std::string bounded{kPair};
    bounded.insert(1, std::string{R"("max_base_amount":)"} + most + ",");
    auto read = zt_core::json::from_str<SymbolInfoResult>(bounded);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(into_unified(*read, Exchange::GateIoSpot).max_qty, max_qty) << most;
  }

  std::string wide{kPair};
  wide.replace(wide.find(R"("amount_precision":4)"), 20, R"("amount_precision":260)");
  wide.replace(wide.find(R"("precision":2)"), 13, R"("precision":0)");
  UnifiedSymbolInfo wide_info = into_unified(*zt_core::json::from_str<SymbolInfoResult>(wide), Exchange::GateIoSpot);
  EXPECT_TRUE(std::isnan(wide_info.qty_step));  // more places than a decimal holds: a lot no cut takes
  EXPECT_EQ(wide_info.tick_size, 1.0);

  struct Case {
    std::string from, to, error_part;
  };
  const Case refused[] = {
      {R"("amount_precision":4)", R"("amount_precision":2.0)", "expected u32"},
      {R"("precision":2)", R"("precision":-1)", "expected u32"},
      {R"("precision":2)", R"("precision":"2")", "expected u32"},
      {R"("trade_status":"tradable",)", "", "missing field `trade_status`"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.to);
    std::string text{kPair};
    text.replace(text.find(c.from), c.from.size(), c.to);
    EXPECT_NE(read_error<SymbolInfoResult>(text).find(c.error_part), std::string::npos)
        << read_error<SymbolInfoResult>(text);
  }
  EXPECT_NE(read_error<SymbolInfoResult>(R"(["a","b","c","d",null,null,null,1,2,"x",0])")
                .find("struct SymbolInfoResult with 13 elements"),
            std::string::npos);
}

TEST(GateIoSpotModels, OrderRecordReadsWritesAndConverts) {
  auto record = zt_core::json::from_str<CreateOrderResult>(order_text());
  ASSERT_TRUE(record.has_value()) << record.error().message();
  EXPECT_EQ(record->avg_deal_price, std::nullopt);
  EXPECT_EQ(*zt_core::json::from_str<CreateOrderResult>(order_text(R"("type")", R"("order_type")")), *record);

  struct Case {
    std::string from, to, want;
  };
  const Case reads[] = {
      {R"("account")", R"("order_type":"limit","account")", "duplicate field `order_type`"},
      // Fields the engine does not read never fail an order, whatever their form ("create_time_ms" as text, as
      // ccxt recorded it); an id takes a string or an integer.
      {R"("gt_discount":false)", R"("gt_discount":"false")", "ok"},
      {R"("create_time_ms":1000)", R"("create_time_ms":"1000")", "ok"},
      {R"("create_time_ms":1000)", R"("create_time_ms":-1)", "ok"},
      {R"("id":"1")", R"("ID":"1")", "missing field `id`"},
      {R"("id":"1")", R"("id":1)", "ok"},
      {R"("id":"1")", R"("id":true)", "a string or an integer"},
      {R"("side":"buy")", R"("side":"BUY")", "ok"},
      {R"("amount":"100")", R"("amount":"1,000.5")", "ok"},
      {R"("time_in_force":"ioc")", R"("time_in_force":"poc")", "ok"},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.to);
    EXPECT_NE(read_error<CreateOrderResult>(order_text(c.from, c.to)).find(c.want), std::string::npos)
        << read_error<CreateOrderResult>(order_text(c.from, c.to));
  }
  EXPECT_EQ(zt_core::json::from_str<CancelOrderResult>(order_text(R"("left")", R"("avg_deal_price":"","left")"))
                ->avg_deal_price,
            "");
  EXPECT_NE(read_error<GetOrderResult>("7").find("struct GetOrderResult"), std::string::npos);

  // Written back for callers: "order_type" never "type", amounts as plain decimal text, none as null.
  CreateOrderResult tiny = *record;
  tiny.amount = 0.0001;
  const std::string written = zt_core::json::to_string(tiny);
  for (std::string_view member : {R"("amount":"0.0001")", R"("price":"20000")", R"("order_type":"Market")",
                                  R"("side":"Buy")", R"("time_in_force":"IOC")", R"("avg_deal_price":null)"})
    EXPECT_NE(written.find(member), std::string::npos) << member << " in " << written;
  EXPECT_EQ(written.find(R"("type")"), std::string::npos);

  const zt_exchanges::common::SymbolInfoMap symbols{
      {"BTC_USDT", UnifiedSymbolInfo{.symbol = CurrencyPair::make("BTC", "USDT")}},
      {"ETH_", UnifiedSymbolInfo{.symbol = CurrencyPair::make("ETH", "")}}};
  auto market_buy = into_unified(*record, Exchange::GateIoSpot, symbols);
  ASSERT_TRUE(market_buy.has_value());
  EXPECT_EQ(market_buy->quantity, 0.005);  // 100 USDT at 20000
  EXPECT_EQ(market_buy->order_type, OrderType::market());
  EXPECT_EQ(market_buy->symbol, "BTC_USDT");
  EXPECT_EQ(market_buy->exchange, Exchange::GateIoSpot);
  auto limit_gtc =
      *zt_core::json::from_str<GetOrderResult>(order_text(R"("time_in_force":"ioc")", R"("time_in_force":"gtc")"));
  limit_gtc.order_type = OrderType::limit();
  limit_gtc.side = OrderSide::Sell;
  limit_gtc.amount = -2;
  auto kept = into_unified(limit_gtc, Exchange::GateIoSpotMargin, symbols);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->quantity, -2.0);
  EXPECT_EQ(kept->order_type, OrderType::limit());
  EXPECT_EQ(kept->exchange, Exchange::GateIoSpotMargin);
  // A market buy without a price is never divided by it: with no filled amount either, its quantity is 0.
  CreateOrderResult free_buy = *record;
  free_buy.price = 0;
  EXPECT_EQ(into_unified(free_buy, Exchange::GateIoSpot, symbols)->quantity, 0.0);
  CreateOrderResult quoteless = *record;
  quoteless.currency_pair = "ETH_";
  EXPECT_EQ(into_unified(quoteless, Exchange::GateIoSpot, symbols)->symbol, "ETH");
  auto unknown = into_unified(*record, Exchange::GateIoSpotMargin, {});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "Cannot find symbol info for BTC_USDT in exchange gate_io_spot_margin");
}

// Gate.io answers a market buy with price 0 and the base amount it filled: that amount is the quantity.
TEST(GateIoSpotModels, MarketBuyReplyGivesTheFilledBaseAmount) {
  const std::string text = gateio_test::fixture("http_post_api_v4_spot_orders_market_buy.json");
  auto record = zt_core::json::from_str<CreateOrderResult>(text);
  ASSERT_TRUE(record.has_value()) << record.error().message();
  EXPECT_EQ(record->filled_amount, 0.001);
  const zt_exchanges::common::SymbolInfoMap symbols{
      {"BTC_USDT", UnifiedSymbolInfo{.symbol = CurrencyPair::make("BTC", "USDT")}}};
  auto order = into_unified(*record, Exchange::GateIoSpot, symbols);
  ASSERT_TRUE(order.has_value()) << order.error().message();
  EXPECT_EQ(order->quantity, 0.001);
  EXPECT_EQ(order->price, 0.0);
  EXPECT_EQ(order->side, OrderSide::Buy);
  const std::string written = zt_core::json::to_string(*record);
  EXPECT_NE(written.find(R"("filled_amount":"0.001")"), std::string::npos) << written;
  // A sale and a limit buy keep their base amount.
  for (const auto& [side, type] : {std::pair{OrderSide::Sell, OrderType::market()},
                                   std::pair{OrderSide::Buy, OrderType::limit()}}) {
    CreateOrderResult other = *record;
    other.side = side;
    other.order_type = type;
    EXPECT_EQ(into_unified(other, Exchange::GateIoSpot, symbols)->quantity, 65.0);
  }
  // Absent from an older reply, it is neither read nor written.
  EXPECT_EQ(zt_core::json::to_string(*zt_core::json::from_str<CreateOrderResult>(order_text())).find("filled_amount"),
            std::string::npos);
}

TEST(GateIoSpotModels, BatchCancelBalanceAndBookRecords) {
  auto entry = zt_core::json::from_str<CancelBatchOrderResult>(
      R"({"id":"7","succeeded":false,"currency_pair":"BTC_USDT","text":"t-7"})");
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_EQ(zt_core::json::to_string(*entry),
            R"({"id":"7","succeeded":false,"currency_pair":"BTC_USDT","text":"t-7","label":"","message":"",)"
            R"("account":""})");
  // The client id is the entry's "text", as the caller named it, whatever "id" holds.
  auto cancelled = into_unified(
      *zt_core::json::from_str<CancelBatchOrderResult>(
          R"({"id":"7","succeeded":true,"currency_pair":"BTC_USDT","text":"t-mine"})"),
      Exchange::GateIoSpot,
      zt_exchanges::common::SymbolInfoMap{
          {"BTC_USDT", UnifiedSymbolInfo{.symbol = CurrencyPair::make("BTC", "USDT")}}});
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message();
  EXPECT_EQ(cancelled->exchange_order_id.value, "7");
  EXPECT_EQ(cancelled->client_order_id.value, "mine");
  EXPECT_NE(read_error<CancelBatchOrderResult>(R"({"id":"7","currency_pair":"BTC_USDT"})").find("succeeded"),
            std::string::npos);
  // Gate.io's documented reply names no label or message as null.
  auto documented = zt_core::json::from_str<std::vector<CancelBatchOrderResult>>(
      gateio_test::fixture("http_post_api_v4_spot_cancel_batch_orders_documented.json"));
  ASSERT_TRUE(documented.has_value()) << documented.error().message();
  EXPECT_TRUE(documented->at(0).succeeded);
  EXPECT_EQ(documented->at(0).label, "");
  EXPECT_EQ(documented->at(0).message, "");
  EXPECT_NE(read_error<CancelBatchOrderResult>(R"({"id":"7","succeeded":false,"currency_pair":"X","label":5})"),
            "ok");
  EXPECT_NE(read_error<CancelBatchOrderResult>(R"({"id":7,"succeeded":true,"currency_pair":"BTC_USDT"})").find("id"),
            std::string::npos);

  const std::string account =
      R"({"locked":false,"balances":{"USDT":{"available":1.5,"freeze":"0.25","borrowed":"0","equity":"0"},)"
      R"("BTC":{"available":"0","freeze":"0","borrowed":"0","equity":"0"}},"total":"1","borrowed":"0",)"
      R"("interest":"0","risk":"0","total_initial_margin":"1","total_margin_balance":"500",)"
      R"("total_maintenance_margin":"2","total_initial_margin_rate":"0","total_maintenance_margin_rate":"0",)"
      R"("total_available_margin":"300"})";
  auto read = zt_core::json::from_str<BalanceResultResponse>(account);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  auto balances = into_unified(*read, Exchange::GateIoSpot);
  ASSERT_EQ(balances.size(), 2U);  // a zero balance is listed too
  EXPECT_EQ(balances[1].wallet_balance, 1.75);
  EXPECT_EQ(balances[1].margin_balance, 300.0);
  std::string both = account;
  both.insert(1, R"("total_value":"1",)");
  EXPECT_NE(read_error<BalanceResultResponse>(both).find("duplicate field"), std::string::npos);
  std::string no_equity = account;
  no_equity.replace(no_equity.find(R"(,"equity":"0"})"), 14, "}");
  EXPECT_EQ(read_error<BalanceResultResponse>(no_equity), "ok");  // not read

  EXPECT_NE(read_error<OrderBookSnapshot>(R"({"id":1,"current":2,"update":3,"asks":[[1.5,"2"]],"bids":[]})"), "ok");
  EXPECT_NE(read_error<OrderBookSnapshot>(R"({"id":1,"current":2,"update":3,"asks":[["1","2","3"]],"bids":[]})"), "ok");
  EXPECT_NE(read_error<OrderBookSnapshot>(R"({"id":-1,"current":2,"update":3,"asks":[],"bids":[]})"), "ok");
  auto book = zt_core::json::from_str<OrderBookSnapshot>(
      R"({"other":{},"id":9,"current":2,"update":3,"asks":[],"bids":[["2","1"],["3","1"]]})");
  ASSERT_TRUE(book.has_value()) << book.error().message();
  auto unified = into_unified(*book, Exchange::GateIoSpot, CurrencyPair::make("BTC", "USDT"));
  ASSERT_TRUE(unified.has_value());
  EXPECT_EQ(unified->update_id, 9U);
  EXPECT_EQ(unified->bids[1].price, 3.0);  // the reply's order, not sorted
}

}  // namespace
}  // namespace gateio_spot_test
