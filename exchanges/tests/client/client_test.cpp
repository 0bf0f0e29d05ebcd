// The unified REST client factory: the market it serves, the markets it does not serve yet, and the
// environments a served market refuses.
#include "zt_exchanges/client/client.hpp"

#include <gtest/gtest.h>

#include <set>

#include "bybit/linear/fake_bybit.hpp"

namespace linear_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::cache::make_shared_cache;
using zt_exchanges::client::Client;

ExchangeCredentials credentials(Exchange exchange, Environment environment = Environment::Mainnet) {
  return ExchangeCredentials::from_exchange_public(exchange, environment, std::string{kKey}, std::string{kSecret},
                                                   "passphrase");
}

TEST(UnifiedRestClientFactory, BuildsBybitLinearOverTheSharedCache) {
  FakeBybit fake;
  fake.serve("GET", "/v5/market/instruments-info", fixture("http_get_market_instruments_info_linear_lots.json"));
  fake.serve("GET", "/v5/position/list", fixture("http_get_position_list_linear.json"));
  auto cache = make_shared_cache(1000);

  auto rest = zt_core::block_on(Client::unified_rest_client(credentials(Exchange::BybitLinear), cache));
  ASSERT_TRUE(rest.has_value()) << rest.error().debug();
  EXPECT_EQ((*rest)->exchange(), Exchange::BybitLinear);
  EXPECT_EQ((*rest)->client_id(), "bybit-linear_v5");
  auto positions = zt_core::block_on((*rest)->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions.has_value()) << positions.error().to_string();  // signed with the credentials' key
  EXPECT_EQ(positions->size(), 2u);

  // A second connector over the same cache reads the list there.
  auto again = zt_core::block_on(Client::unified_rest_client(credentials(Exchange::BybitLinear), cache));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(fake.count(), 2u);

  // Keyless credentials reach the constructor as they are; the instrument list is public.
  auto keyless = zt_core::block_on(Client::unified_rest_client(
      ExchangeCredentials::from_exchange_public(Exchange::BybitLinear, Environment::Testnet), cache));
  ASSERT_TRUE(keyless.has_value()) << keyless.error().debug();
  EXPECT_EQ(fake.last().header("x-bapi-api-key"), "");
}

TEST(UnifiedRestClientFactory, PassesTheConstructorsRefusalOn) {
  FakeBybit fake;
  auto cache = make_shared_cache(10);
  auto demo =
      zt_core::block_on(Client::unified_rest_client(credentials(Exchange::BybitLinear, Environment::Demo), cache));
  ASSERT_FALSE(demo.has_value());
  EXPECT_EQ(demo.error().message(), "not implemented: Demo environment is not supported on Bybit");

  fake.serve("GET", "/v5/market/instruments-info", R"({"retCode":10006,"retMsg":"Too many visits!"})");
  auto limited = zt_core::block_on(Client::unified_rest_client(credentials(Exchange::BybitLinear), cache));
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().message(), "Type: RateLimit(Some(1s)) Message: Too many visits! Code Some(10006)");
  EXPECT_EQ(fake.count(), 1u);
}

// The markets the factory builds, one a line.
const std::set<Exchange> kServed{
    Exchange::BinanceInverse,
    Exchange::BinanceLinear,
    Exchange::BinanceOption,
    Exchange::BinanceSpot,
    Exchange::BinanceSpotMargin,
    Exchange::BitmartInverse,
    Exchange::BitmartLinear,
    Exchange::BitmartSpot,
    Exchange::BybitCopyTrade,
    Exchange::BybitInverse,
    Exchange::BybitLinear,
    Exchange::BybitOption,
    Exchange::BybitSpot,
    Exchange::BybitSpotMargin,
    Exchange::GateIoInverse,
    Exchange::GateIoLinear,
    Exchange::GateIoOption,
    Exchange::GateIoSpot,
    Exchange::GateIoSpotMargin,
    Exchange::GmexSpot,
    Exchange::KucoinInverse,
    Exchange::KucoinLinear,
    Exchange::KucoinSpot,
    Exchange::KucoinSpotMargin,
    Exchange::OkxInverse,
    Exchange::MexcInverse,
    Exchange::MexcLinear,
    Exchange::MexcSpot,
    Exchange::OkxLinear,
    Exchange::ParadigmFutureSpreadDashboard,
    Exchange::ZoomexInverse,
    Exchange::ZoomexLinear,
    Exchange::OkxOption,
    Exchange::OkxSpot,
    Exchange::OkxSpotMargin,
};

TEST(UnifiedRestClientFactory, AnswersEveryOtherMarketThatItHasNoSupportYet) {
  auto cache = make_shared_cache(10);
  for (Exchange exchange : all_exchanges()) {
    SCOPED_TRACE(to_string(exchange));
    EXPECT_EQ(Client::serves(exchange), kServed.contains(exchange));
    if (kServed.contains(exchange)) continue;
    auto rest = zt_core::block_on(Client::unified_rest_client(credentials(exchange), cache));
    ASSERT_FALSE(rest.has_value());
    EXPECT_EQ(rest.error().message(), "This exchange is has no support yet");
  }
  using Memory = zt_core::cache::InMemoryCache<std::string, std::string>;
  EXPECT_EQ(std::static_pointer_cast<Memory>(cache)->size(), 0u);
}

}  // namespace
}  // namespace linear_test
