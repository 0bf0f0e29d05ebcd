// The Gate.io private streams' frames and records: the builder's signed subscribe frames, unsubscribe and
// heartbeat frames and the confirmation rule; how position pushes read (aliases, numbers as JSON numbers or text,
// fields the engine does not read in any form, duplicates) and convert for each market.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gateio/ws/fake_private_stream.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/common/unconverted.hpp"
#include "zt_exchanges/gateio/ws/message_builder.hpp"
#include "zt_exchanges/gateio/ws/models.hpp"

namespace gateio_private_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::client::ws::Frame;
using zt_core::client::ws::messages::Confirmation;
using zt_core::client::ws::messages::SubscriptionMessage;
namespace json = zt_core::json;
namespace models = private_::models;

std::string with(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::invalid_argument(std::string{from});
  return text.replace(at, from.size(), to);
}

SubscriptionMessage subscription(std::string topic, std::map<std::string, std::string> params = {}) {
  return {std::move(topic), {"it doesn't", "matter"}, std::move(params)};
}

private_::PrivateMessageBuilder builder(Market market) {
  return private_::PrivateMessageBuilder{market, std::string{kKey}, kSecret, "wss://fx-ws.gateio.ws/v4/ws/usdt"};
}

// --- The builder --------------------------------------------------------------------------------------------------

TEST(GateIoPrivateFrames, SubscribeFramesAreSignedOverTheirOwnChannelAndTime) {
  zt_core::log::ScopedCapture capture;
  struct Case {
    Market market;
    SubscriptionMessage message;
    std::string channel, payload;
  };
  const std::map<std::string, std::string> all{{"contract", "!all"}};
  const std::map<std::string, std::string> btc{{"user_id", "123"}, {"contract", "!all"}, {"extra", "x"}};
  const Case cases[] = {
      {Market::Linear, subscription("positions", all), "futures.positions", R"(["!all"])"},
      {Market::Inverse, subscription("orders", btc), "futures.orders", R"(["123","!all"])"},
      {Market::Option, subscription("positions", btc), "options.positions", R"(["123","!all"])"},
      {Market::Linear, subscription("balances", btc), "futures.balances", "[]"},
      {Market::Linear, subscription("Positions", all), "futures.Positions", "[]"},
      {Market::Linear, subscription("cross_balances"), "spot.cross_balances", "[]"},
      {Market::Inverse, subscription("cross_balances"), "futures.cross_balances", "[]"},
      {Market::Option, subscription("cross_balances"), "spot.cross_balances", "[]"},
  };
  std::vector<std::string> signatures;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel + " " + std::string{private_::row(c.market).module});
    const Frame frame = builder(c.market).build_subscription(c.message);
    auto value = json::from_str<json::Value>(frame.payload);
    ASSERT_TRUE(value.has_value());
    const std::string time = json::to_string(*value->find("time"));
    EXPECT_EQ(time.size(), 10u);
    const std::string sign = zt_testing::hmac_sha512_hex(kSecret, "channel=" + c.channel + "&event=subscribe&time=" + time);
    EXPECT_EQ(frame.payload, R"({"auth":{"KEY":")" + std::string{kKey} + R"(","SIGN":")" + sign +
                                 R"(","method":"api_key"},"channel":")" + c.channel +
                                 R"(","event":"subscribe","payload":)" + c.payload + R"(,"time":)" + time + "}");
    signatures.push_back(sign);
  }
  // Logged, but without the key or the signature.
  EXPECT_TRUE(capture.sink().contains("[build_subscription] Websocket subscription message {\"auth\":{\"KEY\":\"***\""));
  for (const std::string& line : capture.sink().texts()) {
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    for (const std::string& s : signatures) EXPECT_EQ(line.find(s), std::string::npos) << line;
  }

  // The empty key and secret still sign.
  private_::PrivateMessageBuilder empty{Market::Linear, "", "", "wss://x"};
  const Frame unkeyed = empty.build_subscription(subscription("positions", all));
  EXPECT_TRUE(unkeyed.payload.starts_with(R"({"auth":{"KEY":"","SIGN":")"));
  EXPECT_EQ(unkeyed.payload.find(R"(","method")") - unkeyed.payload.find(R"("SIGN":")") - 8, 128u);
}

TEST(GateIoPrivateFrames, UnsubscribeHeartbeatAndEndpoint) {
  const auto linear = builder(Market::Linear);
  const auto option = builder(Market::Option);
  const auto unsubscribe = [](const private_::PrivateMessageBuilder& b, std::string topic) {
    auto value = json::from_str<json::Value>(b.build_unsubscription(subscription(std::move(topic))).payload);
    return value->find("channel")->as_string() + " " + value->find("event")->as_string() + " " +
           std::to_string(json::to_string(*value->find("time")).size()) + " " +
           std::to_string(value->as_object().size());
  };
  EXPECT_EQ(unsubscribe(linear, "positions"), "futures.positions unsubscribe 10 3");
  EXPECT_EQ(unsubscribe(linear, "cross_balances"), "futures.cross_balances unsubscribe 10 3");
  EXPECT_EQ(unsubscribe(option, "cross_balances"), "options.cross_balances unsubscribe 10 3");

  // The options stream is pinged on its own channel ("Options WebSocket v4", application ping/pong).
  for (const auto& [beat, channel] : {std::pair{option.build_heartbeat(), "options.ping"},
                                      std::pair{option.build_auth(), "options.ping"},
                                      std::pair{linear.build_auth(), "futures.ping"},
                                      std::pair{builder(Market::Inverse).build_heartbeat(), "futures.ping"}}) {
    const std::string head = std::string{R"({"channel":")"} + channel + R"(","time":)";
    EXPECT_TRUE(beat.payload.starts_with(head)) << beat.payload;
    EXPECT_EQ(beat.payload.size(), head.size() + 14) << beat.payload;
  }
  EXPECT_EQ(*zt_core::block_on(linear.build_endpoint()), "wss://fx-ws.gateio.ws/v4/ws/usdt");
}

// A subscription is confirmed or refused only by the reply of its own channel and event.
TEST(GateIoPrivateFrames, OnlyTheRequestsOwnReplyConfirmsOrRefusesIt) {
  const auto linear = builder(Market::Linear);
  const auto positions = subscription("positions", {{"contract", "!all"}});
  const auto cross = subscription("cross_balances");
  struct Case {
    std::string name;
    Frame frame;
    Confirmation subscribe, cross_subscribe, unsubscribe;
  };
  const Case cases[] = {
      {"confirmed", Frame::text(reply("futures.positions", "subscribe")), Confirmation::Confirmed,
       Confirmation::NotMine, Confirmation::NotMine},
      {"refused", Frame::text(reply("futures.positions", "subscribe", "bad")), Confirmation::Refused,
       Confirmation::NotMine, Confirmation::NotMine},
      {"the spot channel's reply", Frame::text(reply("spot.cross_balances", "subscribe")), Confirmation::NotMine,
       Confirmation::Confirmed, Confirmation::NotMine},
      {"unsubscribed", Frame::text(reply("futures.positions", "unsubscribe")), Confirmation::NotMine,
       Confirmation::NotMine, Confirmation::Confirmed},
      {"a push", Frame::text(fixture("ws_futures_usdt_positions.json")), Confirmation::NotMine,
       Confirmation::NotMine, Confirmation::NotMine},
      {"another status",
       Frame::text(R"({"channel":"futures.positions","event":"subscribe","error":null,"result":{"status":"fail"}})"),
       Confirmation::NotMine, Confirmation::NotMine, Confirmation::NotMine},
      {"a pong", Frame::text(R"({"time":1,"channel":"futures.pong","event":"","result":null})"),
       Confirmation::NotMine, Confirmation::NotMine, Confirmation::NotMine},
      {"not json", Frame::text("pong"), Confirmation::NotMine, Confirmation::NotMine, Confirmation::NotMine},
      {"a close frame", Frame::close(), Confirmation::NotMine, Confirmation::NotMine, Confirmation::NotMine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linear.verify_subscription(positions, c.frame), c.subscribe);
    EXPECT_EQ(linear.verify_subscription(cross, c.frame), c.cross_subscribe);
    EXPECT_EQ(linear.verify_unsubscription(positions, c.frame), c.unsubscribe);
  }
}

// A positions subscription without the parameters its payload names is never signed and sent: the heartbeat goes
// in its place, and whatever answers refuses it.
TEST(GateIoPrivateFrames, ASubscriptionLackingItsPayloadIsRefused) {
  zt_core::log::ScopedCapture capture;
  const auto inverse = builder(Market::Inverse);
  const auto lacking = subscription("positions", {{"contract", "!all"}});
  const Frame sent = inverse.build_subscription(lacking);
  EXPECT_TRUE(sent.payload.starts_with(R"({"channel":"futures.ping")")) << sent.payload;
  EXPECT_EQ(inverse.verify_subscription(lacking, Frame::text(reply("futures.positions", "subscribe"))),
            Confirmation::Refused);
  EXPECT_EQ(inverse.verify_subscription(lacking, Frame::pong()), Confirmation::NotMine);
  EXPECT_TRUE(capture.sink().contains(
      "[build_subscription] Not subscribing: A 'positions' subscription of Gate.io needs the parameter \"user_id\""));
  EXPECT_EQ(builder(Market::Linear).payload(subscription("orders")).error().message(),
            "A 'orders' subscription of Gate.io needs the parameter \"contract\"");
}

// --- Records ------------------------------------------------------------------------------------------------------

TEST(GateIoPrivateFrames, PushesReadUnderEitherNameWithTheirNumbersInEitherForm) {
  const std::string futures = fixture("ws_futures_usdt_positions.json");
  const std::string options = fixture("ws_options_positions.json");
  auto read = json::from_str<models::FuturesFrame>(futures);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->time_ms, 1588212926123u);
  ASSERT_TRUE(read->data.has_value());
  EXPECT_EQ(read->data->read.at(0).leverage_max, 100);
  EXPECT_EQ(read->data->read.at(0).size, -30.0);
  const std::string debug = zt_core::text::debug(*read);
  EXPECT_TRUE(debug.starts_with(R"(Response { time: 1588212926, time_ms: 1588212926123, channel: "futures.positions", )"
                                R"(event: "update", data: Some([Position { contract: "BTC_USDT", cross_leverage_limit: 0.0, )"))
      << debug;

  struct Case {
    std::string name, text;
    bool reads;
    std::optional<std::size_t> positions;  // of a frame that reads
    std::string unread = {};               // the field of its position left out, if one is
  };
  const Case futures_cases[] = {
      {"under data", with(futures, R"("result")", R"("data")"), true, 1},
      {"timeMs", with(futures, R"("time_ms": 1588212926123)", R"("timeMs": 1)"), true, 1},
      {"null list", with(futures, R"("result": [)", R"("result": null, "x": [)"), true, std::nullopt},
      {"no list", R"({"time":1,"time_ms":2,"channel":"futures.pong","event":""})", true, std::nullopt},
      {"empty list", R"({"time":1,"time_ms":2,"channel":"c","event":"update","result":[]})", true, 0},
      {"both names", with(futures, R"("result")", R"("data": null, "result")"), false, {}},
      {"both times", with(futures, R"("time_ms": 1588212926123)", R"("time_ms": 1, "timeMs": 1)"), false, {}},
      // The envelope's times are not read: absent or in another form, the frame still reads.
      {"no time_ms", with(futures, R"("time_ms": 1588212926123,)", ""), true, 1},
      {"time as an object", with(futures, R"("time": 1588212926)", R"("time": {"s": 1})"), true, 1},
      // A position's read numbers take a JSON number or numeric text, never another form: a position of another
      // form is left out, the frame read.
      {"size as text", with(futures, R"("size": -30)", R"("size": "-30")"), true, 1},
      {"size not a number", with(futures, R"("size": -30)", R"("size": "short")"), true, 0, "size"},
      {"leverage null", with(futures, R"("leverage": 10)", R"("leverage": null)"), true, 0, "leverage"},
      {"no margin", with(futures, R"("margin": 49.999890611186,)", ""), true, 0, "margin"},
      {"negative time_ms", with(futures, R"("time_ms": 1628736848321)", R"("time_ms": -1)"), true, 0, "time_ms"},
      {"time_ms as text", with(futures, R"("time_ms": 1628736848321)", R"("time_ms": "1628736848321")"), true, 1},
      // Fields the engine does not read never fail the frame.
      {"leverage_max 256", with(futures, R"("leverage_max": 100)", R"("leverage_max": 256)"), true, 1},
      {"numeric user", with(futures, R"("user": "110000001")", R"("user": 110000001)"), true, 1},
      {"no user", with(futures, R"(,
      "user": "110000001")", ""), true, 1},
      {"risk_limit as text", with(futures, R"("risk_limit": 100)", R"("risk_limit": "1000000")"), true, 1},
      {"history_pnl unreadable", with(futures, R"("history_pnl": -0.000108569505)", R"("history_pnl": [1])"), true, 1},
      {"trailing text", futures + "x", false, {}},
  };
  for (const Case& c : futures_cases) {
    SCOPED_TRACE(c.name);
    auto frame = json::from_str<models::FuturesFrame>(c.text);
    ASSERT_EQ(frame.has_value(), c.reads) << (frame ? "" : frame.error().to_string());
    if (!frame) continue;
    EXPECT_EQ(frame->data ? std::optional<std::size_t>{frame->data->read.size()} : std::nullopt, c.positions);
    if (!frame->data) continue;
    ASSERT_EQ(frame->data->unread.size(), c.unread.empty() ? 0u : 1u);
    if (!c.unread.empty()) EXPECT_EQ(frame->data->unread[0].field, c.unread);
  }
  // A read number that is no number leaves its position out, named by its contract and field, never read as 0.
  for (const std::string_view size : {R"("")", "null", R"("abc")"}) {
    SCOPED_TRACE(size);
    auto frame =
        json::from_str<models::FuturesFrame>(with(futures, R"("size": -30)", R"("size": )" + std::string{size}));
    ASSERT_TRUE(frame.has_value() && frame->data.has_value());
    ASSERT_EQ(frame->data->unread.size(), 1u);
    EXPECT_TRUE(frame->data->read.empty());
    EXPECT_EQ(json::describe(frame->data->unread[0]),
              "record 0 (field `size`): Position field `size` holds " +
                  (size == "null" ? std::string{"null"} : "string " + std::string{size}) + ", not a number");
    EXPECT_EQ(frame->data->unread[0].name, "BTC_USDT");
    auto option =
        json::from_str<models::OptionFrame>(with(options, R"("size": 3)", R"("size": )" + std::string{size}));
    ASSERT_TRUE(option.has_value() && option->data.has_value());
    ASSERT_EQ(option->data->unread.size(), 1u);
    EXPECT_TRUE(option->data->unread[0].error.starts_with("Position field `size` holds "))
        << option->data->unread[0].error;
  }
  const Case option_cases[] = {
      {"as pushed", options, true, 1},
      {"an error text", with(options, R"("error": null)", R"("error": "late")"), true, 1},
      {"an error object", with(options, R"("error": null)", R"("error": {"code": 1})"), true, 1},
      {"entry price as text", with(options, R"("entry_price": 1200.5)", R"("entry_price": "1200.5")"), true, 1},
      {"entry price not a number", with(options, R"("entry_price": 1200.5)", R"("entry_price": "")"), true, 0,
       "entry_price"},
      {"numeric user", with(options, R"("user": "9505")", R"("user": 9505)"), true, 1},
      {"time as text", with(options, R"("time": 1630576352,
      "time_ms")", R"("time": "1630576352",
      "time_ms")"), true, 1},
      {"fractional time_ms", with(options, R"("time_ms": 1630576352342)", R"("time_ms": 1.5)"), true, 0, "time_ms"},
  };
  for (const Case& c : option_cases) {
    SCOPED_TRACE(c.name);
    auto frame = json::from_str<models::OptionFrame>(c.text);
    ASSERT_EQ(frame.has_value(), c.reads) << (frame ? "" : frame.error().to_string());
    if (frame && frame->data) EXPECT_EQ(frame->data->read.size(), c.positions);
    if (frame && frame->data && !c.unread.empty()) EXPECT_EQ(frame->data->unread.at(0).field, c.unread);
  }

  // The readers hand on only envelopes that list positions, a position that does not read kept aside in the list
  // for the listener to warn of and count: the readers warn of none.
  zt_core::log::ScopedCapture capture;
  auto futures_frame = [&](const Frame& frame, Market market) { return private_::read_futures_frame(frame, market); };
  auto option_frame = [&](const std::string& text) { return private_::read_option_frame(Frame::text(text)); };
  EXPECT_TRUE(futures_frame(Frame::text(futures), Market::Linear).has_value());
  EXPECT_TRUE(futures_frame(Frame::binary(futures), Market::Inverse).has_value());
  EXPECT_FALSE(futures_frame(Frame::text(futures_cases[4].text), Market::Linear).has_value());
  EXPECT_FALSE(futures_frame(Frame::text(reply("futures.positions", "subscribe")), Market::Linear));
  EXPECT_TRUE(option_frame(options).has_value());
  EXPECT_TRUE(option_frame(with(options, R"("size": 3)", R"("size": "3")")).has_value());
  auto unread_option = option_frame(with(options, R"("size": 3)", R"("size": "x")"));
  ASSERT_TRUE(unread_option.has_value() && unread_option->data.has_value());
  EXPECT_TRUE(unread_option->data->read.empty());
  EXPECT_EQ(unread_option->data->unread.size(), 1u);
  const std::string broken = with(futures, R"("size": -30)", R"("size": "short")");
  const std::size_t list = broken.find('[', broken.find(R"("result")"));
  ASSERT_NE(list, std::string::npos);
  // The broken BTC_USDT position beside a good one of ETH_USDT: ETH_USDT read, BTC_USDT kept aside by its name.
  const std::size_t first = futures.find('{', futures.find(R"("result")"));
  const std::string position = futures.substr(first, futures.find('}', first) + 1 - first);
  std::string mixed = broken;
  mixed.insert(list + 1, with(position, R"("BTC_USDT")", R"("ETH_USDT")") + ",");
  auto frame = futures_frame(Frame::text(mixed), Market::Linear);
  ASSERT_TRUE(frame.has_value() && frame->data.has_value());
  ASSERT_EQ(frame->data->read.size(), 1u);
  EXPECT_EQ(frame->data->read.front().contract, "ETH_USDT");
  ASSERT_EQ(frame->data->unread.size(), 1u);
  EXPECT_EQ(frame->data->unread.front().name, "BTC_USDT");
  EXPECT_EQ(json::describe(frame->data->unread.front()),
            "record 1 (field `size`): Position field `size` holds string \"short\", not a number");
  EXPECT_FALSE(capture.sink().contains("left out")) << testing::PrintToString(capture.sink().texts());
}

// Gate.io documents the positions push with its figures as JSON numbers and the user as text, while its REST
// position writes the same figures as text: the push in the documented shape (with "update_id", added later) but
// every number as text, and the user as a number, reads and converts to the very positions of the numeric push.
TEST(GateIoPrivateFrames, APushWithItsNumbersAsTextConvertsAsTheNumericOne) {
  auto numeric = private_::read_futures_frame(Frame::text(fixture("ws_futures_usdt_positions.json")), Market::Linear);
  auto text =
      private_::read_futures_frame(Frame::text(fixture("ws_futures_usdt_positions_text.json")), Market::Linear);
  ASSERT_TRUE(numeric.has_value());
  ASSERT_TRUE(text.has_value());
  ASSERT_EQ(text->data->read.size(), 1u);
  const models::Position& position = text->data->read.at(0);
  EXPECT_EQ(position.size, -30.0);
  EXPECT_EQ(position.entry_price, 40000.5);
  EXPECT_EQ(position.margin, 49.999890611186);
  EXPECT_EQ(position.time_ms, 1628736848321u);
  EXPECT_EQ(position.risk_limit, 1000000.0);
  EXPECT_EQ(text->time_ms, 1588212926123u);

  zt_exchanges::gateio::linear::rest::models::ContractMap contracts;
  contracts["BTC_USDT"].quanto_multiplier = 0.0001;
  auto linear_from_text = models::into_unified_linear(text->data->read, Exchange::GateIoLinear, contracts);
  auto linear_from_numbers = models::into_unified_linear(numeric->data->read, Exchange::GateIoLinear, contracts);
  ASSERT_TRUE(linear_from_text.has_value()) << linear_from_text.error().message();
  ASSERT_TRUE(linear_from_numbers.has_value()) << linear_from_numbers.error().message();
  EXPECT_EQ(*linear_from_text, *linear_from_numbers);
  EXPECT_EQ(linear_from_text->at(0).quantity, 0.003);
  EXPECT_EQ(linear_from_text->at(0).position_side, PositionSide::OneWayShort);
  EXPECT_EQ(linear_from_text->at(0).leverage, 10.0);
  EXPECT_EQ(linear_from_text->at(0).liquidation_price, 36000.25);
  EXPECT_EQ(linear_from_text->at(0).cumulative_realized_pnl, -0.5);

  auto inverse_from_text = models::into_unified_inverse(text->data->read);
  auto inverse_from_numbers = models::into_unified_inverse(numeric->data->read);
  ASSERT_TRUE(inverse_from_text.has_value()) << inverse_from_text.error().message();
  ASSERT_TRUE(inverse_from_numbers.has_value()) << inverse_from_numbers.error().message();
  EXPECT_EQ(*inverse_from_text, *inverse_from_numbers);
}

models::Position futures_position(std::string contract, std::string mode, double size, double entry_price = 200) {
  auto frame = json::from_str<models::FuturesFrame>(fixture("ws_futures_usdt_positions.json"));
  models::Position position = frame->data->read.at(0);
  position.contract = std::move(contract);
  position.mode = std::move(mode);
  position.size = size;
  position.entry_price = entry_price;
  return position;
}

TEST(GateIoPrivateFrames, FuturesPositionsConvertByTheirMarketsRules) {
  zt_exchanges::gateio::linear::rest::models::ContractMap contracts;
  contracts["ETH_USDT"].quanto_multiplier = 0.01;
  contracts["A_B_C"].quanto_multiplier = 1;
  contracts["AB"].quanto_multiplier = 1;
  struct Case {
    std::string name;
    bool linear;
    models::Position position;
    std::string error;  // empty: converts
    PositionSide side = PositionSide::Closed;
    double quantity = 0, value = 0;
  };
  const Case cases[] = {
      {"linear single at 0", true, futures_position("ETH_USDT", "single", 0), "", PositionSide::Closed, 0, 0},
      {"linear dual_short", true, futures_position("ETH_USDT", "dual_short", -5), "", PositionSide::HedgeShort, 0.05,
       10},
      {"linear dual_long short size", true, futures_position("ETH_USDT", "dual_long", -5), "", PositionSide::HedgeLong,
       0.05, 10},
      {"linear hedge", true, futures_position("ETH_USDT", "hedge", 1), "Unknown position mode: hedge"},
      {"linear unlisted", true, futures_position("BTC_USDT", "hedge", 1),
       "Cannot find symbol info for BTC_USDT in exchange bybit_linear"},  // the caller's value, in the message only
      {"linear no underscore", true, futures_position("AB", "single", 1), "Invalid symbol: AB"},
      // The value of dollar contracts is in the settlement coin: USD ÷ the entry price.
      {"inverse single short", false, futures_position("BTC_USD", "single", -5), "", PositionSide::OneWayShort, -5,
       -0.025},
      // Gate.io documents the same modes for both settle currencies.
      {"inverse dual_long", false, futures_position("BTC_USD", "dual_long", 2), "", PositionSide::HedgeLong, 2, 0.01},
      {"inverse dual_short", false, futures_position("BTC_USD", "dual_short", -3), "", PositionSide::HedgeShort, -3,
       -0.015},
      {"inverse without entry price", false, futures_position("BTC_USD", "single", 0, 0), "", PositionSide::Closed, 0,
       0},
      {"inverse hedge", false, futures_position("BTC_USD", "hedge", 2), "Unknown position mode: hedge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto unified = c.linear ? models::into_unified_linear(c.position, Exchange::BybitLinear, contracts)
                            : models::into_unified_inverse(c.position);
    if (!c.error.empty()) {
      ASSERT_FALSE(unified.has_value());
      EXPECT_EQ(unified.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(unified.has_value()) << unified.error().message();
    EXPECT_EQ(unified->position_side, c.side);
    EXPECT_DOUBLE_EQ(unified->quantity, c.quantity);
    EXPECT_DOUBLE_EQ(unified->value, c.value);
    EXPECT_EQ(unified->exchange, c.linear ? Exchange::GateIoLinear : Exchange::GateIoInverse);
    EXPECT_EQ(unified->liquidation_price, 36000.25);
    EXPECT_EQ(unified->cumulative_realized_pnl, -0.5);
    EXPECT_EQ(unified->unrealized_pnl, 0.0);
    EXPECT_EQ(unified->leverage, 10.0);
    EXPECT_EQ(unified->margin, PositionMargin::Isolated);  // a leverage other than 0
    ASSERT_TRUE(unified->updated_time.has_value());
    EXPECT_EQ(zt_core::text::debug(*unified->updated_time), "2021-08-12T02:54:08.321Z");
  }
  auto cut = models::into_unified_linear(futures_position("A_B_C", "single", 1), Exchange::GateIoLinear, contracts);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->symbol, (CurrencyPair{"A", "B"}));

  // A time the date-time cannot hold fails the position instead of giving it a wrong time.
  auto late = futures_position("BTC_USD", "single", 1);
  late.time_ms = std::numeric_limits<std::uint64_t>::max();
  auto failed = models::into_unified_inverse(late);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("Position time out of range")) << failed.error().message();

  // Leverage 0 is Gate.io's cross margin.
  auto cross = futures_position("ETH_USDT", "single", 1);
  cross.leverage = 0;
  EXPECT_EQ(models::into_unified_linear(cross, Exchange::GateIoLinear, contracts)->margin, PositionMargin::Cross);

  // One position that does not convert fails its push's whole list.
  auto list = models::into_unified_linear(
      {futures_position("ETH_USDT", "single", 1), futures_position("NOPE_USDT", "single", 1)}, Exchange::GateIoLinear,
      contracts);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message(), "Cannot find symbol info for NOPE_USDT in exchange gate_io_linear");
}

// Gate.io's documented push of a BTC-settled position, in each mode it documents.
TEST(GateIoPrivateFrames, DocumentedInversePushConvertsInEveryMode) {
  const std::string text = fixture("ws_futures_btc_positions.json");
  for (const auto& [mode, side] : {std::pair{"single", PositionSide::OneWayLong},
                                   std::pair{"dual_long", PositionSide::HedgeLong},
                                   std::pair{"dual_short", PositionSide::HedgeShort}}) {
    SCOPED_TRACE(mode);
    const std::string pushed = with(text, R"("mode": "single")", std::string{R"("mode": ")"} + mode + "\"");
    auto frame = private_::read_futures_frame(Frame::text(pushed), Market::Inverse);
    ASSERT_TRUE(frame.has_value());
    auto positions = models::into_unified_inverse(frame->data->read);
    ASSERT_TRUE(positions.has_value()) << positions.error().message();
    ASSERT_EQ(positions->size(), 1U);
    EXPECT_EQ(positions->at(0).position_side, side);
    EXPECT_EQ(positions->at(0).quantity, 3);
    EXPECT_EQ(positions->at(0).symbol, CurrencyPair::make("BTC", "USD"));
    // 3 contracts of 1 USD at 40000.37: 0.000075 BTC, never 120001.1.
    EXPECT_DOUBLE_EQ(positions->at(0).value, 3 / 40000.36666661111);
    EXPECT_EQ(positions->at(0).margin, PositionMargin::Cross);  // "leverage": 0
    EXPECT_EQ(positions->at(0).leverage, 0.0);
  }
}

TEST(GateIoPrivateFrames, OptionPositionsConvertByTheirContractsMultiplier) {
  zt_exchanges::gateio::option::rest::models::ContractMap contracts;
  contracts["BTC_USDT-20240628-60000-C"].multiplier = 0.5;
  auto frame = json::from_str<models::OptionFrame>(fixture("ws_options_positions.json"));
  ASSERT_TRUE(frame.has_value());
  models::OptionPosition position = frame->data->read.at(0);
  position.entry_price = 200;
  for (const auto& [size, side] : {std::pair{3.0, PositionSide::OneWayLong}, std::pair{-3.0, PositionSide::OneWayShort},
                                   std::pair{0.0, PositionSide::Closed}}) {
    SCOPED_TRACE(size);
    position.size = size;
    auto unified = models::into_unified_option(position, Exchange::GateIoOption, contracts);
    ASSERT_TRUE(unified.has_value()) << unified.error().message();
    EXPECT_EQ(unified->position_side, side);
    EXPECT_DOUBLE_EQ(unified->quantity, size == 0 ? 0 : 1.5);
    EXPECT_DOUBLE_EQ(unified->value, size == 0 ? 0 : 300);
    EXPECT_EQ(unified->symbol, (CurrencyPair{"BTC", "USDT-20240628-60000-C"}));
    EXPECT_EQ(unified->leverage, 1.0);
    EXPECT_EQ(unified->exchange, Exchange::GateIoOption);
    EXPECT_EQ(unified->cumulative_realized_pnl, -2.5);
  }
  position.contract = "BTC_USDT-20240628-70000-C";
  auto missing = models::into_unified_option(position, Exchange::GateIoOption, contracts);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "Cannot find symbol info for BTC_USDT-20240628-70000-C in exchange gate_io_option");
}

}  // namespace
}  // namespace gateio_private_test
