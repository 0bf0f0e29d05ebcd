// GET /v5/position/list as the Bybit linear, inverse and option clients answer a user's own call: the records read
// record by record, each converted to a unified position of the client's market, a record of an instrument the
// client has not loaded or that does not read left out with a warning at every call; with a pair, whose reply is
// that symbol's records alone, a record left out fails the call.
//
//   co_return co_await positions::own(open_position_records(pair, extra), pair, kExchange, unified_symbol_info_,
//                                     kLogTarget);
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "zt_core/asio.hpp"
#include "zt_core/domain/exchanges/entities/open_positions.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/bybit/models/position.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::bybit::positions {

// `symbols` is the client's own map, which outlives the call.
[[nodiscard]] asio::awaitable<zt_core::Result<zt_core::domain::exchanges::entities::OpenPositionListing>>
own(asio::awaitable<zt_core::Result<zt_core::json::Records<models::PositionInfo>>> reading,
    std::optional<zt_core::domain::exchanges::entities::CurrencyPair> pair,
    zt_core::domain::exchanges::entities::Exchange exchange, const common::SymbolInfoMap& symbols,
    std::string_view log_target);

}  // namespace zt_exchanges::bybit::positions
