// Binance options REST client: routes, the option symbol, the instrument load and the operations. Reading
// replies, checks and the instrument cache come from common/, the signed query from binance/.
#include "zt_exchanges/binance/option/rest/client.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

#include "binance/market.hpp"
#include "common/own_list.hpp"
#include "common/rest_client_base_impl.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/binance/api.hpp"
#include "zt_exchanges/binance/error_handler.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/paging.hpp"
#include "zt_exchanges/common/refusals.hpp"
#include "zt_exchanges/common/step_cut.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_core/text/case.hpp"

namespace zt_exchanges::binance::option::rest::client {

using entities::Exchange;
using zt_core::failed;
using Query = common::Params;

namespace {

constexpr Exchange kExchange = Exchange::BinanceOption;
constexpr std::string_view kParseOrder = "Unable to parse order: ";

using common::Request;
using common::Route;
using enum zt_core::client::rest::common::HTTPMethod;

// The routes of Binance options this client calls.
constexpr Route kExchangeInfo{GET, "/eapi/v1/exchangeInfo", "get_symbol_info", "Unable to parse symbol info: "};
constexpr Route kPlaceOrder{POST, "/eapi/v1/order", "place_order", kParseOrder};
constexpr Route kCancelOrder{DELETE, "/eapi/v1/order", "cancel_order", kParseOrder};
constexpr Route kCancelAll{DELETE, "/eapi/v1/allOpenOrders", "cancel_all_orders", kParseOrder};
constexpr Route kOpenOrders{GET, "/eapi/v1/openOrders", "get_open_orders", kParseOrder};
constexpr Route kPosition{GET, "/eapi/v1/position", "position_information", "Unable to parse positions: "};
constexpr Route kAccount{GET, "/eapi/v2/account", "get_account_balance", "Unable to parse account balance: "};
// A placement counts in the account's order count; its cancel and reads on the same path do not.
constexpr zt_core::client::rest::CountedRoute kOrderCount[] = {binance::counts_orders(kPlaceOrder)};

// The extra parameters of a new order that Binance options reads; the option keys only shape the symbol.
constexpr std::array<std::string_view, 2> kOrderExtras{"isMmp", "newOrderRespType"};
// The extra parameters of the open-order query passed on as given ("limit" is checked first).
constexpr std::array<std::string_view, 3> kOpenOrderExtras{"orderId", "startTime", "endTime"};
// The most open orders one page of GET /eapi/v1/openOrders holds.
constexpr std::uint64_t kLargestOpenOrderPage = 1000;

// What names an open order left out of GET /eapi/v1/openOrders.
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = client::kLogTarget;
  static constexpr std::string_view kIdKey = "orderId";
  static constexpr std::string_view kClientIdKey = "clientOrderId";
  static constexpr std::string_view kSymbolKey = "symbol";
};

asio::awaitable<Result<models::SymbolInfoResult>> fetch_exchange_info(common::Connection connection,
                                                                      std::shared_ptr<const HeadersBuilderBinance> signer) {
  Query none;
  auto uri = binance::build_uri(connection.base_url, kExchangeInfo.path, none, signer->rkey(), false, false);
  if (!uri) co_return failed(uri);
  co_return co_await common::call<models::SymbolInfoResult>(connection, kExchangeInfo,
                                                            Request{"Get Exchange Info"}.uri(std::move(*uri)));
}

// The type, price and time in force of a new order. POST /eapi/v1/order takes "type" LIMIT only, "timeInForce"
// GTC, IOC or FOK, and a maker-only order as "postOnly" true (Options "New Order (TRADE)" and "Common
// Definition"): a maker-only limit order (LimitMaker, the post-only flag or time in force) goes as a GTC LIMIT
// order with "postOnly"; a market or block-trade order, which the route would refuse, is refused unsigned.
Result<void> put_type(Query& query, const entities::OrderRequest& r) {
  using entities::OrderTypeKind;
  using entities::TimeInForce;
  const OrderTypeKind kind = r.order_type.kind;
  if (kind != OrderTypeKind::Limit && kind != OrderTypeKind::LimitMaker)
    return std::unexpected(common::order_type_refused(kExchange, r.order_type));
  query["price"] = zt_core::text::display_float(r.price);
  const bool maker_only = kind == OrderTypeKind::LimitMaker || r.post_only || r.time_in_force == TimeInForce::PostOnly;
  if (maker_only) query["postOnly"] = "true";
  const TimeInForce tif = maker_only ? TimeInForce::GTC : r.time_in_force;
  query["timeInForce"] = std::string{entities::to_exchange_format(tif, kExchange)};
  query["type"] = "LIMIT";
  return {};
}

// The instrument checks and parameters of a new order.
Result<Query> new_order(const entities::OrderRequest& r, const InstrumentMap& instruments) {
  // POST /eapi/v1/order has no trigger price ("type": LIMIT only, Options "New Order"): a stop would lose it.
  if (r.order_type.is_stop())
    return zt_core::fail("Binance options have no trigger route: " + r.order_type.debug() + " refused");
  Query query;
  if (auto typed = put_type(query, r); !typed) return failed(typed);
  if (r.client_order_id) query["clientOrderId"] = r.client_order_id->value;
  auto symbol = option_symbol(r.currency_pair, r.extra_params);
  if (!symbol) return failed(symbol);
  const models::SymbolData* instrument = common::find_instrument(instruments, *symbol);
  if (!instrument) return std::unexpected(common::invalid_pair(r.currency_pair));
  query["symbol"] = std::move(*symbol);
  bool has_price_filter = false;
  const futures::LotSize* lot = nullptr;
  for (const auto& filter : instrument->filters) {  // the last filter of a kind counts
    if (std::holds_alternative<futures::PriceFilter>(filter)) has_price_filter = true;
    else if (const auto* f = std::get_if<futures::LotSize>(&filter)) lot = f;
  }
  if (!has_price_filter) return zt_core::fail("no min_price");
  if (!lot) return zt_core::fail("no min_qty");
  // Through the one lot step: LOT_SIZE's "stepSize" from its "minQty" to its "maxQty".
  auto quantity = common::lot_text(r.quantity, {.step = lot->step_size, .min = lot->min_qty, .max = lot->max_qty});
  if (!quantity) return zt_core::failed(quantity);
  query["quantity"] = std::move(*quantity);
  // An option has no position side, so hedge mode changes nothing here: a reduce-only order says so.
  if (r.reduce_only) query["reduceOnly"] = "true";
  query["side"] = std::string{entities::to_exchange_format(r.side, kExchange)};
  // Binance answers with an ACK by default: the order's ids without its fill, fee, state or time in force, which
  // the order reply is read from. A caller's own choice still goes out.
  query["newOrderRespType"] = "RESULT";
  if (r.extra_params)
    for (const auto& [key, value] : *r.extra_params)
      for (std::string_view known : kOrderExtras)
        if (key == known) query[key] = value;
  return query;
}

Result<Query> open_orders(const std::optional<entities::CurrencyPair>& pair, const traits::MaybeExtra& extra) {
  Query query;
  if (pair) {
    auto symbol = option_symbol(*pair, extra);
    if (!symbol) return failed(symbol);
    query["symbol"] = std::move(*symbol);
  }
  if (!extra) return query;
  for (const auto& [key, value] : *extra) {
    if (key == "limit") {
      auto limit = common::params::bounded_unsigned("limit", value, 1, 1000,
                                                    std::numeric_limits<std::uint64_t>::max(),
                                                    "Invalid limit request params input, only 1 to 1000 are valid!");
      if (!limit) return failed(limit);
      query[key] = value;  // sent as written
      continue;
    }
    for (std::string_view known : kOpenOrderExtras)
      if (key == known) query[key] = value;
  }
  return query;
}

}  // namespace

Result<std::string> option_symbol(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra) {
  std::string date;
  std::string price;
  std::string type;
  if (const std::string* value = common::params::find(extra, "option_price")) price = *value;
  if (const std::string* value = common::params::find(extra, "option_delivery_date")) {
    auto formatted =
        zt_core::utils::time::get_option_delivery_date(*value, zt_core::utils::time::OptionDateFormat::YyMmDd);
    if (!formatted)
      return zt_core::fail("Invalid option_delivery_date " + zt_core::text::debug(*value) +
                           ": expected Unix milliseconds, " + formatted.error().message());
    date = std::move(*formatted);
  }
  if (const std::string* value = common::params::find(extra, "option_type")) {
    const std::string lower = zt_core::text::ascii_lower(*value);
    type = lower == "c" || lower == "call" ? "C" : "P";
  }
  const entities::CurrencyPair option{pair.base, date + "-" + price + "-" + type};
  return option.symbol_by_exchange(kExchange);
}

Client::Client(Private, common::Connection connection, std::shared_ptr<const HeadersBuilderBinance> signer,
               std::string client_id, InstrumentMap symbol_info, traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
    : common::RestClientBase<Market>{std::move(connection), std::move(client_id), std::move(symbol_info),
                                     std::move(unified_symbol_info), std::move(unread)},
      signer_{std::move(signer)} {}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPI config) {
  // The options hosts serve the main network only: a Testnet client would place real orders.
  if (config.environment == entities::Environment::Testnet) co_return zt_core::fail(std::string{kTestnetRefused});
  auto market =
      binance::connect_market({API::Option, kExchange, kLogTarget, kDefaultRecvWindowMs, kOrderCount}, config);
  if (!market) co_return failed(market);
  auto& connection = market->connection;
  auto& signer = market->signer;
  const auto fetch = [&] { return fetch_exchange_info(connection, signer); };
  const auto symbol_of = [](const auto& record) { return record.symbol; };
  using List = models::SymbolInfoResult;
  auto instruments = co_await common::load_instruments<List, &List::option_symbols>(
      std::move(config.cache), std::move(market->cache_key), fetch, symbol_of);
  if (!instruments) co_return failed(instruments);
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(signer),
                                     std::move(market->client_id), std::move(instruments->by_symbol),
                                     std::move(instruments->unified), std::move(instruments->unread));
}

Result<common::SymbolKey> Market::symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra) {
  auto symbol = option_symbol(pair, extra);
  if (!symbol) return failed(symbol);
  return common::SymbolKey{*symbol, *symbol};
}

// ---- orders --------------------------------------------------------------------------------------------------

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  auto query = new_order(request, symbol_info_);
  if (!query) co_return failed(query);
  auto uri = binance::build_uri(connection_.base_url, kPlaceOrder.path, *query, signer_->rkey(), true, true);
  if (!uri) co_return failed(uri);
  auto reply = co_await common::call<models::CreateOrderResult>(
      connection_, kPlaceOrder, Request{zt_core::text::lazy_debug("Place order for ", request)}.uri(std::move(*uri)));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(std::move(*reply));
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  if (!request.currency_pair) co_return zt_core::fail("Symbol is required!");
  auto symbol = option_symbol(*request.currency_pair, request.extra_params);
  if (!symbol) co_return failed(symbol);
  Query query{{"symbol", std::move(*symbol)}};
  if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&request.order_id))
    query["orderId"] = exchange_id->value;
  else  // DELETE /eapi/v1/order names a client's order "clientOrderId", as the order was placed
    query["clientOrderId"] = std::get<entities::ClientOrderId>(request.order_id).value;
  auto uri = binance::build_uri(connection_.base_url, kCancelOrder.path, query, signer_->rkey(), true, true);
  if (!uri) co_return failed(uri);
  auto reply = co_await common::call<models::CancelOrderResult>(connection_, kCancelOrder,
                                                                Request{"Cancel order"}.uri(std::move(*uri)));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(std::move(*reply));
}

auto Client::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  auto symbol = option_symbol(request.currency_pair, request.extra_params);
  if (!symbol) co_return failed(symbol);
  Query query{{"symbol", std::move(*symbol)}};
  auto uri = binance::build_uri(connection_.base_url, kCancelAll.path, query, signer_->rkey(), true, true);
  if (!uri) co_return failed(uri);
  co_return co_await common::call_unread(connection_, kCancelAll, Request{"Cancel all order"}.uri(std::move(*uri)));
}

// ---- account -------------------------------------------------------------------------------------------------

// GET /eapi/v1/openOrders serves at most "limit" orders (100 unless asked, 1000 at most) and pages by "orderId":
// a page holds that order and the ones after it, while without it the most recent orders come. The walk
// therefore starts from the caller's "orderId", else from the first id, asks for the largest page unless the
// caller names a "limit", and goes on past the largest id read until a page comes back short.
auto Client::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  auto query = open_orders(pair, extra);
  if (!query) co_return failed(query);
  if (!query->contains("limit")) (*query)["limit"] = std::to_string(kLargestOpenOrderPage);
  auto page_size = common::params::unsigned_u64("limit", query->at("limit"));
  if (!page_size) co_return failed(page_size);
  std::optional<std::string> first = "1";
  if (const auto it = query->find("orderId"); it != query->end()) first = it->second;
  std::vector<entities::LeftOutOrder> left_out;
  using Page = common::ListedReply<models::GetOrderResult, OpenOrderKeys>;
  const auto fetch = [&](const std::optional<std::string>& from) -> asio::awaitable<Result<Page>> {
    if (from) (*query)["orderId"] = *from;
    auto uri = binance::build_uri(connection_.base_url, kOpenOrders.path, *query, signer_->rkey(), true, true);
    if (!uri) co_return failed(uri);
    co_return co_await common::call<Page>(connection_, kOpenOrders, Request{"Get open orders"}.uri(std::move(*uri)));
  };
  // An order that does not read is left out, named, and fills its page; the walk goes on past the largest id the
  // page holds, its order read or not. A full page none of whose ids reads cannot be gone on from: the list is
  // then incomplete.
  const auto take = [&](Page page) {
    std::optional<std::uint64_t> largest;
    for (const std::string& id : page.ids) {
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
      if (error == std::errc{} && end == id.data() + id.size() && !id.empty())
        largest = std::max(largest.value_or(0), value);
    }
    if (!largest && page.elements >= *page_size)
      left_out.push_back(common::orders_past(OpenOrderKeys::kLogTarget, "open orders"));
    const std::size_t records = page.elements;
    return common::Paged<Page>{std::move(page), {records, largest ? std::to_string(*largest + 1) : std::string{}}};
  };
  auto walked = co_await common::fetch_pages<Page>(
      common::CursorPager::to_short_page(std::move(first), *page_size), fetch, take);
  if (!walked) co_return failed(walked);
  std::vector<entities::UnifiedOrder<Records::Query>> orders;
  for (auto& record : walked->list) orders.push_back(models::into_unified(std::move(record)));
  left_out.insert(left_out.begin(), std::make_move_iterator(walked->left_out.begin()),
                  std::make_move_iterator(walked->left_out.end()));
  co_return entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>{std::move(orders), std::move(left_out)};
}

namespace {

// GET /eapi/v1/position of one symbol or all, its list read as `List`: whole, or record by record.
template <class List>
asio::awaitable<zt_core::Result<List>> positions_of(const common::Connection& connection,
                                                    const zt_core::crypto::Mac& key,
                                                    std::optional<std::string> symbol) {
  Query query;
  std::string filter = "None";
  if (symbol) {
    filter = "Some(" + zt_core::text::debug(*symbol) + ")";
    query["symbol"] = *symbol;
  }
  auto uri = binance::build_uri(connection.base_url, kPosition.path, query, key, true, true);
  if (!uri) co_return failed(uri);
  co_return co_await common::call<List>(connection, kPosition,
                                        Request{"Position information for '" + filter + "'"}.uri(std::move(*uri)));
}

}  // namespace

auto Client::position_information(std::optional<std::string> symbol) const
    -> Async<std::vector<models::PositionRisk>> {
  co_return co_await positions_of<std::vector<models::PositionRisk>>(connection_, signer_->rkey(), std::move(symbol));
}

auto Client::position_records() const -> Async<zt_core::json::Records<models::PositionRisk>> {
  co_return co_await positions_of<zt_core::json::Records<models::PositionRisk>>(connection_, signer_->rkey(),
                                                                                std::nullopt);
}

auto Client::get_open_positions(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenPositionListing> {
  std::optional<std::string> symbol;
  if (pair) {
    auto composed = option_symbol(*pair, extra);
    if (!composed) co_return failed(composed);
    symbol = std::move(*composed);
  }
  auto records = co_await positions_of<zt_core::json::Records<models::PositionRisk>>(connection_, signer_->rkey(),
                                                                                    std::move(symbol));
  if (!records) co_return failed(records);
  const common::Unconverted skipped{std::string{kLogTarget}, "Position"};
  co_return common::own_positions(
      common::PositionsAsked::narrowed(pair), std::move(*records), skipped, kPosition.error_prefix,
      &models::PositionRisk::symbol,
      [this](const models::PositionRisk& record) -> zt_core::Result<std::optional<entities::UnifiedPosition>> {
        auto position = record.into_unified(kExchange, unified_symbol_info_);
        if (!position) return failed(position);
        return std::move(*position);
      });
}

auto Client::get_account_balance(std::optional<std::vector<std::string>>, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  Query query;
  auto uri = binance::build_uri(connection_.base_url, kAccount.path, query, signer_->rkey(), true, true);
  if (!uri) co_return failed(uri);
  auto reply = co_await common::call<models::GetBalanceResult>(connection_, kAccount,
                                                               Request{"Get wallet balance"}.uri(std::move(*uri)));
  if (!reply) co_return failed(reply);
  // Read asset by asset: one that does not read is left out, named, and the others returned.
  co_return models::into_unified(std::move(*reply), common::Unconverted{std::string{kLogTarget}, "Balance"});
}

}  // namespace zt_exchanges::binance::option::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::binance::option::rest::client::Market>;
