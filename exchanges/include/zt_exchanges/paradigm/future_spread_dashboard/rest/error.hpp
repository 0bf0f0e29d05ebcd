// ErrorHandlerParadigm: Paradigm's error bodies carry no code worth a table, so the hook claims no body. The REST
// framework then settles every reply by its status: a failure status is an error with the body as its message,
// and only a 2xx reply reaches the operation's reader.
#pragma once

#include "zt_core/client/error_handler.hpp"

namespace zt_exchanges::paradigm::future_spread_dashboard::rest::error {

class ErrorHandlerParadigm final : public zt_core::client::error_handler::ErrorHandler {
 public:
  [[nodiscard]] zt_core::client::error_handler::Verdict check_error(
      const zt_core::client::rest::common::RestResponse&) const override {
    return zt_core::client::error_handler::Verdict::not_mine();
  }
  // Paradigm documents no ban and no told wait: a Retry-After it sends is held at most a minute.
  [[nodiscard]] const zt_core::client::error_handler::VenueRules& rules() const noexcept override {
    static constexpr zt_core::client::error_handler::VenueRules kRules{.venue = "Paradigm",
                                                                       .longest_wait = std::chrono::minutes{1}};
    return kRules;
  }
};

}  // namespace zt_exchanges::paradigm::future_spread_dashboard::rest::error
