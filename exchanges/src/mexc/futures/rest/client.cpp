// MEXC futures REST client, both markets, on MEXC's contract API: the route table, the contract load and the
// operations. Order bodies and their checks are in requests.cpp, reply conversions in models.cpp.
#include "zt_exchanges/mexc/futures/rest/client.hpp"

#include <iterator>
#include <variant>

#include "common/own_list.hpp"
#include "common/rest_client_base_impl.hpp"
#include "requests.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/excerpt.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/paging.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/common/positions.hpp"
#include "zt_exchanges/mexc/error_handler.hpp"
#include "zt_exchanges/mexc/headers_builder.hpp"

namespace zt_exchanges::mexc::futures::rest {

namespace {

using common::Request;
using common::Route;
using zt_core::failed;
using zt_core::json::Value;
using enum zt_core::client::rest::common::HTTPMethod;

// MEXC contract API, https://contract.mexc.com: the private routes sign their query (GET) or JSON body (POST).
constexpr std::string_view kParseOrder = "Unable to parse order: ";
constexpr Route kContracts{GET, "/api/v1/contract/detail", "get_symbol_info", "Unable to parse symbol info: "};
constexpr Route kSubmit{POST, "/api/v1/private/order/submit", "place_order", kParseOrder};
constexpr Route kCancel{POST, "/api/v1/private/order/cancel", "cancel_order", kParseOrder};
constexpr Route kCancelExternal{POST, "/api/v1/private/order/cancel_with_external", "cancel_order", kParseOrder};
constexpr Route kCancelAll{POST, "/api/v1/private/order/cancel_all", "cancel_all_orders", kParseOrder};
constexpr Route kOpenOrders{GET, "/api/v1/private/order/list/open_orders", "get_open_orders", kParseOrder};
constexpr Route kOpenOrdersOf{GET, "/api/v1/private/order/list/open_orders/{symbol}", "get_open_orders",
                              kParseOrder};
constexpr Route kPositions{GET, "/api/v1/private/position/open_positions", "position_information",
                           "Unable to parse positions: "};
constexpr Route kAssets{GET, "/api/v1/private/account/assets", "get_account_balance", kParseOrder};
constexpr Route kDepth{GET, "/api/v1/contract/depth/{symbol}", "get_order_book_snapshot",
                       "Unable to parse order book: "};

// MEXC's largest open-order page: "page_size" default 20, maximum 100.
constexpr std::uint64_t kOrderPage = 100;

// What names an open order left out of GET /api/v1/private/order/list/open_orders.
template <class Kind>
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = Kind::kLogTarget;
  static constexpr std::string_view kIdKey = "orderId";
  static constexpr std::string_view kClientIdKey = "externalOid";
  static constexpr std::string_view kSymbolKey = "symbol";
};

// Read order by order: one that does not read is left out, named, and counts in its page.
template <class Kind>
using OpenOrders = models::Envelope<common::ListedReply<models::GetOrderResult, OpenOrderKeys<Kind>>>;

// The contract list, unsigned; a list MEXC marks as failed is an error and never reaches the cache.
asio::awaitable<Result<models::ContractList>> fetch_contracts(const common::Connection& connection) {
  auto list = co_await common::call<models::ContractList>(connection, kContracts, Request{"Get Exchange Info"});
  if (!list) co_return failed(list);
  if (auto accepted = models::check_envelope(*list); !accepted) co_return failed(accepted);
  co_return std::move(*list);
}

}  // namespace

template <class Kind>
auto Client<Kind>::create(RestConfigCachedWithAPI config) -> Async<std::shared_ptr<Client>> {
  std::string client_id = config.client_id.value_or(to_string(Kind::kApi));
  auto url = mexc::base_url(Kind::kApi, config.environment, EndpointKind::Rest);
  if (!url) co_return failed(url);
  auto key = get_cache_key(Kind::kApi, config.environment, EndpointKind::Rest, "symbol_info");
  if (!key) co_return failed(key);
  auto connection = common::connect(
      {.client_id = client_id,
       .exchange = Kind::kExchange,
       .error_hook = std::make_shared<error::ErrorHandlerMexcFutures>(),
       .signer = std::make_shared<HeadersBuilderMexcFutures>(std::move(config.api_key), config.api_secret),
       .base_url = std::move(*url),
       .log_target = Kind::kLogTarget});
  const auto fetch = [&] { return fetch_contracts(connection); };
  auto list = co_await common::load_cache_first<models::ContractList>(
      std::move(config.cache), std::move(*key), fetch,
      [](const models::ContractList& contracts) { return contracts.data.unread.size(); });
  if (!list) co_return failed(list);
  auto unified = Kind::symbol_info(*list);
  if (!unified) co_return failed(unified);
  InstrumentMap contracts;
  for (models::SymbolInfoResult& record : list->data.read) {
    std::string symbol = record.symbol;
    contracts.insert_or_assign(std::move(symbol), std::move(record));
  }
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(client_id), std::move(contracts),
                                     std::move(*unified), common::UnreadInstruments{std::move(list->data.unread)});
}

template <class Kind>
std::string Client<Kind>::contract_symbol(const entities::CurrencyPair& pair) const {
  const models::SymbolInfoResult* contract = requests::find_contract(this->symbol_info_, pair);
  return contract ? contract->symbol : pair.symbol_by_exchange(Kind::kExchange);
}

template <class Kind>
std::optional<double> Client<Kind>::unit_of(const std::string& symbol) const {
  const auto* contract = common::find_instrument(this->symbol_info_, symbol);
  if (contract == nullptr) return std::nullopt;
  return Kind::unit(*contract);
}

// ---- orders --------------------------------------------------------------------------------------------------

template <class Kind>
auto Client<Kind>::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  auto submission = requests::submit(request, this->symbol_info_, &Kind::unit, Kind::kExchange);
  if (!submission) co_return failed(submission);
  auto reply = co_await common::call<models::CreateOrderResult>(
      this->connection_, kSubmit,
      Request{zt_core::text::lazy_debug("Place order for ", request)}.body(common::JsonBody::of(submission->body)));
  if (!reply) co_return failed(reply);
  entities::UnifiedOrder<Records::Create> order = std::move(submission->order);
  order.exchange_order_id = entities::ExchangeOrderId{std::to_string(reply->data)};
  order.orig = std::move(*reply);
  co_return order;
}

template <class Kind>
auto Client<Kind>::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  if (!request.currency_pair) co_return zt_core::fail("Symbol is required!");
  std::string symbol = contract_symbol(*request.currency_pair);
  if (const auto* client_id = std::get_if<entities::ClientOrderId>(&request.order_id)) {
    const Value body = Value::object({{"externalOid", client_id->value}, {"symbol", symbol}});
    auto reply = co_await common::call<models::Acknowledgement>(
        this->connection_, kCancelExternal, Request{"Cancel order"}.body(common::JsonBody::of(body)));
    if (!reply) co_return failed(reply);
    entities::UnifiedOrder<Records::Cancel> order;
    order.client_order_id = *client_id;
    order.symbol = std::move(symbol);
    order.exchange = Kind::kExchange;
    order.orig.external_oid = client_id->value;
    co_return order;
  }
  auto id = requests::order_id_of(std::get<entities::ExchangeOrderId>(request.order_id).value);
  if (!id) co_return failed(id);
  auto reply = co_await common::call<models::Envelope<std::vector<models::CancelOrderResult>>>(
      this->connection_, kCancel, Request{"Cancel order"}.body(requests::cancel_body(*id)));
  if (!reply) co_return failed(reply);
  co_return models::cancel_into_unified(std::move(reply->data), *id, std::move(symbol), Kind::kExchange);
}

template <class Kind>
auto Client<Kind>::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  const Value body = Value::object({{"symbol", contract_symbol(request.currency_pair)}});
  co_return co_await common::call_unread(this->connection_, kCancelAll,
                                         Request{"Cancel all order"}.body(common::JsonBody::of(body)));
}

// ---- account -------------------------------------------------------------------------------------------------

template <class Kind>
auto Client<Kind>::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  std::optional<std::string> symbol;
  if (pair) symbol = contract_symbol(*pair);
  using Page = OpenOrders<Kind>;
  using Listed = common::ListedReply<models::GetOrderResult, OpenOrderKeys<Kind>>;
  // The page number is the walk's cursor: a page shorter than the page size is the last, judged by what MEXC
  // listed on it, those left out too. The pages are places in a list that moves and tell no total, so the walker
  // checks the walk against a second.
  std::uint64_t asked = 1;  // the number of the page last asked for
  const auto fetch = [&](const std::optional<std::string>& page) -> Async<Page> {
    asked = page ? std::stoull(*page) : 1;
    common::Params query{{"page_num", std::to_string(asked)}, {"page_size", std::to_string(kOrderPage)}};
    Request request = Request{"Get open orders"}.query(std::move(query));
    if (!symbol) co_return co_await common::call<Page>(this->connection_, kOpenOrders, std::move(request));
    co_return co_await common::call<Page>(this->connection_, kOpenOrdersOf,
                                          std::move(request).segment("symbol", *symbol));
  };
  const auto take = [&](Page page) {
    const std::size_t listed = page.data.elements;
    return common::Paged<Listed>{std::move(page.data), {.records = listed, .next_cursor = std::to_string(asked + 1)}};
  };
  auto records = co_await common::walk_pages<Listed>(
      common::CursorPager::by_place(common::CursorPager{std::nullopt, kOrderPage}), fetch, take, "the open orders");
  if (!records) co_return failed(records);
  // An order that reads and does not convert (a contract listed since the client was built) is left out too.
  co_return common::converted_orders<entities::UnifiedOrder<Records::Query>>(
      std::move(*records), Kind::kLogTarget,
      [](const models::GetOrderResult& record) { return std::pair{std::to_string(record.order_id), record.symbol}; },
      [this](models::GetOrderResult record) {
        const std::optional<double> unit = unit_of(record.symbol);
        return models::into_unified(std::move(record), unit, Kind::kExchange);
      });
}

template <class Kind>
auto Client<Kind>::position_information(std::optional<std::string> symbol) const
    -> Async<zt_core::json::Records<models::PositionData>> {
  std::string description = "Position information for '" + zt_core::text::debug(symbol) + "'";
  common::Params query;
  if (symbol) query["symbol"] = std::move(*symbol);
  auto reply = co_await common::call<models::Envelope<zt_core::json::Records<models::PositionData>>>(
      this->connection_, kPositions, Request{std::move(description)}.query(std::move(query)));
  if (!reply) co_return failed(reply);
  co_return std::move(reply->data);
}

template <class Kind>
auto Client<Kind>::get_open_positions(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<entities::OpenPositionListing> {
  const auto convert = [this](const models::PositionData& record)
      -> zt_core::Result<std::optional<entities::UnifiedPosition>> {
    if (!common::known_position(this->unified_symbol_info_, record.symbol, Kind::kLogTarget)) return std::nullopt;
    const std::optional<double> unit = unit_of(record.symbol);
    if (!unit) return zt_core::fail("Symbol " + zt_core::text::unquoted_excerpt(record.symbol) + " not found");
    auto position = models::into_unified(record, *unit, this->unified_symbol_info_, Kind::kExchange);
    if (!position) return failed(position);
    return std::move(*position);
  };
  std::optional<std::string> symbol;
  if (pair) symbol = contract_symbol(*pair);
  auto records = co_await position_information(std::move(symbol));
  if (!records) co_return failed(records);
  const common::Unconverted skipped{std::string{Kind::kLogTarget}, "Position"};
  co_return common::own_positions(common::PositionsAsked::narrowed(pair),
                                                             std::move(*records), skipped, kPositions.error_prefix,
                                                             &models::PositionData::symbol, convert);
}

template <class Kind>
auto Client<Kind>::get_account_balance(std::optional<std::vector<std::string>>, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  // Read currency by currency: one that does not read is left out, named with its field, and the others listed.
  auto reply = co_await common::call<models::Envelope<zt_core::json::Records<models::AssetData>>>(
      this->connection_, kAssets, Request{"Get wallet balance"});
  if (!reply) co_return failed(reply);
  const common::Unconverted skipped{std::string{Kind::kLogTarget}, "Balance"};
  co_return models::into_unified(skipped.read(std::move(reply->data)), Kind::kExchange);
}

// ---- market data ---------------------------------------------------------------------------------------------

template <class Kind>
auto Client<Kind>::get_order_book_snapshot(entities::CurrencyPair pair, traits::MaybeExtra extra) const
    -> Async<entities::UnifiedOrderBook> {
  std::string symbol = contract_symbol(pair);
  const std::optional<double> unit = unit_of(symbol);
  if (!unit) co_return std::unexpected(common::invalid_pair(pair));
  const auto depths = entities::order_book_depth(Kind::kExchange);
  const std::string* limit = common::params::find(extra, "limit");
  common::Params query{{"limit", limit ? *limit : std::to_string(depths.empty() ? 20 : depths.back())}};
  Request request = Request{"Order book for '" + pair.to_string() + "'"}.query(std::move(query));
  auto reply = co_await common::call<models::Envelope<models::DepthData>>(
      this->connection_, kDepth, std::move(request).segment("symbol", std::move(symbol)));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(reply->data, *unit, std::move(pair), Kind::kExchange);
}

}  // namespace zt_exchanges::mexc::futures::rest

template class zt_exchanges::common::MarketCore<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Linear>>;
template class zt_exchanges::common::MarketCore<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Inverse>>;
template class zt_exchanges::mexc::futures::rest::Client<zt_exchanges::mexc::futures::rest::Linear>;
template class zt_exchanges::mexc::futures::rest::Client<zt_exchanges::mexc::futures::rest::Inverse>;
