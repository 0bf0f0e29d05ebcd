// The Binance-scheme key headers, code table and query parts.
#include "zt_exchanges/common/binance_family.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <variant>

#include "zt_core/json/model.hpp"
#include "zt_exchanges/common/error_table.hpp"

namespace zt_exchanges::common::binance_family {

namespace {

// What HTTP allows in a field value: no control character but the tab.
bool valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\t') || byte == 127;
  });
}

// The error record: both members required, "code" a JSON integer. Anything else is no error record.
struct Error {
  std::string msg;
  std::int64_t code = 0;
};

using errors::code;
using errors::ExchangeError;
using errors::range;
using Kind = errors::Kind;
using zt_core::client::error_handler::Verdict;
using namespace std::chrono_literals;

// Codes from Binance's error-code pages, which the venues copying its routes answer with too; a code no row names stays
// Unknown with the venue's code and text.
constexpr errors::CodeRule kCodeRules[] = {
    // Too many requests: the address's request weight, counted a minute ("LIMITS", IP limits).
    code(-1003, Kind::RateLimit).say(kTooManyRequests).holds(errors::Scope::Address, 60s),
    // Too many new orders: the account's order count, whichever of its order routes placed them (single and batch
    // placements, and a futures amendment, each counted), the shortest of its intervals 10 s ("Unfilled Order
    // Count"; futures "ORDERS"). Its cancels and reads count in the address's weight alone.
    code(-1015, Kind::RateLimit).say(kTooManyRequests).as_code(-1003).holds(errors::Scope::Orders, 10s),
    code(-1014, Kind::OrderNotFound),
    code(-1000, Kind::Unknown),                                          // unknown error
    range(-1005, -1004, Kind::ServiceUnavailable),                       // busy
    // "Execution status unknown": the message bus answered oddly, or the back end did not answer in time.
    range(-1007, -1006, Kind::ServiceUnavailable).leaves_outcome_unknown(),
    code(-1008, Kind::ServiceUnavailable),                               // overloaded
    range(-1106, -1101, Kind::UnviableParameter),                        // missing, surplus or empty parameters
    code(-1125, Kind::Authentication),                                   // listen key unknown (or lapsed)
    range(-1136, -1108, Kind::InvalidOrder),                             // parameter values the order refuses
    code(-2014, Kind::Authentication),                                   // API key format
    code(-2015, Kind::Authentication),                                   // key, IP or permission refused
    code(-2017, Kind::Authentication),
    range(-4057, -4056, Kind::Authentication),
    code(-4164, Kind::InvalidOrder),                                     // futures order worth less than MIN_NOTIONAL
    // fallback: Unknown with the venue's code and text
};
constexpr errors::ErrorTable kTable{kCodeRules};

// The text Binance's futures documents under a 503 as of unknown outcome ("the API successfully sent the request but
// not get a response within the timeout period … the execution status is UNKNOWN and could have been a success"),
// as the body's message or as the whole body. "Service Unavailable." and -1001's "Internal error; unable to process
// your request" under a 503 are failures, as documented beside it.
constexpr std::string_view kOutcomeUnknownText = "Unknown error, please check your request or try again later.";

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Success bodies that look like error records: the futures cancel-all answers {"code": 200, "msg": "..."}.
constexpr std::int64_t kSuccessCodes[] = {0, 200};

constexpr std::array<std::string_view, 7> kOrderExtras{"stopPrice",     "workingType",     "callbackRate",
                                                       "priceProtect",  "closePosition",   "activationPrice",
                                                       "newOrderRespType"};

}  // namespace

}  // namespace zt_exchanges::common::binance_family

template <>
struct zt_core::json::Describe<zt_exchanges::common::binance_family::Error> {
  using R = zt_exchanges::common::binance_family::Error;
  static constexpr std::string_view name = "Error";
  static constexpr std::tuple fields{json::field("msg", &R::msg), json::field("code", &R::code)};
};

namespace zt_exchanges::common::binance_family {

KeyHeadersBuilder::KeyHeadersBuilder(std::string_view venue, std::string api_key, std::string_view api_secret,
                                     std::uint64_t recv_window_ms, std::string_view key_header)
    : venue_{venue},
      key_header_{key_header},
      api_key_{std::move(api_key)},
      recv_window_ms_{recv_window_ms},
      rkey_{zt_core::crypto::Mac::Sha256, api_secret} {}

zt_core::Result<void> KeyHeadersBuilder::add_headers(RequestBuilder& request, const std::optional<ExtraHeaders>&) const {
  // The key itself stays out of the message: it names the account.
  if (!valid_header_value(api_key_))
    return zt_core::fail("the " + std::string{venue_} +
                         " API key is not a valid header value; the request was not sent");
  request.header("Content-Type", "application/json").header(key_header_, api_key_);
  return {};
}

Verdict classify_error(std::string_view content) {
  auto body = zt_core::json::from_str<Error>(content);
  if (!body) {
    if (trimmed(content) != kOutcomeUnknownText) return Verdict::not_mine();
    ExchangeError error = ExchangeError::of(Kind::ServiceUnavailable, std::string{kOutcomeUnknownText});
    error.outcome_unknown = true;
    return error;
  }
  for (const std::int64_t success : kSuccessCodes)
    if (body->code == success) return Verdict::success();
  return entry_error(body->code, std::move(body->msg));
}

ExchangeError entry_error(std::int64_t code, std::string message) {
  const bool outcome_unknown = message == kOutcomeUnknownText;
  ExchangeError error = kTable.classify(code, std::move(message));
  error.outcome_unknown = error.outcome_unknown || outcome_unknown;
  return error;
}

std::string_view position_side(const entities::OrderRequest& r) {
  if (!r.hedge_mode) return "BOTH";
  const bool buy = r.side == entities::OrderSide::Buy;
  // A reduce-only order closes the opposite leg.
  return (buy != r.reduce_only) ? "LONG" : "SHORT";
}

void put_position(Params& query, const entities::OrderRequest& r) {
  if (r.reduce_only && !r.hedge_mode) query["reduceOnly"] = "true";
  query["positionSide"] = std::string{position_side(r)};
}

void put_order_extras(Params& query, const entities::OrderRequest& r) {
  if (r.extra_params)
    for (const auto& [key, value] : *r.extra_params)
      for (std::string_view known : kOrderExtras)
        if (key == known) query[key] = value;
}

std::string_view stop_type(const entities::OrderRequest& r, const StopTypes& types) {
  const bool waits_for_rise = r.order_type.trigger_direction == entities::Direction::Up;
  const bool stop_loss = waits_for_rise == (r.side == entities::OrderSide::Buy);
  if (r.order_type.kind == entities::OrderTypeKind::StopLimit)
    return stop_loss ? types.stop_limit : types.take_profit_limit;
  return stop_loss ? types.stop_market : types.take_profit_market;
}

zt_core::Result<Params> cancel_order_query(const entities::CancelOrderRequest& r, std::string_view symbol) {
  if (!r.currency_pair) return zt_core::fail(std::string{kSymbolRequired});
  Params query{{"symbol", std::string{symbol}}};
  if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&r.order_id))
    query["orderId"] = exchange_id->value;
  else
    query["origClientOrderId"] = std::get<entities::ClientOrderId>(r.order_id).value;
  return query;
}

}  // namespace zt_exchanges::common::binance_family
