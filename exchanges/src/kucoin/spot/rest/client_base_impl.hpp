// The members of `kucoin::spot::rest::ClientBase` and the routes both KuCoin spot markets call. A market client's
// .cpp includes this and instantiates its base once (`template class spot::rest::ClientBase<Market>;`).
#pragma once

#include <iterator>

#include "common/rest_client_base_impl.hpp"
#include "kucoin/numbered_pages.hpp"
#include "kucoin/spot/rest/requests.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/common/unconverted.hpp"
#include "zt_exchanges/kucoin/api.hpp"
#include "zt_exchanges/kucoin/error_handler.hpp"
#include "zt_exchanges/kucoin/headers_builder.hpp"
#include "zt_exchanges/kucoin/spot/rest/client_base.hpp"

namespace zt_exchanges::kucoin::spot::rest {

namespace routes {
using enum zt_core::client::rest::common::HTTPMethod;
using common::Route;

inline constexpr std::string_view kParseCancel = "Unable to parse cancel order: ";

inline constexpr Route kCancelById{DELETE, "/api/v1/orders/{id}", "cancel_order", kParseCancel};
inline constexpr Route kCancelByClientId{DELETE, "/api/v1/order/client-order/{id}", "cancel_order", kParseCancel};
inline constexpr Route kCancelAll{DELETE, "/api/v1/orders", "cancel_all_orders", ""};
inline constexpr Route kOpenOrders{GET, "/api/v1/orders", "get_open_orders", "Unable to parse order: "};
// The largest page of the order list: KuCoin spot API, "Pagination" (pageSize 10 to 500).
inline constexpr std::string_view kOpenOrdersPageSize = "500";
inline constexpr Route kBalance{GET, "/api/v1/accounts", "get_account_balance", "Unable to parse balance: "};
inline constexpr Route kOrderBook{GET, "/api/v3/market/orderbook/level2", "get_order_book_snapshot",
                                  "Unable to parse order book: "};
}  // namespace routes

template <class Market>
auto ClientBase<Market>::load(RestConfigCachedWithAPIPassphrase config) -> asio::awaitable<zt_core::Result<Parts>> {
  namespace km = models;
  // Both markets trade the spot instruments on the spot host, under spot's default client id.
  std::string client_id = config.client_id.value_or(to_string(API::Spot));
  auto connection = common::connect({
      .client_id = client_id,
      .exchange = Market::kExchange,
      .error_hook = Market::kExchange == zt_core::domain::exchanges::entities::Exchange::KucoinSpotMargin
                        ? make_margin_error_hook()
                        : make_error_hook(),
      .signer = std::make_shared<HeadersBuilderKucoin>(API::Spot, std::move(config.api_key), config.api_secret,
                                                       std::move(config.api_passphrase)),
      .base_url = std::string{kucoin::base_url(API::Spot, config.environment, EndpointKind::Rest)},
      .log_target = Market::kLogTarget,
  });
  const auto fetch = [&]() -> asio::awaitable<zt_core::Result<zt_core::json::Records<km::SymbolInfoResult>>> {
    auto list = co_await fetch_symbol_list(connection);
    if (!list) co_return zt_core::failed(list);
    co_return std::move(list->result);
  };
  const auto symbol_of = [](const km::SymbolInfoResult& record) { return record.symbol; };
  const auto convert_one = [](const km::SymbolInfoResult& record) {
    return km::symbol_into_unified(record, Market::kExchange);
  };
  // The exchange key is shared by spot and spot margin; the loader qualifies it with the market, so neither
  // market's records are stamped with the other's exchange value.
  auto instruments = co_await common::load_instruments_fetch_first<km::SymbolInfoResult>(
      std::move(config.cache), get_cache_key(API::Spot, config.environment, EndpointKind::Rest, "symbol_info"),
      Market::kExchange, fetch, symbol_of, convert_one);
  if (!instruments) co_return zt_core::failed(instruments);
  co_return Parts{std::move(connection), std::move(client_id), std::move(instruments->by_symbol),
                  std::move(instruments->unified), std::move(instruments->unread)};
}

template <class Market>
auto ClientBase<Market>::get_symbol_info(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<common::SymbolInfoMap> {
  if (!pair) co_return this->unified_symbol_info_;
  std::string symbol = pair->symbol_by_exchange(Market::kExchange);
  const auto found = this->unified_symbol_info_.find(symbol);
  if (found == this->unified_symbol_info_.end()) {
    if (auto listed = this->check_listed(*pair, std::nullopt); !listed) co_return zt_core::failed(listed);
    co_return zt_core::fail("Unable to find symbol info for " + pair->symbol());
  }
  co_return common::SymbolInfoMap{{std::move(symbol), found->second}};
}

template <class Market>
auto ClientBase<Market>::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  common::Params query{{"symbol", request.currency_pair.symbol_by_exchange(Market::kExchange)}};
  if (!Market::kTradeType.empty()) query["tradeType"] = std::string{Market::kTradeType};
  if (const std::string* trade_type = common::params::find(request.extra_params, "tradeType"))
    query["tradeType"] = *trade_type;
  co_return co_await common::call_unread(this->connection_, routes::kCancelAll,
                                         common::Request{"Cancel all order"}.query(std::move(query)));
}

template <class Market>
auto ClientBase<Market>::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<models::GetOrderResult>>> {
  using Page = models::GetOrderResultData;
  const common::Params query = client::requests::open_orders_query(pair, extra, Market::kTradeType);
  auto orders = co_await list_numbered_pages<models::Response<Page>>(
      this->connection_, routes::kOpenOrders, "Get all open order", query, routes::kOpenOrdersPageSize);
  if (!orders) co_return zt_core::failed(orders);
  std::vector<entities::LeftOutOrder> left_out = std::move(orders->items.left_out);
  co_return entities::OpenOrderListing<entities::UnifiedOrder<models::GetOrderResult>>{
      models::into_unified(std::move(*orders), Market::kExchange), std::move(left_out)};
}

template <class Market>
auto ClientBase<Market>::get_account_balance(std::optional<std::vector<std::string>> coins, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  const std::string account_type{Market::kAccountType};
  std::vector<common::Params> queries;
  if (!coins) {
    queries.push_back({{"type", account_type}});
  } else {
    for (std::string& coin : *coins) queries.push_back({{"currency", std::move(coin)}, {"type", account_type}});
  }
  std::vector<entities::UnifiedBalance> balances;
  // Read account by account: one that does not read is left out, named by its currency and field, and the
  // others listed.
  const common::Unconverted skipped{std::string{Market::kLogTarget}, "Balance"};
  for (common::Params& query : queries) {
    auto asking = common::call<models::Resp<zt_core::json::Records<models::GetBalanceResult>>>(  // GCC 12: named
        this->connection_, routes::kBalance, common::Request{"Get Balance"}.query(std::move(query)));
    auto reply = co_await std::move(asking);
    if (!reply) co_return zt_core::failed(reply);
    auto some = models::into_unified(skipped.read(std::move(reply->result)), Market::kExchange);
    std::move(some.begin(), some.end(), std::back_inserter(balances));
  }
  co_return balances;
}

template <class Market>
auto ClientBase<Market>::balance_records() const -> Async<zt_core::json::Records<models::GetBalanceResult>> {
  common::Params query;
  query.emplace("type", std::string{Market::kAccountType});
  auto reply = co_await common::call<models::Resp<zt_core::json::Records<models::GetBalanceResult>>>(
      this->connection_, routes::kBalance, common::Request{"Get Balance"}.query(std::move(query)));
  if (!reply) co_return zt_core::failed(reply);
  co_return std::move(reply->result);
}

template <class Market>
auto ClientBase<Market>::get_order_book_snapshot(entities::CurrencyPair pair, traits::MaybeExtra) const
    -> Async<entities::UnifiedOrderBook> {
  common::Params query{{"symbol", pair.symbol_by_exchange(Market::kExchange)}};
  auto reply = co_await common::call<models::Resp<models::OrderBookSnapshot>>(
      this->connection_, routes::kOrderBook,
      common::Request{"Order book for '" + pair.symbol("/") + "'"}.query(std::move(query)));
  if (!reply) co_return zt_core::failed(reply);
  co_return models::into_unified(std::move(reply->result), Market::kExchange, std::move(pair));
}

template <class Market>
auto ClientBase<Market>::send_cancel(const entities::OrderId& id) const -> Async<std::string> {
  const auto* client_id = std::get_if<entities::ClientOrderId>(&id);
  const common::Route& route = client_id ? routes::kCancelByClientId : routes::kCancelById;
  std::string segment = client_id ? client_id->value : std::get<entities::ExchangeOrderId>(id).value;
  auto sent = co_await common::send(this->connection_, route,
                                    common::Request{"Cancel order"}.segment("id", std::move(segment)));
  if (!sent) co_return std::unexpected(common::transport_error(sent.error()));
  common::log_raw(common::site_of(this->connection_, route), *sent);
  co_return std::move(sent->content);
}

template <class Market>
zt_core::Error ClientBase<Market>::cancel_parse_failure(const zt_core::json::Error& error) const {
  return common::parse_failure(common::site_of(this->connection_, routes::kCancelById), error);
}

}  // namespace zt_exchanges::kucoin::spot::rest
