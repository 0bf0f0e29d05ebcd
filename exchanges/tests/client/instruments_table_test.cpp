// An instrument list holding one more instrument whose number does not read ("NaN", "inf", "1e400", "abc" where the
// venue sends a decimal), over the markets that list their instruments so: the connector is built with the rest of
// the list, the instrument left out is warned of once by its symbol and its field, and an order, an amendment or
// a look-up on it is refused unsent, naming that field, while an order on a listed instrument still goes out.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/market_fakes.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/common/unread_instruments.hpp"

namespace instruments_table_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::json::Value;
using market_fakes::Served;

// One instrument added to the market's list: a copy of the list's first record under `symbol`, its value at
// `field` (a path of member names) replaced by the text `value`, as the venue would send a decimal.
struct Unreadable {
  std::string_view symbol;
  CurrencyPair pair;
  std::vector<std::string_view> field;
  std::string_view value;
  std::string_view named;  // the field the warning and the refusal name
};

struct Row {
  Exchange market;
  Served list;                          // the instrument route and the list the market's fake serves
  std::vector<std::string_view> items;  // where the list's records are in the reply ({} for a top-level list)
  std::string_view symbol_key;          // the member a record names its instrument by
  std::vector<Unreadable> unreadable;
  Served place;  // the order route, for the order on the listed instrument
};

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      {Exchange::BybitLinear,
       {"GET", "/v5/market/instruments-info", "http_get_market_instruments_info_linear_lots.json"},
       {"result", "list"},
       "symbol",
       {{"AAAUSDT", CurrencyPair::make("AAA", "USDT"), {"priceFilter", "tickSize"}, "NaN", "priceFilter"},
        {"BBBUSDT", CurrencyPair::make("BBB", "USDT"), {"lotSizeFilter", "qtyStep"}, "inf", "lotSizeFilter"},
        {"CCCUSDT", CurrencyPair::make("CCC", "USDT"), {"lotSizeFilter", "minOrderQty"}, "1e400", "lotSizeFilter"},
        {"DDDUSDT", CurrencyPair::make("DDD", "USDT"), {"priceFilter", "tickSize"}, "abc", "priceFilter"}},
       {"POST", "/v5/order/create", "http_post_order_create.json"}},
      {Exchange::BinanceLinear,
       {"GET", "/fapi/v1/exchangeInfo", "http_get_fapi_v1_exchangeInfo_linear.json"},
       {"symbols"},
       "symbol",
       {{"AAAUSDT", CurrencyPair::make("AAA", "USDT"), {"filters", "0", "tickSize"}, "NaN", "filters"}},
       {"POST", "/fapi/v1/order", "http_post_fapi_v1_order_linear.json"}},
      {Exchange::OkxLinear,
       {"GET", "/api/v5/public/instruments", "http_get_public_instruments_swap.json"},
       {"data"},
       "instId",
       {{"AAA-USDT-SWAP", CurrencyPair::make("AAA", "USDT"), {"tickSz"}, "NaN", "tickSz"}},
       {"POST", "/api/v5/trade/order", "http_post_trade_order.json"}},
      {Exchange::GateIoLinear,
       {"GET", "/api/v4/futures/usdt/contracts", "http_get_api_v4_futures_usdt_contracts.json"},
       {},
       "name",
       {{"AAA_USDT", CurrencyPair::make("AAA", "USDT"), {"order_price_round"}, "NaN", "order_price_round"}},
       {"POST", "/api/v4/futures/usdt/orders", "http_post_api_v4_futures_usdt_orders_filled.json"}},
      {Exchange::KucoinSpot,
       {"GET", "/api/v2/symbols", "http_get_api_v2_symbols.json"},
       {"data"},
       "symbol",
       {{"AAA-USDT", CurrencyPair::make("AAA", "USDT"), {"priceIncrement"}, "NaN", "priceIncrement"}},
       {"POST", "/api/v1/orders", "http_post_api_v1_orders.json"}},
  };
  return kRows;
}

// The member or element at `key` ("0": an array's first element).
Value* at(Value& value, std::string_view key) {
  if (value.is_array()) return &value.as_array().at(static_cast<std::size_t>(std::stoul(std::string{key})));
  auto& object = value.as_object();
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &found->second;
}

// The venue's list with each unreadable instrument appended after the records it lists.
std::string with_unreadable(const Row& row, const std::string& fixture) {
  auto reply = zt_core::json::from_str<Value>(fixture);
  EXPECT_TRUE(reply.has_value()) << reply.error().to_string();
  if (!reply) return fixture;
  Value* list = &*reply;
  for (std::string_view key : row.items) list = at(*list, key);
  const Value first = list->as_array().front();
  for (const Unreadable& bad : row.unreadable) {
    Value record = first;
    record.as_object()[std::string{row.symbol_key}] = Value{bad.symbol};
    Value* field = &record;
    for (std::size_t i = 0; i + 1 < bad.field.size(); ++i) field = at(*field, bad.field[i]);
    *at(*field, bad.field.back()) = Value{bad.value};
    list->as_array().push_back(std::move(record));
  }
  return zt_core::json::to_string(*reply);
}

OrderRequest order_on(const CurrencyPair& pair, const std::optional<ExtraParams>& extra) {
  OrderRequest request;
  request.currency_pair = pair;
  request.side = OrderSide::Buy;
  request.order_type = OrderType::limit();
  request.quantity = 2;
  request.price = 30000;
  request.extra_params = extra;
  return request;
}

TEST(InstrumentsTable, AnInstrumentThatDoesNotReadIsLeftOutAndRefusedByNameAndTheRestTraded) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(to_string(row.market));
    auto fake = market_fakes::fake_of(row.market);
    ASSERT_NE(fake, nullptr);
    const auto instrument = market_fakes::instrument_of(row.market);
    ASSERT_TRUE(instrument.has_value());
    fake->serve(std::string{row.list.method}, std::string{row.list.path},
                with_unreadable(row, fake->fixture(row.list.fixture)));
    fake->serve(row.place);

    zt_core::log::ScopedCapture capture{std::string{zt_exchanges::common::kSymbolCacheTarget},
                                        zt_core::log::Level::Warn};
    auto rest = market_fakes::connect(*fake);
    ASSERT_TRUE(rest.has_value()) << rest.error().message();

    for (const Unreadable& bad : row.unreadable) {
      SCOPED_TRACE(bad.symbol);
      // One warning, naming the instrument and the field.
      std::size_t warned = 0;
      for (const std::string& text : capture.sink().texts())
        if (text.find("\"" + std::string{bad.symbol} + "\"") != std::string::npos) {
          ++warned;
          EXPECT_NE(text.find("field `" + std::string{bad.named} + "`"), std::string::npos) << text;
        }
      EXPECT_EQ(warned, 1u);

      auto looked_up = zt_core::block_on((*rest)->unified_symbol_info(bad.pair, std::nullopt));
      ASSERT_FALSE(looked_up.has_value());
      const zt_core::Error error = looked_up.error().into_error();
      EXPECT_NE(error.find_payload<zt_exchanges::common::UnreadInstrument>(), nullptr) << error.message();
      EXPECT_NE(error.message().find("instrument list has it, but its record does not read"), std::string::npos)
          << error.message();
      EXPECT_NE(error.message().find("field `" + std::string{bad.named} + "`"), std::string::npos)
          << error.message();

      const std::size_t before = fake->requests().size();
      auto refused = zt_core::block_on((*rest)->unified_create_order(order_on(bad.pair, std::nullopt)));
      ASSERT_FALSE(refused.has_value()) << "an order on an instrument that did not read was placed";
      EXPECT_NE(refused.error().to_string().find("field `" + std::string{bad.named} + "`"), std::string::npos)
          << refused.error().to_string();
      EXPECT_TRUE(fake->requests_after(before).empty()) << "a refused order went out";

      // An amendment is refused as unsent, by the field where the market amends and by the market where it does not.
      ReplaceOrderRequest amendment;
      amendment.currency_pair = bad.pair;
      amendment.order_id = OrderId{ExchangeOrderId{"1"}};
      amendment.quantity = 3;
      amendment.price = 30000;
      auto amended = zt_core::block_on((*rest)->unified_replace_order(amendment));
      ASSERT_FALSE(amended.has_value()) << "an amendment on an instrument that did not read was sent";
      const std::string why = amended.error().to_string();
      EXPECT_TRUE(why.find("field `" + std::string{bad.named} + "`") != std::string::npos ||
                  why.find("does not support replace_order") != std::string::npos)
          << why;
      EXPECT_TRUE(fake->requests_after(before).empty()) << "a refused amendment went out";
    }

    // The rest of the list is kept and traded.
    auto listed = zt_core::block_on((*rest)->unified_symbol_info(instrument->pair, instrument->extra));
    ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
    const std::size_t before = fake->requests().size();
    auto placed = zt_core::block_on((*rest)->unified_create_order(order_on(instrument->pair, instrument->extra)));
    EXPECT_TRUE(placed.has_value()) << placed.error().to_string();
    const auto sent = fake->requests_after(before);
    ASSERT_FALSE(sent.empty()) << "the order on the listed instrument never left";
    EXPECT_EQ(sent.back().path, row.place.path);
  }
}

}  // namespace
}  // namespace instruments_table_test
