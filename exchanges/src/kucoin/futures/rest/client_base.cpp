// The contract list both KuCoin futures markets load; the rest of their shared client is client_base_impl.hpp.
#include "kucoin/futures/rest/client_base_impl.hpp"

namespace zt_exchanges::kucoin::futures::rest {

asio::awaitable<zt_core::Result<zt_core::json::Records<models::SymbolInfoResult>>> fetch_contracts(
    const common::Connection& connection) {
  static constexpr common::Route kContracts{routes::GET, "/api/v1/contracts/active", "get_symbol_info",
                                            "Unable to parse symbol info result: "};
  auto reply = co_await common::call<models::Response<zt_core::json::Records<models::SymbolInfoResult>>>(
      connection, kContracts, common::Request{"Get Symbol Info"});
  if (!reply) co_return zt_core::failed(reply);
  co_return std::move(reply->result);
}

}  // namespace zt_exchanges::kucoin::futures::rest
