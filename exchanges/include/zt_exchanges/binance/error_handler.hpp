// ErrorHandlerBinance: the code table of every Binance market. Binance answers success with the bare data and
// failure with {"code": <integer>, "msg": <text>}; the REST framework's status rules (401, 418 IP ban, 429,
// 503, 504) come first, and a body that is no such record is left to the framework, which makes it a success
// on a 2xx status only.
//
//   ExchangeErrorHandler handler{id, Exchange::BinanceLinear, false, std::make_shared<ErrorHandlerBinance>()};
#pragma once

#include <optional>
#include <string_view>

#include "zt_core/client/error_handler.hpp"
#include "zt_core/client/rest/common.hpp"
#include "zt_core/domain/exchanges/common.hpp"

namespace zt_exchanges::binance::error {

using zt_core::domain::exchanges::common::ExchangeError;

class ErrorHandlerBinance final : public zt_core::client::error_handler::ErrorHandler {
 public:
  // Stateless: any number of requests may call it.
  [[nodiscard]] zt_core::client::error_handler::Verdict check_error(
      const zt_core::client::rest::common::RestResponse& response) const override;

  // The body's verdict alone: nothing for a body that is no error record (left to the status), success for the
  // codes 0 and 200, otherwise the error of the code table (common::binance_family::classify_error).
  [[nodiscard]] static zt_core::client::error_handler::Verdict classify(std::string_view content);
};

}  // namespace zt_exchanges::binance::error
