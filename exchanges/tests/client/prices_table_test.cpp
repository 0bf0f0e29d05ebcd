// Every figure of an order over every market the factory builds: a NaN, infinite or negative price, trigger price
// or quantity is refused before anything is signed, in a single order, in a batch beside a good order, and in an
// amendment, and so is an extra parameter that is no finite number. Sent, a venue would read a NaN written as null
// or "NaN" as a price of its own choosing, or a stop without its trigger. A block trade, which no market's order
// route takes, is refused unsigned likewise.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/market_fakes.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"

namespace prices_table_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::rest_caller::UnifiedRestClient;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using market_fakes::Instrument;

// A figure and the argument its refusal names ("The trigger_price is invalid: NaN, …").
struct OrderCase {
  std::string_view name;
  OrderType type;
  double quantity;
  double price;
  std::string_view argument;
};

const std::vector<OrderCase>& order_cases() {
  static const std::vector<OrderCase> kCases = {
      {"NaN price", OrderType::limit(), 1, kNaN, "price"},
      {"infinite price", OrderType::limit(), 1, kInf, "price"},
      {"negative price", OrderType::limit(), 1, -29000, "price"},
      {"NaN price of a market order", OrderType::market(), 1, kNaN, "price"},
      {"NaN trigger", OrderType::stop_limit(Direction::Up, kNaN), 1, 29000, "trigger_price"},
      {"infinite trigger", OrderType::stop_market(Direction::Down, kInf), 1, 0, "trigger_price"},
      {"negative trigger", OrderType::stop_market(Direction::Up, -29000), 1, 0, "trigger_price"},
      {"NaN quantity", OrderType::limit(), kNaN, 29000, "quantity"},
      {"infinite quantity", OrderType::limit(), kInf, 29000, "quantity"},
      {"negative quantity", OrderType::limit(), -1, 29000, "quantity"},
  };
  return kCases;
}

struct ReplaceCase {
  std::string_view name;
  std::optional<OrderType> type;
  double quantity;
  double price;
  std::string_view argument;
};

const std::vector<ReplaceCase>& replace_cases() {
  static const std::vector<ReplaceCase> kCases = {
      {"NaN price", std::nullopt, 1, kNaN, "price"},
      {"negative price", std::nullopt, 1, -29000, "price"},
      {"infinite quantity", std::nullopt, kInf, 29000, "quantity"},
      {"negative quantity", std::nullopt, -1, 29000, "quantity"},
      {"NaN trigger of a new stop type", OrderType::stop_limit(Direction::Up, kNaN), 1, 29000, "trigger_price"},
  };
  return kCases;
}

OrderRequest order_of(const Instrument& instrument, OrderType type, double quantity, double price) {
  OrderRequest request;
  request.currency_pair = instrument.pair;
  request.order_type = type;
  request.quantity = quantity;
  request.price = price;
  request.extra_params = instrument.extra;
  return request;
}

ReplaceOrderRequest replacement_of(const Instrument& instrument, std::optional<OrderType> type, double quantity,
                                   double price) {
  ReplaceOrderRequest request;
  request.currency_pair = instrument.pair;
  request.order_id = ExchangeOrderId{"1001"};
  request.order_type = type;
  request.quantity = quantity;
  request.price = price;
  request.extra_params = instrument.extra;
  if (!request.extra_params) request.extra_params.emplace();
  request.extra_params->emplace("new_client_order_id", "replaced-1");  // the replacing order's id, where asked
  return request;
}

// The call's answer refuses the figure by name, or the operation (`operation`, which the market does not offer),
// and the call sent nothing to the venue.
template <class Call>
void expect_refused(Call call, std::string_view operation, std::string_view argument,
                    const market_fakes::MarketFake& fake) {
  const std::size_t before = fake.requests().size();
  const auto answer = zt_core::block_on(call());
  ASSERT_FALSE(answer.has_value()) << "the order was accepted";
  const std::string text = answer.error().to_string();
  const bool figure = text.starts_with("The " + std::string{argument} + " is invalid: ");
  const bool refused_operation = text.ends_with(" " + std::string{operation});
  EXPECT_TRUE(figure || refused_operation) << text;
  const auto sent = fake.requests_after(before);
  EXPECT_TRUE(sent.empty()) << "a refused figure went out: " << sent.front().method << " " << sent.front().target
                            << " " << sent.front().body;
}

// The market's fake and the factory's connector for it; nothing, the failure recorded, where either is missing.
struct Connected {
  std::unique_ptr<market_fakes::MarketFake> fake;
  std::shared_ptr<UnifiedRestClient> rest;
};
std::optional<Connected> connected_to(Exchange market) {
  auto fake = market_fakes::fake_of(market);
  EXPECT_NE(fake, nullptr) << "no fake serves " << to_string(market);
  if (fake == nullptr) return std::nullopt;
  auto rest = market_fakes::connect(*fake);
  EXPECT_TRUE(rest.has_value()) << rest.error().message();
  if (!rest) return std::nullopt;
  return Connected{std::move(fake), std::move(*rest)};
}

void check(Exchange market, const Instrument& instrument) {
  auto fake = market_fakes::fake_of(market);
  ASSERT_NE(fake, nullptr) << "no fake serves " << to_string(market);
  auto connected = market_fakes::connect(*fake);
  ASSERT_TRUE(connected.has_value()) << connected.error().message();
  const UnifiedRestClient& rest = **connected;
  const OrderRequest good = order_of(instrument, OrderType::limit(), 1, 29000);
  const ReplaceOrderRequest good_replacement = replacement_of(instrument, std::nullopt, 1, 29000);

  for (const OrderCase& c : order_cases()) {
    SCOPED_TRACE(std::string{c.name});
    const OrderRequest bad = order_of(instrument, c.type, c.quantity, c.price);
    expect_refused([&] { return rest.unified_create_order(bad); }, "place_order", c.argument, *fake);
    expect_refused([&] { return rest.unified_batch_create_order({good, bad}); }, "place_batch_order", c.argument,
                   *fake);
  }
  for (const ReplaceCase& c : replace_cases()) {
    SCOPED_TRACE("replace: " + std::string{c.name});
    const ReplaceOrderRequest bad = replacement_of(instrument, c.type, c.quantity, c.price);
    expect_refused([&] { return rest.unified_replace_order(bad); }, "replace_order", c.argument, *fake);
    expect_refused([&] { return rest.unified_batch_replace_order({good_replacement, bad}); }, "replace_batch_order",
                   c.argument, *fake);
  }
}

TEST(PricesTable, EveryMarketRefusesABadFigureUnsignedInEveryOrderCall) {
  market_fakes::for_each_market("prices", [](Exchange market, const Instrument& instrument) {
    check(market, instrument);
    return true;
  });
}

// An extra parameter whose text is a number that is not finite is refused unsent on every market, naming it,
// whatever its key: one a connector reads as a price (Bybit's "takeProfit" and "stopLoss", OKX's "px") would go
// out as "NaN" or null, and one it hands on as its text (Bybit's "triggerPrice", Binance's "stopPrice") as the
// text itself. Alone, in a batch beside a good order, and in an amendment.
TEST(PricesTable, EveryMarketRefusesAnExtraParameterThatIsNoFiniteNumberUnsigned) {
  const std::pair<std::string_view, std::string_view> extras[] = {
      {"takeProfit", "NaN"},  {"stopLoss", "inf"},   {"triggerPrice", "NaN"}, {"stopPrice", "NaN"},
      {"px", "-Infinity"},    {"tpTriggerPx", "1e400"}, {"slTriggerPx", "nan"},
  };
  market_fakes::for_each_market("prices", [&](Exchange market, const Instrument& instrument) {
    const auto connected = connected_to(market);
    if (!connected) return true;
    const UnifiedRestClient& rest = *connected->rest;
    const market_fakes::MarketFake* fake = connected->fake.get();
    const OrderRequest good = order_of(instrument, OrderType::limit(), 1, 29000);
    const ReplaceOrderRequest good_replacement = replacement_of(instrument, std::nullopt, 1, 29000);
    for (const auto& [key, value] : extras) {
      SCOPED_TRACE(std::string{key} + "=" + std::string{value});
      OrderRequest bad = good;
      if (!bad.extra_params) bad.extra_params.emplace();
      bad.extra_params->insert_or_assign(std::string{key}, std::string{value});
      const std::string argument = "extra parameter " + std::string{key};
      expect_refused([&] { return rest.unified_create_order(bad); }, "place_order", argument, *fake);
      expect_refused([&] { return rest.unified_batch_create_order({good, bad}); }, "place_batch_order", argument,
                     *fake);
      ReplaceOrderRequest bad_replacement = good_replacement;
      bad_replacement.extra_params->insert_or_assign(std::string{key}, std::string{value});
      expect_refused([&] { return rest.unified_replace_order(bad_replacement); }, "replace_order", argument, *fake);
    }
    return true;
  });
}

// No venue takes a block trade on the order routes these markets use: each refuses one before anything is
// signed, alone and in a batch beside a good order, rather than send a type its venue does not know.
TEST(PricesTable, EveryMarketRefusesABlockTradeUnsigned) {
  market_fakes::for_each_market("prices", [](Exchange market, const Instrument& instrument) {
    const auto connected = connected_to(market);
    if (!connected) return true;
    const UnifiedRestClient& rest = *connected->rest;
    const market_fakes::MarketFake* fake = connected->fake.get();
    const OrderRequest good = order_of(instrument, OrderType::limit(), 1, 29000);
    for (const OrderTypeKind kind : {OrderTypeKind::BlockTrade, OrderTypeKind::BlockTradeLimit}) {
      SCOPED_TRACE(std::string{to_string(kind)});
      const OrderRequest block_trade = order_of(instrument, OrderType::of(kind), 1, 29000);
      for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "in a batch" : "alone");
        const std::size_t before = fake->requests().size();
        const auto answer = batch ? zt_core::block_on(rest.unified_batch_create_order({good, block_trade})).has_value()
                                  : zt_core::block_on(rest.unified_create_order(block_trade)).has_value();
        EXPECT_FALSE(answer) << "the block trade was accepted";
        const auto sent = fake->requests_after(before);
        EXPECT_TRUE(sent.empty()) << "a block trade went out: " << sent.front().method << " " << sent.front().target
                                  << " " << sent.front().body;
      }
    }
    return true;
  });
}

}  // namespace
}  // namespace prices_table_test
