// The Gate.io USDT-settled futures records: how the contract, order, position and account replies read (lenient
// numbers, aliases, strict widths), and how they convert and are written back.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "gateio/fake_gateio.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/gateio/linear/rest/models.hpp"

namespace gateio_linear_test {
namespace {

using namespace zt_exchanges::gateio::linear::rest::models;
using gateio_test::fixture;
using namespace zt_core::domain::exchanges::entities;
namespace json = zt_core::json;

// `text` with its first `from` replaced by `to`.
std::string with(std::string text, std::string_view from, std::string_view to) {
  // The search stops at the first match, so in a list fixture the edit lands on the first record
  // that holds the fragment. `text` is taken by value, which leaves the caller's fixture unchanged
  // for the next case.
  const auto at = text.find(from);
  // Without this throw, a fragment missing from the fixture would leave the text unedited, and a
  // case that expects "ok" would pass while testing nothing.
  if (at == std::string::npos) throw std::invalid_argument(std::string{from});
  return text.replace(at, from.size(), to);
}

// Turning success into the text "ok" lets a table hold accepted and refused inputs in one column.
// `T` has to be named at the call, since nothing in the arguments tells the type.
template <class T>
std::string read_error(const std::string& text) {
  auto r = json::from_str<T>(text);
  return r ? std::string{"ok"} : r.error().to_string();
}

TEST(GateIoLinearModels, ContractReadsLenientNumbersAndStrictIntegers) {
  auto list = json::from_str<std::vector<SymbolInfoResult>>(fixture("http_get_api_v4_futures_usdt_contracts.json"));
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  ASSERT_EQ(list->size(), 2U);
  const SymbolInfoResult& btc = (*list)[0];
  EXPECT_EQ(btc.contract_type, "direct");  // read under "type"
  // The comparison is exact, so the text has to be parsed to the same double as the literal
  // 0.0001, with no rounding left over from the reading.
  EXPECT_EQ(btc.quanto_multiplier, 0.0001);
  EXPECT_EQ(btc.leverage_max, 100U);
  EXPECT_EQ(btc.funding_next_apply, 1610035200U);

  // One contract on its own rather than a list. Each case below edits a copy of this text.
  const std::string one = fixture("http_get_api_v4_futures_usdt_contracts_btc_usdt.json");
  // The unedited text has to read first. After that, a refusal further down can only come from the
  // one fragment that was changed.
  ASSERT_EQ(read_error<SymbolInfoResult>(one), "ok");
  // A comma inside a numeric text is a group separator: "1,000.5" reads as 1000.5, not as 1 and
  // not as an error.
  EXPECT_EQ(json::from_str<SymbolInfoResult>(with(one, R"("order_price_round": "0.1")", R"("order_price_round": "1,000.5")"))
                ->order_price_round,
            1000.5);
  // The text "INF" is refused for a floating-point field that is read, although a double could
  // hold infinity. The next check shows that the unsigned `leverage_max` treats the same text
  // differently.
  EXPECT_NE(read_error<SymbolInfoResult>(with(one, R"("funding_rate": "0.002053")", R"("funding_rate": "INF")"))
                .find(R"(field `funding_rate` holds string "INF", not a number)"),
            std::string::npos);
  // For `leverage_max` the text "INF" means no bound and becomes the largest 64-bit value. A null
  // there is accepted too, as the last check of this test shows, so this field is far more lenient
  // than `order_size_min`.
  EXPECT_EQ(json::from_str<SymbolInfoResult>(with(one, R"("leverage_max": "100")", R"("leverage_max": "INF")"))->leverage_max,
            std::numeric_limits<std::uint64_t>::max());

  struct Case {
    std::string from, to, error;
  };
  // The type of the JSON token counts, not just its value: 1.0 is a whole number but is written as
  // floating point, so an unsigned field refuses it. A null is no number for a field that is
  // needed, and a missing `name` is reported as missing.
  const Case refused[] = {
      {R"("order_size_min": 1)", R"("order_size_min": 1.0)",
       "SymbolInfoResult field `order_size_min` holds floating point `1.0`, not an unsigned integer"},
      {R"("order_size_min": 1)", R"("order_size_min": -1)",
       "SymbolInfoResult field `order_size_min` holds integer `-1`, not an unsigned integer"},
      {R"("name": "BTC_USDT",)", "", "missing field `name`"},
      {R"("quanto_multiplier": "0.0001")", R"("quanto_multiplier": null)",
       "SymbolInfoResult field `quanto_multiplier` holds null, not a number"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.to);
    // The expected text is searched for inside the message, so what the reader adds around it,
    // such as the place of the value, does not have to be spelled out.
    EXPECT_NE(read_error<SymbolInfoResult>(with(one, c.from, c.to)).find(c.error), std::string::npos)
        << read_error<SymbolInfoResult>(with(one, c.from, c.to));
  }
  // The text has to be one JSON value and nothing more. A second object after a complete record is
  // refused, not silently ignored.
  EXPECT_NE(read_error<SymbolInfoResult>(one + " {}").find("trailing characters"), std::string::npos);
  // A field the engine does not read never fails the list, absent or in another form.
  EXPECT_EQ(read_error<SymbolInfoResult>(with(one, R"("maker_fee_rate": "-0.00025")", R"("maker_fee_rate": -0.00025)")),
            "ok");
  // The comma is cut together with the field, so that the text stays valid JSON and the check is
  // about the absent field, not about syntax.
  EXPECT_EQ(read_error<SymbolInfoResult>(with(one, R"("orders_limit": 50,)", "")), "ok");
  EXPECT_EQ(read_error<SymbolInfoResult>(with(one, R"("leverage_max": "100")", R"("leverage_max": null)")), "ok");
}

// Gate.io's current documented contract: sizes as strings, and a "contract_type" category beside "type".
TEST(GateIoLinearModels, ContractReadsTheDocumentedCurrentShape) {
  auto list = json::from_str<std::vector<SymbolInfoResult>>(
      fixture("http_get_api_v4_futures_usdt_contracts_documented.json"));
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  ASSERT_EQ(list->size(), 1U);
  const SymbolInfoResult& btc = (*list)[0];
  // The member takes its value from "type". The reply's own "contract_type" key, which has the
  // member's name, must neither overwrite it nor count as a duplicate.
  EXPECT_EQ(btc.contract_type, "direct");
  EXPECT_EQ(btc.order_size_min, 1U);
  EXPECT_EQ(btc.order_size_max, 1000000U);
  // 28530850594 is above 4294967295, the 32-bit limit, so the field has to be 64 bits wide even
  // when the number arrives as text.
  EXPECT_EQ(btc.trade_size, 28530850594U);
  EXPECT_EQ(btc.position_size, 5223816U);
  auto info = into_unified(btc);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  // The smallest order is 1 contract, so the minimum quantity is the multiplier itself: 1 × 0.0001
  // = 0.0001.
  EXPECT_EQ(info->min_qty, 0.0001);
  EXPECT_EQ(info->max_amount, std::numeric_limits<double>::max());
}

TEST(GateIoLinearModels, ContractConvertsToUnifiedRules) {
  auto contract = json::from_str<SymbolInfoResult>(fixture("http_get_api_v4_futures_usdt_contracts_btc_usdt.json"));
  ASSERT_TRUE(contract.has_value());
  // Just the name, the multiplier and the price step are changed on this copy. The order size
  // limits are still the ones the fixture gave.
  SymbolInfoResult eth = *contract;
  eth.name = "ETH_USDT";
  eth.quanto_multiplier = 0.01;
  eth.order_price_round = 0.05;
  auto info = into_unified(eth);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->symbol, CurrencyPair::make("ETH", "USDT"));
  // Orders are counted in whole contracts, so the quantity step is what one contract is worth,
  // here 0.01.
  EXPECT_EQ(info->qty_step, 0.01);
  EXPECT_EQ(info->tick_size, 0.05);
  EXPECT_EQ(info->min_qty, 0.01);
  // The upper limit is scaled the same way: 1000000 contracts × 0.01 = 10000.
  EXPECT_EQ(info->max_qty, 10000);
  // The record puts no limit on an order's amount, so the range is left open from 0 up to the
  // largest double and a check against it refuses no finite positive amount.
  EXPECT_EQ(info->min_amount, 0);
  EXPECT_EQ(info->max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(info->quanto_multiplier, 0.01);
  EXPECT_EQ(info->exchange, Exchange::GateIoLinear);

  struct Case {
    std::string name;
    double multiplier;
    std::string want;  // key and tick, or "!" + error
  };
  // The name is split at underscores and its first two parts are kept as written: a date in third
  // place is dropped, and lower case stays lower case. "BTC__USDT" has an empty second part, so
  // its key is "BTC" alone. A name without an underscore, the empty one included, has no quote and
  // fails. An infinite multiplier fails as well, because the conversion needs its decimal places.
  const Case cases[] = {
      {"BTC_USDT", 0.0001, "BTC_USDT 0.1"},  // its "order_price_round", whatever the base
      {"btc_usdt", 0.0001, "btc_usdt 0.1"},
      {"BTC_USDT_20241227", 1, "BTC_USDT 0.1"},
      {"BTC__USDT", 10, "BTC 0.1"},
      {"BTCUSDT", 0.0001, "!unable to find quote in symbol"},
      {"", 0.0001, "!unable to find quote in symbol"},
      {"XRP_USDT", std::numeric_limits<double>::infinity(), "!the quanto_multiplier inf has no decimal places"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SymbolInfoResult record = *contract;
    record.name = c.name;
    record.quanto_multiplier = c.multiplier;
    auto one = into_unified(record);
    // A success is shown as the pair joined by "_" and the first three characters of the tick's
    // text, which is enough to tell 0.1 from another step. A failure is shown as "!" and its
    // message.
    EXPECT_EQ(one ? one->symbol.symbol("_") + " " + zt_core::text::debug(one->tick_size).substr(0, 3)
                  : "!" + one.error().message(),
              c.want);
  }

  SymbolInfoResult later = *contract;
  // The date is dropped from the key, so this contract and the plain BTC_USDT one end up under the
  // same key and the map holds one entry for two records.
  later.name = "BTC_USDT_20241227";
  later.quanto_multiplier = 1;
  auto map = into_unified(std::vector<SymbolInfoResult>{*contract, later});
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->size(), 1U);
  EXPECT_EQ(map->at("BTC_USDT").quanto_multiplier, 1);  // the later record wins
  later.name = "BTCUSDT";
  // One record that does not convert fails the whole map. The good first record is not handed
  // back, and the message is the general one, without the name that failed.
  map = into_unified(std::vector<SymbolInfoResult>{*contract, later});
  ASSERT_FALSE(map.has_value());
  EXPECT_EQ(map.error().message(), "Failed to convert into UnifiedSymbolInfo");
}

TEST(GateIoLinearModels, OrderRecordsReadEachReplyShape) {
  const std::string placed = fixture("http_post_api_v4_futures_usdt_orders.json");
  auto create = json::from_str<CreateOrderResult>(placed);
  ASSERT_TRUE(create.has_value()) << create.error().to_string();
  EXPECT_EQ(create->order_status, "open");  // read under "status"
  EXPECT_EQ(create->tif, TimeInForce::GTC);
  // An order that is still open has no finish time. The member is optional, so that this is not
  // mistaken for a time of 0.
  EXPECT_FALSE(create->finish_time.has_value());
  auto replace = json::from_str<ReplaceOrderResult>(fixture("http_put_api_v4_futures_usdt_orders_id.json"));
  ASSERT_TRUE(replace.has_value()) << replace.error().to_string();
  EXPECT_EQ(replace->tif, TimeInForce::PostOnly);  // "poc"
  EXPECT_FALSE(replace->finish_time.has_value());  // ""
  EXPECT_EQ(replace->price, 31000.5);

  // Each edit is applied to the placed reply and to the cancel reply, so `from` has to occur in
  // both fixtures; otherwise `with` throws and ends the test.
  struct Case {
    std::string from, to, create_error, cancel_error;  // "ok" or a fragment of the error
  };
  const std::string cancelled = fixture("http_delete_api_v4_futures_usdt_orders_id.json");
  // Names of a time in force are case-sensitive: "GTX" is known and "gtx" is not. An empty price
  // is an error, unlike the empty `finish_time` above, which reads as no value. Counts may be
  // numbers or text, but text has to be a number to its last character, so "15675394x" is refused.
  // The id 299207900263708423 is above 2^53, so it must not pass through a double, which would
  // round it.
  const Case cases[] = {
      {R"("left": 100)", R"("left": 2.5)", "ok", "ok"},
      {R"("left": 100)", R"("left": "100")", "ok", "ok"},
      // An iceberg shows contracts: more than 255 of them in any reply.
      {R"("iceberg": 0)", R"("iceberg": 300)", "ok", "ok"},
      {R"("iceberg": 0)", R"("iceberg": "0")", "ok", "ok"},
      {R"("tif": "gtc")", R"("tif": "gtx")", "unknown variant", "unknown variant"},
      {R"("tif": "gtc")", R"("tif": "GTX")", "ok", "ok"},
      {R"("price": "30000")", R"("price": "1,234.5")", "ok", "ok"},
      {R"("price": "30000")", R"("price": "")", "field `price` holds string \"\"", "field `price` holds string \"\""},
      {R"("size": 100)", R"("size": "100")", "ok", "ok"},
      {R"("size": 100)", R"("size": true)", "field `size` holds boolean", "field `size` holds boolean"},
      {R"("text": "t-my-order-1")", R"("text": 5)", "invalid type", "invalid type"},
      {R"("id": 15675394)", R"("id": -1)", "field `id` holds integer `-1`", "field `id` holds integer `-1`"},
      {R"("id": 15675394)", R"("id": "299207900263708423")", "ok", "ok"},
      {R"("id": 15675394)", R"("id": "15675394x")", "not an unsigned integer", "not an unsigned integer"},
      // The figures the engine does not read may be absent, or numbers written as text, or anything else.
      {R"("user": 100000,)", "", "ok", "ok"},
      {R"("user": 100000)", R"("user": "6333333")", "ok", "ok"},
      {R"("refu": 0)", R"("refu": "0")", "ok", "ok"},
      {R"("create_time": 1546569968.123)", R"("create_time": "1768397866.662")", "ok", "ok"},
      {R"("mkfr": "-0.00025")", R"("mkfr": -0.00025)", "ok", "ok"},
      {R"("is_liq": false)", R"("is_liq": "no")", "ok", "ok"},
      {R"("contract": "BTC_USDT",)", "", "missing field `contract`", "missing field `contract`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const std::string create_error = read_error<CreateOrderResult>(with(placed, c.from, c.to));
    EXPECT_NE(create_error.find(c.create_error), std::string::npos) << create_error;
    const std::string cancel_error = read_error<CancelOrderResult>(with(cancelled, c.from, c.to));
    EXPECT_NE(cancel_error.find(c.cancel_error), std::string::npos) << cancel_error;
  }
  // The state is "status" in a cancel reply, and "status" or "order_status" (not both) in a placed one.
  EXPECT_NE(read_error<CreateOrderResult>(with(placed, R"("status": "open")", R"("status": "open", "order_status": "open")"))
                .find("duplicate field `order_status`"),
            std::string::npos);
  // A cancel reply without any status still reads, so code that uses the record has to allow for a
  // state that was not given.
  EXPECT_EQ(read_error<CancelOrderResult>(with(cancelled, R"("status": "finished", )", "")), "ok");
  // A list type refuses an object, even an empty one: "{}" is not taken for an empty list of
  // orders.
  EXPECT_NE(read_error<std::vector<GetOrderResult>>("{}").find("a sequence"), std::string::npos);

  // Gate.io's current documented order writes its contract counts as strings.
  auto documented = json::from_str<CreateOrderResult>(fixture("http_post_api_v4_futures_usdt_orders_documented.json"));
  ASSERT_TRUE(documented.has_value()) << documented.error().to_string();
  // The size is signed, because its sign carries the side, and comes out as a number although the
  // reply writes it as text.
  EXPECT_EQ(documented->size, 6024);
  EXPECT_EQ(documented->left, 6024);
  EXPECT_EQ(documented->iceberg, 0U);
  EXPECT_EQ(documented->finish_as, "cancelled");

  // A filled order as ccxt recorded it: every number text, "refu", "user", "id" and "create_time" among them.
  auto filled = json::from_str<CreateOrderResult>(fixture("http_post_api_v4_futures_usdt_orders_filled.json"));
  ASSERT_TRUE(filled.has_value()) << filled.error().to_string();
  // Comparing the full integer proves the id went from text to 64 bits without rounding. A double
  // keeps whole numbers exact up to 9007199254740992, which is smaller than this id.
  EXPECT_EQ(filled->id, 299207900263708423U);
  EXPECT_EQ(filled->user, 6333333U);
  EXPECT_EQ(filled->size, 100);
  EXPECT_EQ(filled->finish_as, "filled");
  auto open = json::from_str<std::vector<GetOrderResult>>(fixture("http_get_api_v4_futures_usdt_orders_recorded.json"));
  ASSERT_TRUE(open.has_value()) << open.error().to_string();
  // This id does not fit in 32 bits either, so the list type needs the same width as the type for
  // a placed order.
  EXPECT_EQ(open->front().id, 402052804778U);
}

// A price-triggered order as Gate.io's current replies write it: its id and trigger rule as text.
TEST(GateIoLinearModels, PriceTriggeredOrdersReadTheirNumbersAsText) {
  namespace futures = zt_exchanges::gateio::futures;
  auto listed = json::from_str<std::vector<futures::PriceOrder>>(
      fixture("http_get_api_v4_futures_usdt_price_orders_recorded.json"));
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ(listed->front().id, 85704026U);
  EXPECT_EQ(listed->front().trigger.rule, 2);
  EXPECT_EQ(listed->front().initial.size, 5);
  // The stop type is derived from the record: the trigger rule 2 checked above comes out as the
  // direction Down, and the order to be placed makes it a StopLimit.
  auto stop = futures::stop_type_of(listed->front());
  ASSERT_TRUE(stop.has_value()) << stop.error().message();
  EXPECT_EQ(stop->kind, OrderTypeKind::StopLimit);
  EXPECT_EQ(stop->trigger_direction, Direction::Down);

  // The reply to a placement holds little more than the new id. 2033851588807757824 fits in 64
  // bits but is far above 2^53, so it has to be read as an integer.
  auto placed = json::from_str<futures::TriggerOrderReply>(R"({"id": "2033851588807757824", "user": "10406147"})");
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  EXPECT_EQ(placed->id, 2033851588807757824U);

  const std::string text = fixture("http_get_api_v4_futures_usdt_price_orders_recorded.json");
  // 256 is one more than eight bits can hold and would wrap to 0 if it were simply narrowed. It
  // has to fail the read, as does a rule or an id that is not a number.
  EXPECT_NE(read_error<std::vector<futures::PriceOrder>>(with(text, R"("rule": "2")", R"("rule": "256")")), "ok");
  EXPECT_NE(read_error<std::vector<futures::PriceOrder>>(with(text, R"("rule": "2")", R"("rule": "x")")), "ok");
  EXPECT_NE(read_error<std::vector<futures::PriceOrder>>(with(text, R"("id": "85704026")", R"("id": "8x")")), "ok");
  // The status is not needed here, so a change of its type does not lose the list.
  EXPECT_EQ(read_error<std::vector<futures::PriceOrder>>(with(text, R"("status": "open")", R"("status": 1)")), "ok");
}

// An order's quantity is |size| × the contract's multiplier, in decimals: the unit of positions and placements,
// whatever the multiplier's decimal places say.
TEST(GateIoLinearModels, OrdersConvertWithTheContractMultiplier) {
  // The conversion of an order needs the multiplier from the contract's rules, so the other fields
  // keep their defaults. The multiplier is optional, so that one contract can be listed without
  // it.
  const auto contract = [](std::string base, std::optional<double> multiplier) {
    return UnifiedSymbolInfo{.symbol = CurrencyPair::make(std::move(base), "USDT"), .quanto_multiplier = multiplier};
  };
  // The keys are the contract names as an order record writes them. XMR_USDT is listed without a
  // multiplier and XRP_USDT is not listed at all; the two give different errors further down.
  const zt_exchanges::common::SymbolInfoMap symbols{{"BTC_USDT", contract("BTC", 1)},
                                                     {"ETH_USDT", contract("ETH", 0.1)},
                                                     {"DOT_USDT", contract("DOT", 0.0001)},
                                                     {"PEPE_USDT", contract("PEPE", 10)},
                                                     {"SOL_USDT", contract("SOL", 0.5)},
                                                     {"XMR_USDT", contract("XMR", std::nullopt)}};
  CreateOrderResult record;
  record.id = 42;
  record.contract = "BTC_USDT";
  record.size = 5;
  record.price = 2.5;
  record.text = "t-mine";
  auto order = into_unified(record, Exchange::GateIoLinear, symbols);
  ASSERT_TRUE(order.has_value()) << order.error().message();
  EXPECT_EQ(order->exchange_order_id.value, "42");
  EXPECT_EQ(order->client_order_id.value, "mine");  // without the "t-" the connector put in front
  EXPECT_EQ(order->symbol, "BTC_USDT");
  EXPECT_EQ(order->side, OrderSide::Buy);
  EXPECT_EQ(order->order_type, OrderType::limit());
  EXPECT_EQ(order->quantity, 5);
  EXPECT_EQ(order->price, 2.5);
  EXPECT_EQ(order->is_reduce_only, false);
  EXPECT_EQ(order->exchange, Exchange::GateIoLinear);

  struct Case {
    std::string contract;
    double size;
    TimeInForce tif;
    std::optional<OrderSide> side;
    double quantity;
    OrderType type;
    std::optional<std::string> auto_size = std::nullopt;
  };
  // The quantity has to be worked out in decimals. In doubles 3 × 0.1 gives 0.30000000000000004,
  // which the exact comparison with 0.3 would reject. The price is 2.5 in every row, yet the IOC
  // and FOK rows are market orders while the GTC and PostOnly rows are limit orders: the type
  // follows the time in force and not the price.
  const Case cases[] = {
      {"ETH_USDT", -3, TimeInForce::IOC, OrderSide::Sell, 0.3, OrderType::market()},
      {"DOT_USDT", 1, TimeInForce::PostOnly, OrderSide::Buy, 0.0001, OrderType::limit()},
      {"DOT_USDT", 3, TimeInForce::GTC, OrderSide::Buy, 0.0003, OrderType::limit()},
      {"BTC_USDT", 7, TimeInForce::FOK, OrderSide::Buy, 7, OrderType::market()},
      {"PEPE_USDT", -3, TimeInForce::GTC, OrderSide::Sell, 30, OrderType::limit()},
      {"SOL_USDT", 3, TimeInForce::GTC, OrderSide::Buy, 1.5, OrderType::limit()},
      // A close order of size 0 has no side, and is still an order.
      {"BTC_USDT", 0, TimeInForce::UNKNOWN, std::nullopt, 0, OrderType::market()},
      // A dual-mode close of the whole position tells its side in "auto_size"; a record whose size says the
      // other tells none.
      {"BTC_USDT", 0, TimeInForce::GTC, OrderSide::Sell, 0, OrderType::limit(), "close_long"},
      {"BTC_USDT", 0, TimeInForce::GTC, OrderSide::Buy, 0, OrderType::limit(), "close_short"},
      {"BTC_USDT", 7, TimeInForce::GTC, std::nullopt, 7, OrderType::limit(), "close_long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contract + " " + std::to_string(c.size));
    CreateOrderResult r = record;
    r.contract = c.contract;
    r.size = c.size;
    r.tif = c.tif;
    // `auto_size` matters when it agrees with the size or the size is 0. "close_long" sells, so
    // with a size of 0 the side is Sell; with a size of +7, which says buy, the two contradict
    // each other and no side is given.
    r.auto_size = c.auto_size;
    auto one = into_unified(r, Exchange::GateIoInverse, symbols);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->side, c.side);
    EXPECT_EQ(one->quantity, c.quantity);
    EXPECT_EQ(one->order_type, c.type);
    // The call passed GateIoInverse and the order still says GateIoLinear, so the argument does
    // not decide which exchange the result carries.
    EXPECT_EQ(one->exchange, Exchange::GateIoLinear);
  }

  // A contract that is known but has no multiplier is an error. Assuming 1 would report a wrong
  // quantity without any sign of it.
  record.contract = "XMR_USDT";
  EXPECT_EQ(into_unified(record, Exchange::GateIoLinear, symbols).error().message(),
            "The contract XMR_USDT has no multiplier");
  record.contract = "XRP_USDT";
  record.id = std::numeric_limits<std::uint64_t>::max();
  auto missing = into_unified(record, Exchange::GateIoLinear, symbols);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Cannot find symbol info for XRP_USDT in exchange gate_io_linear");
  // Back to a listed contract, so that the id is what gets tested: the largest unsigned 64-bit
  // value is printed in full and does not turn negative.
  record.contract = "BTC_USDT";
  EXPECT_EQ(into_unified(record, Exchange::GateIoLinear, symbols)->exchange_order_id.value, "18446744073709551615");

  CancelOrderResult cancel;
  cancel.contract = "BTC_USDT";
  cancel.size = 1;
  cancel.is_reduce_only = true;
  // A cancel record does not pass its reduce-only flag on: it is true in the record and unset in
  // the result. An open order's record, checked below, does pass it on.
  EXPECT_EQ(into_unified(cancel, Exchange::GateIoLinear, symbols)->is_reduce_only, std::nullopt);
  GetOrderResult open;
  open.contract = "BTC_USDT";
  open.size = 1;
  open.is_reduce_only = true;
  EXPECT_EQ(into_unified(open, Exchange::GateIoLinear, symbols)->is_reduce_only, true);
}

TEST(GateIoLinearModels, OrderRecordsAreWrittenWithSortedKeysAndDecimalTexts) {
  CreateOrderResult record;
  record.id = 7;
  record.contract = "BTC_USDT";
  record.price = 2.0;
  record.size = -3;
  record.tif = TimeInForce::PostOnly;
  record.order_status = "open";
  // The written form is not the form Gate.io sends. The price 2.0 becomes the text "2", the size
  // stays a number, the time in force is the enumerator's name "PostOnly" instead of "poc", and
  // the state is under "order_status". Fields that were not set above show their defaults, with
  // null for the optional ones. Anything that compares or stores this text depends on it exactly.
  EXPECT_EQ(json::to_string(json::to_value(record)),
            R"({"auto_size":null,"close":null,"contract":"BTC_USDT","create_time":0.0,"fill_price":"",)"
            R"("finish_as":null,"finish_time":null,"iceberg":0,"id":7,"is_close":false,"is_liq":false,)"
            R"("is_reduce_only":false,"left":0,"mkfr":"","order_status":"open","price":"2","reduce_only":null,)"
            R"("refu":0,"size":-3.0,"text":"","tif":"PostOnly","tkfr":"","user":0})");
  CancelOrderResult cancel;
  // A value this small is often printed as 1e-7. The text has to stay in plain decimals, and here
  // it is the text "0.0000001".
  cancel.finish_time = 0.0000001;
  cancel.status = "finished";
  const std::string written = json::to_string(json::to_value(cancel));
  EXPECT_NE(written.find(R"("finish_time":"0.0000001")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("status":"finished")"), std::string::npos) << written;
}

TEST(GateIoLinearModels, PositionsConvertWithTheContractMultiplier) {
  auto positions = json::from_str<std::vector<Position>>(fixture("http_get_api_v4_futures_usdt_positions.json"));
  ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
  ContractMap contracts;
  // `operator[]` creates the entry, and the multiplier is the one figure of the contract that this
  // conversion is given.
  contracts["BTC_USDT"].quanto_multiplier = 0.0001;
  contracts["ETH_USDT"].quanto_multiplier = 0.01;
  auto short_btc = into_unified((*positions)[0], Exchange::GateIoLinear, contracts);
  ASSERT_TRUE(short_btc.has_value()) << short_btc.error().message();
  EXPECT_EQ(short_btc->symbol, CurrencyPair::make("BTC", "USDT"));
  EXPECT_EQ(short_btc->position_side, PositionSide::OneWayShort);
  // The size is -20 contracts: the amount is 20 × 0.0001 = 0.002, and the minus sign shows up in
  // the position side instead. The value is then 0.002 × 37950 = 75.9. The comparison allows for
  // the last bits of a product of doubles.
  EXPECT_DOUBLE_EQ(short_btc->quantity, 0.002);
  EXPECT_DOUBLE_EQ(short_btc->value, 0.002 * 37950);
  EXPECT_EQ(short_btc->cumulative_realized_pnl, 0.045543982432);
  EXPECT_EQ(short_btc->unrealized_pnl, -0.06);  // Gate.io's "unrealised_pnl"
  EXPECT_EQ(short_btc->liquidation_price, 41000.5);
  EXPECT_EQ(short_btc->initial_margin, 7.59);
  EXPECT_EQ(short_btc->leverage, 10);
  EXPECT_EQ(short_btc->exchange, Exchange::GateIoLinear);
  // The second record is held in a hedge mode, so its side is HedgeLong instead of a one-way side.
  EXPECT_EQ(into_unified((*positions)[1], Exchange::GateIoLinear, contracts)->position_side, PositionSide::HedgeLong);

  struct Case {
    std::string mode;
    double size;
    std::string want;
  };
  // In a dual mode the mode's name decides the side, so a size of 20 and one of -20 are both
  // HedgeShort. A size of 0, negative zero included, means Closed in whichever known mode. Mode
  // names are matched exactly: "Single" and "dual" are errors, not guesses.
  const Case cases[] = {
      {"single", 0, "Closed"},           {"dual_short", 20, "HedgeShort"}, {"dual_short", -20, "HedgeShort"},
      {"dual_short", 0, "Closed"},       {"dual_long", 0, "Closed"},       {"single", -0.0, "Closed"},
      {"Single", 1, "!Unknown position mode: Single"}, {"dual", 1, "!Unknown position mode: dual"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // A copy of the BTC position, whose contract is in the map, so the outcome depends on the mode
    // and the size alone.
    Position p = (*positions)[0];
    p.mode = c.mode;
    p.size = c.size;
    auto one = into_unified(p, Exchange::GateIoLinear, contracts);
    EXPECT_EQ(one ? std::string{to_string(one->position_side)} : "!" + one.error().message(), c.want);
  }
  // From here on the map holds BTC_USDT alone. A position whose contract is unknown is an error,
  // since its size in contracts cannot be turned into a quantity.
  contracts.erase("ETH_USDT");
  EXPECT_EQ(into_unified((*positions)[1], Exchange::GateIoLinear, contracts).error().message(),
            "Cannot find symbol info for ETH_USDT in exchange gate_io_linear");
  const std::string text = fixture("http_get_api_v4_futures_usdt_positions.json");
  // Gate.io's current documented position writes its size as a string.
  auto documented = json::from_str<std::vector<Position>>(
      fixture("http_get_api_v4_futures_usdt_positions_documented.json"));
  ASSERT_TRUE(documented.has_value()) << documented.error().to_string();
  auto short_documented = into_unified(documented->at(0), Exchange::GateIoLinear, contracts);
  ASSERT_TRUE(short_documented.has_value()) << short_documented.error().message();
  // With the multiplier 0.0001, this is a short of 9440 contracts given as text. The comparison is
  // exact, so the result must carry no rounding error.
  EXPECT_EQ(short_documented->quantity, 0.944);
  EXPECT_EQ(short_documented->position_side, PositionSide::OneWayShort);
  // A figure the engine does not read never fails a position, absent or in another form; one it reads does.
  EXPECT_EQ(read_error<std::vector<Position>>(with(text, R"("history_point": "0", )", "")), "ok");
  EXPECT_EQ(read_error<std::vector<Position>>(with(text, R"("history_point": "0", )", R"("history_point": [], )")),
            "ok");
  EXPECT_EQ(read_error<std::vector<Position>>(with(text, R"("user": 10000)", R"("user": "6333333")")), "ok");
  // The margin goes into the unified position, so a list in its place fails the read, while
  // `history_point` above may be a list or missing.
  EXPECT_NE(read_error<std::vector<Position>>(with(text, R"("margin": "7.59")", R"("margin": [])")), "ok");
}

// A number the engine reads that is no number fails the record naming it and its field; the place is the
// value's, as the JSON layer gives it.
TEST(GateIoLinearModels, AnUnreadableNumberNamesItsRecordAndField) {
  const std::string positions = fixture("http_get_api_v4_futures_usdt_positions.json");
  const std::string placed = fixture("http_post_api_v4_futures_usdt_orders.json");
  // `record` picks both the type to read and the fixture to edit.
  struct Case {
    std::string_view record;
    std::string from, to, error;
  };
  const Case cases[] = {
      {"position", R"("size": -20)", R"("size": "")", R"(Position field `size` holds string "", not a number)"},
      {"position", R"("size": -20)", R"("size": null)", "Position field `size` holds null, not a number"},
      {"position", R"("size": -20)", R"("size": "abc")", R"(Position field `size` holds string "abc", not a number)"},
      {"position", R"("margin": "7.59")", R"("margin": [])", "Position field `margin` holds sequence, not a number"},
      {"order", R"("id": 15675394)", R"("id": -1)",
       "CreateOrderResult field `id` holds integer `-1`, not an unsigned integer"},
      {"order", R"("price": "30000")", R"("price": "1.2.3")",
       R"(CreateOrderResult field `price` holds string "1.2.3", not a number)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    // The positions are read as a list, yet the message starts with the record's own name, because
    // the error is raised where the field is read.
    const std::string error = c.record == "position" ? read_error<std::vector<Position>>(with(positions, c.from, c.to))
                                                     : read_error<CreateOrderResult>(with(placed, c.from, c.to));
    // The text is checked from its first character up to " at line ". The position that follows is
    // left open, so a change in the layout of a fixture does not break the test.
    EXPECT_TRUE(error.starts_with(c.error + " at line ")) << error;
  }
}

TEST(GateIoLinearModels, CrossMarginAccountGivesOneSpotBalancePerCurrency) {
  const std::string text = fixture("http_get_api_v4_margin_cross_accounts.json");
  auto account = json::from_str<MarginAccountBalanceResultResponse>(text);
  ASSERT_TRUE(account.has_value()) << account.error().to_string();
  EXPECT_EQ(account->total_value, 50.5);  // read under "total"
  // This conversion returns a plain vector and not a result: once the account has been read, it
  // has no error to report.
  const auto balances = into_unified(*account);
  ASSERT_EQ(balances.size(), 2U);
  const UnifiedBalance& usdt = balances[1];
  EXPECT_EQ(usdt.coin, "USDT");
  // The balance is marked as spot although these models belong to the futures, because the account
  // read here is the cross-margin one.
  EXPECT_EQ(usdt.exchange, Exchange::GateIoSpot);
  EXPECT_EQ(usdt.wallet_balance, 12.5);
  EXPECT_EQ(usdt.available_balance, 10);
  EXPECT_EQ(usdt.initial_margin, 1.25);
  EXPECT_EQ(usdt.margin_balance, 49.25);
  EXPECT_EQ(usdt.maintenance_margin, 0.5);
  // Both currencies carry the same 49.25, the account's total available margin. It is a figure of
  // the whole account, so adding it up over the currencies would count it twice.
  EXPECT_EQ(balances[0].margin_balance, 49.25);

  EXPECT_NE(read_error<MarginAccountBalanceResultResponse>(with(text, R"("total": "50.5")",
                                                                R"("total": "50.5", "total_value": "1")"))
                .find("duplicate field `total_value`"),
            std::string::npos);
  // `locked` is not used by the conversion, so text in place of a boolean is accepted.
  EXPECT_EQ(read_error<MarginAccountBalanceResultResponse>(with(text, R"("locked": false)", R"("locked": "false")")),
            "ok");
  // `total_available_margin` feeds `margin_balance`, so its absence fails the read instead of
  // giving 0. The cut takes the comma in front along with it, to keep the JSON valid.
  EXPECT_NE(read_error<MarginAccountBalanceResultResponse>(
                with(text, R"(, "total_available_margin": "49.25")", ""))
                .find("missing field `total_available_margin`"),
            std::string::npos);
}

}  // namespace
}  // namespace gateio_linear_test
