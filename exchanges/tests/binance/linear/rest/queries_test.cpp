// Queries of the Binance USD-M client: open orders, positions, balance (signed), depth and premium index
// (public, neither stamped nor signed), and what their replies become.
#include <gtest/gtest.h>

#include "binance/linear/fake_binance_linear.hpp"
#include "zt_core/utils/time.hpp"

namespace binance_linear_test {
namespace {

using zt_testing::replaced;

using namespace zt_core::domain::exchanges::entities;

class BinanceLinearQueries : public ::testing::Test {
 protected:
  BinanceLinearQueries() : client_{make_client(fake_)} {}
  FakeBinance fake_;
  std::shared_ptr<const linear::Client> client_;
};

TEST_F(BinanceLinearQueries, ReadsOpenOrders) {
  fake_.serve_signed("GET", "/fapi/v1/openOrders", fixture("http_get_fapi_v1_openOrders_linear.json"));
  auto orders = zt_core::block_on(client_->get_open_orders(std::nullopt, ExtraParams{{"limit", "5"}}));
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  EXPECT_EQ(unsigned_part(fake_.last().query), "");
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ(orders->at(0).time_in_force, TimeInForce::PostOnly);
  EXPECT_EQ(orders->at(0).price, 2000);
  // A trailing stop is listed with its text; the unified type is absent instead of failing the whole list.
  EXPECT_EQ(orders->at(1).order_type, std::nullopt);
  EXPECT_EQ(orders->at(1).orig.order_type.text, "TRAILING_STOP_MARKET");
  EXPECT_EQ(orders->at(1).exchange_order_id.value, "1917642");

  ASSERT_TRUE(zt_core::block_on(client_->get_open_orders(CurrencyPair::make("ETH", "USDT"), std::nullopt)));
  EXPECT_EQ(unsigned_part(fake_.last().query), "symbol=ETHUSDT");

  fake_.serve_signed("GET", "/fapi/v1/openOrders", "{}");
  EXPECT_TRUE(message_of(zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt)))
                  .starts_with("Type: ParsingError Message: Unable to parse order: "));
}

TEST_F(BinanceLinearQueries, ReadsPositionsAndTheirRawRecords) {
  fake_.serve_signed("GET", "/fapi/v2/positionRisk", fixture("http_get_fapi_v2_positionRisk.json"));
  auto positions = zt_core::block_on(client_->get_open_positions(std::nullopt, ExtraParams{{"x", "1"}}));
  ASSERT_TRUE(positions.has_value()) << positions.error().debug();
  EXPECT_EQ(unsigned_part(fake_.last().query), "");
  ASSERT_EQ(positions->size(), 3u);  // the flat ETH leg too
  EXPECT_EQ(positions->at(0).symbol, CurrencyPair::make("BTC", "USDT"));
  EXPECT_EQ(positions->at(1).position_side, PositionSide::Closed);

  auto raw = zt_core::block_on(client_->position_information(std::string{"BTCUSDT"}));
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(unsigned_part(fake_.last().query), "symbol=BTCUSDT");
  EXPECT_EQ(raw->at(0).position_amount, -0.01);
  ASSERT_TRUE(zt_core::block_on(client_->get_open_positions(CurrencyPair::make("BTC", "USDT"), std::nullopt)));
  EXPECT_EQ(unsigned_part(fake_.last().query), "symbol=BTCUSDT");

  fake_.serve_signed("GET", "/fapi/v2/positionRisk", "[] x");
  EXPECT_TRUE(message_of(zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt)))
                  .starts_with("Type: ParsingError Message: Unable to parse positions: "));
}

TEST_F(BinanceLinearQueries, ReadsTheBalancePerAsset) {
  fake_.serve_signed("GET", "/fapi/v2/account", fixture("http_get_fapi_v2_account_linear.json"));
  auto balances = zt_core::block_on(
      client_->get_account_balance(std::vector<std::string>{"BTC"}, ExtraParams{{"account_type", "x"}}));
  ASSERT_TRUE(balances.has_value()) << balances.error().debug();
  EXPECT_EQ(unsigned_part(fake_.last().query), "");
  ASSERT_EQ(balances->size(), 2u);
  EXPECT_EQ(balances->at(1).coin, "BUSD");
  EXPECT_EQ(balances->at(1).wallet_balance, 103.12345678);
  EXPECT_EQ(balances->at(1).available_balance, 100.12345678);
  EXPECT_EQ(balances->at(1).initial_margin, std::nullopt);
  EXPECT_EQ(balances->at(1).exchange, Exchange::BinanceLinear);

  fake_.serve_signed("GET", "/fapi/v2/account",
                     replaced(fixture("http_get_fapi_v2_account_linear.json"), R"("feeTier": 0,)", ""));
  EXPECT_TRUE(message_of(zt_core::block_on(client_->get_account_balance(std::nullopt, std::nullopt)))
                  .starts_with("Type: ParsingError Message: Unable to parse order: "));
}

TEST_F(BinanceLinearQueries, ReadsDepthAndFundingWithoutSigning) {
  fake_.serve("GET", "/fapi/v1/depth", fixture("http_get_fapi_v1_depth.json"));
  const auto btc = CurrencyPair::make("BTC", "USDT");
  auto book = zt_core::block_on(client_->get_order_book_snapshot(btc, std::nullopt));
  ASSERT_TRUE(book.has_value()) << book.error().debug();
  EXPECT_EQ(fake_.last().query, "limit=20&symbol=BTCUSDT");
  EXPECT_FALSE(book->bids.empty());
  ASSERT_TRUE(zt_core::block_on(client_->get_order_book_snapshot(btc, ExtraParams{{"limit", "7"}, {"x", "y"}})));
  EXPECT_EQ(fake_.last().query, "limit=7&symbol=BTCUSDT");  // Binance judges the depth
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_order_book_snapshot(CurrencyPair::make("XRP", "USDT"),
                                                                          std::nullopt))),
            "Symbol not found");

  fake_.serve("GET", "/fapi/v1/premiumIndex", fixture("http_get_fapi_v1_premiumIndex_linear.json"));
  auto rate = zt_core::block_on(client_->get_funding_rate(btc));
  ASSERT_TRUE(rate.has_value()) << rate.error().debug();
  EXPECT_EQ(fake_.last().query, "symbol=BTCUSDT");
  EXPECT_EQ(rate->symbol, btc);
  EXPECT_EQ(rate->funding_rate, 0.00038246);
  EXPECT_EQ(rate->mark_price, 11793.63104562);
  EXPECT_EQ(rate->index_price, 11781.80495970);
  EXPECT_EQ(rate->next_funding_time, *zt_core::utils::time::get_datetime_from_millis(1597392000000));
  EXPECT_EQ(rate->exchange, Exchange::BinanceLinear);

  fake_.serve("GET", "/fapi/v1/premiumIndex", replaced(fixture("http_get_fapi_v1_premiumIndex_linear.json"),
                                                       R"("symbol": "BTCUSDT")", R"("symbol": "XRPUSDT")"));
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_funding_rate(btc))),
            "cannot find symbol info for symbol: XRPUSDT");
}

TEST_F(BinanceLinearQueries, RefusesWhatItDoesNotOffer) {
  const std::size_t before = fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_fee_rate(std::nullopt))),
            "BinanceLinear does not support get_fee_rate");
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_order(CancelOrderRequest{}))),
            "BinanceLinear does not support get_order");
  EXPECT_EQ(fake_.count(), before);
}

}  // namespace
}  // namespace binance_linear_test
