// Paging through Bybit's futures instrument list.
#include "zt_exchanges/bybit/futures_instruments.hpp"

#include <utility>

#include "bybit/market_routes.hpp"
#include "bybit/order_fields.hpp"
#include "bybit/paging.hpp"

namespace zt_exchanges::bybit {

namespace {

using market_routes::kSymbolInfo;
using zt_core::failed;

}  // namespace

zt_core::Result<common::Params> futures_instruments_query(
    std::string_view category, const std::optional<zt_core::domain::exchanges::entities::CurrencyPair>& symbol,
    const common::params::MaybeExtra& params) {
  common::Params query{{"category", std::string{category}}};
  if (symbol) query["symbol"] = symbol->symbol();
  if (auto ok = order_fields::instrument_params(query, params); !ok) return failed(ok);
  return query;
}

asio::awaitable<zt_core::Result<models::GetFuturesSymbolResult>> fetch_futures_instruments(
    common::Connection connection, common::Params query) {
  query.try_emplace("limit", kInstrumentsPageSize);
  co_return co_await paging::instruments<models::GetFuturesSymbolResult, models::GetFuturesSymbolPage>(
      connection, kSymbolInfo, std::move(query));
}

}  // namespace zt_exchanges::bybit
