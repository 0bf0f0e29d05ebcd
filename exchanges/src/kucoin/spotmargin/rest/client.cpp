// KuCoin spot-margin REST client: the margin order body and route, and the two cancel replies. Everything else
// is the KuCoin spot base (kucoin/spot/rest/client_base_impl.hpp).
#include "zt_exchanges/kucoin/spotmargin/rest/client.hpp"

#include "kucoin/spot/rest/client_base_impl.hpp"
#include "kucoin/spot/rest/requests.hpp"
#include "zt_core/text/debug.hpp"

namespace zt_exchanges::kucoin::spotmargin::rest::client {

namespace requests = spot::rest::client::requests;
using common::Request;
using zt_core::failed;
using zt_core::client::rest::exchange_client::JsonBody;
using enum zt_core::client::rest::common::HTTPMethod;

namespace {

constexpr common::Route kPlaceOrder{POST, "/api/v1/margin/order", "place_order", "Unable to parse margin order: "};

// POST /api/v1/margin/order: spot's checked fields, "symbol", and borrowing always on.
Result<requests::Body> margin_order(const entities::OrderRequest& request,
                                    const spot::rest::InstrumentMap& instruments) {
  auto body = requests::order_fields(request, instruments, requests::Form::SpotMargin, Market::kExchange);
  if (!body) return failed(body);
  (*body)["symbol"] = zt_core::json::Value{request.currency_pair.symbol_by_exchange(Market::kExchange)};
  (*body)["autoBorrow"] = zt_core::json::Value{true};  // a boolean ("Place Margin Order")
  return body;
}

}  // namespace

asio::awaitable<Result<spot_models::Response<zt_core::json::Records<spot_models::SymbolInfoResult>>>> get_symbol_info(
    std::string base_url, ExchangeClient rest_client, std::optional<entities::CurrencyPair>, traits::MaybeExtra) {
  const common::Connection connection{std::move(rest_client), std::move(base_url), Market::kLogTarget};
  co_return co_await spot::rest::fetch_symbol_list(connection);
}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPIPassphrase config) {
  auto parts = co_await load(std::move(config));
  if (!parts) co_return failed(parts);
  co_return std::make_shared<Client>(Private{}, std::move(*parts));
}

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  auto body = margin_order(request, symbol_info_);
  if (!body) co_return failed(body);
  std::string client_oid = body->at("clientOid").as_string();
  auto reply = co_await common::call<spot_models::Response<spot_models::CreateOrderResult>>(
      connection_, kPlaceOrder,
      Request{zt_core::text::lazy_debug("Place margin order for ", request)}.body(JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return spot_models::into_unified(std::move(reply->result), request, std::move(client_oid), Market::kExchange);
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  const bool by_client_id = std::holds_alternative<entities::ClientOrderId>(request.order_id);
  auto content = co_await send_cancel(request.order_id);
  if (!content) co_return failed(content);
  if (by_client_id) {
    auto reply = zt_core::json::from_str<spot_models::Response<spot_models::ClientCancelOrderResult>>(*content);
    if (!reply) co_return std::unexpected(cancel_parse_failure(reply.error()));
    co_return models::into_unified(models::cancel_result(std::move(reply->result)));
  }
  auto reply = zt_core::json::from_str<spot_models::Response<spot_models::CancelOrderResult>>(*content);
  if (!reply) co_return std::unexpected(cancel_parse_failure(reply.error()));
  auto result = models::cancel_result(std::move(reply->result));
  if (!result) co_return failed(result);
  co_return models::into_unified(std::move(*result));
}

}  // namespace zt_exchanges::kucoin::spotmargin::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::kucoin::spotmargin::rest::client::Market>;
template class zt_exchanges::kucoin::spot::rest::ClientBase<zt_exchanges::kucoin::spotmargin::rest::client::Market>;
