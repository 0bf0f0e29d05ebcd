// What the OKX spot and spot-margin rows share: the client's construction, which their .cpp files instantiate
// (`template class spot::rest::client::ClientOf<Market>;`), and the sizing of a spot order.
#pragma once

#include "okx/market.hpp"
#include "okx/orders_impl.hpp"
#include "zt_exchanges/okx/spot/rest/client.hpp"

namespace zt_exchanges::okx::spot::rest::client {

// The quantity cut toward zero to a whole number of the instrument's "lotSz", within its "minSz" and "maxLmtSz",
// both included: "The quantity is invalid: …, quantity must be within: …, and: …".
[[nodiscard]] Result<double> base_quantity(double quantity, const okx::models::SymbolInfoResult& instrument);

// What "sz" carries for a spot order: the base quantity. A market buy must be worth at least 1.0 of the quote
// currency at the request's price ("…, in market order the quantity multiply market price must be more than 1.0");
// `in_quote` gives that worth in place of the quantity (a margin market buy's "sz" counts the quote currency),
// the cut quantity at the price cut toward zero to the places of the instrument's "tickSz" (common::quote_amount).
[[nodiscard]] Result<double> spot_order_size(const entities::OrderRequest& request,
                                             const okx::models::SymbolInfoResult& instrument, bool in_quote);

template <class Market>
asio::awaitable<Result<std::shared_ptr<ClientOf<Market>>>> ClientOf<Market>::create(
    RestConfigCachedWithAPIPassphrase config) {
  auto market = okx::connect_market(
      {API::Spot, Market::kExchange, Market::kLogTarget, orders_detail::kOrderCount}, config);
  if (!market) co_return zt_core::failed(market);
  auto instruments = co_await okx::load_spot_instruments(std::move(config.cache), *market);
  if (!instruments) co_return zt_core::failed(instruments);
  co_return std::make_shared<ClientOf>(Private{}, std::move(market->connection), std::move(market->client_id),
                                       std::move(instruments->by_id), std::move(instruments->unified), std::move(instruments->unread));
}

}  // namespace zt_exchanges::okx::spot::rest::client
