// Order identifiers, the client order id generator and the order requests' debug and JSON forms.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "domain/support.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/text/debug.hpp"

using namespace zt_core::domain::exchanges::entities;
namespace json = zt_core::json;
namespace utils = zt_core::utils;

namespace {

bool all_of(std::string_view text, bool (*pred)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), pred);
}
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <class B>
concept Buildable = requires(B builder) { std::move(builder).build(); };

}  // namespace

TEST(ClientOrderId, ShapeIsUuidTailMillisecondsAndRandomTail) {
  auto uuid = utils::parse_uuid("3f2b8c1e-9a4d-4e2f-8b1a-0123456789ab");
  ASSERT_TRUE(uuid.has_value());
  const auto now = std::chrono::sys_days{std::chrono::year{2024} / 3 / 29} + std::chrono::milliseconds{7};
  struct Case { Exchange exchange; std::string_view prefix; };
  const Case cases[] = {
      {Exchange::GateIoSpot, ""}, {Exchange::GateIoLinear, ""}, {Exchange::GateIoInverse, ""},
      {Exchange::GateIoOption, ""}, {Exchange::GateIoSpotMargin, ""}, {Exchange::BybitLinear, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{debug_name(c.exchange)});
    auto id = ClientOrderId::construct(*uuid, c.exchange, now);
    ASSERT_TRUE(id.has_value());
    const std::string& text = id->value;
    ASSERT_EQ(text.size(), c.prefix.size() + 28);
    EXPECT_EQ(text.substr(0, c.prefix.size()), c.prefix);
    const std::string_view body = std::string_view{text}.substr(c.prefix.size());
    EXPECT_EQ(body.substr(0, 8), "456789ab");
    EXPECT_EQ(body.substr(8, 13), "1711670400007");
    EXPECT_TRUE(all_of(body.substr(21), is_alnum)) << body;
  }
  // From the real clock and a fresh UUID: the same shape, and two ids apart.
  auto a = ClientOrderId::construct(utils::new_uuid_v4(), Exchange::BinanceLinear);
  auto b = ClientOrderId::construct(utils::new_uuid_v4(), Exchange::BinanceLinear);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->value, b->value);
  ASSERT_EQ(a->value.size(), 28u);
  EXPECT_TRUE(all_of(std::string_view{a->value}.substr(0, 8), is_lower_hex));
  EXPECT_TRUE(all_of(std::string_view{a->value}.substr(8, 13), is_digit));
  EXPECT_TRUE(all_of(std::string_view{a->value}.substr(21), is_alnum));
}

TEST(ClientOrderId, ClockBeforeTheEpochGivesNoId) {
  const auto before = std::chrono::system_clock::time_point{} - std::chrono::milliseconds{1};
  auto id = ClientOrderId::construct(utils::new_uuid_v4(), Exchange::BybitLinear, before);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().message(), "cannot build a client order id");
  ASSERT_NE(id.error().cause(), nullptr);
}

TEST(ClientOrderIdBuilder, BuildsOnlyWhenComplete) {
  EXPECT_EQ(ClientOrderIdBuilder<>{}.id("c").separator("-").prefix("a").build(), "a-c");
  static_assert(Buildable<ClientOrderIdBuilder<Separator, Prefix, Id>>);
  static_assert(!Buildable<ClientOrderIdBuilder<Separator, Prefix, NoId>>);
  static_assert(!Buildable<ClientOrderIdBuilder<NoSeparator, Prefix, Id>>);
  static_assert(!Buildable<ClientOrderIdBuilder<>>);
}

TEST(OrderId, TextFormHidesTheVariantDebugFormShowsIt) {
  const OrderId by_exchange{ExchangeOrderId{"123"}};
  const OrderId by_client{ClientOrderId{"123"}};
  EXPECT_EQ(by_exchange.to_string(), "123");
  EXPECT_EQ(by_client.to_string(), "123");
  EXPECT_EQ(zt_core::text::debug(by_exchange), R"(Exchange(ExchangeOrderId("123")))");
  EXPECT_EQ(zt_core::text::debug(by_client), R"(Client(ClientOrderId("123")))");
  EXPECT_EQ(json::to_string(by_client), R"({"Client":"123"})");
  EXPECT_EQ(json::from_str<OrderId>(R"({"Exchange":"9"})"), OrderId{ExchangeOrderId{"9"}});
  EXPECT_EQ(fmt::format("{} {} {} {} {}", by_client, OrderSide::Sell, TimeInForce::PostOnly,
                        OrderType::stop_market(Direction::Up, 1.0), CurrencyPair::make("BTC", "USDT")),
            "123 Sell PostOnly StopMarket BTC/USDT");
}

TEST(OrderRequests, DebugFormsListFieldsInOrder) {
  ReplaceOrderRequest replace{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                              .side = OrderSide::Sell,
                              .quantity = 0.5,
                              .order_id = OrderId{ExchangeOrderId{"42"}},
                              .price = 100.0};
  EXPECT_EQ(zt_core::text::debug(replace),
            R"(ReplaceOrderRequest { currency_pair: CurrencyPair { base: "BTC", quote: "USDT" }, side: Sell, )"
            R"(quantity: 0.5, order_id: Exchange(ExchangeOrderId("42")), client_order_id: None, price: 100.0, )"
            R"(reduce_only: false, order_type: None, post_only: None, time_in_force: None, hedge_mode: false, )"
            R"(extra_params: None })");

  OrderRequest order{.currency_pair = CurrencyPair::make("ETH", "USDT"),
                     .side = OrderSide::Buy,
                     .order_type = OrderType::stop_market(Direction::Up, 2000.0),
                     .quantity = 1.0,
                     .client_order_id = ClientOrderId{"c-1"},
                     .price = 0.0,
                     .extra_params = ExtraParams{{"tpslMode", "partial"}, {"takeProfit", "2100"}}};
  EXPECT_EQ(zt_core::text::debug(order),
            R"(OrderRequest { currency_pair: CurrencyPair { base: "ETH", quote: "USDT" }, side: Buy, )"
            R"(order_type: StopMarket { trigger_direction: Up, trigger_price: 2000.0 }, time_in_force: GTC, )"
            R"(quantity: 1.0, client_order_id: Some(ClientOrderId("c-1")), price: 0.0, reduce_only: false, )"
            R"(post_only: false, hedge_mode: false, )"
            R"(extra_params: Some({"takeProfit": "2100", "tpslMode": "partial"}) })");

  const CancelOrderRequest cancel{.order_id = OrderId{ClientOrderId{"c-1"}}};
  EXPECT_EQ(zt_core::text::debug(cancel),
            R"(CancelOrderRequest { currency_pair: None, order_id: Client(ClientOrderId("c-1")), )"
            R"(extra_params: None })");
}

TEST(OrderRequests, JsonRoundTrip) {
  const OrderRequest order{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                           .side = OrderSide::Sell,
                           .order_type = OrderType::stop_limit(Direction::Down, 58'000.5),
                           .time_in_force = TimeInForce::PostOnly,
                           .quantity = 0.001,
                           .price = 57'999.0,
                           .reduce_only = true,
                           .extra_params = ExtraParams{{"stop_price", "58000.5"}}};
  const std::string text = json::to_string(order);
  EXPECT_EQ(text,
            R"({"currency_pair":"BTC/USDT","side":"Sell","order_type":{"StopLimit":{"trigger_direction":"Down",)"
            R"("trigger_price":58000.5}},"time_in_force":"PostOnly","quantity":0.001,"client_order_id":null,)"
            R"("price":57999.0,"reduce_only":true,"post_only":false,"hedge_mode":false,)"
            R"("extra_params":{"stop_price":"58000.5"}})");
  EXPECT_EQ(json::from_str<OrderRequest>(text), order);

  const ReplaceOrderRequest replace{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                                    .order_id = OrderId{ClientOrderId{"c-9"}},
                                    .order_type = OrderType::limit(),
                                    .post_only = true};
  EXPECT_EQ(json::from_str<ReplaceOrderRequest>(json::to_string(replace)), replace);
}
