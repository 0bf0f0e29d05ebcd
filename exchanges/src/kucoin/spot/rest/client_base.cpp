// The symbol list both KuCoin spot markets load; the rest of their shared client is client_base_impl.hpp.
#include "kucoin/spot/rest/client_base_impl.hpp"

namespace zt_exchanges::kucoin::spot::rest {

asio::awaitable<zt_core::Result<models::Response<zt_core::json::Records<models::SymbolInfoResult>>>> fetch_symbol_list(
    const common::Connection& connection) {
  static constexpr common::Route kSymbolInfo{routes::GET, "/api/v2/symbols", "get_symbol_info",
                                             "Unable to parse symbol info result: "};
  co_return co_await common::call<models::Response<zt_core::json::Records<models::SymbolInfoResult>>>(
      connection, kSymbolInfo, common::Request{"Get Symbol Info"});
}

}  // namespace zt_exchanges::kucoin::spot::rest
