// A wait a venue tells, in each venue's own header or field, through its own hook: a duration from 0 to the longest
// its venue documents for any refusal. Beyond that it is the longest, said in one warning that names what was told;
// a count past any integer's range overflows nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/exchange_error_handler.hpp"
#include "zt_core/log.hpp"
#include "zt_exchanges/binance/error_handler.hpp"
#include "zt_exchanges/bitmart/error_handler.hpp"
#include "zt_exchanges/bybit/error_handler.hpp"
#include "zt_exchanges/gateio/error_handler.hpp"
#include "zt_exchanges/kucoin/error_handler.hpp"
#include "zt_exchanges/zoomex/error_handler.hpp"

namespace told_wait_test {
namespace {

using namespace std::chrono_literals;
using zt_core::client::rest::common::RestResponse;
using zt_core::domain::exchanges::common::ExchangeErrorHandler;
using zt_core::domain::exchanges::entities::Exchange;

// Unix milliseconds `ahead` from now, as a reset header or field writes them.
std::string unix_ms_in(std::chrono::system_clock::duration ahead) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>((std::chrono::system_clock::now() + ahead).time_since_epoch())
          .count());
}

TEST(ToldWait, IsBoundedByTheLongestItsVenueDocuments) {
  struct Case {
    std::string name;
    Exchange exchange;
    std::shared_ptr<const zt_core::client::error_handler::ErrorHandler> hook;
    unsigned status;
    std::string body;
    zt_core::client::http::Headers headers;
    std::chrono::nanoseconds at_least;  // the wait told lies in [at_least, at_most]
    std::chrono::nanoseconds at_most;
    std::string warned;  // what the one warning names; empty: none
  };
  const auto binance = std::make_shared<const zt_exchanges::binance::error::ErrorHandlerBinance>(Exchange::BinanceLinear);
  const auto bybit = std::make_shared<const zt_exchanges::bybit::error::ErrorHandlerBybit>();
  const auto bitmart = std::make_shared<const zt_exchanges::bitmart::ErrorHandlerBitmart>();
  const auto kucoin = zt_exchanges::kucoin::make_error_hook();
  const auto zoomex = std::make_shared<const zt_exchanges::zoomex::error::ErrorHandlerZoomex>();
  const auto gate = std::make_shared<const zt_exchanges::gateio::ErrorHandlerGateIo>();
  const std::string weight = R"({"code":-1003,"msg":"Too many requests; current limit of IP is 2400 a minute."})";
  const std::string banned = R"({"code":-1003,"msg":"Way too many requests; IP banned until 1700000000000."})";
  const std::string visits = R"({"retCode":10006,"retMsg":"Too many visits!","result":{},"time":1700000000000})";
  const std::string three_years = unix_ms_in(std::chrono::years{3});
  const std::string bitmart_busy = R"({"code":30013,"message":"Request too many requests","trace":"a1b2"})";
  const std::vector<Case> cases{
      {"Binance: a 418's Retry-After in seconds, within its three days", Exchange::BinanceLinear, binance, 418, banned,
       {{"Retry-After", "86400"}}, 86400s, 86400s, ""},
      {"Binance: a 418's Retry-After of a billion seconds", Exchange::BinanceLinear, binance, 418, banned,
       {{"Retry-After", "1000000000"}}, std::chrono::days{3}, std::chrono::days{3}, "Retry-After: 1000000000"},
      {"Binance: a 429's Retry-After past any integer", Exchange::BinanceSpot, binance, 429, weight,
       {{"Retry-After", "99999999999999999999999"}}, std::chrono::days{3}, std::chrono::days{3},
       "Retry-After: 99999999999999999999999"},
      {"Binance: a 429's Retry-After at an HTTP date in the year 9999", Exchange::BinanceLinear, binance, 429, weight,
       {{"Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT"}}, std::chrono::days{3}, std::chrono::days{3},
       "Retry-After: Fri, 31 Dec 9999 23:59:59 GMT"},
      {"Binance: a negative Retry-After tells nothing", Exchange::BinanceLinear, binance, 429, weight,
       {{"Retry-After", "-5"}}, 60s, 60s, ""},
      {"Bybit: 10006 whose reset lies three years ahead", Exchange::BybitLinear, bybit, 200, visits,
       {{"X-Bapi-Limit-Reset-Timestamp", three_years}}, 10min, 10min, "X-Bapi-Limit-Reset-Timestamp: " + three_years},
      {"BitMart: X-BM-RateLimit-Reset of ten billion seconds", Exchange::BitmartSpot, bitmart, 429, bitmart_busy,
       {{"X-BM-RateLimit-Reset", "10000000000"}}, 60s, 60s, "X-BM-RateLimit-Reset: 10000000000"},
      {"BitMart: X-BM-RateLimit-Reset at the largest integer", Exchange::BitmartSpot, bitmart, 429, bitmart_busy,
       {{"X-BM-RateLimit-Reset", "9223372036854775807"}}, 60s, 60s, "X-BM-RateLimit-Reset: 9223372036854775807"},
      {"BitMart: X-BM-RateLimit-Reset within its window", Exchange::BitmartSpot, bitmart, 429, bitmart_busy,
       {{"X-BM-RateLimit-Reset", "2"}}, 2s, 2s, ""},
      {"KuCoin: gw-ratelimit-reset of a thousand years in milliseconds", Exchange::KucoinSpot, kucoin, 429,
       R"({"code":"429000","msg":"Too Many Requests"})", {{"gw-ratelimit-reset", "31536000000000"}}, 5min, 5min,
       "gw-ratelimit-reset: 31536000000000"},
      {"Zoomex: rate_limit_reset_ms three years ahead", Exchange::ZoomexLinear, zoomex, 200,
       R"({"ret_code":10006,"ret_msg":"Too many visits!","rate_limit_reset_ms":)" + three_years + "}", {}, 30min,
       30min, "rate_limit_reset_ms: " + three_years},
      {"Gate.io: a reset timestamp past the year 2262", Exchange::GateIoLinear, gate, 429,
       R"({"label":"TOO_MANY_REQUESTS","message":"Request Rate limit Exceeded"})",
       {{"X-Gate-RateLimit-Reset-Timestamp", "99999999999999"}}, 10s, 10s,
       "X-Gate-RateLimit-Reset-Timestamp: 99999999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt_core::log::ScopedCapture capture{std::string{zt_core::domain::exchanges::common::kExchangeCommonTarget},
                                        zt_core::log::Level::Warn};
    const ExchangeErrorHandler handler{"acct", c.exchange, false, c.hook};
    const auto error = handler.get_rest_error(
        RestResponse{static_cast<std::uint16_t>(c.status), c.body, zt_core::client::http::Headers{c.headers}}, "d",
        "id");
    ASSERT_TRUE(error.has_value());
    ASSERT_TRUE(error->error_type.retry_after.has_value()) << error->debug();
    EXPECT_GE(*error->error_type.retry_after, c.at_least) << error->debug();
    EXPECT_LE(*error->error_type.retry_after, c.at_most) << error->debug();
    std::vector<std::string> warnings;
    for (const std::string& line : capture.sink().texts())
      if (line.find("told a wait of") != std::string::npos) warnings.push_back(line);
    if (c.warned.empty()) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("(" + c.warned + ")"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("its longest"), std::string::npos) << warnings[0];
  }
}

}  // namespace
}  // namespace told_wait_test
