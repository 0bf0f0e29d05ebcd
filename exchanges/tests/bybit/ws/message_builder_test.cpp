// The Bybit private stream's frames, byte for byte, the authentication against the reference signer, and which
// replies confirm or refuse a request.
#include "zt_exchanges/bybit/ws/message_builder.hpp"

#include <gtest/gtest.h>

#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_testing/reference_signers.hpp"

namespace bybit_private_builder_test {
namespace {

namespace messages = zt_core::client::ws::messages;
using messages::Confirmation;
using messages::SubscriptionMessage;
using zt_core::client::ws::Frame;
using zt_exchanges::bybit::ws::message_builder::MessageBuilderBybitV5;

constexpr std::string_view kKey = "ws-builder-key";
constexpr std::string_view kSecret = "ws-builder-secret";

MessageBuilderBybitV5 builder(std::string_view key = kKey) {
  return MessageBuilderBybitV5{std::string{key}, kSecret, "wss://stream-testnet.bybit.com/v5/private"};
}

TEST(BybitPrivateMessageBuilder, WritesTheStreamTopicOfEachChannel) {
  struct Case {
    std::string topic;
    zt_core::domain::exchanges::entities::CurrencyPair pair;
    std::map<std::string, std::string> params;
    std::string expected;
  };
  const zt_core::domain::exchanges::entities::CurrencyPair btc{"BTC", "USDT"};
  const Case cases[] = {
      {"orderbook", btc, {{"depth", "50"}}, "orderbook.50.BTCUSDT"},
      {"orderbook", btc, {}, "orderbook.1.BTCUSDT"},
      {"kline", btc, {}, "kline.1.BTCUSDT"},
      {"kline_lt", btc, {{"interval", "15"}}, "kline_lt.15.BTCUSDT"},
      {"tickers", btc, {{"depth", "50"}}, "tickers.BTCUSDT"},  // only orderbook reads the depth
      {"tickers", {"BTC", ""}, {}, "tickers.BTC"},
      {"position", btc, {{"depth", "50"}}, "position"},
      {"wallet", btc, {}, "wallet"},
      {"order", {}, {}, "order"},
      {"execution", btc, {}, "execution"},
      {"greeks", btc, {}, "greeks"},
      {"Position", btc, {}, "Position.BTCUSDT"},  // exact names only
  };
  const auto b = builder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const SubscriptionMessage subscription{c.topic, c.pair, c.params};
    EXPECT_EQ(b.build_subscription(subscription).payload, R"({"args":[")" + c.expected + R"("],"op":"subscribe"})");
    EXPECT_EQ(b.build_unsubscription(subscription).payload,
              R"({"args":[")" + c.expected + R"("],"op":"unsubscribe"})");
  }
}

TEST(BybitPrivateMessageBuilder, LogsTheRequestUnderItsMarketsTarget) {
  zt_core::log::ScopedCapture capture;
  const MessageBuilderBybitV5 b{"k", "s", "wss://x/v5/private", "zt_exchanges::bybit::inverse::ws::message_builder"};
  (void)b.build_unsubscription({"wallet", {}, {}});
  ASSERT_EQ(capture.sink().texts().size(), 1u);
  EXPECT_EQ(capture.sink().texts().front(),
            R"([build_request] Websocket subscription message {"args":["wallet"],"op":"unsubscribe"})");
}

TEST(BybitPrivateMessageBuilder, SignsTheAuthenticationForTenSeconds) {
  const auto b = builder();
  // A known clock reading: the expiry and the signature against the reference signer.
  EXPECT_EQ(b.build_auth_at(1700000000000).payload,
            R"({"args":["ws-builder-key",1700000010000,")" +
                zt_testing::hmac_sha256_hex(kSecret, "GET/realtime1700000010000") + R"("],"op":"auth"})");

  // The clock's own reading, taken afresh on every call.
  const auto before = zt_core::utils::time::get_current_milliseconds();
  const Frame frame = b.build_auth();
  const auto after = zt_core::utils::time::get_current_milliseconds();
  ASSERT_TRUE(before && after);
  auto parsed = zt_core::json::from_str<zt_core::json::Value>(frame.payload);
  ASSERT_TRUE(parsed.has_value()) << frame.payload;
  const auto& args = parsed->find("args")->as_array();
  ASSERT_EQ(args.size(), 3u);
  ASSERT_TRUE(args[1].is_number()) << frame.payload;
  const std::uint64_t expires = args[1].as_number().as_u64();
  EXPECT_GE(expires, *before + 10000);
  EXPECT_LE(expires, *after + 10000);
  EXPECT_EQ(args[2].as_string(), zt_testing::hmac_sha256_hex(kSecret, "GET/realtime" + std::to_string(expires)));
  EXPECT_EQ(frame.payload.find(kSecret), std::string::npos);
}

TEST(BybitPrivateMessageBuilder, PingsWithoutAKeyAndAsItsHeartbeat) {
  EXPECT_EQ(builder().build_heartbeat().payload, R"({"op":"ping"})");
  EXPECT_EQ(builder("").build_auth().payload, R"({"op":"ping"})");
  EXPECT_EQ(builder("").build_auth().kind, Frame::Kind::Text);
  EXPECT_EQ(*zt_core::block_on(builder().build_endpoint()), "wss://stream-testnet.bybit.com/v5/private");
  EXPECT_EQ(*zt_core::block_on(builder().build_endpoint()), "wss://stream-testnet.bybit.com/v5/private");
}

// Only the reply to the request's own operation decides; every other frame leaves the request waiting.
TEST(BybitPrivateMessageBuilder, OnlyTheReplyToTheRequestConfirmsOrRefusesIt) {
  struct Case {
    std::string name;
    Frame frame;
    Confirmation subscribe;
    Confirmation unsubscribe;
  };
  const std::string ok = R"({"success":true,"ret_msg":"","conn_id":"c1","req_id":"","op":"subscribe"})";
  const std::string no = R"({"success":false,"ret_msg":"error:handler not found","conn_id":"c1","op":"subscribe"})";
  const std::string un = R"({"success":true,"ret_msg":"","conn_id":"c1","op":"unsubscribe"})";
  const Case cases[] = {
      {"subscribe accepted", Frame::text(ok), Confirmation::Confirmed, Confirmation::NotMine},
      {"subscribe refused", Frame::text(no), Confirmation::Refused, Confirmation::NotMine},
      {"unsubscribe accepted", Frame::text(un), Confirmation::NotMine, Confirmation::Confirmed},
      {"in a binary frame", Frame::binary(ok), Confirmation::Confirmed, Confirmation::NotMine},
      {"authentication reply", Frame::text(R"({"success":true,"ret_msg":"","op":"auth","conn_id":"c1"})"),
       Confirmation::NotMine, Confirmation::NotMine},
      {"ping reply", Frame::text(R"({"success":true,"ret_msg":"pong","conn_id":"c1","op":"ping"})"),
       Confirmation::NotMine, Confirmation::NotMine},
      {"data push", Frame::text(R"({"id":"1","topic":"wallet","creationTime":1,"data":[]})"), Confirmation::NotMine,
       Confirmation::NotMine},
      {"success not a flag", Frame::text(R"({"op":"subscribe","success":"true"})"), Confirmation::NotMine,
       Confirmation::NotMine},
      {"no success", Frame::text(R"({"op":"subscribe"})"), Confirmation::NotMine, Confirmation::NotMine},
      {"unreadable", Frame::text(R"({"op":"subscribe","success":tru)"), Confirmation::NotMine, Confirmation::NotMine},
      {"not an object", Frame::text(R"(["subscribe",true])"), Confirmation::NotMine, Confirmation::NotMine},
      {"close frame", Frame::close(ok), Confirmation::NotMine, Confirmation::NotMine},
      {"pong frame", Frame::pong(ok), Confirmation::NotMine, Confirmation::NotMine},
  };
  const auto b = builder();
  const SubscriptionMessage position{"position", {}, {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(b.verify_subscription(position, c.frame), c.subscribe);
    EXPECT_EQ(b.verify_unsubscription(position, c.frame), c.unsubscribe);
  }
}

}  // namespace
}  // namespace bybit_private_builder_test
