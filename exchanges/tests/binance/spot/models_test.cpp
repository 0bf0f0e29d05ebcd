// The Binance spot reply records: the filter list (known kinds strict, unknown kinds skipped), the cache text
// and its round trip, the unified instrument rules, the order records (unknown order types kept as sent) and
// the balances.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "binance/spot/fake_spot.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/binance/spot/rest/models.hpp"

namespace binance_spot_test {
namespace {

namespace json = zt_core::json;
namespace m = zt_exchanges::binance::spot::rest::models;
using namespace zt_core::domain::exchanges::entities;

json::Result<std::vector<m::SymbolFilters>> filters(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(doc.error());
  return m::read_filters(doc->root());
}

TEST(BinanceSpotFilters, ReadsKnownKindsStrictlyAndSkipsUnknownOnes) {
  auto read = filters(
      R"([{"filterType":"PRICE_FILTER","minPrice":"0.01000000","maxPrice":"1000000.00000000","tickSize":0.01},)"
      R"({"minQty":"0.001","maxQty":"9,000","stepSize":"0.001","minPrice":{},"filterType":"LOT_SIZE"},)"
      R"({"filterType":"MAX_NUM_ORDER_LISTS","maxNumOrderLists":"not a number"},)"
      R"(["MARKET_LOT_SIZE","0","9000000","0"]])");
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 3u);  // the unknown kind is passed over, whatever its values
  EXPECT_EQ((*read)[0], (m::SymbolFilters{m::PriceFilter{0.01, 1000000, 0.01}}));
  EXPECT_EQ((*read)[1], (m::SymbolFilters{m::LotSize{0.001, 9000, 0.001}}));
  EXPECT_EQ(std::get<m::MarketLotSize>((*read)[2]).max_qty, 9000000.0);
  // A known kind's number that is no finite decimal fails the list.
  auto infinite = filters(R"([["MARKET_LOT_SIZE","0","INF","0"]])");
  ASSERT_FALSE(infinite);
  EXPECT_EQ(infinite.error().message(), R"("INF" is not a finite number)");
}

TEST(BinanceSpotFilters, RefusesBadValuesOfKnownKinds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"([{"filterType":"LOT_SIZE","minQty":"0.001","maxQty":"1"}])", "missing field `stepSize`"},
      {R"([{"filterType":"NOTIONAL","minNotional":"5","applyMinToMarket":true,"maxNotional":"9","avgPriceMins":5}])",
       "missing field `applyMaxToMarket`"},
      {R"([{"filterType":"PERCENT_PRICE","multiplierUp":"5","multiplierDown":"0.2","avgPriceMins":"5"}])",
       "invalid type"},
      {R"([{"filterType":"MIN_NOTIONAL","minNotional":"1","applyToMarket":"true","avgPriceMins":5}])",
       "invalid type"},
      {R"([{"filterType":"PRICE_FILTER","minPrice":"","maxPrice":"1","tickSize":"1"}])",
       "error while parsing a float"},
      {R"([{"filtertype":"LOT_SIZE","minQty":"0.001","maxQty":"1","stepSize":"1"}])", "missing field `filterType`"},
      {R"([["LOT_SIZE","0.001"]])", "struct variant SymbolFilters::LotSize with 3 elements"},
      {R"(["LOT_SIZE"])", "internally tagged enum SymbolFilters"},
  };
  for (const auto& [text, message] : cases) {
    auto read = filters(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().message().find(message), std::string::npos) << text << " -> " << read.error().message();
  }
}

TEST(BinanceSpotExchangeInfo, CacheTextReadsBackEqualWithEveryFilterKind) {
  auto info = json::from_str<m::SymbolInfoResult>(fixture(kExchangeInfo));
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_EQ(info->symbols.read.size(), 2u);
  EXPECT_EQ(info->rate_limits[1].interval_num, 10);
  EXPECT_EQ(info->symbols.read[0].symbol_filters.size(), 9u);  // MAX_NUM_ORDER_LISTS skipped
  // Every kind once, with values that test the written texts.
  info->symbols.read[1].symbol_filters = {
      m::PriceFilter{0.1, 100, 0.0000001}, m::PercentPrice{5, 0.2, 5}, m::PercentPriceBySide{5, 0.2, 4, 0.3, 1},
      m::LotSize{0.001, 9000, 0.001}, m::MinNotional{10, true, 5}, m::Notional{5, true, 1e7, false, 5},
      m::IcebergParts{10}, m::MarketLotSize{0, 9e15, 0}, m::MaxNumOrders{200},
      m::MaxNumAlgoOrders{5}, m::MaxNumIcebergOrders{100}, m::MaxPosition{-2.5}, m::TrailingDelta{10, 2000, 11, 2001}};
  const std::string text = m::serialize(*info);
  EXPECT_NE(text.find(R"({"filterType":"LOT_SIZE","minQty":"0.001","maxQty":"9000","stepSize":"0.001"})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("minPrice":"0.1","maxPrice":"100","tickSize":"0.0000001")"), std::string::npos);
  EXPECT_NE(text.find(R"("maxQty":"9000000000000000")"), std::string::npos);
  EXPECT_NE(text.find(R"("server_time":1565246363776)"), std::string::npos);
  auto back = json::from_str<m::SymbolInfoResult>(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *info);
}

TEST(BinanceSpotExchangeInfo, RefusesDuplicatesAndMissingFields) {
  auto duplicate = json::from_str<m::SymbolInfoResult>(
      R"({"timezone":"UTC","serverTime":1,"server_time":1,"rateLimits":[],"exchangeFilters":[],"symbols":[]})");
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().message().find("duplicate field `server_time`"), std::string::npos);
  auto missing = json::from_str<m::SymbolInfoResult>(R"({"timezone":"UTC","serverTime":1,"rateLimits":[],"symbols":[]})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing field `exchange_filters`"), std::string::npos);
}

TEST(BinanceSpotExchangeInfo, ConvertsToUnifiedRules) {
  auto info = json::from_str<m::SymbolInfoResult>(fixture(kExchangeInfo));
  ASSERT_TRUE(info);
  auto unified = m::into_unified(*info);
  ASSERT_TRUE(unified) << unified.error().message();
  const UnifiedSymbolInfo& btc = unified->at("BTCUSDT");
  EXPECT_EQ(btc.symbol, CurrencyPair::make("BTC", "USDT"));
  EXPECT_EQ(btc.exchange, Exchange::BinanceSpot);
  // LOT_SIZE's lot and bounds hold a limit order; MARKET_LOT_SIZE (least 0, most 91) a market order's most.
  EXPECT_EQ(btc.qty_step, 0.00001);
  EXPECT_EQ(btc.tick_size, 0.01);
  EXPECT_EQ(btc.min_qty, 0.00001);
  EXPECT_EQ(btc.max_qty, 9000);
  EXPECT_EQ(btc.max_market_qty, 91);
  EXPECT_EQ(btc.min_amount, 5);
  EXPECT_EQ(btc.max_amount, 9000000);
  // No NOTIONAL (MIN_NOTIONAL does not count) and no MARKET_LOT_SIZE: the defaults and the lot bounds.
  const UnifiedSymbolInfo& eth = unified->at("ETHBTC");
  EXPECT_EQ(eth.min_amount, 0.0);
  EXPECT_EQ(eth.max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(eth.min_qty, 0.0001);
  EXPECT_EQ(eth.max_qty, 100000);
  EXPECT_FALSE(eth.option_info || eth.quanto_multiplier);

  auto no_lot = *info;
  std::erase_if(no_lot.symbols.read[1].symbol_filters, [](const auto& f) { return std::holds_alternative<m::LotSize>(f); });
  EXPECT_EQ(m::into_unified(no_lot).error().message(), "Unable to find 'minQty' in SymbolFilters");
  auto no_price = *info;
  std::erase_if(no_price.symbols.read[0].symbol_filters,
                [](const auto& f) { return std::holds_alternative<m::PriceFilter>(f); });
  EXPECT_EQ(m::into_unified(no_price).error().message(), "Unable to find 'minPrice' in SymbolFilters");
}

TEST(BinanceSpotOrders, ReadsBothNameStylesAndKeepsUnknownOrderTypes) {
  auto create = json::from_str<m::CreateOrderResult>(fixture("http_post_api_v3_order_spot.json"));
  ASSERT_TRUE(create) << create.error().message();
  EXPECT_EQ(create->order_list_id, -1);
  EXPECT_EQ(create->executed_quantity, "0.00000000");  // text kept as sent
  auto unified = m::into_unified(*create);
  EXPECT_EQ(unified.exchange_order_id.value, "28");
  EXPECT_EQ(unified.order_type, OrderType::limit());
  EXPECT_EQ(unified.price, 60000);
  // The written form is the record's own names, which read back into an equal record.
  const std::string written = json::to_string(*create);
  EXPECT_NE(written.find(R"("price":"60000")"), std::string::npos) << written;
  EXPECT_EQ(json::from_str<m::CreateOrderResult>(written), *create);

  // A stop-loss order Binance cancelled: a type the unified order has no kind for still reads.
  auto cancel = json::from_str<m::CancelOrderResult>(fixture("http_delete_api_v3_order_spot.json"));
  ASSERT_TRUE(cancel) << cancel.error().message();
  auto cancelled = m::into_unified(*cancel);
  EXPECT_EQ(cancelled.client_order_id.value, "myOrder1");  // the cancelled order's id, not the cancel's
  EXPECT_EQ(cancelled.order_type, std::nullopt);
  EXPECT_EQ(cancelled.orig.order_type, "STOP_LOSS_LIMIT");

  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"orderId":1,"order_id":1})", "duplicate field `order_id`"},
      {R"({"symbol":"BTCUSDT","orderId":"28","orderListId":-1})", "invalid type"},
      {R"({"symbol":"BTCUSDT","orderId":1,"orderListId":-1,"clientOrderId":"a","transactTime":1})",
       "missing field `price`"},
  };
  for (const auto& [text, message] : refused) {
    auto read = json::from_str<m::CreateOrderResult>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().message().find(message), std::string::npos) << read.error().message();
  }
}

TEST(BinanceSpotBalances, ConvertsEveryCoinInOrder) {
  auto coins = json::from_str<std::vector<m::GetBalanceResult>>(fixture("http_get_sapi_v1_capital_config_getall_spot.json"));
  ASSERT_TRUE(coins) << coins.error().message();
  EXPECT_EQ((*coins)[0].network_list[1].special_tips, std::nullopt);
  auto balances = m::into_unified(std::move(*coins));
  ASSERT_EQ(balances.size(), 2u);
  EXPECT_EQ(balances[0].coin, "BTC");
  EXPECT_DOUBLE_EQ(balances[0].wallet_balance, 0.08074658);
  EXPECT_EQ(balances[0].available_balance, 0.08074558);
  EXPECT_EQ(balances[0].initial_margin, std::nullopt);
  EXPECT_EQ(balances[1].wallet_balance, 1500.5);
  EXPECT_EQ(balances[1].exchange, Exchange::BinanceSpot);
}

// Binance's own example of the coin list: "withdrawDesc" only where withdrawing is off, no "resetAddressStatus".
TEST(BinanceSpotBalances, ReadsTheDocumentedCoinList) {
  auto coins = json::from_str<std::vector<m::GetBalanceResult>>(
      fixture("http_get_sapi_v1_capital_config_getall_documented_spot.json"));
  ASSERT_TRUE(coins) << coins.error().message();
  const auto& networks = (*coins)[0].network_list;
  ASSERT_EQ(networks.size(), 2u);
  EXPECT_EQ(networks[0].withdraw_desc, "Wallet Maintenance, Withdrawal Suspended");
  EXPECT_EQ(networks[1].withdraw_desc, "");
  EXPECT_FALSE(networks[1].reset_address_status);
  auto balances = m::into_unified(std::move(*coins));
  ASSERT_EQ(balances.size(), 1u);
  EXPECT_EQ(balances[0].wallet_balance, 0.08074558);
}

}  // namespace
}  // namespace binance_spot_test
