// The error handler of the Bybit spot and spot-margin clients. It reads only the body: Bybit's code and text
// ("retCode"/"retMsg", or the older "ret_code"/"ret_msg" and "code"/"msg"), code 0 being a success. No code is
// singled out — every other code is Unknown with Bybit's code and text — and the status and headers are left
// to the common status rules, so a rate-limit reset header plays no part here.
//
//   ExchangeErrorHandler handler{id, Exchange::BybitSpot, false, std::make_shared<spot::rest::ErrorHandlerBybit>()};
#pragma once

#include <optional>
#include <string_view>

#include "zt_core/client/error_handler.hpp"
#include "zt_core/client/rest/common.hpp"
#include "zt_core/domain/exchanges/common.hpp"

namespace zt_exchanges::bybit::spot::rest::error {

using zt_core::domain::exchanges::common::ExchangeError;

class ErrorHandlerBybit final : public zt_core::client::error_handler::ErrorHandler {
 public:
  // Stateless: any number of requests may call it at once.
  [[nodiscard]] zt_core::client::error_handler::Verdict check_error(
      const zt_core::client::rest::common::RestResponse& response) const override;
  // Bybit's, as every Bybit hook's (bybit::error::kRules).
  [[nodiscard]] const zt_core::client::error_handler::VenueRules& rules() const noexcept override;

  // Nothing for code 0; Unknown with the code and text for any other code; a ParsingError
  // "Unable to parse response.content: <reader error>\n<content>" for a body that is not Bybit's code and text.
  [[nodiscard]] static std::optional<ExchangeError> classify(std::string_view content);
};

}  // namespace zt_exchanges::bybit::spot::rest::error
