// The wallet read the Bybit market clients share.
#include "bybit/wallet.hpp"

#include <string>
#include <utility>

#include "zt_exchanges/bybit/models/response.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::bybit::wallet {

asio::awaitable<zt_core::Result<models::GetBalanceResult>> records(const common::Connection& connection,
                                                                  const common::Route& route,
                                                                  zt_core::Result<common::Params> query) {
  if (!query) co_return zt_core::failed(query);
  auto reply = co_await common::call<models::Response<models::GetBalanceResult>>(
      connection, route, common::Request{"Get wallet balance"}.query(std::move(*query)));
  if (!reply) co_return zt_core::failed(reply);
  co_return std::move(reply->result);
}

asio::awaitable<zt_core::Result<std::vector<zt_core::domain::exchanges::entities::UnifiedBalance>>> balances(
    asio::awaitable<zt_core::Result<models::GetBalanceResult>> reading,
    zt_core::domain::exchanges::entities::Exchange exchange, std::string_view log_target) {
  auto wallet = co_await std::move(reading);
  if (!wallet) co_return zt_core::failed(wallet);
  co_return models::into_unified(*wallet, exchange, common::Unconverted{std::string{log_target}, "Coin"});
}

}  // namespace zt_exchanges::bybit::wallet
