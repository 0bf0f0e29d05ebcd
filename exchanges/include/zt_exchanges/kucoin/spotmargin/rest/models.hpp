// The one record of the KuCoin spot-margin replies that is not spot's: the cancel result the client makes of
// either cancellation reply. Symbols, orders, accounts and books are read into the spot records
// (kucoin/spot/rest/models.hpp), whose conversions take the exchange value to stamp.
//
//   auto order = into_unified(CancelOrderResult{"5bd6e9286d99522a52e458de", "oid-1"});
#pragma once

#include <string>
#include <tuple>

#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/kucoin/spot/rest/models.hpp"

namespace zt_exchanges::kucoin::spotmargin::rest::models {

namespace entities = zt_core::domain::exchanges::entities;

// The cancelled order's exchange id and client id; the client id is empty for a cancellation by exchange id.
struct CancelOrderResult {
  std::string order_id;
  std::string client_order_id;
  bool operator==(const CancelOrderResult&) const = default;
};

// DELETE /api/v1/orders/{id} answers a list of cancelled ids: the first one. A list that names no order fails
// like a reply that does not read.
[[nodiscard]] zt_core::Result<CancelOrderResult> cancel_result(spot::rest::models::CancelOrderResult reply);
// DELETE /api/v1/order/client-order/{id} answers both ids.
[[nodiscard]] CancelOrderResult cancel_result(spot::rest::models::ClientCancelOrderResult reply);

// The cancelled order as a unified order of KucoinSpotMargin: both ids and the record, nothing else.
[[nodiscard]] entities::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult result);

}  // namespace zt_exchanges::kucoin::spotmargin::rest::models

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::spotmargin::rest::models::CancelOrderResult> {
  using R = zt_exchanges::kucoin::spotmargin::rest::models::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr std::tuple fields{field("order_id", &R::order_id), field("client_order_id", &R::client_order_id)};
};
