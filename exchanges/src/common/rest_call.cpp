// The shared reading of connector replies.
#include "zt_exchanges/common/rest_call.hpp"

#include "zt_core/log.hpp"

namespace zt_exchanges::common {

using zt_core::domain::exchanges::common::ExchangeError;

void log_raw(const ReplySite& site, const zt_core::client::rest::common::RestResponse& response) {
  ZT_LOG_DEBUG(site.log_target, "Raw response from [{}]: {}", site.operation, response.debug());
}

zt_core::Error transport_error(const ExchangeError& error) { return error.into_error(); }

zt_core::Error parse_failure(const ReplySite& site, const zt_core::json::Error& error) {
  return ExchangeError::parsing(std::string{site.parse_prefix} +
                                zt_core::domain::exchanges::common::json_error_debug(error))
      .into_error();
}

zt_core::Result<void> expect_sent(const ReplySite& site, const RestResult& sent) {
  if (!sent) return std::unexpected(transport_error(sent.error()));
  log_raw(site, *sent);
  return {};
}

}  // namespace zt_exchanges::common
