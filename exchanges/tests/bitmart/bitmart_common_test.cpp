// What every BitMart market shares: the host table and cache keys, the signer against known answers, the contract
// list with its cached form and its conversions, the sizing in whole contracts, and the code table as the REST
// framework applies it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/fake_bitmart.hpp"
#include "zt_core/client/uri.hpp"
#include "zt_core/domain/exchanges/exchange_error_handler.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/bitmart/api.hpp"
#include "zt_exchanges/bitmart/error_handler.hpp"
#include "zt_exchanges/bitmart/futures/rest/models.hpp"
#include "zt_exchanges/bitmart/headers_builder.hpp"

namespace bitmart_test {
namespace {

namespace bitmart = zt_exchanges::bitmart;
namespace models = zt_exchanges::bitmart::futures::rest::models;
using bitmart::API;
using bitmart::EndpointKind;
using bitmart::HeadersBuilderBitmart;
using zt_core::client::Uri;
using zt_core::client::rest::common::HTTPMethod;
using zt_core::client::rest::headers::RequestBuilder;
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
  // Spot answers on the cloud host, the futures on the V2 host.
  EXPECT_EQ(bitmart::base_url(API::Spot, Environment::Mainnet, EndpointKind::Rest).value(), "api-cloud.bitmart.com");
  for (API api : {API::InverseContract, API::LinearContract})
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
  // One entry per market: a spot list never reads as a contract list, nor one market's as the other's.
  const auto key = [](API api) {
    return bitmart::get_cache_key(api, Environment::Mainnet, EndpointKind::Rest, "symbol_info").value();
  };
  EXPECT_EQ(key(API::LinearContract), "api-cloud-v2.bitmart.com_symbol_info_linear_contract");
  EXPECT_EQ(key(API::InverseContract), "api-cloud-v2.bitmart.com_symbol_info_inverse_contract");
  EXPECT_EQ(key(API::Spot), "api-cloud.bitmart.com_symbol_info_spot");
}

// The inputs of BitMart's own signature example ("Authentication Q&A": key test001's secret, memo and time stamp);
// the signatures were computed outside this code with Python's hmac module.
constexpr std::string_view kDocSecret = "6c6c98544461bbe71db2bca4c6d7fd0021e0ba9efc215f9c6ad41852df9d9df9";

TEST(HeadersBuilderBitmart, SignsTimestampMemoAndPayload) {
  auto signer = HeadersBuilderBitmart::create(API::Spot, "80618e45710812162b04892c7ee5ead4a3cc3e56", kDocSecret,
                                              "test001");
  ASSERT_TRUE(signer) << signer.error().message();
  struct Case {
    HTTPMethod method;
    std::string_view uri;
    std::string_view body;
    std::string_view signature;
  };
  const Case cases[] = {
      // A GET signs its query string, as sent and without "?".
      {HTTPMethod::GET, "https://api-cloud.bitmart.com/v1?contract_id=1&category=1", "",
       "6d5e774446448073f68e99c28ace86503451bed1fd44e43f80b9b518937c4ef1"},
      // A POST signs its body; the query plays no part.
      {HTTPMethod::POST, "https://api-cloud.bitmart.com/v1/goto", R"({"symbol":"BMX","side":"BUY"})",
       "2c17fd0533b5f09daf19c2b687e2ed8d13379d424fb5a7858c03bbfa845e4711"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const Uri target = *Uri::parse(c.uri);
    RequestBuilder request{c.method, target, c.body};
    ASSERT_TRUE((*signer)->add_headers_at(request, 1589267764859));
    const auto& h = request.headers();
    EXPECT_EQ(h.get("X-BM-SIGN"), c.signature);
    EXPECT_EQ(h.get("X-BM-TIMESTAMP"), "1589267764859");
    EXPECT_EQ(h.get("X-BM-KEY"), "80618e45710812162b04892c7ee5ead4a3cc3e56");
    EXPECT_EQ(h.get("Content-Type"), "application/json");
  }
  EXPECT_EQ((*signer)->debug_name(), "HeadersBuilderBitmart");

  // A key without its memo cannot sign anything BitMart takes: refused when the signer is made.
  auto no_memo = HeadersBuilderBitmart::create(API::LinearContract, "k", "s", "");
  ASSERT_FALSE(no_memo);
  EXPECT_EQ(no_memo.error().message(),
            "A BitMart API key needs its memo: give the memo as the credentials' api_passphrase");
  // Without a key there is nothing to sign: public requests carry the content type alone.
  auto keyless = HeadersBuilderBitmart::create(API::Spot, "", "", "");
  ASSERT_TRUE(keyless);
  const Uri target = *Uri::parse("https://api-cloud.bitmart.com/spot/v1/symbols/details");
  RequestBuilder request{HTTPMethod::GET, target, ""};
  ASSERT_TRUE((*keyless)->add_headers_at(request, 1589267764859));
  EXPECT_EQ(request.headers().get("Content-Type"), "application/json");
  EXPECT_FALSE(request.headers().get("X-BM-KEY"));
  EXPECT_FALSE(request.headers().get("X-BM-SIGN"));
}

TEST(BitmartContracts, ReadUnderBothKeysAndWriteBackTheCachedForm) {
  auto list = zt_core::json::from_str<models::ContractList>(fixture(kContracts));
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->code, 1000);
  ASSERT_EQ(list->data.symbols.read.size(), 3u);
  EXPECT_EQ(list->data.symbols.read[0].base_asset, "BTC");  // "base_currency"
  EXPECT_EQ(list->data.symbols.read[1].max_volume, 1000000.0);  // "1,000,000"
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
      // BitMart's own examples leave the trace out of some replies.
      {"no trace", R"("trace": "9b92a999-9463-4c96-91a4-93ad1cad0d72",)", "", ""},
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
      EXPECT_EQ(read->data.symbols.read[0].contract_size, 0.001);
    } else {
      // A contract that does not read is left out with the reader's error; an envelope that does not fails.
      const std::string outcome = !read                          ? read.error().message()
                                  : read->data.symbols.unread.empty() ? std::string{"read"}
                                                                       : read->data.symbols.unread[0].error;
      EXPECT_NE(outcome.find(c.error), std::string::npos) << outcome;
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
  EXPECT_EQ(btc.qty_step, 0.001);
  EXPECT_EQ(btc.tick_size, 0.1);
  EXPECT_EQ(btc.min_qty, 0.001);
  EXPECT_EQ(btc.max_qty, 500);  // "max_volume" 500,000 contracts of 0.001 BTC
  EXPECT_EQ(btc.min_amount, 0);
  EXPECT_EQ(btc.max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(btc.quanto_multiplier, 0.001);
  EXPECT_EQ(btc.exchange, Exchange::BitmartLinear);
  // The same record on the inverse market differs in exchange, lot and quantity bounds only: they count contracts.
  auto same = inverse->at("BTCUSDT");
  EXPECT_EQ(same.exchange, Exchange::BitmartInverse);
  EXPECT_EQ(same.qty_step, 1);
  EXPECT_EQ(same.min_qty, 1);
  EXPECT_EQ(same.max_qty, 500000);
  same.exchange = btc.exchange;
  same.qty_step = btc.qty_step;
  same.min_qty = btc.min_qty;
  same.max_qty = btc.max_qty;
  EXPECT_EQ(same, btc);
  EXPECT_EQ(inverse->at("BTCUSD").tick_size, 0.5);  // its "price_precision", a step

  // The lot is "vol_precision" contracts, whatever the contract size's last place: 10 contracts of 0.001 BTC.
  auto tens = *list;
  tens.data.symbols.read[0].vol_precision = 10;
  tens.data.symbols.read[0].min_volume = 10;
  EXPECT_EQ(models::linear_symbol_info(tens)->at("BTCUSDT").qty_step, 0.01);
  EXPECT_EQ(models::linear_symbol_info(tens)->at("BTCUSDT").min_qty, 0.01);
  EXPECT_EQ(models::inverse_symbol_info(tens)->at("BTCUSDT").qty_step, 10);

  // "INF" reads as a figure, but has no decimal places: the list is refused, naming the contract.
  for (const std::string field : {"contract_size", "price_precision"}) {
    SCOPED_TRACE(field);
    auto bad = *list;
    (field == "contract_size" ? bad.data.symbols.read[1].contract_size : bad.data.symbols.read[1].price_precision) =
        std::numeric_limits<double>::infinity();
    for (const auto& converted : {models::linear_symbol_info(bad), models::inverse_symbol_info(bad)}) {
      ASSERT_FALSE(converted);
      EXPECT_TRUE(converted.error().message().starts_with("Unable to convert contract ETHUSDT: "))
          << converted.error().message();
    }
  }
}

TEST(BitmartContracts, CountWholeContractsInExactDecimals) {
  struct Case {
    double quantity;
    double contract_value;
    std::int64_t contracts;  // -1: refused
  };
  // The double quotient of each of the first four falls just under the whole number.
  const Case cases[] = {
      {0.0003, 0.0001, 3}, {0.57, 0.01, 57},   {0.0029, 0.0001, 29}, {1.1, 0.1, 11},
      {1.29, 0.001, 1290}, {0.0019, 0.001, 1}, {3, 1, 3},            {0.0005, 0.001, -1},
      {0, 0.001, -1},      {std::nan(""), 0.001, -1},                {INFINITY, 0.001, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.quantity) + " / " + std::to_string(c.contract_value));
    auto contracts = models::whole_contracts(c.quantity, c.contract_value);
    if (c.contracts < 0) {
      ASSERT_FALSE(contracts);
      EXPECT_TRUE(contracts.error().message().starts_with("The quantity is invalid: ")) << contracts.error().message();
    } else {
      ASSERT_TRUE(contracts) << contracts.error().message();
      EXPECT_EQ(*contracts, static_cast<std::uint64_t>(c.contracts));
    }
  }
  EXPECT_EQ(models::quantity_of(7216, 0.001), 7.216);
  EXPECT_EQ(models::quantity_of(3, 0.1), 0.3);  // not 0.30000000000000004
}

TEST(ErrorHandlerBitmart, TheBitmartTable) {
  const ExchangeErrorHandler handler{"acct", Exchange::BitmartLinear, false,
                                     std::make_shared<bitmart::ErrorHandlerBitmart>()};
  struct Case {
    unsigned status;
    std::string body;
    std::optional<ExchangeError> want;  // nullopt: success
  };
  using Kind = ExchangeErrorKind;
  const auto error = [](int code, std::string message) {
    return R"({"code":)" + std::to_string(code) + R"(,"message":")" + message + R"(","trace":"t","data":null})";
  };
  const std::vector<Case> cases{
      {200, R"({"code":1000,"message":"OK","trace":"t","data":{}})", std::nullopt},
      {400, error(30005, "Header X-BM-SIGN is wrong"),
       ExchangeError::of(Kind::Authentication, "Header X-BM-SIGN is wrong", 30005)},
      {403, error(30010, "IP is forbidden"), ExchangeError::of(Kind::Authentication, "IP is forbidden", 30010)},
      // An address banned for going on past the limits: its words kept, held 2 minutes when it says no more.
      {418, error(30017, "rejected"),
       ExchangeError::make(zt_core::domain::exchanges::common::ExchangeErrorType::rate_limit(std::chrono::minutes{2}),
                           error(30017, "rejected"), 30017)},
      {429, error(30013, "Request too many requests"),
       ExchangeError::make(zt_core::domain::exchanges::common::ExchangeErrorType::rate_limit(
                               std::chrono::seconds{2}, zt_core::domain::exchanges::common::LimitScope::Route),
                           error(30013, "Request too many requests"), 30013)},
      // An error under status 200 is still the error.
      {200, error(30016, "Service maintenance"),
       ExchangeError::of(Kind::ServiceUnavailable, "Service maintenance", 30016)},
      {400, error(40035, "The order is not exist"),
       ExchangeError::of(Kind::OrderNotFound, "The order is not exist", 40035)},
      {200, error(42000, "Insufficient balance"),
       ExchangeError::of(Kind::InsufficientFunds, "Insufficient balance", 42000)},
      {400, error(40043, "The order precision is invalid"),
       ExchangeError::of(Kind::InvalidOrder, "The order precision is invalid", 40043)},
      {400, error(50005, "Order Id not found"), ExchangeError::of(Kind::OrderNotFound, "Order Id not found", 50005)},
      {400, error(50031, "Order is already completed"),
       ExchangeError::of(Kind::OrderCompleted, "Order is already completed", 50031)},
      {400, error(51011, "below minimum"), ExchangeError::of(Kind::InvalidOrder, "below minimum", 51011)},
      {400, error(40012, "System error"), ExchangeError::of(Kind::Unknown, "System error", 40012)},
      // A body of another shape is left to the status: a success on 2xx, never on a failure status.
      {200, "[]", std::nullopt},
      {500, "upstream failed", ExchangeError::of(Kind::ServiceUnavailable, "upstream failed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const zt_core::client::rest::common::RestResponse response{static_cast<std::uint16_t>(c.status), c.body, {}};
    EXPECT_EQ(handler.get_rest_error(response, "d", "id"), c.want);
  }
}

}  // namespace
}  // namespace bitmart_test
