// The Gate.io options records: what their readers take and refuse, the order record's written form, and the
// conversions of orders and positions.
#include <gtest/gtest.h>

#include <limits>

#include "gateio/fake_gateio.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/gateio/option/rest/models.hpp"

namespace gateio_option_models_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
namespace models = zt_exchanges::gateio::option::rest::models;

constexpr std::string_view kOrder =
    R"({"id":7,"create_time":1719300000,"status":"open","contract":"C","size":-2,"iceberg":0,"price":"0.5",)"
    R"("is_close":false,"is_liq":false,"tif":"gtc","left":2,"fill_price":"0","text":"t-x","user":1})";

std::string with(std::string_view text, std::string_view from, std::string_view to) {
  std::string out{text};
  out.replace(out.find(from), from.size(), to);
  return out;
}

template <class T>
std::string read_error(std::string_view text) {
  auto read = zt_core::json::from_str<T>(text);
  return read ? std::string{"ok"} : read.error().message();
}

zt_exchanges::common::SymbolInfoMap symbols(double multiplier) {
  UnifiedSymbolInfo info;
  info.quanto_multiplier = multiplier;
  return {{"C", info}};
}

TEST(GateIoOptionOrderRecord, Reading) {
  auto order = zt_core::json::from_str<models::CreateOrderResult>(kOrder);
  ASSERT_TRUE(order.has_value()) << order.error().message();
  EXPECT_EQ(order->order_status, "open");
  EXPECT_EQ(order->finish_time, std::nullopt);
  EXPECT_EQ(order->finish_as, std::nullopt);
  EXPECT_EQ(order->tif, TimeInForce::GTC);

  struct Case {
    std::string text;
    std::string want;  // "ok", or the start of the reader's error
  };
  const std::string sized = with(kOrder, R"("size":-2)", R"("size":3.0)");
  const Case cases[] = {
      {with(kOrder, R"("status")", R"("order_status")"), "ok"},
      {with(kOrder, R"("status":"open")", R"("status":"open","order_status":"open")"), "duplicate field `order_status`"},
      // Fields the engine does not read never fail an order: absent, or numbers written as text.
      {with(kOrder, R"("status":"open",)", ""), "ok"},
      {with(kOrder, R"("text":"t-x")", R"("x":"t-x")"), "missing field `text`"},
      {with(kOrder, R"("id":7,)", ""), "missing field `id`"},
      {with(kOrder, R"("create_time":1719300000)", R"("create_time":12.5)"), "ok"},
      {with(kOrder, R"("create_time":1719300000)", R"("create_time":"12")"), "ok"},
      {with(kOrder, R"("left":2)", R"("left":2.5)"), "ok"},
      {with(kOrder, R"("user":1)", R"("user":"6333333")"), "ok"},
      // The figures it reads take a JSON number or numeric text, nothing else.
      {with(kOrder, R"("size":-2)", R"("size":"3")"), "ok"},
      {with(kOrder, R"("size":-2)", R"("size":true)"), "CreateOrderResult field `size` holds boolean `true`, not a number"},
      {with(kOrder, R"("id":7)", R"("id":"7")"), "ok"},
      {with(kOrder, R"("id":7)", R"("id":"7x")"),
       R"(CreateOrderResult field `id` holds string "7x", not an unsigned integer)"},
      {with(kOrder, R"("tif":"gtc")", R"("tif":"day")"), "unknown variant `day`"},
      {with(kOrder, R"("tif":"gtc")", R"("tif":"poc")"), "ok"},
      {sized, "ok"},
      {R"([7,1,null,null,"open","C",1,0,"1",false,false,"ioc",1,"0"])",
       "invalid length 14, expected struct CreateOrderResult with 15 elements"},
      {R"([7,1,null,null,"open","C",1,0,"1",false,false,"ioc",1,"0","t"])", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(read_error<models::CreateOrderResult>(c.text).starts_with(c.want))
        << read_error<models::CreateOrderResult>(c.text);
  }
  EXPECT_TRUE(read_error<models::GetOrderResult>(R"([1])").ends_with("struct GetOrderResult with 15 elements"));

  // Lenient fields: a finish time of any form, a price with a thousands separator.
  struct Lenient {
    std::string finish_time;
    std::optional<std::uint64_t> want;
  };
  for (const Lenient& c : {Lenient{"123", 123}, Lenient{R"("123")", 123}, Lenient{R"("")", std::nullopt},
                           Lenient{R"("UNKNOWN")", std::nullopt}, Lenient{"null", std::nullopt},
                           Lenient{R"("INF")", std::numeric_limits<std::uint64_t>::max()}}) {
    SCOPED_TRACE(c.finish_time);
    auto read = zt_core::json::from_str<models::CancelOrderResult>(
        with(kOrder, R"("id":7,)", R"("id":7,"finish_time":)" + c.finish_time + ","));
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->finish_time, c.want);
  }
  EXPECT_EQ(zt_core::json::from_str<models::CreateOrderResult>(with(kOrder, R"("0.5")", R"("1,5")")).value().price,
            15.0);
}

TEST(GateIoOptionOrderRecord, WrittenFormReadsBack) {
  auto order = zt_core::json::from_str<models::CreateOrderResult>(with(kOrder, R"("0.5")", "2.0")).value();
  const std::string written = zt_core::json::to_string(order);
  EXPECT_EQ(written,
            R"({"id":7,"create_time":1719300000,"finish_time":null,"finish_as":null,"order_status":"open",)"
            R"("contract":"C","size":-2.0,"iceberg":0,"price":"2","is_close":false,"is_liq":false,"tif":"GTC",)"
            R"("left":2,"fill_price":"0","text":"t-x"})");
  EXPECT_EQ(zt_core::json::from_str<models::CreateOrderResult>(written), order);
  order.finish_time = 1719300055;
  order.price = std::numeric_limits<double>::infinity();
  const std::string again = zt_core::json::to_string(order);
  EXPECT_NE(again.find(R"("finish_time":"1719300055")"), std::string::npos) << again;
  EXPECT_NE(again.find(R"("price":"inf")"), std::string::npos) << again;
}

TEST(GateIoOptionOrderRecord, Conversion) {
  const auto order = zt_core::json::from_str<models::GetOrderResult>(kOrder).value();
  auto sell = models::into_unified(order, Exchange::GateIoOption, symbols(1));
  ASSERT_TRUE(sell.has_value());
  EXPECT_EQ(sell->exchange_order_id.value, "7");
  EXPECT_EQ(sell->client_order_id.value, "x");
  EXPECT_EQ(sell->symbol, "C");
  EXPECT_EQ(sell->side, OrderSide::Sell);
  EXPECT_EQ(sell->quantity, 2.0);
  EXPECT_EQ(sell->price, 0.5);
  EXPECT_EQ(sell->order_type, OrderType::limit());
  EXPECT_EQ(sell->time_in_force, TimeInForce::GTC);
  EXPECT_EQ(sell->is_reduce_only, false);
  EXPECT_EQ(sell->exchange, Exchange::GateIoOption);
  EXPECT_EQ(sell->orig, order);

  auto buy_record = order;
  buy_record.size = 3;
  buy_record.tif = TimeInForce::IOC;
  auto buy = models::into_unified(buy_record, Exchange::GateIoOption, symbols(0.1));
  ASSERT_TRUE(buy.has_value());
  EXPECT_EQ(buy->side, OrderSide::Buy);
  EXPECT_EQ(buy->quantity, 0.3);  // 3 contracts of 0.1, in decimals
  EXPECT_EQ(buy->order_type, OrderType::market());
  // The multiplier itself, not its decimal places: 3 contracts of 0.5 and of 10.
  EXPECT_EQ(models::into_unified(buy_record, Exchange::GateIoOption, symbols(0.5))->quantity, 1.5);
  EXPECT_EQ(models::into_unified(buy_record, Exchange::GateIoOption, symbols(10))->quantity, 30.0);

  EXPECT_EQ(models::into_unified(order, Exchange::GateIoOption, {}).error().message(),
            "Cannot find symbol info for C in exchange gate_io_option");
  EXPECT_EQ(models::into_unified(order, Exchange::BinanceSpot, {}).error().message(),
            "Cannot find symbol info for C in exchange binance_spot");
}

TEST(GateIoOptionContractRecord, Reading) {
  const std::string contract = R"({"is_active":true,"mark_price_round":"0.1","settle_fee_rate":"0","bid1_size":3,)"
                               R"("taker_fee_rate":"0","price_limit_fee_rate":"0","order_price_round":"0.1",)"
                               R"("tag":"WEEK","ref_rebate_rate":"0","name":"N","strike_price":"500","ask1_price":1,)"
                               R"("ref_discount_rate":"0","order_price_deviate":"0.5","ask1_size":-1,)"
                               R"("mark_price_down":"0","orderbook_id":1,"is_call":true,"last_price":35.5,)"
                               R"("mark_price":"35.5","underlying":"BTC_USDT","create_time":1,)"
                               R"("settle_limit_fee_rate":"0","orders_limit":1,"mark_price_up":"1",)"
                               R"("position_size":0,"order_size_max":1000,"position_limit":1,)"
                               R"("multiplier":"1,000.5","order_size_min":1,"trade_size":0,"underlying_price":"1",)"
                               R"("maker_fee_rate":"0","expiration_time":1719561600,"trade_id":1,"bid1_price":"1",)"
                               R"("index_price":"7"})";
  auto read = zt_core::json::from_str<models::SymbolInfoResult>(contract);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->multiplier, 1000.5);
  EXPECT_EQ(read->mark_price, 35.5);
  EXPECT_EQ(read->last_price, 35.5);

  const std::pair<std::string, std::string> cases[] = {
      // The quotes, fees and states are not read: another form never fails the list.
      {with(contract, R"("bid1_size":3)", R"("bid1_size":"3")"), "ok"},
      {with(contract, R"("mark_price_round":"0.1")", R"("mark_price_round":0.1)"), "ok"},
      {with(contract, R"("create_time":1)", R"("create_time":-1)"), "ok"},
      {with(contract, R"("tag":"WEEK",)", ""), "ok"},
      {with(contract, R"("is_call":true)", R"("is_call":"true")"), "invalid type"},
      {with(contract, R"("strike_price":"500")", R"("strike_price":"")"),
       R"(SymbolInfoResult field `strike_price` holds string "", not a number)"},
      {with(contract, R"("strike_price":"500")", R"("strike_price":null)"),
       "SymbolInfoResult field `strike_price` holds null, not a number"},
      {with(contract, R"("name":"N",)", ""), "missing field `name`"},
      {with(contract, R"("name":"N")", R"("name":"N","name":"N")"), "duplicate field `name`"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_TRUE(read_error<models::SymbolInfoResult>(text).starts_with(want))
        << read_error<models::SymbolInfoResult>(text);
  }
  EXPECT_TRUE(read_error<std::vector<models::SymbolInfoResult>>("[" + contract + ",{}]").starts_with("missing field"));
  EXPECT_EQ(read_error<std::vector<models::SymbolInfoResult>>("[]\n"), "ok");

  // Gate.io's documented contract list carries no quotes (best bid and ask, their sizes) and no state flags.
  auto documented = zt_core::json::from_str<std::vector<models::SymbolInfoResult>>(
      gateio_test::fixture("http_get_api_v4_options_contracts_documented.json"));
  ASSERT_TRUE(documented.has_value()) << documented.error().message();
  auto entry = models::unified_entry(documented->at(0));
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_EQ(entry->first, "BTC_USDT-20211130-65000-C");
  EXPECT_EQ(entry->second.quanto_multiplier, 0.0001);
  EXPECT_EQ(entry->second.max_amount, std::numeric_limits<double>::max());
}

TEST(GateIoOptionPosition, ReadingAndConversion) {
  const std::string position = R"({"contract":"BTC_USDT-20240628-60000-C","underlying":"BTC_USDT","entry_price":40,)"
                               R"("mark_iv":"0.5","mark_price":"1","underlying_price":"1","pending_orders":0,)"
                               R"("realised_pnl":"0","unrealised_pnl":"0","gamma":"0","delta":"0","vega":"0",)"
                               R"("theta":"0","size":-2,"user":1})";
  models::ContractMap contracts;
  contracts["BTC_USDT-20240628-60000-C"].multiplier = 0.5;
  contracts["BTCUSDT"].multiplier = 0.5;
  auto read = zt_core::json::from_str<models::Position>(position);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->close_order, std::nullopt);
  auto short_position = models::into_unified(*read, Exchange::GateIoOption, contracts);
  ASSERT_TRUE(short_position.has_value());
  EXPECT_EQ(short_position->quantity, 1.0);
  EXPECT_EQ(short_position->value, 40.0);
  EXPECT_EQ(short_position->position_side, PositionSide::OneWayShort);
  EXPECT_EQ(short_position->initial_margin, 0.0);
  EXPECT_EQ(short_position->margin, std::nullopt);
  EXPECT_EQ(short_position->updated_time, std::nullopt);

  read->size = 0;
  auto flat = models::into_unified(*read, Exchange::GateIoOption, contracts);
  EXPECT_EQ(flat->quantity, 0.0);
  // The stream reads the same record: a size of 0 is no position in either reading.
  EXPECT_EQ(flat->position_side, PositionSide::Closed);

  read->contract = "BTCUSDT";
  EXPECT_EQ(models::into_unified(*read, Exchange::GateIoOption, contracts).error().message(),
            "Invalid symbol: BTCUSDT");
  read->contract = "ETH_USDT-X";
  EXPECT_EQ(models::into_unified(*read, Exchange::GateIoOption, contracts).error().message(),
            "Cannot find symbol info for ETH_USDT-X in exchange gate_io_option");

  const std::pair<std::string, std::string> cases[] = {
      {with(position, R"("user":1)", R"("user":1,"close_order":null)"), "ok"},
      {with(position, R"("user":1)", R"("user":1,"close_order":{"id":1,"price":"123.5","is_liq":false})"), "ok"},
      {with(position, R"("user":1)", R"("user":1,"close_order":{"id":1,"price":"1"})"), "missing field `is_liq`"},
      {with(position, R"("user":1)", R"("user":1,"close_order":{"id":1,"price":"1","is_liq":"false"})"),
       "invalid type"},
      {with(position, R"("size":-2)", R"("size":"1")"), "ok"},
      {with(position, R"("size":-2)", R"("size":[])"), "Position field `size` holds sequence, not a number"},
      // The quotes and greeks of a position are not read: another form never fails it.
      {with(position, R"("mark_iv":"0.5")", R"("mark_iv":null)"), "ok"},
      {with(position, R"("underlying":"BTC_USDT",)", ""), "ok"},
      {with(position, R"(,"user":1)", ""), "ok"},
      {with(position, R"("user":1)", R"("user":"6333333")"), "ok"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(read_error<models::Position>(text).starts_with(want)) << read_error<models::Position>(text);
  }
  // Gate.io sends no liquidation price for an option: only a close order it placed to liquidate names one.
  auto closing = zt_core::json::from_str<models::Position>(std::get<0>(cases[1])).value();
  EXPECT_EQ(models::into_unified(closing, Exchange::GateIoOption, contracts)->liquidation_price, 0.0);
  closing.close_order->is_liq = true;
  EXPECT_EQ(models::into_unified(closing, Exchange::GateIoOption, contracts)->liquidation_price, 123.5);
}

}  // namespace
}  // namespace gateio_option_models_test
