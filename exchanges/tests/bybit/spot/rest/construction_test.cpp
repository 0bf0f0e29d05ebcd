// Building the Bybit spot and spot-margin clients: identity, the instrument list through the shared cache (one
// entry for both markets per environment, every page followed), the maps kept, and the instrument request.
#include <gtest/gtest.h>

#include "bybit/spot/fake_spot.hpp"
#include "zt_exchanges/bybit/headers_builder.hpp"
#include "zt_exchanges/bybit/spot/rest/error.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/bybit/api.hpp"

namespace spot_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
namespace bybit = zt_exchanges::bybit;
namespace bm = zt_exchanges::bybit::models;

template <class Client>
class BybitSpotConstruction : public ::testing::Test {};
TYPED_TEST_SUITE(BybitSpotConstruction, Markets);

TYPED_TEST(BybitSpotConstruction, NamesItselfAndLoadsTheListOnce) {
  FakeSpot fake;
  fake.serve("GET", "/v5/market/instruments-info", fixture(kInstruments));
  auto cache = zt_core::cache::make_shared_cache(10);
  auto built = zt_core::block_on(TypeParam::create(config(cache)));
  ASSERT_TRUE(built.has_value()) << built.error().debug();
  const auto& client = **built;

  EXPECT_EQ(client.client_id(), "bybit-spot_v5");
  EXPECT_EQ(*zt_core::block_on(client.base_url()), "api.bybit.com");
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().query, "category=spot");  // signed with the 5000 ms window the fake expects

  // Keyed by base and quote; the later of two records of one pair wins.
  ASSERT_EQ(client.symbol_info().size(), 2u);
  EXPECT_EQ(client.symbol_info().at("BTCUSDT").status, "Trading");
  EXPECT_EQ(client.symbol_info().at("DOGEUSDT").lot_size_filter.min_order_qty, 1.0);
  // Both markets share the spot conversion, so the records name BybitSpot.
  EXPECT_EQ(client.unified_symbol_info().at("BTCUSDT").exchange, Exchange::BybitSpot);

  auto key = bybit::get_cache_key(bybit::API::SpotV5, Environment::Mainnet, bybit::EndpointKind::Rest, "symbol_info");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, "bybit-spot_v5-rest_api.bybit.com_symbol_info");
  auto stored = cache->get(*key);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  auto read = zt_core::json::from_str<bm::GetSpotSymbolResult>(**stored);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->list.read.size(), 3u);

  const std::string debug = client.debug();
  EXPECT_TRUE(debug.starts_with("Client { rest_client: ")) << debug;
  EXPECT_EQ(debug.find(kKey), std::string::npos);
  EXPECT_EQ(debug.find(kSecret), std::string::npos);
}

TEST(BybitSpotConstruction, BothMarketsShareOneCacheEntryPerEnvironment) {
  FakeSpot fake;
  fake.serve("GET", "/v5/market/instruments-info", fixture(kInstruments));
  auto cache = zt_core::cache::make_shared_cache(10);
  auto spot_client = zt_core::block_on(spot::Client::create(config(cache)));
  ASSERT_TRUE(spot_client.has_value());
  auto margin_config = config(cache);
  margin_config.client_id = "margin-desk";
  auto margin_client = zt_core::block_on(spotmargin::Client::create(std::move(margin_config)));
  ASSERT_TRUE(margin_client.has_value());
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ((*margin_client)->client_id(), "margin-desk");
  EXPECT_EQ((*margin_client)->exchange(), Exchange::BybitSpotMargin);
  EXPECT_EQ((*spot_client)->exchange(), Exchange::BybitSpot);
  EXPECT_EQ((*margin_client)->symbol_info(), (*spot_client)->symbol_info());
  EXPECT_EQ((*margin_client)->unified_symbol_info(), (*spot_client)->unified_symbol_info());

  auto testnet = zt_core::block_on(spotmargin::Client::create(config(cache, Environment::Testnet)));
  ASSERT_TRUE(testnet.has_value());
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_EQ(*zt_core::block_on((*testnet)->base_url()), "api-testnet.bybit.com");

  auto demo = zt_core::block_on(spot::Client::create(config(cache, Environment::Demo)));
  ASSERT_FALSE(demo.has_value());
  EXPECT_EQ(demo.error().message(), "not implemented: Demo environment is not supported on Bybit");
  EXPECT_EQ(fake.count(), 2u);
}

TEST(BybitSpotConstruction, FollowsTheInstrumentCursorToTheLastPage) {
  FakeSpot fake;
  fake.on("GET", "/v5/market/instruments-info", [](const RecordedRequest& r) {
    return fixture(r.query.find("cursor=spot-page-2") == std::string::npos
                       ? "http_get_market_instruments_info_spot_page1.json"
                       : "http_get_market_instruments_info_spot_page2.json");
  });
  auto client = zt_core::block_on(spot::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  ASSERT_EQ(fake.count(), 2u);
  EXPECT_EQ(fake.requests()[1].query, "category=spot&cursor=spot-page-2");
  EXPECT_EQ((*client)->symbol_info().size(), 2u);
  EXPECT_TRUE((*client)->unified_symbol_info().contains("ETHUSDT"));
}

TEST(BybitSpotConstruction, FailsWithTheInstrumentRequestsError) {
  FakeSpot fake;
  fake.serve("GET", "/v5/market/instruments-info", R"({"retCode":10006,"retMsg":"Too many visits!"})");
  auto rate_limited = zt_core::block_on(spot::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_FALSE(rate_limited.has_value());
  const auto* error = exchange_error(rate_limited.error());
  ASSERT_NE(error, nullptr);  // Bybit's rate limits hold on spot as everywhere
  EXPECT_EQ(error->kind(), zt_core::domain::exchanges::common::ExchangeErrorKind::RateLimit);
  EXPECT_EQ(error->code, 10006);

  zt_testing::lift_bans_of(fake.server().base_url());  // the rate limit held the route
  fake.serve("GET", "/v5/market/instruments-info", envelope("{}"));
  auto unreadable = zt_core::block_on(spot::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(exchange_message(unreadable),
            "Unable to parse symbol info: Error(\"missing field `category`\", line: 1, column: 38)");
}

TYPED_TEST(BybitSpotConstruction, AnswersSymbolLookupsFromMemory) {
  FakeSpot fake;
  auto client = make_client<TypeParam>(fake);
  const std::size_t sent = fake.count();
  auto all = zt_core::block_on(client->get_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 2u);
  auto one = zt_core::block_on(
      client->get_symbol_info(CurrencyPair::make("BTC", "USDT"), ExtraParams{{"symbol", "DOGEUSDT"}}));
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->begin()->first, "BTCUSDT");
  EXPECT_EQ(one->begin()->second.min_qty, 0.000048);
  EXPECT_EQ(message_of(zt_core::block_on(client->get_symbol_info(CurrencyPair::make("XRP", "USDT"), std::nullopt))),
            "Unable to find symbol info for XRPUSDT");
  EXPECT_EQ(fake.count(), sent);
}

TEST(BybitSpotConstruction, TheInstrumentRequestChecksItsLimit) {
  FakeSpot fake;
  fake.serve("GET", "/v5/market/instruments-info", fixture("http_get_market_instruments_info_spot.json"));
  auto transport = [] {
    return zt_core::client::rest::exchange_client::ExchangeClient{
        zt_core::domain::exchanges::common::ExchangeErrorHandler{
            "bybit-spot_v5", Exchange::BybitSpot, false,
            std::make_shared<zt_exchanges::bybit::spot::rest::error::ErrorHandlerBybit>()},
        std::make_shared<zt_exchanges::bybit::HeadersBuilderBybit>(zt_exchanges::bybit::API::SpotV5,
                                                                  std::string{kKey}, kSecret, 5000)};
  };
  struct Case {
    std::string limit;
    std::string expected;  // the query sent, or "!" and the refusal
  };
  const Case cases[] = {
      {"+5", "category=spot&limit=+5&symbol=BTCUSDT"},
      {"50", "category=spot&limit=50&symbol=BTCUSDT"},
      {"0", "!Invalid limit request params input, must within 1 to 50!"},
      {"51", "!Invalid limit request params input, must within 1 to 50!"},
      {"abc", "!Unable to parse limit value: \"abc\", error: ParseIntError { kind: InvalidDigit }"},
      {"256", "!Unable to parse limit value: \"256\", error: ParseIntError { kind: PosOverflow }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::size_t before = fake.count();
    auto list = zt_core::block_on(zt_exchanges::bybit::spotmargin::rest::client::get_symbol_info(
        "api.bybit.com", transport(), CurrencyPair::make("BTC", "USDT"),
        ExtraParams{{"limit", c.limit}, {"category", "linear"}}));
    if (c.expected.starts_with("!")) {
      EXPECT_EQ("!" + message_of(list), c.expected);
      EXPECT_EQ(fake.count(), before);
    } else {
      ASSERT_TRUE(list.has_value()) << list.error().debug();
      EXPECT_EQ(fake.last().query, c.expected);
    }
  }
}

}  // namespace
}  // namespace spot_test
