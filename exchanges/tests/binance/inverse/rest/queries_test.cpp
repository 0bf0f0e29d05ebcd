// Account and market queries of the Binance COIN-M client: open orders with their "limit" check, positions by
// pair and margin asset, balances, the funding rate from the premium index, and the order book it refuses.
#include <gtest/gtest.h>

#include <limits>

#include "binance/inverse/fake_binance_inverse.hpp"
#include "zt_core/log.hpp"

namespace binance_inverse_test {
namespace {

using namespace zt_core::domain::exchanges::entities;

class BinanceInverseQueries : public ::testing::Test {
 protected:
  BinanceInverseQueries() : client_{make_client(fake_)} {}
  FakeBinance fake_;
  std::shared_ptr<const inverse::Client> client_;
};

TEST_F(BinanceInverseQueries, ReadsOpenOrders) {
  fake_.serve_signed("GET", "/dapi/v1/openOrders", fixture("http_get_dapi_v1_openOrders_inverse.json"));
  auto orders = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USD"), std::nullopt));
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  EXPECT_EQ(fake_.last().method, "GET");
  EXPECT_EQ(fake_.last().path, "/dapi/v1/openOrders");
  EXPECT_EQ(unsigned_part(fake_.last().query), "symbol=BTCUSD_PERP");
  ASSERT_EQ(orders->size(), 2u);
  const auto& resting = orders->at(0);
  EXPECT_EQ(resting.exchange_order_id.value, "18446744073709551615");
  EXPECT_EQ(resting.time_in_force, TimeInForce::PostOnly);
  EXPECT_EQ(resting.price, 43000.5);  // no fill yet: the limit price
  EXPECT_EQ(resting.quantity, 5);
  const auto& stop = orders->at(1);
  EXPECT_EQ(stop.price, 42990.1);  // the average fill price
  // A stop that buys waits for a rise to its stop price, and is listed as that stop.
  EXPECT_EQ(stop.order_type, OrderType::stop_market(Direction::Up, 44000));
  EXPECT_EQ(stop.orig.order_type.text, "STOP_MARKET");

  ASSERT_TRUE(zt_core::block_on(client_->get_open_orders(std::nullopt, ExtraParams{{"limit", "+1000"}})).has_value());
  EXPECT_EQ(unsigned_part(fake_.last().query), "limit=+1000");

  struct Case {
    std::string limit, expected;
  };
  const Case refused[] = {
      {"0", "Invalid limit request params input, only 1 to 1000 are valid!"},
      {"1001", "Invalid limit request params input, only 1 to 1000 are valid!"},
      {"ten", R"(Unable to parse limit value: "ten", error: ParseIntError { kind: InvalidDigit })"},
  };
  const std::size_t before = fake_.count();
  for (const Case& c : refused) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(message_of(zt_core::block_on(client_->get_open_orders(std::nullopt, ExtraParams{{"limit", c.limit}}))),
              c.expected);
  }
  EXPECT_EQ(fake_.count(), before);

  // An order of a contract the client does not know (listed since) is left out by name, never dropped in silence,
  // and the others are told. Before, it failed the whole list.
  std::string other = fixture("http_get_dapi_v1_openOrders_inverse.json");
  other.replace(other.find("BTCUSD_PERP"), 11, "BTCUSD_240329");
  fake_.serve_signed("GET", "/dapi/v1/openOrders", other);
  auto partial = zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(partial.has_value()) << partial.error().debug();
  ASSERT_EQ(partial->size(), 1u);
  EXPECT_EQ(partial->read().at(0).order_type, OrderType::stop_market(Direction::Up, 44000));
  ASSERT_EQ(partial->left_out().size(), 1u);
  EXPECT_EQ(partial->left_out()[0].order_id, "18446744073709551615");
  EXPECT_EQ(partial->left_out()[0].symbol, "BTCUSD_240329");
  EXPECT_EQ(partial->left_out()[0].why, "Cannot find symbol info for BTCUSD_240329 in exchange BinanceInverse");
}

TEST_F(BinanceInverseQueries, ReadsPositionsAndBalances) {
  fake_.serve_signed("GET", "/dapi/v1/positionRisk", fixture("http_get_dapi_v1_positionRisk_inverse.json"));
  auto positions = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions.has_value()) << positions.error().debug();
  EXPECT_EQ(fake_.last().path, "/dapi/v1/positionRisk");
  EXPECT_EQ(unsigned_part(fake_.last().query), "");
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ(positions->at(0).exchange, Exchange::BinanceInverse);
  EXPECT_EQ(positions->at(0).symbol, CurrencyPair::make("BTC", "USD"));

  // A pair narrows the reply to its contracts, alone or with a margin asset.
  ASSERT_TRUE(
      zt_core::block_on(client_->get_open_positions(CurrencyPair::make("BTC", "USD"), std::nullopt)).has_value());
  EXPECT_EQ(unsigned_part(fake_.last().query), "pair=BTCUSD");
  ASSERT_TRUE(zt_core::block_on(client_->get_open_positions(CurrencyPair::make("BTC", "USD"),
                                                            ExtraParams{{"margin_asset", "BTC"}}))
                  .has_value());
  EXPECT_EQ(unsigned_part(fake_.last().query), "marginAsset=BTC&pair=BTCUSD");

  fake_.serve_signed("GET", "/dapi/v1/account", fixture("http_get_dapi_v1_account_inverse.json"));
  auto balances = zt_core::block_on(client_->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances.has_value()) << balances.error().debug();
  EXPECT_EQ(fake_.last().path, "/dapi/v1/account");
  EXPECT_EQ(unsigned_part(fake_.last().query), "");
  ASSERT_EQ(balances->size(), 2u);
  EXPECT_EQ(balances->at(0).coin, "BTC");
  EXPECT_EQ(balances->at(0).wallet_balance, 0.00241969);
  EXPECT_EQ(balances->at(0).available_balance, 0.00241969);
  EXPECT_EQ(balances->at(0).initial_margin, std::nullopt);
  EXPECT_EQ(balances->at(1).coin, "ETH");  // a zero balance is listed too
  EXPECT_EQ(balances->at(1).exchange, Exchange::BinanceInverse);

  // The account without its positions does not read: the reply is not what Binance documents.
  std::string partial = fixture("http_get_dapi_v1_account_inverse.json");
  partial.replace(partial.find(R"("positions")"), 11, R"("other")");
  fake_.serve_signed("GET", "/dapi/v1/account", partial);
  const std::string unread = message_of(zt_core::block_on(client_->get_account_balance(std::nullopt, std::nullopt)));
  EXPECT_NE(unread.find("Unable to parse order: "), std::string::npos) << unread;
  EXPECT_NE(unread.find("missing field `positions`"), std::string::npos) << unread;
}

// COIN-M counts contracts of 100 USD (BTC) and 10 USD (ETH) and holds their money in the coin: the value is
// Binance's "notionalValue", the margin the isolated margin it holds or the value over the leverage. A delisted
// contract (SNTUSD_PERP, listed with zero size) is left out with a warning, and the others still count.
TEST_F(BinanceInverseQueries, ReportsMoneyInTheCoinAndLeavesUnknownContractsOut) {
  fake_.serve_signed("GET", "/dapi/v1/positionRisk", fixture("http_get_dapi_v1_positionRisk_coin_inverse.json"));
  zt_core::log::ScopedCapture capture{std::string{inverse::client::kLogTarget}, zt_core::log::Level::Warn};
  auto positions = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions.has_value()) << positions.error().debug();
  ASSERT_EQ(positions->size(), 2u);
  const UnifiedPosition& btc = positions->at(0);
  EXPECT_EQ(btc.symbol, CurrencyPair::make("BTC", "USD"));
  EXPECT_EQ(btc.quantity, 3);
  EXPECT_EQ(btc.position_side, PositionSide::OneWayShort);
  EXPECT_DOUBLE_EQ(btc.value, 0.00439662);
  EXPECT_DOUBLE_EQ(btc.initial_margin, 0.00439662 / 20);
  const UnifiedPosition& eth = positions->at(1);
  EXPECT_EQ(eth.symbol, CurrencyPair::make("ETH", "USD"));
  EXPECT_DOUBLE_EQ(eth.value, 0.02);
  EXPECT_DOUBLE_EQ(eth.initial_margin, 0.00201);
  const auto texts = capture.sink().texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], R"(Position of unknown symbol "SNTUSD_PERP" left out)");
}

TEST_F(BinanceInverseQueries, ReadsTheFundingRateFromTheFirstRecord) {
  fake_.serve("GET", "/dapi/v1/premiumIndex", fixture("http_get_dapi_v1_premiumIndex_inverse.json"));
  auto rate = zt_core::block_on(client_->get_funding_rate(CurrencyPair::make("BTC", "USD")));
  ASSERT_TRUE(rate.has_value()) << rate.error().debug();
  EXPECT_EQ(fake_.last().method, "GET");
  EXPECT_EQ(fake_.last().path, "/dapi/v1/premiumIndex");
  EXPECT_EQ(fake_.last().query, "symbol=BTCUSD_PERP");  // public: no timestamp, no signature
  EXPECT_EQ(rate->symbol, CurrencyPair::make("BTC", "USD"));
  EXPECT_EQ(rate->mark_price, 43000.5);
  EXPECT_EQ(rate->index_price, 42990.25);
  EXPECT_EQ(rate->funding_rate, 0.0001);
  EXPECT_EQ(rate->exchange, Exchange::BinanceInverse);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(rate->next_funding_time.time_since_epoch()).count(),
            1700006400000);

  struct Case {
    std::string reply, expected;
  };
  const Case failures[] = {
      {"[]", "Get funding rate: no premium index record for BTCUSD_PERP"},
      {R"([{"symbol":"XRPUSD_PERP","pair":"XRPUSD","markPrice":"1","indexPrice":"1","estimatedSettlePrice":"1",)"
       R"("lastFundingRate":"0","interestRate":"0","nextFundingTime":1,"time":1}])",
       "cannot find symbol info for symbol: XRPUSD_PERP"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.expected);
    fake_.serve("GET", "/dapi/v1/premiumIndex", c.reply);
    EXPECT_EQ(message_of(zt_core::block_on(client_->get_funding_rate(CurrencyPair::make("BTC", "USD")))), c.expected);
  }
  fake_.serve("GET", "/dapi/v1/premiumIndex", R"({"symbol":"BTCUSD_PERP"})");
  const std::string unread = message_of(zt_core::block_on(client_->get_funding_rate(CurrencyPair::make("BTC", "USD"))));
  EXPECT_NE(unread.find("Unable to parse funding rate: "), std::string::npos) << unread;
}

TEST_F(BinanceInverseQueries, RefusesTheOrderBookAndUnsupportedQueriesWithoutSending) {
  const std::size_t before = fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_order_book_snapshot(CurrencyPair::make("BTC", "USD"),
                                                                          std::nullopt))),
            "BinanceInverse does not support get_order_book_snapshot");
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_fee_rate(std::nullopt))),
            "BinanceInverse does not support get_fee_rate");
  EXPECT_EQ(fake_.count(), before);
}

}  // namespace
}  // namespace binance_inverse_test
