// The KuCoin spot-margin cancel result and its unified order.
#include "zt_exchanges/kucoin/spotmargin/rest/models.hpp"

#include "zt_core/domain/exchanges/common.hpp"

namespace zt_exchanges::kucoin::spotmargin::rest::models {

zt_core::Result<CancelOrderResult> cancel_result(spot::rest::models::CancelOrderResult reply) {
  if (reply.order_id.empty())
    return std::unexpected(zt_core::domain::exchanges::common::ExchangeError::parsing(
                               "Unable to parse cancel order: the reply names no cancelled order")
                               .into_error());
  return CancelOrderResult{std::move(reply.order_id.front()), std::string{}};
}

CancelOrderResult cancel_result(spot::rest::models::ClientCancelOrderResult reply) {
  return CancelOrderResult{std::move(reply.order_id), std::move(reply.client_order_id)};
}

entities::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult result) {
  entities::UnifiedOrder<CancelOrderResult> order;
  order.exchange_order_id = entities::ExchangeOrderId{result.order_id};
  order.client_order_id = entities::ClientOrderId{result.client_order_id};
  order.exchange = entities::Exchange::KucoinSpotMargin;
  order.orig = std::move(result);
  return order;
}

}  // namespace zt_exchanges::kucoin::spotmargin::rest::models
