// What both MEXC futures markets share: the host table and cache keys, the spot signed query, the futures signer
// (known answers computed outside this code with Python's hmac module: key kKey, secret kSecret, time
// 1611038237237), the contract-list records, MEXC's documented example replies read and converted, and both code
// tables as the REST framework applies them.
#include <gtest/gtest.h>

#include <limits>

#include "support/fake_mexc.hpp"
#include "zt_core/client/uri.hpp"
#include "zt_core/domain/exchanges/exchange_error_handler.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/mexc/api.hpp"
#include "zt_exchanges/mexc/error_handler.hpp"
#include "zt_exchanges/mexc/futures/rest/models.hpp"
#include "zt_exchanges/mexc/headers_builder.hpp"
#include "zt_testing/reference_signers.hpp"

namespace mexc_futures_test {
namespace {

namespace mexc = zt_exchanges::mexc;
namespace models = zt_exchanges::mexc::futures::rest::models;
using mexc::API;
using mexc::EndpointKind;
using zt_core::client::rest::common::HTTPMethod;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorHandler;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::common::ExchangeErrorType;
using zt_core::domain::exchanges::common::LimitScope;
using namespace std::chrono_literals;
using zt_core::domain::exchanges::entities::Environment;
using zt_core::domain::exchanges::entities::Exchange;

// Covers the fixed names and the environment rule. The names appear in client ids and cache keys,
// so changing one orphans entries already cached under the old key.
TEST(MexcApi, HostsNamesAndCacheKeys) {
  EXPECT_EQ(mexc::to_string(API::InverseContract), "mexc-inverse_contract");
  EXPECT_EQ(mexc::to_string(API::LinearContract), "mexc-linear_contract");
  EXPECT_EQ(mexc::debug_name(API::Spot), "Spot");
  // Both markets are served by one host. The host alone therefore cannot tell their cache entries
  // apart, which is why the key also ends in the market's name.
  EXPECT_EQ(mexc::base_url(API::LinearContract, Environment::Mainnet, EndpointKind::Rest).value(),
            mexc::base_url(API::InverseContract, Environment::Mainnet, EndpointKind::Rest).value());
  EXPECT_EQ(mexc::base_url(API::LinearContract, Environment::Mainnet, EndpointKind::WebsocketPrivate).value(),
            "contract.mexc.com/ws");
  // MEXC has no test network: its hosts would trade a Testnet run with real funds.
  for (Environment environment : {Environment::Testnet, Environment::Demo}) {
    auto url = mexc::base_url(API::LinearContract, environment, EndpointKind::Rest);
    // The refusal comes back as an error value, so a caller that checks the result never holds a
    // host for these environments.
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message(), environment == Environment::Testnet
                                         ? "not implemented: Testnet environment is not supported on MEXC"
                                         : "not implemented: Demo environment is not supported on MEXC");
    // The key is refused as well, so no Testnet or Demo entry can be read or written under a
    // Mainnet name.
    EXPECT_FALSE(mexc::get_cache_key(API::InverseContract, environment, EndpointKind::Rest, "symbol_info"));
  }
  // One host, one entry per market: the two markets never read each other's list.
  EXPECT_EQ(mexc::get_cache_key(API::LinearContract, Environment::Mainnet, EndpointKind::Rest, "symbol_info").value(),
            "contract.mexc.com_symbol_info_linear_contract");
  EXPECT_NE(mexc::get_cache_key(API::InverseContract, Environment::Mainnet, EndpointKind::Rest, "symbol_info").value(),
            mexc::get_cache_key(API::LinearContract, Environment::Mainnet, EndpointKind::Rest, "symbol_info").value());
}

TEST(MexcApi, SignsTheQueryInKeyOrder) {
  const zt_core::crypto::Mac key{zt_core::crypto::Mac::Sha256, kSecret};
  // Given out of order and with a "timestamp" of its own, to show that the builder sorts the keys
  // and sets the time itself.
  zt_exchanges::common::Params params{{"type", "Market"}, {"symbol", "BTCUSDT"}, {"side", "Buy"}, {"timestamp", "1"}};
  // With both flags on, the timestamp and the signature are added; the call further down has both
  // off and gets neither. The parameters are taken by reference and changed.
  auto uri = mexc::build_uri("api.mexc.com", "/api/v3/order", params, key, true, true);
  ASSERT_TRUE(uri) << uri.error().message();
  const std::string text = uri->text();
  // One past the "?", so that the query starts at its first key. The signed text runs from there
  // up to "&signature=", which is not part of it.
  const std::size_t query_at = text.find('?') + 1;
  const std::size_t signature_at = text.find("&signature=");
  const std::string query = text.substr(query_at, signature_at - query_at);
  // "timestamp" takes its place among the keys, replacing the caller's entry; "signature" closes the query.
  EXPECT_TRUE(query.starts_with("side=Buy&symbol=BTCUSDT&timestamp=")) << query;
  // "type" sorts after "timestamp", so the added entry stands in the middle and is not just
  // appended.
  EXPECT_TRUE(query.ends_with("&type=Market")) << query;
  // The caller's own map now holds the new time, so reusing it for another call does not carry the
  // old value along.
  EXPECT_NE(params.at("timestamp"), "1");
  // 11 is the length of "&signature=". The expected digest comes from a separate reference signer,
  // run over the exact query text taken from the address, because the server signs what it
  // receives.
  EXPECT_EQ(text.substr(signature_at + 11), zt_testing::hmac_sha256_hex(kSecret, query));

  // With no parameters the address must end at the path, without a trailing "?".
  zt_exchanges::common::Params none;
  auto bare = mexc::build_uri("api.mexc.com", "/api/v3/exchangeInfo", none, key, false, false);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->text().ends_with("api.mexc.com/api/v3/exchangeInfo")) << bare->text();
}

// MEXC's contract API: "Signature" is the hex HMAC-SHA256 of API key + "Request-Time" + the parameters (a GET's
// query in dictionary order, a POST's JSON body); public routes are not signed.
TEST(HeadersBuilderMexcFutures, SignsKnownAnswerVectors) {
  const mexc::HeadersBuilderMexcFutures signer{std::string{kKey}, kSecret};
  // The expected signatures are constants and not computed here, so a mistake shared by the signer
  // and a test helper could not hide.
  struct Case {
    HTTPMethod method;
    std::string_view uri;
    std::string_view body;
    std::string_view signature;  // empty: no headers
  };
  // With S standing for the key followed by 1611038237237, the positions request signs S +
  // "symbol=ETH_USDT" and the assets request, having no query, signs S alone. The open-orders
  // request signs S + "page_num=1&page_size=100", without BTC_USDT from the path. The depth
  // request shows that a query alone does not make a route signed.
  const Case cases[] = {
      {HTTPMethod::POST, "https://contract.mexc.com/api/v1/private/order/submit",
       R"({"externalOid":"my-order-1","openType":2,"price":43000,"side":1,"symbol":"BTC_USDT","type":1,"vol":12900})",
       "064686410df1f0296ffde6c35a4032b0ca3a4235da76e884b1797917dc7cbecd"},
      // A path parameter takes no part in the signature.
      {HTTPMethod::GET,
       "https://contract.mexc.com/api/v1/private/order/list/open_orders/BTC_USDT?page_num=1&page_size=100", "",
       "939eef66142edacae4e08b77633bc0243a5f397a6272618717f85bbaa7f55170"},
      {HTTPMethod::GET, "https://contract.mexc.com/api/v1/private/account/assets", "",
       "855d6151c2a52d64003705d9b3130ff0efa39e0718d17180aa60300d12d5ee43"},
      {HTTPMethod::GET, "https://contract.mexc.com/api/v1/private/position/open_positions?symbol=ETH_USDT", "",
       "edbbb287fd47a8596e18a4362b15d440c3e9a5fb03084314cbae2d718c99ea87"},
      {HTTPMethod::GET, "https://contract.mexc.com/api/v1/contract/depth/BTC_USDT?limit=20", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto uri = *zt_core::client::Uri::parse(c.uri);
    zt_core::client::rest::headers::RequestBuilder request{c.method, uri, c.body};
    // The time is passed in, because a signature over the current time could not be compared with
    // a constant. The call has to succeed for the public route too, where it adds nothing.
    ASSERT_TRUE(signer.add_headers_at(request, 1611038237237).has_value());
    if (c.signature.empty()) {
      // The complete set is compared with an empty one: a public request must not carry the API
      // key either.
      EXPECT_EQ(request.headers(), zt_core::client::http::Headers{});
      continue;
    }
    // Again the complete set, so an extra header fails as well. "Request-Time" must be the same
    // number that was signed, or the server's digest would differ.
    EXPECT_EQ(request.headers(), (zt_core::client::http::Headers{
                                     {"ApiKey", kKey},
                                     {"Request-Time", "1611038237237"},
                                     {"Signature", c.signature},
                                     {"Content-Type", "application/json"},
                                 }));
  }
}

TEST(MexcContracts, ReadUnderBothKeysAndWriteBackTheCachedForm) {
  auto list = zt_core::json::from_str<models::ContractList>(fixture(kContracts));
  ASSERT_TRUE(list) << list.error().message();
  // The list keeps two parts: records that were read, and records that were not together with the
  // reason. Three here means that every contract of the fixture was read.
  ASSERT_EQ(list->data.read.size(), 3u);
  EXPECT_EQ(list->data.read[0].base_asset, "BTC");
  // The thousands separator is removed before the number is read.
  EXPECT_EQ(list->data.read[2].threshold, 1500.0);  // "1,500"
  // The cached text is snake_case only and reads back to the same list.
  const std::string cached = zt_core::json::to_string(*list);
  EXPECT_NE(cached.find(R"("base_asset":"BTC")"), std::string::npos);
  EXPECT_EQ(cached.find("baseCoin"), std::string::npos);
  // The threshold is written as text and without the comma, a form the reader takes back, as the
  // round trip below shows.
  EXPECT_NE(cached.find(R"("threshold":"1500")"), std::string::npos);
  auto back = zt_core::json::from_str<models::ContractList>(cached);
  ASSERT_TRUE(back) << back.error().message();
  // Compares every field, so one that is written but not read back, or lost in writing, shows here
  // and not in a client built from the cache.
  EXPECT_EQ(*back, *list);

  struct Case {
    std::string name;
    std::string from;
    std::string to;
    std::string error;  // empty: reads
  };
  const std::string text = fixture(kContracts);
  // Each case changes one field of the first contract. A key of another spelling is ignored as
  // unknown, so the error is about the field that is now missing. Numbers are strict: a quoted
  // 0.0001 and a 1.0 for an integer are both refused. Only the threshold is lenient: absent or
  // "UNKNOWN" reads as no value, while a boolean is still refused.
  const std::vector<Case> cases{
      {"both keys of a field", R"("baseCoin": "BTC",)", R"("baseCoin": "BTC", "base_asset": "BTC",)",
       "duplicate field `base_asset`"},
      {"a key of another spelling", R"("baseCoin": "BTC",)", R"("baseAsset": "BTC",)", "missing field `base_asset`"},
      {"a quoted number", R"("contractSize": 0.0001,)", R"("contractSize": "0.0001",)", "invalid type"},
      {"a fraction for an integer", R"("minLeverage": 1,)", R"("minLeverage": 1.0,)", "invalid type"},
      {"threshold absent", R"("threshold": 0,)", "", ""},
      {"threshold UNKNOWN", R"("threshold": 0,)", R"("threshold": "UNKNOWN",)", ""},
      {"threshold a boolean", R"("threshold": 0,)", R"("threshold": true,)", "StringOrFloat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy each time, so the changes do not add up from case to case.
    std::string changed = text;
    // Finds the first occurrence only, which belongs to the first contract; that is why the checks
    // below look at index 0.
    const std::size_t at = changed.find(c.from);
    // If the fixture were reformatted the text would not be found. The case then has to fail here
    // rather than pass on an unchanged list.
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, c.from.size(), c.to);
    auto read = zt_core::json::from_str<models::ContractList>(changed);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(read->data.read[0].threshold, std::nullopt);
    } else {
      // The contract is left out of the list with the reader's error; the list reads on.
      ASSERT_TRUE(read) << read.error().message();
      // Exactly one record is set aside, so one bad contract costs only its own pair and not the
      // whole market.
      ASSERT_EQ(read->data.unread.size(), 1u);
      EXPECT_NE(read->data.unread[0].error.find(c.error), std::string::npos) << read->data.unread[0].error;
    }
  }
}

TEST(MexcContracts, TheEnvelopeReadsStrictly) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // The envelope fails as a whole, unlike a single contract inside it. The array form reads by
  // position as code, success, data, and with two elements it is too short. 2147483648 is 2^31,
  // one more than a 32-bit signed integer holds, and gives "invalid value" where a quoted code
  // gives "invalid type". Key names are case-sensitive, so "Success" leaves "success" missing.
  const std::vector<Case> cases{
      {R"({"success":false,"code":1002,"data":[]})", ""},  // read; refused afterwards by check_envelope
      {R"([0,true,[]])", ""},
      {R"({"success":false,"code":1002,"message":"system error"})", "missing field `data`"},
      {R"({"data":[]})", "missing field `code`"},
      {R"({"code":0,"Success":true,"data":[]})", "missing field `success`"},
      {R"({"code":"0","success":true,"data":[]})", "invalid type"},
      {R"({"code":2147483648,"success":true,"data":[]})", "invalid value"},
      {R"({"code":0,"code":0,"success":true,"data":[]})", "duplicate field `code`"},
      {R"({"code":0,"success":true,"data":null})", "invalid type"},
      {R"([0,true])", "invalid length 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = zt_core::json::from_str<models::ContractList>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error().message();
    } else {
      ASSERT_FALSE(read);
      // Only a part of the message is searched for, because the reader may add its position or
      // other detail around it.
      EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
    }
  }
}

TEST(MexcContracts, ConvertPerMarketAndRefuseAFailedEnvelope) {
  auto list = zt_core::json::from_str<models::ContractList>(fixture(kContracts));
  ASSERT_TRUE(list);
  // Both conversions take the same full list and neither filters by market: the inverse table also
  // holds BTC_USDT and ETH_USDT. What differs is the unit in which quantities are counted.
  auto linear = models::linear_symbol_info(*list);
  auto inverse = models::inverse_symbol_info(*list);
  ASSERT_TRUE(linear && inverse);
  // A reference into the converted table, which therefore has to outlive every use below.
  const auto& btc = linear->at("BTC_USDT");
  EXPECT_EQ(btc.symbol.base, "BTC");
  EXPECT_EQ(btc.symbol.quote, "USDT");
  EXPECT_EQ(btc.qty_step, 0.0001);
  EXPECT_EQ(btc.tick_size, 0.1);
  EXPECT_EQ(btc.tick_size, 0.1);
  // Linear counts coins: "minVol" 1 and "maxVol" 1,000,000 contracts of 0.0001 BTC, a lot of one contract.
  EXPECT_EQ(btc.min_qty, 0.0001);
  // 1,000,000 contracts times 0.0001 BTC.
  EXPECT_EQ(btc.max_qty, 100);
  EXPECT_EQ(btc.qty_step, 0.0001);
  // No limit on the order's value is set: the range runs from 0 to the largest double, so a check
  // against it refuses no finite amount in between.
  EXPECT_EQ(btc.min_amount, 0);
  EXPECT_EQ(btc.max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(btc.quanto_multiplier, 0.0001);
  EXPECT_EQ(btc.exchange, Exchange::MexcLinear);
  // ETH_USDT's lot is "volUnit" 5 contracts of 0.01 ETH, from "minVol" 10.
  const auto& eth = linear->at("ETH_USDT");
  // The step is the lot and not the contract: 5 times 0.01 is 0.05 ETH. Likewise 10 contracts make
  // the least of 0.1 and 500,000 the most of 5000, while the multiplier stays the size of one
  // contract.
  EXPECT_EQ(eth.qty_step, 0.05);
  EXPECT_EQ(eth.min_qty, 0.1);
  EXPECT_EQ(eth.max_qty, 5000);
  EXPECT_EQ(eth.quanto_multiplier, 0.01);
  // In contracts the lot is the bare "volUnit", not multiplied by the contract size.
  EXPECT_EQ(inverse->at("ETH_USDT").qty_step, 5);
  // The same record on the inverse market, which counts contracts, differs in exchange and quantities only.
  auto same = inverse->at("BTC_USDT");
  EXPECT_EQ(same.exchange, Exchange::MexcInverse);
  EXPECT_EQ(same.min_qty, 1);
  EXPECT_EQ(same.max_qty, 1000000);
  EXPECT_EQ(same.qty_step, 1);
  EXPECT_EQ(same.quanto_multiplier, 0.0001);
  // The four fields that may differ are set to the linear values. The full comparison after that
  // fails if the markets differ in anything else, including a field added later.
  same.exchange = btc.exchange;
  same.min_qty = btc.min_qty;
  same.max_qty = btc.max_qty;
  same.qty_step = btc.qty_step;
  EXPECT_EQ(same, btc);

  EXPECT_TRUE(models::check_envelope(*list));
  // Reading and judging are separate steps: the failed reply is well-formed and reads, and only
  // the envelope check refuses it. Code that converts a list has to run that check first, or it
  // would work on the data of a failed reply.
  auto failed = zt_core::json::from_str<models::ContractList>(fixture("http_get_api_v1_contract_detail_failed_mexc.json"));
  ASSERT_TRUE(failed);
  auto refused = models::check_envelope(*failed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "MEXC refused the contract list: code 1002, success false");
}

// MEXC's own documented examples of its contract replies read, and convert in the unit of each market.
TEST(MexcContractReplies, DocumentedExamplesReadAndConvert) {
  using zt_core::domain::exchanges::entities::PositionMargin;
  using zt_core::domain::exchanges::entities::PositionSide;
  // The open-order example is a template: "success" false with code 0, a blank "createTime".
  auto documented = zt_core::json::from_str<models::Envelope<std::vector<models::GetOrderResult>>>(
      fixture("http_get_api_v1_private_order_list_open_orders_documented_mexc.json"));
  ASSERT_TRUE(documented) << documented.error().message();
  ASSERT_EQ(documented->data.size(), 1u);
  // A blank time becomes no value rather than 0 or an error, so one empty field does not cost the
  // whole order list.
  EXPECT_EQ(documented->data[0].create_time, std::nullopt);
  EXPECT_EQ(documented->data[0].external_oid, "");

  auto positions = zt_core::json::from_str<models::Envelope<std::vector<models::PositionData>>>(
      fixture("http_get_api_v1_private_position_open_positions_mexc.json"));
  ASSERT_TRUE(positions) << positions.error().message();
  auto list = zt_core::json::from_str<models::ContractList>(fixture(kContracts));
  ASSERT_TRUE(list);
  // Taken by value out of the temporary result, since the conversions below go on using the table.
  const auto symbols = models::linear_symbol_info(*list).value();
  // One ETH_USDT contract is 0.01 ETH.
  auto position = models::into_unified(positions->data.at(0), 0.01, symbols, Exchange::MexcLinear);
  ASSERT_TRUE(position) << position.error().message();
  EXPECT_EQ(position->symbol.base, "ETH");
  EXPECT_EQ(position->quantity, 0.01);
  // Quantity times entry price: 0.01 ETH at 1217.3. The expected value is written as the same
  // product so that both sides round alike.
  EXPECT_EQ(position->value, 0.01 * 1217.3);
  EXPECT_EQ(position->entry_price, 1217.3);
  EXPECT_EQ(position->liquidation_price, 1211.2);
  EXPECT_EQ(position->position_side, PositionSide::HedgeLong);
  EXPECT_EQ(position->margin, PositionMargin::Isolated);
  EXPECT_EQ(position->initial_margin, 0.1290338);
  EXPECT_EQ(position->leverage, 100.0);
  EXPECT_EQ(position->cumulative_realized_pnl, -0.0073);
  // Only its presence is checked.
  EXPECT_TRUE(position->updated_time.has_value());
  // A short, a closed one, and what no conversion takes.
  struct Case {
    int position_type;
    int open_type;
    double hold_vol;
    std::string symbol;
    std::string outcome;  // the side, or the error
  };
  // A held volume of 0 gives Closed even though the position type says long. The unknown types 3
  // are errors and are not mapped to a default side or margin, and a symbol outside the table is
  // refused because its base and quote are unknown.
  const std::vector<Case> cases{
      {2, 2, 3, "ETH_USDT", "HedgeShort"},
      {1, 1, 0, "ETH_USDT", "Closed"},
      {3, 1, 1, "ETH_USDT", "Unknown MEXC position type: 3"},
      {1, 3, 1, "ETH_USDT", "Unknown MEXC open type: 3"},
      {1, 1, 1, "DOGE_USDT", "Symbol DOGE_USDT not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    // Starts from the documented record each time, so everything except the four fields set here
    // stays valid and the outcome depends on them alone.
    models::PositionData record = positions->data.at(0);
    record.position_type = c.position_type;
    record.open_type = c.open_type;
    record.hold_vol = c.hold_vol;
    record.symbol = c.symbol;
    auto converted = models::into_unified(record, 0.01, symbols, Exchange::MexcLinear);
    // Success and failure are both reduced to text. A case that converts when it should fail is
    // then reported with the side it produced.
    EXPECT_EQ(converted ? std::string{zt_core::domain::exchanges::entities::to_string(converted->position_side)}
                        : converted.error().message(),
              c.outcome);
  }

  auto assets = zt_core::json::from_str<models::Envelope<std::vector<models::AssetData>>>(
      fixture("http_get_api_v1_private_account_assets_mexc.json"));
  ASSERT_TRUE(assets) << assets.error().message();
  // Balances are in coins and need no contract size or symbol table, so the conversion cannot
  // fail. The exchange passed in is only stamped on each record.
  const auto balances = models::into_unified(assets->data, Exchange::MexcInverse);
  ASSERT_EQ(balances.size(), 3u);
  EXPECT_EQ(balances[2].coin, "USDT");
  EXPECT_EQ(balances[2].wallet_balance, 0.03176562);
  EXPECT_EQ(balances[2].available_balance, 0.03176562);
  EXPECT_EQ(balances[2].initial_margin, 0.0);
  EXPECT_EQ(balances[2].exchange, Exchange::MexcInverse);

  // The depth example has a level of two numbers beside levels of three.
  auto depth =
      zt_core::json::from_str<models::Envelope<models::DepthData>>(fixture("http_get_api_v1_contract_depth_mexc.json"));
  ASSERT_TRUE(depth) << depth.error().message();
  // Prices stay as they are and each level's contracts are multiplied by the contract size: 121
  // times 0.0001 is 0.0121.
  auto book = models::into_unified(depth->data, 0.0001, {"BTC", "USDT"}, Exchange::MexcLinear);
  ASSERT_TRUE(book) << book.error().message();
  ASSERT_EQ(book->asks.size(), 2u);
  EXPECT_EQ(book->asks[0].quantity, 0.0121);  // 121 contracts of 0.0001 BTC
  EXPECT_EQ(book->bids[1].price, 3968.0);
  EXPECT_EQ(book->update_id, 1u);
  // A level with a price and no quantity. The whole book is refused, since dropping the level or
  // reading it as 0 would give a false picture of the market.
  depth->data.bids.push_back({3967.5});
  EXPECT_FALSE(models::into_unified(depth->data, 0.0001, {"BTC", "USDT"}, Exchange::MexcLinear));
}

TEST(ErrorHandlerMexc, TheBinanceSchemeTable) {
  // The handler supplies the general treatment of replies and the last argument supplies the table
  // of codes. The test runs both together, as a client would meet them.
  const ExchangeErrorHandler handler{"acct", Exchange::MexcSpot, false,
                                     std::make_shared<zt_exchanges::mexc::error::ErrorHandlerMexc>()};
  struct Case {
    unsigned status;
    std::string body;
    std::optional<ExchangeError> want;  // nullopt: success
  };
  using Kind = ExchangeErrorKind;
  // An array body reads by position, message first and then code. The order-count case does not
  // repeat the reply: body code -1015 comes out with the fixed message and code -1003 of the limit
  // error. A quoted code does not make an error record.
  const std::vector<Case> cases{
      // Code 200 with a message is a success of the scheme, and code 0 is no error either.
      {200, R"({"code":200,"msg":"The operation of cancel all open order is done."})", std::nullopt},
      {200, R"({"code":0,"msg":"success"})", std::nullopt},
      // The account's order count, held the shortest of its intervals (10 s) where the answer says no more.
      {400, R"({"code":-1015,"msg":"Too many new orders"})",
       ExchangeError::make(ExchangeErrorType::rate_limit(10s, LimitScope::Orders), "TOO_MANY_REQUETS", -1003)},
      {400, R"({"code":-1014,"msg":"Unknown order"})", ExchangeError::of(Kind::OrderNotFound, "Unknown order", -1014)},
      {400, R"({"code":-2015,"msg":"Invalid API-key"})", ExchangeError::of(Kind::Authentication, "Invalid API-key", -2015)},
      {200, R"(["Bad price",-1111])", ExchangeError::of(Kind::InvalidOrder, "Bad price", -1111)},
      {200, R"({"code":"-1014","msg":"text code"})", std::nullopt},  // no error record: the bare data of a 2xx
      {200, "[]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const zt_core::client::rest::common::RestResponse response{static_cast<std::uint16_t>(c.status), c.body, {}};
    // Compares the complete optional error: kind, message, code and, for a limit, its length and
    // scope. An expected nullopt also fails if any error is produced.
    EXPECT_EQ(handler.get_rest_error(response, "d", "id"), c.want);
  }
}

// MEXC's contract envelope: code 0 is the success whatever "success" says (MEXC's own open-order example has
// false), any other code is MEXC's error even under HTTP 200, and a body without code is left to the status.
TEST(ErrorHandlerMexcFutures, TheContractTable) {
  // Same handler as for the spot market but with the contract table, since the two schemes number
  // their errors differently.
  const ExchangeErrorHandler handler{"acct", Exchange::MexcLinear, false,
                                     std::make_shared<zt_exchanges::mexc::error::ErrorHandlerMexcFutures>()};
  struct Case {
    unsigned status;
    std::string body;
    std::optional<ExchangeError> want;  // nullopt: success
  };
  using Kind = ExchangeErrorKind;
  // Every row has HTTP 200, so the outcome is decided by the body alone. Code 510 holds requests
  // for 2 seconds on the route rather than the whole account. A code without an entry, such as
  // 9999, is still an error: its kind is Unknown, and MEXC's message and code are kept.
  const std::vector<Case> cases{
      {200, R"({"success":true,"code":0,"data":102057569836905984})", std::nullopt},
      {200, R"({"success":false,"code":0,"message":"","data":[]})", std::nullopt},
      {200, R"({"success":true,"data":1587442022003})", std::nullopt},  // the server time: no code
      {200, R"({"success":false,"code":602,"message":"Signature verification failed!"})",
       ExchangeError::of(Kind::Authentication, "Signature verification failed!", 602)},
      {200, R"({"success":false,"code":510,"message":"Excessive frequency of requests"})",
       ExchangeError::make(ExchangeErrorType::rate_limit(2s, LimitScope::Route), "Excessive frequency of requests",
                           510)},
      {200, R"({"success":false,"code":2005,"message":"Balance insufficient"})",
       ExchangeError::of(Kind::InsufficientFunds, "Balance insufficient", 2005)},
      {200, R"({"success":false,"code":2040,"message":"order not exist"})",
       ExchangeError::of(Kind::OrderNotFound, "order not exist", 2040)},
      {200, R"({"success":false,"code":2011,"message":"Order quantity error"})",
       ExchangeError::of(Kind::InvalidOrder, "Order quantity error", 2011)},
      {200, R"({"success":false,"code":600,"message":"Parameter error"})",
       ExchangeError::of(Kind::UnviableParameter, "Parameter error", 600)},
      {200, R"({"success":false,"code":9999,"message":"Public abnormal"})",
       ExchangeError::of(Kind::Unknown, "Public abnormal", 9999)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const zt_core::client::rest::common::RestResponse response{static_cast<std::uint16_t>(c.status), c.body, {}};
    EXPECT_EQ(handler.get_rest_error(response, "d", "id"), c.want);
  }
  // Called directly, without a reply around it. 2041 sits next to 2040 but means something else to
  // a caller: the order exists and can no longer be cancelled, so it must not be reported as not
  // found.
  EXPECT_EQ(zt_exchanges::mexc::error::futures_error(2041, "order state cannot be cancelled"),
            ExchangeError::of(Kind::InvalidOrder, "order state cannot be cancelled", 2041));
}

}  // namespace
}  // namespace mexc_futures_test
