// A venue's "too many" over the markets of each venue that documents one, each venue's fake refusing as its venue
// does (its status, code, text and the headers that tell how long): the error says the venue's words and how long
// it holds, the key it names (the address, the account, or the account's route) is held for that long, and nothing
// counting in that key is sent meanwhile: the next request to it fails at once, as a rate limit, not sent, while a
// request of the same account to another route goes out where only the route is held. One error line tells of each
// hold.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/market_fakes.hpp"
#include "zt_core/client/rest/exchange_client.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"

namespace too_many_table_test {
namespace {

using namespace std::chrono_literals;
using namespace zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

// Whose requests the venue's limit counts, and so what its refusal holds back.
enum class Held { Address, Account, Route };
// The call of another route of the account: what the market's unified client reads without more parameters.
enum class Other { Balances, Positions };

struct Row {
  std::string_view name;
  Exchange market;
  Other other;
  // Has the market's fake refuse every request from now on, as its venue does past its limit.
  std::function<void(market_fakes::MarketFake&)> refuse;
  Held held;
  // The wait the error tells lies in [shortest, longest].
  std::chrono::milliseconds shortest;
  std::chrono::milliseconds longest;
  std::string_view words;  // the venue's, in the error's text
  std::optional<std::int64_t> code;
};

void account_limit(market_fakes::MarketFake& fake, std::chrono::milliseconds window) {
  ASSERT_TRUE(fake.limit) << "the fake plays no limit";
  fake.limit(0, window);
}

void address_ban(market_fakes::MarketFake& fake, std::chrono::milliseconds ban) {
  ASSERT_TRUE(fake.address_limit) << "the fake plays no address limit";
  fake.address_limit(0, 5s, ban);
}

TEST(TooMany, EachVenuesRefusalHoldsItsKeyForAsLongAsTheVenueSays) {
  const std::vector<Row> rows = {
      {"Binance USD-M: 429 -1003 with Retry-After, the address's request weight", Exchange::BinanceLinear,
       Other::Positions, [](auto& fake) { account_limit(fake, 60s); }, Held::Address, 59s, 60s,
       "Too many requests; current limit of IP", -1003},
      {"Binance spot: the same, for the address", Exchange::BinanceSpot, Other::Balances,
       [](auto& fake) { account_limit(fake, 10s); }, Held::Address, 9s, 10s, "Too many requests; current limit of IP",
       -1003},
      {"Bybit: 10006 until X-Bapi-Limit-Reset-Timestamp, the account's route", Exchange::BybitLinear, Other::Positions,
       [](auto& fake) { account_limit(fake, 1s); }, Held::Route, 1ms, 1s, "Too many visits!", 10006},
      {"Bybit: 403, access too frequent, the address banned for 10 minutes", Exchange::BybitLinear, Other::Positions,
       [](auto& fake) { address_ban(fake, 600s); }, Held::Address, 600s, 600s, "access too frequent", std::nullopt},
      {"OKX: 429 50011, the account's route for its 2 s", Exchange::OkxLinear, Other::Balances,
       [](auto& fake) { account_limit(fake, 2s); }, Held::Route, 2s, 2s, "Rate limit reached", std::nullopt},
      {"KuCoin: 429 429000 for gw-ratelimit-reset, the account's resource pool", Exchange::KucoinSpot, Other::Balances,
       [](auto& fake) { account_limit(fake, 30s); }, Held::Account, 29s, 30s, "Too Many Requests", 429000},
      {"Gate.io: 429 TOO_MANY_REQUESTS until X-Gate-RateLimit-Reset-Timestamp, the account's route",
       Exchange::GateIoLinear, Other::Positions, [](auto& fake) { account_limit(fake, 10s); }, Held::Route, 9s, 10s,
       "TOO_MANY_REQUESTS", std::nullopt},
      {"MEXC spot: 429 with Retry-After, the address", Exchange::MexcSpot, Other::Balances,
       [](auto& fake) { account_limit(fake, 10s); }, Held::Address, 9s, 10s, "Too many requests", -1003},
      {"MEXC futures: 510 under 200, the account's route for its 2 s", Exchange::MexcLinear, Other::Positions,
       [](auto& fake) { account_limit(fake, 2s); }, Held::Route, 2s, 2s, "Excessive frequency of requests", 510},
      {"BitMart: 429 30013 for the X-BM-RateLimit-Reset window, the account's route", Exchange::BitmartSpot,
       Other::Balances, [](auto& fake) { account_limit(fake, 2s); }, Held::Route, 2s, 2s, "Request too many requests",
       30013},
      {"Zoomex: too many visits until rate_limit_reset_ms, the route", Exchange::ZoomexLinear, Other::Balances,
       [](auto& fake) { account_limit(fake, 1s); }, Held::Route, 1ms, 1s, "Too many visits!", 10006},
      {"Zoomex: 403, the address banned for 30 minutes", Exchange::ZoomexLinear, Other::Balances,
       [](auto& fake) { address_ban(fake, 1800s); }, Held::Address, 1800s, 1800s, "banned by Zoomex", std::nullopt},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto fake = market_fakes::fake_of(row.market);
    ASSERT_NE(fake, nullptr);
    auto rest = market_fakes::connect(*fake);
    ASSERT_TRUE(rest.has_value()) << rest.error().debug();
    const auto instrument = market_fakes::instrument_of(row.market);
    ASSERT_TRUE(instrument.has_value());
    const auto open_orders = [&] { return (*rest)->unified_get_open_orders(instrument->pair, std::nullopt); };
    const auto another_route = [&]() -> zt_core::domain::exchanges::rest_caller::Unified<std::size_t> {
      if (row.other == Other::Balances) {
        auto balances = co_await (*rest)->unified_get_wallet_balance(std::nullopt, std::nullopt);
        if (!balances) co_return std::unexpected(balances.error());
        co_return balances->size();
      }
      auto positions = co_await (*rest)->unified_get_open_positions(instrument->pair, std::nullopt);
      if (!positions) co_return std::unexpected(positions.error());
      co_return positions->size();
    };
    zt_core::log::ScopedCapture logs{std::string{zt_core::client::rest::exchange_client::kExchangeClientTarget},
                                     zt_core::log::Level::Error};
    row.refuse(*fake);

    const auto [answered, sent] = market_fakes::refused(*fake, open_orders);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(sent, 1u) << "the first refusal ends the call";
    EXPECT_EQ(answered->kind(), ExchangeErrorKind::RateLimit) << answered->debug();
    EXPECT_FALSE(answered->outcome_unknown) << "the venue refused the request unread";
    ASSERT_TRUE(answered->error_type.retry_after.has_value()) << answered->debug();
    EXPECT_GE(*answered->error_type.retry_after, row.shortest) << answered->debug();
    EXPECT_LE(*answered->error_type.retry_after, row.longest) << answered->debug();
    EXPECT_NE(answered->to_string().find(row.words), std::string::npos) << answered->to_string();
    EXPECT_EQ(answered->code, row.code) << answered->debug();

    // The key held: the same call again is refused at once, unsent, in the venue's words and with what is left.
    const auto [held, resent] = market_fakes::refused(*fake, open_orders);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(resent, 0u) << "sent while its key was held";
    EXPECT_EQ(held->kind(), ExchangeErrorKind::RateLimit);
    EXPECT_TRUE(held->message.starts_with("Request not sent: ") || held->message.starts_with("request not sent: "))
        << held->message;
    EXPECT_NE(held->message.find(row.words), std::string::npos) << held->message;
    ASSERT_TRUE(held->error_type.retry_after.has_value());
    EXPECT_LE(*held->error_type.retry_after, *answered->error_type.retry_after);

    // Another route of the account: held with the account or the address, sent where only the route is held.
    const auto [other, other_sent] = market_fakes::refused(*fake, another_route);
    EXPECT_EQ(other_sent > 0, row.held == Held::Route) << (other ? other->debug() : "no error");
    EXPECT_EQ(logs.sink().records().size(), row.held == Held::Route ? 2u : 1u)
        << "one error line for each key held";
    EXPECT_TRUE(logs.sink().contains(row.held == Held::Address ? "banned this address until" : "back until"));
  }
}

}  // namespace
}  // namespace too_many_table_test
