// The per-exchange error hook: reads the exchange's error envelope out of a response that no common HTTP-status
// rule has settled (2xx included) and says whether it is a success.
#pragma once

#include <optional>

#include "zt_core/client/rest/common.hpp"
#include "zt_core/domain/exchanges/common.hpp"

namespace zt_core::client::error_handler {

class ErrorHandler {
 public:
  virtual ~ErrorHandler() = default;
  // nullopt for a success. Must recognise a success body: every status the common rules leave reaches it.
  [[nodiscard]] virtual std::optional<domain::exchanges::common::ExchangeError> check_error(
      const rest::common::RestResponse& response) const = 0;
};

}  // namespace zt_core::client::error_handler
