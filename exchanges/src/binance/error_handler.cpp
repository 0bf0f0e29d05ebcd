// Binance's code table, shared by the spot, margin, USD-M, COIN-M and options connectors; the table itself is
// the one of every venue of the Binance request scheme (common/binance_family).
#include "zt_exchanges/binance/error_handler.hpp"

#include "zt_exchanges/common/binance_family.hpp"

namespace zt_exchanges::binance::error {

zt_core::client::error_handler::Verdict ErrorHandlerBinance::check_error(
    const zt_core::client::rest::common::RestResponse& response) const {
  return classify(response.content);
}

zt_core::client::error_handler::Verdict ErrorHandlerBinance::classify(std::string_view content) {
  return common::binance_family::classify_error(content);
}

}  // namespace zt_exchanges::binance::error
