// What both Zoomex markets share: the host table, the query signer against known answers, the header sets, the
// error hook and the records' readers and writers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "zt_core/client/rest/headers.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/zoomex/api.hpp"
#include "zt_exchanges/zoomex/error_handler.hpp"
#include "zt_exchanges/zoomex/headers_builder.hpp"
#include "zt_exchanges/zoomex/inverse/rest/models.hpp"
#include "zt_exchanges/zoomex/linear/rest/models.hpp"

namespace zoomex_common_test {
namespace {

using namespace zt_exchanges::zoomex;
using zt_core::client::Uri;
using zt_core::client::rest::common::HTTPMethod;
using zt_core::client::rest::headers::RequestBuilder;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
namespace linear_models = zt_exchanges::zoomex::linear::rest::models;
namespace inverse_models = zt_exchanges::zoomex::inverse::rest::models;

TEST(ZoomexApi, HostsKeysAndUris) {
  EXPECT_EQ(to_string(API::LinearContract), "zoomex-linear_contract");
  EXPECT_EQ(to_string(API::InverseContract), "zoomex-inverse_contract");
  EXPECT_EQ(base_url(API::InverseContract, Environment::Mainnet, EndpointKind::Rest).value(),
            base_url(API::LinearContract, Environment::Mainnet, EndpointKind::Rest).value());
  EXPECT_EQ(base_url(API::InverseContract, Environment::Testnet, EndpointKind::WebsocketPublic).value(),
            "stream-testnet.zoomex.com/inverse");
  EXPECT_EQ(base_url(API::InverseContract, Environment::Testnet, EndpointKind::WebsocketPrivate).value(),
            "stream-testnet.zoomex.com/inverse");
  EXPECT_EQ(base_url(API::LinearContract, Environment::Mainnet, EndpointKind::WebsocketPrivate).value(),
            "stream.zoomex.com/usdt_private");
  EXPECT_EQ(get_cache_key(API::LinearContract, Environment::Testnet, EndpointKind::Rest, "symbol_info").value(),
            "openapi-testnet.zoomex.com_symbol_info");
  for (API api : {API::LinearContract, API::InverseContract})
    for (EndpointKind kind : {EndpointKind::Rest, EndpointKind::WebsocketPublic, EndpointKind::WebsocketPrivate}) {
      auto demo = base_url(api, Environment::Demo, kind);
      ASSERT_FALSE(demo.has_value());
      EXPECT_EQ(demo.error().message(), "not implemented: Demo environment is not supported on Zoomex");
    }
  auto uri = build_uri("openapi.zoomex.com", "/v1/x", zt_exchanges::common::Params{{"symbol", "BTCUSDT"}, {"limit", "50"}});
  EXPECT_EQ(uri.value().query(), "limit=50&symbol=BTCUSDT");
  EXPECT_EQ(build_uri("openapi.zoomex.com", "/public/v1/symbols", std::nullopt).value().query(),
            build_uri("openapi.zoomex.com", "/public/v1/symbols", zt_exchanges::common::Params{}).value().query());
}

TEST(ZoomexQuerySigner, SignsTheSortedQueryWithItsOwnEntries) {
  const QuerySigner signer{"zoomex-test-key", 1500, "zoomex-test-secret"};
  zt_exchanges::common::Params params{{"symbol", "BTCUSDT"}, {"side", "Buy"}, {"api_key", "other"},
                                      {"timestamp", "1"}};
  auto uri = signer.sign_at("openapi.zoomex.com", "/private/v1/order/list/usdt", params, 1700000000000);
  ASSERT_TRUE(uri.has_value()) << uri.error().message();
  EXPECT_EQ(uri->query(),
            "api_key=zoomex-test-key&recv_window=1500&side=Buy&symbol=BTCUSDT&timestamp=1700000000000"
            "&sign=c8d5e6d05a63b4221357acc5a217b759ecfd5bedbaadb9e62a26719443dd6faa");
  EXPECT_EQ(params.size(), 5u);  // the signing entries stay, "sign" is not added
  EXPECT_EQ(params.count("sign"), 0u);

  zt_exchanges::common::Params empty;
  EXPECT_EQ(signer.sign_at("openapi.zoomex.com", "/private/v1/asset/wallet/balance", empty, 1700000000000)->query(),
            "api_key=zoomex-test-key&recv_window=1500&timestamp=1700000000000"
            "&sign=bf40849668894dd9bdd9f1a87c7ff642f673759f955a414c3b8be63e1565f987");

  for (const char* value : {"a&symbol=ETHUSDT", "a b", "a#b"}) {
    SCOPED_TRACE(value);
    zt_exchanges::common::Params injected{{"order_link_id", value}};
    EXPECT_FALSE(signer.sign_at("openapi.zoomex.com", "/x", injected, 1).has_value());
  }
}

TEST(ZoomexHeaders, EachMarketHasItsFixedSet) {
  const auto uri = Uri::parse("https://openapi.zoomex.com/private/v1/order/create/usdt?a=1").value();
  RequestBuilder linear{HTTPMethod::POST, uri, R"({"qty":"1"})"};
  ASSERT_TRUE(HeadersBuilderZoomex{API::LinearContract}.add_headers(linear, std::nullopt).has_value());
  EXPECT_EQ(linear.headers().get("X-BAPI-SIGN-TYPE"), "2");
  for (const char* name : {"X-BAPI-API-KEY", "X-BAPI-API-TIMESTAMP", "X-BAPI-API-SIGN", "X-BAPI-API-RECV-WINDOW"})
    EXPECT_EQ(linear.headers().get(name), "") << name;
  EXPECT_FALSE(linear.headers().get("Content-Type").has_value());

  RequestBuilder inverse{HTTPMethod::GET, uri, ""};
  ASSERT_TRUE(HeadersBuilderZoomex{API::InverseContract}.add_headers(inverse, std::nullopt).has_value());
  EXPECT_EQ(inverse.headers().get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(inverse.headers().get("X-BAPI-SIGN-TYPE").has_value());
}

TEST(ZoomexErrorHandler, ClassifiesTheErrorBody) {
  const auto now = std::chrono::system_clock::time_point{std::chrono::milliseconds{1700000000000}};
  struct Case {
    const char* name;
    std::string body;
    std::optional<ExchangeErrorKind> kind;  // none: success
    std::string message;
    std::optional<std::int64_t> code;
  };
  const Case cases[] = {
      {"success with every field", R"({"ret_code":0,"ret_msg":"OK","rate_limit_status":1,"rate_limit":2,)"
                                   R"("rate_limit_reset_ms":3,"result":{}})",
       std::nullopt, "", std::nullopt},
      {"success without message or counters", R"({"ret_code":0,"result":[]})", std::nullopt, "", std::nullopt},
      {"success whose counters Zoomex wrote oddly", R"({"ret_code":0,"rate_limit":"x","rate_limit_reset_ms":"1"})",
       std::nullopt, "", std::nullopt},
      {"another code", R"({"ret_msg":"order not exists","ret_code":30001,"ext_info":{"a":[1]}})",
       ExchangeErrorKind::Unknown, "order not exists", 30001},
      {"the rate-limit text without its mark", R"({"ret_code":-1,"ret_msg":"Too many visits"})",
       ExchangeErrorKind::Unknown, "Too many visits", -1},
      {"the rate-limit text, almost", R"({"ret_code":-1,"ret_msg":"too many visits!"})", ExchangeErrorKind::Unknown,
       "too many visits!", -1},
      {"the rate-limit text with a past reset", R"({"ret_code":10006,"ret_msg":"Too many visits!","rate_limit_reset_ms":1})",
       ExchangeErrorKind::RateLimit, "Too many visits!", 10006},
      {"an error without message", R"({"ret_code":10001})", ExchangeErrorKind::ParsingError,
       "Unable to parse response.content: missing field `ret_msg`\n{\"ret_code\":10001}", std::nullopt},
      {"a code written as text", R"({"ret_code":"10001","ret_msg":"x"})", ExchangeErrorKind::ParsingError,
       "Unable to parse response.content: ", std::nullopt},
      {"a repeated key", R"({"ret_code":0,"ret_code":0})", ExchangeErrorKind::ParsingError,
       "Unable to parse response.content: ", std::nullopt},
      {"an empty body", "", ExchangeErrorKind::ParsingError, "Unable to parse response.content: ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto error = ErrorHandlerZoomex::classify(c.body, now);
    ASSERT_EQ(error.has_value(), c.kind.has_value()) << (error ? error->message : "success");
    if (!error) continue;
    EXPECT_EQ(error->kind(), *c.kind);
    EXPECT_TRUE(error->message.starts_with(c.message)) << error->message;
    EXPECT_EQ(error->code, c.code);
    if (c.kind == ExchangeErrorKind::ParsingError) {
      EXPECT_TRUE(error->message.ends_with(c.body));
    }
  }
  // A future reset is the wait, to the nanosecond of the given clock.
  auto limited = ErrorHandlerZoomex::classify(
      R"({"ret_code":10006,"ret_msg":"Too many visits!","rate_limit_reset_ms":1700000003000})", now);
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(limited->error_type.retry_after, std::chrono::seconds{3});
  EXPECT_EQ(limited->error_type.limit_scope, zt_core::domain::exchanges::common::LimitScope::Route);
  EXPECT_EQ(limited->message, "Too many visits!");
  // A past one holds the route's second, as Bybit's.
  EXPECT_EQ(ErrorHandlerZoomex::classify(
                R"({"ret_code":10006,"ret_msg":"Too many visits!","rate_limit_reset_ms":1699999999000})", now)
                ->error_type.retry_after,
            std::chrono::seconds{1});
}

TEST(ZoomexModels, LinearRecordsReadLenientlyAndWriteTheCacheForm) {
  auto filter = zt_core::json::from_str<linear_models::LotSizeFilter>(
      R"({"max_trading_qty":100,"min_trading_qty":0.001,"qty_step":0.001,"post_only_max_trading_qty":"1000"})");
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ(zt_core::json::to_string(*filter),
            R"({"max_trading_quantity":100.0,"min_trading_quantity":0.001,"quantity_step":0.001,)"
            R"("post_only_max_trading_qty":"1000"})");
  EXPECT_FALSE(zt_core::json::from_str<linear_models::LotSizeFilter>(
                   R"({"max_trading_qty":100,"min_trading_qty":0.001,"qty_step":0.001,"quantity_step":0.001,)"
                   R"("post_only_max_trading_qty":"1000"})")
                   .has_value());
  EXPECT_FALSE(zt_core::json::from_str<linear_models::LotSizeFilter>(
                   R"({"max_trading_qty":100,"min_trading_qty":0.001,"qty_step":"0.001","post_only_max_trading_qty":"1"})")
                   .has_value());

  auto price = zt_core::json::from_str<linear_models::PriceFilter>(
      R"({"min_price":0.5,"max_price":"1,000,000","tick_size":"0.0000001"})");
  ASSERT_TRUE(price.has_value());
  EXPECT_EQ(zt_core::json::to_string(*price), R"({"min_price":"0.5","max_price":"1000000","tick_size":"0.0000001"})");

  // The list entry refuses text where the placement reply takes it.
  EXPECT_TRUE(zt_core::json::from_str<linear_models::CreateOrderResult>(
                  R"({"user_id":"1","order_id":"o","symbol":"BTCUSDT","side":"Buy","order_type":"Limit","price":"1,234.5",)"
                  R"("qty":1,"time_in_force":"ImmediateOrCancel","order_status":"New","last_exec_price":"0.5",)"
                  R"("cumulative_executed_quantity":0,"cum_exec_value":0,"cum_exec_fee":0,"reduce_only":false,)"
                  R"("close_on_trigger":false,"order_link_id":"","created_time":"t","updated_time":"t",)"
                  R"("take_profit":0,"stop_loss":0,"tp_trigger_by":"LastPrice","sl_trigger_by":"UNKNOWN","position_idx":0})")
                  ->price == 1234.5);
  auto entry = zt_core::json::from_str<linear_models::GetOrderResultData>(
      R"({"user_id":1,"order_id":"o","symbol":"BTCUSDT","side":"Buy","order_type":"Limit","price":1,"qty":1,)"
      R"("time_in_force":"GTC","order_status":"New","last_exec_price":"0.5","cum_exec_qty":0,"cum_exec_value":0,)"
      R"("cum_exec_fee":0,"reduce_only":false,"close_on_trigger":false,"order_link_id":"","created_time":"t",)"
      R"("updated_time":"t","take_profit":0,"stop_loss":0})");
  EXPECT_FALSE(entry.has_value());
}

TEST(ZoomexModels, InverseRecordsKeepTextsAndTheirOwnKeys) {
  auto price = zt_core::json::from_str<inverse_models::PriceFilter>(
      R"({"min_price":"0.50","max_price":"999999","tick_size":"0.50"})");
  ASSERT_TRUE(price.has_value());
  EXPECT_EQ(price->tick_size, "0.50");
  EXPECT_FALSE(zt_core::json::from_str<inverse_models::PriceFilter>(
                   R"({"min_price":"0.5","max_price":"999999","tick_size":0.5})")
                   .has_value());
  // A create reply in the linear shape misses inverse keys the engine does not read: the venue took the order, so
  // it reads; without the order's id it does not.
  const std::string linear_text =
      R"({"user_id":1,"order_id":"o","symbol":"BTCUSD","side":"Buy","order_type":"Limit","price":1,"qty":1,)"
      R"("time_in_force":"GTC","order_status":"New","last_exec_price":0,"cum_exec_qty":0,"cum_exec_value":0,)"
      R"("cum_exec_fee":0,"reduce_only":false,"order_link_id":"","created_time":"t","updated_time":"t",)"
      R"("take_profit":0,"stop_loss":0,"tp_trigger_by":"UNKNOWN","sl_trigger_by":"UNKNOWN","position_idx":0})";
  auto linear_shape = zt_core::json::from_str<inverse_models::CreateOrderResult>(linear_text);
  ASSERT_TRUE(linear_shape.has_value()) << linear_shape.error().to_string();
  EXPECT_EQ(linear_shape->order_id, "o");
  std::string without_id = linear_text;
  without_id.replace(without_id.find(R"("order_id")"), 10, R"("order_no")");
  auto unnamed = zt_core::json::from_str<inverse_models::CreateOrderResult>(without_id);
  ASSERT_FALSE(unnamed.has_value());
  EXPECT_NE(unnamed.error().to_string().find("order_id"), std::string::npos) << unnamed.error().to_string();
}

}  // namespace
}  // namespace zoomex_common_test
