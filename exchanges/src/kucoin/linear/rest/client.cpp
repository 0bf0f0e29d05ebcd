// KuCoin USDT-margined futures REST client: its construction and its order book; every other operation is the
// futures base's (kucoin/futures/rest/client_base_impl.hpp).
#include "zt_exchanges/kucoin/linear/rest/client.hpp"

#include "kucoin/futures/rest/client_base_impl.hpp"

namespace zt_exchanges::kucoin::linear::rest::client {

namespace models = futures::models;
using zt_core::failed;

namespace {
constexpr common::Route kOrderBook{futures::routes::GET, "/api/v1/level2/snapshot", "get_order_book_snapshot",
                                   "Unable to parse order book: "};
}  // namespace

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPIPassphrase config) {
  auto parts = co_await load(std::move(config));
  if (!parts) co_return failed(parts);
  co_return std::make_shared<Client>(Private{}, std::move(*parts));
}

auto Client::get_order_book_snapshot(entities::CurrencyPair pair, traits::MaybeExtra) const
    -> Async<entities::UnifiedOrderBook> {
  common::Params query{{"symbol", pair.symbol_by_exchange(Market::kExchange)}};
  auto reply = co_await common::call<models::Response<models::OrderBookSnapshot>>(
      connection_, kOrderBook, common::Request{"Order book for '" + pair.symbol("/") + "'"}.query(std::move(query)));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(std::move(reply->result), Market::kExchange, std::move(pair));
}

}  // namespace zt_exchanges::kucoin::linear::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::kucoin::linear::rest::client::Market>;
template class zt_exchanges::kucoin::futures::rest::ClientBase<zt_exchanges::kucoin::linear::rest::client::Market>;
