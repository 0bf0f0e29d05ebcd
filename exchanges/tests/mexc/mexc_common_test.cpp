// What both MEXC futures markets share: the host table and cache keys, the signed query, the contract-list and
// order records with their conversions, and the code table as the REST framework applies it.
#include <gtest/gtest.h>

#include <limits>

#include "support/fake_mexc.hpp"
#include "zt_core/domain/exchanges/exchange_error_handler.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/mexc/api.hpp"
#include "zt_exchanges/mexc/error_handler.hpp"
#include "zt_exchanges/mexc/futures/rest/models.hpp"
#include "zt_testing/reference_signers.hpp"

namespace mexc_futures_test {
namespace {

namespace mexc = zt_exchanges::mexc;
namespace models = zt_exchanges::mexc::futures::rest::models;
using mexc::API;
using mexc::EndpointKind;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorHandler;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::entities::Environment;
using zt_core::domain::exchanges::entities::Exchange;

TEST(MexcApi, HostsNamesAndCacheKeys) {
  EXPECT_EQ(mexc::to_string(API::InverseContract), "mexc-inverse_contract");
  EXPECT_EQ(mexc::to_string(API::LinearContract), "mexc-linear_contract");
  EXPECT_EQ(mexc::debug_name(API::Spot), "Spot");
  EXPECT_EQ(mexc::base_url(API::LinearContract, Environment::Mainnet, EndpointKind::Rest).value(),
            mexc::base_url(API::InverseContract, Environment::Mainnet, EndpointKind::Rest).value());
  EXPECT_EQ(mexc::base_url(API::LinearContract, Environment::Mainnet, EndpointKind::WebsocketPrivate).value(),
            "contract.mexc.com/ws");
  // MEXC has no test network: its hosts would trade a Testnet run with real funds.
  for (Environment environment : {Environment::Testnet, Environment::Demo}) {
    auto url = mexc::base_url(API::LinearContract, environment, EndpointKind::Rest);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message(), environment == Environment::Testnet
                                         ? "not implemented: Testnet environment is not supported on MEXC"
                                         : "not implemented: Demo environment is not supported on MEXC");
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
  zt_exchanges::common::Params params{{"type", "Market"}, {"symbol", "BTCUSDT"}, {"side", "Buy"}, {"timestamp", "1"}};
  auto uri = mexc::build_uri("contract.mexc.com", "/fapi/v1/order", params, key, true, true);
  ASSERT_TRUE(uri) << uri.error().message();
  const std::string text = uri->text();
  const std::size_t query_at = text.find('?') + 1;
  const std::size_t signature_at = text.find("&signature=");
  const std::string query = text.substr(query_at, signature_at - query_at);
  // "timestamp" takes its place among the keys, replacing the caller's entry; "signature" closes the query.
  EXPECT_TRUE(query.starts_with("side=Buy&symbol=BTCUSDT&timestamp=")) << query;
  EXPECT_TRUE(query.ends_with("&type=Market")) << query;
  EXPECT_NE(params.at("timestamp"), "1");
  EXPECT_EQ(text.substr(signature_at + 11), zt_testing::hmac_sha256_hex(kSecret, query));

  zt_exchanges::common::Params none;
  auto bare = mexc::build_uri("contract.mexc.com", "/api/v1/contract/detail", none, key, false, false);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->text().ends_with("contract.mexc.com/api/v1/contract/detail")) << bare->text();
}

TEST(MexcContracts, ReadUnderBothKeysAndWriteBackTheCachedForm) {
  auto list = zt_core::json::from_str<models::ContractList>(fixture(kContracts));
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->data.size(), 3u);
  EXPECT_EQ(list->data[0].base_asset, "BTC");
  EXPECT_EQ(list->data[2].threshold, 1500.0);  // "1,500"
  // The cached text is snake_case only and reads back to the same list.
  const std::string cached = zt_core::json::to_string(*list);
  EXPECT_NE(cached.find(R"("base_asset":"BTC")"), std::string::npos);
  EXPECT_EQ(cached.find("baseCoin"), std::string::npos);
  EXPECT_NE(cached.find(R"("threshold":"1500")"), std::string::npos);
  auto back = zt_core::json::from_str<models::ContractList>(cached);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *list);

  struct Case {
    std::string name;
    std::string from;
    std::string to;
    std::string error;  // empty: reads
  };
  const std::string text = fixture(kContracts);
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
    std::string changed = text;
    const std::size_t at = changed.find(c.from);
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, c.from.size(), c.to);
    auto read = zt_core::json::from_str<models::ContractList>(changed);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(read->data[0].threshold, std::nullopt);
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
    }
  }
}

TEST(MexcContracts, TheEnvelopeReadsStrictly) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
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
      EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
    }
  }
}

TEST(MexcContracts, ConvertPerMarketAndRefuseAFailedEnvelope) {
  auto list = zt_core::json::from_str<models::ContractList>(fixture(kContracts));
  ASSERT_TRUE(list);
  auto linear = models::linear_symbol_info(*list);
  auto inverse = models::inverse_symbol_info(*list);
  ASSERT_TRUE(linear && inverse);
  const auto& btc = linear->at("BTC_USDT");
  EXPECT_EQ(btc.symbol.base, "BTC");
  EXPECT_EQ(btc.symbol.quote, "USDT");
  EXPECT_EQ(btc.quantity_precision, 4);
  EXPECT_EQ(btc.price_precision, 1);
  EXPECT_EQ(btc.tick_size, 0.1);
  EXPECT_EQ(btc.min_qty, 0.0001);
  EXPECT_EQ(btc.max_qty, std::numeric_limits<double>::max());
  EXPECT_EQ(btc.min_amount, 1);
  EXPECT_EQ(btc.max_amount, 1000000);
  EXPECT_EQ(btc.quanto_multiplier, std::nullopt);
  EXPECT_EQ(btc.exchange, Exchange::MexcLinear);
  // The same record on the inverse market differs in exchange, quantity bounds and quanto multiplier only.
  auto same = inverse->at("BTC_USDT");
  EXPECT_EQ(same.exchange, Exchange::MexcInverse);
  EXPECT_EQ(same.min_qty, 1);
  EXPECT_EQ(same.max_qty, 1000000);
  EXPECT_EQ(same.quanto_multiplier, 0.0001);
  same.exchange = btc.exchange;
  same.min_qty = btc.min_qty;
  same.max_qty = btc.max_qty;
  same.quanto_multiplier = btc.quanto_multiplier;
  EXPECT_EQ(same, btc);

  EXPECT_TRUE(models::check_envelope(*list));
  auto failed = zt_core::json::from_str<models::ContractList>(fixture("http_get_api_v1_contract_detail_failed_mexc.json"));
  ASSERT_TRUE(failed);
  auto refused = models::check_envelope(*failed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "MEXC refused the contract list: code 1002, success false");
}

TEST(MexcOrders, AcknowledgementsReadAndWriteTheirOwnNames) {
  auto created = zt_core::json::from_str<models::CreateOrderResult>(fixture("http_post_fapi_v1_order_mexc.json"));
  ASSERT_TRUE(created) << created.error().message();
  const auto order = models::into_unified(*created, Exchange::MexcInverse);
  EXPECT_EQ(order.exchange_order_id.value, "9007199254740993");  // above 2^53, digits kept
  EXPECT_EQ(order.exchange, Exchange::MexcInverse);
  EXPECT_EQ(order.quantity, 1.29);
  const std::string written = zt_core::json::to_string(*created);
  EXPECT_NE(written.find(R"("orig_qty":"1.29","price":"43000")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("order_type":"Limit")"), std::string::npos) << written;
  auto back = zt_core::json::from_str<models::CreateOrderResult>(written);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *created);
  // A cancel reply has no average price: in a placement reply its absence is a missing field.
  auto cancelled = zt_core::json::from_str<models::CancelOrderResult>(fixture("http_delete_fapi_v1_order_mexc.json"));
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  auto not_created = zt_core::json::from_str<models::CreateOrderResult>(fixture("http_delete_fapi_v1_order_mexc.json"));
  ASSERT_FALSE(not_created);
  EXPECT_NE(not_created.error().message().find("missing field `avg_price`"), std::string::npos);
}

TEST(MexcAccount, BalancesInOrderWithoutMarginFigures) {
  auto reply = zt_core::json::from_str<models::GetBalanceResult>(fixture("http_get_fapi_v2_account_mexc.json"));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->positions, std::nullopt);
  const auto balances = models::into_unified(*reply, Exchange::MexcLinear);
  ASSERT_EQ(balances.size(), 2u);
  EXPECT_EQ(balances[0].coin, "USDT");
  EXPECT_EQ(balances[0].wallet_balance, 1234.5);  // "1,234.5"
  EXPECT_EQ(balances[0].available_balance, 1200.0);
  EXPECT_EQ(balances[1].coin, "BTC");  // a zero balance stays
  EXPECT_EQ(balances[1].initial_margin, std::nullopt);
}

TEST(ErrorHandlerMexc, TheBinanceSchemeTable) {
  const ExchangeErrorHandler handler{"acct", Exchange::MexcLinear, false,
                                     std::make_shared<zt_exchanges::mexc::error::ErrorHandlerMexc>()};
  struct Case {
    unsigned status;
    std::string body;
    std::optional<ExchangeError> want;  // nullopt: success
  };
  using Kind = ExchangeErrorKind;
  const std::vector<Case> cases{
      // The cancel-all answers {code 200, msg} on success, and code 0 is no error either.
      {200, R"({"code":200,"msg":"The operation of cancel all open order is done."})", std::nullopt},
      {200, R"({"code":0,"msg":"success"})", std::nullopt},
      {400, R"({"code":-1015,"msg":"Too many new orders"})", ExchangeError::of(Kind::RateLimit, "TOO_MANY_REQUETS", -1003)},
      {400, R"({"code":-1014,"msg":"Unknown order"})", ExchangeError::of(Kind::OrderNotFound, "Unknown order", -1014)},
      {400, R"({"code":-2015,"msg":"Invalid API-key"})", ExchangeError::of(Kind::Authentication, "Invalid API-key", -2015)},
      {200, R"(["Bad price",-1111])", ExchangeError::of(Kind::InvalidOrder, "Bad price", -1111)},
      {200, R"({"code":"-1014","msg":"text code"})", std::nullopt},  // no error record: the bare data of a 2xx
      {200, "[]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const zt_core::client::rest::common::RestResponse response{static_cast<std::uint16_t>(c.status), c.body, {}};
    EXPECT_EQ(handler.get_rest_error(response, "d", "id"), c.want);
  }
}

}  // namespace
}  // namespace mexc_futures_test
