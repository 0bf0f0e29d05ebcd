// GMEX spot REST client: routes, the market-list load and the operations. Bodies are in requests.cpp; reading
// replies, the instrument cache and the refusals come from common/.
#include "zt_exchanges/gmex/spot/rest/client.hpp"

#include "common/own_list.hpp"
#include "common/rest_client_base_impl.hpp"
#include "requests.hpp"
#include "zt_core/client/http/headers.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/common/paging.hpp"
#include "zt_exchanges/common/query.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/gmex/api.hpp"
#include "zt_exchanges/gmex/error.hpp"
#include "zt_exchanges/gmex/headers_builder.hpp"

namespace zt_exchanges::gmex::spot::rest::client {

using entities::Exchange;
using zt_core::failed;
using zt_core::client::rest::exchange_client::JsonBody;
using zt_core::domain::exchanges::common::ExchangeError;

namespace {

constexpr Exchange kExchange = Exchange::GmexSpot;
constexpr std::string_view kParseOrder = "Unable to parse order: ";

using common::Request;
using common::Route;
using enum zt_core::client::rest::common::HTTPMethod;

// The routes of the GMEX open API this client calls.
constexpr Route kMarketList{GET, "/api/open/exchange/getMarketList", "get_symbol_info", "Unable to parse symbol info: "};
constexpr Route kPlaceOrder{POST, "/api/open/exchange/storeEntrust", "place_order", kParseOrder};
constexpr Route kCancelOrder{POST, "/api/open/exchange/cancelEntrust", "cancel_order", kParseOrder};
constexpr Route kOpenOrders{GET, "/api/open/exchange/getCurrentEntrust", "get_open_orders", kParseOrder};

struct Maps {
  InstrumentMap by_pair;
  traits::SymbolInfoMap unified;
  common::UnreadInstruments unread;
};

// Both maps by pair name, a later market of a name replacing an earlier one. A market whose pair cannot be
// parsed fails the whole list: a client must not trade on a list it read only in part.
Result<Maps> maps_of(zt_core::json::Records<models::SymbolInfoResult> markets) {
  Maps maps;
  maps.unread = common::UnreadInstruments{std::move(markets.unread)};
  for (auto& market : markets.read) {
    auto unified = models::into_unified(market);
    if (!unified) return failed(unified);
    maps.unified.insert_or_assign(market.pair_name, std::move(*unified));
    std::string name = market.pair_name;
    maps.by_pair.insert_or_assign(std::move(name), std::move(market));
  }
  return maps;
}

}  // namespace

asio::awaitable<Result<zt_core::json::Records<models::SymbolInfoResult>>> get_symbol_info(
    std::string base_url, ExchangeClient rest_client, std::optional<entities::CurrencyPair> symbol,
    traits::MaybeExtra) {
  const common::Connection connection{std::move(rest_client), std::move(base_url), kLogTarget};
  Request request{"Get symbol info"};
  if (symbol) request = std::move(request).query({{"symbol", symbol->symbol()}});
  auto reply = co_await common::call<models::SymbolInfoResponse>(connection, kMarketList, std::move(request));
  if (!reply) co_return failed(reply);
  // Without a coin entry there is no list to trade on; an empty client would refuse every pair later instead.
  if (reply->data.empty())
    co_return std::unexpected(
        ExchangeError::parsing("Unable to parse symbol info: the reply holds no market list").into_error());
  co_return std::move(reply->data.front().market_info_list);
}

Client::Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
               traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
    : common::RestClientBase<Market>{std::move(connection), std::move(client_id), std::move(symbol_info),
                                     std::move(unified_symbol_info), std::move(unread)} {}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPI config) {
  std::string client_id = config.client_id.value_or(to_string(API::Spot));
  auto base_url = gmex::base_url(API::Spot, config.environment, EndpointKind::Rest);
  if (!base_url) co_return failed(base_url);
  auto key = get_cache_key(API::Spot, config.environment, EndpointKind::Rest, "symbol_info");
  if (!key) co_return failed(key);
  // Refused here rather than on every request; the message leaves the key out, as it names the account.
  if (!zt_core::client::http::is_valid_header_value(config.api_key))
    co_return zt_core::fail("the GMEX API key is not a valid header value");
  auto connection = common::connect({
      .client_id = client_id,
      .exchange = kExchange,
      .error_hook = std::make_shared<error::ErrorHandlerGmex>(),
      .signer = std::make_shared<headers_builder::HeadersBuilderGmex>(std::move(config.api_key)),
      .base_url = std::move(*base_url),
      .log_target = kLogTarget,
  });
  const auto fetch = [&] {
    return client::get_symbol_info(connection.base_url, connection.rest, std::nullopt, std::nullopt);
  };
  auto markets = co_await common::load_cache_first<zt_core::json::Records<models::SymbolInfoResult>>(
      std::move(config.cache), std::move(*key), fetch, [](const auto& records) { return records.unread.size(); });
  if (!markets) co_return failed(markets);
  auto maps = maps_of(std::move(*markets));
  if (!maps) co_return failed(maps);
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(client_id),
                                     std::move(maps->by_pair), std::move(maps->unified), std::move(maps->unread));
}

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  auto body = requests::order(request, symbol_info_);
  if (!body) co_return failed(body);
  entities::ClientOrderId sent{body->client_order_id};
  auto reply = co_await common::call<models::CreateOrderResult>(
      connection_, kPlaceOrder, Request{zt_core::text::lazy_debug("Place order for ", request)}.body(JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(*reply, request, std::move(sent), kExchange);
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  auto body = requests::cancel(request);
  if (!body) co_return failed(body);
  auto reply = co_await common::call<models::CancelOrderResult>(
      connection_, kCancelOrder, Request{zt_core::text::lazy_debug("Cancel order for ", request)}.body(std::move(*body)));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(*reply, request.order_id, kExchange);
}

// GMEX pages the open orders by number ("page", from 1; the reply names its "current_page") and names no last
// page, so the walk asks for the next page until one comes back empty; a page named twice fails the list rather
// than repeat it.
auto Client::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  common::Params query;
  if (pair) query["symbol"] = pair->symbol_by_exchange(kExchange);
  using Listed = decltype(models::OpenOrderResult{}.data.data);
  const auto fetch = [&](const std::optional<std::string>& page) -> asio::awaitable<Result<models::OpenOrderResult>> {
    // A walk made again starts where the first did, with no page named.
    if (page)
      query["page"] = *page;
    else
      query.erase("page");
    co_return co_await common::call<models::OpenOrderResult>(connection_, kOpenOrders,
                                                             Request{"Get open orders"}.query(query));
  };
  const auto take = [&](models::OpenOrderResult reply) {
    // What GMEX listed, those left out too: only an empty page ends the list.
    const std::size_t records = reply.data.data.elements;
    const std::uint64_t current = reply.data.current_page;
    return common::Paged<Listed>{std::move(reply.data.data),
                                 {.records = records,
                                  .next_cursor = records == 0 ? std::string{} : std::to_string(current + 1)}};
  };
  // The pages are places in a list that moves and tell no total: the walker checks the walk against a second.
  auto walked = co_await common::walk_pages<Listed>(
      common::CursorPager::by_place(common::CursorPager::following_cursors(std::nullopt)), fetch, take,
      "the open orders");
  if (!walked) co_return failed(walked);
  // An order of a side or type code GMEX does not document is left out, named, and never hides the others.
  co_return common::converted_orders<entities::UnifiedOrder<Records::Query>>(
      std::move(*walked), kLogTarget, [](const auto& r) { return std::pair{std::to_string(r.id), r.symbol}; },
      [](const auto& r) { return models::into_unified(r); });
}

}  // namespace zt_exchanges::gmex::spot::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::gmex::spot::rest::client::Market>;
