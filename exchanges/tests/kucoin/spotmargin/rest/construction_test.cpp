// Building the KuCoin spot-margin client beside the spot client: the same host, default id and symbol request,
// each market's unified map under its own cache entry, and a 403 judged by KuCoin's code table.
#include <gtest/gtest.h>

#include "kucoin/spotmargin/fake_spot_margin.hpp"
#include "zt_core/log.hpp"

namespace kucoin_spot_margin_test {
namespace {

using entities::CurrencyPair;
using entities::Exchange;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
namespace spot = zt_exchanges::kucoin::spot::rest;

constexpr std::string_view kSpotEntry = "api.kucoin.com_symbol_info_kucoin_spot";
constexpr std::string_view kMarginEntry = "api.kucoin.com_symbol_info_kucoin_spot_margin";

TEST(KucoinSpotMarginConstruction, SharesTheSpotHostButStampsItsOwnInstruments) {
  FakeKucoin fake;
  fake.serve("GET", "/api/v2/symbols", fixture("http_get_api_v2_symbols.json"));
  auto cache = zt_core::cache::make_shared_cache(1000);
  zt_core::log::ScopedCapture capture{std::string{margin::client::Market::kLogTarget}, zt_core::log::Level::Debug};

  // Whichever market is built first, neither takes the other's records: each has its own entry.
  auto spot_client = zt_core::block_on(spot::Client::create(config(cache)));
  ASSERT_TRUE(spot_client.has_value()) << spot_client.error().debug();
  auto margin_client = zt_core::block_on(margin::Client::create(config(cache)));
  ASSERT_TRUE(margin_client.has_value()) << margin_client.error().debug();
  const auto& client = **margin_client;
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_EQ(fake.last().target, "/api/v2/symbols");
  EXPECT_TRUE(capture.sink().contains("Raw response from [get_symbol_info]: status: 200"));
  EXPECT_EQ(client.exchange(), Exchange::KucoinSpotMargin);
  EXPECT_EQ(client.client_id(), "kucoin-spot");
  EXPECT_EQ(zt_core::block_on(client.base_url()).value(), zt_core::block_on((*spot_client)->base_url()).value());
  EXPECT_EQ(client.unified_symbol_info().at("BTC-USDT").exchange, Exchange::KucoinSpotMargin);
  EXPECT_EQ((*spot_client)->unified_symbol_info().at("BTC-USDT").exchange, Exchange::KucoinSpot);
  EXPECT_EQ(client.symbol_info().at("ETH-USDT").base_min_size, 0.0001);
  const auto stored = cache->get(std::string{kMarginEntry}).value();
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(stored->find(R"("exchange":"kucoin_spot_margin")"), std::string::npos);
  EXPECT_EQ(cache->get(std::string{kSpotEntry}).value()->find("kucoin_spot_margin"), std::string::npos);

  // An entry that does not read is a miss: converted and stored again.
  ASSERT_TRUE(cache->insert(std::string{kMarginEntry}, R"({"BTC-USDT":1})").has_value());
  auto rebuilt = zt_core::block_on(margin::Client::create(config(cache)));
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().debug();
  EXPECT_EQ(*cache->get(std::string{kMarginEntry}).value(), *stored);

  auto one = zt_core::block_on(client.get_symbol_info(CurrencyPair::make("ETH", "USDT"), std::nullopt));
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->begin()->first, "ETH-USDT");
  EXPECT_EQ(message_of(zt_core::block_on(client.get_symbol_info(CurrencyPair::make("DOGE", "USDT"), std::nullopt))),
            "Unable to find symbol info for DOGEUSDT");
}

TEST(KucoinSpotMarginConstruction, FailsWithTheFetchAndJudgesA403ByTheCodeTable) {
  FakeKucoin fake;
  fake.serve("GET", "/api/v2/symbols", R"({"code":"200000","msg":"no data"})");
  auto unreadable = zt_core::block_on(margin::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_NE(exchange_error(unreadable), nullptr);
  EXPECT_TRUE(exchange_error(unreadable)->message.starts_with("Unable to parse symbol info result: "));

  // The framework's KuCoin 403 rule covers spot only: spot margin reads the body as KuCoin's error.
  fake.on("GET", "/api/v2/symbols", [](const auto&) { return kucoin_error("400007", "IP not allowed", 403); });
  auto forbidden = zt_core::block_on(margin::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_NE(exchange_error(forbidden), nullptr);
  EXPECT_EQ(exchange_error(forbidden)->kind(), ExchangeErrorKind::Authentication);
  EXPECT_EQ(exchange_error(forbidden)->message, "IP not allowed");
  EXPECT_EQ(exchange_error(forbidden)->code, 400007);
  auto spot_forbidden = zt_core::block_on(spot::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_NE(exchange_error(spot_forbidden), nullptr);
  EXPECT_EQ(exchange_error(spot_forbidden)->kind(), ExchangeErrorKind::RateLimit);
}

}  // namespace
}  // namespace kucoin_spot_margin_test
