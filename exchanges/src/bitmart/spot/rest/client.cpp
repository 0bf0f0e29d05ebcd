// BitMart spot REST client: the route table, construction and the operations.
#include "zt_exchanges/bitmart/spot/rest/client.hpp"

#include "bitmart/spot/rest/requests.hpp"
#include "common/rest_client_base_impl.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/bitmart/error_handler.hpp"
#include "zt_exchanges/bitmart/headers_builder.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/paging.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::bitmart::spot::rest {

namespace spot_client {

using enum zt_core::client::rest::common::HTTPMethod;
using common::Route;

constexpr std::string_view kParseOrder = "Unable to parse order: ";
constexpr Route kSymbols{GET, "/spot/v1/symbols/details", "get_symbol_info", "Unable to parse symbol info: "};
constexpr Route kPlaceOrder{POST, "/spot/v2/submit_order", "place_order", kParseOrder};
constexpr Route kCancelOrder{POST, "/spot/v3/cancel_order", "cancel_order", kParseOrder};
constexpr Route kCancelAll{POST, "/spot/v4/cancel_all", "cancel_all_orders", kParseOrder};
constexpr Route kOpenOrders{POST, "/spot/v4/query/open-orders", "get_open_orders", kParseOrder};
// The wallet reply; its parse prefix is that of the orders.
constexpr Route kWallet{GET, "/spot/v1/wallet", "get_account_balance", kParseOrder};
constexpr Route kBooks{GET, "/spot/quotation/v3/books", "get_order_book_snapshot", "Unable to parse order book: "};

// What names an open order left out of POST /spot/v4/query/open-orders.
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = rest::kLogTarget;
  static constexpr std::string_view kIdKey = "orderId";
  static constexpr std::string_view kClientIdKey = "clientOrderId";
  static constexpr std::string_view kSymbolKey = "symbol";
};

// The pair as BitMart's spot names it: "BTC_USDT".
std::string pair_symbol(const entities::CurrencyPair& pair) { return pair.symbol_by_exchange(Market::kExchange); }

// The instrument list, unsigned.
asio::awaitable<Result<models::SymbolList>> fetch_symbols(common::Connection connection) {
  co_return co_await common::call<models::SymbolList>(connection, kSymbols, common::Request{"Get Exchange Info"});
}

}  // namespace spot_client

auto Client::create(RestConfigCachedWithAPIPassphrase config) -> asio::awaitable<Result<std::shared_ptr<Client>>> {
  std::string client_id = config.client_id.value_or(to_string(API::Spot));
  auto url = bitmart::base_url(API::Spot, config.environment, EndpointKind::Rest);
  if (!url) co_return zt_core::failed(url);
  auto key = get_cache_key(API::Spot, config.environment, EndpointKind::Rest, "symbol_info");
  if (!key) co_return zt_core::failed(key);
  auto signer = HeadersBuilderBitmart::create(API::Spot, std::move(config.api_key), config.api_secret,
                                              std::move(config.api_passphrase));
  if (!signer) co_return zt_core::failed(signer);
  auto connection = common::connect({.client_id = client_id,
                                     .exchange = Market::kExchange,
                                     .error_hook = std::make_shared<ErrorHandlerBitmart>(),
                                     .signer = std::move(*signer),
                                     .base_url = std::move(*url),
                                     .log_target = kLogTarget});
  const auto fetch = [&] { return spot_client::fetch_symbols(connection); };
  auto list = co_await common::load_cache_first<models::SymbolList>(
      std::move(config.cache), std::move(*key), fetch,
      [](const models::SymbolList& symbols) { return symbols.data.symbols.unread.size(); });
  if (!list) co_return zt_core::failed(list);
  auto unified = models::into_unified(*list);
  if (!unified) co_return zt_core::failed(unified);
  InstrumentMap symbol_info;
  for (auto& record : list->data.symbols.read) {
    std::string symbol = record.symbol;
    symbol_info.insert_or_assign(std::move(symbol), std::move(record));
  }
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(client_id), std::move(symbol_info),
                                     std::move(*unified), common::UnreadInstruments{std::move(list->data.symbols.unread)});
}

// ---- orders --------------------------------------------------------------------------------------------------

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  std::string symbol = spot_client::pair_symbol(request.currency_pair);
  auto body = requests::order_body(request, symbol, symbol_info_);
  if (!body) co_return zt_core::failed(body);
  auto reply = co_await common::call<models::Response<models::CreateOrderResult>>(
      connection_, spot_client::kPlaceOrder,
      common::Request{zt_core::text::lazy_debug("Place order for ", request)}.body(common::JsonBody::of(*body)));
  if (!reply) co_return zt_core::failed(reply);
  co_return models::into_unified(std::move(reply->data), request, std::move(symbol));
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  if (!request.currency_pair) co_return zt_core::fail("Symbol is required!");
  std::string symbol = spot_client::pair_symbol(*request.currency_pair);
  auto body = requests::cancel_body(request.order_id, symbol);
  if (!body) co_return zt_core::failed(body);
  auto reply = co_await common::call<models::Response<models::CancelOrderResult>>(
      connection_, spot_client::kCancelOrder, common::Request{"Cancel order"}.body(common::JsonBody::of(*body)));
  if (!reply) co_return zt_core::failed(reply);
  // BitMart answers a cancel it did not take with result false and the success code.
  if (!reply->data.result)
    co_return zt_core::fail("BitMart did not cancel order " +
                            std::visit([](const auto& id) { return id.value; }, request.order_id) + " of " + symbol);
  co_return models::cancelled(std::move(reply->data), request.order_id, std::move(symbol));
}

auto Client::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  requests::Body body{{"symbol", zt_core::json::Value{spot_client::pair_symbol(request.currency_pair)}}};
  co_return co_await common::call_unread(connection_, spot_client::kCancelAll,
                                         common::Request{"Cancel all order"}.body(common::JsonBody::of(body)));
}

// ---- account -------------------------------------------------------------------------------------------------

auto Client::get_open_orders(std::optional<CurrencyPair> pair, MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  std::optional<std::string> symbol;
  if (pair) symbol = spot_client::pair_symbol(*pair);
  auto body = requests::open_orders_body(std::move(symbol), extra);
  if (!body) co_return zt_core::failed(body);
  // Read order by order: one that does not read is left out, named, and the others returned; the list is judged
  // whole by what BitMart listed, against the largest page and the limit sent.
  using Listed = common::ListedReply<models::GetOrderResult, spot_client::OpenOrderKeys>;
  auto reply = co_await common::call<models::Response<Listed>>(
      connection_, spot_client::kOpenOrders, common::Request{"Get open orders"}.body(common::JsonBody::of(*body)));
  if (!reply) co_return zt_core::failed(reply);
  auto whole = common::whole_list(reply->data.elements, requests::kLargestOpenOrderPage, "BitMart's open orders");
  if (!whole) co_return zt_core::failed(whole);
  // A caller's "limit" is a page size, and the route has no next page: an answer that full may leave orders out.
  auto limit = requests::open_orders_limit(extra);
  if (!limit) co_return zt_core::failed(limit);
  if (auto past = common::orders_past_limit(reply->data.elements, *limit, spot_client::OpenOrderKeys::kLogTarget,
                                            "BitMart's open orders"))
    reply->data.left_out.push_back(std::move(*past));
  std::vector<entities::UnifiedOrder<Records::Query>> orders;
  orders.reserve(reply->data.list.size());
  for (auto& record : reply->data.list) orders.push_back(models::into_unified(std::move(record)));
  co_return entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>{std::move(orders),
                                                                              std::move(reply->data.left_out)};
}

auto Client::get_account_balance(std::optional<std::vector<std::string>>, MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  auto reply = co_await common::call<models::Response<models::WalletResult>>(
      connection_, spot_client::kWallet, common::Request{"Get wallet balance"});
  if (!reply) co_return zt_core::failed(reply);
  co_return models::into_unified(reply->data, common::Unconverted{std::string{kLogTarget}, "Balance"});
}

// ---- market data ---------------------------------------------------------------------------------------------

auto Client::get_order_book_snapshot(CurrencyPair pair, MaybeExtra extra) const -> Async<entities::UnifiedOrderBook> {
  const auto depths = entities::order_book_depth(Market::kExchange);
  const std::string* limit = common::params::find(extra, "limit");
  common::Params query{{"limit", limit ? *limit : std::to_string(depths.empty() ? 50 : depths.back())},
                       {"symbol", spot_client::pair_symbol(pair)}};
  auto reply = co_await common::call<models::Response<models::OrderBookSnapshot>>(
      connection_, spot_client::kBooks,
      common::Request{"Order book for '" + pair.to_string() + "'"}.query(std::move(query)));
  if (!reply) co_return zt_core::failed(reply);
  co_return models::into_unified(reply->data, std::move(pair));
}

}  // namespace zt_exchanges::bitmart::spot::rest

template class zt_exchanges::common::MarketCore<zt_exchanges::bitmart::spot::rest::Market>;
