// ErrorHandlerBinance: the code table of every Binance market. Binance answers success with the bare data and
// failure with {"code": <integer>, "msg": <text>}; the REST framework's status rules (401, 418 IP ban, 429,
// 503, 504) come first, and a body that is no such record is left to the framework, which makes it a success
// on a 2xx status only.
//
//   ExchangeErrorHandler handler{id, Exchange::BinanceLinear, false,
//                                std::make_shared<ErrorHandlerBinance>(Exchange::BinanceLinear)};
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "zt_core/client/error_handler.hpp"
#include "zt_core/client/rest/common.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"

namespace zt_exchanges::binance::error {

using zt_core::domain::exchanges::common::ExchangeError;

// 418: the address "auto-banned for continuing to send requests after receiving 429 codes"; "IP bans are tracked
// and scale in duration for repeat offenders, from 2 minutes to 3 days" ("General Info", Limits), each 418 and 429
// telling its wait in Retry-After: no refusal of Binance's holds longer.
inline constexpr zt_core::client::error_handler::StatusRefusal kRefusals[] = {
    {.status = 418,
     .heading = "IP banned by Binance",
     .keeps_words = true,
     .scope = zt_core::domain::exchanges::common::LimitScope::Address,
     .wait = std::chrono::minutes{2}}};
inline constexpr zt_core::client::error_handler::VenueRules kRules{
    .venue = "Binance", .longest_wait = std::chrono::days{3}, .refusals = kRefusals};
// Binance's spot documents call every 5xx of unknown outcome; its futures and options documents instead name the
// 503 bodies that are, which the code table reads.
inline constexpr zt_core::client::error_handler::VenueRules kSpotRules{.venue = "Binance",
                                                                       .longest_wait = std::chrono::days{3},
                                                                       .refusals = kRefusals,
                                                                       .every_5xx_leaves_outcome_unknown = true};

class ErrorHandlerBinance final : public zt_core::client::error_handler::ErrorHandler {
 public:
  // The hook of `market`: spot and spot margin by kSpotRules, the others by kRules.
  explicit ErrorHandlerBinance(zt_core::domain::exchanges::entities::Exchange market);
  // Stateless: any number of requests may call it.
  [[nodiscard]] zt_core::client::error_handler::Verdict check_error(
      const zt_core::client::rest::common::RestResponse& response) const override;
  [[nodiscard]] const zt_core::client::error_handler::VenueRules& rules() const noexcept override;

  // The body's verdict alone: nothing for a body that is no error record (left to the status), success for the
  // codes 0 and 200, otherwise the error of the code table (common::binance_family::classify_error).
  [[nodiscard]] static zt_core::client::error_handler::Verdict classify(std::string_view content);

 private:
  const zt_core::client::error_handler::VenueRules* rules_;
};

}  // namespace zt_exchanges::binance::error
