// ErrorHandlerMexc: the code table of the MEXC markets. The spot routes and the futures "/fapi" routes answer as
// Binance does,
// success with the bare data and failure with {"code": <integer>, "msg": <text>}, so the table is the one of the
// Binance request scheme (common::binance_family::classify_error): codes 0 and 200 are successes, a body that
// is no such record is left to the HTTP status.
//
//   ExchangeErrorHandler handler{id, Exchange::MexcLinear, false, std::make_shared<ErrorHandlerMexc>()};
#pragma once

#include "zt_core/client/error_handler.hpp"
#include "zt_core/client/rest/common.hpp"

namespace zt_exchanges::mexc::error {

class ErrorHandlerMexc final : public zt_core::client::error_handler::ErrorHandler {
 public:
  // Stateless: any number of requests may call it.
  [[nodiscard]] zt_core::client::error_handler::Verdict check_error(
      const zt_core::client::rest::common::RestResponse& response) const override;
};

}  // namespace zt_exchanges::mexc::error
