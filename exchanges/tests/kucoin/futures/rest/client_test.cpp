// What the KuCoin linear and inverse futures clients share, run over both markets: construction and the
// per-market cache entry, the symbol look-up, cancellation, open orders, balances, funding rates, the refused
// operations and the unified factory. Requests are checked as bytes by the fake, which re-signs them.
#include <gtest/gtest.h>

#include "kucoin/futures/fake_futures.hpp"
#include "zt_core/log.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/kucoin/inverse/rest/client.hpp"
#include "zt_exchanges/kucoin/linear/rest/client.hpp"

namespace kucoin_futures_test {
namespace {

using entities::CurrencyPair;
using entities::Environment;
using entities::Exchange;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

struct Linear {
  using Client = zt_exchanges::kucoin::linear::rest::Client;
  static constexpr Exchange kExchange = Exchange::KucoinLinear;
  static constexpr std::string_view kClientId = "kucoin-linear_contract";
  static constexpr std::string_view kName = "KucoinLinear";
  static constexpr std::string_view kText = "kucoin_linear";
  static constexpr std::string_view kFundingPrefix = "Unable to parse funding rate: ";
  static constexpr std::string_view kQuote = "USDT";
  static constexpr std::string_view kContract = "XBTUSDTM";
  static constexpr double kTick = 0.1;
};

struct Inverse {
  using Client = zt_exchanges::kucoin::inverse::rest::Client;
  static constexpr Exchange kExchange = Exchange::KucoinInverse;
  static constexpr std::string_view kClientId = "kucoin-inverse_contract";
  static constexpr std::string_view kName = "KucoinInverse";
  static constexpr std::string_view kText = "kucoin_inverse";
  static constexpr std::string_view kFundingPrefix = "Unable to parse positions: ";
  static constexpr std::string_view kQuote = "USD";
  static constexpr std::string_view kContract = "XBTUSDM";
  static constexpr double kTick = 0.5;
};

template <class M>
class KucoinFutures : public ::testing::Test {
 protected:
  using Client = typename M::Client;
  static CurrencyPair btc() { return CurrencyPair::make("BTC", M::kQuote); }
  static std::string entry(std::string_view host = "api-futures.kucoin.com") {
    return std::string{host} + "_symbol_info_" + std::string{M::kText};
  }
  KucoinFutures() {
    fake.serve("GET", "/api/v1/stopOrders", std::string{kNoStops});
    fake.serve("DELETE", "/api/v1/stopOrders", R"({"code":"200000","data":{"cancelledOrderIds":[]}})");
  }
  // The last request to `path`.
  zt_testing::RecordedRequest last_to(std::string_view path) const {
    const auto sent = fake.requests();
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if (it->path == path) return *it;
    return {};
  }
  static constexpr std::string_view kNoStops =
      R"({"code":"200000","data":{"currentPage":1,"pageSize":1000,"totalNum":0,"totalPage":0,"items":[]}})";
  FakeKucoin fake;
};

using Markets = ::testing::Types<Linear, Inverse>;
TYPED_TEST_SUITE(KucoinFutures, Markets);

TYPED_TEST(KucoinFutures, BuildsFromTheFreshListAndCachesItsOwnUnifiedMap) {
  using M = TypeParam;
  this->fake.serve("GET", std::string{kContracts}, fixture("http_get_api_v1_contracts_active.json"));
  auto cache = zt_core::cache::make_shared_cache(1000);
  auto first = zt_core::block_on(TestFixture::Client::create(config(cache)));
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ((*first)->client_id(), M::kClientId);
  EXPECT_EQ((*first)->exchange(), M::kExchange);
  EXPECT_EQ(zt_core::block_on((*first)->base_url()).value(), "api-futures.kucoin.com");
  EXPECT_EQ(this->fake.last().target, kContracts);
  EXPECT_EQ((*first)->symbol_info().size(), 3u);
  for (const auto& [key, info] : (*first)->unified_symbol_info()) EXPECT_EQ(info.exchange, M::kExchange) << key;
  const auto stored = cache->get(this->entry()).value();
  ASSERT_TRUE(stored.has_value());

  // The other futures market on the same host and cache keeps an entry of its own: its records never carry
  // this market's exchange value.
  using Other = std::conditional_t<std::is_same_v<M, Linear>, Inverse, Linear>;
  auto other = zt_core::block_on(Other::Client::create(config(cache)));
  ASSERT_TRUE(other.has_value());
  for (const auto& [key, info] : (*other)->unified_symbol_info()) EXPECT_EQ(info.exchange, Other::kExchange) << key;

  // A filled entry is used as stored; the raw records still come from the fresh reply.
  auto edited = zt_core::json::from_str<zt_exchanges::common::SymbolInfoMap>(*stored).value();
  edited.at(std::string{M::kContract}).tick_size = 5;
  ASSERT_TRUE(cache->insert(this->entry(), zt_core::json::to_string(edited)).has_value());
  auto with_id = config(cache);
  with_id.client_id = "mine";
  auto second = zt_core::block_on(TestFixture::Client::create(std::move(with_id)));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(this->fake.count(), 3u);
  EXPECT_EQ((*second)->client_id(), "mine");
  EXPECT_EQ((*second)->unified_symbol_info().at(std::string{M::kContract}).tick_size, 5.0);
  EXPECT_EQ((*second)->symbol_info().at(std::string{M::kContract}).tick_size, M::kTick);

  // An entry that does not read is a miss, converted and stored again.
  ASSERT_TRUE(cache->insert(this->entry(), "{not json").has_value());
  auto third = zt_core::block_on(TestFixture::Client::create(config(cache)));
  ASSERT_TRUE(third.has_value()) << third.error().debug();
  EXPECT_EQ(*cache->get(this->entry()).value(), *stored);
}

TYPED_TEST(KucoinFutures, SandboxServesTestnetAndDemo) {
  this->fake.serve("GET", std::string{kContracts}, fixture("http_get_api_v1_contracts_active.json"));
  auto cache = zt_core::cache::make_shared_cache(10);
  for (auto environment : {Environment::Testnet, Environment::Demo}) {
    auto client = zt_core::block_on(TestFixture::Client::create(config(cache, environment)));
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(zt_core::block_on((*client)->base_url()).value(), "api-sandbox-futures.kucoin.com");
  }
  EXPECT_TRUE(cache->get(this->entry("api-sandbox-futures.kucoin.com")).value().has_value());
}

TYPED_TEST(KucoinFutures, FailsToBuildWithTheFetchOrTheReader) {
  this->fake.serve("GET", std::string{kContracts}, R"({"code":"200000","msg":"no data"})");
  auto unreadable = zt_core::block_on(TestFixture::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_NE(exchange_error(unreadable), nullptr);
  EXPECT_TRUE(exchange_error(unreadable)->message.starts_with("Unable to parse symbol info result: "));

  this->fake.on("GET", std::string{kContracts},
                [](const auto&) { return kucoin_error("400005", "Invalid KC-API-SIGN", 401); });
  auto refused = zt_core::block_on(TestFixture::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_NE(exchange_error(refused), nullptr);
  EXPECT_EQ(exchange_error(refused)->kind(), ExchangeErrorKind::Authentication);
}

TYPED_TEST(KucoinFutures, AnswersSymbolInfoUnderTheContractSymbol) {
  using M = TypeParam;
  auto client = make_client<typename TestFixture::Client>(this->fake);
  const std::size_t sent = this->fake.count();
  auto one = zt_core::block_on(client->get_symbol_info(this->btc(), std::nullopt));
  ASSERT_TRUE(one.has_value()) << one.error().debug();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->begin()->first, M::kContract);
  auto all = zt_core::block_on(client->get_symbol_info(std::nullopt, entities::ExtraParams{{"symbol", "x"}}));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 3u);
  auto missing = zt_core::block_on(client->get_symbol_info(CurrencyPair::make("ABC", "USD"), std::nullopt));
  EXPECT_EQ(message_of(missing), "Unable to find symbol info for ABCUSD");
  EXPECT_EQ(this->fake.count(), sent);
}

TYPED_TEST(KucoinFutures, CancelsByTheIdTextAndAllOrdersOfTheContract) {
  using M = TypeParam;
  auto client = make_client<typename TestFixture::Client>(this->fake);
  this->fake.serve("DELETE", "/api/v1/orders/5cdfc138b21023a909e5ad55",
                   fixture("http_delete_api_v1_orders_id_futures.json"));
  // KuCoin's documented reply of a cancellation by client id names that id alone.
  this->fake.serve("DELETE", "/api/v1/orders/client-order/my-oid",
                   R"({"code":"200000","data":{"clientOid":"my-oid"}})");
  this->fake.serve("DELETE", "/api/v1/orders/client-order/empty",
                   R"({"code":"200000","data":{"cancelledOrderIds":[]}})");
  this->fake.serve("DELETE", "/api/v1/orders", R"({"code":"200000","data":{"cancelledOrderIds":[]}})");

  entities::CancelOrderRequest by_id;
  by_id.order_id = entities::ExchangeOrderId{"5cdfc138b21023a909e5ad55"};
  by_id.currency_pair = this->btc();
  auto cancelled = zt_core::block_on(client->cancel_order(by_id));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().debug();
  EXPECT_EQ(this->fake.last().target, "/api/v1/orders/5cdfc138b21023a909e5ad55");
  EXPECT_EQ(this->fake.last().body, "");
  EXPECT_EQ(cancelled->exchange_order_id.value, "5cdfc138b21023a909e5ad55");
  EXPECT_EQ(cancelled->client_order_id.value, "");
  EXPECT_EQ(cancelled->exchange, M::kExchange);
  EXPECT_EQ(cancelled->orig.cancelled_order_ids.size(), 2u);
  auto response = zt_core::domain::exchanges::rest_caller::to_order_response(*cancelled);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(zt_core::json::to_string(response->orig),
            R"({"cancelled_order_ids":["5cdfc138b21023a909e5ad55","5cdfc138b21023a909e5ad56"]})");

  // A client order id has a route of its own, with the contract in the query: on /api/v1/orders/{id} KuCoin
  // would read it as one of its own ids.
  entities::CancelOrderRequest by_client;
  by_client.order_id = entities::ClientOrderId{"my-oid"};
  by_client.currency_pair = this->btc();
  auto client_cancel = zt_core::block_on(client->cancel_order(by_client));
  ASSERT_TRUE(client_cancel.has_value()) << client_cancel.error().debug();
  EXPECT_EQ(this->fake.last().method, "DELETE");
  EXPECT_EQ(this->fake.last().target, "/api/v1/orders/client-order/my-oid?symbol=" + std::string{M::kContract});
  EXPECT_EQ(client_cancel->client_order_id.value, "my-oid");
  EXPECT_EQ(client_cancel->exchange_order_id.value, "");

  // Without the pair there is no contract to name: refused before anything is sent.
  const std::size_t before = this->fake.count();
  entities::CancelOrderRequest no_pair;
  no_pair.order_id = entities::ClientOrderId{"my-oid"};
  auto refused = zt_core::block_on(client->cancel_order(no_pair));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("needs the currency pair"), std::string::npos) << refused.error().message();
  EXPECT_EQ(this->fake.count(), before);

  // A reply that names no cancelled order cannot say which order went.
  by_client.order_id = entities::ClientOrderId{"empty"};
  auto empty = zt_core::block_on(client->cancel_order(by_client));
  ASSERT_NE(exchange_error(empty), nullptr);
  EXPECT_EQ(exchange_error(empty)->kind(), ExchangeErrorKind::ParsingError);
  EXPECT_TRUE(exchange_error(empty)->message.starts_with("Unable to parse cancel order: "));

  // An id that would leave its path segment is refused before anything is sent.
  const std::size_t sent = this->fake.count();
  by_client.order_id = entities::ClientOrderId{"../accounts"};
  EXPECT_FALSE(zt_core::block_on(client->cancel_order(by_client)).has_value());
  EXPECT_EQ(this->fake.count(), sent);

  entities::CancelAllOrdersRequest all;
  all.currency_pair = this->btc();
  // The orders on the book, then the untriggered stops, which KuCoin's cancel-all of orders leaves.
  const std::size_t all_from = this->fake.count();
  ASSERT_TRUE(zt_core::block_on(client->cancel_all_orders(all)).has_value());
  const auto cancelled_all = this->fake.requests();
  ASSERT_EQ(cancelled_all.size(), all_from + 2);
  EXPECT_EQ(cancelled_all[all_from].method, "DELETE");
  EXPECT_EQ(cancelled_all[all_from].target, "/api/v1/orders?symbol=" + std::string{M::kContract});
  EXPECT_EQ(cancelled_all[all_from].body, "");
  EXPECT_EQ(this->fake.last().method, "DELETE");
  EXPECT_EQ(this->fake.last().target, "/api/v1/stopOrders?symbol=" + std::string{M::kContract});
}

// The fixture's page as page `number` of `total`, its first order's id ending in the page number.
std::string futures_orders_page(std::string_view number, std::string_view total) {
  std::string page = fixture("http_get_api_v1_orders_futures.json");
  const auto replace = [&](std::string_view from, const std::string& to) { page.replace(page.find(from), from.size(), to); };
  replace(R"("currentPage": 1)", R"("currentPage": )" + std::string{number});
  replace(R"("totalPage": 1)", R"("totalPage": )" + std::string{total});
  // Each page its own orders, and the list's length told on every page as the pages hold it.
  replace(R"("totalNum": 2)", R"("totalNum": )" + std::to_string(2 * std::stoul(std::string{total})));
  replace("5cdfc138b21023a909e5ad55", "5cdfc138b21023a909e5ad5" + std::string{number});
  replace("5cdfc138b21023a909e5ad57", "5cdfc138b21023a909e5ae5" + std::string{number});
  return page;
}

TYPED_TEST(KucoinFutures, ListsEveryPageOfActiveOrders) {
  auto client = make_client<typename TestFixture::Client>(this->fake);
  // Two pages of the largest size KuCoin futures allow; the fake answers only the page numbers it has.
  this->fake.on("GET", "/api/v1/orders", [](const zt_testing::RecordedRequest& r) {
    if (r.query.starts_with("currentPage=1&pageSize=1000&")) return FakeReply::json(futures_orders_page("1", "2"));
    if (r.query.starts_with("currentPage=2&pageSize=1000&")) return FakeReply::json(futures_orders_page("2", "2"));
    return kucoin_error("400100", "Parameter error");
  });
  const std::size_t before = this->fake.count();
  auto all = zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(all.has_value()) << all.error().debug();
  // One page of stops, then two of orders, twice: a walk of several pages is whole only as a second lists every
  // order of the first again, whatever total the pages tell.
  EXPECT_EQ(this->fake.count(), before + 5);
  EXPECT_EQ(this->last_to("/api/v1/stopOrders").target, "/api/v1/stopOrders?currentPage=1&pageSize=1000");
  EXPECT_EQ(this->fake.last().target, "/api/v1/orders?currentPage=2&pageSize=1000&status=active");
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ(all->at(2).exchange_order_id.value, "5cdfc138b21023a909e5ad52");

  // A venue that does not move on to the page asked for would be read for ever: an error, not a list.
  this->fake.serve("GET", "/api/v1/orders", futures_orders_page("1", "2"));
  EXPECT_EQ(message_of(zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt))),
            "Paging stopped after 2 pages: the exchange named the cursor 2 again");
}

TYPED_TEST(KucoinFutures, ListsActiveOrders) {
  using M = TypeParam;
  auto client = make_client<typename TestFixture::Client>(this->fake);
  this->fake.serve("GET", "/api/v1/orders", fixture("http_get_api_v1_orders_futures.json"));
  auto orders = zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  EXPECT_EQ(this->last_to("/api/v1/orders").target, "/api/v1/orders?currentPage=1&pageSize=1000&status=active");
  ASSERT_EQ(orders->size(), 2u);
  const auto& first = orders->front();
  EXPECT_EQ(first.exchange_order_id.value, "5cdfc138b21023a909e5ad55");
  EXPECT_EQ(first.client_order_id.value, "5ce24c16b210233c36ee321d");
  EXPECT_EQ(first.symbol, "XBTUSDTM");
  EXPECT_EQ(first.price, 3600.0);  // sent as text
  EXPECT_EQ(first.is_reduce_only, true);
  EXPECT_EQ(first.exchange, M::kExchange);
  EXPECT_EQ(orders->back().client_order_id.value, "");
  EXPECT_EQ(orders->back().time_in_force, entities::TimeInForce::IOC);

  const entities::ExtraParams extra{
      {"side", "buy"}, {"currentPage", "2"}, {"status", "done"}, {"startAt", "1"}, {"endAt", "2"}, {"start_at", "3"}};
  ASSERT_TRUE(zt_core::block_on(client->get_open_orders(this->btc(), extra)).has_value());
  EXPECT_EQ(this->last_to("/api/v1/orders").target,
            "/api/v1/orders?currentPage=1&endAt=2&pageSize=1000&side=buy&startAt=1&status=active&symbol=" +
                std::string{M::kContract});
  // The stops take the same filters but no status: their list holds the untriggered ones only.
  EXPECT_EQ(this->last_to("/api/v1/stopOrders").target,
            "/api/v1/stopOrders?currentPage=1&endAt=2&pageSize=1000&side=buy&startAt=1&symbol=" +
                std::string{M::kContract});

  this->fake.serve("GET", "/api/v1/orders",
                   R"({"code":"200000","data":{"currentPage":1,"pageSize":50,"totalNum":0,"totalPage":0,"items":{}}})");
  auto unreadable = zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_NE(exchange_error(unreadable), nullptr);
  EXPECT_TRUE(exchange_error(unreadable)->message.starts_with("Unable to parse order: "));
}

// KuCoin lists the stops waiting on their trigger apart from the orders ("Get Untriggered Stop Order List",
// whose records carry null where the order list has values): they join the open orders as the stops they are.
TYPED_TEST(KucoinFutures, ListsUntriggeredStopsWithTheOrders) {
  using M = TypeParam;
  auto client = make_client<typename TestFixture::Client>(this->fake);
  this->fake.serve("GET", "/api/v1/orders", std::string{TestFixture::kNoStops});
  this->fake.serve("GET", "/api/v1/stopOrders", fixture("http_get_api_v1_stopOrders_futures.json"));
  auto orders = zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  ASSERT_EQ(orders->size(), 2u);
  const auto& limit = orders->front();
  EXPECT_EQ(limit.exchange_order_id.value, "622076e79f12700001f84138");
  EXPECT_EQ(limit.order_type, entities::OrderType::stop_limit(entities::Direction::Down, 3000));
  EXPECT_EQ(limit.price, 32000.0);
  EXPECT_EQ(limit.side, entities::OrderSide::Sell);
  EXPECT_EQ(limit.exchange, M::kExchange);
  EXPECT_EQ(orders->back().order_type, entities::OrderType::stop_market(entities::Direction::Up, 40000));
  EXPECT_EQ(orders->back().client_order_id.value, "stop-2");

  // A stop that names no direction cannot be listed as one: it is left out, named, and the other stop stays.
  std::string undirected = fixture("http_get_api_v1_stopOrders_futures.json");
  undirected.replace(undirected.find(R"("stop": "down")"), 14, R"("stop": "")");
  this->fake.serve("GET", "/api/v1/stopOrders", undirected);
  zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
  auto rest = zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(rest.has_value()) << rest.error().debug();
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ(rest->front().client_order_id.value, "stop-2");
  const auto warned = capture.sink().texts();
  ASSERT_EQ(warned.size(), 1u) << testing::PrintToString(warned);
  EXPECT_NE(warned[0].find(R"(Open order "622076e79f12700001f84138" of )"), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find(R"( left out: The stop order 622076e79f12700001f84138 names no direction)"),
            std::string::npos)
      << warned[0];
}

TYPED_TEST(KucoinFutures, ReadsTheAccountOverviewCoinByCoin) {
  using M = TypeParam;
  auto client = make_client<typename TestFixture::Client>(this->fake);
  this->fake.on("GET", "/api/v1/account-overview", [](const RecordedRequest& request) {
    if (request.query.find("currency=ETH") != std::string::npos) return kucoin_error("300000", "no ETH account");
    return FakeReply::json(fixture("http_get_api_v1_account_overview.json"));
  });
  const std::size_t before = this->fake.count();
  auto whole = zt_core::block_on(client->get_account_balance(std::nullopt, entities::ExtraParams{{"currency", "ETH"}}));
  ASSERT_TRUE(whole.has_value()) << whole.error().debug();
  EXPECT_EQ(this->fake.last().target, "/api/v1/account-overview?type=trade");
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_EQ(whole->front(), (entities::UnifiedBalance{.exchange = M::kExchange,
                                                      .coin = "USDT",
                                                      .wallet_balance = 100.5,
                                                      .available_balance = 80,
                                                      .initial_margin = std::nullopt,
                                                      .margin_balance = 100.5,
                                                      .maintenance_margin = std::nullopt}));

  auto coins = zt_core::block_on(client->get_account_balance(std::vector<std::string>{"USDT", "XBT"}, std::nullopt));
  ASSERT_TRUE(coins.has_value());
  EXPECT_EQ(coins->size(), 2u);
  const auto requests = this->fake.requests();
  EXPECT_EQ(requests[requests.size() - 2].query, "currency=USDT&type=trade");
  EXPECT_EQ(requests.back().query, "currency=XBT&type=trade");

  EXPECT_TRUE(zt_core::block_on(client->get_account_balance(std::vector<std::string>{}, std::nullopt))->empty());
  EXPECT_EQ(this->fake.count(), before + 3);

  // The second coin fails: no balance is answered and the third is never asked.
  auto failed = zt_core::block_on(
      client->get_account_balance(std::vector<std::string>{"USDT", "ETH", "XBT"}, std::nullopt));
  ASSERT_NE(exchange_error(failed), nullptr);
  EXPECT_EQ(exchange_error(failed)->code, 300000);
  EXPECT_EQ(this->fake.count(), before + 5);
}

TYPED_TEST(KucoinFutures, ReadsTheFundingRateFromTheContract) {
  using M = TypeParam;
  auto client = make_client<typename TestFixture::Client>(this->fake);
  const std::string path = "/api/v1/contracts/" + std::string{M::kContract};
  std::string contract = fixture("http_get_api_v1_contracts_xbtusdtm.json");
  this->fake.on("GET", path, [&contract](const auto&) { return FakeReply::json(contract); });
  auto rate = zt_core::block_on(client->get_funding_rate(this->btc()));
  ASSERT_TRUE(rate.has_value()) << rate.error().debug();
  EXPECT_EQ(this->fake.last().target, path);
  EXPECT_EQ(rate->symbol, this->btc());
  EXPECT_EQ(rate->funding_rate, 0.0001);
  EXPECT_EQ(rate->mark_price, 42500.5);
  EXPECT_EQ(rate->index_price, 42499.0);
  EXPECT_EQ(rate->exchange, M::kExchange);
  EXPECT_EQ(rate->next_funding_time.time_since_epoch(), std::chrono::milliseconds{1702540800000});

  const auto replace = [&contract](std::string_view from, std::string_view to) {
    contract.replace(contract.find(from), from.size(), to);
  };
  replace(R"("fundingFeeRate": 0.0001)", R"("fundingFeeRate": "UNKNOWN")");
  replace(R"("nextFundingRateTime": 1702540800000)", R"("nextFundingRateTime": null)");
  const auto before = std::chrono::system_clock::now();
  auto unknown = zt_core::block_on(client->get_funding_rate(this->btc()));
  ASSERT_TRUE(unknown.has_value()) << unknown.error().debug();
  EXPECT_EQ(unknown->funding_rate, 0.0);
  EXPECT_GE(unknown->next_funding_time, before);

  // A time no date-time can hold is an unreadable reply, not "now".
  replace(R"("nextFundingRateTime": null)", R"("nextFundingRateTime": "INF")");
  auto beyond = zt_core::block_on(client->get_funding_rate(this->btc()));
  ASSERT_NE(exchange_error(beyond), nullptr);
  EXPECT_EQ(exchange_error(beyond)->kind(), ExchangeErrorKind::ParsingError);
  EXPECT_TRUE(exchange_error(beyond)->message.starts_with(M::kFundingPrefix)) << exchange_error(beyond)->message;

  replace(R"("fundingFeeRate": "UNKNOWN",)", "");
  auto missing = zt_core::block_on(client->get_funding_rate(this->btc()));
  ASSERT_NE(exchange_error(missing), nullptr);
  EXPECT_TRUE(exchange_error(missing)->message.starts_with(M::kFundingPrefix));
  EXPECT_NE(exchange_error(missing)->message.find("funding_fee_rate"), std::string::npos);
}

TYPED_TEST(KucoinFutures, RefusesWhatTheMarketDoesNotOfferWithoutARequest) {
  using M = TypeParam;
  auto client = make_client<typename TestFixture::Client>(this->fake);
  const std::size_t sent = this->fake.count();
  const std::string name{M::kName};
  EXPECT_EQ(message_of(zt_core::block_on(client->get_open_positions(std::nullopt, std::nullopt))),
            std::string{M::kText} + " API does not support get open positions yet!");
  EXPECT_EQ(message_of(zt_core::block_on(client->replace_order({}))), name + " does not support replace_order");
  EXPECT_EQ(message_of(zt_core::block_on(client->place_batch_order({}))),
            name + " has yet to implement place_batch_order");
  EXPECT_EQ(message_of(zt_core::block_on(client->cancel_batch_order({}))),
            name + " has yet to implement cancel_batch_order");
  EXPECT_EQ(message_of(zt_core::block_on(client->replace_batch_order({}))),
            name + " has yet to implement replace_batch_order");
  EXPECT_EQ(this->fake.count(), sent);
}

TYPED_TEST(KucoinFutures, TradesThroughTheFactory) {
  using M = TypeParam;
  this->fake.serve("GET", std::string{kContracts}, fixture("http_get_api_v1_contracts_active.json"));
  this->fake.serve("POST", "/api/v1/orders", fixture("http_post_api_v1_orders_futures.json"));
  auto credentials = entities::ExchangeCredentials::from_exchange_public(
      M::kExchange, Environment::Mainnet, std::string{kKey}, std::string{kSecret}, std::string{kPassphrase});
  auto rest = zt_core::block_on(
      zt_exchanges::client::Client::unified_rest_client(credentials, zt_core::cache::make_shared_cache(100)));
  ASSERT_TRUE(rest.has_value()) << rest.error().debug();
  EXPECT_EQ((*rest)->exchange(), M::kExchange);
  EXPECT_EQ((*rest)->client_id(), M::kClientId);

  auto request = order(this->btc(), 1);
  request.client_order_id = entities::ClientOrderId{"mine"};
  auto placed = zt_core::block_on((*rest)->unified_create_order(request));
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  EXPECT_EQ(placed->exchange, M::kExchange);
  EXPECT_EQ(placed->exchange_order_id.value, "5cdfc138b21023a909e5ad55");
  EXPECT_EQ(placed->client_order_id.value, "mine");
  EXPECT_EQ(zt_core::json::to_string(placed->orig), R"({"order_id":"5cdfc138b21023a909e5ad55"})");

  request.extra_params.reset();
  auto refused = zt_core::block_on((*rest)->unified_create_order(request));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "An error occurred while calling the exchange's rest API: Leverage must be specified ");
}

}  // namespace
}  // namespace kucoin_futures_test
