// The MEXC futures code table: the Binance scheme's.
#include "zt_exchanges/mexc/error_handler.hpp"

#include "zt_exchanges/common/binance_family.hpp"

namespace zt_exchanges::mexc::error {

zt_core::client::error_handler::Verdict ErrorHandlerMexc::check_error(
    const zt_core::client::rest::common::RestResponse& response) const {
  return common::binance_family::classify_error(response.content);
}

}  // namespace zt_exchanges::mexc::error
