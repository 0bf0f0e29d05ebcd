// Construction of the GMEX spot client: the market list of the first coin through the shared cache, the
// identity and environment it runs under, the failures that leave no client, and the symbol information it
// answers from the list.
#include <gtest/gtest.h>

#include "gmex/spot/fake_gmex.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/gmex/error.hpp"
#include "zt_exchanges/gmex/headers_builder.hpp"

namespace gmex_spot_test {
namespace {

using zt_core::cache::make_shared_cache;
using Keys = std::vector<std::string>;

constexpr std::string_view kMainnetKey = "gmex-spot-rest_api.gmex.io_symbol_info";
constexpr std::string_view kTestnetKey = "gmex-spot-rest_api-testnet.gmex.io_symbol_info";

Keys keys_of(const auto& map) {
  Keys out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

// The market-list fixture with its first coin's markets replaced by `markets` (a JSON array).
std::string market_list_with(std::string_view markets) {
  auto reply = zt_core::json::from_str<zt_core::json::Value>(fixture(kMarketList));
  auto& coin = reply->as_object().at("data").as_array().at(0);
  coin.as_object().insert_or_assign("marketInfoList", *zt_core::json::from_str<zt_core::json::Value>(markets));
  return zt_core::json::to_string(*reply);
}

// The first coin's markets of the fixture as a JSON array, each changed by `change`.
template <class Change>
std::string markets_changed(Change change) {
  auto reply = zt_core::json::from_str<zt_core::json::Value>(fixture(kMarketList));
  auto markets = reply->find("data")->as_array().at(0).find("marketInfoList")->as_array();
  for (auto& market : markets) change(market.as_object());
  return zt_core::json::to_string(zt_core::json::Value{markets});
}

TEST(GmexSpotConstruction, LoadsTheFirstCoinsMarketsOnceThroughTheCache) {
  FakeGmex fake;
  fake.serve_all();
  auto cache = make_shared_cache(100);
  zt_core::log::ScopedCapture capture{std::string{gmex_spot::client::kLogTarget}, zt_core::log::Level::Debug};

  auto client = zt_core::block_on(gmex_spot::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  const gmex_spot::Client& built = **client;
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().method, "GET");
  EXPECT_EQ(fake.last().target, kMarketListPath);  // no query
  EXPECT_TRUE(capture.sink().contains("Raw response from [get_symbol_info]: status: 200, content: {"));

  // The second coin's market (DOGE/BTC) is in neither map.
  EXPECT_EQ(keys_of(built.symbol_info()), (Keys{"BTC/USDT", "ETH/USDT"}));
  EXPECT_EQ(keys_of(built.unified_symbol_info()), (Keys{"BTC/USDT", "ETH/USDT"}));
  EXPECT_EQ(built.unified_symbol_info().at("ETH/USDT").min_amount, 15.1);
  EXPECT_EQ(built.client_id(), "gmex-spot");
  EXPECT_EQ(built.exchange(), entities::Exchange::GmexSpot);
  EXPECT_EQ(zt_core::block_on(built.base_url()), "api.gmex.io");

  auto cached = cache->get(std::string{kMainnetKey});
  ASSERT_TRUE(cached.has_value() && cached->has_value());
  EXPECT_TRUE((*cached)->starts_with(R"([{"open":"19850.5","high":"20150",)")) << **cached;

  capture.sink().clear();
  auto second = zt_core::block_on(gmex_spot::Client::create(config(cache)));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_FALSE(capture.sink().contains("Raw response from [get_symbol_info]"));
  EXPECT_EQ((*second)->symbol_info(), built.symbol_info());
  EXPECT_EQ((*second)->unified_symbol_info(), built.unified_symbol_info());
}

TEST(GmexSpotConstruction, IdentityAndEnvironment) {
  FakeGmex fake;
  fake.serve_all();
  auto cache = make_shared_cache(100);
  zt_core::log::ScopedCapture capture{"", zt_core::log::Level::Trace};
  auto configured = config(cache, entities::Environment::Testnet);
  configured.client_id = "desk-7";
  auto testnet = zt_core::block_on(gmex_spot::Client::create(std::move(configured)));
  ASSERT_TRUE(testnet.has_value()) << testnet.error().debug();
  EXPECT_EQ((*testnet)->client_id(), "desk-7");
  EXPECT_EQ(zt_core::block_on((*testnet)->base_url()), "api-testnet.gmex.io");
  EXPECT_TRUE(capture.sink().contains("REQUEST: [get_symbol_info] on desk-7"));
  EXPECT_TRUE(cache->get(std::string{kTestnetKey}).value().has_value());
  EXPECT_FALSE(cache->get(std::string{kMainnetKey}).value().has_value());

  auto demo = zt_core::block_on(gmex_spot::Client::create(config(cache, entities::Environment::Demo)));
  ASSERT_FALSE(demo.has_value());
  EXPECT_EQ(demo.error().message(), "not yet implemented");

  auto bad_key = config(cache);
  bad_key.api_key = "key\r\nx-injected: 1";
  auto refused = zt_core::block_on(gmex_spot::Client::create(std::move(bad_key)));
  EXPECT_EQ(message_of(refused), "the GMEX API key is not a valid header value");
  EXPECT_EQ(fake.count(), 1u);
}

TEST(GmexSpotConstruction, AnUnreadableCacheEntryIsLoadedAgain) {
  FakeGmex fake;
  fake.serve_all();
  auto cache = make_shared_cache(100);
  ASSERT_TRUE(cache->insert(std::string{kMainnetKey}, R"({"not":"a market list"})").has_value());
  auto client = zt_core::block_on(gmex_spot::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ((*client)->symbol_info().size(), 2u);
  EXPECT_TRUE(cache->get(std::string{kMainnetKey}).value()->starts_with("[{"));
}

TEST(GmexSpotConstruction, FailuresLeaveNoClient) {
  struct Case {
    std::string name;
    FakeReply reply;
    std::string message_start;
    ExchangeErrorKind kind;
  };
  const Case cases[] = {
      {"no coin entry", FakeReply::json(R"({"code":0,"message":"success","data":[]})"),
       "Type: ParsingError Message: Unable to parse symbol info: the reply holds no market list",
       ExchangeErrorKind::ParsingError},
      {"GMEX refuses", gmex_error(10005, "Too many requests"), "Type: Unknown Message: Too many requests Code Some(10005)",
       ExchangeErrorKind::Unknown},
      {"not a market list", FakeReply::json(R"({"code":0,"message":"success","data":[{"coin_name":"USDT"}]})"),
       "Type: ParsingError Message: Unable to parse symbol info: Error(\"missing field `full_name`\"",
       ExchangeErrorKind::ParsingError},
      {"wrong key", gmex_error(10002, "api-key invalid", 401), "Type: Authentication", ExchangeErrorKind::Authentication},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGmex fake;
    fake.on("GET", kMarketListPath, [&](const RecordedRequest&) { return c.reply; });
    auto cache = make_shared_cache(10);
    auto client = zt_core::block_on(gmex_spot::Client::create(config(cache)));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().message().substr(0, c.message_start.size()), c.message_start);
    ASSERT_NE(exchange_error(client.error()), nullptr);
    EXPECT_EQ(exchange_error(client.error())->kind(), c.kind);
    EXPECT_FALSE(cache->get(std::string{kMainnetKey}).value().has_value());
  }

  // A pair name without "/" cannot be traded on; the list stays cached, so the next client fails alike.
  FakeGmex fake;
  fake.serve("GET", kMarketListPath, market_list_with(markets_changed([](auto& market) {
               if (market.at("pair_name").as_string() == "ETH/USDT") market.insert_or_assign("pair_name", "ETHUSDT");
             })));
  auto cache = make_shared_cache(10);
  EXPECT_EQ(message_of(zt_core::block_on(gmex_spot::Client::create(config(cache)))), "Invalid symbol: ETHUSDT");
  EXPECT_EQ(message_of(zt_core::block_on(gmex_spot::Client::create(config(cache)))), "Invalid symbol: ETHUSDT");
  EXPECT_EQ(fake.count(), 1u);
}

TEST(GmexSpotConstruction, SymbolInformationComesFromTheList) {
  FakeGmex fake;
  // ETH/USDT listed twice: the later record wins in both maps.
  std::string twice = markets_changed([](auto&) {});
  twice.back() = ',';
  twice += markets_changed([](auto& market) { market.insert_or_assign("min_qty", "0.5"); }).substr(1);
  fake.serve("GET", kMarketListPath, market_list_with(twice));
  auto client = make_client(fake);
  EXPECT_EQ(client->symbol_info().at("ETH/USDT").min_qty, 0.5);
  EXPECT_EQ(client->unified_symbol_info().at("ETH/USDT").min_qty, 0.5);

  auto all = zt_core::block_on(client->get_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(keys_of(*all), (Keys{"BTC/USDT", "ETH/USDT"}));
  auto one = zt_core::block_on(client->get_symbol_info(entities::CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(keys_of(*one), (Keys{"BTC/USDT"}));
  EXPECT_EQ(one->at("BTC/USDT"), client->unified_symbol_info().at("BTC/USDT"));
  EXPECT_EQ(message_of(zt_core::block_on(client->get_symbol_info(entities::CurrencyPair::make("BTC", ""), {}))),
            "Unable to find symbol info for BTC");
  EXPECT_EQ(fake.count(), 1u);

  // An empty list builds a client that knows no pair, and is cached as such.
  FakeGmex empty_fake;
  empty_fake.serve("GET", kMarketListPath, market_list_with("[]"));
  auto cache = make_shared_cache(10);
  auto empty = zt_core::block_on(gmex_spot::Client::create(config(cache)));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE((*empty)->symbol_info().empty());
  EXPECT_EQ(cache->get(std::string{kMainnetKey}).value(), "[]");
  EXPECT_EQ(message_of(zt_core::block_on((*empty)->get_symbol_info(entities::CurrencyPair::make("BTC", "USDT"), {}))),
            "Unable to find symbol info for BTC/USDT");
}

TEST(GmexSpotConstruction, TheModuleFetchNamesAPairWithoutSeparator) {
  FakeGmex fake;
  fake.serve_all();
  const zt_core::client::rest::exchange_client::ExchangeClient transport{
      zt_core::domain::exchanges::common::ExchangeErrorHandler{
          "gmex-spot", entities::Exchange::GmexSpot, false,
          std::make_shared<zt_exchanges::gmex::error::ErrorHandlerGmex>()},
      std::make_shared<zt_exchanges::gmex::headers_builder::HeadersBuilderGmex>(std::string{kKey})};
  auto markets = zt_core::block_on(gmex_spot::client::get_symbol_info(
      "api.gmex.io", transport, entities::CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(markets.has_value()) << markets.error().debug();
  EXPECT_EQ(markets->read.size(), 2u);
  EXPECT_EQ(fake.last().target, std::string{kMarketListPath} + "?symbol=BTCUSDT");
}

}  // namespace
}  // namespace gmex_spot_test
