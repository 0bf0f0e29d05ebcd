// ErrorHandlerBitmart: the code table of every BitMart market. BitMart answers in one envelope, {"code",
// "message", "trace", "data"}, success with code 1000 and failure with another code and BitMart's text (mostly
// under a 4xx status, some under 200); a body of another shape is left to the HTTP status.
//
//   ExchangeErrorHandler handler{id, Exchange::BitmartLinear, false, std::make_shared<ErrorHandlerBitmart>()};
#pragma once

#include "zt_core/client/error_handler.hpp"
#include "zt_core/client/rest/common.hpp"

namespace zt_exchanges::bitmart {

class ErrorHandlerBitmart final : public zt_core::client::error_handler::ErrorHandler {
 public:
  // Stateless: any number of requests may call it.
  [[nodiscard]] zt_core::client::error_handler::Verdict check_error(
      const zt_core::client::rest::common::RestResponse& response) const override;
  [[nodiscard]] const zt_core::client::error_handler::VenueRules& rules() const noexcept override;
};

}  // namespace zt_exchanges::bitmart
