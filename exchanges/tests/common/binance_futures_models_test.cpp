// The records of the Binance scheme's "/fapi" futures routes (BitMart futures): what they read, how they write
// back, and their unified forms.
#include <gtest/gtest.h>

#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/common/binance_futures_models.hpp"
#include "zt_testing/support.hpp"

namespace binance_futures_models_test {
namespace {

namespace fapi = zt_exchanges::common::binance_family::fapi;
using zt_core::domain::exchanges::entities::Exchange;

std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "bitmart", name); }

TEST(FapiRecords, AcknowledgementsReadAndWriteTheirOwnNames) {
  auto created = zt_core::json::from_str<fapi::CreateOrderResult>(fixture("http_post_fapi_v1_order_bitmart.json"));
  ASSERT_TRUE(created) << created.error().message();
  const auto order = fapi::into_unified(*created, Exchange::BitmartInverse);
  EXPECT_EQ(order.exchange_order_id.value, "9007199254740993");  // above 2^53, digits kept
  EXPECT_EQ(order.exchange, Exchange::BitmartInverse);
  EXPECT_EQ(order.quantity, 1.29);
  const std::string written = zt_core::json::to_string(*created);
  EXPECT_NE(written.find(R"("orig_qty":"1.29","price":"43000")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("order_type":"Limit")"), std::string::npos) << written;
  auto back = zt_core::json::from_str<fapi::CreateOrderResult>(written);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *created);
  // A cancel reply has no average price: in a placement reply its absence is a missing field.
  auto cancelled = zt_core::json::from_str<fapi::CancelOrderResult>(fixture("http_delete_fapi_v1_order_bitmart.json"));
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  auto not_created =
      zt_core::json::from_str<fapi::CreateOrderResult>(fixture("http_delete_fapi_v1_order_bitmart.json"));
  ASSERT_FALSE(not_created);
  EXPECT_NE(not_created.error().message().find("missing field `avg_price`"), std::string::npos);
}

TEST(FapiRecords, BalancesInOrderWithoutMarginFigures) {
  auto reply = zt_core::json::from_str<fapi::GetBalanceResult>(fixture("http_get_fapi_v2_account_bitmart.json"));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->positions, std::nullopt);
  const auto balances = fapi::into_unified(*reply, Exchange::BitmartLinear);
  ASSERT_EQ(balances.size(), 2u);
  EXPECT_EQ(balances[0].coin, "USDT");
  EXPECT_EQ(balances[0].wallet_balance, 1234.5);  // "1,234.5"
  EXPECT_EQ(balances[0].available_balance, 1200.0);
  EXPECT_EQ(balances[1].coin, "BTC");  // a zero balance stays
  EXPECT_EQ(balances[1].initial_margin, std::nullopt);
}

}  // namespace
}  // namespace binance_futures_models_test
