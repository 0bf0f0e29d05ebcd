// Binance's code table, shared by the spot, margin, USD-M, COIN-M and options connectors. Codes from Binance's
// error-code pages; a code no row names stays Unknown with Binance's code and text.
#include "zt_exchanges/binance/error_handler.hpp"

#include <cstdint>
#include <string>
#include <tuple>

#include "zt_core/json/model.hpp"
#include "zt_exchanges/common/error_table.hpp"

namespace zt_exchanges::binance::error {

namespace {

// The error record: both members required, "code" a JSON integer. Anything else is no error record.
struct Error {
  std::string msg;
  std::int64_t code = 0;
};

using common::errors::code;
using common::errors::range;
using Kind = common::errors::Kind;
using zt_core::client::error_handler::Verdict;

constexpr common::errors::CodeRule kCodeRules[] = {
    code(-1003, Kind::RateLimit).say(kTooManyRequests),                  // too many requests
    code(-1015, Kind::RateLimit).say(kTooManyRequests).as_code(-1003),   // too many new orders
    code(-1014, Kind::OrderNotFound),
    code(-1000, Kind::Unknown),                                          // unknown error
    range(-1008, -1004, Kind::ServiceUnavailable),                       // busy, timed out, overloaded
    range(-1106, -1101, Kind::UnviableParameter),                        // missing, surplus or empty parameters
    range(-1136, -1108, Kind::InvalidOrder),                             // parameter values the order refuses
    code(-2014, Kind::Authentication),                                   // API key format
    code(-2015, Kind::Authentication),                                   // key, IP or permission refused
    code(-2017, Kind::Authentication),
    range(-4057, -4056, Kind::Authentication),
    // fallback: Unknown with Binance's code and text
};
constexpr common::errors::ErrorTable kTable{kCodeRules};

// Success bodies that look like error records: the futures cancel-all answers {"code": 200, "msg": "..."}.
constexpr std::int64_t kSuccessCodes[] = {0, 200};

}  // namespace

}  // namespace zt_exchanges::binance::error

template <>
struct zt_core::json::Describe<zt_exchanges::binance::error::Error> {
  using R = zt_exchanges::binance::error::Error;
  static constexpr std::string_view name = "Error";
  static constexpr std::tuple fields{json::field("msg", &R::msg), json::field("code", &R::code)};
};

namespace zt_exchanges::binance::error {

Verdict ErrorHandlerBinance::check_error(const zt_core::client::rest::common::RestResponse& response) const {
  return classify(response.content);
}

Verdict ErrorHandlerBinance::classify(std::string_view content) {
  auto body = zt_core::json::from_str<Error>(content);
  if (!body) return Verdict::not_mine();
  for (const std::int64_t success : kSuccessCodes)
    if (body->code == success) return Verdict::success();
  return kTable.classify(body->code, std::move(body->msg));
}

}  // namespace zt_exchanges::binance::error
