// Gate.io API v4 error labels ("Error label list" of the futures and spot sections of the venue's docs).
#include "zt_exchanges/gateio/error_handler.hpp"

namespace zt_exchanges::gateio {

namespace {

using common::errors::EnvelopeShape;
using common::errors::ErrorTable;
using common::errors::Kind;
using common::errors::LabelRule;
using common::errors::Scope;
using namespace std::chrono_literals;

// Too many requests (HTTP 429), one label for every limit: a refusal holds the limit its route counts in, which
// the market's table names (its placements, 10 a second, apart from its cancels, 200 a second; any other private
// route its own per account, a public one per address), over 10 s at most ("Frequency limit rule"); the answer's
// X-Gate-RateLimit-Reset-Timestamp says when it lifts.
constexpr LabelRule kTooManyRequests =
    common::errors::label("TOO_MANY_REQUESTS", Kind::RateLimit).holds(Scope::Route, 10s);

// Futures labels. The order labels are InvalidOrder even where the name suggests another kind
// ("ORDER_NOT_FOUND", "ORDER_FINISHED", "TOO_MANY_ORDERS"): callers have always matched on that kind.
// Fallback: Unknown with the label as message.
constexpr LabelRule kFuturesLabels[] = {
    {"INVALID_KEY", Kind::Authentication},
    {"READ_ONLY", Kind::Authentication},
    {"FORBIDDEN", Kind::Authentication},
    {"IP_FORBIDDEN", Kind::Authentication},
    {"ACCOUNT_LOCKED", Kind::Authentication},
    {"INVALID_CREDENTIALS", Kind::Authentication},
    {"REQUEST_EXPIRED", Kind::Authentication},
    {"INVALID_SIGNATURE", Kind::Authentication},
    {"MISSING_REQUIRED_HEADER", Kind::Authentication},
    {"NOT_FOUND", Kind::UnviableParameter},
    {"BAD_REQUEST", Kind::UnviableParameter},
    {"NOT_ACCEPTABLE", Kind::UnviableParameter},
    {"INVALID_PROTOCOL", Kind::UnviableParameter},
    {"INVALID_ARGUMENT", Kind::UnviableParameter},
    {"INVALID_PARAM_VALUE", Kind::UnviableParameter},
    {"INVALID_REQUEST_BODY", Kind::UnviableParameter},
    {"INVALID_CONTENT_TYPE", Kind::UnviableParameter},
    {"MISSING_REQUIRED_PARAM", Kind::UnviableParameter},
    {"ORDER_FINISHED", Kind::InvalidOrder},
    {"ORDER_NOT_FOUND", Kind::InvalidOrder},
    {"ORDER_NOT_OWNED", Kind::InvalidOrder},
    {"TOO_MANY_ORDERS", Kind::InvalidOrder},
    {"SIZE_TOO_LARGE", Kind::InvalidOrder},
    {"SIZE_TOO_SMALL", Kind::InvalidOrder},
    {"INSUFFICIENT_AVAILABLE", Kind::InsufficientFunds},
    kTooManyRequests,
};

// Spot, spot-margin and options labels. Fallback: Unknown with the label as message.
constexpr LabelRule kSpotAndOptionsLabels[] = {
    {"INVALID_KEY", Kind::Authentication},
    {"INVALID_CREDENTIALS", Kind::Authentication},
    {"INVALID_SIGNATURE", Kind::Authentication},
    {"MISSING_REQUIRED_HEADER", Kind::Authentication},
    {"REQUEST_EXPIRED", Kind::Authentication},
    {"READ_ONLY", Kind::Authentication},
    {"ACCOUNT_LOCKED", Kind::Authentication},
    {"FORBIDDEN", Kind::Authentication},
    {"IP_FORBIDDEN", Kind::Authentication},
    {"BAD_REQUEST", Kind::UnviableParameter},
    {"NOT_FOUND", Kind::UnviableParameter},
    {"NOT_ACCEPTABLE", Kind::UnviableParameter},
    {"INVALID_PROTOCOL", Kind::UnviableParameter},
    {"INVALID_ARGUMENT", Kind::UnviableParameter},
    {"INVALID_PARAM_VALUE", Kind::UnviableParameter},
    {"INVALID_REQUEST_BODY", Kind::UnviableParameter},
    {"INVALID_CONTENT_TYPE", Kind::UnviableParameter},
    {"MISSING_REQUIRED_PARAM", Kind::UnviableParameter},
    {"ORDER_NOT_FOUND", Kind::InvalidOrder},
    {"ORDER_CLOSED", Kind::InvalidOrder},
    {"ORDER_CANCELLED", Kind::InvalidOrder},
    {"INVALID_CURRENCY", Kind::InvalidOrder},
    {"QUANTITY_NOT_ENOUGH", Kind::InvalidOrder},
    {"AMOUNT_TOO_LITTLE", Kind::InvalidOrder},
    {"AMOUNT_TOO_MUCH", Kind::InvalidOrder},
    {"BALANCE_NOT_ENOUGH", Kind::InsufficientFunds},
    {"INSUFFICIENT_AVAILABLE", Kind::InsufficientFunds},
    kTooManyRequests,
};

constexpr EnvelopeShape kShape{.code_key = "",
                               .label_key = "label",
                               .missing_code_is_success = true,
                               .reset_header = "X-Gate-RateLimit-Reset-Timestamp"};

// Gate.io counts every limit over 10 s at most ("Frequency limit rule") and documents no ban of its own length.
constexpr zt_core::client::error_handler::VenueRules kRules{.venue = "Gate.io",
                                                            .longest_wait = std::chrono::seconds{10}};

ErrorTable table_of(ErrorHandlerGateIo::Labels labels) {
  if (labels == ErrorHandlerGateIo::Labels::SpotAndOptions) return ErrorTable{{}, kSpotAndOptionsLabels};
  return ErrorTable{{}, kFuturesLabels};
}

}  // namespace

ErrorHandlerGateIo::ErrorHandlerGateIo(Labels labels) : hook_{kShape, table_of(labels), kRules} {}

zt_core::client::error_handler::Verdict ErrorHandlerGateIo::check_error(
    const zt_core::client::rest::common::RestResponse& response) const {
  return hook_.check_error(response);
}

}  // namespace zt_exchanges::gateio
