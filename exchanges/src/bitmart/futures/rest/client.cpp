// BitMart futures REST client, both markets: the route table, construction and the operations, instantiated
// once for each market.
#include "zt_exchanges/bitmart/futures/rest/client.hpp"

#include "bitmart/futures/rest/requests.hpp"
#include "common/own_list.hpp"
#include "common/rest_client_base_impl.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/excerpt.hpp"
#include "zt_exchanges/bitmart/error_handler.hpp"
#include "zt_exchanges/bitmart/headers_builder.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/paging.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/common/positions.hpp"

namespace zt_exchanges::bitmart::futures::rest {

namespace futures_client {

using enum zt_core::client::rest::common::HTTPMethod;
using common::Route;

constexpr std::string_view kParseOrder = "Unable to parse order: ";
constexpr Route kPlaceOrder{POST, "/contract/private/submit-order", "place_order", kParseOrder};
constexpr Route kCancelOrder{POST, "/contract/private/cancel-order", "cancel_order", kParseOrder};
constexpr Route kCancelAll{POST, "/contract/private/cancel-orders", "cancel_all_orders", kParseOrder};
constexpr Route kOpenOrders{GET, "/contract/private/get-open-orders", "get_open_orders", kParseOrder};
constexpr Route kPositions{GET, "/contract/private/position", "position_information", "Unable to parse positions: "};
// The assets reply; its parse prefix is that of the orders.
constexpr Route kAssets{GET, "/contract/private/assets-detail", "get_account_balance", kParseOrder};
constexpr Route kDepth{GET, "/contract/public/depth", "get_order_book_snapshot", "Unable to parse order book: "};
constexpr std::string_view kContractsPath = "/contract/public/details";

// What names an open order left out of GET /contract/private/get-open-orders.
template <class Kind>
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = Kind::kLogTarget;
  static constexpr std::string_view kIdKey = "order_id";
  static constexpr std::string_view kClientIdKey = "client_order_id";
  static constexpr std::string_view kSymbolKey = "symbol";
};

// The pair as BitMart's contracts name it: base and quote joined ("BTCUSDT", "BTCUSD").
std::string contract_symbol(const entities::CurrencyPair& pair) { return pair.base + pair.quote; }

// The contract list, unsigned; a list whose contracts do not convert is an error and never reaches the cache.
template <class Kind>
asio::awaitable<Result<models::ContractList>> fetch_contracts(common::Connection connection) {
  static constexpr Route kContracts{GET, kContractsPath, "get_symbol_info", Kind::kParseContracts};
  auto list = co_await common::call<models::ContractList>(connection, kContracts, common::Request{"Get Exchange Info"});
  if (!list) co_return zt_core::failed(list);
  if (auto converted = Kind::symbol_info(*list); !converted) co_return zt_core::failed(converted);
  co_return std::move(*list);
}

}  // namespace futures_client

template <class Kind>
auto Client<Kind>::create(RestConfigCachedWithAPIPassphrase config) -> Async<std::shared_ptr<Client>> {
  std::string client_id = config.client_id.value_or(to_string(Kind::kApi));
  auto url = bitmart::base_url(Kind::kApi, config.environment, EndpointKind::Rest);
  if (!url) co_return zt_core::failed(url);
  auto key = get_cache_key(Kind::kApi, config.environment, EndpointKind::Rest, "symbol_info");
  if (!key) co_return zt_core::failed(key);
  auto signer = HeadersBuilderBitmart::create(Kind::kApi, std::move(config.api_key), config.api_secret,
                                              std::move(config.api_passphrase));
  if (!signer) co_return zt_core::failed(signer);
  auto connection = common::connect({.client_id = client_id,
                                     .exchange = Kind::kExchange,
                                     .error_hook = std::make_shared<ErrorHandlerBitmart>(),
                                     .signer = std::move(*signer),
                                     .base_url = std::move(*url),
                                     .log_target = Kind::kLogTarget});
  const auto fetch = [&] { return futures_client::fetch_contracts<Kind>(connection); };
  auto list = co_await common::load_cache_first<models::ContractList>(
      std::move(config.cache), std::move(*key), fetch,
      [](const models::ContractList& contracts) { return contracts.data.symbols.unread.size(); });
  if (!list) co_return zt_core::failed(list);
  auto unified = Kind::symbol_info(*list);
  if (!unified) co_return zt_core::failed(unified);
  InstrumentMap contracts;
  for (auto& record : list->data.symbols.read) {
    std::string symbol = record.symbol;
    contracts.insert_or_assign(std::move(symbol), std::move(record));
  }
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(client_id), std::move(contracts),
                                     std::move(*unified), common::UnreadInstruments{std::move(list->data.symbols.unread)});
}

template <class Kind>
std::optional<double> Client<Kind>::contract_value(const std::string& symbol) const {
  const auto* contract = common::find_instrument(this->symbol_info_, symbol);
  if (contract == nullptr) return std::nullopt;
  return Kind::contract_value(*contract);
}

// ---- orders --------------------------------------------------------------------------------------------------

template <class Kind>
auto Client<Kind>::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  std::string symbol = futures_client::contract_symbol(request.currency_pair);
  const auto* contract = common::find_instrument(this->symbol_info_, symbol);
  if (contract == nullptr) co_return std::unexpected(common::invalid_pair(request.currency_pair));
  const common::Lot volumes{1, contract->min_volume, contract->max_volume};
  auto order = requests::order_body(request, symbol, Kind::contract_value(*contract), volumes, Kind::kExchange);
  if (!order) co_return zt_core::failed(order);
  auto reply = co_await common::call<models::Response<models::CreateOrderResult>>(
      this->connection_, futures_client::kPlaceOrder,
      common::Request{zt_core::text::lazy_debug("Place order for ", request)}.body(common::JsonBody::of(order->body)));
  if (!reply) co_return zt_core::failed(reply);
  co_return models::into_unified(std::move(reply->data), request, std::move(symbol), order->quantity,
                                 Kind::kExchange);
}

template <class Kind>
auto Client<Kind>::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  if (!request.currency_pair) co_return zt_core::fail("Symbol is required!");
  std::string symbol = futures_client::contract_symbol(*request.currency_pair);
  auto body = requests::cancel_body(request.order_id, symbol);
  if (!body) co_return zt_core::failed(body);
  auto reply = co_await common::call<models::Response<models::CancelOrderResult>>(
      this->connection_, futures_client::kCancelOrder,
      common::Request{"Cancel order"}.body(common::JsonBody::of(*body)));
  if (!reply) co_return zt_core::failed(reply);
  co_return models::cancelled(std::move(reply->data), request.order_id, std::move(symbol), Kind::kExchange);
}

template <class Kind>
auto Client<Kind>::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  requests::Body body{{"symbol", zt_core::json::Value{futures_client::contract_symbol(request.currency_pair)}}};
  co_return co_await common::call_unread(this->connection_, futures_client::kCancelAll,
                                         common::Request{"Cancel all order"}.body(common::JsonBody::of(body)));
}

// ---- account -------------------------------------------------------------------------------------------------

template <class Kind>
auto Client<Kind>::get_open_orders(std::optional<CurrencyPair> pair, MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  std::optional<std::string> symbol;
  if (pair) symbol = futures_client::contract_symbol(*pair);
  auto query = requests::open_orders_query(std::move(symbol), extra);
  if (!query) co_return zt_core::failed(query);
  // Read order by order: one that does not read is left out, named, and the others returned; the list is judged
  // whole by what BitMart listed, against the largest page and the limit sent.
  using Listed = common::ListedReply<models::GetOrderResult, futures_client::OpenOrderKeys<Kind>>;
  auto reply = co_await common::call<models::Response<Listed>>(
      this->connection_, futures_client::kOpenOrders, common::Request{"Get open orders"}.query(std::move(*query)));
  if (!reply) co_return zt_core::failed(reply);
  auto whole = common::whole_list(reply->data.elements, requests::kLargestOpenOrderPage, "BitMart's open orders");
  if (!whole) co_return zt_core::failed(whole);
  // A caller's "limit" is a page size, and the route has no next page: an answer that full may leave orders out.
  auto limit = requests::open_orders_limit(extra);
  if (!limit) co_return zt_core::failed(limit);
  constexpr std::string_view kTarget = futures_client::OpenOrderKeys<Kind>::kLogTarget;
  if (auto past = common::orders_past_limit(reply->data.elements, *limit, kTarget, "BitMart's open orders"))
    reply->data.left_out.push_back(std::move(*past));
  std::vector<entities::UnifiedOrder<Records::Query>> orders;
  orders.reserve(reply->data.list.size());
  for (auto& record : reply->data.list) {
    const auto unit = contract_value(record.symbol);
    orders.push_back(models::into_unified(std::move(record), unit, Kind::kExchange));
  }
  co_return entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>{std::move(orders),
                                                                              std::move(reply->data.left_out)};
}

template <class Kind>
auto Client<Kind>::get_open_positions(std::optional<CurrencyPair> pair, MaybeExtra) const
    -> Async<entities::OpenPositionListing> {
  std::optional<std::string> symbol;
  if (pair) symbol = futures_client::contract_symbol(*pair);
  std::string description = "Position information for '" + zt_core::text::debug(symbol) + "'";
  common::Params query;
  if (symbol) query["symbol"] = *symbol;
  const auto convert = [this](const models::PositionResult& record)
      -> zt_core::Result<std::optional<entities::UnifiedPosition>> {
    if (!common::known_position(this->unified_symbol_info_, record.symbol, Kind::kLogTarget)) return std::nullopt;
    const auto* contract = common::find_instrument(this->symbol_info_, record.symbol);
    const auto* info = common::find_instrument(this->unified_symbol_info_, record.symbol);
    if (contract == nullptr || info == nullptr)
      return zt_core::fail("Unable to find symbol info for " + zt_core::text::unquoted_excerpt(record.symbol));
    auto position = models::into_unified(record, info->symbol, Kind::contract_value(*contract), Kind::kExchange);
    if (!position) return zt_core::failed(position);
    return std::move(*position);
  };
  auto reply = co_await common::call<models::Response<zt_core::json::Records<models::PositionResult>>>(
      this->connection_, futures_client::kPositions, common::Request{std::move(description)}.query(std::move(query)));
  if (!reply) co_return zt_core::failed(reply);
  const common::Unconverted skipped{std::string{Kind::kLogTarget}, "Position"};
  co_return common::own_positions(common::PositionsAsked::narrowed(pair),
                                                             std::move(reply->data), skipped,
                                                             futures_client::kPositions.error_prefix,
                                                             &models::PositionResult::symbol, convert);
}

template <class Kind>
auto Client<Kind>::get_account_balance(std::optional<std::vector<std::string>>, MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  // Read asset by asset: one that does not read is left out, named, and the others returned.
  auto reply = co_await common::call<models::Response<zt_core::json::Records<models::GetBalanceResult>>>(
      this->connection_, futures_client::kAssets, common::Request{"Get wallet balance"});
  if (!reply) co_return zt_core::failed(reply);
  co_return models::into_unified(std::move(reply->data), Kind::kExchange,
                                 common::Unconverted{std::string{Kind::kLogTarget}, "Balance"});
}

// ---- market data ---------------------------------------------------------------------------------------------

template <class Kind>
auto Client<Kind>::get_order_book_snapshot(CurrencyPair pair, MaybeExtra extra) const
    -> Async<entities::UnifiedOrderBook> {
  std::optional<std::size_t> levels;
  if (const std::string* limit = common::params::find(extra, "limit")) {
    auto number = common::params::bounded<std::uint16_t>(
        "limit", *limit, 1, 1000, "Invalid limit request params input, only 1 to 1000 are valid!");
    if (!number) co_return zt_core::failed(number);
    levels = *number;
  }
  std::string symbol = futures_client::contract_symbol(pair);
  const auto unit = contract_value(symbol);
  if (!unit) co_return std::unexpected(common::invalid_pair(pair));
  common::Params query{{"symbol", std::move(symbol)}};
  auto reply = co_await common::call<models::Response<models::OrderBookSnapshot>>(
      this->connection_, futures_client::kDepth,
      common::Request{"Order book for '" + pair.to_string() + "'"}.query(std::move(query)));
  if (!reply) co_return zt_core::failed(reply);
  co_return models::into_unified(reply->data, std::move(pair), *unit, levels, Kind::kExchange);
}

}  // namespace zt_exchanges::bitmart::futures::rest

template class zt_exchanges::common::MarketCore<
    zt_exchanges::bitmart::futures::rest::Market<zt_exchanges::bitmart::futures::rest::Linear>>;
template class zt_exchanges::common::MarketCore<
    zt_exchanges::bitmart::futures::rest::Market<zt_exchanges::bitmart::futures::rest::Inverse>>;
template class zt_exchanges::bitmart::futures::rest::Client<zt_exchanges::bitmart::futures::rest::Linear>;
template class zt_exchanges::bitmart::futures::rest::Client<zt_exchanges::bitmart::futures::rest::Inverse>;
