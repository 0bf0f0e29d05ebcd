// Bybit linear REST client: routes, the instrument load and the seventeen operations. Bodies and queries are in
// requests.cpp; reading replies, paging, checks and the instrument cache come from common/.
#include "zt_exchanges/bybit/linear/rest/client.hpp"

#include "requests.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/bybit/api.hpp"
#include "zt_exchanges/bybit/error_handler.hpp"
#include "zt_exchanges/bybit/headers_builder.hpp"
#include "zt_exchanges/bybit/linear/rest/models.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/paging.hpp"
#include "zt_exchanges/common/rest_call.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::bybit::linear::rest::client {

namespace bm = bybit::models;
using common::ReplySite;
using entities::Exchange;
using requests::Body;
using requests::ExtraHeaders;
using requests::Query;
using zt_core::client::rest::exchange_client::JsonBody;
using zt_core::client::rest::exchange_client::RestResult;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

namespace {

constexpr Exchange kExchange = Exchange::BybitLinear;
// The largest page GET /v5/market/instruments-info serves, so the whole list takes as few requests as it can.
constexpr std::string_view kInstrumentsPageSize = "1000";
// Bybit's default page of GET /v5/order/realtime, the page size when the caller names none.
constexpr std::uint64_t kOrdersPageSize = 20;
constexpr std::string_view kParseOrder = "Unable to parse order: ";

constexpr ReplySite kSymbolInfo{kLogTarget, "get_symbol_info", "Unable to parse symbol info: "};
constexpr ReplySite kPlaceOrder{kLogTarget, "place_order", kParseOrder};
constexpr ReplySite kPlaceBatch{kLogTarget, "place_batch_order", kParseOrder};
constexpr ReplySite kCancelOrder{kLogTarget, "cancel_order", kParseOrder};
constexpr ReplySite kCancelAll{kLogTarget, "cancel_all_orders", kParseOrder};
constexpr ReplySite kReplaceOrder{kLogTarget, "replace_order", kParseOrder};
constexpr ReplySite kCancelBatch{kLogTarget, "cancel_batch_order", kParseOrder};
constexpr ReplySite kReplaceBatch{kLogTarget, "replace_batch_order", kParseOrder};
constexpr ReplySite kGetOrder{kLogTarget, "get_order", kParseOrder};
constexpr ReplySite kOpenOrders{kLogTarget, "get_open_orders", kParseOrder};
constexpr ReplySite kOpenPositions{kLogTarget, "get_open_positions", "Unable to parse positions: "};
constexpr ReplySite kPositionInfo{kLogTarget, "get_position_info", "Unable to parse position info from Bybit: "};
constexpr ReplySite kBalance{kLogTarget, "get_account_balance", "Unable to parse balance: "};
constexpr ReplySite kAccountInfo{kLogTarget, "get_account_info", "Unable to parse account info from Bybit: "};
constexpr ReplySite kFeeRate{kLogTarget, "get_fee_rate", "Unable to parse fee rate from Bybit: ", true};
constexpr ReplySite kFundingRate{kLogTarget, "get_funding_rate", "Unable to parse funding rate: "};

// A URI the builder refuses (a query value with "&" or a space, say) never reaches the exchange.
Result<zt_core::client::Uri, ExchangeError> uri_of(std::string_view base_url, std::string_view path,
                                                   const std::optional<Query>& query) {
  auto uri = bybit::build_uri(base_url, path, query);
  if (!uri) return std::unexpected(ExchangeError::of(ExchangeErrorKind::UnviableParameter, uri.error().message()));
  return std::move(*uri);
}

asio::awaitable<RestResult> get(const ExchangeClient& rest, std::string_view base_url, std::string_view path,
                                std::optional<Query> query, const ReplySite& site, std::string description) {
  auto uri = uri_of(base_url, path, query);
  if (!uri) co_return std::unexpected(std::move(uri.error()));
  co_return co_await rest.get(std::move(*uri), std::nullopt, std::string{site.operation}, std::move(description));
}

asio::awaitable<RestResult> post(const ExchangeClient& rest, std::string_view base_url, std::string_view path,
                                 const Body& body, std::optional<ExtraHeaders> headers, const ReplySite& site,
                                 std::string description) {
  auto uri = uri_of(base_url, path, std::nullopt);
  if (!uri) co_return std::unexpected(std::move(uri.error()));
  co_return co_await rest.post(std::move(*uri), JsonBody::of(body), std::move(headers), std::string{site.operation},
                               std::move(description));
}

template <class T>
std::unexpected<zt_core::Error> failed(Result<T>& result) {
  return std::unexpected(std::move(result.error()));
}

}  // namespace

asio::awaitable<Result<bm::GetFuturesSymbolResult>> get_symbol_info(std::string base_url, ExchangeClient rest_client,
                                                                    std::optional<entities::CurrencyPair> symbol,
                                                                    traits::MaybeExtra params) {
  auto query = requests::instruments_query(symbol, params);
  if (!query) co_return failed(query);
  query->try_emplace("limit", kInstrumentsPageSize);
  std::optional<std::string> first_cursor;
  if (const auto it = query->find("cursor"); it != query->end()) first_cursor = it->second;
  // The cursor alone decides where the list ends: a page may hold fewer instruments than were asked for.
  common::CursorPager pager{std::move(first_cursor), std::nullopt};
  bm::GetFuturesSymbolResult merged;
  for (;;) {
    if (pager.cursor()) (*query)["cursor"] = *pager.cursor();
    auto sent = co_await get(rest_client, base_url, "/v5/market/instruments-info", *query, kSymbolInfo,
                             "Get symbol info");
    auto page = common::read_reply<bm::Response<models::GetFuturesSymbolPage>>(kSymbolInfo, sent);
    if (!page) co_return failed(page);
    if (pager.pages() == 0) merged.category = page->result.category;
    const std::size_t records = page->result.list.size();
    std::move(page->result.list.begin(), page->result.list.end(), std::back_inserter(merged.list));
    auto more = pager.advance(records, page->result.next_page_cursor);
    if (!more) co_return failed(more);
    if (!*more) break;
  }
  co_return merged;
}

Client::Client(Private, ExchangeClient rest_client, std::string base_url, std::string client_id,
               InstrumentMap symbol_info, traits::SymbolInfoMap unified_symbol_info)
    : rest_client_{std::move(rest_client)},
      base_url_{std::move(base_url)},
      client_id_{std::move(client_id)},
      symbol_info_{std::move(symbol_info)},
      unified_symbol_info_{std::move(unified_symbol_info)} {}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPI config) {
  std::string client_id = config.client_id.value_or(bybit::to_string(API::LinearV5));
  zt_core::domain::exchanges::common::ExchangeErrorHandler handler{client_id, kExchange, false,
                                                                   std::make_shared<ErrorHandlerBybit>()};
  auto signer = std::make_shared<HeadersBuilderBybit>(API::LinearV5, std::move(config.api_key), config.api_secret,
                                                      config.recv_window.value_or(kDefaultRecvWindowMs));
  ExchangeClient rest_client{std::move(handler), std::move(signer)};
  auto base_url = bybit::base_url(API::LinearV5, config.environment, EndpointKind::Rest);
  if (!base_url) co_return failed(base_url);
  auto key = bybit::get_cache_key(API::LinearV5, config.environment, EndpointKind::Rest, "symbol_info");
  if (!key) co_return failed(key);

  auto list = co_await common::load_cache_first<bm::GetFuturesSymbolResult>(
      std::move(config.cache), std::move(*key),
      [&] { return client::get_symbol_info(*base_url, rest_client, std::nullopt, std::nullopt); });
  if (!list) co_return failed(list);
  auto unified = bm::into_unified(*list);
  if (!unified) co_return failed(unified);
  InstrumentMap symbol_info;
  for (auto& record : list->list) {
    std::string symbol = record.symbol;
    symbol_info.insert_or_assign(std::move(symbol), std::move(record));  // a later record of a symbol wins
  }
  co_return std::make_shared<Client>(Private{}, std::move(rest_client), std::move(*base_url), std::move(client_id),
                                     std::move(symbol_info), std::move(*unified));
}

asio::awaitable<Result<std::string>> Client::base_url() const { co_return base_url_; }

auto Client::get_symbol_info(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<traits::SymbolInfoMap> {
  if (!pair) co_return unified_symbol_info_;
  const std::string symbol = pair->symbol();
  const auto it = unified_symbol_info_.find(symbol);
  if (it == unified_symbol_info_.end()) co_return zt_core::fail("Unable to find symbol info for " + symbol);
  co_return traits::SymbolInfoMap{*it};
}

// ---- orders --------------------------------------------------------------------------------------------------

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  auto order = requests::single_order(request, symbol_info_);
  if (!order) co_return failed(order);
  auto sent = co_await post(rest_client_, base_url_, "/v5/order/create", order->body, std::move(order->headers),
                            kPlaceOrder, "Place order for " + zt_core::text::debug(request));
  auto reply = common::read_reply<bm::Response<bm::CreateOrderResult>>(kPlaceOrder, sent);
  if (!reply) co_return failed(reply);
  co_return bm::into_unified(*reply, request, kExchange);
}

auto Client::place_batch_order(std::vector<entities::OrderRequest> requests) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchCreate>>> {
  std::vector<Body> entries;
  entries.reserve(requests.size());
  for (const auto& request : requests) {
    auto entry = requests::batch_order_entry(request, symbol_info_);
    if (!entry) co_return failed(entry);
    entries.push_back(std::move(*entry));
  }
  auto sent = co_await post(rest_client_, base_url_, "/v5/order/create-batch", requests::batch(std::move(entries)),
                            std::nullopt, kPlaceBatch, "Place batch order for " + zt_core::text::debug(requests));
  auto reply = common::read_reply<bm::Response<bm::CreateBatchOrderInfo>>(kPlaceBatch, sent);
  if (!reply) co_return failed(reply);
  co_return bm::into_unified(*reply, kExchange);
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  auto entry = requests::cancel_entry(request);
  if (!entry) co_return failed(entry);
  auto sent = co_await post(rest_client_, base_url_, "/v5/order/cancel", requests::with_category(std::move(*entry)),
                            std::nullopt, kCancelOrder, "Cancel order");
  auto reply = common::read_reply<bm::Response<bm::CancelOrderResult>>(kCancelOrder, sent);
  if (!reply) co_return failed(reply);
  co_return bm::cancel_into_unified(*reply, kExchange);
}

auto Client::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  auto sent = co_await post(rest_client_, base_url_, "/v5/order/cancel-all", requests::cancel_all(request),
                            std::nullopt, kCancelAll, "Cancel all order");
  co_return common::expect_sent(kCancelAll, sent);
}

auto Client::replace_order(entities::ReplaceOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Replace>> {
  auto amend = requests::single_amend(request, symbol_info_);
  if (!amend) co_return failed(amend);
  auto sent = co_await post(rest_client_, base_url_, "/v5/order/amend", amend->body, std::move(amend->headers),
                            kReplaceOrder, "Replace order for " + zt_core::text::debug(request));
  auto reply = common::read_reply<bm::Response<bm::ReplaceOrderResult>>(kReplaceOrder, sent);
  if (!reply) co_return failed(reply);
  co_return bm::into_unified(*reply, request, kExchange);
}

auto Client::cancel_batch_order(std::vector<entities::CancelOrderRequest> requests) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchCancel>>> {
  std::vector<Body> entries;
  entries.reserve(requests.size());
  for (const auto& request : requests) {
    auto entry = requests::cancel_entry(request);
    if (!entry) co_return failed(entry);
    entries.push_back(std::move(*entry));
  }
  auto sent = co_await post(rest_client_, base_url_, "/v5/order/cancel-batch", requests::batch(std::move(entries)),
                            std::nullopt, kCancelBatch, "Cancel batch order");
  auto reply = common::read_reply<bm::Response<bm::CancelBatchOrderInfo>>(kCancelBatch, sent);
  if (!reply) co_return failed(reply);
  co_return bm::cancel_into_unified(*reply, kExchange);
}

auto Client::replace_batch_order(std::vector<entities::ReplaceOrderRequest> requests) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchReplace>>> {
  std::vector<Body> entries;
  entries.reserve(requests.size());
  for (const auto& request : requests) {
    auto entry = requests::amend_entry(request, symbol_info_);
    if (!entry) co_return failed(entry);
    entries.push_back(std::move(*entry));
  }
  auto sent = co_await post(rest_client_, base_url_, "/v5/order/amend-batch", requests::batch(std::move(entries)),
                            std::nullopt, kReplaceBatch, "Replace order for " + zt_core::text::debug(requests));
  auto reply = common::read_reply<bm::Response<bm::ReplaceBatchOrderInfo>>(kReplaceBatch, sent);
  if (!reply) co_return failed(reply);
  co_return bm::replace_into_unified(*reply, kExchange);
}

// ---- order queries -------------------------------------------------------------------------------------------

auto Client::get_order(entities::CancelOrderRequest request) const -> Async<entities::UnifiedOrder<Records::Query>> {
  auto query = requests::order_query(request.currency_pair, request.order_id, request.extra_params, true);
  if (!query) co_return failed(query);
  auto sent = co_await get(rest_client_, base_url_, "/v5/order/realtime", std::move(*query), kGetOrder, "Get order");
  auto reply = common::read_reply<bm::Response<bm::GetOrderResult>>(kGetOrder, sent);
  if (!reply) co_return failed(reply);
  co_return bm::into_unified<entities::UnifiedOrder<bm::GetOrderResult>>(reply->result);
}

auto Client::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<std::vector<entities::UnifiedOrder<Records::Query>>> {
  std::uint64_t page_size = kOrdersPageSize;
  if (const std::string* limit = common::params::find(extra, "limit")) {
    auto parsed = common::params::unsigned_u64("limit", *limit);
    if (!parsed) co_return failed(parsed);
    page_size = *parsed;
  }
  const std::string* first_cursor = common::params::find(extra, "cursor");
  common::CursorPager pager{first_cursor ? std::optional<std::string>{*first_cursor} : std::nullopt, page_size};
  bm::GetOrderResult collected;
  collected.list.reserve(kOrdersPageSize);
  for (;;) {
    auto query = requests::order_query(pair, std::nullopt, extra, false);
    if (!query) co_return failed(query);
    if (pager.pages() > 0) (*query)["cursor"] = *pager.cursor();
    auto sent = co_await get(rest_client_, base_url_, "/v5/order/realtime", std::move(*query), kOpenOrders,
                             "Get open orders");
    auto page = common::read_reply<bm::Response<bm::GetOrderResult>>(kOpenOrders, sent);
    if (!page) co_return failed(page);
    collected.next_page_cursor = std::move(page->result.next_page_cursor);
    collected.category = std::move(page->result.category);
    const std::size_t records = page->result.list.size();
    std::move(page->result.list.begin(), page->result.list.end(), std::back_inserter(collected.list));
    auto more = pager.advance(records, collected.next_page_cursor);
    if (!more) co_return failed(more);
    if (!*more) break;
  }
  co_return bm::into_unified<std::vector<entities::UnifiedOrder<bm::GetOrderResult>>>(collected);
}

// ---- positions -----------------------------------------------------------------------------------------------

auto Client::get_open_positions(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<std::vector<entities::UnifiedPosition>> {
  auto sent = co_await get(rest_client_, base_url_, "/v5/position/list", requests::positions_query(pair, extra),
                           kOpenPositions, "Get open positions");
  auto reply = common::read_reply<bm::Response<bm::GetPositionResult>>(kOpenPositions, sent);
  if (!reply) co_return failed(reply);
  std::vector<entities::UnifiedPosition> positions;
  positions.reserve(reply->result.list.size());
  for (const auto& record : reply->result.list) {
    auto position = bm::into_unified(record, kExchange, unified_symbol_info_);
    if (!position) co_return failed(position);
    positions.push_back(std::move(*position));
  }
  co_return positions;
}

auto Client::get_position_info(traits::MaybeExtra extra) const -> Async<Records::PositionInfo> {
  auto query = requests::position_info_query(extra);
  if (!query) co_return failed(query);
  auto sent = co_await get(rest_client_, base_url_, "/v5/position/list", std::move(*query), kPositionInfo,
                           "Retrieving position info");
  auto reply = common::read_reply<bm::Response<bm::GetPositionResult>>(kPositionInfo, sent);
  if (!reply) co_return failed(reply);
  co_return std::move(reply->result.list);
}

// ---- wallet and account --------------------------------------------------------------------------------------

auto Client::get_account_balance(std::optional<std::vector<std::string>> coins, traits::MaybeExtra extra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  auto query = requests::wallet_query(coins, extra);
  if (!query) co_return failed(query);
  auto sent = co_await get(rest_client_, base_url_, "/v5/account/wallet-balance", std::move(*query), kBalance,
                           "Get wallet balance");
  auto reply = common::read_reply<bm::Response<bm::GetBalanceResult>>(kBalance, sent);
  if (!reply) co_return failed(reply);
  co_return bm::into_unified(reply->result, kExchange);
}

auto Client::get_account_info() const -> Async<Records::AccountInfo> {
  auto sent = co_await get(rest_client_, base_url_, "/v5/account/info", std::nullopt, kAccountInfo,
                           "Retrieving account info");
  auto reply = common::read_reply<bm::AccountInfoResponse>(kAccountInfo, sent);
  if (!reply) co_return failed(reply);
  co_return std::move(reply->result);
}

// ---- fees, funding and the order book ------------------------------------------------------------------------

auto Client::get_fee_rate(std::optional<entities::CurrencyPair> pair) const -> Async<Records::FeeRate> {
  Query query{{"category", std::string{requests::kCategory}}};
  if (pair) query["symbol"] = pair->symbol();
  auto sent = co_await get(rest_client_, base_url_, "/v5/account/fee-rate", std::move(query), kFeeRate,
                           "Retrieving fee rate");
  auto reply = common::read_reply<bm::Response<bm::FeeRateResponse>>(kFeeRate, sent);
  if (!reply) co_return failed(reply);
  co_return std::move(reply->result.list);
}

auto Client::get_funding_rate(entities::CurrencyPair pair) const -> Async<entities::UnifiedFundingRate> {
  Query query{{"category", std::string{requests::kCategory}}, {"symbol", pair.symbol_by_exchange(kExchange)}};
  auto sent = co_await get(rest_client_, base_url_, "/v5/market/tickers", std::move(query), kFundingRate,
                           "Recent Funding rate for '" + pair.to_string() + "'");
  auto reply = common::read_reply<bm::Response<bm::GetFundingRateResult>>(kFundingRate, sent);
  if (!reply) co_return failed(reply);
  if (reply->result.list.empty())
    co_return zt_core::fail("Exchange returned no ticker for " + pair.symbol_by_exchange(kExchange));
  // The ticker's own symbol is looked up, not the pair asked for.
  co_return bm::into_unified(reply->result.list.front(), kExchange, unified_symbol_info_);
}

auto Client::get_order_book_snapshot(entities::CurrencyPair, traits::MaybeExtra) const
    -> Async<entities::UnifiedOrderBook> {
  co_return std::unexpected(traits::does_not_support(kExchange, "get_order_book_snapshot"));
}

std::string Client::debug() const {
  std::string out = "Client { rest_client: ";
  out += rest_client_.debug();
  out += ", base_url: ";
  zt_core::text::debug_to(out, base_url_);
  out += ", client_id: ";
  zt_core::text::debug_to(out, client_id_);
  out += ", symbol_info: ";
  zt_core::text::debug_to(out, symbol_info_);
  out += ", unified_symbol_info: ";
  zt_core::text::debug_to(out, unified_symbol_info_);
  out += " }";
  return out;
}

}  // namespace zt_exchanges::bybit::linear::rest::client
