// The bodies of zoomex::rest::Client, for the two market client.cpp files that instantiate it.
#pragma once

#include "common/rest_client_base_impl.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/paging.hpp"
#include "zt_exchanges/zoomex/error_handler.hpp"
#include "zt_exchanges/zoomex/rest_client.hpp"

namespace zt_exchanges::zoomex::rest {

// Zoomex's word for a time in force ("GoodTillCancel", …, the only ones its order routes take), none for UNKNOWN.
inline std::optional<std::string_view> time_in_force_text(entities::TimeInForce time_in_force) {
  switch (time_in_force) {
    case entities::TimeInForce::GTC: return "GoodTillCancel";
    case entities::TimeInForce::IOC: return "ImmediateOrCancel";
    case entities::TimeInForce::FOK: return "FillOrKill";
    case entities::TimeInForce::PostOnly: return "PostOnly";
    default: return std::nullopt;
  }
}

// Zoomex's "order_type": its order routes take only "Limit" and "Market". A maker-only limit order goes as
// "Limit" with the time in force "PostOnly"; stops and block trades have no route here, so they are refused
// before anything is signed.
[[nodiscard]] inline Result<std::string_view> order_type_text(const entities::OrderRequest& request) {
  switch (request.order_type.kind) {
    case entities::OrderTypeKind::Market: return std::string_view{"Market"};
    case entities::OrderTypeKind::Limit:
    case entities::OrderTypeKind::LimitMaker: return std::string_view{"Limit"};
    default:
      return zt_core::fail("Invalid order type: " + request.order_type.debug() +
                           ", Zoomex takes only Limit and Market orders");
  }
}

// Whether the order may only add liquidity: a LimitMaker order, or a limit order flagged post-only.
inline bool is_post_only(const entities::OrderRequest& request) {
  const entities::OrderTypeKind kind = request.order_type.kind;
  return kind == entities::OrderTypeKind::LimitMaker || (request.post_only && kind == entities::OrderTypeKind::Limit);
}

// What names an order left out of GET /private/v1/order/list/{usdt,inverse}.
template <class Market>
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = Market::kLogTarget;
  static constexpr std::string_view kIdKey = "order_id";
  static constexpr std::string_view kClientIdKey = "order_link_id";
  static constexpr std::string_view kSymbolKey = "symbol";
};

template <class Market>
auto Client<Market>::create(RestConfigCachedWithAPI config) -> asio::awaitable<Result<std::shared_ptr<Client>>> {
  std::string client_id = config.client_id.value_or(to_string(Market::kApi));
  auto base_url = zoomex::base_url(Market::kApi, config.environment, EndpointKind::Rest);
  if (!base_url) co_return zt_core::failed(base_url);
  QuerySigner signer{config.api_key, config.recv_window.value_or(kDefaultRecvWindowMs), config.api_secret};
  auto connection = common::connect({
      .client_id = client_id,
      .exchange = Market::kExchange,
      .error_hook = std::make_shared<ErrorHandlerZoomex>(),
      .signer = std::make_shared<HeadersBuilderZoomex>(Market::kApi),
      .base_url = std::move(*base_url),
      .log_target = Market::kLogTarget,
  });
  auto instruments = co_await Market::load_instruments(connection, config);
  if (!instruments) co_return zt_core::failed(instruments);
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(client_id), std::move(signer),
                                     std::move(instruments->by_name), std::move(instruments->unified), std::move(instruments->unread));
}

template <class Market>
Result<zt_core::client::Uri> Client<Market>::signed_uri(std::string_view path, common::Params params) const {
  using zt_core::domain::exchanges::common::ExchangeError;
  using zt_core::domain::exchanges::common::ExchangeErrorKind;
  auto uri = signer_.sign(this->connection_.base_url, path, params);
  if (!uri) return std::unexpected(ExchangeError::of(ExchangeErrorKind::UnviableParameter, uri.error().message()).into_error());
  return uri;
}

template <class Market>
auto Client<Market>::place_order(entities::OrderRequest request) const
    -> Async<entities::UnifiedOrder<typename Records::Create>> {
  auto order = Market::order(request, this->symbol_info_);
  if (!order) co_return zt_core::failed(order);
  auto uri = signed_uri(Market::kRoutes.place.path, std::move(order->query));
  if (!uri) co_return zt_core::failed(uri);
  common::Request sent = common::Request{zt_core::text::lazy_debug("Place order for ", request)}.uri(std::move(*uri));
  if (order->body) sent = std::move(sent).body(common::JsonBody::of(*order->body));
  auto reply = co_await common::call<models::Response<typename Records::Create>>(this->connection_,
                                                                                 Market::kRoutes.place, std::move(sent));
  if (!reply) co_return zt_core::failed(reply);
  co_return models::order_of(std::move(reply->result), Market::kExchange);
}

template <class Market>
auto Client<Market>::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<typename Records::Cancel>> {
  if (!request.currency_pair) co_return zt_core::fail(std::string{Market::kCancelWithoutPair});
  common::Params params{{"symbol", request.currency_pair->symbol()}};
  if (const auto* id = std::get_if<entities::ExchangeOrderId>(&request.order_id))
    params.emplace("order_id", id->value);
  else
    params.emplace("order_link_id", request.order_id.to_string());
  auto uri = signed_uri(Market::kRoutes.cancel.path, std::move(params));
  if (!uri) co_return zt_core::failed(uri);
  common::Request sent = common::Request{"Cancel order"}.uri(std::move(*uri));
  auto reply = co_await common::call<models::Response<typename Records::Cancel>>(
      this->connection_, Market::kRoutes.cancel, std::move(sent));
  if (!reply) co_return zt_core::failed(reply);
  co_return models::cancelled_order(std::move(reply->result), Market::kExchange);
}

// The list is paged: a reply names its page ("current_page", from 1) and the list's last ("last_page"), and the
// walk asks for the next page by number ("page") until the last has come, starting where the caller's "page"
// says. A page named twice fails the list rather than repeat it; a list that moves under the walk is the
// walker's to see (common::walk_pages).
template <class Market>
auto Client<Market>::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<typename Records::Query>>> {
  // Read order by order: one that does not read is left out, named, and the others returned.
  using Query = typename Records::Query;
  using Page = models::Response<models::GetOrderResult<Query, common::ListedReply<Query, OpenOrderKeys<Market>>>>;
  common::Params params;
  if (pair) params.emplace("symbol", pair->symbol());
  for (std::string_view key : kOpenOrderKeys)
    if (const std::string* value = common::params::find(extra, key)) params.emplace(std::string{key}, *value);
  std::optional<std::string> first_page;
  if (const auto it = params.find("page"); it != params.end()) first_page = it->second;
  params.erase("page");
  using Listed = common::ListedReply<Query, OpenOrderKeys<Market>>;
  const auto fetch = [&](const std::optional<std::string>& page) -> asio::awaitable<Result<Page>> {
    // A walk made again starts where the first did.
    if (page)
      params["page"] = *page;
    else
      params.erase("page");
    auto uri = signed_uri(Market::kRoutes.open_orders.path, params);
    if (!uri) co_return zt_core::failed(uri);
    co_return co_await common::call<Page>(this->connection_, Market::kRoutes.open_orders,
                                          common::Request{"Get order"}.uri(std::move(*uri)));
  };
  const auto take = [&](Page page) {
    const std::size_t records = page.result.data.elements;
    const auto current = page.result.current_page;
    const auto last = page.result.last_page;
    const bool more = current && last && *current < *last;
    // The pages are places in a list that moves: a page without its number or its list's last says nothing of
    // where it stands, and the walker takes the walk for not whole.
    return common::Paged<Listed>{std::move(page.result.data),
                                 {.records = records,
                                  .next_cursor = more ? std::to_string(*current + 1) : std::string{},
                                  .pages = last,
                                  .numbered = current.has_value() && last.has_value()}};
  };
  auto walked = co_await common::walk_pages<Listed>(
      common::CursorPager::by_place(common::CursorPager::following_cursors(std::move(first_page))), fetch, take,
      "the open orders");
  if (!walked) co_return zt_core::failed(walked);
  std::vector<entities::LeftOutOrder> left_out = std::move(walked->left_out);
  co_return entities::OpenOrderListing<entities::UnifiedOrder<typename Records::Query>>{
      models::orders_of(std::move(walked->list), Market::kExchange), std::move(left_out)};
}

template <class Market>
auto Client<Market>::get_account_balance(std::optional<std::vector<std::string>>, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  auto uri = signed_uri(Market::kRoutes.balance.path, {});
  if (!uri) co_return zt_core::failed(uri);
  common::Request sent = common::Request{"Get wallet balance"}.uri(std::move(*uri));
  auto reply = co_await common::call<models::Response<models::BalanceMap>>(this->connection_,
                                                                           Market::kRoutes.balance, std::move(sent));
  if (!reply) co_return zt_core::failed(reply);
  // Read coin by coin: one that does not read is left out, named, and the others returned.
  co_return models::balances_of(std::move(reply->result), Market::kExchange,
                                common::Unconverted{std::string{Market::kLogTarget}, "Balance"});
}

template <class Market>
auto Client<Market>::get_symbol_info(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<common::SymbolInfoMap> {
  if constexpr (Market::kAnswersSymbolInfo) {
    co_return co_await common::MarketCore<Market>::get_symbol_info(std::move(pair), std::move(extra));
  } else {
    // The list is fetched and read, so an unreachable or changed venue still shows; there is no unified form
    // of the inverse records yet.
    common::Request sent{"Get order"};
    auto reply = co_await common::call<models::Response<std::vector<typename Market::SymbolRecord>>>(
        this->connection_, Market::kRoutes.symbols, std::move(sent));
    if (!reply) co_return zt_core::failed(reply);
    co_return zt_core::fail("not yet implemented");
  }
}

}  // namespace zt_exchanges::zoomex::rest
