// Construction of the Bybit linear client: the instrument list through the shared cache, every page of it, the
// module's instrument fetch with its parameters, the lookups and the debug text.
#include <gtest/gtest.h>

#include "bybit/linear/fake_bybit.hpp"
#include "zt_core/domain/exchanges/common.hpp"

namespace linear_test {
namespace {

using zt_core::cache::make_shared_cache;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::Environment;
using zt_core::domain::exchanges::entities::Exchange;
namespace bm = zt_exchanges::bybit::models;

constexpr std::string_view kMainnetKey = "bybit-linear_v5-rest_api.bybit.com_symbol_info";
constexpr std::string_view kTestnetKey = "bybit-linear_v5-rest_api-testnet.bybit.com_symbol_info";

std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

TEST(BybitLinearConstruction, LoadsEveryPageOnceAndThenReadsTheCache) {
  FakeBybit fake;
  fake.on("GET", "/v5/market/instruments-info", [](const RecordedRequest& r) {
    return fixture(r.query.find("cursor=") == std::string::npos ? "http_get_market_instruments_info_linear_page1.json"
                                                                : "http_get_market_instruments_info_linear_page2.json");
  });
  auto cache = make_shared_cache(1000);
  zt_core::log::ScopedCapture capture{std::string{linear::client::kLogTarget}, zt_core::log::Level::Debug};

  auto client = zt_core::block_on(linear::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  const linear::Client& built = **client;
  ASSERT_EQ(fake.count(), 2u);
  EXPECT_EQ(fake.requests()[0].query, "category=linear&limit=1000");
  EXPECT_EQ(fake.requests()[1].query, "category=linear&cursor=first%3A1000&limit=1000");
  EXPECT_TRUE(capture.sink().contains("Raw response from [get_symbol_info]: status: 200, content: {"));

  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys_of(built.symbol_info()), (Keys{"BTCUSDT", "DOGEUSDT", "ETHUSDT"}));
  EXPECT_EQ(keys_of(built.unified_symbol_info()), (Keys{"BTCUSDT", "DOGEUSDT", "ETHUSDT"}));
  EXPECT_EQ(built.unified_symbol_info().at("ETHUSDT").symbol, CurrencyPair::make("ETH", "USDT"));
  EXPECT_EQ(built.unified_symbol_info().at("ETHUSDT").exchange, Exchange::BybitLinear);
  EXPECT_EQ(built.client_id(), "bybit-linear_v5");
  EXPECT_EQ(built.exchange(), Exchange::BybitLinear);
  EXPECT_EQ(zt_core::block_on(built.base_url()), "api.bybit.com");

  // The merged list is cached in the shared model's own form.
  auto cached = cache->get(std::string{kMainnetKey});
  ASSERT_TRUE(cached.has_value() && cached->has_value());
  EXPECT_TRUE((*cached)->starts_with(R"({"category":"linear","list":[{"symbol":"BTCUSDT","contractType":)"));
  auto list = zt_core::json::from_str<bm::GetFuturesSymbolResult>(**cached);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->list.read.size(), 3u);

  auto second = zt_core::block_on(linear::Client::create(config(cache)));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_EQ((*second)->symbol_info(), built.symbol_info());
  EXPECT_EQ((*second)->unified_symbol_info(), built.unified_symbol_info());
  EXPECT_EQ(cache->get(std::string{kMainnetKey}).value(), *cached);
}

TEST(BybitLinearConstruction, FailsOnARepeatedCursor) {
  FakeBybit fake;
  fake.serve("GET", "/v5/market/instruments-info", fixture("http_get_market_instruments_info_linear_page1.json"));
  auto client = zt_core::block_on(linear::Client::create(config(make_shared_cache(10))));
  // A venue that names a followed cursor again would otherwise have its first pages taken for the whole list.
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message(), "Paging stopped after 2 pages: the exchange named the cursor first%3A1000 again");
  EXPECT_EQ(fake.count(), 2u);
}

TEST(BybitLinearConstruction, EnvironmentsKeepTheirOwnHostsAndEntries) {
  FakeBybit fake;
  fake.serve("GET", "/v5/market/instruments-info", fixture("http_get_market_instruments_info_linear.json"));
  auto cache = make_shared_cache(1000);
  auto mainnet = zt_core::block_on(linear::Client::create(config(cache)));
  auto testnet = zt_core::block_on(linear::Client::create(config(cache, Environment::Testnet)));
  ASSERT_TRUE(mainnet.has_value() && testnet.has_value());
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_EQ(zt_core::block_on((*testnet)->base_url()), "api-testnet.bybit.com");
  EXPECT_TRUE(cache->get(std::string{kMainnetKey}).value().has_value());
  EXPECT_TRUE(cache->get(std::string{kTestnetKey}).value().has_value());

  auto demo = zt_core::block_on(linear::Client::create(config(cache, Environment::Demo)));
  ASSERT_FALSE(demo.has_value());
  EXPECT_EQ(demo.error().message(), "not implemented: Demo environment is not supported on Bybit");
  EXPECT_EQ(fake.count(), 2u);
}

TEST(BybitLinearConstruction, FailuresEndTheConstruction) {
  struct Case {
    std::string name;
    std::string reply;
    ExchangeErrorKind kind;
    std::string message_start;
  };
  std::string null_ext = fixture("http_get_market_instruments_info_linear.json");
  null_ext.replace(null_ext.find(R"("retExtInfo": {})"), 16, R"("retExtInfo": null)");
  const Case cases[] = {
      {"retExtInfo null", null_ext, ExchangeErrorKind::ParsingError,
       "Type: ParsingError Message: Unable to parse symbol info: Error(\"invalid type: null, expected a map\""},
      {"bad key", R"({"retCode":10003,"retMsg":"API key is invalid.","result":{},"retExtInfo":{},"time":1})",
       ExchangeErrorKind::Authentication, "Type: Authentication Message: API key is invalid. Code Some(10003)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBybit fake;
    fake.serve("GET", "/v5/market/instruments-info", c.reply);
    auto cache = make_shared_cache(10);
    auto client = zt_core::block_on(linear::Client::create(config(cache)));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(kind_of(client.error()), c.kind);
    EXPECT_TRUE(client.error().message().starts_with(c.message_start)) << client.error().message();
    EXPECT_FALSE(cache->get(std::string{kMainnetKey}).value().has_value());
  }
}

TEST(BybitLinearConstruction, AnUnknownCategoryIsCachedAndRefused) {
  FakeBybit fake;
  std::string spot = fixture("http_get_market_instruments_info_linear.json");
  spot.replace(spot.find(R"("category": "linear")"), 20, R"("category": "spot")");
  fake.serve("GET", "/v5/market/instruments-info", spot);
  auto cache = make_shared_cache(10);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto client = zt_core::block_on(linear::Client::create(config(cache)));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().message(), "Unknown category: spot");
  }
  EXPECT_EQ(fake.count(), 1u);
}

TEST(BybitLinearConstruction, AnUnreadableCachedTextIsLoadedAgain) {
  FakeBybit fake;
  fake.serve("GET", "/v5/market/instruments-info", fixture("http_get_market_instruments_info_linear.json"));
  auto cache = make_shared_cache(10);
  ASSERT_TRUE(cache->insert(std::string{kMainnetKey}, "{}").has_value());
  zt_core::log::ScopedCapture capture{"zt_exchanges::common", zt_core::log::Level::Warn};
  auto client = zt_core::block_on(linear::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_TRUE(capture.sink().contains("does not read (missing field `category` at line 1 column 2)"));
  auto replaced = zt_core::json::from_str<bm::GetFuturesSymbolResult>(*cache->get(std::string{kMainnetKey}).value());
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->list.read.size(), 2u);
}

TEST(BybitLinearInstruments, ReadsOnlyItsOwnParameters) {
  FakeBybit fake;
  fake.serve("GET", "/v5/market/instruments-info", fixture("http_get_market_instruments_info_linear.json"));
  const auto fetch = [&](std::optional<CurrencyPair> symbol, linear::client::traits::MaybeExtra params) {
    auto result = zt_core::block_on(linear::client::get_symbol_info(
        "api.bybit.com", transport(), std::move(symbol), std::move(params)));
    return result ? fake.last().query : "!" + result.error().message();
  };
  struct Case {
    std::map<std::string, std::string> params;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "category=linear&limit=1000"},
      {{{"limit", "1"}}, "category=linear&limit=1"},
      {{{"limit", "50"}, {"baseCoin", "BTC"}, {"status", "Trading"}}, "baseCoin=BTC&category=linear&limit=50"},
      {{{"limit", "+5"}}, "category=linear&limit=+5"},
      {{{"limit", "05"}}, "category=linear&limit=05"},
      {{{"limit", "0"}}, "!Invalid limit request params input, must within 1 to 50!"},
      {{{"limit", "51"}}, "!Invalid limit request params input, must within 1 to 50!"},
      {{{"limit", "256"}}, "!Unable to parse limit value: \"256\", error: ParseIntError { kind: PosOverflow }"},
      {{{"limit", "abc"}}, "!Unable to parse limit value: \"abc\", error: ParseIntError { kind: InvalidDigit }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(fetch(std::nullopt, c.params), c.expected);
  }
  EXPECT_EQ(fetch(CurrencyPair::make("BTC", "USDT"), std::nullopt), "category=linear&limit=1000&symbol=BTCUSDT");
}

TEST(BybitLinearInstruments, AnswersLookupsFromTheLoadedMap) {
  FakeBybit fake;
  const auto client_ptr = make_client(fake);
  const linear::Client& client = *client_ptr;
  const std::size_t sent = fake.count();
  auto all = zt_core::block_on(client.get_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 3u);
  auto one = zt_core::block_on(client.get_symbol_info(CurrencyPair::make("ETH", "USDT"), std::nullopt));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(keys_of(*one), std::vector<std::string>{"ETHUSDT"});
  auto missing = zt_core::block_on(client.get_symbol_info(CurrencyPair::make("ETH", "BTC"), std::nullopt));
  EXPECT_EQ(message_of(missing), "Unable to find symbol info for ETHBTC");
  EXPECT_EQ(fake.count(), sent);
}

TEST(BybitLinearClient, DebugTextShowsNoKey) {
  FakeBybit fake;
  const std::string text = make_client(fake, "http_get_market_instruments_info_linear.json")->debug();
  EXPECT_TRUE(text.starts_with("Client { rest_client: ExchangeClient {")) << text;
  EXPECT_NE(text.find("HeadersBuilderBybit"), std::string::npos);
  EXPECT_NE(text.find(R"(base_url: "api.bybit.com", client_id: "bybit-linear_v5", symbol_info: {"BTC-27DEC24": )"),
            std::string::npos);
  EXPECT_EQ(text.find(kKey), std::string::npos);
  EXPECT_EQ(text.find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace linear_test
