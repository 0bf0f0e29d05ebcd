// Construction of the Bybit option client: every page of the instrument list through the shared cache, the
// module's instrument fetch with its parameters, the option symbol of lookups, and requests that cannot be
// assembled.
#include <gtest/gtest.h>

#include "bybit/option/fake_bybit.hpp"

namespace option_test {
namespace {

using zt_core::cache::make_shared_cache;
using entities::CurrencyPair;
using entities::Environment;
using entities::Exchange;
using entities::ExtraParams;
namespace bm = zt_exchanges::bybit::models;

constexpr std::string_view kMainnetKey = "bybit-option_v5-rest_api.bybit.com_symbol_info";

std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

using Keys = std::vector<std::string>;
const Keys kAllOptions{"BTC-29DEC23-40000-C", "BTC-29DEC23-40000-P", "BTC-5JAN24-40000-P", "ETH-29DEC23-2000-C"};

TEST(BybitOptionConstruction, FollowsTheCursorOnceAndThenReadsTheCache) {
  FakeBybit fake{"option"};
  serve_instruments(fake);
  auto cache = make_shared_cache(1000);
  zt_core::log::ScopedCapture capture{"", zt_core::log::Level::Debug};

  auto client = zt_core::block_on(option::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  const option::Client& built = **client;
  // The fake checks the receive window: the default 15000 is signed.
  ASSERT_EQ(fake.count(), 2u);
  EXPECT_EQ(fake.requests()[0].query, "category=option&limit=1000");
  EXPECT_EQ(fake.requests()[1].query, "category=option&cursor=0%2C3&limit=1000");
  EXPECT_TRUE(capture.sink().contains("Raw response from [get_symbol_info]: status: 200, content: {"));
  EXPECT_TRUE(capture.sink().contains("REQUEST: [get_symbol_info] on bybit-option_v5"));

  EXPECT_EQ(keys_of(built.symbol_info()), kAllOptions);
  EXPECT_EQ(keys_of(built.unified_symbol_info()), kAllOptions);
  EXPECT_EQ(built.symbol_info().at("ETH-29DEC23-2000-C").lot_size_filter.min_order_qty, 1.0);
  EXPECT_EQ(built.unified_symbol_info().at("BTC-5JAN24-40000-P").exchange, Exchange::BybitOption);
  EXPECT_EQ(built.client_id(), "bybit-option_v5");
  EXPECT_EQ(built.exchange(), Exchange::BybitOption);
  EXPECT_EQ(zt_core::block_on(built.base_url()), "api.bybit.com");

  auto cached = cache->get(std::string{kMainnetKey});
  ASSERT_TRUE(cached.has_value() && cached->has_value());
  EXPECT_TRUE((*cached)->starts_with(R"({"category":"option","list":[{"symbol":"BTC-29DEC23-40000-C",)"));
  auto list = zt_core::json::from_str<bm::GetOptionSymbolResult>(**cached);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->list.read.size(), 4u);

  auto second = zt_core::block_on(option::Client::create(config(cache)));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_EQ((*second)->symbol_info(), built.symbol_info());
  EXPECT_EQ((*second)->unified_symbol_info(), built.unified_symbol_info());
}

TEST(BybitOptionConstruction, FailsOnARepeatedCursor) {
  FakeBybit fake{"option"};
  fake.serve("GET", "/v5/market/instruments-info", fixture("http_get_market_instruments_info_option_page1.json"));
  auto client = zt_core::block_on(option::Client::create(config(make_shared_cache(10))));
  // A venue that names a followed cursor again would otherwise have its first pages taken for the whole list.
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message(), "Paging stopped after 2 pages: the exchange named the cursor 0%2C3 again");
  EXPECT_EQ(fake.count(), 2u);
}

TEST(BybitOptionConstruction, FailuresEndTheConstruction) {
  struct Case {
    std::string name;
    std::string reply;
    ExchangeErrorKind kind;
    std::string message_start;
    bool cached;  // a list that reads is cached before it is converted
  };
  std::string bad_symbol = fixture("http_get_market_instruments_info_option_page2.json");
  bad_symbol.replace(bad_symbol.find("BTC-29DEC23-40000-P"), 19, "BTC-29DEC23-40000");
  const Case cases[] = {
      {"no list", envelope(R"({"category":"option","nextPageCursor":""})"), ExchangeErrorKind::ParsingError,
       "Type: ParsingError Message: Unable to parse symbol info: Error(\"missing field `list`\"", false},
      {"bad key", bybit_error(10003, "API key is invalid.").body, ExchangeErrorKind::Authentication,
       "Type: Authentication Message: API key is invalid. Code Some(10003)", false},
      {"a symbol without a type", bad_symbol, ExchangeErrorKind::Unknown,
       "Failed to extract option info from symbol BTC-29DEC23-40000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBybit fake{"option"};
    fake.serve("GET", "/v5/market/instruments-info", c.reply);
    auto cache = make_shared_cache(10);
    auto client = zt_core::block_on(option::Client::create(config(cache)));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(kind_of(client.error()), c.kind);
    EXPECT_TRUE(client.error().message().starts_with(c.message_start)) << client.error().message();
    EXPECT_EQ(cache->get(std::string{kMainnetKey}).value().has_value(), c.cached);
  }

  FakeBybit fake{"option"};
  serve_instruments(fake);
  auto demo = zt_core::block_on(option::Client::create(config(make_shared_cache(10), Environment::Demo)));
  EXPECT_EQ(message_of(demo), "not implemented: Demo environment is not supported on Bybit");
  EXPECT_EQ(fake.count(), 0u);
}

// A key that cannot travel in a header fails the call as an error; nothing is sent and nothing aborts.
TEST(BybitOptionConstruction, ARequestThatCannotBeAssembledIsAnError) {
  FakeBybit fake{"option"};
  serve_instruments(fake);
  auto settings = config(make_shared_cache(10));
  settings.api_key = "key\r\nX-Injected: 1";
  auto client = zt_core::block_on(option::Client::create(std::move(settings)));
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(kind_of(client.error()), ExchangeErrorKind::ParsingError);
  EXPECT_NE(client.error().message().find("Error during creation of http GET request "), std::string::npos)
      << client.error().message();
  EXPECT_EQ(client.error().message().find("X-Injected"), std::string::npos);  // header values are never echoed
  EXPECT_EQ(fake.count(), 0u);
}

TEST(BybitOptionInstruments, ReadsOnlyItsOwnParameters) {
  FakeBybit fake{"option"};
  fake.serve("GET", "/v5/market/instruments-info", fixture("http_get_market_instruments_info_option_page2.json"));
  const auto fetch = [&](std::optional<CurrencyPair> symbol, option::client::traits::MaybeExtra params) {
    auto result = zt_core::block_on(
        option::client::get_symbol_info("api.bybit.com", transport(), std::move(symbol), std::move(params)));
    return result ? fake.last().query : "!" + result.error().message();
  };
  struct Case {
    std::optional<CurrencyPair> symbol;
    ExtraParams params;
    std::string expected;
  };
  const CurrencyPair btc = CurrencyPair::make("BTC", "USDT");
  ExtraParams named = option_params(kJan5, "40000", "Put");
  named["limit"] = "+7";
  const Case cases[] = {
      {std::nullopt, {}, "category=option&limit=1000"},
      {std::nullopt,
       {{"limit", "50"}, {"baseCoin", "BTC"}, {"status", "Trading"}},
       "baseCoin=BTC&category=option&limit=50"},
      {btc, named, "category=option&limit=+7&symbol=BTC-5JAN24-40000-P"},
      {btc, {}, "category=option&limit=1000&symbol=BTC---"},
      {std::nullopt, {{"limit", "0"}}, "!Invalid limit request params input, must within 1 to 50!"},
      {std::nullopt, {{"limit", "51"}}, "!Invalid limit request params input, must within 1 to 50!"},
      {std::nullopt,
       {{"limit", "256"}},
       "!Unable to parse limit value: \"256\", error: ParseIntError { kind: PosOverflow }"},
      {std::nullopt, {{"limit", ""}}, "!Unable to parse limit value: \"\", error: ParseIntError { kind: Empty }"},
      {btc, option_params(kDec29, "40000", "x"), "!invalid option_type \"x\": expected c, call, p or put"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(fetch(c.symbol, c.params), c.expected);
  }
}

TEST(BybitOptionInstruments, AnswersLookupsByTheOptionSymbol) {
  FakeBybit fake{"option"};
  const auto client = make_client(fake);
  const std::size_t sent = fake.count();
  const auto lookup = [&](std::optional<CurrencyPair> pair, std::optional<ExtraParams> params) {
    auto found = zt_core::block_on(client->get_symbol_info(std::move(pair), std::move(params)));
    return found ? keys_of(*found) : Keys{"!" + found.error().message()};
  };
  const CurrencyPair btc = CurrencyPair::make("BTC", "USDT");
  EXPECT_EQ(lookup(std::nullopt, ExtraParams{{"option_type", "x"}}), kAllOptions);
  // The delivery day is not padded: " 5JAN24" would name no option.
  EXPECT_EQ(lookup(btc, option_params(kJan5, "40000", "PUT")), Keys{"BTC-5JAN24-40000-P"});
  EXPECT_EQ(lookup(btc, option_params(kDec29, "40000", "Call")), Keys{"BTC-29DEC23-40000-C"});
  EXPECT_EQ(lookup(btc, std::nullopt), Keys{"!Unable to find symbol info for BTC---"});
  // An unknown type is refused rather than read as a put.
  EXPECT_EQ(lookup(btc, option_params(kDec29, "40000", "x")),
            Keys{"!invalid option_type \"x\": expected c, call, p or put"});
  EXPECT_EQ(fake.count(), sent);
}

TEST(BybitOptionClient, DebugTextShowsNoKey) {
  FakeBybit fake{"option"};
  const std::string text = make_client(fake)->debug();
  EXPECT_TRUE(text.starts_with("Client { rest_client: ExchangeClient {")) << text;
  EXPECT_NE(text.find(R"(base_url: "api.bybit.com", client_id: "bybit-option_v5", )"
                      R"(symbol_info: {"BTC-29DEC23-40000-C": )"),
            std::string::npos);
  EXPECT_EQ(text.find(kKey), std::string::npos);
  EXPECT_EQ(text.find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace option_test
