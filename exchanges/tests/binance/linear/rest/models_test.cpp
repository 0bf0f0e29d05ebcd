// The Binance USD-M reply records on their own: both key spellings, the filter forms, the lenient order type
// and time in force, Binance's documented examples, the batch entries and the id list texts of the batch cancel.
#include <gtest/gtest.h>

#include "binance/linear/fake_binance_linear.hpp"

namespace binance_linear_test {
namespace {

using zt_testing::replaced;

using namespace zt_core::domain::exchanges::entities;
namespace models = zt_exchanges::binance::linear::rest::models;
namespace futures = zt_exchanges::binance::futures;
using zt_core::json::from_str;

template <class T>
std::string read_message(std::string_view text) {
  auto read = from_str<T>(text);
  return read ? std::string{"ok"} : read.error().message();
}

TEST(BinanceLinearModels, ReadsOrderRepliesUnderEitherSpelling) {
  const std::string reply = fixture("http_post_fapi_v1_order_linear.json");
  struct Case {
    std::string name, text, expected;
  };
  const Case cases[] = {
      {"camel case", reply, "ok"},
      {"snake and camel mixed", replaced(replaced(reply, R"("clientOrderId")", R"("client_order_id")"),
                                         R"("type")", R"("order_type")"),
       "ok"},
      {"both spellings of one field", replaced(reply, R"("cumQty": "0",)", R"("cumQty": "0", "cum_qty": "0",)"),
       "duplicate field `cum_qty`"},
      // Past the id, symbol, side, type, size and price, a figure the engine does not read may be absent.
      {"without a figure the engine does not read", replaced(reply, R"("avgPrice": "0.00000",)", ""), "ok"},
      {"without its size", replaced(reply, R"("origQty")", R"("qty")"), "missing field `orig_qty`"},
      {"price as a number", replaced(reply, R"("price": "43000")", R"("price": 43000)"), "ok"},
      {"an id as text", replaced(reply, R"("orderId": 22542179)", R"("orderId": "22542179")"), "invalid type"},
      {"text after the object", reply + " x", "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(read_message<models::CreateOrderResult>(c.text).starts_with(c.expected))
        << read_message<models::CreateOrderResult>(c.text);
  }
}

TEST(BinanceLinearModels, ReadsOrderTypesLeniently) {
  const std::string reply = fixture("http_post_fapi_v1_order_linear.json");
  struct Case {
    std::string sent;
    std::optional<OrderType> known;
  };
  const Case cases[] = {{"MARKET", OrderType::market()},
                        {"LIMIT", OrderType::limit()},
                        {"STOP_MARKET", std::nullopt},  // the core wants a trigger with it
                        {"TAKE_PROFIT", std::nullopt},
                        {"TRAILING_STOP_MARKET", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    auto order = from_str<models::CreateOrderResult>(replaced(reply, R"("type": "LIMIT")", R"("type": ")" + c.sent + "\""));
    ASSERT_TRUE(order.has_value()) << order.error().message();
    EXPECT_EQ(order->order_type.known, c.known);
    EXPECT_EQ(order->order_type.text, c.sent);
    // An unknown type is written as Binance sent it and reads back the same.
    auto back = from_str<models::CreateOrderResult>(zt_core::json::to_string(*order));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->order_type.known, c.known);
  }
  EXPECT_TRUE(read_message<models::CreateOrderResult>(replaced(reply, R"("type": "LIMIT")", R"("type": 1)"))
                  .starts_with("invalid type"));
}

// Binance's USD-M new-order example carries a good-till-date order, a time in force the core has no value for:
// the reply reads, the unified order has no time in force, and the record keeps and writes back "GTD".
TEST(BinanceLinearModels, ReadsTheDocumentedGoodTillDateOrder) {
  auto order = from_str<models::CreateOrderResult>(fixture("http_post_fapi_v1_order_gtd_linear.json"));
  ASSERT_TRUE(order.has_value()) << order.error().message();
  EXPECT_EQ(order->time_in_force.known, std::nullopt);
  EXPECT_EQ(order->time_in_force.text, "GTD");
  const auto unified = models::into_unified(*order);
  EXPECT_EQ(unified.time_in_force, std::nullopt);
  EXPECT_EQ(unified.quantity, 10);
  const std::string written = zt_core::json::to_string(*order);
  EXPECT_NE(written.find(R"("time_in_force":"GTD")"), std::string::npos) << written;
  auto back = from_str<models::CreateOrderResult>(written);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->time_in_force, order->time_in_force);

  // The times in force the core knows stay known, Binance's post-only GTX among them.
  for (const auto& [sent, known] : {std::pair{"GTC", TimeInForce::GTC}, std::pair{"GTX", TimeInForce::PostOnly}}) {
    auto read = from_str<models::CreateOrderResult>(
        replaced(fixture("http_post_fapi_v1_order_gtd_linear.json"), R"("GTD")", "\"" + std::string{sent} + "\""));
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(models::into_unified(*read).time_in_force, known) << sent;
  }
}

// Binance's own examples of the modify reply (COIN-M's "cumBase" and "pair" where "cumQuote" would be) and of the
// exchange information (no "futuresType" or "maxMoveOrderLimit", a null "autoAssetExchange").
TEST(BinanceLinearModels, ReadsTheDocumentedModifyReplyAndExchangeInformation) {
  auto modified = from_str<models::ReplaceOrderResult>(fixture("http_put_fapi_v1_order_cum_base_linear.json"));
  ASSERT_TRUE(modified.has_value()) << modified.error().message();
  EXPECT_EQ(modified->order_id, 20072994037u);
  EXPECT_EQ(modified->cum_quote, "");

  auto info = from_str<models::SymbolInfoResult>(fixture("http_get_fapi_v1_exchangeInfo_documented_linear.json"));
  ASSERT_TRUE(info.has_value()) << info.error().message();
  ASSERT_EQ(info->assets.size(), 3u);
  EXPECT_EQ(info->assets.at(0).auto_asset_exchange, "-0.10");
  EXPECT_EQ(info->assets.at(2).auto_asset_exchange, std::nullopt);
  EXPECT_EQ(info->futures_type, "");
  auto symbols = models::into_unified(*info);
  ASSERT_TRUE(symbols.has_value()) << symbols.error().message();
  EXPECT_EQ(symbols->at("BLZUSDT").symbol, CurrencyPair::make("BLZ", "USDT"));
  // The cached form writes the null back and reads it again.
  auto back = from_str<models::SymbolInfoResult>(zt_core::json::to_string(*info));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, *info);
  // The key itself is still required.
  EXPECT_FALSE(from_str<models::SymbolInfoResult>(replaced(fixture("http_get_fapi_v1_exchangeInfo_documented_linear.json"),
                                                           R"(, "autoAssetExchange": null)", "")));
}

TEST(BinanceLinearModels, ReadsFiltersInBothFormsAndPassesOverUnknownKinds) {
  auto symbol = from_str<models::SymbolInfoResult>(
      replaced(fixture(kExchangeInfo), R"({"filterType": "MIN_NOTIONAL", "notional": "20"})",
               R"(["MIN_NOTIONAL", "20"], ["NEW_KIND", 1, 2], {"filterType": "NEW_KIND"})"));
  ASSERT_TRUE(symbol.has_value()) << symbol.error().message();
  const auto& eth = symbol->symbols.read.at(1).symbol_filters;
  ASSERT_EQ(eth.size(), 3u);
  EXPECT_EQ(std::get<futures::MinNotional>(eth[2]).notional, 20);
  EXPECT_EQ(futures::order_limits(eth).error().message(), "no market_min_qty");

  auto missing = from_str<models::SymbolInfoResult>(
      replaced(fixture(kExchangeInfo), R"("notional": "20")", R"("notionalValue": "20")"));
  ASSERT_TRUE(missing.has_value()) << missing.error().message();
  ASSERT_EQ(missing->symbols.unread.size(), 1u);
  EXPECT_TRUE(missing->symbols.unread[0].error.starts_with("missing field `notional`")) << missing->symbols.unread[0].error;
}

TEST(BinanceLinearModels, ReadsBatchEntriesAndWritesIdLists) {
  const std::string order = fixture("http_delete_fapi_v1_order_linear.json");
  auto items = from_str<std::vector<futures::BatchItem<models::CancelOrderResult>>>(
      "[" + order + R"(, {"code": -2011, "msg": "Unknown order sent."}])");
  ASSERT_TRUE(items.has_value()) << items.error().message();
  const auto convert = [](models::CancelOrderResult r) { return models::into_unified(std::move(r)); };
  auto outcome = futures::batch_outcome(std::vector<zt_exchanges::common::EntryIds>(2), std::move(*items), convert);
  ASSERT_EQ(outcome.done.size(), 1u);
  ASSERT_EQ(outcome.failed.size(), 1u);
  EXPECT_EQ(outcome.failed[0].index, 1u);
  EXPECT_EQ(outcome.failed[0].code, -2011);
  // An entry that is neither a whole order nor an error object still fails the reply.
  EXPECT_FALSE((from_str<std::vector<futures::BatchItem<models::CancelOrderResult>>>(R"([{"orderId": 1}])")));

  EXPECT_EQ(futures::order_id_list_text({7, 12}), "[7,12]");
  EXPECT_EQ(futures::order_id_list_text({}), "[]");
  EXPECT_EQ(futures::client_id_list_text({"a\"b", "c"}), R"(["a\"b","c"])");
}

}  // namespace
}  // namespace binance_linear_test
