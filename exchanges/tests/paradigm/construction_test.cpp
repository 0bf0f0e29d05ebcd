// Building the Paradigm client: the catalogue from the cache or page by page from Paradigm (and stored), the
// paging guards, the refusals before anything is sent, and the order list that pages the same way.
#include <gtest/gtest.h>

#include "paradigm/fake_paradigm.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"

namespace paradigm_test {
namespace {

namespace models = zt_exchanges::paradigm::models;
using entities::Environment;
using entities::Exchange;
using zt_core::block_on;

// Spelled out from the host instead of taken from get_cache_key, so a change in the key format
// makes these tests fail.
const std::string kEntry = std::string{kMainnetHost} + "_strategies";

models::Strategies fixture_catalogue() {
  return zt_core::json::from_str<models::Strategies>(fixture("http_get_v1_fs_strategies.json")).value();
}

// A page of the given strategies, naming `next` (and a `prev` of its own).
std::string page(std::vector<models::StrategiesResult> results, std::optional<std::string> next,
                 std::string prev = "p") {
  return zt_core::json::to_string(models::Strategies{std::move(prev), std::move(next), {.read = std::move(results)}});
}

// Answers each cursor ("" for the first request) with its page; any other cursor gets a 404.
void serve_pages(FakeParadigm& fake, std::string path, std::map<std::string, std::string> pages) {
  // The handler owns the map because the route outlives this call. Serving the same path again
  // replaces the earlier pages, which the order test relies on.
  fake.on("GET", std::move(path), [pages = std::move(pages)](const RecordedRequest& r) {
    // "cursor=c1" becomes "c1" once its 7-character prefix is cut. An empty query stays empty and
    // finds the first page, while something like "limit=5" is kept whole, matches no page and gets
    // the 404.
    const std::string cursor = r.query.starts_with("cursor=") ? r.query.substr(7) : r.query;
    const auto found = pages.find(cursor);
    return found == pages.end() ? FakeReply::json(R"({"message":"unknown cursor"})", 404)
                                : FakeReply::json(found->second);
  });
}

std::vector<std::string> targets(const FakeParadigm& fake) {
  std::vector<std::string> out;
  for (const RecordedRequest& r : fake.requests()) out.push_back(r.target);
  return out;
}

TEST(ParadigmConstruction, FetchesEveryPageStoresTheCatalogueAndReadsItBackWithoutARequest) {
  FakeParadigm fake;
  const auto [btc, eth] = std::pair{fixture_catalogue().results.read[0], fixture_catalogue().results.read[1]};
  models::StrategiesResult third = eth;
  // The new name matters because the symbol map is keyed by strategy name: a plain copy of eth
  // would collapse into the same entry and leave two instead of three.
  third.name = "THIRD";
  serve_pages(fake, "/v1/fs/strategies",
              {{"", page({btc}, "c1")}, {"c1", page({eth}, "c2")}, {"c2", page({third}, std::nullopt, "last")}});
  // The capture has to start before create, since the catalogue is logged while the client is
  // being built.
  zt_core::log::ScopedCapture capture;
  auto cache = zt_core::cache::make_shared_cache(10);
  auto client = block_on(rest::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  // The first request carries no cursor, and each later one sends the `next` of the page before
  // it. The page without a `next` ends the walk, so three pages cost exactly three requests.
  EXPECT_EQ(targets(fake), (std::vector<std::string>{"/v1/fs/strategies", "/v1/fs/strategies?cursor=c1",
                                                     "/v1/fs/strategies?cursor=c2"}));
  const models::Strategies& catalogue = (*client)->strategies();
  ASSERT_EQ(catalogue.results.read.size(), 3u);
  EXPECT_EQ(catalogue.results.read[2].name, "THIRD");
  // The results are gathered from all pages in order, while `prev` and `next` are those of the
  // last page read.
  EXPECT_EQ(catalogue.prev, "last");
  EXPECT_FALSE(catalogue.next.has_value());
  // Without a client_id in the config the client goes by the name of its API.
  EXPECT_EQ((*client)->client_id(), "paradigm-future_spread_dashboard");
  EXPECT_EQ((*client)->exchange(), Exchange::ParadigmFutureSpreadDashboard);
  EXPECT_EQ(block_on((*client)->base_url()).value(), kMainnetHost);
  const auto stored = cache->get(kEntry).value();
  ASSERT_TRUE(stored.has_value());
  // What is stored is the merged catalogue, not a single page, so one cache read gives back all
  // three strategies.
  EXPECT_EQ(zt_core::json::from_str<models::Strategies>(*stored).value(), catalogue);
  // The catalogue is logged whole, at INFO, on the client's target.
  EXPECT_TRUE(capture.sink().contains("Strategies { prev: Some(\"last\"), next: None, results: ["));

  // Every symbol-information call answers the whole map, whatever it is asked.
  auto all = block_on((*client)->get_symbol_info(entities::CurrencyPair::make("X", "Y"), std::nullopt));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 3u);
  // THIRD is a renamed copy of the ETH strategy, hence its ETH/USD symbol. The X/Y pair asked for
  // above filtered nothing out.
  EXPECT_EQ(all->at("THIRD").symbol, entities::CurrencyPair::make("ETH", "USD"));

  auto named = config(cache);
  named.client_id = "desk-7";
  auto second = block_on(rest::Client::create(std::move(named)));
  ASSERT_TRUE(second.has_value());
  // The count is still 3 after the second build: with the same cache, its catalogue came from the
  // stored entry.
  EXPECT_EQ(fake.count(), 3u);
  EXPECT_EQ((*second)->client_id(), "desk-7");
  EXPECT_EQ((*second)->strategies(), catalogue);
}

// Each block has its own fake and its own cache, so request counts start at zero and no catalogue
// carries over from one block to the next.
TEST(ParadigmConstruction, PagingFollowsTheCursorPastShortPagesAndFailsOnARepeatedOne) {
  const auto btc = fixture_catalogue().results.read[0];
  {
    // An empty catalogue is one request and an empty client, not the same request for ever.
    FakeParadigm fake;
    serve_pages(fake, "/v1/fs/strategies", {{"", page({}, std::nullopt)}});
    auto client = block_on(rest::Client::create(config(zt_core::cache::make_shared_cache(10))));
    ASSERT_TRUE(client.has_value()) << client.error().debug();
    EXPECT_EQ(fake.count(), 1u);
    EXPECT_TRUE((*client)->strategies().results.read.empty());
    EXPECT_TRUE(block_on((*client)->get_symbol_info(std::nullopt, std::nullopt))->empty());
  }
  {
    // An empty page that names a next one is not the end of the list.
    FakeParadigm fake;
    serve_pages(fake, "/v1/fs/strategies", {{"", page({}, "c1")}, {"c1", page({btc}, std::nullopt)}});
    auto client = block_on(rest::Client::create(config(zt_core::cache::make_shared_cache(10))));
    ASSERT_TRUE(client.has_value()) << client.error().debug();
    // Whether to go on depends on `next` alone, never on how many results a page holds. Stopping
    // at the first empty page would lose the strategy on the second one.
    EXPECT_EQ(fake.count(), 2u);
    EXPECT_EQ((*client)->strategies().results.read.size(), 1u);
  }
  {
    // A cursor named again would be a loop: the walk fails rather than return what it has as the whole list.
    FakeParadigm fake;
    // The page fetched with c1 names c1 as its own successor. The walk sends the empty cursor,
    // then c1, and fails on seeing c1 again without a third request.
    serve_pages(fake, "/v1/fs/strategies", {{"", page({btc}, "c1")}, {"c1", page({btc}, "c1")}});
    auto cache = zt_core::cache::make_shared_cache(10);
    auto client = block_on(rest::Client::create(config(cache)));
    ASSERT_FALSE(client.has_value());
    EXPECT_NE(client.error().message().find("the exchange named the cursor c1 again"), std::string::npos)
        << client.error().message();
    EXPECT_EQ(fake.count(), 2u);
    // Nothing may be stored here, or later clients would read the partial catalogue from the cache
    // and take it for the whole.
    EXPECT_FALSE(cache->get(kEntry).value().has_value());
  }
}

TEST(ParadigmConstruction, AnUnreadableCachedCatalogueIsFetchedAgainAndReplaced) {
  FakeParadigm fake;
  fake.serve("GET", "/v1/fs/strategies", fixture("http_get_v1_fs_strategies.json"));
  auto cache = zt_core::cache::make_shared_cache(10);
  // The text sits under the very key the client looks up, so the lookup succeeds and only the
  // parsing fails.
  ASSERT_TRUE(cache->insert(kEntry, "{not json").has_value());
  auto client = block_on(rest::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  EXPECT_EQ(fake.count(), 1u);
  // The broken entry is overwritten, so the next client can read the catalogue without a request.
  EXPECT_EQ(zt_core::json::from_str<models::Strategies>(cache->get(kEntry).value().value()).value(),
            fixture_catalogue());
}

// The first page is good in each case and the failure comes on the second, so the client already
// holds results that it has to drop.
TEST(ParadigmConstruction, FailsWithoutStoringOnAFailedOrUnreadablePage) {
  const auto btc = fixture_catalogue().results.read[0];
  struct Case {
    std::string_view what;
    std::string second_page;
    unsigned status;
    std::string_view message_start;
  };
  // The first body arrives with status 200 but has no "results", so only parsing can reject it.
  // The expected messages are prefixes because the parser adds its own detail after the colon.
  const Case cases[] = {
      {"unreadable", R"({"prev":null,"next":null})", 200, "Unable to parse strategies: "},
      // Paradigm's error bodies are no catalogue: the status makes them errors, never a page.
      {"refused", R"({"code":"400","message":"bad cursor"})", 400, R"({"code":"400","message":"bad cursor"})"},
      {"down", R"({"message":"internal"})", 500, R"({"message":"internal"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeParadigm fake;
    // Capturing by reference is sound because the fake is destroyed at the end of each iteration,
    // before the case and the strategy it refers to.
    fake.on("GET", "/v1/fs/strategies", [&](const RecordedRequest& r) {
      return r.query.empty() ? FakeReply::json(page({btc}, "c1")) : FakeReply::json(c.second_page, c.status);
    });
    auto cache = zt_core::cache::make_shared_cache(10);
    auto client = block_on(rest::Client::create(config(cache)));
    ASSERT_FALSE(client.has_value());
    // The pointer is null when the error carries no ExchangeError, so this must stop the test
    // before the next line dereferences it.
    ASSERT_NE(exchange_error(client), nullptr) << client.error().debug();
    EXPECT_TRUE(exchange_error(client)->message.starts_with(c.message_start)) << exchange_error(client)->message;
    EXPECT_FALSE(cache->get(kEntry).value().has_value());
  }
}

TEST(ParadigmConstruction, RefusesDemoAndABadSecretWithoutARequest) {
  FakeParadigm fake;
  auto cache = zt_core::cache::make_shared_cache(10);
  auto demo = block_on(rest::Client::create(config(cache, Environment::Demo)));
  ASSERT_FALSE(demo.has_value());
  EXPECT_EQ(demo.error().message(), "Paradigm has no Demo environment");
  auto unpadded = config(cache);
  // Only the last character changes, so the length remains a multiple of four and the "!" outside
  // the alphabet is the sole ground for refusal.
  unpadded.api_secret = kSecret.substr(0, kSecret.size() - 1) + "!";
  auto refused = block_on(rest::Client::create(std::move(unpadded)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "The Paradigm API secret is not canonical Base64");
  // Checked last, so it covers both refusals: neither the environment nor the secret may cost a
  // request.
  EXPECT_EQ(fake.count(), 0u);
}

TEST(ParadigmConstruction, TestnetHasAnEntryOfItsOwn) {
  FakeParadigm fake;
  fake.serve("GET", "/v1/fs/strategies", fixture("http_get_v1_fs_strategies.json"));
  auto cache = zt_core::cache::make_shared_cache(10);
  // Both clients share this cache. If the key left out the host, the second build would find the
  // Mainnet entry and the count would stay at 1.
  ASSERT_TRUE(block_on(rest::Client::create(config(cache))).has_value());
  auto testnet = block_on(rest::Client::create(config(cache, Environment::Testnet)));
  ASSERT_TRUE(testnet.has_value());
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_EQ(block_on((*testnet)->base_url()).value(), "api.fs.testnet.paradigm.trade");
  EXPECT_TRUE(cache->get("api.fs.testnet.paradigm.trade_strategies").value().has_value());
}

TEST(ParadigmOpenOrders, ListsEveryPageInOrderEachOrderOnItsOwn) {
  FakeParadigm fake;
  auto client = make_client(fake);
  const std::string first = fixture("http_get_v1_fs_orders.json");
  // The first of two pages, its own orders ("p-1", "p-2") naming the next page.
  const std::string with_next = [&] {
    // The lengths 11 and 12 are those of the searched texts, spaces included. If the fixture's
    // spacing or ids change, find returns npos and replace throws.
    std::string text = first;
    text.replace(text.find(R"("id": "o-1")"), 11, R"("id": "p-1")");
    text.replace(text.find(R"("id": "o-2")"), 11, R"("id": "p-2")");
    return text.replace(text.find(R"("next": null)"), 12, R"("next": "o2")");
  }();
  // An empty first page that names a next one: the walk goes on to it.
  serve_pages(fake, "/v1/fs/orders", {{"", R"({"prev":null,"next":"o2","results":[]})"}, {"o2", first}});
  auto after_empty = block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(after_empty.has_value()) << after_empty.error().debug();
  EXPECT_EQ(after_empty->size(), 2u);
  serve_pages(fake, "/v1/fs/orders", {{"", with_next}, {"o2", first}});
  // The pair and the limit are passed to show that neither reaches the request: the targets below
  // hold only the path and the cursor, and any other query would get the 404.
  auto orders = block_on(client->get_open_orders(entities::CurrencyPair::make("BTC", "USD"), entities::ExtraParams{{"limit", "5"}}));
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  ASSERT_EQ(orders->size(), 4u);
  // Index 2 is the first order of the second page, after p-1 and p-2, which shows that pages are
  // appended in the order they are walked.
  EXPECT_EQ((*orders)[2].exchange_order_id.value, "o-1");
  const auto sent = fake.requests();
  // Counted from the end, because the fake has already recorded the catalogue request and the two
  // requests of the earlier listing.
  EXPECT_EQ(sent.at(sent.size() - 2).target, "/v1/fs/orders");
  EXPECT_EQ(sent.back().target, "/v1/fs/orders?cursor=o2");

  // An order that does not read is left out, named; a page that is no list of orders fails the call.
  serve_pages(fake, "/v1/fs/orders",
              {{"", with_next}, {"o2", R"({"prev":null,"next":null,"results":[{"id":"o-3"}]})"}});
  {
    zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
    auto rest = block_on(client->get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(rest.has_value()) << rest.error().debug();
    // The two orders of the first page remain and o-3 is dropped. One unreadable order does not
    // hide the others, but it leaves a warning with its id and the field that failed.
    EXPECT_EQ(rest->size(), 2u);
    EXPECT_TRUE(capture.sink().contains(R"(Open order "o-3" of "?" left out: its "strategy_id" does not read)"))
        << testing::PrintToString(capture.sink().texts());
  }
  // Here "results" is an object instead of a list, so no single order can be skipped. The whole
  // call fails, and the two orders already read are not returned as if they were complete.
  serve_pages(fake, "/v1/fs/orders", {{"", with_next}, {"o2", R"({"prev":null,"next":null,"results":{}})"}});
  auto broken = block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_NE(exchange_error(broken), nullptr);
  EXPECT_TRUE(exchange_error(broken)->message.starts_with("Unable to parse order: "));
}

}  // namespace
}  // namespace paradigm_test
