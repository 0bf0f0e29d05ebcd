// The OKX private stream's frames: the builder's URL, login, requests and its reading of replies; the position
// push and its 52-field record (the swaps' and the options' twin) under the reading rules; and the conversion of
// both records to unified positions.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "okx/fake_okx.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/okx/ws/message_builder.hpp"
#include "zt_exchanges/okx/ws/models.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/reference_signers.hpp"

namespace okx_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::client::ws::Frame;
using zt_core::client::ws::messages::Confirmation;
using zt_core::client::ws::messages::SubscriptionMessage;
using zt_exchanges::okx::API;
using zt_exchanges::okx::EndpointKind;
using zt_exchanges::okx::message_builder::MessageBuilderOkx;
namespace ws_models = zt_exchanges::okx::ws_models;
namespace option_models = zt_exchanges::okx::option::ws::private_::models;

MessageBuilderOkx builder(Environment environment = Environment::Mainnet, API api = API::LinearContract,
                          std::string key = std::string{kKey}) {
  return MessageBuilderOkx{environment,  std::move(key), kSecret, std::string{kPassphrase}, api,
                           EndpointKind::WebsocketPrivate};
}

const SubscriptionMessage kPositions{"positions", {"BTC", "USDT"}, {{"instType", "SWAP"}}};

// ---- the builder ------------------------------------------------------------------------------------------------

TEST(OkxMessageBuilder, BuildsThePrivateUrlOfEachEnvironmentForEveryMarket) {
  zt_testing::ScopedEndpoints none{""};
  for (const API api : {API::InverseContract, API::LinearContract, API::Spot, API::Option}) {
    EXPECT_EQ(*zt_core::block_on(builder(Environment::Mainnet, api).build_endpoint()),
              "wss://wsaws.okx.com:8443/ws/v5/private");
    EXPECT_EQ(*zt_core::block_on(builder(Environment::Demo, api).build_endpoint()),
              "wss://wspap.okx.com:8443/ws/v5/private?brokerId=9999");
    auto testnet = zt_core::block_on(builder(Environment::Testnet, api).build_endpoint());
    ASSERT_FALSE(testnet.has_value());
    EXPECT_EQ(testnet.error().message(), "not implemented: Testnet is not supported on OKX");
  }
}

TEST(OkxMessageBuilder, SignsTheLoginOverTheSecondsAndTheVerifyPath) {
  const std::string sign = zt_testing::hmac_sha256_base64(kSecret, "1711699200GET/users/self/verify");
  EXPECT_EQ(builder().build_auth_at(1711699200).payload,
            R"({"args":[{"apiKey":"okx-test-key","passphrase":"okx-test-passphrase","sign":")" + sign +
                R"(","timestamp":"1711699200"}],"op":"login"})");

  // Now: a quoted count of seconds of this moment, a 44-character signature; an empty key still logs in.
  const Frame now = builder(Environment::Mainnet, API::Option, "").build_auth();
  auto login = zt_core::json::from_str<zt_core::json::Value>(now.payload);
  ASSERT_TRUE(login.has_value()) << now.payload;
  const zt_core::json::Value& arg = login->find("args")->as_array().at(0);
  EXPECT_EQ(arg.find("apiKey")->as_string(), "");
  const std::string timestamp = arg.find("timestamp")->as_string();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::llabs(std::stoll(timestamp) - seconds), 5);
  EXPECT_EQ(arg.find("sign")->as_string(),
            zt_testing::hmac_sha256_base64(kSecret, timestamp + "GET/users/self/verify"));
  EXPECT_EQ(arg.find("sign")->as_string().size(), 44u);
}

TEST(OkxMessageBuilder, WritesRequestsWithSortedKeysAndNoPair) {
  const MessageBuilderOkx b = builder();
  struct Case {
    SubscriptionMessage message;
    std::string arg;
  };
  const std::vector<Case> cases{
      {kPositions, R"({"channel":"positions","instType":"SWAP"})"},
      {{"account", {}, {}}, R"({"channel":"account"})"},
      {{"balance_and_position", {}, {{"ccy", "BTC"}}}, R"({"ccy":"BTC","channel":"balance_and_position"})"},
      {{"positions", {}, {{"channel", "orders"}}}, R"({"channel":"orders"})"},  // the parameter wins
  };
  for (const Case& c : cases) {
    EXPECT_EQ(b.build_subscription(c.message).payload, R"({"args":[)" + c.arg + R"(],"op":"subscribe"})");
    EXPECT_EQ(b.build_unsubscription(c.message).payload, R"({"args":[)" + c.arg + R"(],"op":"unsubscribe"})");
  }
  EXPECT_EQ(b.build_heartbeat().payload, "ping");
  EXPECT_EQ(b.build_heartbeat().kind, Frame::Kind::Text);
}

TEST(OkxMessageBuilder, OnlyTheReplyNamingTheRequestConfirmsAndAnErrorRefuses) {
  const MessageBuilderOkx b = builder();
  const std::string connection = R"(,"connId":"a4d3ae55"})";
  struct Case {
    Frame frame;
    Confirmation subscribe, unsubscribe;
  };
  const std::vector<Case> cases{
      {Frame::text(R"({"event":"subscribe","arg":{"channel":"positions","instType":"SWAP"})" + connection),
       Confirmation::Confirmed, Confirmation::NotMine},
      {Frame::text(R"({"event":"unsubscribe","arg":{"channel":"positions","instType":"SWAP"})" + connection),
       Confirmation::NotMine, Confirmation::Confirmed},
      {Frame::text(R"({"event":"subscribe","arg":{"channel":"positions","instType":"OPTION"})" + connection),
       Confirmation::NotMine, Confirmation::NotMine},
      {Frame::text(R"({"event":"subscribe","arg":{"channel":"orders","instType":"SWAP"})" + connection),
       Confirmation::NotMine, Confirmation::NotMine},
      {Frame::text(R"({"event":"error","code":"60011","msg":"Please log in")" + connection), Confirmation::Refused,
       Confirmation::Refused},
      {Frame::text(R"({"event":"login","code":"0","msg":"")" + connection), Confirmation::NotMine,
       Confirmation::NotMine},
      {Frame::text(fixture("ws_positions_swap.json")), Confirmation::NotMine, Confirmation::NotMine},
      {Frame::text("pong"), Confirmation::NotMine, Confirmation::NotMine},
      {Frame{Frame::Kind::Pong, ""}, Confirmation::NotMine, Confirmation::NotMine},
      {Frame{Frame::Kind::Close, "bye"}, Confirmation::NotMine, Confirmation::NotMine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame.payload);
    EXPECT_EQ(b.verify_subscription(kPositions, c.frame), c.subscribe);
    EXPECT_EQ(b.verify_unsubscription(kPositions, c.frame), c.unsubscribe);
  }
}

// ---- the records ------------------------------------------------------------------------------------------------

// The swap fixture's position with members replaced (raw JSON text), added, or removed (nullopt).
std::string position(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes,
                     std::string_view file = "ws_positions_swap.json") {
  auto push = zt_core::json::from_str<zt_core::json::Value>(fixture(file));
  zt_core::json::Value record = push->find("data")->as_array().at(0);
  std::string extra;
  for (const auto& [key, value] : changes) {
    if (!value)
      record.as_object().erase(key);
    else if (auto parsed = zt_core::json::from_str<zt_core::json::Value>(*value))
      record.as_object().insert_or_assign(key, std::move(*parsed));
  }
  return zt_core::json::to_string(record);
}

std::string push_of(const std::vector<std::string>& positions) {
  std::string data;
  for (const std::string& p : positions) data += (data.empty() ? "" : ",") + p;
  return R"({"arg":{"channel":"positions","uid":"7","instType":"SWAP"},"data":[)" + data + "]}";
}

TEST(OkxPositionRecord, ReadsTheDocumentedPushes) {
  auto swap = zt_core::json::from_str<ws_models::PositionFrame>(fixture("ws_positions_swap.json"));
  ASSERT_TRUE(swap.has_value()) << swap.error().to_string();
  EXPECT_EQ(swap->arg, (ws_models::PrivateResponseArg{"positions", "SWAP", std::nullopt, "77982378738415879"}));
  ASSERT_EQ(swap->data.read.size(), 1u);
  const ws_models::Position& p = swap->data.read[0];
  EXPECT_EQ(p.pos_qty, -3.0);
  EXPECT_EQ(p.avg_price, 62000.5);
  EXPECT_EQ(p.lever, 10.0);
  EXPECT_EQ(p.liq_price, 68000.7);
  EXPECT_EQ(p.imr, std::nullopt);  // blank
  EXPECT_EQ(p.margin, 18.6);
  EXPECT_EQ(p.usd_price, std::nullopt);
  EXPECT_EQ(p.pos_ccy, std::optional<std::string>{""});  // blank text stays text
  EXPECT_EQ(p.trade_id, 109844u);
  EXPECT_EQ(p.u_time, 1711699205000u);
  EXPECT_EQ(p.mgn_ratio, "54.3");
  // OKX spells the algo's keys in camel case; the record knows only the snake-case ones.
  ASSERT_TRUE(p.close_order_algo.has_value());
  ASSERT_EQ(p.close_order_algo->size(), 1u);
  EXPECT_EQ(p.close_order_algo->at(0), ws_models::CloseOrderAlgo{});

  // A blank leverage and liquidation price are none.
  auto option = zt_core::json::from_str<option_models::PositionFrame>(fixture("ws_positions_option.json"));
  ASSERT_TRUE(option.has_value()) << option.error().to_string();
  EXPECT_EQ(option->data.read.at(0).lever, std::nullopt);
  EXPECT_EQ(option->data.read.at(0).liq_price, std::nullopt);
  EXPECT_EQ(option->data.read.at(0).delta_bs, std::optional<std::string>{"0.52"});
  EXPECT_EQ(option->data.read.at(0).close_order_algo, std::optional{std::vector<ws_models::CloseOrderAlgo>{}});

  // OKX's documented push of a cross-margin swap position (its trading guide, "Positions"): no "uid", a blank
  // "liqPx", "margin" and "availPos", and none of the deprecated balances, the mark price or the value.
  auto cross = zt_core::json::from_str<ws_models::PositionFrame>(fixture("ws_positions_swap_cross.json"));
  ASSERT_TRUE(cross.has_value()) << cross.error().to_string();
  ASSERT_EQ(cross->data.read.size(), 1u);
  const ws_models::Position& c = cross->data.read[0];
  EXPECT_EQ(cross->arg.uid, "");
  EXPECT_EQ(c.mgn_mode, "cross");
  EXPECT_EQ(c.pos_qty, 1.0);
  EXPECT_EQ(c.liq_price, std::nullopt);
  EXPECT_EQ(c.avail_pos, std::nullopt);
  EXPECT_EQ(c.margin, std::nullopt);
  EXPECT_EQ(c.lever, 3.0);
  EXPECT_EQ(c.trade_id, 60477021u);
  EXPECT_EQ(c.adl, 2u);
  EXPECT_EQ(c.mark_price, std::nullopt);
  EXPECT_EQ(c.base_bal, "");

  // Debug text names the fields, not the keys.
  const std::string text = zt_core::text::debug(*swap);
  EXPECT_TRUE(text.starts_with(R"(PrivateWsResponse { arg: PrivateResponseArg { topic: "positions", )")) << text;
  EXPECT_NE(text.find("Position { pos_side: \"net\", "), std::string::npos) << text;
}

TEST(OkxPositionRecord, AppliesTheReadingRulesOfEachField) {
  struct Case {
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    std::string swap;    // "ok" or a fragment of the error
    std::string option;  // likewise
  };
  const std::vector<Case> cases{
      // A number OKX may send blank reads as absent: cross margin has no single liquidation price.
      {{{"liqPx", R"("")"}, {"lever", R"("")"}, {"adl", R"("")"}, {"tradeId", R"("")"}}, "ok", "ok"},
      {{{"uplRatio", R"("")"}, {"imr", R"("")"}, {"margin", R"("")"}, {"avgPx", R"("")"}}, "ok", "ok"},
      // Keys its documented pushes leave out (the deprecated balances, usdPx, uid's siblings) may be missing.
      {{{"lever", std::nullopt}, {"uplRatio", std::nullopt}, {"usdPx", std::nullopt}}, "ok", "ok"},
      {{{"baseBal", std::nullopt}, {"quoteBal", std::nullopt}, {"markPx", std::nullopt}}, "ok", "ok"},
      {{{"pos", std::nullopt}}, "missing field `posQty`", "missing field `posQty`"},
      {{{"uTime", std::nullopt}}, "missing field `uTime`", "missing field `uTime`"},
      {{{"imr", "null"}}, "expected a string", "expected a string"},
      {{{"pos", R"("")"}}, "cannot parse float from empty string", "cannot parse float from empty string"},
      {{{"adl", R"("x")"}}, "invalid digit found in string", "invalid digit found in string"},
      {{{"markPx", "1.5"}}, "expected a string", "expected a string"},
      {{{"posQty", R"("1")"}}, "duplicate field `posQty`", "duplicate field `posQty`"},
      {{{"deltaBs", R"("1")"}}, "duplicate field `deltaBs`", "duplicate field `deltaBs`"},
      {{{"tradeId", R"("-1")"}}, "invalid digit found in string", "invalid digit found in string"},
      {{{"tradeId", "109844"}}, "expected a string", "expected a string"},
      {{{"posCcy", std::nullopt}, {"liab", "null"}, {"closeOrderAlgo", std::nullopt}}, "ok", "ok"},
      {{{"closeOrderAlgo", "{}"}}, "expected a sequence", "expected a sequence"},
      {{{"closeOrderAlgo", R"([{"sl_trigger_px":2}])"}}, "expected a string", "expected a string"},
      {{{"posSide", std::nullopt}, {"pos_side", R"("net")"}}, "missing field `posSide`", "missing field `posSide`"},
      {{{"instType", std::nullopt}, {"mgnMode", std::nullopt}}, "missing field `instType`",
       "missing field `instType`"},
      {{{"realizedPnl", R"({"nested":[1,{"a":null}]})"}}, "ok", "ok"},
  };
  for (const Case& c : cases) {
    const std::string swap = position(c.changes);
    const std::string option = position(c.changes, "ws_positions_option.json");
    SCOPED_TRACE(swap);
    const std::string swap_error = read_error<ws_models::Position>(swap);
    const std::string option_error = read_error<option_models::Position>(option);
    EXPECT_NE(swap_error.find(c.swap), std::string::npos) << swap_error;
    EXPECT_NE(option_error.find(c.option), std::string::npos) << option_error;
  }

  // Fields read as sent: a negative short form, an empty algo list, absent texts.
  auto read = zt_core::json::from_str<ws_models::Position>(
      position({{"pos", R"("-2.5")"}, {"posCcy", "null"}, {"closeOrderAlgo", "[]"}, {"deltaBS", R"("0.4")"}}));
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->pos_qty, -2.5);
  EXPECT_EQ(read->pos_ccy, std::nullopt);
  EXPECT_EQ(read->close_order_algo, std::optional{std::vector<ws_models::CloseOrderAlgo>{}});
  EXPECT_EQ(read->delta_bs, std::optional<std::string>{"0.4"});
}

TEST(OkxPositionRecord, ReadsArraysPositionallyAndFailsAWholeFrame) {
  // 52 values in field order: the record written back as an array.
  auto record = zt_core::json::from_str<ws_models::Position>(position({}));
  ASSERT_TRUE(record.has_value());
  std::vector<std::string> values;
  const auto text = [](const std::string& s) { return zt_core::json::to_string(zt_core::json::Value{s}); };
  const auto opt = [&](const std::optional<std::string>& s) { return s ? text(*s) : std::string{"null"}; };
  const ws_models::Position& p = *record;
  values = {text(p.pos_side), text(p.inst_type), text(p.mgn_mode), R"("-3")", text(p.base_bal), text(p.quote_bal),
            text(p.base_borrowed), text(p.base_interest), text(p.quote_borrowed), text(p.quote_interest),
            opt(p.pos_ccy), R"("1")", R"("62000.5")", R"("-0.0112")", R"("")", R"("")", text(p.inst_id),
            R"("10")", text(p.pending_close_ord_liab_val), R"("68000.7")", R"("1")", R"("2")", R"("")",
            R"("")", text(p.mgn_ratio), R"("0.74")", "null", "null", text(p.interest), R"("109844")",
            R"("186.01")", "null", R"("1")", R"("")", R"("")", text(p.ccy), R"("3")", R"("")", "null", "null",
            "null", "null", "null", "null", "null", "null", R"("")", R"("")", "[]", R"("1")", R"("2")", R"("3")"};
  ASSERT_EQ(values.size(), 52u);
  std::string array;
  for (const std::string& v : values) array += (array.empty() ? "[" : ",") + v;
  auto positional = zt_core::json::from_str<ws_models::Position>(array + "]");
  ASSERT_TRUE(positional.has_value()) << positional.error().to_string();
  EXPECT_EQ(positional->pos_qty, -3.0);
  EXPECT_EQ(positional->u_time, 2u);
  const std::string short_array = array.substr(0, array.rfind(',')) + "]";
  EXPECT_NE(read_error<ws_models::Position>(short_array).find("invalid length 51, expected struct Position with 52 elements"),
            std::string::npos)
      << read_error<ws_models::Position>(short_array);
  EXPECT_NE(read_error<ws_models::Position>(array + R"(,"4"])").find("trailing"), std::string::npos);
  EXPECT_NE(read_error<ws_models::Position>(R"("BTC-USDT-SWAP")").find("expected struct Position"),
            std::string::npos);

  // The frame: an empty list reads; one bad position (the second lacks "instId", the third's "pos" is no number)
  // is left out, named by its place and field, and the others read.
  auto empty = zt_core::json::from_str<ws_models::PositionFrame>(push_of({}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->data.read.empty());
  EXPECT_EQ(empty->arg.symbol, std::nullopt);
  auto partly = zt_core::json::from_str<ws_models::PositionFrame>(
      push_of({position({}), position({{"instId", std::nullopt}}), position({{"pos", R"("abc")"}})}));
  ASSERT_TRUE(partly.has_value()) << partly.error().to_string();
  ASSERT_EQ(partly->data.read.size(), 1u);
  ASSERT_EQ(partly->data.unread.size(), 2u);
  EXPECT_EQ(partly->data.unread[0].index, 1u);
  EXPECT_EQ(partly->data.unread[0].field, "instId");
  EXPECT_EQ(partly->data.unread[0].name, "");
  EXPECT_EQ(partly->data.unread[1].index, 2u);
  EXPECT_EQ(partly->data.unread[1].field, "pos");
  EXPECT_EQ(partly->data.unread[1].name, partly->data.read[0].inst_id);

  struct Case {
    std::string frame, error;
  };
  const std::vector<Case> frames{
      {R"({"arg":{"channel":"positions","instType":"SWAP"},"data":[]})", "ok"},
      {R"({"arg":{"channel":"positions","uid":"7"},"data":[]})", "ok"},
      {R"({"arg":{"channel":"positions","uid":"7"},"data":null})", "expected a sequence"},
      {R"({"arg":{"Channel":"positions","uid":"7"},"data":[]})", "missing field `channel`"},
      {R"({"arg":{"channel":"positions","uid":"7"},"arg":{"channel":"positions","uid":"7"},"data":[]})",
       "duplicate field `arg`"},
      {R"({"event":"x","code":"0","arg":{"channel":"positions","uid":"7","code":1},"data":[]})", "ok"},
      {R"({"arg":["positions","SWAP",null,"7"],"data":[]})", "ok"},
      {R"({"arg":["positions","SWAP",null],"data":[]})", "ok"},  // uid may be left out
      {R"({"arg":["positions"],"data":[]})", "struct PrivateResponseArg with 4 elements"},
      {R"({"event":"login","code":"0","msg":""})", "missing field `arg`"},
      {"pong", "expected"},
  };
  for (const Case& c : frames) {
    const std::string error = read_error<ws_models::PositionFrame>(c.frame);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.frame << " -> " << error;
  }
}

// ---- the conversion ---------------------------------------------------------------------------------------------

// An instrument as the REST clients list it: the contract value (swaps' ctVal, options' ctMult) as the
// multiplier, its decimal places as the quantity precision.
UnifiedSymbolInfo info(CurrencyPair pair, double contract_value, std::optional<UnifiedOptionInfo> option = std::nullopt) {
  UnifiedSymbolInfo out;
  out.symbol = std::move(pair);
  out.quanto_multiplier = contract_value;
  out.option_info = std::move(option);
  return out;
}

ws_models::Position swap_position(std::string side, double qty, std::string mode = "cross") {
  ws_models::Position p;
  p.inst_id = "BTC-USDT-SWAP";
  p.pos_side = std::move(side);
  p.mgn_mode = std::move(mode);
  p.pos_qty = qty;
  p.avg_price = 62000.5;
  p.upl = -1.5;
  p.notional_usd = 186.0;
  p.lever = 10;
  p.liq_price = 68000.0;
  p.u_time = 1711699205000;
  return p;
}

TEST(OkxPositionConversion, SwapsKeepTheSignedScaledSizeAndTheSideRules) {
  const zt_exchanges::common::SymbolInfoMap symbols{{"BTC-USDT-SWAP", info({"BTC", "USDT"}, 0.01)}};
  auto short_one = ws_models::into_unified(swap_position("net", -3, "isolated"), Exchange::OkxLinear, symbols);
  ASSERT_TRUE(short_one.has_value()) << short_one.error().message();
  UnifiedPosition want;
  want.symbol = {"BTC", "USDT"};
  want.quantity = -0.03;
  want.value = 186.0;
  want.entry_price = 62000.5;
  want.unrealized_pnl = -1.5;
  want.liquidation_price = 68000.0;
  want.position_side = PositionSide::OneWayShort;
  want.margin = PositionMargin::Isolated;
  want.initial_margin = 0.0;  // isolated without "margin"
  want.leverage = 10;
  want.exchange = Exchange::OkxLinear;
  want.updated_time = *zt_core::utils::time::get_datetime_from_millis(1711699205000);
  EXPECT_EQ(*short_one, want);

  struct Case {
    std::string side, mode;
    double qty;
    std::string outcome;  // the side's name or the error
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases{
      {"net", "cross", 0, "Closed"},           {"net", "isolated", -0.0, "Closed"},
      {"long", "cross", 2, "HedgeLong"},       {"short", "cross", 2, "HedgeShort"},
      {"", "cross", 0, "Closed"},              {"", "cross", -0.0, "Closed"},
      {"", "cross", 5, "invalid position side: "},
      {"Long", "cross", 1, "invalid position side: Long"},
      {"Net", "Cross", 1, "invalid position side: Net"},  // the side is decided first
      {"net", "Cross", 1, "invalid trade mode: Cross"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side + "/" + c.mode);
    auto p = ws_models::into_unified(swap_position(c.side, c.qty, c.mode), Exchange::OkxInverse, symbols);
    EXPECT_EQ(p ? std::string{to_string(p->position_side)} : p.error().message(), c.outcome);
  }

  // A size no decimal can hold is an error, not a position of NaN contracts.
  EXPECT_FALSE(ws_models::into_unified(swap_position("net", nan), Exchange::OkxLinear, symbols).has_value());
  // Blank leverage, liquidation price, entry price, profit and value: 1, 0, 0, 0 and 0.
  ws_models::Position blank = swap_position("net", 1);
  blank.lever.reset();
  blank.liq_price.reset();
  blank.avg_price.reset();
  blank.upl.reset();
  blank.notional_usd.reset();
  auto blanks = ws_models::into_unified(blank, Exchange::OkxLinear, symbols);
  ASSERT_TRUE(blanks.has_value()) << blanks.error().message();
  EXPECT_EQ(std::tuple(blanks->leverage, blanks->liquidation_price, blanks->entry_price, blanks->unrealized_pnl,
                       blanks->value),
            std::tuple(1.0, 0.0, 0.0, 0.0, 0.0));

  // OKX gives the initial margin in "imr" for cross positions only and in "margin" for isolated ones only.
  ws_models::Position margined = swap_position("net", 1);
  margined.imr = 6.2;
  margined.margin = 9.9;
  EXPECT_EQ(ws_models::into_unified(margined, Exchange::OkxLinear, symbols)->initial_margin, 6.2);
  margined.mgn_mode = "isolated";
  margined.imr.reset();
  margined.margin = 0.0003896645377994;
  EXPECT_EQ(ws_models::into_unified(margined, Exchange::OkxLinear, symbols)->initial_margin, 0.0003896645377994);
  margined.imr = 6.2;  // what isolated positions leave blank is never read
  EXPECT_EQ(ws_models::into_unified(margined, Exchange::OkxLinear, symbols)->initial_margin, 0.0003896645377994);
  ws_models::Position unknown = swap_position("net", 1);
  unknown.inst_id = "ETH-USDT-SWAP";
  EXPECT_EQ(ws_models::into_unified(unknown, Exchange::OkxLinear, symbols).error().message(),
            "Cannot find symbol info for ETH-USDT-SWAP in exchange okx_linear");
  EXPECT_EQ(ws_models::into_unified(unknown, Exchange::OkxLinear, {}).error().message(),
            "Cannot find symbol info for ETH-USDT-SWAP in exchange okx_linear");
  // A time no date can hold is an error, not a stop.
  for (const std::uint64_t u_time : {std::uint64_t{std::numeric_limits<std::int64_t>::max()},
                                     std::numeric_limits<std::uint64_t>::max()}) {
    ws_models::Position late = swap_position("net", 1);
    late.u_time = u_time;
    auto p = ws_models::into_unified(late, Exchange::OkxLinear, symbols);
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(p.error().message().starts_with("Position update time out of range: ")) << p.error().message();
  }
}

// The unit place_order takes: coins on linear swaps, USD on inverse ones, whatever the contract's size. A
// scale of 10^-precision would report DOGE's, XRP's and the inverse swaps' positions in contracts.
TEST(OkxPositionConversion, SwapsReportContractsTimesTheContractValue) {
  struct Case {
    std::string inst_id;
    double contract_value, pos, quantity;
  };
  const std::vector<Case> cases{
      {"DOGE-USDT-SWAP", 1000, 3, 3000},  {"XRP-USDT-SWAP", 100, -2, -200}, {"BTC-USD-SWAP", 100, 5, 500},
      {"BTC-USDT-SWAP", 0.01, 3, 0.03},   {"ETH-USDT-SWAP", 0.1, 3, 0.3},   {"PEPE-USDT-SWAP", 10000000, 0.5, 5000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inst_id);
    ws_models::Position p = swap_position("net", c.pos);
    p.inst_id = c.inst_id;
    auto unified = ws_models::into_unified(p, Exchange::OkxLinear, {{c.inst_id, info({"X", "USDT"}, c.contract_value)}});
    ASSERT_TRUE(unified.has_value()) << unified.error().message();
    EXPECT_EQ(unified->quantity, c.quantity);  // exactly: 3 × 0.1 is 0.3
  }
  UnifiedSymbolInfo unsized = info({"BTC", "USDT"}, 0.01);
  unsized.quanto_multiplier.reset();
  EXPECT_EQ(ws_models::into_unified(swap_position("net", 1), Exchange::OkxLinear, {{"BTC-USDT-SWAP", unsized}})
                .error()
                .message(),
            "No contract value for BTC-USDT-SWAP");
}

TEST(OkxPositionConversion, OptionsSizeByPositionAndNameTheOption) {
  using namespace std::chrono;
  const auto delivery = sys_days{2024y / 3 / 29} + hours{8};
  const zt_exchanges::common::SymbolInfoMap symbols{
      {"C", info({"BTC", "USD"}, 1, UnifiedOptionInfo{500, "BTC", OptionType::Call, delivery})},
      {"P", info({"BTC", "USD"}, 0.1, UnifiedOptionInfo{0.5, "BTC", OptionType::Put, delivery})},
      {"plain", info({"BTC", "USD"}, 1)},
  };
  option_models::Position p;
  p.pos_side = "net";
  p.mgn_mode = "cross";
  p.pos_qty = -4;
  p.avail_pos = -1;  // three contracts are held by a pending close order: still part of the position
  p.avg_price = 10;
  p.lever = 2;
  p.u_time = 1711699205000;
  p.inst_id = "C";
  auto call = option_models::into_unified(p, Exchange::OkxOption, symbols);
  ASSERT_TRUE(call.has_value()) << call.error().message();
  EXPECT_EQ(call->symbol, (CurrencyPair{"BTC", "USD-240329-500-C"}));
  EXPECT_EQ(call->quantity, 4.0);
  EXPECT_EQ(call->initial_margin, 20.0);
  EXPECT_EQ(call->leverage, 2.0);
  EXPECT_EQ(call->liquidation_price, 0.0);
  EXPECT_EQ(call->position_side, PositionSide::OneWayShort);
  EXPECT_EQ(call->cumulative_realized_pnl, std::nullopt);
  EXPECT_EQ(call->exchange, Exchange::OkxOption);

  p.inst_id = "P";
  p.lever.reset();
  p.liq_price = 3.0;
  auto put = option_models::into_unified(p, Exchange::OkxOption, symbols);
  ASSERT_TRUE(put.has_value()) << put.error().message();
  EXPECT_EQ(put->symbol, (CurrencyPair{"BTC", "USD-240329-0.5-P"}));
  EXPECT_DOUBLE_EQ(put->quantity, 0.4);
  EXPECT_EQ(put->leverage, 1.0);
  EXPECT_EQ(put->liquidation_price, 3.0);
  EXPECT_DOUBLE_EQ(put->initial_margin, 4.0);

  p.inst_id = "plain";
  p.imr = 7.0;
  auto plain = option_models::into_unified(p, Exchange::OkxOption, symbols);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->symbol, (CurrencyPair{"BTC", "USD"}));
  EXPECT_EQ(plain->initial_margin, 7.0);
  p.mgn_mode = "isolated";
  p.margin = 3.5;
  EXPECT_EQ(option_models::into_unified(p, Exchange::OkxOption, symbols)->initial_margin, 3.5);

  p.inst_id = "missing";
  EXPECT_EQ(option_models::into_unified(p, Exchange::OkxOption, symbols).error().message(),
            "Cannot find symbol info for missing in exchange okx_option");
}

}  // namespace
}  // namespace okx_test
