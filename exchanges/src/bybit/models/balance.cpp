// Bybit wallet balances and tickers to unified balances and funding rates.
#include "zt_exchanges/bybit/models/balance.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "zt_core/text/excerpt.hpp"
#include "zt_core/utils/deserializer.hpp"
#include "zt_core/utils/time.hpp"

namespace zt_exchanges::bybit::models {

using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::UnifiedBalance;
using zt_core::domain::exchanges::entities::UnifiedFundingRate;

namespace balance {

// The coin's "bonus" when it is a number (Bybit sends it as text), else 0.
double bonus_of(const GetBalanceData& coin) {
  if (!coin.bonus || coin.bonus->empty()) return 0.0;
  auto value = zt_core::utils::deserializer::parse_f64(*coin.bonus);
  return value && std::isfinite(*value) ? *value : 0.0;
}

// The coin's available balance. Bybit no longer fills "availableToWithdraw" for a unified account (it sends "")
// and documents the available balance instead: walletBalance - totalPositionIM - totalOrderIM - locked - bonus
// in isolated margin, and in cross or portfolio margin the account's "totalAvailableBalance" (USD) turned into the
// coin at its price. The coin's own figure caps the account's: a coin cannot free more than it holds. A number
// Bybit still sends in "availableToWithdraw" is read as it is.
double available_balance(const GetBalanceData& coin, const GetBalanceFullData& account) {
  if (coin.available_to_withdraw) return *coin.available_to_withdraw;
  double available = coin.wallet_balance.value_or(0.0) - coin.total_position_im.value_or(0.0) -
                     coin.total_order_im.value_or(0.0) - coin.locked.value_or(0.0) - bonus_of(coin);
  // The coin's price is its USD value over its equity; the account-wide figure is empty outside cross and
  // portfolio margin.
  const double usd_value = coin.usd_value.value_or(0.0);
  const double equity = coin.equity.value_or(0.0);
  if (account.total_available_balance && usd_value > 0.0 && equity > 0.0 && std::isfinite(usd_value / equity))
    available = std::min(available, *account.total_available_balance / (usd_value / equity));
  return std::isfinite(available) && available > 0.0 ? available : 0.0;
}

}  // namespace balance

UnifiedBalance into_unified(const GetBalanceData& coin, const GetBalanceFullData& account, Exchange exchange) {
  return UnifiedBalance{.exchange = exchange,
                        .coin = coin.coin,
                        .wallet_balance = coin.wallet_balance.value_or(0.0),
                        .available_balance = balance::available_balance(coin, account),
                        .initial_margin = account.total_initial_margin,
                        .margin_balance = account.total_margin_balance,
                        .maintenance_margin = account.total_maintenance_margin};
}

std::vector<UnifiedBalance> into_unified(const GetBalanceFullData& account, Exchange exchange,
                                         const common::Unconverted& unread) {
  std::vector<UnifiedBalance> balances;
  balances.reserve(account.coin.read.size());
  for (const GetBalanceData& coin : unread.read(account.coin))
    balances.push_back(into_unified(coin, account, exchange));
  return balances;
}

std::vector<UnifiedBalance> into_unified(const GetBalanceResult& result, Exchange exchange,
                                         const common::Unconverted& unread) {
  std::vector<UnifiedBalance> balances;
  for (const GetBalanceFullData& account : unread.read(result.list)) {
    auto coins = into_unified(account, exchange, unread);
    balances.insert(balances.end(), std::make_move_iterator(coins.begin()), std::make_move_iterator(coins.end()));
  }
  return balances;
}

zt_core::Result<UnifiedFundingRate> into_unified(const RecentFundingRate& ticker, Exchange exchange,
                                                 const common::SymbolInfoMap& symbols) {
  const auto found = symbols.find(ticker.symbol);
  if (found == symbols.end())
    return zt_core::fail("cannot find symbol info for symbol: " + zt_core::text::unquoted_excerpt(ticker.symbol));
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
