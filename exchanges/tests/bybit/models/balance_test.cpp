// Bybit wallet balances (REST and the "wallet" topic), account settings and tickers: reading, and the
// conversions into unified balances and funding rates.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "bybit/fixtures.hpp"
#include "zt_core/log.hpp"
#include "zt_exchanges/bybit/models/balance.hpp"
#include "zt_exchanges/bybit/models/response.hpp"

namespace bybit_test {
namespace {

namespace json = zt_core::json;
using namespace zt_exchanges::bybit::models;
using namespace std::chrono_literals;
using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::DateTime;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::UnifiedBalance;
using zt_core::domain::exchanges::entities::UnifiedFundingRate;
using zt_core::domain::exchanges::entities::UnifiedSymbolInfo;
using zt_exchanges::common::SymbolInfoMap;

template <class T>
T read_text(std::string_view text) {
  auto value = json::from_str<T>(text);
  EXPECT_TRUE(value.has_value()) << value.error().to_string();
  return value ? std::move(*value) : T{};
}

std::string edited(std::string text, std::string_view from, std::string_view to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(BalanceModels, ReadOptionalAmountsStrictlyByKey) {
  const auto result = read_text<Response<GetBalanceResult>>(fixture("http_get_account_wallet_balance.json")).result;
  ASSERT_EQ(result.list.read.size(), 2u);
  const GetBalanceFullData& unified = result.list.read[0];
  EXPECT_EQ(unified.total_initial_margin, std::nullopt);  // ""
  EXPECT_EQ(unified.total_maintenance_margin, 1234.5);    // "1,234.5"
  const GetBalanceData& usdt = unified.coin.read[1];
  EXPECT_EQ(usdt.equity, std::nullopt);                   // "UNKNOWN"
  EXPECT_EQ(usdt.usd_value, std::nullopt);                // ""
  EXPECT_EQ(usdt.wallet_balance, std::nullopt);           // null
  EXPECT_EQ(usdt.bonus, std::nullopt);                    // left out

  const std::string text = fixture("http_get_account_wallet_balance.json");
  // A coin that does not read is left out of its account, which reads, and kept aside with the reader's error; an
  // account that does not read is left out of the list likewise, named by its "accountType".
  enum class Left { Coin, Account };
  struct Case { std::string text; std::string_view error; Left left; };
  const Case cases[] = {
      {edited(text, R"("bonus": "0",)", R"("bonus": 0,)"), "invalid type: integer `0`, expected a string", Left::Coin},
      {edited(text, R"("totalPerpUPL": "0",)", ""), "missing field `totalPerpUPL`", Left::Account},
      {edited(text, R"("walletBalance": "0.0125",)", R"("walletBalance": "0.01.25",)"), "float", Left::Coin},
      {edited(text, R"("walletBalance": "0.0125",)", R"("walletBalance": "NaN",)"), R"("NaN" is not a finite number)",
       Left::Coin},
      {edited(text, R"("walletBalance": "0.0125",)", R"("walletBalance": "INF",)"), R"("INF" is not a finite number)",
       Left::Coin},
      {edited(text, R"("walletBalance": "0.0125",)", R"("walletBalance": true,)"),
       "data did not match any variant of untagged enum StringOrFloatOpt", Left::Coin},
      {edited(text, R"("coin": [)", R"("coin": null, "x": [)"), "invalid type: null, expected a sequence",
       Left::Account},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto read = read_text<Response<GetBalanceResult>>(c.text).result;
    if (c.left == Left::Account) {
      ASSERT_EQ(read.list.read.size(), 1u);
      ASSERT_EQ(read.list.unread.size(), 1u);
      EXPECT_EQ(read.list.unread[0].name, "UNIFIED");
      EXPECT_NE(read.list.unread[0].error.find(c.error), std::string::npos) << read.list.unread[0].error;
      continue;
    }
    ASSERT_EQ(read.list.read.size(), 2u);
    ASSERT_EQ(read.list.read[0].coin.unread.size(), 1u);
    EXPECT_EQ(read.list.read[0].coin.unread[0].name, "BTC");
    const std::string& error = read.list.read[0].coin.unread[0].error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(read.list.read[0].coin.read.size(), result.list.read[0].coin.read.size() - 1);
  }
  const std::string ten = R"(["UNIFIED","0","0","1","1","1","1","0","0","0"])";
  EXPECT_NE(read_error<GetBalanceFullData>(ten).find(
                "invalid length 10, expected struct GetBalanceFullData with 11 elements"),
            std::string::npos);
  EXPECT_EQ(read_error<GetBalanceFullData>(R"(["UNIFIED","0","0","1","1","1","1","0","0","0",[]])"), "ok");
  EXPECT_NE(read_error<GetBalanceData>(R"(["BTC","","","","","","","","","","","",""])").find("with 15 elements"),
            std::string::npos);
}

TEST(BalanceModels, ConvertEveryCoinWithItsAccountsTotals) {
  const zt_exchanges::common::Unconverted coins{"test", "coin"};
  const auto result = read_text<Response<GetBalanceResult>>(fixture("http_get_account_wallet_balance.json")).result;
  const auto balances = into_unified(result, Exchange::BybitLinear, coins);
  EXPECT_EQ(balances, (std::vector<UnifiedBalance>{
                          {.exchange = Exchange::BybitLinear,
                           .coin = "BTC",
                           .wallet_balance = 0.0125,
                           .available_balance = 0.0123,
                           .initial_margin = std::nullopt,
                           .margin_balance = 3.00326056,
                           .maintenance_margin = 1234.5},
                          {.exchange = Exchange::BybitLinear,
                           .coin = "USDT",
                           .wallet_balance = 0,  // null
                           .available_balance = 0,  // ""
                           .initial_margin = std::nullopt,
                           .margin_balance = 3.00326056,
                           .maintenance_margin = 1234.5},
                          {.exchange = Exchange::BybitLinear,
                           .coin = "USDC",
                           .wallet_balance = 12,
                           .available_balance = 10,
                           .initial_margin = 2.5,
                           .margin_balance = std::nullopt,
                           .maintenance_margin = std::nullopt},
                      }));
  EXPECT_TRUE(into_unified(GetBalanceResult{}, Exchange::BybitSpot, coins).empty());

  // A coin that does not read is left out with one warning naming it, its account's other coins kept.
  zt_core::log::ScopedCapture capture;
  std::string broken = fixture("http_get_account_wallet_balance.json");
  broken.replace(broken.find(R"("walletBalance": "0.0125")"), 25, R"("walletBalance": [1])");
  const auto partly = into_unified(read_text<Response<GetBalanceResult>>(broken).result, Exchange::BybitLinear, coins);
  EXPECT_EQ(partly, (std::vector<UnifiedBalance>{balances[1], balances[2]}));
  EXPECT_TRUE(capture.sink().contains(R"(coin of "BTC" left out: record 0 (field `walletBalance`): )"))
      << testing::PrintToString(capture.sink().texts());
  EXPECT_TRUE(into_unified(GetBalanceFullData{.account_type = "UNIFIED"}, Exchange::BybitSpot, coins).empty());

  const auto frame = read_text<PrivateWsResponse<std::vector<GetBalanceFullData>>>(fixture("ws_wallet.json"));
  ASSERT_EQ(frame.data.size(), 1u);
  EXPECT_EQ(frame.topic, "wallet");
  EXPECT_EQ(into_unified(frame.data[0], Exchange::BybitSpot, coins),
            (std::vector<UnifiedBalance>{{.exchange = Exchange::BybitSpot,
                                          .coin = "BTC",
                                          .wallet_balance = 0.00102964,
                                          .available_balance = 0.00102964,
                                          .initial_margin = 0,
                                          .margin_balance = 9684.46297164,
                                          .maintenance_margin = 0}}));
}

// Bybit deprecated "availableToWithdraw" for unified accounts and sends it as "": the available balance is then
// the coin's wallet balance less its positions' and orders' margin, its locked amount and its bonus, bounded by the
// account's "totalAvailableBalance" turned into the coin at its price (USD value over equity), never below 0.
TEST(BalanceModels, WorkOutTheAvailableBalanceBybitNoLongerSends) {
  const std::string text = fixture("http_get_account_wallet_balance_unified.json");
  const auto available = [](const std::string& reply) {
    std::vector<double> out;
    const zt_exchanges::common::Unconverted coins{"test", "coin"};
    for (const UnifiedBalance& balance :
         into_unified(read_text<Response<GetBalanceResult>>(reply).result, Exchange::BybitLinear, coins))
      out.push_back(balance.available_balance);
    return out;
  };
  auto cross = available(text);
  ASSERT_EQ(cross.size(), 3u);
  EXPECT_DOUBLE_EQ(cross[0], 11728.54414904 - 2.72589075);  // USDT: less its positions' margin
  EXPECT_DOUBLE_EQ(cross[1], 0.06488393 - 0.01);            // BTC: less what its spot orders lock
  EXPECT_EQ(cross[2], 0.0);                                  // USDC: its positions take more than it holds

  // The account's available balance binds when it is the smaller: 100 USD of USDT at 11613.58597018 USD for
  // 11726.64664904 USDT.
  auto bound = available(edited(text, R"("totalAvailableBalance": "12632.05767702")",
                                R"("totalAvailableBalance": "100")"));
  EXPECT_DOUBLE_EQ(bound[0], 100 / (11613.58597018 / 11726.64664904));
  // Isolated margin leaves the account's figure empty: the coin's own stands.
  auto isolated =
      available(edited(text, R"("totalAvailableBalance": "12632.05767702")", R"("totalAvailableBalance": "")"));
  EXPECT_DOUBLE_EQ(isolated[0], 11728.54414904 - 2.72589075);
  // A number in "availableToWithdraw" is still read as it is.
  EXPECT_EQ(available(edited(text, R"("availableToWithdraw": "")", R"("availableToWithdraw": "5")"))[0], 5.0);

  // The wallet topic carries the same record.
  const std::string push = edited(fixture("ws_wallet.json"), R"("availableToWithdraw": "0.00102964")",
                                  R"("availableToWithdraw": "")");
  const auto frame = read_text<PrivateWsResponse<std::vector<GetBalanceFullData>>>(push);
  ASSERT_EQ(frame.data.size(), 1u);
  const zt_exchanges::common::Unconverted coins{"test", "coin"};
  const auto streamed = into_unified(frame.data[0], Exchange::BybitSpot, coins);
  ASSERT_EQ(streamed.size(), 1u);
  EXPECT_DOUBLE_EQ(streamed[0].available_balance, 0.00102964);
}

TEST(AccountInfo, ReadsTheWholeReply) {
  const auto info = read_text<AccountInfoResponse>(fixture("http_get_account_info.json"));
  EXPECT_EQ(info.result, (AccountInfoResult{.unified_margin_status = 4,
                                            .margin_mode = "REGULAR_MARGIN",
                                            .dcp_status = "OFF",
                                            .time_window = 10,
                                            .smp_group = 0,
                                            .is_master_trader = false,
                                            .updated_time = 1697078946000}));
  const std::string text = fixture("http_get_account_info.json");
  EXPECT_NE(read_error<AccountInfoResponse>(edited(text, R"("smpGroup": 0,)", R"("smpGroup": -1,)"))
                .find("invalid value: integer `-1`, expected u32"),
            std::string::npos);
  EXPECT_NE(read_error<AccountInfoResponse>(edited(text, R"("updatedTime": "1697078946000",)",
                                                   R"("updatedTime": 1697078946000,)"))
                .find("expected a string"),
            std::string::npos);
}

TEST(FundingRate, ReadsTickersAndConvertsBySymbol) {
  const std::string text = fixture("http_get_market_tickers_linear.json");
  const auto result = read_text<Response<GetFundingRateResult>>(text).result;
  ASSERT_EQ(result.list.size(), 1u);
  const RecentFundingRate& ticker = result.list[0];
  EXPECT_EQ(ticker.delivery_time, "0");
  EXPECT_EQ(ticker.basis, "");
  EXPECT_EQ(ticker.bid1_price, 16596.0);
  for (auto [from, to] : {std::pair{R"("bid1Price": "16596.00",)", R"("bid1Price": "",)"},
                          std::pair{R"("nextFundingTime": "1672387200000",)", R"("nextFundingTime": "",)"}}) {
    SCOPED_TRACE(to);
    EXPECT_NE(read_error<Response<GetFundingRateResult>>(edited(text, from, to)), "ok");
  }

  const SymbolInfoMap symbols{
      {"BTCUSDT", UnifiedSymbolInfo{.symbol = CurrencyPair{"BTC", "USDT"}, .exchange = Exchange::BybitLinear}}};
  auto rate = into_unified(ticker, Exchange::BybitLinear, symbols);
  ASSERT_TRUE(rate.has_value()) << rate.error().message();
  EXPECT_EQ(*rate, (UnifiedFundingRate{.mark_price = 16596.0,
                                       .index_price = 16598.54,
                                       .symbol = CurrencyPair{"BTC", "USDT"},
                                       .funding_rate = -0.001034,
                                       .next_funding_time = DateTime{1672387200000ms},
                                       .exchange = Exchange::BybitLinear}));

  RecentFundingRate other = ticker;
  other.symbol = "btcusdt";
  EXPECT_EQ(into_unified(other, Exchange::BybitLinear, symbols).error().message(),
            "cannot find symbol info for symbol: btcusdt");
  EXPECT_FALSE(into_unified(ticker, Exchange::BybitLinear, SymbolInfoMap{}).has_value());

  for (const char* next : {R"("nextFundingTime": 86400000,)", R"("nextFundingTime": "86400000",)"}) {
    SCOPED_TRACE(next);
    const auto day = read_text<Response<GetFundingRateResult>>(
        edited(text, R"("nextFundingTime": "1672387200000",)", next));
    ASSERT_EQ(day.result.list.size(), 1u);
    EXPECT_EQ(into_unified(day.result.list[0], Exchange::BybitInverse, symbols)->next_funding_time, DateTime{24h});
  }
  other = ticker;
  other.next_funding_time = 0;
  EXPECT_EQ(into_unified(other, Exchange::BybitLinear, symbols)->next_funding_time, DateTime{});
  other.next_funding_time = 18446744073709551615u;
  EXPECT_FALSE(into_unified(other, Exchange::BybitLinear, symbols).has_value());
}

// Bybit's own example of the ticker reply has no "basis".
TEST(FundingRate, ReadsTheDocumentedTicker) {
  const auto result =
      read_text<Response<GetFundingRateResult>>(fixture("http_get_market_tickers_documented_inverse.json")).result;
  ASSERT_EQ(result.list.size(), 1u);
  EXPECT_EQ(result.list[0].basis, "");
  const SymbolInfoMap symbols{
      {"BTCUSD", UnifiedSymbolInfo{.symbol = CurrencyPair{"BTC", "USD"}, .exchange = Exchange::BybitInverse}}};
  auto rate = into_unified(result.list[0], Exchange::BybitInverse, symbols);
  ASSERT_TRUE(rate.has_value()) << rate.error().message();
  EXPECT_EQ(rate->funding_rate, -0.001034);
}

}  // namespace
}  // namespace bybit_test
