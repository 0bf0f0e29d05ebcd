// What the spot and the cross-margin clients of the Binance spot instruments have in common, each deriving from
// `ClientBase<Market>` and implementing the order, balance and book operations itself: the refusals of what the
// spot instruments do not offer (under spot's exchange value), the signing key of the account queries, and
// `exchange()`, which is spot's for both (the market's instruments and book are spot's). The connection, the
// instrument list (spot's records by symbol and their unified map) and its look-up are `common::RestClientBase`'s.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/binance/api.hpp"
#include "zt_exchanges/binance/headers_builder.hpp"
#include "zt_exchanges/binance/spot/rest/models.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::binance::spot::rest {

// Binance's own instrument records by symbol ("BTCUSDT").
using InstrumentMap = std::map<std::string, models::SymbolData>;

// What the spot instruments do not offer, refused under spot's exchange value by both markets.
inline constexpr common::Refusals kSpotRefusals{
    {common::Operation::GetOrder, common::kYetToImplement},
    {common::Operation::GetOpenPositions, common::kSpotHasNoPositions},
    {common::Operation::ReplaceOrder, common::kNotSupported},
    {common::Operation::GetFeeRate, common::kYetToImplement},
    {common::Operation::GetAccountInfo, common::kYetToImplement},
    {common::Operation::GetPositionInfo, common::kYetToImplement},
    {common::Operation::GetFundingRate, common::kYetToImplement},
    {common::Operation::PlaceBatchOrder, common::kYetToImplement},
    {common::Operation::CancelBatchOrder, common::kYetToImplement},
    {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
};

template <class Market>
class ClientBase : public common::RestClientBase<Market> {
 protected:
  ClientBase(common::Connection connection, std::shared_ptr<const HeadersBuilderBinance> headers,
             std::string client_id, InstrumentMap symbol_info, common::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
      : common::RestClientBase<Market>{std::move(connection), std::move(client_id), std::move(symbol_info),
                                       std::move(unified_symbol_info), std::move(unread)},
        headers_{std::move(headers)} {}

  // The signed URI of `path` with `params`, "timestamp" and "signature".
  [[nodiscard]] zt_core::Result<zt_core::client::Uri> signed_uri(std::string_view path, common::Params params) const {
    return binance::build_uri(this->connection_.base_url, path, params, headers_->rkey(), true, true);
  }

  std::shared_ptr<const HeadersBuilderBinance> headers_;  // holds the HMAC key of the signed queries
};

}  // namespace zt_exchanges::binance::spot::rest
