// GET /v5/account/wallet-balance as the Bybit linear, inverse and option clients read it: the reply's result as
// Bybit lists it (a listener's read-back converts it itself) and its coins as unified balances for a user's own
// call, a coin that does not read warned of at every call.
//
//   return wallet::balances(wallet_records(std::move(coins), std::move(extra)), kExchange, kLogTarget);
#pragma once

#include <string_view>
#include <vector>

#include "zt_core/asio.hpp"
#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/bybit/models/balance.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::bybit::wallet {

// The wallet of `query` (a query that did not build fails the read before anything is sent).
[[nodiscard]] asio::awaitable<zt_core::Result<models::GetBalanceResult>> records(
    const common::Connection& connection, const common::Route& route, zt_core::Result<common::Params> query);

// Every coin of `reading`'s accounts as a balance of `exchange`.
[[nodiscard]] asio::awaitable<zt_core::Result<std::vector<zt_core::domain::exchanges::entities::UnifiedBalance>>>
balances(asio::awaitable<zt_core::Result<models::GetBalanceResult>> reading,
         zt_core::domain::exchanges::entities::Exchange exchange, std::string_view log_target);

}  // namespace zt_exchanges::bybit::wallet
