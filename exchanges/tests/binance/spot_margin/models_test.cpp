// The Binance cross-margin order records: margin's own keys, the lenient cancel id and the written forms the
// unified facade hands out; the instrument list and balances are spot's records under the margin exchange value.
#include <gtest/gtest.h>

#include "binance/spot_margin/fake_spot_margin.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/binance/spot_margin/rest/models.hpp"

namespace binance_margin_test {
namespace {

namespace json = zt_core::json;
namespace m = zt_exchanges::binance::spotmargin::rest::models;
using namespace zt_core::domain::exchanges::entities;

TEST(BinanceMarginOrderRecords, ReadMarginRepliesAndWriteThemBack) {
  auto created = json::from_str<m::CreateOrderResult>(fixture("http_post_sapi_v1_margin_order_spot_margin.json"));
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->order_id, 28u);
  EXPECT_EQ(created->orig_quantity, 0.123);
  EXPECT_FALSE(created->is_isolated);
  EXPECT_EQ(json::to_string(*created),
            R"({"symbol":"BTCUSDT","order_id":28,"client_order_id":"6gCrw2kRUAF9CvJDGP16IP",)"
            R"("transact_time":1507725176595,"price":"0","orig_quantity":"0.123","executed_quantity":"0.12300000",)"
            R"("cummulative_quote_quantity":"12.30000000","status":"FILLED","time_in_force":"GTC",)"
            R"("order_type":"MARKET","side":"Buy","is_isolated":false,"self_trade_prevention_mode":"NONE"})");
  EXPECT_EQ(json::from_str<m::CreateOrderResult>(json::to_string(*created)).value(), *created);

  // The cancel reply sends its id as digits; the written form keeps them as a string and reads back.
  auto cancelled = json::from_str<m::CancelOrderResult>(fixture("http_delete_sapi_v1_margin_order_spot_margin.json"));
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(cancelled->order_id, 28u);
  const std::string written = json::to_string(*cancelled);
  EXPECT_TRUE(written.starts_with(R"({"symbol":"BTCUSDT","orig_client_order_id":"myOrder1","order_id":"28",)"
                                  R"("is_isolated":false,)"))
      << written;
  EXPECT_EQ(json::from_str<m::CancelOrderResult>(written).value(), *cancelled);
  EXPECT_EQ(json::from_str<m::CancelOrderResult>(R"({"symbol":"A","origClientOrderId":"o","orderId":7,)"
                                                 R"("isIsolated":true,"clientOrderId":"c","price":"1","origQty":"1",)"
                                                 R"("executedQty":"0","cummulativeQuoteQty":"0","status":"NEW",)"
                                                 R"("timeInForce":"GTC","type":"LIMIT","side":"BUY"})")
                ->order_id,
            7u);

  auto open = json::from_str<std::vector<m::GetOrderResult>>(fixture("http_get_sapi_v1_margin_openOrders_spot_margin.json"));
  ASSERT_TRUE(open) << open.error().message();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[1].stop_price, "59000.00000000");
}

TEST(BinanceMarginOrderRecords, RefuseWhatMarginDoesNotSend) {
  std::string text = fixture("http_post_sapi_v1_margin_order_spot_margin.json");
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return json::from_str<m::CreateOrderResult>(changed);
  };
  const std::pair<std::string, std::string> cases[] = {
      {R"("orderId": 28)", R"("orderId": "28")"},          // only the cancel id is lenient
      {R"("isIsolated": false,)", ""},                       // margin's own flag is required
      {R"("executedQty": "0.12300000")", R"("executedQty": 0.123)"},  // quantities stay texts
  };
  for (const auto& [from, to] : cases) EXPECT_FALSE(with(from, to)) << to;
  auto missing = with(R"("isIsolated": false,)", "");
  EXPECT_TRUE(missing.error().message().starts_with("missing field `is_isolated`")) << missing.error().message();
}

TEST(BinanceMarginOrderRecords, ConvertUnderTheMarginExchange) {
  auto cancelled = m::into_unified(*json::from_str<m::CancelOrderResult>(fixture("http_delete_sapi_v1_margin_order_spot_margin.json")));
  EXPECT_EQ(cancelled.exchange, Exchange::BinanceSpotMargin);
  EXPECT_EQ(cancelled.exchange_order_id.value, "28");
  EXPECT_EQ(cancelled.client_order_id.value, "myOrder1");  // the cancelled order's id, not the cancel's
  EXPECT_EQ(cancelled.order_type, OrderType::limit());

  auto open = *json::from_str<std::vector<m::GetOrderResult>>(fixture("http_get_sapi_v1_margin_openOrders_spot_margin.json"));
  auto stop = m::into_unified(open[1]);
  EXPECT_EQ(stop.order_type, OrderType::stop_limit(Direction::Up, 59000));  // a buy stop-loss: up to its trigger
  EXPECT_EQ(stop.price, 60000.0);
  EXPECT_EQ(stop.quantity, 1.0);

  auto info = m::into_unified(*json::from_str<m::SymbolInfoResult>(fixture(kExchangeInfo)));
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->at("BTCUSDT").exchange, Exchange::BinanceSpotMargin);
  EXPECT_EQ(info->at("BTCUSDT").qty_step, 0.001);

  auto balances = m::into_unified(*json::from_str<m::BalanceResultResponse>(
      fixture("http_get_sapi_v1_capital_config_getall_spot.json")));
  ASSERT_FALSE(balances.empty());
  EXPECT_EQ(balances[0].exchange, Exchange::BinanceSpotMargin);
}

}  // namespace
}  // namespace binance_margin_test
