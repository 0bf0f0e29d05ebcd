// Construction of the Bybit inverse client: every page of the instrument list through the shared cache, the
// identity and receive window it signs with, the module's instrument fetch with its parameters, the lookups
// and the debug text.
#include <gtest/gtest.h>

#include "bybit/inverse/fake_bybit.hpp"

namespace inverse_test {
namespace {

using zt_core::cache::make_shared_cache;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::Environment;
using zt_core::domain::exchanges::entities::Exchange;
namespace bm = zt_exchanges::bybit::models;
using Keys = std::vector<std::string>;

constexpr std::string_view kMainnetKey = "bybit-inverse_v5-rest_api.bybit.com_symbol_info";
constexpr std::string_view kTestnetKey = "bybit-inverse_v5-rest_api-testnet.bybit.com_symbol_info";

Keys keys_of(const auto& map) {
  Keys out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

TEST(BybitInverseConstruction, LoadsEveryPageOnceAndThenReadsTheCache) {
  FakeBybit fake;
  fake.serve_instruments();
  auto cache = make_shared_cache(1000);
  zt_core::log::ScopedCapture capture{std::string{inverse::client::kLogTarget}, zt_core::log::Level::Debug};

  auto client = zt_core::block_on(inverse::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  const inverse::Client& built = **client;
  // The list goes on past the first page: every page is loaded.
  ASSERT_EQ(fake.count(), 2u);
  EXPECT_EQ(fake.requests()[0].query, "category=inverse&limit=1000");
  EXPECT_EQ(fake.requests()[1].query, "category=inverse&cursor=next%3DETHUSD&limit=1000");
  EXPECT_TRUE(capture.sink().contains("Raw response from [get_symbol_info]: status: 200, content: {"));

  EXPECT_EQ(keys_of(built.symbol_info()), (Keys{"BTCUSD", "ETHUSD", "XRPUSD"}));
  EXPECT_EQ(keys_of(built.unified_symbol_info()), (Keys{"BTCUSD", "ETHUSD", "XRPUSD"}));
  EXPECT_EQ(built.unified_symbol_info().at("XRPUSD").symbol, CurrencyPair::make("XRP", "USD"));
  EXPECT_EQ(built.unified_symbol_info().at("XRPUSD").exchange, Exchange::BybitInverse);
  EXPECT_EQ(built.unified_symbol_info().at("XRPUSD").max_qty, 50000.0);
  EXPECT_EQ(built.client_id(), "bybit-inverse_v5");
  EXPECT_EQ(built.exchange(), Exchange::BybitInverse);
  EXPECT_EQ(zt_core::block_on(built.base_url()), "api.bybit.com");

  // The merged list is cached in the shared model's own form, envelope and cursor left out.
  auto cached = cache->get(std::string{kMainnetKey});
  ASSERT_TRUE(cached.has_value() && cached->has_value());
  EXPECT_TRUE((*cached)->starts_with(R"({"category":"inverse","list":[{"symbol":"BTCUSD","contractType":)"));
  auto list = zt_core::json::from_str<bm::GetFuturesSymbolResult>(**cached);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->list.read.size(), 3u);

  auto second = zt_core::block_on(inverse::Client::create(config(cache)));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_EQ((*second)->symbol_info(), built.symbol_info());
  EXPECT_EQ((*second)->unified_symbol_info(), built.unified_symbol_info());
}

TEST(BybitInverseConstruction, SignsWithItsIdentityAndReceiveWindow) {
  // The fake refuses a request signed with another window; the default is 15000, a configured one is kept.
  FakeBybit fake{"5000"};
  fake.serve_instruments();
  auto configured = config(make_shared_cache(10));
  configured.client_id = "desk-7";
  configured.recv_window = 5000;
  auto client = zt_core::block_on(inverse::Client::create(std::move(configured)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  EXPECT_EQ((*client)->client_id(), "desk-7");
  EXPECT_EQ(fake.last().header("x-bapi-recv-window"), "5000");

  auto refused = zt_core::block_on(inverse::Client::create(config(make_shared_cache(10))));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(kind_of(refused.error()), ExchangeErrorKind::Unknown);
  EXPECT_EQ(fake.last().header("x-bapi-recv-window"), "15000");
}

TEST(BybitInverseConstruction, EnvironmentsKeepTheirOwnHostsAndEntries) {
  FakeBybit fake;
  fake.serve("GET", "/v5/market/instruments-info", fixture("http_get_market_instruments_info_inverse.json"));
  auto cache = make_shared_cache(1000);
  auto mainnet = zt_core::block_on(inverse::Client::create(config(cache)));
  auto testnet = zt_core::block_on(inverse::Client::create(config(cache, Environment::Testnet)));
  ASSERT_TRUE(mainnet.has_value() && testnet.has_value());
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_EQ(fake.last().query, "category=inverse&limit=1000");
  EXPECT_EQ(zt_core::block_on((*testnet)->base_url()), "api-testnet.bybit.com");
  EXPECT_TRUE(cache->get(std::string{kMainnetKey}).value().has_value());
  EXPECT_TRUE(cache->get(std::string{kTestnetKey}).value().has_value());

  auto demo = zt_core::block_on(inverse::Client::create(config(cache, Environment::Demo)));
  ASSERT_FALSE(demo.has_value());
  EXPECT_EQ(demo.error().message(), "not implemented: Demo environment is not supported on Bybit");
  EXPECT_EQ(fake.count(), 2u);
}

TEST(BybitInverseConstruction, CategoriesDecideTheMarketOrFail) {
  struct Case {
    std::string category;
    std::string outcome;
  };
  const Case cases[] = {{"linear", "bybit_linear"}, {"spot", "!Unknown category: spot"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    FakeBybit fake;
    std::string reply = fixture("http_get_market_instruments_info_inverse.json");
    reply.replace(reply.find(R"("category": "inverse")"), 21, R"("category": ")" + c.category + "\"");
    fake.serve("GET", "/v5/market/instruments-info", reply);
    auto cache = make_shared_cache(10);
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second from the cache
      auto client = zt_core::block_on(inverse::Client::create(config(cache)));
      const std::string outcome =
          client ? std::string{to_string((*client)->unified_symbol_info().at("BTCUSD").exchange)}
                 : "!" + client.error().message();
      EXPECT_EQ(outcome, c.outcome);
    }
    EXPECT_EQ(fake.count(), 1u);
  }
}

TEST(BybitInverseConstruction, FailuresEndTheConstruction) {
  struct Case {
    std::string name;
    std::string reply;
    ExchangeErrorKind kind;
    std::string message_start;
  };
  const Case cases[] = {
      {"no list", envelope(R"({"category":"inverse"})"), ExchangeErrorKind::ParsingError,
       "Type: ParsingError Message: Unable to parse symbol info: Error(\"missing field `list`\""},
      {"bad key", R"({"retCode":10003,"retMsg":"API key is invalid.","result":{},"retExtInfo":{},"time":1})",
       ExchangeErrorKind::Authentication, "Type: Authentication Message: API key is invalid. Code Some(10003)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBybit fake;
    fake.serve("GET", "/v5/market/instruments-info", c.reply);
    auto cache = make_shared_cache(10);
    auto client = zt_core::block_on(inverse::Client::create(config(cache)));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(kind_of(client.error()), c.kind);
    EXPECT_TRUE(client.error().message().starts_with(c.message_start)) << client.error().message();
    EXPECT_FALSE(cache->get(std::string{kMainnetKey}).value().has_value());
  }

  // A later page that fails fails the whole load: no partial list is kept or cached.
  FakeBybit fake;
  fake.on("GET", "/v5/market/instruments-info", [](const RecordedRequest& r) {
    return r.query.find("cursor=") == std::string::npos ? fixture(kPage1) : envelope("{}");
  });
  auto cache = make_shared_cache(10);
  auto partial = zt_core::block_on(inverse::Client::create(config(cache)));
  EXPECT_TRUE(message_of(partial).starts_with("Type: ParsingError Message: Unable to parse symbol info: "));
  EXPECT_FALSE(cache->get(std::string{kMainnetKey}).value().has_value());
}

TEST(BybitInverseInstruments, ReadsOnlyItsOwnParameters) {
  FakeBybit fake;
  fake.serve("GET", "/v5/market/instruments-info", fixture("http_get_market_instruments_info_inverse.json"));
  const auto fetch = [&](std::optional<CurrencyPair> symbol, inverse::client::traits::MaybeExtra params) {
    const std::size_t before = fake.count();
    auto result = zt_core::block_on(
        inverse::client::get_symbol_info("api.bybit.com", transport(), std::move(symbol), std::move(params)));
    if (!result) return "!" + result.error().message() + (fake.count() == before ? "" : " (but sent)");
    return result->category + " " + fake.last().query;
  };
  struct Case {
    std::map<std::string, std::string> params;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "inverse category=inverse&limit=1000"},
      {{{"limit", "1"}}, "inverse category=inverse&limit=1"},
      {{{"limit", "50"}, {"baseCoin", "BTC"}, {"category", "linear"}, {"status", "Trading"}},
       "inverse baseCoin=BTC&category=inverse&limit=50"},
      {{{"limit", "+5"}}, "inverse category=inverse&limit=+5"},
      {{{"limit", "0"}}, "!Invalid limit request params input, must within 1 to 50!"},
      {{{"limit", "51"}}, "!Invalid limit request params input, must within 1 to 50!"},
      {{{"limit", "256"}}, "!Unable to parse limit value: \"256\", error: ParseIntError { kind: PosOverflow }"},
      {{{"limit", "abc"}}, "!Unable to parse limit value: \"abc\", error: ParseIntError { kind: InvalidDigit }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(fetch(std::nullopt, c.params), c.expected);
  }
  EXPECT_EQ(fetch(CurrencyPair::make("BTC", "USD"), std::nullopt), "inverse category=inverse&limit=1000&symbol=BTCUSD");
}

TEST(BybitInverseInstruments, AnswersLookupsFromTheLoadedMap) {
  FakeBybit fake;
  const auto client_ptr = make_client(fake);
  const inverse::Client& client = *client_ptr;
  const std::size_t sent = fake.count();
  auto all = zt_core::block_on(client.get_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 3u);
  const inverse::client::traits::MaybeExtra ignored{{{"x", "y"}}};
  auto one = zt_core::block_on(client.get_symbol_info(CurrencyPair::make("BTC", "USD"), ignored));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(keys_of(*one), Keys{"BTCUSD"});
  auto missing = zt_core::block_on(client.get_symbol_info(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  EXPECT_EQ(message_of(missing), "Unable to find symbol info for BTCUSDT");
  EXPECT_EQ(fake.count(), sent);
}

TEST(BybitInverseClient, DebugTextShowsNoKey) {
  FakeBybit fake;
  const std::string text = make_client(fake)->debug();
  EXPECT_TRUE(text.starts_with("Client { rest_client: ExchangeClient {")) << text;
  EXPECT_NE(text.find(R"(base_url: "api.bybit.com", client_id: "bybit-inverse_v5", symbol_info: {"BTCUSD": )"),
            std::string::npos);
  EXPECT_EQ(text.find(kKey), std::string::npos);
  EXPECT_EQ(text.find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace inverse_test
