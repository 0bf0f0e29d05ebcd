// ErrorHandlerBitmart: the code table of the BitMart futures markets. Their "/fapi" routes answer as Binance does,
// success with the bare data and failure with {"code": <integer>, "msg": <text>}, so the table is the one of the
// Binance request scheme (common::binance_family::classify_error): codes 0 and 200 are successes (the cancel-all
// answers {"code": 200, "msg": …}), a body that is no such record is left to the HTTP status.
//
//   ExchangeErrorHandler handler{id, Exchange::BitmartLinear, false, std::make_shared<ErrorHandlerBitmart>()};
#pragma once

#include "zt_core/client/error_handler.hpp"
#include "zt_core/client/rest/common.hpp"

namespace zt_exchanges::bitmart::futures::rest::error {

class ErrorHandlerBitmart final : public zt_core::client::error_handler::ErrorHandler {
 public:
  // Stateless: any number of requests may call it.
  [[nodiscard]] zt_core::client::error_handler::Verdict check_error(
      const zt_core::client::rest::common::RestResponse& response) const override;
};

}  // namespace zt_exchanges::bitmart::futures::rest::error
