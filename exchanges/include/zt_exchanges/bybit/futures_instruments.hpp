// The instrument list of a Bybit futures category ("linear", "inverse") from GET /v5/market/instruments-info,
// every page of it. The linear and inverse connectors load their lists with it at construction.
//
//   auto query = bybit::futures_instruments_query("inverse", std::nullopt, std::nullopt);  // category=inverse
//   auto list = co_await bybit::fetch_futures_instruments(connection, std::move(*query));
#pragma once

#include <optional>
#include <string_view>

#include "zt_core/asio.hpp"
#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/bybit/models/futures_symbol.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::bybit {

// The page size of the walk when the query names none: the largest Bybit serves, so the list takes as few
// requests as it can.
inline constexpr std::string_view kInstrumentsPageSize = "1000";

// "category", the pair's "symbol" (base and quote joined), and of `params` only "baseCoin", "cursor" and
// "limit", each sent as written. A "limit" that is not an unsigned 8-bit number from 1 to 50 is refused.
[[nodiscard]] zt_core::Result<common::Params> futures_instruments_query(
    std::string_view category, const std::optional<zt_core::domain::exchanges::entities::CurrencyPair>& symbol,
    const common::params::MaybeExtra& params);

// Every page from the query's "cursor" on (kInstrumentsPageSize a page unless the query names "limit"), merged
// into one list with the first page's category. The cursor alone decides where the list ends; a cursor handed
// back again ends the walk. The first page that fails fails the whole load.
[[nodiscard]] asio::awaitable<zt_core::Result<models::GetFuturesSymbolResult>> fetch_futures_instruments(
    common::Connection connection, common::Params query);

}  // namespace zt_exchanges::bybit
