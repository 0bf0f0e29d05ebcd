// Binance's code table, shared by the spot, margin, USD-M, COIN-M and options connectors; the table itself is
// the one of every venue of the Binance request scheme (common/binance_family).
#include "zt_exchanges/binance/error_handler.hpp"

#include "zt_exchanges/common/binance_family.hpp"

namespace zt_exchanges::binance::error {

zt_core::client::error_handler::Verdict ErrorHandlerBinance::check_error(
    const zt_core::client::rest::common::RestResponse& response) const {
  return classify(response.content);
}

ErrorHandlerBinance::ErrorHandlerBinance(zt_core::domain::exchanges::entities::Exchange market)
    : rules_{market == zt_core::domain::exchanges::entities::Exchange::BinanceSpot ||
                     market == zt_core::domain::exchanges::entities::Exchange::BinanceSpotMargin
                 ? &kSpotRules
                 : &kRules} {}

const zt_core::client::error_handler::VenueRules& ErrorHandlerBinance::rules() const noexcept { return *rules_; }

zt_core::client::error_handler::Verdict ErrorHandlerBinance::classify(std::string_view content) {
  return common::binance_family::classify_error(content);
}

}  // namespace zt_exchanges::binance::error
