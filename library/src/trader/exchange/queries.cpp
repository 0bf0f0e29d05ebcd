// The live trader's queries of the account: its open orders and positions, and the available balance of the coin
// a pair settles in.
#include <string>
#include <utility>
#include <vector>

#include "trader/exchange/trader_parts.hpp"
#include "trader/exchange/wallet_query.hpp"

namespace kestrelia::trader {

namespace entities = zt_core::domain::exchanges::entities;

namespace exchange {

std::pair<std::string, std::optional<ExtraParams>> wallet_query(const CurrencyPair& symbol, Exchange exchange,
                                                                bool unified) {
  const bool inverse = entities::is_inverse(exchange);
  std::string coin = inverse ? symbol.base : symbol.quote;
  switch (exchange) {
    case Exchange::BybitSpot:
    case Exchange::BybitLinear:
    case Exchange::BybitOption:
    case Exchange::BybitInverse:
    case Exchange::BybitSpotMargin: {
      // Bybit's v5 balance query knows spot holdings only in the unified account: the classic "SPOT" account
      // type is refused by the spot connector.
      const bool in_unified = unified || entities::is_spot(exchange);
      const std::string account = in_unified ? (inverse ? "CONTRACT" : "UNIFIED") : "CONTRACT";
      ExtraParams extra;
      extra.emplace("account_type", account);
      return {std::move(coin), std::move(extra)};
    }
    default: return {std::move(coin), std::nullopt};
  }
}

}  // namespace exchange

asio::awaitable<Result<UnifiedOpenOrders>> ExchangeTrader::get_open_orders(
    std::optional<CurrencyPair> symbol, std::optional<ExtraParams> extra_params) const {
  co_return exchange::logged(co_await rest_->unified_get_open_orders(std::move(symbol), std::move(extra_params)));
}

asio::awaitable<Result<zt_core::domain::exchanges::entities::OpenPositionListing>> ExchangeTrader::get_open_positions(
    std::optional<CurrencyPair> symbol, std::optional<ExtraParams> extra_params) const {
  co_return exchange::logged(co_await rest_->unified_get_open_positions(std::move(symbol), std::move(extra_params)));
}

asio::awaitable<Result<double>> ExchangeTrader::get_current_available_balance(CurrencyPair symbol) {
  auto [coin, extra] = exchange::wallet_query(symbol, state_.exchange, unified_margin_v1_);
  std::vector<std::string> coins;
  coins.push_back(coin);
  auto balances = co_await rest_->unified_get_wallet_balance(std::move(coins), std::move(extra));
  if (!balances) co_return std::unexpected(balances.error().into_error());
  for (const UnifiedBalance& balance : *balances)
    if (balance.coin == coin) co_return balance.available_balance;
  co_return fail("Failed to fetch " + coin + " balance");
}

}  // namespace kestrelia::trader
