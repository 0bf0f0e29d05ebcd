// The KuCoin private stream without a connection: the builder's frames and its verdicts on answers, the stream
// URL of a token reply, the readers of the futures and spot envelopes, and the conversions into unified records.
#include <gtest/gtest.h>

#include <regex>

#include "kucoin/fake_kucoin.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/kucoin/message_builder.hpp"
#include "zt_exchanges/kucoin/ws/models.hpp"
#include "zt_exchanges/kucoin/ws/private_client.hpp"

namespace kucoin_ws_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::client::ws::Frame;
using zt_core::client::ws::messages::Confirmation;
using zt_core::client::ws::messages::SubscriptionMessage;
using zt_exchanges::kucoin::API;
using zt_exchanges::kucoin::EndpointKind;
using zt_exchanges::kucoin::MessageBuilderKucoin;
using zt_exchanges::kucoin::message_builder::KucoinBulletResponse;
namespace futures = zt_exchanges::kucoin::ws::futures;
namespace spot = zt_exchanges::kucoin::ws::spot;
using kucoin_spot_test::fixture;

MessageBuilderKucoin builder(API api = API::LinearContract, Environment environment = Environment::Mainnet,
                             EndpointKind kind = EndpointKind::WebsocketPrivate) {
  return MessageBuilderKucoin{"key", "secret", "passphrase", api, environment, kind};
}

const SubscriptionMessage kPositions{"/contract/positionAll", {"", ""}, {{"privateChannel", "true"}}};

std::string field(const std::string& text, const std::string& name) {
  auto value = zt_core::json::from_str<zt_core::json::Value>(text);
  return zt_core::json::to_string(*value->find(name));
}

// ---- frames -----------------------------------------------------------------------------------------------------

TEST(KucoinMessageBuilder, WritesPingAndRequestFramesWithSortedKeys) {
  const MessageBuilderKucoin b = builder();
  const Frame ping = b.build_heartbeat();
  EXPECT_TRUE(std::regex_match(ping.payload, std::regex{R"re(\{"id":"(0|[1-9][0-9]*)","type":"ping"\})re"}))
      << ping.payload;
  EXPECT_TRUE(std::regex_match(b.build_auth().payload, std::regex{R"(\{"id":"[0-9]+","type":"ping"\})"}));

  const Frame subscribe = b.build_subscription(kPositions);
  EXPECT_TRUE(std::regex_match(
      subscribe.payload,
      std::regex{R"(\{"id":[0-9]+,"privateChannel":true,"response":true,"topic":"/contract/positionAll",)"
                 R"("type":"subscribe"\})"}))
      << subscribe.payload;
  const Frame unsubscribe = b.build_unsubscription(kPositions);
  EXPECT_TRUE(unsubscribe.payload.ends_with(R"("response":true,"topic":"/contract/positionAll","type":"unsubscribe"})"));

  // Presence decides, not the value; the pair never travels.
  EXPECT_EQ(field(MessageBuilderKucoin::build_request({"/t", {"A", "B"}, {{"privateChannel", "false"}}}, true, 7).payload,
                  "privateChannel"),
            "true");
  EXPECT_EQ(MessageBuilderKucoin::build_request({"/t", {"A", "B"}, {}}, true, 7).payload,
            R"({"id":7,"privateChannel":false,"response":true,"topic":"/t","type":"subscribe"})");
}

TEST(KucoinMessageBuilder, OnlyTheAnswerOfTheSentIdConfirmsOrRefuses) {
  const MessageBuilderKucoin b = builder();
  const MessageBuilderKucoin copy = b;  // the framework's copies see the ids sent through any of them
  const std::string id = field(b.build_subscription(kPositions).payload, "id");
  const std::string unsub_id = field(b.build_unsubscription(kPositions).payload, "id");
  struct Case {
    std::string frame;
    Confirmation subscribe;
  };
  const std::vector<Case> cases{
      {R"({"id":")" + id + R"(","type":"ack"})", Confirmation::Confirmed},
      {R"({"id":)" + id + R"(,"type":"ack"})", Confirmation::Confirmed},
      {R"({"id":")" + id + R"(","type":"error","code":404,"data":"topic not found"})", Confirmation::Refused},
      {R"({"id":")" + id + R"(1","type":"ack"})", Confirmation::NotMine},
      {R"({"id":")" + id + R"(","type":"pong"})", Confirmation::NotMine},
      {R"({"id":"hQvf8jkno","type":"welcome"})", Confirmation::NotMine},
      {fixture("ws_contract_position_change.json"), Confirmation::NotMine},
      {R"({"type":"error","code":401,"data":"token is expired"})", Confirmation::NotMine},
      {"not json", Confirmation::NotMine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(copy.verify_subscription(kPositions, Frame::text(c.frame)), c.subscribe);
  }
  // A subscription's ack is no answer to another topic, nor to an unsubscription.
  const std::string ack = R"({"id":")" + id + R"(","type":"ack"})";
  EXPECT_EQ(b.verify_subscription({"/account/balance", {}, {}}, Frame::text(ack)), Confirmation::NotMine);
  EXPECT_EQ(b.verify_unsubscription(kPositions, Frame::text(ack)), Confirmation::NotMine);
  EXPECT_EQ(b.verify_unsubscription(kPositions, Frame::text(R"({"id":")" + unsub_id + R"(","type":"ack"})")),
            Confirmation::Confirmed);
  EXPECT_EQ(b.verify_subscription(kPositions, Frame::ping()), Confirmation::NotMine);
  // A request sent again replaces the id it answers to.
  (void)b.build_subscription(kPositions);
  EXPECT_EQ(b.verify_subscription(kPositions, Frame::text(ack)), Confirmation::NotMine);
}

TEST(KucoinMessageBuilder, AsksTheTokenOfItsMarketsHost) {
  struct Case {
    API api;
    Environment environment;
    EndpointKind kind;
    std::string url;
  };
  const std::vector<Case> cases{
      {API::LinearContract, Environment::Mainnet, EndpointKind::WebsocketPrivate,
       "https://api-futures.kucoin.com/api/v1/bullet-private"},
      {API::InverseContract, Environment::Testnet, EndpointKind::WebsocketPrivate,
       "https://api-sandbox-futures.kucoin.com/api/v1/bullet-private"},
      {API::LinearContract, Environment::Demo, EndpointKind::WebsocketPublic,
       "https://api-sandbox-futures.kucoin.com/api/v1/bullet-public"},
      {API::Spot, Environment::Mainnet, EndpointKind::WebsocketPrivate,
       "https://api.kucoin.com/api/v1/bullet-private"},
      {API::Spot, Environment::Demo, EndpointKind::Rest, "https://openapi-sandbox.kucoin.com/api/v1/bullet-public"},
  };
  for (const Case& c : cases) EXPECT_EQ(builder(c.api, c.environment, c.kind).token_url(), c.url);
}

TEST(KucoinMessageBuilder, BuildsTheStreamUrlFromTheFirstServer) {
  std::string text = fixture("http_post_api_v1_bullet_private.json");
  auto reply = zt_core::json::from_str<KucoinBulletResponse>(text);
  ASSERT_TRUE(reply) << reply.error().to_string();
  reply->data.instance_servers.push_back({"wss://second/", false, "websocket", 1, 1});
  EXPECT_EQ(*zt_exchanges::kucoin::message_builder::stream_url(*reply, "0123456789abcdef0123456789abcdef"),
            "wss://ws-api-spot.kucoin.com/?token=" + reply->data.token +
                "&connectId=0123456789abcdef0123456789abcdef");
  reply->data.instance_servers.clear();
  EXPECT_FALSE(zt_exchanges::kucoin::message_builder::stream_url(*reply, "id"));

  // Extra keys are skipped; every listed one is required and typed.
  const auto reads = [](const std::string& body) { return zt_core::json::from_str<KucoinBulletResponse>(body).has_value(); };
  EXPECT_TRUE(reads(R"({"code":"200000","msg":"","data":{"token":"t","instanceServers":[]}})"));
  const std::string server = R"({"endpoint":"wss://x/","encrypt":true,"protocol":"websocket","pingTimeout":1,)";
  EXPECT_TRUE(reads(R"({"code":"1","data":{"token":"t","instanceServers":[)" + server + R"("pingInterval":18000}]}})"));
  EXPECT_FALSE(reads(R"({"code":"1","data":{"token":"t","instanceServers":[)" + server + R"("pingInterval":18000.5}]}})"));
  EXPECT_FALSE(reads(R"({"code":"1","data":{"token":"t","instanceServers":[{"endpoint":"wss://x/","protocol":"w",)"
                     R"("pingInterval":1,"pingTimeout":1}]}})"));
  EXPECT_FALSE(reads(R"({"code":"200000","data":{"instanceServers":[]}})"));
  EXPECT_FALSE(reads(text + "x"));
}

// ---- futures envelopes ----------------------------------------------------------------------------------------

// The fixture's position payload with `from` replaced by `to`.
std::string position_with(std::string_view from, std::string_view to) {
  std::string text = fixture("ws_contract_position_change.json");
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("not in the fixture: " + std::string{from});
  text.replace(at, from.size(), to);
  return text;
}

std::string snake_case(std::string text) {
  const std::vector<std::pair<std::string, std::string>> keys{
      {"\"realisedGrossPnl\"", "\"realised_gross_pnl\""}, {"\"crossMode\"", "\"cross_mode\""},
      {"\"avgEntryPrice\"", "\"avg_entry_price\""},       {"\"currentQty\"", "\"current_qty\""},
      {"\"openingTimestamp\"", "\"opening_timestamp\""},  {"\"maintainMargin\"", "\"maintain_margin\""}};
  for (const auto& [camel, snake] : keys) text.replace(text.find(camel), camel.size(), snake);
  return text;
}

enum class Kind { Position, MarkPrice, Funding, Fails };

Kind kind_of(const std::string& text) {
  auto frame = zt_core::json::from_str<futures::PositionFrame>(text);
  if (!frame) return Kind::Fails;
  if (std::holds_alternative<futures::PositionData>(frame->data)) return Kind::Position;
  if (std::holds_alternative<futures::MarkPriceData>(frame->data)) return Kind::MarkPrice;
  return Kind::Funding;
}

std::string envelope(std::string_view data) {
  return R"({"userId":"u1","topic":"/contract/positionAll","subject":"position.settlement","data":)" +
         std::string{data} + R"(,"channelType":"private","type":"message"})";
}

TEST(KucoinFuturesFrames, TellPositionsMarkPricesAndFundingApartByShape) {
  const std::string funding =
      R"({"settleCurrency":"XBT","changeReason":"funding","ts":1547697294838,"fundingRate":-0.002966,)"
      R"("fundingFee":-296,"fundingTime":1551770400000,"qty":100,"mark_price":3610.85})";
  struct Case {
    std::string name, text;
    Kind kind;
  };
  const std::vector<Case> cases{
      {"camelCase", fixture("ws_contract_position_change.json"), Kind::Position},
      {"snake_case mixed in", snake_case(fixture("ws_contract_position_change.json")), Kind::Position},
      {"maintainMargin null", position_with(R"("maintainMargin": 0.005)", R"("maintainMargin": null)"),
       Kind::Position},
      {"maintainMargin absent", position_with(R"(,
    "maintainMargin": 0.005)", ""), Kind::Position},
      {"maintainMargin text", position_with(R"("maintainMargin": 0.005)", R"("maintainMargin": "0.005")"),
       Kind::MarkPrice},
      {"negative openingTimestamp", position_with("1558433191000", "-1"), Kind::MarkPrice},
      {"fractional openingTimestamp", position_with("1558433191000", "1558433191000.5"), Kind::MarkPrice},
      {"currentQty twice", position_with(R"("currentQty": -20)", R"("currentQty": -20, "current_qty": -20)"),
       Kind::MarkPrice},
      {"realLeverage text", position_with(R"("realLeverage": 1.06)", R"("realLeverage": "1.06")"), Kind::Fails},
      {"mark price", fixture("ws_contract_position_mark_price.json"), Kind::MarkPrice},
      {"funding", envelope(funding), Kind::Funding},
      {"funding with markPrice", envelope(std::regex_replace(funding, std::regex{"mark_price"}, "markPrice")),
       Kind::Fails},
      {"empty data", envelope("{}"), Kind::Fails},
      {"null data", envelope("null"), Kind::Fails},
      // KuCoin documents "userId" as deprecated ("will delete later").
      {"no userId", std::regex_replace(fixture("ws_contract_position_change.json"), std::regex{R"("userId")"},
                                       R"("user_id")"),
       Kind::Position},
      {"trailing text", fixture("ws_contract_position_change.json") + " {}", Kind::Fails},
      {"trailing whitespace", fixture("ws_contract_position_change.json") + "\n\r\t ", Kind::Position},
      {"ack", R"({"id":"1","type":"ack"})", Kind::Fails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kind_of(c.text), c.kind);
  }
  EXPECT_TRUE(zt_core::json::from_str<futures::PositionFrame>(envelope("{}"))
                  .error()
                  .to_string()
                  .starts_with("data did not match any variant of untagged enum PositionEvent"));
}

// ---- conversions ------------------------------------------------------------------------------------------------

futures::PositionData position_of(const std::string& text) {
  auto frame = zt_core::json::from_str<futures::PositionFrame>(text);
  if (!frame) throw std::runtime_error(frame.error().to_string());
  return std::get<futures::PositionData>(frame->data);
}

zt_exchanges::common::SymbolInfoMap contracts(double multiplier = 0.001) {
  UnifiedSymbolInfo info;
  info.symbol = CurrencyPair{"BTC", "USDT"};
  info.exchange = Exchange::KucoinLinear;
  info.quanto_multiplier = multiplier;
  return {{"XBTUSDTM", info}};
}

TEST(KucoinFuturesConversion, MapsAPositionThroughTheContractMap) {
  auto unified = futures::into_unified(position_of(fixture("ws_contract_position_change.json")),
                                       Exchange::KucoinInverse, contracts());
  ASSERT_TRUE(unified) << unified.error().message();
  EXPECT_EQ(unified->symbol, (CurrencyPair{"BTC", "USDT"}));
  EXPECT_EQ(unified->quantity, -0.02);  // 20 contracts of 0.001 BTC: the unit place_order takes
  EXPECT_EQ(unified->value, 0.00266375);
  EXPECT_EQ(unified->entry_price, 7508.22);
  EXPECT_EQ(unified->cumulative_realized_pnl, std::nullopt);
  EXPECT_EQ(unified->unrealized_pnl, -0.00014735);
  EXPECT_EQ(unified->liquidation_price, 1000000.0);
  EXPECT_EQ(unified->initial_margin, 0.00266779);
  EXPECT_EQ(unified->leverage, 1.06);
  EXPECT_EQ(unified->margin, PositionMargin::Isolated);
  EXPECT_EQ(unified->position_side, PositionSide::OneWayShort);
  EXPECT_EQ(unified->exchange, Exchange::KucoinInverse);
  EXPECT_EQ(unified->updated_time, *zt_core::utils::time::get_datetime_from_millis(1558433191000));

  const auto side_of = [](std::string_view qty, std::string_view cross) {
    auto text = position_with(R"("currentQty": -20)", std::string{R"("currentQty": )"} + std::string{qty});
    text.replace(text.find(R"("crossMode": false)"), 18, std::string{R"("crossMode": )"} + std::string{cross});
    auto u = futures::into_unified(position_of(text), Exchange::KucoinLinear, contracts());
    return std::pair{u->position_side, *u->margin};
  };
  EXPECT_EQ(side_of("0", "true"), std::pair(PositionSide::Closed, PositionMargin::Cross));
  EXPECT_EQ(side_of("3", "false"), std::pair(PositionSide::OneWayLong, PositionMargin::Isolated));

  // Contracts times the multiplier, in exact decimals: 3 × 0.1 is 0.3, and an inverse contract is 1 USD.
  struct Case {
    std::string qty;
    double multiplier, quantity;
  };
  for (const Case& c : std::vector<Case>{{"3", 0.1, 0.3}, {"-7", 0.01, -0.07}, {"5", 1.0, 5.0}, {"2", 10.0, 20.0}}) {
    SCOPED_TRACE(c.qty);
    auto u = futures::into_unified(position_of(position_with(R"("currentQty": -20)", R"("currentQty": )" + c.qty)),
                                   Exchange::KucoinLinear, contracts(c.multiplier));
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->quantity, c.quantity);
  }
}

// KuCoin documents autoDeposit, maintMarginReq, riskLimit, realLeverage, posCross, posComm, posLoss, posMaint and
// maintMargin for isolated margin only; a cross-margin position comes without them and with its "leverage".
TEST(KucoinFuturesConversion, ReadsACrossMarginPositionWithoutTheIsolatedFields) {
  std::string text = fixture("ws_contract_position_cross.json");
  ASSERT_EQ(kind_of(text), Kind::Position);
  auto unified = futures::into_unified(position_of(text), Exchange::KucoinLinear, contracts());
  ASSERT_TRUE(unified) << unified.error().message();
  EXPECT_EQ(unified->margin, PositionMargin::Cross);
  EXPECT_EQ(unified->leverage, 5.0);
  EXPECT_EQ(unified->quantity, 0.001);
  EXPECT_EQ(unified->position_side, PositionSide::OneWayLong);
}

TEST(KucoinFuturesConversion, FailsOnlyThePositionItCannotPlace) {
  const auto position = position_of(fixture("ws_contract_position_change.json"));
  for (const auto& map : {zt_exchanges::common::SymbolInfoMap{}, zt_exchanges::common::SymbolInfoMap{
                                                                     {"XBTUSDM", contracts().begin()->second}}}) {
    auto unified = futures::into_unified(position, Exchange::KucoinLinear, map);
    ASSERT_FALSE(unified);
    EXPECT_EQ(unified.error().message(), "Symbol XBTUSDTM not found");
  }
  // Without the contract's multiplier no size can be told: an error, not a count of contracts.
  auto unsized = contracts();
  unsized.begin()->second.quanto_multiplier.reset();
  auto no_multiplier = futures::into_unified(position, Exchange::KucoinLinear, unsized);
  ASSERT_FALSE(no_multiplier);
  EXPECT_EQ(no_multiplier.error().message(), "Symbol XBTUSDTM has no contract multiplier");
  // An opening time past any date fails this position with an error, never the process.
  auto late = futures::into_unified(position_of(position_with("1558433191000", "18446744073709551615")),
                                    Exchange::KucoinLinear, contracts());
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().message().find("out of range"), std::string::npos);
}

// ---- spot envelopes -----------------------------------------------------------------------------------------------

std::string wallet_frame(std::string_view data) {
  return R"({"type":"message","topic":"/account/balance","subject":"account.balance","channelType":"private",)"
         R"("userId":"skipped","data":)" +
         std::string{data} + "}";
}

TEST(KucoinSpotFrames, ReadTheBalanceChangeAndConvertIt) {
  auto frame = zt_core::json::from_str<spot::WalletFrame>(fixture("ws_account_balance.json"));
  ASSERT_TRUE(frame) << frame.error().to_string();
  EXPECT_EQ(frame->subject, "account.balance");
  EXPECT_EQ(frame->data.relation_event, "trade.hold");
  // KuCoin writes the time as text: read, not dropped.
  EXPECT_EQ(frame->data.timestamp, 1545743136994u);
  EXPECT_EQ(spot::into_unified(frame->data, Exchange::KucoinSpot),
            (std::vector<UnifiedBalance>{{Exchange::KucoinSpot, "USDT", 100.0, 88.5, 11.5, std::nullopt, std::nullopt}}));

  struct Case {
    std::string name, data;
    std::optional<std::string> error;  // a part of the reader's error, or none: it reads
  };
  const std::vector<Case> cases{
      {"currency and time only", R"({"currency":"BTC","time":0})", std::nullopt},
      {"largest time", R"({"currency":"BTC","time":18446744073709551615})", std::nullopt},
      {"time past u64", R"({"currency":"BTC","time":18446744073709551616})", ""},
      {"time with exponent", R"({"currency":"BTC","time":1e3})", ""},
      {"time with zero fraction", R"({"currency":"BTC","time":1.0})", ""},
      {"negative time", R"({"currency":"BTC","time":-1})", ""},
      {"time not digits", R"({"currency":"BTC","time":"17e3"})", ""},
      {"no currency", R"({"time":1})", "currency"},
      {"neither", R"({"timestamp":1})", "currency"},
      {"timestamp is not time", R"({"currency":"BTC","timestamp":1})", "time"},
      {"relationEvent null", R"({"currency":"BTC","time":1,"relationEvent":null})", ""},
      {"available INF", R"({"currency":"BTC","time":1,"available":"INF"})", R"("INF" is not a finite number)"},
      {"holdChange true", R"({"currency":"BTC","time":1,"holdChange":true})", "StringOrFloatOpt"},
      {"data null", "null", "struct WalletInfo"},
      {"data twice", R"({"currency":"BTC","time":1},"data":{"currency":"BTC","time":1})", "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = zt_core::json::from_str<spot::WalletFrame>(wallet_frame(c.data));
    if (!c.error) {
      EXPECT_TRUE(read) << read.error().to_string();
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().to_string().find(*c.error), std::string::npos) << read.error().to_string();
  }

  auto lenient = zt_core::json::from_str<spot::WalletFrame>(wallet_frame(
      R"({"currency":"BTC","time":1,"total":"1,234.5","available":"1,000","hold":null,"availableChange":"",)"
      R"("holdChange":"UNKNOWN","relation_event":"skipped"})"));
  ASSERT_TRUE(lenient) << lenient.error().to_string();
  EXPECT_EQ(lenient->data.total, 1234.5);
  EXPECT_EQ(lenient->data.available, 1000.0);
  EXPECT_EQ(lenient->data.hold, std::nullopt);
  EXPECT_EQ(lenient->data.available_change, std::nullopt);
  EXPECT_EQ(lenient->data.hold_change, std::nullopt);
  EXPECT_EQ(lenient->data.relation_event, "");
  EXPECT_EQ(spot::into_unified(lenient->data, Exchange::KucoinSpot).at(0).wallet_balance, 1234.5);
  const spot::WalletInfo bare{"ETH"};
  EXPECT_EQ(spot::into_unified(bare, Exchange::KucoinSpot),
            (std::vector<UnifiedBalance>{{Exchange::KucoinSpot, "ETH", 0.0, 0.0, std::nullopt, std::nullopt, std::nullopt}}));
}

}  // namespace
}  // namespace kucoin_ws_test
