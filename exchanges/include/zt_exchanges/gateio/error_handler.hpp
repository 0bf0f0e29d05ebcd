// ErrorHandlerGateIo: the label tables of Gate.io. Gate.io answers success with the bare data and failure with
// {"label": <text>, "message": <text>}; the label picks the error kind and is the error's message (the venue's
// explanation is dropped). A body without label is a success under a 2xx status only; under any other status it
// is left to the REST framework's status rules, so a gateway's page or a 5xx "{}" is never an accepted order.
//
//   ExchangeErrorHandler handler{id, Exchange::GateIoLinear, false,
//                                std::make_shared<ErrorHandlerGateIo>(ErrorHandlerGateIo::Labels::Futures)};
#pragma once

#include "zt_core/client/error_handler.hpp"
#include "zt_core/client/rest/common.hpp"
#include "zt_exchanges/common/error_hook.hpp"

namespace zt_exchanges::gateio {

class ErrorHandlerGateIo final : public zt_core::client::error_handler::ErrorHandler {
 public:
  // The futures markets (linear, inverse) share one table; spot, spot margin and options another.
  enum class Labels : unsigned char { Futures, SpotAndOptions };

  explicit ErrorHandlerGateIo(Labels labels = Labels::Futures);

  // Stateless: any number of requests may call it.
  [[nodiscard]] zt_core::client::error_handler::Verdict check_error(
      const zt_core::client::rest::common::RestResponse& response) const override;
  [[nodiscard]] const zt_core::client::error_handler::VenueRules& rules() const noexcept override {
    return hook_.rules();
  }

 private:
  common::errors::TableErrorHook hook_;
};

}  // namespace zt_exchanges::gateio
