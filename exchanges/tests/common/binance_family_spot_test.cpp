// The spot new-order query of the Binance-scheme venues: the bounds as inclusive limits, the bound each refusal
// names, and the query's keys and texts.
#include "zt_exchanges/common/binance_family_spot.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "zt_core/text/debug.hpp"

namespace {

using namespace zt_core::domain::exchanges::entities;
namespace family = zt_exchanges::common::binance_family;

constexpr family::SpotOrderLimits kLimits{.step = 0.005, .min_quantity = 0.01, .min_notional = 5, .max_notional = 100};
constexpr std::array<std::string_view, 2> kExtras{"stopPrice", "quoteOrderQty"};

OrderRequest request(OrderTypeKind kind, double quantity, double price) {
  OrderRequest r;
  r.currency_pair = CurrencyPair::make("MX", "USDT");
  r.side = OrderSide::Sell;
  r.order_type = OrderType::of(kind);
  r.quantity = quantity;
  r.price = price;
  return r;
}

std::string outcome(const OrderRequest& r) {
  auto query = family::spot_order_query(r, "MXUSDT", kLimits, kExtras);
  if (!query) return "!" + query.error().message();
  std::string text;
  for (const auto& [key, value] : *query) text += (text.empty() ? "" : "&") + key + "=" + value;
  return text;
}

TEST(BinanceFamilySpotOrder, ChecksEachBoundInclusivelyAndNamesTheOneThatFailed) {
  using enum OrderTypeKind;
  struct Case {
    double quantity;
    double price;
    std::string expected;
  };
  const Case cases[] = {
      {0.01, 500, "quantity=0.01&side=SELL&symbol=MXUSDT&type=MARKET"},  // quantity and notional at their minimum
      {1, 100, "quantity=1&side=SELL&symbol=MXUSDT&type=MARKET"},        // notional at its maximum
      {0.0199, 500, "quantity=0.015&side=SELL&symbol=MXUSDT&type=MARKET"},  // cut to the lot, not its decimals
      {0.009, 1000, "!The quantity is invalid: 0.009, quantity must be within: 0.01, and: inf"},
      {0.00001, 1e6, "!The quantity is invalid: 1e-5, quantity must be within: 0.01, and: inf"},
      {2, 50.5, "!The notional is invalid: 101.0, notional must be within: 5.0, and: 100.0"},
      {0.4, 10, "!The notional is invalid: 4.0, notional must be within: 5.0, and: 100.0"},
      {std::nan(""), 10, "!The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {1, std::nan(""), "!The notional is invalid: NaN, notional must be within: 5.0, and: 100.0"},
      // Without a price the venue values a market order at its own market price.
      {1000, 0, "quantity=1000&side=SELL&symbol=MXUSDT&type=MARKET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(outcome(request(Market, c.quantity, c.price)), c.expected);
  }
}

TEST(BinanceFamilySpotOrder, WritesLimitsAndExtrasAsTheVenuesRead) {
  OrderRequest limit = request(OrderTypeKind::Limit, 1.239, 20.123456789);
  limit.time_in_force = TimeInForce::IOC;
  limit.client_order_id = ClientOrderId{"c-1"};
  limit.extra_params = ExtraParams{{"stopPrice", "10"}, {"StopPrice", "11"}, {"timeInForce", "FOK"}};
  EXPECT_EQ(outcome(limit),
            "newClientOrderId=c-1&price=20.123456789&quantity=1.235&side=SELL&stopPrice=10&symbol=MXUSDT&"
            "timeInForce=IOC&type=LIMIT");
  EXPECT_EQ(outcome(request(OrderTypeKind::StopMarket, 1, 20)), "quantity=1&side=SELL&symbol=MXUSDT&type=STOPMARKET");
}

// The venue that checks orders itself: the quantity goes out as given in plain decimal, never in exponent form
// and never cut; only what no order can carry is refused.
TEST(BinanceFamilySpotOrder, SendsAnUncheckedQuantityAsGivenAndRefusesWhatNoOrderCarries) {
  using enum OrderTypeKind;
  struct Case {
    OrderTypeKind kind;
    double quantity;
    double price;
    std::string expected;
  };
  const Case cases[] = {
      {Market, 0.00000001, 0, "quantity=0.00000001&side=SELL&symbol=MXUSDT&type=MARKET"},
      {Market, 123456789.123, std::nan(""), "quantity=123456789.123&side=SELL&symbol=MXUSDT&type=MARKET"},
      {Limit, 1.239, 0.0000001, "price=0.0000001&quantity=1.239&side=SELL&symbol=MXUSDT&timeInForce=GTC&type=LIMIT"},
      {Market, 0, 10, "!The quantity is invalid: 0.0, quantity must be finite and greater than: 0.0"},
      {Market, -1, 10, "!The quantity is invalid: -1.0, quantity must be finite and greater than: 0.0"},
      {Market, std::nan(""), 10, "!The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {Market, INFINITY, 10, "!The quantity is invalid: inf, quantity must be finite and greater than: 0.0"},
      {Limit, 1, std::nan(""), "!The price is invalid: NaN, price must be finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto query = family::spot_order_query(request(c.kind, c.quantity, c.price), "MXUSDT", kExtras);
    std::string text;
    if (!query) text = "!" + query.error().message();
    else
      for (const auto& [key, value] : *query) text += (text.empty() ? "" : "&") + key + "=" + value;
    EXPECT_EQ(text, c.expected);
  }
}

}  // namespace
