// KuCoin coin-margined futures REST client: its construction; every operation is the futures base's
// (kucoin/futures/rest/client_base_impl.hpp).
#include "zt_exchanges/kucoin/inverse/rest/client.hpp"

#include "kucoin/futures/rest/client_base_impl.hpp"

namespace zt_exchanges::kucoin::inverse::rest::client {

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPIPassphrase config) {
  auto parts = co_await load(std::move(config));
  if (!parts) co_return zt_core::failed(parts);
  co_return std::make_shared<Client>(Private{}, std::move(*parts));
}

}  // namespace zt_exchanges::kucoin::inverse::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::kucoin::inverse::rest::client::Market>;
template class zt_exchanges::kucoin::futures::rest::ClientBase<zt_exchanges::kucoin::inverse::rest::client::Market>;
