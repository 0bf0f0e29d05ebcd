// The GMEX spot records: the market list as read from GMEX and as written to the cache and read back, a market
// as unified trading rules, the order replies, and the open orders with their conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gmex/spot/fake_gmex.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/gmex/spot/rest/models.hpp"

namespace gmex_spot_test {
namespace {

namespace models = zt_exchanges::gmex::spot::rest::models;
namespace json = zt_core::json;

// The first market (BTC/USDT) and the first open order of the fixtures, as JSON values to vary.
json::Value first_market() {
  auto list = json::from_str<json::Value>(fixture(kMarketList));
  return list->find("data")->as_array().at(0).find("marketInfoList")->as_array().at(0);
}
json::Value first_open_order() {
  auto reply = json::from_str<json::Value>(fixture(kOpenOrders));
  return reply->find("data")->find("data")->as_array().at(0);
}

// `record` with `key` set to the JSON `value`, or removed when `value` is empty.
std::string with(json::Value record, const std::string& key, std::string_view value) {
  if (value.empty())
    record.as_object().erase(key);
  else
    record.as_object().insert_or_assign(key, *json::from_str<json::Value>(value));
  return json::to_string(record);
}

// What reading `text` as T gives: `show(record)` or "!" and the reader's message.
template <class T, class Show>
std::string read_as(std::string_view text, Show show) {
  auto record = json::from_str<T>(text);
  return record ? show(*record) : "!" + record.error().to_string();
}

std::string number(double value) { return zt_core::text::debug_float(value); }

TEST(GmexSpotModels, MarketFieldsReadByTheirOwnRules) {
  struct Case {
    std::string key;
    std::string value;
    std::string outcome;
  };
  const auto show = [](const models::SymbolInfoResult& m) {
    return number(m.min_qty) + " " + std::to_string(m.pair_id) + " " + std::to_string(m.qty_decimals) + " " +
           number(m.increase);
  };
  const Case cases[] = {
      {"min_qty", "0.001", "0.001 1 3 0.75"},
      {"min_qty", R"("1,000.5")", "1000.5 1 3 0.75"},
      {"min_qty", R"("INF")", "!\"INF\" is not a finite number"},
      {"min_qty", "null", "!data did not match any variant of untagged enum StringOrFloat"},
      {"pair_id", R"("42")", "0.001 42 3 0.75"},
      {"pair_id", R"("INF")", "0.001 18446744073709551615 3 0.75"},
      {"pair_id", "-1", "!data did not match any variant of untagged enum StringOrU64"},
      {"qty_decimals", "255", "0.001 1 255 0.75"},
      {"qty_decimals", "256", "!invalid value"},
      {"qty_decimals", "-1", "!invalid value"},
      {"qty_decimals", "8.5", "!invalid type"},
      {"qty_decimals", R"("8")", "!invalid type"},
      {"increase", "2", "0.001 1 3 2.0"},
      {"increase", R"("1.5")", "!invalid type"},
      {"prices", "[1]", "!invalid type"},
      {"tickSize", "", "!missing field `tickSize`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    const std::string outcome = read_as<models::SymbolInfoResult>(with(first_market(), c.key, c.value), show);
    // Errors are compared by their start: the reader adds its own wording and the position.
    EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome);
  }
}

TEST(GmexSpotModels, MarketRecordShapes) {
  const auto show = [](const models::SymbolInfoResult& m) { return m.pair_name; };
  std::string duplicate = json::to_string(first_market());
  duplicate.insert(duplicate.size() - 1, R"(,"min_qty":"1")");
  // Every value of its field's kind, the last one (tickSize) left out.
  const std::string short_array =
      R"(["1","1","1","1","a","v",null,null,null,null,"1","1",1,"s",[],"1",1,1,"1","1","c","i","1","p","s","1"])";
  json::Value without_two = first_market();
  without_two.as_object().erase("tickSize");
  without_two.as_object().erase("pair_id");
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "!missing field `open`"},
      {json::to_string(without_two), "!missing field `pair_id`"},
      {duplicate, "!duplicate field `min_qty`"},
      {short_array, "!invalid length 26, expected struct SymbolInfoResult with 27 elements"},
      {R"("BTC/USDT")", "!invalid type: string \"BTC/USDT\", expected struct SymbolInfoResult"},
  };
  for (const auto& [text, outcome] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_as<models::SymbolInfoResult>(text, show).substr(0, outcome.size()), outcome);
  }
}

TEST(GmexSpotModels, ReplyEnvelopeSkipsUnknownKeysAndKeepsItsCoins) {
  auto reply = json::from_str<models::SymbolInfoResponse>(fixture(kMarketList));
  ASSERT_TRUE(reply.has_value()) << reply.error().to_string();
  ASSERT_EQ(reply->data.size(), 2u);
  const auto& btc = reply->data[0].market_info_list.read.at(0);
  EXPECT_EQ(btc.bid, "19999.5");
  EXPECT_EQ(btc.ask, std::nullopt);  // null
  EXPECT_EQ(reply->data[0].market_info_list.read.at(1).bid, std::nullopt);  // absent
  EXPECT_EQ(reply->data[1].coin_icon, std::nullopt);

  auto empty = json::from_str<models::SymbolInfoResponse>(R"({"code":0,"message":"success","data":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->data.empty());
}

TEST(GmexSpotModels, CachedListReadsBackToTheSameRecords) {
  auto reply = json::from_str<models::SymbolInfoResponse>(fixture(kMarketList));
  ASSERT_TRUE(reply.has_value());
  std::vector<models::SymbolInfoResult> list = reply->data[0].market_info_list.read;
  list[0].last_price = 100;
  list[0].tick_size = 0.0000001;
  list[0].base_vol = 5;
  list[0].bid.reset();
  list[0].increase = 1;
  list[1].min_total = 1e7;

  const std::string text = json::to_string(list);
  EXPECT_TRUE(text.starts_with(R"([{"open":"19850.5","high":"20150","low":"19700.25","close":"20000",)"
                               R"("amount":"1532.118","vol":"30584200.55","bid":null,"bidSize":"0.52","ask":null,)"
                               R"("askSize":null,"lastPrice":"100","lastSize":"0.013","increase":1.0,)"))
      << text;
  EXPECT_NE(text.find(R"("pair_id":"1","pair_name":"BTC/USDT","symbol":"btcusdt","base_vol":"5",)"
                      R"("tickSize":"0.0000001"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("min_total":"10000000")"), std::string::npos);
  auto back = json::from_str<std::vector<models::SymbolInfoResult>>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, list);
}

TEST(GmexSpotModels, MarketAsUnifiedTradingRules) {
  auto market = json::from_str<models::SymbolInfoResult>(json::to_string(first_market()));
  ASSERT_TRUE(market.has_value());
  market->last_price = 20000;
  market->min_total = 99;  // plays no part
  auto unified = models::into_unified(*market);
  ASSERT_TRUE(unified.has_value());
  EXPECT_EQ(unified->symbol, entities::CurrencyPair::make("BTC", "USDT"));
  EXPECT_EQ(unified->exchange, entities::Exchange::GmexSpot);
  EXPECT_EQ(unified->qty_step, 0.001);
  EXPECT_EQ(unified->tick_size, 0.01);
  EXPECT_EQ(unified->tick_size, 0.01);
  EXPECT_EQ(unified->min_qty, 0.001);
  EXPECT_EQ(unified->min_amount, 20);
  EXPECT_EQ(unified->max_qty, 1.7976931348623157e308);
  EXPECT_EQ(unified->max_amount, 1.7976931348623157e308);

  market->pair_name = "A/B/C";
  EXPECT_EQ(models::into_unified(*market)->symbol, entities::CurrencyPair::make("A", "B"));
  market->pair_name = "BTCUSDT";
  EXPECT_EQ(message_of(models::into_unified(*market)), "Invalid symbol: BTCUSDT");
}

TEST(GmexSpotModels, OrderRepliesKeepGmexEnvelope) {
  const auto show = [](const models::CreateOrderResult& r) {
    return std::to_string(r.code) + " " + r.message + " " + json::to_string(r.data);
  };
  const std::pair<std::string, std::string> cases[] = {
      {R"({"code":0,"message":"success","data":null})", "0 success null"},
      {R"({"extra":{"a":[1]},"code":0,"message":"ok","data":{"order_no":"7"}})", R"(0 ok {"order_no":"7"})"},
      {R"([0,"ok",[1,2]])", "0 ok [1,2]"},
      {R"({"code":0,"message":"success"})", "!missing field `data`"},
      {R"({"code":-1,"message":"x","data":null})", "!invalid value"},
      {R"({"code":"0","message":"x","data":null})", "!invalid type"},
      {R"({"code":0,"message":"x","data":null} tail)", "!trailing characters"},
  };
  for (const auto& [text, outcome] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_as<models::CreateOrderResult>(text, show).substr(0, outcome.size()), outcome);
  }
  auto cancelled = json::from_str<models::CancelOrderResult>("[0]");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_NE(cancelled.error().to_string().find("expected struct CancelOrderResult with 3 elements"), std::string::npos);
}

TEST(GmexSpotModels, OpenOrderFieldsReadByTheirOwnRules) {
  struct Case {
    std::string key;
    std::string value;
    std::string outcome;
  };
  const auto show = [](const models::OpenOrderDataResult& o) {
    return (o.trigger_price ? number(*o.trigger_price) : "none") + " " + number(o.surplus_amount) + " " +
           number(o.entrust_price);
  };
  const Case cases[] = {
      {"trigger_price", "null", "none 0.15 19500.5"},
      {"trigger_price", "", "!missing field `trigger_price`"},
      {"hang_status", "", "!missing field `hang_status`"},
      {"surplus_amount", R"("1,000.5")", "19500.5 1000.5 19500.5"},
      {"entrust_price", "10", "19500.5 0.15 10.0"},
      {"entrust_price", R"("10")", "!invalid type"},
      {"quote_coin_id", "256", "!invalid value"},
      {"status", "256", "!invalid value"},
      {"is_traded", "256", "!invalid value"},
      {"client_order_id", "null", "!invalid type: null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    const std::string outcome = read_as<models::OpenOrderDataResult>(with(first_open_order(), c.key, c.value), show);
    EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome);
  }
  const auto listing = [](std::string_view data) {
    return read_as<models::OpenOrderResult>(R"({"code":0,"message":"success","data":)" + std::string{data} + "}",
                                            [](const models::OpenOrderResult& r) {
                                              return std::to_string(r.data.data.list.size());
                                            });
  };
  EXPECT_EQ(listing(R"({"current_page":1,"data":[]})"), "0");
  EXPECT_EQ(listing("null").substr(0, 44), "!invalid type: null, expected struct OpenOrd");
  EXPECT_TRUE(listing(R"({"current_page":1,"current_page":2,"data":[]})").starts_with("!duplicate field `current_page`"));
  EXPECT_TRUE(listing("[1]").starts_with("!invalid length 1, expected struct OpenOrderData with 2 elements"));
}

TEST(GmexSpotModels, OpenOrdersConvertByTheirSideAndType) {
  struct Case {
    int entrust_type;
    int type;
    std::string outcome;
  };
  const Case cases[] = {
      {1, 1, "Buy Limit"},  {2, 2, "Sell Market"}, {1, 3, "Buy Limit"},
      {2, 4, "Sell Limit"}, {1, 0, "!Invalid order type from gmex-wsserver: 0"},
      {3, 9, "!Invalid order side from gmex-wsserver: 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entrust_type) + "/" + std::to_string(c.type));
    json::Value record = first_open_order();
    record.as_object().insert_or_assign("entrust_type", c.entrust_type);
    record.as_object().insert_or_assign("type", c.type);
    auto order = json::from_str<models::OpenOrderDataResult>(json::to_string(record));
    ASSERT_TRUE(order.has_value());
    auto unified = models::into_unified(*order);
    const std::string outcome =
        unified ? std::string{unified->side == entities::OrderSide::Buy ? "Buy " : "Sell "} +
                      std::string{unified->order_type->to_string()}
                : "!" + unified.error().message();
    EXPECT_EQ(outcome, c.outcome);
  }

  auto order = json::from_str<models::OpenOrderDataResult>(json::to_string(first_open_order()));
  ASSERT_TRUE(order.has_value());
  auto unified = models::into_unified(*order);
  ASSERT_TRUE(unified.has_value());
  EXPECT_EQ(unified->exchange_order_id.value, "98765");
  EXPECT_EQ(unified->client_order_id.value, "a1b2c3d41765704600000Xy7Kq2m");
  EXPECT_EQ(unified->symbol, "BTC/USDT");
  EXPECT_EQ(unified->price, 19500.5);
  EXPECT_EQ(unified->quantity, 0.25);
  EXPECT_EQ(unified->time_in_force, std::nullopt);
  EXPECT_EQ(unified->is_reduce_only, std::nullopt);
  EXPECT_EQ(unified->exchange, entities::Exchange::GmexSpot);
  EXPECT_EQ(unified->orig, *order);
}

}  // namespace
}  // namespace gmex_spot_test
