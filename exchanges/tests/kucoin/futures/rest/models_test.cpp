// The KuCoin futures reply records as the venue writes them: both key spellings, the lenient contract fields,
// required and duplicate fields, the array forms, and the order, overview and book records.
#include <gtest/gtest.h>

#include "zt_core/log.hpp"
#include "kucoin/futures/fake_futures.hpp"

namespace kucoin_futures_test {
namespace {

using zt_testing::replaced;

using Contracts = models::Response<std::vector<models::SymbolInfoResult>>;
using Contract = models::Response<models::SymbolInfoResult>;

// `text` with `from` replaced by `to`.
// The fixture's XBTUSDTM contract with `from` replaced by `to`.
std::string contract_with(std::string_view from, std::string_view to) {
  return replaced(fixture("http_get_api_v1_contracts_xbtusdtm.json"), from, to);
}

TEST(KucoinFuturesContract, ReadsEitherKeySpellingAndTheLenientFields) {
  auto camel = zt_core::json::from_str<Contracts>(fixture("http_get_api_v1_contracts_active.json"));
  ASSERT_TRUE(camel.has_value()) << camel.error().message();
  ASSERT_EQ(camel->result.size(), 3u);
  const models::SymbolInfoResult& btc = camel->result.front();
  EXPECT_EQ(btc.contact_type, "FFWCSX");
  EXPECT_EQ(btc.multiplier, 0.001);
  EXPECT_EQ(btc.premiums_symbol1m, ".XBTUSDTMPI");
  EXPECT_EQ(btc.settlement_symbol, "");  // present and empty, not absent

  // Snake case, mixed with camel case, reads the same record.
  auto snake = zt_core::json::from_str<Contract>(replaced(contract_with(R"("rootSymbol")", R"("root_symbol")"),
                                                         R"("type")", R"("contact_type")"));
  ASSERT_TRUE(snake.has_value()) << snake.error().message();
  EXPECT_EQ(snake->result, btc);

  struct Case {
    std::string_view from, to;
    std::optional<std::uint64_t> expire;
    std::optional<double> fee;
  };
  const Case cases[] = {
      {R"("expireDate": null)", R"("expireDate": "")", std::nullopt, std::nullopt},
      {R"("expireDate": null)", R"("expireDate": "UNKNOWN")", std::nullopt, std::nullopt},
      {R"("expireDate": null)", R"("expireDate": "INF")", std::numeric_limits<std::uint64_t>::max(), std::nullopt},
      {R"("expireDate": null)", R"("expireDate": "42")", 42, std::nullopt},
      {R"("expireDate": null)", R"("expireDate": 42)", 42, std::nullopt},
      {R"("settlementFee": null)", R"("settlementFee": "1,000.5")", std::nullopt, 1000.5},
      {R"("settlementFee": null)", R"("settlementFee": 0)", std::nullopt, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    auto read = zt_core::json::from_str<Contract>(contract_with(c.from, c.to));
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->result.expire_date, c.expire);
    EXPECT_EQ(read->result.settlement_fee, c.fee);
  }
}

TEST(KucoinFuturesContract, RefusesWhatTheVenueNeverSends) {
  struct Case {
    std::string_view from, to, error;
  };
  const Case cases[] = {
      {R"("rootSymbol": "USDT")", R"("rootSymbol": "USDT", "root_symbol": "USDT")", "duplicate field `root_symbol`"},
      {R"("type": "FFWCSX")", R"("type": "FFWCSX", "contact_type": "FFWCSX")", "duplicate field `contact_type`"},
      {R"("type": "FFWCSX")", R"("contactType": "FFWCSX")", "missing field `contact_type`"},
      {R"("premiumsSymbol1M")", R"("premiumsSymbol1m")", "missing field `premiums_symbol1m`"},
      {R"("expireDate": null,)", "", "missing field `expire_date`"},
      {R"("expireDate": null)", R"("expireDate": -1)", "StringOrU64Opt"},
      {R"("expireDate": null)", R"("expireDate": 1.5)", "StringOrU64Opt"},
      {R"("settlementFee": null)", R"("settlementFee": true)", "StringOrFloatOpt"},
      {R"("maxPrice": 1000000.0)", R"("maxPrice": "1000000")", "invalid type"},
      {R"("maxLeverage": 125)", R"("maxLeverage": 125.0)", "invalid type"},
      {R"("status": "Open",)", "", "missing field `status`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    auto read = zt_core::json::from_str<Contract>(contract_with(c.from, c.to));
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
  }
}

TEST(KucoinFuturesOrders, ReadTheListedOrderRecord) {
  const std::string page = fixture("http_get_api_v1_orders_futures.json");
  auto read = zt_core::json::from_str<models::Response<models::GetOrderResultData>>(page);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  const auto& order = read->result.items.list.front();
  EXPECT_EQ(order.order_type, entities::OrderType::limit());
  EXPECT_EQ(order.order_time, static_cast<unsigned __int128>(1558167872000000000ULL));
  EXPECT_EQ(order.stop_price, std::nullopt);

  const auto with = [&page](std::string_view from, std::string_view to) { return replaced(page, from, to); };
  struct Case {
    std::string text;
    std::string_view error;
  };
  const Case cases[] = {
      {with(R"("size": 20)", R"("size": "20")"), "invalid type"},
      {with(R"("reduceOnly": true)", R"("leverage_": 1)"), "missing field `reduce_only`"},
      {with(R"("type": "limit")", R"("type": "limit", "order_type": "limit")"), "duplicate field `order_type`"},
      {with(R"("orderTime": 1558167872000000000)", R"("orderTime": -1)"), "out of range"},
      {with(R"("timeInForce": "GTC")", R"("timeInForce": "")"), "unknown variant"},
  };
  // The record that does not read is left out, its reason in the warning; the page keeps the other.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    zt_core::log::ScopedCapture logs{"", zt_core::log::Level::Warn};
    auto refused = zt_core::json::from_str<models::Response<models::GetOrderResultData>>(c.text);
    ASSERT_TRUE(refused.has_value()) << refused.error().message();
    EXPECT_EQ(refused->result.items.list.size(), 1u);
    EXPECT_TRUE(logs.sink().contains(R"(Open order "5cdfc138b21023a909e5ad55" of "XBTUSDTM" left out: )"));
    EXPECT_TRUE(logs.sink().contains(c.error));
  }
}

TEST(KucoinFuturesRecords, ReadTheOverviewAndTheBookStrictly) {
  using Balance = models::Response<models::GetBalanceResult>;
  const std::string overview = fixture("http_get_api_v1_account_overview.json");
  ASSERT_TRUE(zt_core::json::from_str<Balance>(overview).has_value());
  auto lower = replaced(overview, "unrealisedPNL", "unrealisedPnl");
  EXPECT_NE(zt_core::json::from_str<Balance>(lower).error().message().find("missing field `unrealised_pnl`"),
            std::string::npos);
  auto text = replaced(overview, R"("availableBalance": 80)", R"("availableBalance": "80")");
  EXPECT_FALSE(zt_core::json::from_str<Balance>(text).has_value());

  using Book = models::Response<models::OrderBookSnapshot>;
  EXPECT_EQ(zt_core::json::from_str<Book>(R"({"code":"200000","data":{"sequence":"100","bids":[],"asks":[]}})")
                ->result.sequence,
            100u);
  for (const std::string_view sequence : {"-1", "1.5"}) {
    SCOPED_TRACE(sequence);
    const std::string reply =
        R"({"code":"200000","data":{"sequence":)" + std::string{sequence} + R"(,"bids":[],"asks":[]}})";
    EXPECT_FALSE(zt_core::json::from_str<Book>(reply).has_value());
  }
}

}  // namespace
}  // namespace kucoin_futures_test
