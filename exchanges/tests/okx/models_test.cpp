// The OKX reply records: the envelope's two spellings and its errors, the cached instrument text read back, the
// instrument conversion per market, the acknowledgement pairs (OKX's "sCode" read by all three), and the
// pending-order, balance and funding-rate conversions.
#include "support/unread.hpp"
#include "zt_exchanges/okx/models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "okx/fake_okx.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_core/utils/time.hpp"

namespace okx_test {
namespace {

using namespace zt_exchanges::okx::models;
using zt_core::domain::exchanges::entities::OrderSide;
using zt_core::domain::exchanges::entities::OrderType;
using zt_core::domain::exchanges::entities::OrderTypeKind;
using zt_core::domain::exchanges::entities::TimeInForce;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The fixture `name` with `from` replaced by `to`.
std::string edited(std::string_view name, std::string_view from, std::string_view to) {
  std::string text = fixture(name);
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(OkxModels, ReadsTheEnvelopeUnderBothNames) {
  struct Case {
    std::string text;
    std::string want;  // "ok" or a part of the reader's error
  };
  const Case cases[] = {
      {R"({"code":"0","msg":"","data":[]})", "ok"},
      {R"({"ret_code":0,"ret_msg":null,"result":[],"inTime":"1","extra":{"a":[1]}})", "ok"},
      {R"(["0",null,[]])", "ok"},
      {R"({"code":"INF","data":[]})", "ok"},
      {R"({"code":1.0,"data":[]})", "StringOrI64"},
      {R"({"msg":"","data":[]})", "missing field `ret_code`"},
      {R"({"code":"0"})", "missing field `result`"},
      {R"({"code":"0","data":null})", "invalid type: null"},
      {R"({"code":"0","ret_code":"0","data":[]})", "duplicate field `ret_code`"},
      {R"(["0"])", "invalid length 1, expected struct Response with 3 elements"},
      {R"("0")", "expected struct Response"},
      {R"({"code":"0","data":[]} x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string got = read_error<Response<MarkPriceData>>(c.text);
    EXPECT_TRUE(c.want == "ok" ? got == "ok" : contains(got, c.want)) << got;
  }
  auto code = zt_core::json::from_str<Response<MarkPriceData>>(R"({"code":"INF","data":[]})");
  EXPECT_EQ(code->ret_code, INT64_MAX);
  EXPECT_FALSE(code->ret_msg.has_value());
}

TEST(OkxModels, InstrumentListWritesAndReadsBack) {
  auto reply = zt_core::json::from_str<InstrumentList<SymbolInfoResult>>(fixture("http_get_public_instruments_swap.json"));
  ASSERT_TRUE(reply) << reply.error().to_string();
  ASSERT_EQ(reply->result.read.size(), 2u);
  EXPECT_EQ(reply->result.read[0].contract_value, 0.01);
  EXPECT_EQ(reply->result.read[0].leverage, "100");
  const std::string text = zt_core::json::to_string(*reply);
  EXPECT_TRUE(text.starts_with(R"({"ret_code":"0","ret_msg":"","result":[{"instrument_type":"SWAP",)")) << text;
  EXPECT_TRUE(contains(text, R"("contract_value":"0.01")")) << text;
  auto back = zt_core::json::from_str<InstrumentList<SymbolInfoResult>>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, *reply);

  // An instrument missing a limit is left out, naming the field; so is one with a number where OKX sends text.
  using List = InstrumentList<SymbolInfoResult>;
  const auto records = [](const List& list) { return list.result; };
  const std::string no_stop = edited("http_get_public_instruments_swap.json", R"("maxStopSz": "10000",)", "");
  EXPECT_TRUE(contains(unread_support::unread_error<List>(no_stop, records), "missing field `max_stop_size`"))
      << unread_support::unread_error<List>(no_stop, records);
  const std::string lever = edited("http_get_public_instruments_swap.json", R"("lever": "100")", R"("lever": 100)");
  EXPECT_TRUE(contains(unread_support::unread_error<List>(lever, records), "invalid type"));
}

TEST(OkxModels, InstrumentsConvertPerMarket) {
  auto reply = zt_core::json::from_str<InstrumentList<SymbolInfoResult>>(fixture("http_get_public_instruments_swap.json"));
  ASSERT_TRUE(reply);
  auto linear = into_unified(*reply, Exchange::OkxLinear);
  ASSERT_TRUE(linear) << linear.error().message();
  const auto& btc = linear->at("BTC-USDT-SWAP");
  EXPECT_EQ(btc.symbol.base, "BTC");
  EXPECT_EQ(btc.symbol.quote, "USDT");
  // Lots of 0.01 contracts of 0.01 BTC: a step of 0.0001 BTC, the least order one lot.
  EXPECT_EQ(btc.qty_step, 0.0001);
  EXPECT_EQ(btc.tick_size, 0.1);
  EXPECT_EQ(btc.min_qty, 0.0001);
  // A limit order's most is maxLmtSz (100,000 contracts), a market order's maxMktSz (10,000), in BTC.
  EXPECT_EQ(btc.max_qty, 1000);
  EXPECT_EQ(btc.max_market_qty, 100);
  EXPECT_EQ(btc.max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(btc.min_amount, 0);
  EXPECT_EQ(btc.quanto_multiplier, 0.01);
  EXPECT_EQ(btc.exchange, Exchange::OkxLinear);
  EXPECT_FALSE(btc.option_info);

  auto inverse = into_unified(*reply, Exchange::OkxInverse);
  EXPECT_EQ(inverse->at("BTC-USDT-SWAP").symbol.base, "USDT");
  EXPECT_EQ(inverse->at("BTC-USDT-SWAP").symbol.quote, "BTC");

  auto option = into_unified(*reply, Exchange::OkxOption);
  ASSERT_FALSE(option);
  EXPECT_EQ(option.error().message(), "Unsupported exchange: OkxOption");
  EXPECT_TRUE(into_unified(InstrumentList<SymbolInfoResult>{}, Exchange::OkxOption)->empty());

  // A contract value without decimal places is a conversion error, never a crash.
  reply->result.read[1].contract_value = INFINITY;
  auto infinite = into_unified(*reply, Exchange::OkxLinear);
  ASSERT_FALSE(infinite);
  EXPECT_TRUE(contains(infinite.error().message(), "ETH-USDT-SWAP")) << infinite.error().message();
}

TEST(OkxModels, AcknowledgementsReadOkxsEntryStatus) {
  // The placement pair reads "sCode" and "sMsg" too, so a refused entry is seen as refused.
  auto placed = zt_core::json::from_str<Response<CreateOrderResult>>(fixture("http_post_trade_order_rejected.json"));
  ASSERT_TRUE(placed) << placed.error().to_string();
  EXPECT_EQ(placed->result[0].s_code, "51008");
  EXPECT_TRUE(entry_error(placed->result[0]).has_value());
  const auto value = zt_core::json::to_value(placed->result[0]);
  EXPECT_EQ(zt_core::json::to_string(value),
            R"({"order_id":"","order_link_id":"oktswap6","s_code":"51008","s_msg":"Order failed. Insufficient USDT margin in account","tag":""})");
  auto bare = zt_core::json::from_str<CreateOrderResult>(R"({"ordId":"1","clOrdId":"a","tag":null})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(zt_core::json::to_string(zt_core::json::to_value(*bare)),
            R"({"order_id":"1","order_link_id":"a","s_code":null,"s_msg":null,"tag":null})");
  EXPECT_FALSE(entry_error(*bare).has_value());

  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {read_error<CancelOrderResult>(R"({"ordId":"1","clOrdId":"a","sCode":"0","sMsg":"ok"})"), "ok"},
      {read_error<CancelOrderResult>(R"({"ordId":"1","clOrdId":"a","code":"0","sCode":"0","msg":""})"),
       "duplicate field `code`"},
      {read_error<CancelOrderResult>(R"(["1","a","0"])"), "invalid length 3, expected struct CancelOrderResult with 4 elements"},
      {read_error<ReplaceOrderResult>(R"({"ordId":"1","clOrdId":"a","sCode":"0","sMsg":""})"), "missing field `request_id`"},
      {read_error<ReplaceBatchOrderResult>(R"({"ordId":"1","clOrdId":"a","reqId":"r","sCode":0,"sMsg":""})"),
       "invalid type: integer `0`, expected a string"},
      {read_error<CreateBatchOrderResult>(R"({"ordId":"1"})"), "missing field `order_link_id`"},
      {read_error<CreateBatchOrderResult>("5"), "expected struct CreateBatchOrderResult"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_TRUE(c.want == "ok" ? c.got == "ok" : contains(c.got, c.want)) << c.got;
  }
  auto cancelled = zt_core::json::from_str<CancelOrderResult>(R"({"ordId":"1","clOrdId":"a","sCode":"0","sMsg":"ok"})");
  EXPECT_EQ(cancelled->code, "0");
  EXPECT_EQ(cancelled->msg, "ok");
}

TEST(OkxModels, PendingOrdersTakeTypeAndTimeInForceFromOrdType) {
  auto reply = zt_core::json::from_str<Response<GetOrderResult>>(fixture("http_get_trade_orders_pending.json"));
  ASSERT_TRUE(reply) << reply.error().to_string();
  const GetOrderResult record = reply->result[0];
  auto orders = into_unified(*reply, Exchange::OkxLinear);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].exchange_order_id.value, "1752588852617379840");
  EXPECT_EQ(orders[0].client_order_id.value, "b15");
  EXPECT_EQ(orders[0].symbol, "BTC-USDT-SWAP");
  EXPECT_EQ(orders[0].price, 2.15);
  EXPECT_EQ(orders[0].quantity, 2);  // contracts, as OKX states them
  EXPECT_EQ(orders[0].side, OrderSide::Buy);
  EXPECT_EQ(orders[0].is_reduce_only, false);
  EXPECT_EQ(orders[0].orig, record);

  struct Case {
    std::string ord_type;
    OrderTypeKind kind;
    TimeInForce tif;
  };
  const Case cases[] = {
      {"market", OrderTypeKind::Market, TimeInForce::GTC},   {"limit", OrderTypeKind::Limit, TimeInForce::GTC},
      {"post_only", OrderTypeKind::LimitMaker, TimeInForce::PostOnly}, {"FOK", OrderTypeKind::Limit, TimeInForce::FOK},
      {"ioc", OrderTypeKind::Limit, TimeInForce::IOC},      {"optimal_limit_ioc", OrderTypeKind::Limit, TimeInForce::GTC},
      {"", OrderTypeKind::Limit, TimeInForce::GTC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ord_type);
    Response<GetOrderResult> one{0, std::nullopt, {record}};
    one.result[0].order_type = c.ord_type;
    const auto order = into_unified(std::move(one), Exchange::OkxLinear)[0];
    EXPECT_EQ(order.order_type, OrderType::of(c.kind));
    EXPECT_EQ(order.time_in_force, c.tif);
  }

  const std::string bad = edited("http_get_trade_orders_pending.json", R"("reduceOnly": "false")", R"("reduceOnly": "TRUE")");
  EXPECT_TRUE(contains(read_error<Response<GetOrderResult>>(bad), "provided string was not `true` or `false`"));
}

TEST(OkxModels, BalancesAreTheCashOfEachCurrency) {
  auto reply = zt_core::json::from_str<Response<GetBalanceResult>>(fixture("http_get_account_balance.json"));
  ASSERT_TRUE(reply) << reply.error().to_string();
  const zt_exchanges::common::Unconverted unread{"okx_models_test", "Balance"};
  const auto balances = into_unified(*reply, Exchange::OkxLinear, unread);
  ASSERT_EQ(balances.size(), 2u);
  EXPECT_EQ(balances[0].coin, "USDT");
  EXPECT_EQ(balances[0].wallet_balance, 1000.5);  // "cashBal", not "eq"
  EXPECT_EQ(balances[0].available_balance, 900);
  EXPECT_FALSE(balances[0].initial_margin);
  EXPECT_FALSE(balances[0].maintenance_margin);
  EXPECT_EQ(balances[1].coin, "BTC");
  EXPECT_EQ(balances[1].available_balance, 0.05);

  // The multi-currency and portfolio margin modes leave "availBal" blank and report "availEq" (OKX's documented
  // balance replies); a blank "cashBal" reads as none too.
  std::string blank = edited("http_get_account_balance.json", R"("availBal": "900", "availEq": "900")",
                             R"("availBal": "", "availEq": "850.5")");
  blank.replace(blank.find(R"("cashBal": "0.1")"), 16, R"("cashBal": "")");
  auto margin = zt_core::json::from_str<Response<GetBalanceResult>>(blank);
  ASSERT_TRUE(margin) << margin.error().to_string();
  const auto margin_balances = into_unified(*margin, Exchange::OkxLinear, unread);
  EXPECT_EQ(margin_balances[0].available_balance, 850.5);
  EXPECT_EQ(margin_balances[1].wallet_balance, 0.0);
  // A currency whose figure does not read is left out, named with its field; the others are listed.
  auto unreadable = zt_core::json::from_str<Response<GetBalanceResult>>(
      edited("http_get_account_balance.json", R"("availBal": "900")", R"("availBal": "x")"));
  ASSERT_TRUE(unreadable) << unreadable.error().to_string();
  zt_core::log::ScopedCapture capture{"okx_models_test", zt_core::log::Level::Warn};
  const auto rest = into_unified(*unreadable, Exchange::OkxLinear, unread);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].coin, "BTC");
  const auto warned = capture.sink().texts();
  ASSERT_EQ(warned.size(), 1u) << testing::PrintToString(warned);
  EXPECT_TRUE(contains(warned[0], R"(Balance of "USDT" left out: record 0 (field `availBal`): )")) << warned[0];
  EXPECT_TRUE(contains(read_error<BalanceDetailsResult>(R"(["USDT"])"),
                       "invalid length 1, expected struct BalanceDetailsResult with 24 elements"));
}

TEST(OkxModels, FundingRateNeedsTheInstrument) {
  auto reply = zt_core::json::from_str<Response<FundingRateData>>(fixture("http_get_public_funding_rate.json"));
  ASSERT_TRUE(reply) << reply.error().to_string();
  zt_exchanges::common::SymbolInfoMap symbols;
  symbols["BTC-USDT-SWAP"].symbol = {"BTC", "USDT"};
  auto rate = into_unified(reply->result[0], symbols, 42310.6, Exchange::OkxLinear);
  ASSERT_TRUE(rate) << rate.error().message();
  EXPECT_EQ(rate->symbol.base, "BTC");
  EXPECT_EQ(rate->funding_rate, 0.0000792386885340);
  EXPECT_EQ(rate->mark_price, 42310.6);
  EXPECT_FALSE(rate->index_price);
  EXPECT_EQ(rate->next_funding_time, *zt_core::utils::time::get_datetime_from_millis(1704067200000));

  symbols.clear();
  symbols["btc-usdt-swap"] = {};
  auto missing = into_unified(reply->result[0], symbols, 1.0, Exchange::OkxLinear);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "cannot find symbol info for symbol: BTC-USDT-SWAP");
  EXPECT_TRUE(contains(read_error<FundingRateData>(R"({"instId":"a","inst_id":"b"})"), "duplicate field `inst_id`"));

  // OKX's documented reply: the "current_period" method leaves "nextFundingRate" blank (and may leave it out).
  for (const std::string& text :
       {edited("http_get_public_funding_rate.json", R"("nextFundingRate":"0.0002061194322149")",
               R"("nextFundingRate":"")"),
        edited("http_get_public_funding_rate.json", R"("nextFundingRate":"0.0002061194322149",)", "")}) {
    auto current = zt_core::json::from_str<Response<FundingRateData>>(text);
    ASSERT_TRUE(current) << current.error().to_string();
    EXPECT_EQ(current->result[0].next_funding_rate, std::nullopt);
    symbols["BTC-USDT-SWAP"].symbol = {"BTC", "USDT"};
    EXPECT_EQ(into_unified(current->result[0], symbols, 1.0, Exchange::OkxLinear)->funding_rate, 0.0000792386885340);
  }
  EXPECT_TRUE(contains(read_error<FundingRateData>(R"({"instType":"SWAP","instId":"a","fundingRate":"1",)"
                                                   R"("fundingTime":"1","nextFundingRate":"x","nextFundingTime":"2"})"),
                       "error while parsing a float"));
}

}  // namespace
}  // namespace okx_test
