// What both BitMart futures markets share: the host table and cache keys, the signed query, the contract list with
// its cached form and its conversions, and the code table as the REST framework applies it.
#include <gtest/gtest.h>

#include <limits>

#include "support/fake_bitmart.hpp"
#include "zt_core/domain/exchanges/exchange_error_handler.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/bitmart/api.hpp"
#include "zt_exchanges/bitmart/error_handler.hpp"
#include "zt_exchanges/bitmart/futures/rest/models.hpp"
#include "zt_testing/reference_signers.hpp"

namespace bitmart_futures_test {
namespace {

namespace bitmart = zt_exchanges::bitmart;
namespace models = zt_exchanges::bitmart::futures::rest::models;
using bitmart::API;
using bitmart::EndpointKind;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorHandler;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::entities::Environment;
using zt_core::domain::exchanges::entities::Exchange;

TEST(BitmartApi, HostsNamesAndCacheKeys) {
  EXPECT_EQ(bitmart::to_string(API::LinearContract), "bitmart-linear_contract");
  EXPECT_EQ(bitmart::to_string(API::InverseContract), "bitmart-inverse_contract");
  EXPECT_EQ(bitmart::to_string(API::Spot), "bitmart-spot");
  EXPECT_EQ(bitmart::debug_name(API::LinearContract), "LinearContract");
  for (API api : {API::InverseContract, API::LinearContract, API::Spot})
    EXPECT_EQ(bitmart::base_url(api, Environment::Mainnet, EndpointKind::Rest).value(), "api-cloud-v2.bitmart.com");
  EXPECT_EQ(bitmart::base_url(API::LinearContract, Environment::Mainnet, EndpointKind::WebsocketPrivate).value(),
            "openapi-ws-v2.bitmart.com/user?protocol=1.1");
  EXPECT_EQ(bitmart::base_url(API::Spot, Environment::Mainnet, EndpointKind::WebsocketPublic).value(),
            "ws-manager-compress.bitmart.com/api?protocol=1.1");
  // BitMart has no test network: its one host would trade a Testnet run with real funds.
  for (Environment environment : {Environment::Testnet, Environment::Demo}) {
    SCOPED_TRACE(static_cast<int>(environment));
    auto url = bitmart::base_url(API::LinearContract, environment, EndpointKind::Rest);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message(), environment == Environment::Testnet
                                         ? "not implemented: Testnet environment is not supported on BitMart"
                                         : "not implemented: Demo environment is not supported on BitMart");
    EXPECT_FALSE(bitmart::get_cache_key(API::InverseContract, environment, EndpointKind::Rest, "symbol_info"));
  }
  // One host, one entry per market: a spot list never reads as a contract list, nor one market's as the other's.
  const auto key = [](API api) {
    return bitmart::get_cache_key(api, Environment::Mainnet, EndpointKind::Rest, "symbol_info").value();
  };
  EXPECT_EQ(key(API::LinearContract), "api-cloud-v2.bitmart.com_symbol_info_linear_contract");
  EXPECT_EQ(key(API::InverseContract), "api-cloud-v2.bitmart.com_symbol_info_inverse_contract");
  EXPECT_EQ(key(API::Spot), "api-cloud-v2.bitmart.com_symbol_info_spot");
}

TEST(BitmartApi, SignsTheQueryInKeyOrder) {
  const zt_core::crypto::Mac key{zt_core::crypto::Mac::Sha256, kSecret};
  zt_exchanges::common::Params params{{"type", "Market"}, {"symbol", "BTCUSDT"}, {"side", "Buy"}, {"timestamp", "1"}};
  auto uri = bitmart::build_uri("api-cloud-v2.bitmart.com", "/fapi/v1/order", params, key, true, true);
  ASSERT_TRUE(uri) << uri.error().message();
  const std::string text = uri->text();
  EXPECT_TRUE(text.starts_with("https://api-cloud-v2.bitmart.com/fapi/v1/order?")) << text;
  const std::size_t query_at = text.find('?') + 1;
  const std::size_t signature_at = text.find("&signature=");
  const std::string query = text.substr(query_at, signature_at - query_at);
  // "timestamp" takes its place among the keys, replacing the caller's entry; "signature" closes the query even
  // after keys that sort behind it.
  EXPECT_TRUE(query.starts_with("side=Buy&symbol=BTCUSDT&timestamp=")) << query;
  EXPECT_TRUE(query.ends_with("&type=Market")) << query;
  EXPECT_NE(params.at("timestamp"), "1");
  EXPECT_EQ(text.substr(signature_at + 11), zt_testing::hmac_sha256_hex(kSecret, query));

  zt_exchanges::common::Params none;
  auto bare = bitmart::build_uri("api-cloud-v2.bitmart.com", "/contract/public/details", none, key, false, false);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->text(), "https://api-cloud-v2.bitmart.com/contract/public/details");
  auto timed = bitmart::build_uri("api-cloud-v2.bitmart.com", "/fapi/v2/account", none, key, false, true);
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->text().find('&'), std::string::npos) << timed->text();  // the timestamp alone
  EXPECT_NE(timed->text().find("?timestamp="), std::string::npos) << timed->text();
}

TEST(BitmartContracts, ReadUnderBothKeysAndWriteBackTheCachedForm) {
  auto list = zt_core::json::from_str<models::ContractList>(fixture(kContracts));
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->code, 1000);
  ASSERT_EQ(list->data.symbols.size(), 3u);
  EXPECT_EQ(list->data.symbols[0].base_asset, "BTC");  // "base_currency"
  EXPECT_EQ(list->data.symbols[1].max_volume, 1000000.0);  // "1,000,000"
  // The cached text has the main keys only, every figure as text, and reads back to the same list.
  const std::string cached = zt_core::json::to_string(*list);
  EXPECT_TRUE(cached.starts_with(R"({"code":1000,"message":"Ok","trace":")")) << cached;
  EXPECT_NE(cached.find(R"("base_asset":"BTC","quote_asset":"USDT","last_price":"43000.5")"), std::string::npos);
  EXPECT_NE(cached.find(R"("max_volume":"1000000")"), std::string::npos);
  EXPECT_EQ(cached.find("base_currency"), std::string::npos);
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
      {"both keys of a field", R"("base_currency": "BTC",)", R"("base_currency": "BTC", "base_asset": "BTC",)",
       "duplicate field `base_asset`"},
      {"a contract without a key", R"("index_name": "BTCUSDT",)", "", "missing field `index_name`"},
      {"a product type above a byte", R"("product_type": 1,)", R"("product_type": 256,)", "invalid value"},
      {"a quoted timestamp", R"("open_timestamp": 1594080000123,)", R"("open_timestamp": "1594080000123",)",
       "invalid type"},
      {"a figure as a number", R"("contract_size": "0.001",)", R"("contract_size": 0.001,)", ""},
      {"a figure of no number", R"("contract_size": "0.001",)", R"("contract_size": "",)", "parsing a float"},
      {"no trace", R"("trace": "9b92a999-9463-4c96-91a4-93ad1cad0d72",)", "", "missing field `trace`"},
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
      EXPECT_EQ(read->data.symbols[0].contract_size, 0.001);
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
    }
  }
}

TEST(BitmartContracts, ConvertPerMarketAndRefuseAFigureWithNoDecimalForm) {
  auto list = zt_core::json::from_str<models::ContractList>(fixture(kContracts));
  ASSERT_TRUE(list);
  auto linear = models::linear_symbol_info(*list);
  auto inverse = models::inverse_symbol_info(*list);
  ASSERT_TRUE(linear && inverse);
  ASSERT_EQ(linear->size(), 3u);  // every contract, whatever its market
  const auto& btc = linear->at("BTCUSDT");
  EXPECT_EQ(btc.symbol.base, "BTC");
  EXPECT_EQ(btc.symbol.quote, "USDT");
  EXPECT_EQ(btc.quantity_precision, 3);
  EXPECT_EQ(btc.price_precision, 1);
  EXPECT_EQ(btc.tick_size, 0.1);
  EXPECT_EQ(btc.min_qty, 0.001);
  EXPECT_EQ(btc.max_qty, std::numeric_limits<double>::max());
  EXPECT_EQ(btc.min_amount, 1);
  EXPECT_EQ(btc.max_amount, 500000);
  EXPECT_EQ(btc.quanto_multiplier, 0.001);
  EXPECT_EQ(btc.exchange, Exchange::BitmartLinear);
  // The same record on the inverse market differs in exchange and quantity bounds only.
  auto same = inverse->at("BTCUSDT");
  EXPECT_EQ(same.exchange, Exchange::BitmartInverse);
  EXPECT_EQ(same.min_qty, 1);
  EXPECT_EQ(same.max_qty, 500000);
  same.exchange = btc.exchange;
  same.min_qty = btc.min_qty;
  same.max_qty = btc.max_qty;
  EXPECT_EQ(same, btc);
  EXPECT_EQ(inverse->at("BTCUSD").price_precision, 1);  // step 0.5

  // "INF" reads as a figure, but has no decimal places: the list is refused, naming the contract.
  for (const std::string field : {"contract_size", "price_precision"}) {
    SCOPED_TRACE(field);
    auto bad = *list;
    (field == "contract_size" ? bad.data.symbols[1].contract_size : bad.data.symbols[1].price_precision) =
        std::numeric_limits<double>::infinity();
    for (const auto& converted : {models::linear_symbol_info(bad), models::inverse_symbol_info(bad)}) {
      ASSERT_FALSE(converted);
      EXPECT_TRUE(converted.error().message().starts_with("Unable to convert contract ETHUSDT: "))
          << converted.error().message();
    }
  }
}

TEST(ErrorHandlerBitmart, TheBinanceSchemeTable) {
  const ExchangeErrorHandler handler{"acct", Exchange::BitmartLinear, false,
                                     std::make_shared<bitmart::futures::rest::error::ErrorHandlerBitmart>()};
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
      {400, R"({"code":-1003,"msg":"Too many requests"})", ExchangeError::of(Kind::RateLimit, "TOO_MANY_REQUETS", -1003)},
      {400, R"({"code":-1015,"msg":"Too many new orders"})", ExchangeError::of(Kind::RateLimit, "TOO_MANY_REQUETS", -1003)},
      {400, R"({"code":-1014,"msg":"Unknown order"})", ExchangeError::of(Kind::OrderNotFound, "Unknown order", -1014)},
      {400, R"({"code":-1006,"msg":"Unexpected response"})",
       ExchangeError::of(Kind::ServiceUnavailable, "Unexpected response", -1006)},
      // An error body under status 200 is still the error.
      {200, R"({"code":-2015,"msg":"Invalid API-key"})", ExchangeError::of(Kind::Authentication, "Invalid API-key", -2015)},
      {400, R"({"code":-1102,"msg":"Mandatory parameter"})",
       ExchangeError::of(Kind::UnviableParameter, "Mandatory parameter", -1102)},
      {400, R"({"code":-1136,"msg":"Bad quantity"})", ExchangeError::of(Kind::InvalidOrder, "Bad quantity", -1136)},
      {400, R"({"code":-1137,"msg":"Other"})", ExchangeError::of(Kind::Unknown, "Other", -1137)},
      {200, R"(["Bad price",-1111])", ExchangeError::of(Kind::InvalidOrder, "Bad price", -1111)},
      {200, R"({"code":-1014})", std::nullopt},  // no error record: the bare data of a 2xx
      {200, "", std::nullopt},
      {200, "[]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const zt_core::client::rest::common::RestResponse response{static_cast<std::uint16_t>(c.status), c.body, {}};
    EXPECT_EQ(handler.get_rest_error(response, "d", "id"), c.want);
  }
}

}  // namespace
}  // namespace bitmart_futures_test
