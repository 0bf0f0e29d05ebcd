// The balance query of a live account: which coin backs trading a pair, and which account Bybit is asked for it.
// The trader's available balance and a follower's equity read the same wallet this way.
//
//   auto [coin, extra] = exchange::wallet_query(pair, Exchange::BybitLinear, unified_margin);
//   auto balances = co_await rest.unified_get_wallet_balance({coin}, std::move(extra));
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "kestrelia/trader/trader.hpp"

namespace kestrelia::trader::exchange {

// The coin whose balance backs trading `symbol` on `exchange` (inverse contracts settle in the base coin,
// everything else in the quote coin) and the parameters the exchange's balance query takes: for Bybit the
// "account_type", "UNIFIED" where spot holdings and a unified margin account's contracts live, "CONTRACT" for
// inverse contracts and the classic account; nullopt for other exchanges.
[[nodiscard]] std::pair<std::string, std::optional<ExtraParams>> wallet_query(const CurrencyPair& symbol,
                                                                              Exchange exchange, bool unified);

}  // namespace kestrelia::trader::exchange
