// The BitMart futures code table: the Binance scheme's.
#include "zt_exchanges/bitmart/error_handler.hpp"

#include "zt_exchanges/common/binance_family.hpp"

namespace zt_exchanges::bitmart::futures::rest::error {

zt_core::client::error_handler::Verdict ErrorHandlerBitmart::check_error(
    const zt_core::client::rest::common::RestResponse& response) const {
  return common::binance_family::classify_error(response.content);
}

}  // namespace zt_exchanges::bitmart::futures::rest::error
