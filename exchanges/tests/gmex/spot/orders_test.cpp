// Orders on the GMEX spot client: the order body as sent, the checks that refuse a request before anything is
// sent, the placed and cancelled orders it answers with, the open orders, and GMEX's refusals (a non-zero code)
// as errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gmex/spot/fake_gmex.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/log.hpp"

namespace gmex_spot_test {
namespace {

using namespace zt_core::domain::exchanges::entities;

// A good-till-cancelled limit buy of 0.5 BTC/USDT at 100 with client order id "X".
OrderRequest limit_buy(double quantity = 0.5) {
  return OrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                      .side = OrderSide::Buy,
                      .order_type = OrderType::limit(),
                      .time_in_force = TimeInForce::GTC,
                      .quantity = quantity,
                      .client_order_id = ClientOrderId{"X"},
                      .price = 100};
}

template <class F>
OrderRequest with(F change, OrderRequest request = limit_buy()) {
  change(request);
  return request;
}

class GmexSpotOrders : public ::testing::Test {
 protected:
  GmexSpotOrders() {
    fake_.serve_all();
    client_ = make_client(fake_);
  }

  // The body sent for `request`, or "!" and the error (noting a request sent in spite of a refusal).
  std::string place(const OrderRequest& request) {
    const std::size_t before = fake_.count();
    auto order = zt_core::block_on(client_->place_order(request));
    if (!order) return "!" + order.error().message() + (fake_.count() == before ? "" : " (but a request was sent)");
    EXPECT_EQ(fake_.last().method, "POST");
    EXPECT_EQ(fake_.last().target, kPlacePath);
    return fake_.last().body;
  }

  std::string cancel(const CancelOrderRequest& request) {
    const std::size_t before = fake_.count();
    auto order = zt_core::block_on(client_->cancel_order(request));
    if (!order) return "!" + order.error().message() + (fake_.count() == before ? "" : " (but a request was sent)");
    EXPECT_EQ(fake_.last().target, kCancelPath);
    return fake_.last().body;
  }

  FakeGmex fake_;
  std::shared_ptr<const gmex_spot::Client> client_;
};

std::string body(std::string_view price, std::string_view amount, std::string_view direction, std::string_view symbol,
                 int type, std::string_view id = "X") {
  return R"({"trigger_price":")" + std::string{price} + R"(","entrust_price":")" + std::string{price} +
         R"(","amount":")" + std::string{amount} + R"(","direction":")" + std::string{direction} + R"(","total":")" +
         std::string{amount} + R"(","symbol":")" + std::string{symbol} + R"(","type":)" + std::to_string(type) +
         R"(,"client_order_id":")" + std::string{id} + R"("})";
}

TEST_F(GmexSpotOrders, BuildsTheOrderBody) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  const Case cases[] = {
      {"limit buy", limit_buy(), body("100", "0.5", "buy", "BTC/USDT", 1)},
      {"market sell", with([](auto& r) { r.order_type = OrderType::market(), r.side = OrderSide::Sell; }),
       body("100", "0.5", "sell", "BTC/USDT", 2)},
      // The quote coin's places are those its prices are counted in ("tick_size" 0.01), not those of the base
      // coin's "min_qty" (0.001), which would send the worth to a tenth of a cent: 2469.181.
      {"market buy in the quote coin, cut to the places of the tick",
       with([](auto& r) { r.order_type = OrderType::market(), r.quantity = 0.123456, r.price = 20000.5; }),
       body("20000.5", "2469.18", "buy", "BTC/USDT", 2)},
      {"market buy below the minimum is still sent",
       with([](auto& r) { r.order_type = OrderType::market(), r.quantity = 0.0001; }),
       body("100", "0.01", "buy", "BTC/USDT", 2)},
      {"cut toward zero", limit_buy(0.12345), body("100", "0.123", "buy", "BTC/USDT", 1)},
      {"the minimum itself", limit_buy(0.001), body("100", "0.001", "buy", "BTC/USDT", 1)},
      {"post-only limit", with([](auto& r) { r.post_only = true, r.price = 0.1; }),
       body("0.1", "0.5", "buy", "BTC/USDT", 4)},
      {"post-only has no market form", with([](auto& r) { r.post_only = true, r.order_type = OrderType::market(); }),
       body("100", "50", "buy", "BTC/USDT", 2)},
      {"another market's minimum",
       with([](auto& r) { r.currency_pair = CurrencyPair::make("ETH", "USDT"), r.quantity = 1.239, r.price = 1e-7; }),
       body("0.0000001", "1.23", "buy", "ETH/USDT", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST_F(GmexSpotOrders, RefusesBeforeSending) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string message;
  };
  const Case cases[] = {
      {"below the minimum", limit_buy(0.0005),
       "The quantity is invalid: 0.0005, quantity must be within: 0.001, and: inf"},
      {"market sell below the minimum", with([](auto& r) { r.order_type = OrderType::market(), r.side = OrderSide::Sell, r.quantity = 1e-5; }),
       "The quantity is invalid: 1e-5, quantity must be within: 0.001, and: inf"},
      {"NaN quantity", limit_buy(nan), "The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {"infinite quantity", limit_buy(inf),
       "The quantity is invalid: inf, quantity must be finite and greater than: 0.0"},
      {"limit at an infinite price", with([](auto& r) { r.price = inf; }),
       "The price is invalid: inf, price must be finite"},
      {"limit at a NaN price", with([](auto& r) { r.price = nan; }), "The price is invalid: NaN, price must be finite"},
      {"market buy at an infinite price", with([](auto& r) { r.order_type = OrderType::market(), r.price = inf; }),
       "The price is invalid: inf, price must be finite"},
      {"market buy of NaN", with([](auto& r) { r.order_type = OrderType::market(), r.quantity = nan; }),
       "The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {"market buy of nothing", with([](auto& r) { r.order_type = OrderType::market(), r.quantity = 0; }),
       "The quantity is invalid: 0.0, quantity must be finite and greater than: 0.0"},
      {"stop limit", with([](auto& r) { r.order_type = OrderType::stop_limit(Direction::Up, 110); }),
       "not implemented: unimplemented order type in gmex spot"},
      {"limit maker", with([](auto& r) { r.order_type = OrderType::of(OrderTypeKind::LimitMaker); }),
       "not implemented: unimplemented order type in gmex spot"},
      {"stop market below the minimum gets the quantity message",
       with([](auto& r) { r.order_type = OrderType::stop_market(Direction::Down, 90), r.quantity = 0.0001; }),
       "The quantity is invalid: 0.0001, quantity must be within: 0.001, and: inf"},
      {"a pair of the second coin", with([](auto& r) { r.currency_pair = CurrencyPair::make("DOGE", "BTC"); }),
       R"(This currency pair is invalid: CurrencyPair { base: "DOGE", quote: "BTC" })"},
      {"a pair without quote", with([](auto& r) { r.currency_pair = CurrencyPair::make("BTC", ""); }),
       R"(This currency pair is invalid: CurrencyPair { base: "BTC", quote: "" })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), "!" + c.message);
  }
  EXPECT_EQ(fake_.count(), 1u);  // the market list alone
}

// The lot is a unit in the market's last "qty_decimals" place, whatever the decimals of its "min_qty": a least size
// of 1 BTC still trades in lots of 0.001, and a market with no least size refuses only what cuts to nothing.
TEST_F(GmexSpotOrders, TheLotComesFromTheQuantityDecimalsNotFromTheMinimum) {
  FakeGmex fake;
  auto list = fixture(kMarketList);
  const auto replace = [&](std::string_view from, std::string_view to) { list.replace(list.find(from), from.size(), to); };
  replace(R"("min_qty": "0.001")", R"("min_qty": "1")");
  replace(R"("min_qty": 0.01)", R"("min_qty": 0)");
  fake.serve("GET", kMarketListPath, list);
  fake.serve("POST", kPlacePath, fixture(kPlaced));
  auto client = make_client(fake);
  const auto sent = [&](OrderRequest request) -> std::string {
    auto placed = zt_core::block_on(client->place_order(std::move(request)));
    if (!placed) return "!" + placed.error().message();
    const auto body = zt_core::json::from_str<zt_core::json::Value>(fake.last().body);
    return body->find("amount")->as_string();
  };
  EXPECT_EQ(sent(limit_buy(2.9)), "2.9");
  EXPECT_EQ(sent(limit_buy(1.23456)), "1.234");
  EXPECT_EQ(sent(limit_buy(0.9999)), "!The quantity is invalid: 0.9999, quantity must be within: 1.0, and: inf");
  const auto eth = [](double quantity) {
    return with([quantity](auto& r) { r.currency_pair = CurrencyPair::make("ETH", "USDT"), r.quantity = quantity; });
  };
  EXPECT_EQ(sent(eth(0.5)), "0.5");
  EXPECT_EQ(sent(eth(0.009)),
            "!The quantity is invalid: 0.009, cut toward zero to the lot step 0.01 it is 0.0, quantity must be within: "
            "0.0, and: inf");
}

TEST_F(GmexSpotOrders, APlacedOrderCarriesTheIdItWasSentWith) {
  zt_core::log::ScopedCapture capture{std::string{gmex_spot::client::kLogTarget}, zt_core::log::Level::Debug};
  auto placed = zt_core::block_on(client_->place_order(limit_buy(0.12345)));
  ASSERT_TRUE(placed.has_value()) << placed.error().debug();
  EXPECT_EQ(placed->exchange_order_id.value, "");
  EXPECT_EQ(placed->client_order_id.value, "X");
  EXPECT_EQ(placed->symbol, "BTC/USDT");
  EXPECT_EQ(placed->side, OrderSide::Buy);
  EXPECT_EQ(placed->order_type, OrderType::limit());
  EXPECT_EQ(placed->time_in_force, TimeInForce::GTC);
  EXPECT_EQ(placed->price, 100);
  EXPECT_EQ(placed->quantity, 0.12345);  // as asked, not as cut
  EXPECT_EQ(placed->is_reduce_only, false);
  EXPECT_EQ(placed->exchange, Exchange::GmexSpot);
  EXPECT_EQ(placed->orig.code, 0u);
  EXPECT_EQ(zt_core::json::to_string(placed->orig.data), R"({"order_no":"E6934580711200"})");
  EXPECT_TRUE(capture.sink().contains("Raw response from [place_order]: status: 200"));

  // Without an id one is made, sent, and answered.
  auto made = zt_core::block_on(client_->place_order(with([](auto& r) { r.client_order_id.reset(); })));
  ASSERT_TRUE(made.has_value());
  const auto body = zt_core::json::from_str<zt_core::json::Value>(fake_.last().body);
  ASSERT_TRUE(body.has_value());
  const auto* sent = body->find("client_order_id");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->as_string().size(), 28u);
  EXPECT_EQ(made->client_order_id.value, sent->as_string());
}

TEST_F(GmexSpotOrders, GmexRefusalsAreErrors) {
  fake_.serve("POST", kPlacePath, fixture(kRefused));
  fake_.serve("POST", kCancelPath, R"({"code":30021,"message":"Order does not exist","data":null})");
  fake_.serve("GET", kOpenOrdersPath, R"({"code":10005,"message":"Too many requests","data":null})");
  const auto error_of = [](const auto& result) {
    if (result) return std::string{"ok"};
    const ExchangeError* e = exchange_error(result.error());
    if (e == nullptr) return "plain: " + result.error().message();
    return std::string{e->kind() == ExchangeErrorKind::Unknown ? "Unknown " : "other "} +
           std::to_string(e->code.value_or(-1)) + " " + e->message;
  };
  EXPECT_EQ(error_of(zt_core::block_on(client_->place_order(limit_buy()))), "Unknown 30017 Insufficient balance");
  EXPECT_EQ(error_of(zt_core::block_on(client_->cancel_order(
                CancelOrderRequest{.order_id = ClientOrderId{"c-1"}}))),
            "Unknown 30021 Order does not exist");
  EXPECT_EQ(error_of(zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt))),
            "Unknown 10005 Too many requests");

  fake_.serve("POST", kPlacePath, R"({"code":0,"message":"success"})");
  auto unreadable = zt_core::block_on(client_->place_order(limit_buy()));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(exchange_error(unreadable.error())->kind(), ExchangeErrorKind::ParsingError);
  EXPECT_TRUE(exchange_error(unreadable.error())->message.starts_with("Unable to parse order: ")) << unreadable.error().message();
}

TEST_F(GmexSpotOrders, BuildsTheCancelBody) {
  const auto by_exchange_id = [](std::optional<ExtraParams> extra) {
    return CancelOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                              .order_id = ExchangeOrderId{"12345"},
                              .extra_params = std::move(extra)};
  };
  const std::string buy = R"({"entrust_id":"12345","entrust_type":1,"symbol":"BTC/USDT"})";
  const std::string sell = R"({"entrust_id":"12345","entrust_type":2,"symbol":"BTC/USDT"})";
  struct Case {
    std::string name;
    CancelOrderRequest request;
    std::string expected;
  };
  const Case cases[] = {
      {"no extra parameters", by_exchange_id(std::nullopt), buy},
      {"no side", by_exchange_id(ExtraParams{{"note", "x"}}), buy},
      {"SELL", by_exchange_id(ExtraParams{{"side", "SELL"}}), sell},
      {"Buy", by_exchange_id(ExtraParams{{"side", "Buy"}}), buy},
      {"BUY", by_exchange_id(ExtraParams{{"side", "BUY"}}), buy},
      {"empty side", by_exchange_id(ExtraParams{{"side", ""}}), sell},
      {"client id, whatever else is given",
       CancelOrderRequest{.currency_pair = CurrencyPair::make("ETH", "USDT"),
                          .order_id = ClientOrderId{"c-1"},
                          .extra_params = ExtraParams{{"side", "sell"}}},
       R"({"client_order_id":"c-1"})"},
      {"client id without pair", CancelOrderRequest{.order_id = ClientOrderId{"c-1"}}, R"({"client_order_id":"c-1"})"},
      {"exchange id without pair", CancelOrderRequest{.order_id = ExchangeOrderId{"12345"}}, "!Symbol is required!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cancel(c.request), c.expected);
  }
}

TEST_F(GmexSpotOrders, ACancelledOrderKeepsItsIdUnderItsKind) {
  auto by_exchange = zt_core::block_on(client_->cancel_order(
      CancelOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = ExchangeOrderId{"12345"}}));
  ASSERT_TRUE(by_exchange.has_value()) << by_exchange.error().debug();
  EXPECT_EQ(by_exchange->exchange_order_id.value, "12345");
  EXPECT_EQ(by_exchange->client_order_id.value, "");
  EXPECT_EQ(by_exchange->exchange, Exchange::GmexSpot);
  EXPECT_EQ(by_exchange->symbol, std::nullopt);
  EXPECT_EQ(by_exchange->side, std::nullopt);
  EXPECT_EQ(by_exchange->price, std::nullopt);
  EXPECT_EQ(by_exchange->orig.message, "success");
  EXPECT_TRUE(by_exchange->orig.data.is_null());

  auto by_client = zt_core::block_on(client_->cancel_order(CancelOrderRequest{.order_id = ClientOrderId{"c-1"}}));
  ASSERT_TRUE(by_client.has_value());
  EXPECT_EQ(by_client->exchange_order_id.value, "");
  EXPECT_EQ(by_client->client_order_id.value, "c-1");
}

TEST_F(GmexSpotOrders, ListsOpenOrders) {
  auto all = zt_core::block_on(client_->get_open_orders(std::nullopt, ExtraParams{{"page", "2"}}));
  ASSERT_TRUE(all.has_value()) << all.error().debug();
  // The first page is asked for with no query (the extra parameters are not sent), the next by its number; it
  // comes back empty and ends the list.
  const auto sent = fake_.requests();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2].method, "GET");
  EXPECT_EQ(sent[sent.size() - 2].target, kOpenOrdersPath);
  EXPECT_EQ(sent.back().target, std::string{kOpenOrdersPath} + "?page=2");
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].exchange_order_id.value, "98765");
  EXPECT_EQ((*all)[1].exchange_order_id.value, "98766");
  EXPECT_EQ((*all)[1].side, OrderSide::Sell);
  EXPECT_EQ((*all)[1].order_type, OrderType::market());
  EXPECT_EQ((*all)[1].client_order_id.value, "");
  EXPECT_EQ((*all)[1].orig.surplus_amount, 1000.5);

  auto pair = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(fake_.last().target, std::string{kOpenOrdersPath} + "?page=2&symbol=BTC/USDT");

  fake_.serve("GET", kOpenOrdersPath, R"({"code":0,"message":"success","data":{"current_page":1,"data":[]}})");
  auto none = zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->read().empty());

  // An order of a side code GMEX does not document, and one whose price does not read, are each left out with one
  // warning naming it; a page of such orders alone is still a page, so the next one is asked for.
  auto reply = fixture(kOpenOrders);
  reply.replace(reply.find(R"("entrust_type": 1)"), 17, R"("entrust_type": 3)");
  reply.replace(reply.find(R"("entrust_price": 0)"), 18, R"("entrust_price": "x")");
  fake_.serve("GET", kOpenOrdersPath, reply);
  {
    zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
    const std::size_t before = fake_.count();
    auto rest = zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(rest.has_value()) << rest.error().debug();
    EXPECT_TRUE(rest->read().empty());
    // The pages tell no total: the walk is made twice, the second showing that the list did not move.
    EXPECT_EQ(fake_.count() - before, 4u);
    const auto warned = capture.sink().texts();
    ASSERT_EQ(warned.size(), 3u) << testing::PrintToString(warned);
    // The price is read with the page (by each walk), the side when the order is converted.
    EXPECT_NE(warned[0].find(R"(Open order "98766" of "ETH/USDT" left out: its "entrust_price" does not read)"),
              std::string::npos)
        << warned[0];
    EXPECT_NE(warned[2].find(R"(Open order "98765" of "BTC/USDT" left out: Invalid order side from gmex-wsserver: 3)"),
              std::string::npos)
        << warned[2];
  }

  fake_.serve("GET", kOpenOrdersPath, R"({"code":0,"message":"success","data":null})");
  auto unreadable = zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(exchange_error(unreadable.error())->message.starts_with("Unable to parse order: "));
}

}  // namespace
}  // namespace gmex_spot_test
