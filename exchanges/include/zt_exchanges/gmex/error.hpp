// ErrorHandlerGmex: GMEX answers every call with the envelope {"code", "message", "data"}, code 0 for success.
// Any other code is GMEX refusing the call (an order not placed, a cancel not done), so it is an error of kind
// Unknown carrying GMEX's code and message; GMEX publishes no code list to classify further. A body that is no
// such envelope is left to the REST framework's status rules.
#pragma once

#include "zt_core/client/error_handler.hpp"

namespace zt_exchanges::gmex::error {

class ErrorHandlerGmex final : public zt_core::client::error_handler::ErrorHandler {
 public:
  [[nodiscard]] zt_core::client::error_handler::Verdict check_error(
      const zt_core::client::rest::common::RestResponse& response) const override;
  // GMEX documents no ban and no told wait: a Retry-After it sends is held at most a minute.
  [[nodiscard]] const zt_core::client::error_handler::VenueRules& rules() const noexcept override;
};

}  // namespace zt_exchanges::gmex::error
