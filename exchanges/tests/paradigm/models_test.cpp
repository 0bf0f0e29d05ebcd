// The Paradigm records: the catalogue with its two key spellings, its cache text and its unified map; the order
// acknowledgements, the order list and the order book, read strictly and converted.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "paradigm/fake_paradigm.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/paradigm/models.hpp"

namespace paradigm_test {
namespace {

namespace models = zt_exchanges::paradigm::models;
using entities::Exchange;
using zt_core::json::from_str;
using zt_core::json::to_string;

constexpr Exchange kExchange = Exchange::ParadigmFutureSpreadDashboard;

// `text` with its first `from` replaced by `to`.
std::string with(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture lacks " + std::string{from});
  return text.replace(at, from.size(), to);
}

TEST(ParadigmCatalogue, ReadsBothSpellingsAndWritesACacheTextThatReadsBack) {
  auto catalogue = from_str<models::Strategies>(fixture("http_get_v1_fs_strategies.json"));
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error().to_string();
  ASSERT_EQ(catalogue->results.read.size(), 2u);
  EXPECT_FALSE(catalogue->next.has_value());
  const models::StrategiesResult& btc = catalogue->results.read[0];
  const models::StrategiesResult& eth = catalogue->results.read[1];
  EXPECT_EQ(btc.min_tick_size, 0.5);
  EXPECT_EQ(eth.base_currency, "ETH");
  EXPECT_EQ(eth.min_tick_size, 0.05);              // a JSON number
  EXPECT_EQ(eth.min_block_size_decimal, 100000.0);  // "100,000"
  EXPECT_EQ(btc.legs[0].expires_at, -1);
  EXPECT_EQ(eth.legs[0].min_tick_size, "0.05");

  const std::string text = to_string(*catalogue);
  EXPECT_TRUE(text.starts_with(R"({"prev":null,"next":null,"results":[{"id":"SBvfNbTfhMcHvtCq9Q5asJ")")) << text;
  EXPECT_NE(text.find(R"("minTickSize":"0.05","minOrderSizeDecimal":"1","minBlockSizeDecimal":"100000")"),
            std::string::npos);
  EXPECT_EQ(text.find("base_currency"), std::string::npos);
  EXPECT_EQ(from_str<models::Strategies>(text).value(), *catalogue);
}

TEST(ParadigmCatalogue, LeavesOutAStrategyThatDoesNotReadAndRefusesWhatIsNotACatalogue) {
  const std::string page = fixture("http_get_v1_fs_strategies.json");
  // A strategy that does not read is left out of the page, with its field and the reader's error.
  const std::pair<std::string_view, std::string> strategies[] = {
      {"both spellings of a field", with(page, R"("baseCurrency": "BTC",)", R"("baseCurrency": "BTC", "base_currency": "BTC",)")},
      {"a leg minimum as a number", with(page, R"("minTickSize": "0.5",
          "minOrderSizeDecimal": "10",
          "minBlockSizeDecimal": "200000",
          "marginType")", R"("minTickSize": 0.5, "minOrderSizeDecimal": "10", "minBlockSizeDecimal": "200000", "marginType")")},
      {"a fractional contract size", with(page, R"("contractSize": 10)", R"("contractSize": 10.5)")},
      {"a negative creation time", with(page, R"("createdAt": 1701398400000)", R"("createdAt": -1)")},
      {"an empty minimum", with(page, R"("minTickSize": "0.5")", R"("minTickSize": "")")},
  };
  const std::size_t listed = from_str<models::Strategies>(page).value().results.read.size();
  for (const auto& [what, text] : strategies) {
    SCOPED_TRACE(what);
    auto read = from_str<models::Strategies>(text);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(read->results.read.size(), listed - 1);
    EXPECT_EQ(read->results.unread.size(), 1u);
  }
  EXPECT_NE(from_str<models::Strategies>(strategies[0].second).value().results.unread.at(0).error.find(
                "duplicate field `baseCurrency`"),
            std::string::npos);
  // A page that is no catalogue fails whole.
  for (const std::string text : {std::string{R"({"prev":null,"next":null})"}, page + " x"}) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_FALSE(from_str<models::Strategies>(text).has_value());
  }
}

TEST(ParadigmCatalogue, ConvertsByNameFromTheFirstLegAndLeavesOutStrategiesWithoutRules) {
  auto catalogue = from_str<models::Strategies>(fixture("http_get_v1_fs_strategies.json")).value();
  models::StrategiesResult legless = catalogue.results.read[0];
  legless.name = "LEGLESS";
  legless.legs.clear();
  models::StrategiesResult unbounded = catalogue.results.read[0];
  unbounded.name = "UNBOUNDED";
  unbounded.min_tick_size = std::numeric_limits<double>::infinity();  // "INF"
  models::StrategiesResult renamed = catalogue.results.read[1];
  renamed.name = catalogue.results.read[0].name;  // a later strategy of a name replaces the earlier one
  renamed.min_block_size_decimal = 7;
  catalogue.results.read.insert(catalogue.results.read.begin(), {legless, unbounded});
  catalogue.results.read.push_back(renamed);

  const auto map = models::into_unified(catalogue, kExchange);
  ASSERT_EQ(map.size(), 2u);
  const entities::UnifiedSymbolInfo& eth = map.at("ETH-PERPETUAL-ETH-28JUN24-FS");
  EXPECT_EQ(eth.symbol, entities::CurrencyPair::make("ETH", "USD"));
  EXPECT_EQ(eth.qty_step, 1.0);  // order minimum 1
  EXPECT_EQ(eth.min_qty, 100000.0);      // the block minimum
  EXPECT_EQ(eth.tick_size, 0.05);
  EXPECT_EQ(eth.max_qty, std::numeric_limits<double>::max());
  EXPECT_EQ(eth.max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(eth.min_amount, 0.0);
  EXPECT_EQ(eth.exchange, kExchange);
  EXPECT_EQ(map.at("BTC-PERPETUAL-BTC-28JUN24-FS").min_qty, 7.0);
  // The lot is the least order size itself, 10 USD on the BTC spread: the places of 10 would be a lot of 1.
  const auto btc = models::into_unified(catalogue.results.read[2], kExchange);
  ASSERT_TRUE(btc.has_value());
  EXPECT_EQ(catalogue.results.read[2].min_order_size_decimal, 10.0);
  EXPECT_EQ(btc->qty_step, 10.0);
  EXPECT_EQ(models::find_strategy(catalogue, "BTC-PERPETUAL-BTC-28JUN24-FS")->id, "SBvfNbTfhMcHvtCq9Q5asJ");
  EXPECT_EQ(models::find_strategy(catalogue, "btc-perpetual-btc-28jun24-fs"), nullptr);
  EXPECT_TRUE(models::into_unified(models::Strategies{}, kExchange).empty());
}

TEST(ParadigmAcknowledgements, ReadStrictlyAndConvertFromTheRequest) {
  const std::string ack = fixture("http_post_v1_fs_orders.json");
  auto created = from_str<models::CreateOrderResult>(ack);
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_EQ(created->order_type, entities::OrderType::limit());  // under "type"
  EXPECT_EQ(created->state, entities::OrderStatus::Created);      // "OPEN"
  EXPECT_EQ(created->time_in_force, entities::TimeInForce::GTC);  // "GOOD_TILL_CANCELED"
  EXPECT_EQ(created->price, 100.5);
  EXPECT_FALSE(created->label.has_value());

  const std::pair<std::string_view, std::string> refused[] = {
      {"a price as a number", with(ack, R"("price": "100.5")", R"("price": 100.5)")},
      {"type and order_type", with(ack, R"("type": "LIMIT",)", R"("type": "LIMIT", "order_type": "LIMIT",)")},
      {"a negative time", with(ack, R"("created_at": 1702012345678)", R"("created_at": -1)")},
      {"a fractional time", with(ack, R"("created_at": 1702012345678)", R"("created_at": 1.5)")},
      {"a time as text", with(ack, R"("created_at": 1702012345678)", R"("created_at": "1702012345678")")},
      {"a cut time in force", with(ack, R"("GOOD_TILL_CANCELED")", R"("GOOD_TILL_CANCEL")")},
      {"an unknown state", with(ack, R"("state": "OPEN")", R"("state": "HALF_OPEN")")},
      {"a bare stop type", with(ack, R"("type": "LIMIT")", R"("type": "STOP_MARKET")")},
  };
  for (const auto& [what, text] : refused) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(from_str<models::CreateOrderResult>(text).has_value());
  }

  entities::OrderRequest request;
  request.order_type = entities::OrderType::market();
  request.side = entities::OrderSide::Sell;
  request.time_in_force = entities::TimeInForce::IOC;
  request.quantity = 3;
  request.price = 99;
  const auto order = models::into_unified(*created, request, kExchange);
  EXPECT_EQ(order.exchange_order_id.value, "3ee5b3a2-3f1f-4d6e-9a54-0f3f3b0b7e21");
  EXPECT_EQ(order.client_order_id.value, "");
  EXPECT_EQ(order.side, entities::OrderSide::Sell);
  EXPECT_EQ(order.order_type, entities::OrderType::market());
  EXPECT_EQ(order.price, 99.0);
  EXPECT_EQ(order.quantity, 3.0);
  EXPECT_FALSE(order.symbol.has_value());

  // Written for the unified answer: values, not the wire's texts; a price that is not finite is null.
  created->price = std::nan("");
  EXPECT_EQ(to_string(*created),
            R"({"id":"3ee5b3a2-3f1f-4d6e-9a54-0f3f3b0b7e21","strategy_id":"SBvfNbTfhMcHvtCq9Q5asJ","side":"Buy",)"
            R"("price":null,"amount_decimal":1.5,"time_in_force":"GTC","created_at":1702012345678,)"
            R"("order_type":"Limit","label":null,"account_name":"ParadigmTestOne","state":"Created","post_only":false})");

  auto replaced = from_str<models::ReplaceOrderResult>(fixture("http_post_v1_fs_orders_id_replace.json"));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().to_string();
  EXPECT_EQ(replaced->order_type, "LIMIT");
  EXPECT_EQ(replaced->state, "OPEN");
  entities::ReplaceOrderRequest change;
  change.quantity = 2;
  change.price = 101;
  const auto amended = models::into_unified(*replaced, change, kExchange);
  EXPECT_EQ(amended.client_order_id.value, "desk-7");
  EXPECT_FALSE(amended.order_type.has_value());

  const auto cancelled = models::cancel_into_unified({"o-1", ""}, kExchange);
  EXPECT_EQ(cancelled.exchange_order_id.value, "o-1");
  EXPECT_EQ(cancelled.client_order_id.value, "");
  EXPECT_EQ(to_string(cancelled.orig), R"({"orderId":"o-1","orderLinkId":""})");
}

TEST(ParadigmOrderList, ReadsEachOrderOnItsOwn) {
  const std::string page = fixture("http_get_v1_fs_orders.json");
  auto read = from_str<models::GetOrderResult>(page);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  const auto orders = models::into_unified(*read, kExchange);
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].client_order_id.value, "desk-7");
  EXPECT_EQ(orders[0].quantity, 1.5);  // the amount, never the pending or filled part
  EXPECT_EQ(orders[1].client_order_id.value, "");
  EXPECT_EQ(orders[1].order_type, entities::OrderType::market());
  EXPECT_EQ(orders[1].orig.state, entities::OrderStatus::Filled);  // "CLOSED"
  EXPECT_EQ(orders[1].exchange, kExchange);

  // An order that does not read is left out, the other kept.
  const struct {
    std::string_view what;
    std::string text;
    std::string_view kept;
  } refused[] = {
      {"an amount as a number", with(page, R"("amount_decimal": "3")", R"("amount_decimal": 3)"), "o-1"},
      {"an amount with a blank", with(page, R"("amount_decimal": "3")", R"("amount_decimal": " 3")"), "o-1"},
      {"an event without description", with(page, R"(, "description": "Order created")", ""), "o-2"},
      {"a null event list", with(page, R"("events": [])", R"("events": null)"), "o-1"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    auto rest = from_str<models::GetOrderResult>(c.text);
    ASSERT_TRUE(rest.has_value()) << rest.error().to_string();
    ASSERT_EQ(rest->results.list.size(), 1u);
    EXPECT_EQ(rest->results.list[0].id, c.kept);
  }
  EXPECT_FALSE(from_str<models::GetOrderResult>(R"({"prev":null,"next":null,"results":{}})").has_value());
}

// Paradigm closes an order once nothing is left to act on, whether it filled or was cancelled; its amounts tell
// which ("CLOSED" alone reads as Filled).
TEST(ParadigmOrderList, ReadsAClosedOrderFilledOrCancelledByItsAmounts) {
  using entities::OrderStatus;
  const auto page_of = [](std::string_view state, std::string_view pending, std::string_view filled,
                          std::string_view canceled) {
    return std::string{R"({"prev":null,"next":null,"results":[{"id":"o-9","strategy_id":"S1","state":")"} +
           std::string{state} +
           R"(","side":"BUY","type":"LIMIT","time_in_force":"GOOD_TILL_CANCELED","created_at":1702012345678,)"
           R"("venue":"DBT","amount_decimal":"2","price":"100.5","pending_fill_amount_decimal":")" +
           std::string{pending} + R"(","filled_amount_decimal":")" + std::string{filled} +
           R"(","canceled_amount_decimal":")" + std::string{canceled} +
           R"(","account_name":"ParadigmTestOne","post_only":false,"events":[]}]})";
  };
  const struct {
    const char* name;
    std::string page;
    OrderStatus expected;
  } cases[] = {
      {"closed, filled in whole", page_of("CLOSED", "0", "2", "0"), OrderStatus::Filled},
      {"closed, matched and awaiting clearing", page_of("CLOSED", "2", "0", "0"), OrderStatus::Filled},
      {"closed, cancelled untouched", page_of("CLOSED", "0", "0", "2"), OrderStatus::Cancelled},
      {"closed, partly filled, the rest cancelled", page_of("CLOSED", "0", "0.5", "1.5"),
       OrderStatus::PartiallyFilledCancelled},
      {"open, untouched", page_of("OPEN", "2", "0", "0"), OrderStatus::Created},
      {"open, partly filled", page_of("OPEN", "1.5", "0.5", "0"), OrderStatus::PartiallyFilled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = from_str<models::GetOrderResult>(c.page);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    const auto orders = models::into_unified(*read, kExchange);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].orig.state, c.expected);
    EXPECT_EQ(orders[0].quantity, 2.0);
  }
}

TEST(ParadigmOrderBook, ReadsTheSnapshotInOrderUnderAFixedPair) {
  const std::string book = fixture("http_get_v1_fs_strategies_id_order_book.json");
  auto snapshot = from_str<models::OrderBookSnapshot>(book);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().to_string();
  EXPECT_EQ(snapshot->bids[1].action, entities::LevelAction::Update);  // no "action"
  const auto unified = models::into_unified(*snapshot, kExchange);
  EXPECT_EQ(unified.update_id, 7u);
  EXPECT_EQ(unified.symbol, entities::CurrencyPair::make("NOT", "REQUIRED"));
  EXPECT_EQ(unified.bids, (std::vector<entities::Level>{{101.5, 200000}, {101, 0}}));
  EXPECT_EQ(unified.asks, (std::vector<entities::Level>{{102, 100000}}));
  EXPECT_GT(unified.time.time_since_epoch().count(), 0);

  EXPECT_TRUE(from_str<models::OrderBookSnapshot>(with(book, R"("seq_id")", R"("timestamp")")).has_value());
  const std::pair<std::string_view, std::string> refused[] = {
      {"an id as a number", with(book, R"("id": "7")", R"("id": 7)")},
      {"seq_id and timestamp", with(book, R"("seq_id": 1502,)", R"("seq_id": 1502, "timestamp": 1,)")},
      {"a price as a number", with(book, R"("price": "102")", R"("price": 102)")},
      {"an unknown action", with(book, R"("REMOVE")", R"("remove")")},
  };
  for (const auto& [what, text] : refused) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(from_str<models::OrderBookSnapshot>(text).has_value());
  }
}

}  // namespace
}  // namespace paradigm_test
