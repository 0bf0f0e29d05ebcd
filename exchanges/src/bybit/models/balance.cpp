// Bybit wallet balances and tickers to unified balances and funding rates.
#include "zt_exchanges/bybit/models/balance.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "zt_core/utils/time.hpp"

namespace zt_exchanges::bybit::models {

using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::UnifiedBalance;
using zt_core::domain::exchanges::entities::UnifiedFundingRate;

std::vector<UnifiedBalance> into_unified(const GetBalanceFullData& account, Exchange exchange) {
  std::vector<UnifiedBalance> balances;
  balances.reserve(account.coin.size());
  for (const GetBalanceData& coin : account.coin)
    balances.push_back(UnifiedBalance{.exchange = exchange,
                                      .coin = coin.coin,
                                      .wallet_balance = coin.wallet_balance.value_or(0.0),
                                      .available_balance = coin.available_to_withdraw.value_or(0.0),
                                      .initial_margin = account.total_initial_margin,
                                      .margin_balance = account.total_margin_balance,
                                      .maintenance_margin = account.total_maintenance_margin});
  return balances;
}

std::vector<UnifiedBalance> into_unified(const GetBalanceResult& result, Exchange exchange) {
  std::vector<UnifiedBalance> balances;
  for (const GetBalanceFullData& account : result.list) {
    auto coins = into_unified(account, exchange);
    balances.insert(balances.end(), std::make_move_iterator(coins.begin()), std::make_move_iterator(coins.end()));
  }
  return balances;
}

zt_core::Result<UnifiedFundingRate> into_unified(const RecentFundingRate& ticker, Exchange exchange,
                                                 const common::SymbolInfoMap& symbols) {
  const auto found = symbols.find(ticker.symbol);
  if (found == symbols.end()) return zt_core::fail("cannot find symbol info for symbol: " + ticker.symbol);
  if (ticker.next_funding_time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return zt_core::fail(fmt::format("invalid next funding time {} of {}", ticker.next_funding_time, ticker.symbol));
  auto next = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(ticker.next_funding_time));
  if (!next)
    return zt_core::fail(fmt::format("invalid next funding time of {}: {}", ticker.symbol, next.error().message()));
  return UnifiedFundingRate{.mark_price = ticker.mark_price,
                            .index_price = ticker.index_price,
                            .symbol = found->second.symbol,
                            .funding_rate = ticker.funding_rate,
                            .next_funding_time = *next,
                            .exchange = exchange};
}

}  // namespace zt_exchanges::bybit::models
