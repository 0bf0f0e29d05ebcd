// KuCoin spot REST client: routes, the symbol load and the operations. Bodies and queries are in requests.cpp;
// sending, logging and reading come from common/.
#include "zt_exchanges/kucoin/spot/rest/client.hpp"

#include "kucoin/spot/rest/client_base_impl.hpp"
#include "requests.hpp"
#include "zt_core/text/debug.hpp"

namespace zt_exchanges::kucoin::spot::rest::client {

namespace km = kucoin::spot::rest::models;
using common::Request;
using common::Route;
using zt_core::failed;
using zt_core::client::rest::exchange_client::JsonBody;
using enum zt_core::client::rest::common::HTTPMethod;

namespace {

constexpr std::string_view kParseOrder = "Unable to parse order: ";

// The routes of the KuCoin spot REST API only this market calls; the shared ones are the base's.
constexpr Route kPlaceOrder{POST, "/api/v1/orders", "place_order", kParseOrder};
constexpr Route kPlaceMarginOrder{POST, "/api/v1/margin/order", "place_margin_order", kParseOrder};
constexpr Route kPlaceBatch{POST, "/api/v1/orders/multi", "place_batch_order", kParseOrder};

// KuCoin answers a cancellation by client id as {"cancelledOrderId","clientOid"}; the list form of a cancellation
// by exchange id is taken too.
zt_core::json::Result<km::Response<km::CancelOrderResult>> read_client_cancel(std::string_view content) {
  auto single = zt_core::json::from_str<km::Response<km::ClientCancelOrderResult>>(content);
  if (single) {
    km::CancelOrderResult result{{std::move(single->result.order_id)}, std::move(single->result.client_order_id)};
    return km::Response<km::CancelOrderResult>{single->ret_code, std::move(result)};
  }
  auto listed = zt_core::json::from_str<km::Response<km::CancelOrderResult>>(content);
  if (listed) return listed;
  return std::unexpected(std::move(single.error()));
}

}  // namespace

asio::awaitable<Result<km::Response<zt_core::json::Records<km::SymbolInfoResult>>>> get_symbol_info(
    std::string base_url, ExchangeClient rest_client, std::optional<entities::CurrencyPair>, traits::MaybeExtra) {
  const common::Connection connection{std::move(rest_client), std::move(base_url), Market::kLogTarget};
  co_return co_await fetch_symbol_list(connection);
}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPIPassphrase config) {
  auto parts = co_await load(std::move(config));
  if (!parts) co_return failed(parts);
  co_return std::make_shared<Client>(Private{}, std::move(*parts));
}

// ---- orders --------------------------------------------------------------------------------------------------

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  auto order = requests::single_order(request, symbol_info_);
  if (!order) co_return failed(order);
  const Route& route = order->margin ? kPlaceMarginOrder : kPlaceOrder;
  std::string description = (order->margin ? "Place margin order for " : "Place order for ") + zt_core::text::debug(request);
  auto reply = co_await common::call<km::Response<km::CreateOrderResult>>(
      connection_, route, Request{std::move(description)}.body(JsonBody::of(order->body)));
  if (!reply) co_return failed(reply);
  co_return km::into_unified(std::move(reply->result), request, std::move(order->client_oid), Market::kExchange);
}

auto Client::place_batch_order(std::vector<entities::OrderRequest> requests) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchCreate>>> {
  auto body = requests::batch_orders(requests, symbol_info_);
  if (!body) co_return failed(body);
  // Settled by the clientOids that went out, drawn ones included.
  std::vector<common::EntryIds> sent = common::ids_sent(body->find("orderList")->as_array(), {"", "clientOid"});
  auto reply = co_await common::call<km::Response<km::CreateBatchOrderReply>>(
      connection_, kPlaceBatch,
      Request{zt_core::text::lazy_debug("Place order for ", requests)}.body(JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return common::finish(km::into_outcome(sent, std::move(reply->result.list), Market::kExchange),
                           "Place batch order");
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  const bool by_client_id = std::holds_alternative<entities::ClientOrderId>(request.order_id);
  auto content = co_await send_cancel(request.order_id);
  if (!content) co_return failed(content);
  auto reply = by_client_id ? read_client_cancel(*content)
                            : zt_core::json::from_str<km::Response<km::CancelOrderResult>>(*content);
  if (!reply) co_return std::unexpected(cancel_parse_failure(reply.error()));
  co_return km::cancel_into_unified(std::move(reply->result), Market::kExchange);
}

}  // namespace zt_exchanges::kucoin::spot::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::kucoin::spot::rest::client::Market>;
template class zt_exchanges::kucoin::spot::rest::ClientBase<zt_exchanges::kucoin::spot::rest::client::Market>;
