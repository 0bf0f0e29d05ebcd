// What only the KuCoin coin-margined futures client does: orders given in contracts and found under the pair's
// contract symbol (BTC/USD trades XBTUSDM), stops sent with their trigger, the CONT bounds, the contract
// conversion, and no order book.
#include <gtest/gtest.h>

#include "kucoin/futures/fake_futures.hpp"
#include "zt_exchanges/kucoin/inverse/rest/client.hpp"

namespace kucoin_inverse_test {
namespace {

using namespace kucoin_futures_test;
using entities::ClientOrderId;
using entities::CurrencyPair;
using entities::Direction;
using entities::OrderType;
using entities::TimeInForce;
using Client = zt_exchanges::kucoin::inverse::rest::Client;

const CurrencyPair kBtc = CurrencyPair::make("BTC", "USD");

TEST(KucoinInverseContracts, KeepKucoinsCurrenciesAndCountContracts) {
  FakeKucoin fake;
  auto client = make_client<Client>(fake);
  const auto& btc = client->unified_symbol_info().at("XBTUSDM");
  EXPECT_EQ(btc.symbol, CurrencyPair::make("XBT", "USD"));
  EXPECT_EQ(btc.exchange, entities::Exchange::KucoinInverse);
  EXPECT_EQ(btc.qty_step, 1.0);
  EXPECT_EQ(btc.tick_size, 0.5);
  EXPECT_EQ(btc.min_qty, 1.0);
  EXPECT_EQ(btc.max_qty, 10000000.0);
  EXPECT_EQ(btc.quanto_multiplier, 1.0);  // |-1|
}

TEST(KucoinInversePlaceOrder, TradesThePairsContractWithItsTrigger) {
  FakeKucoin fake;
  auto client = make_client<Client>(fake);
  fake.serve("POST", "/api/v1/orders", fixture("http_post_api_v1_orders_futures.json"));
  const auto with = [](entities::OrderRequest request, auto change) {
    request.client_order_id = ClientOrderId{"c"};
    change(request);
    return request;
  };
  const auto same = [](entities::OrderRequest&) {};
  struct Case {
    std::string_view name;
    entities::OrderRequest request;
    std::string_view body;
  };
  const Case cases[] = {
      {"BTC/USD is XBTUSDM, the quantity is contracts", with(order(kBtc, 3, OrderType::market()), same),
       R"({"clientOid":"c","leverage":"5","side":"buy","size":3,"symbol":"XBTUSDM","type":"market"})"},
      {"XBT/USD names the same contract", with(order(CurrencyPair::make("XBT", "USD"), 1), same),
       R"({"clientOid":"c","leverage":"5","price":"30000.5","side":"buy","size":1,"symbol":"XBTUSDM",)"
       R"("timeInForce":"GTC","type":"limit"})"},
      {"stop market keeps its trigger", with(order(kBtc, 1, OrderType::stop_market(Direction::Down, 29000)), same),
       R"({"clientOid":"c","leverage":"5","side":"buy","size":1,"stop":"down","stopPrice":"29000",)"
       R"("stopPriceType":"MP","symbol":"XBTUSDM","type":"market"})"},
      {"stop limit keeps its price", with(order(kBtc, 1, OrderType::stop_limit(Direction::Up, 31000), 31100), same),
       R"({"clientOid":"c","leverage":"5","price":"31100","side":"buy","size":1,"stop":"up","stopPrice":"31000",)"
       R"("stopPriceType":"IP","symbol":"XBTUSDM","timeInForce":"GTC","type":"limit"})"},
      // KuCoin's "size" is an integer: a part of a contract is cut off, never sent as 2.7.
      {"whole contracts", with(order(kBtc, 2.7, OrderType::market()), same),
       R"({"clientOid":"c","leverage":"5","side":"buy","size":2,"symbol":"XBTUSDM","type":"market"})"},
      {"PostOnly time in force", with(order(kBtc, 10000000), [](auto& r) { r.time_in_force = TimeInForce::PostOnly; }),
       R"({"clientOid":"c","leverage":"5","postOnly":true,"price":"30000.5","side":"buy","size":10000000,)"
       R"("symbol":"XBTUSDM","type":"limit"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto placed = zt_core::block_on(client->place_order(c.request));
    ASSERT_TRUE(placed.has_value()) << placed.error().debug();
    EXPECT_EQ(fake.last().body, c.body);
    EXPECT_EQ(placed->exchange, entities::Exchange::KucoinInverse);
  }
}

TEST(KucoinInversePlaceOrder, RefusesBeforeSending) {
  FakeKucoin fake;
  auto client = make_client<Client>(fake);
  const std::size_t sent = fake.count();
  auto fok = order(kBtc, 1);
  fok.time_in_force = TimeInForce::FOK;
  struct Case {
    entities::OrderRequest request;
    std::string_view message;
  };
  const Case cases[] = {
      {order(CurrencyPair::make("ETH", "USD"), 1),
       R"(This currency pair is invalid: CurrencyPair { base: "ETH", quote: "USD" })"},
      {order(kBtc, 0.5), "The CONT amount is invalid: 0.5, CONT amount must be greater: 1.0"},
      {order(kBtc, 10000001), "The CONT amount is invalid: 10000001.0, CONT amount must be greater: 1.0"},
      {fok, "KucoinInverse cannot place a FOK order: KuCoin futures orders are GTC, IOC or post-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(message_of(zt_core::block_on(client->place_order(c.request))), c.message);
  }
  EXPECT_EQ(fake.count(), sent);
}

TEST(KucoinInverseQueries, ListContractsAsSentAndRefuseTheBook) {
  FakeKucoin fake;
  auto client = make_client<Client>(fake);
  fake.serve("GET", "/api/v1/orders", fixture("http_get_api_v1_orders_futures.json"));
  fake.serve("GET", "/api/v1/stopOrders", fixture("http_get_api_v1_stopOrders_futures.json"));
  auto orders = zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  ASSERT_EQ(orders->size(), 4u);
  EXPECT_EQ(orders->front().quantity, 20.0);
  EXPECT_EQ(orders->at(2).quantity, 2.0);  // an untriggered stop, in contracts too

  const std::size_t sent = fake.count();
  EXPECT_EQ(message_of(zt_core::block_on(client->get_order_book_snapshot(kBtc, std::nullopt))),
            "KucoinInverse does not support get_order_book_snapshot");
  EXPECT_EQ(fake.count(), sent);
}

}  // namespace
}  // namespace kucoin_inverse_test
