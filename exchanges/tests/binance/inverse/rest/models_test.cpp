// The Binance COIN-M reply records on their own: where they differ from one another (the average price's
// spelling and form, the fields each requires), both key spellings, the conversions that need the contract in
// the symbol map, and Binance's documented examples.
#include <gtest/gtest.h>

#include "binance/inverse/fake_binance_inverse.hpp"

namespace binance_inverse_test {
namespace {

using zt_testing::replaced;

using namespace zt_core::domain::exchanges::entities;
namespace models = zt_exchanges::binance::inverse::rest::models;
using zt_core::json::from_str;

template <class T>
std::string read_message(std::string_view text) {
  auto read = from_str<T>(text);
  return read ? std::string{"ok"} : read.error().message();
}

TEST(BinanceInverseModels, ReadsEachOrderRecordByItsOwnRules) {
  const std::string placed = fixture("http_post_dapi_v1_order_inverse.json");
  const std::string cancelled = fixture("http_delete_dapi_v1_order_inverse.json");
  const std::string replaced_order = fixture("http_put_dapi_v1_order_inverse.json");
  const std::string open = fixture("http_get_dapi_v1_openOrders_inverse.json");
  const std::string open_one = open.substr(open.find('{'), open.find("},") - open.find('{') + 1);
  struct Case {
    std::string name;
    std::string (*read)(std::string_view);
    std::string text, expected;
  };
  const Case cases[] = {
      {"placement, snake case", &read_message<models::CreateOrderResult>,
       replaced(replaced(placed, R"("cumBase")", R"("cum_base")"), R"("type")", R"("order_type")"), "ok"},
      // Past the order's identity, size, price, side and type, a figure the engine does not read may be absent.
      {"placement without its average price", &read_message<models::CreateOrderResult>,
       replaced(placed, R"("avgPrice")", R"("average_price")"), "ok"},
      {"placement without its id", &read_message<models::CreateOrderResult>,
       replaced(placed, R"("orderId")", R"("id")"), "missing field `order_id`"},
      {"placement without its size", &read_message<models::CreateOrderResult>,
       replaced(placed, R"("origQty")", R"("qty")"), "missing field `orig_qty`"},
      {"cancellation without its average price", &read_message<models::CancelOrderResult>,
       replaced(cancelled, R"("avgPrice")", R"("avg_price")"), "ok"},
      {"both spellings of the id", &read_message<models::CreateOrderResult>,
       replaced(placed, R"("orderId": 22542179)", R"("orderId": 22542179, "order_id": 1)"),
       "duplicate field `order_id`"},
      {"a text figure given as a number", &read_message<models::CreateOrderResult>,
       replaced(placed, R"("cumQty": "0")", R"("cumQty": 0)"), "invalid type"},
      {"\"orderType\" is not the type", &read_message<models::CancelOrderResult>,
       replaced(cancelled, R"("type")", R"("orderType")"), "missing field `order_type`"},
      {"open order: average price as a number", &read_message<models::GetOrderResult>,
       replaced(open_one, R"("avgPrice": "0.0")", R"("avgPrice": 0)"), "ok"},
      {"open order without its time", &read_message<models::GetOrderResult>,
       replaced(open_one, R"("time": 1579276756075,)", ""), "ok"},
      {"modification: average price as a number", &read_message<models::ReplaceOrderResult>,
       replaced(replaced_order, R"("avgPrice": "0.0")", R"("avgPrice": 0)"), "invalid type"},
      {"modification without cumQty", &read_message<models::ReplaceOrderResult>,
       replaced(replaced_order, R"("cumQty": "0",)", ""), "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = c.read(c.text);
    EXPECT_TRUE(message.starts_with(c.expected)) << message;
  }
}

TEST(BinanceInverseModels, ConvertsOrdersOfKnownContractsOnly) {
  auto placed = from_str<models::CreateOrderResult>(fixture("http_post_dapi_v1_order_inverse.json"));
  ASSERT_TRUE(placed.has_value());
  zt_exchanges::common::SymbolInfoMap symbols;
  EXPECT_EQ(message_of(models::into_unified(*placed, symbols)),
            "Cannot find symbol info for BTCUSD_PERP in exchange BinanceInverse");
  symbols.emplace("BTCUSD_PERP", UnifiedSymbolInfo{});
  auto order = models::into_unified(*placed, symbols);
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->orig, *placed);
  EXPECT_EQ(order->exchange, Exchange::BinanceInverse);

  // A cancellation converts whatever its symbol: the order is gone either way.
  auto cancelled = from_str<models::CancelOrderResult>(fixture("http_delete_dapi_v1_order_inverse.json"));
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(models::into_unified(*cancelled).exchange_order_id.value, "22542179");
}

// Binance's own COIN-M examples: the exchange information names its order types "OrderType", and the premium
// index of a delivery contract has blank funding and interest rates.
TEST(BinanceInverseModels, ReadsTheDocumentedExchangeInformationAndPremiumIndex) {
  auto info = from_str<models::SymbolInfoResult>(fixture("http_get_dapi_v1_exchangeInfo_documented_inverse.json"));
  ASSERT_TRUE(info.has_value()) << info.error().message();
  ASSERT_EQ(info->symbols.read.size(), 1u);
  EXPECT_EQ(info->symbols.read.at(0).order_types.size(), 5u);
  auto symbols = models::into_unified(*info);
  ASSERT_TRUE(symbols.has_value()) << symbols.error().message();
  EXPECT_EQ(symbols->at("BTCUSD_200925").quanto_multiplier, 100);

  auto rates = from_str<std::vector<models::FundingRateData>>(fixture("http_get_dapi_v1_premiumIndex_delivery_inverse.json"));
  ASSERT_TRUE(rates.has_value()) << rates.error().message();
  ASSERT_EQ(rates->size(), 2u);
  EXPECT_EQ(rates->at(0).last_funding_rate, 0.00071003);
  EXPECT_EQ(rates->at(1).last_funding_rate, std::nullopt);
  EXPECT_EQ(rates->at(1).interest_rate, std::nullopt);
  // A delivery contract pays no funding: a clear refusal, never a rate of 0.
  EXPECT_EQ(message_of(models::into_unified(rates->at(1), Exchange::BinanceInverse, *symbols)),
            "no funding rate for BTCUSD_200925");
}

}  // namespace
}  // namespace binance_inverse_test
