// The replies of the Binance cross-margin REST API. Margin trades the spot instruments, so the exchange
// information, its filters and the coin balances are spot's own records (their written form is the same, which is
// why both markets may share one cache entry); only the unified records carry the margin exchange value. The
// order records are margin's own around spot's `OrderState`: they say whether the order was isolated and have no
// order-list id.
// - `CreateOrderResult` and `CancelOrderResult` (POST and DELETE /sapi/v1/margin/order);
// - `GetOrderResult` (GET /sapi/v1/margin/openOrders).
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/binance/spot/rest/models.hpp"
#include "zt_exchanges/common/json_text.hpp"

namespace zt_exchanges::binance::spotmargin::rest::models {

namespace entities = zt_core::domain::exchanges::entities;
namespace spot = zt_exchanges::binance::spot::rest::models;

using spot::GetBalanceResult;
using spot::NetworkList;
using spot::OrderState;
using spot::RateLimits;
using spot::SymbolData;
using spot::SymbolFilters;
using spot::SymbolInfoResult;
using BalanceResultResponse = std::vector<GetBalanceResult>;

// Every instrument by its symbol text, as spot converts it but under `binance_spot_margin`.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& result);
// One balance per coin in reply order under `binance_spot_margin`.
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(BalanceResultResponse coins);

// The order type is kept as Binance's text, as spot keeps it: a kind the connector does not know still reads.
struct CreateOrderResult : OrderState {
  std::string symbol;
  std::uint64_t order_id = 0;
  std::string client_order_id;
  std::uint64_t transact_time = 0;
  bool is_isolated = false;
  std::string self_trade_prevention_mode;
  bool operator==(const CreateOrderResult&) const = default;
};

struct CancelOrderResult : OrderState {
  std::string symbol;
  std::string orig_client_order_id;
  std::uint64_t order_id = 0;  // Binance sends it as a number or as digits; written back as digits
  bool is_isolated = false;
  std::string client_order_id;
  bool operator==(const CancelOrderResult&) const = default;
};

struct GetOrderResult : OrderState {
  std::string symbol;
  std::uint64_t order_id = 0;
  std::string client_order_id;
  bool is_isolated = false;
  std::string self_trade_prevention_mode;
  std::string stop_price;
  std::string iceberg_quantity;
  std::uint64_t time = 0;
  std::uint64_t update_time = 0;
  bool is_working = false;
  bool operator==(const GetOrderResult&) const = default;
};

// The unified orders keep the whole record under `binance_spot_margin`; a cancellation's client order id is its
// "origClientOrderId".
[[nodiscard]] entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult record);
[[nodiscard]] entities::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult record);
[[nodiscard]] entities::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult record);

}  // namespace zt_exchanges::binance::spotmargin::rest::models

#define ZT_BMM zt_exchanges::binance::spotmargin::rest::models

template <>
struct zt_core::json::Describe<ZT_BMM::CreateOrderResult> {
  using R = ZT_BMM::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{ZT_JSON_FIELD(R, symbol), ZT_JSON_FIELD(R, order_id).alias("orderId"),
                 ZT_JSON_FIELD(R, client_order_id).alias("clientOrderId"),
                 ZT_JSON_FIELD(R, transact_time).alias("transactTime")},
      ZT_BMM::spot::order_state_fields<R>(),
      std::tuple{ZT_JSON_FIELD(R, is_isolated).alias("isIsolated"),
                 ZT_JSON_FIELD(R, self_trade_prevention_mode).alias("selfTradePreventionMode")});
};
template <>
struct zt_core::json::Describe<ZT_BMM::CancelOrderResult> {
  using R = ZT_BMM::CancelOrderResult;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{ZT_JSON_FIELD(R, symbol), ZT_JSON_FIELD(R, orig_client_order_id).alias("origClientOrderId"),
                 N::u64(ZT_JSON_FIELD(R, order_id).alias("orderId")), ZT_JSON_FIELD(R, is_isolated).alias("isIsolated"),
                 ZT_JSON_FIELD(R, client_order_id).alias("clientOrderId")},
      ZT_BMM::spot::order_state_fields<R>());
};
template <>
struct zt_core::json::Describe<ZT_BMM::GetOrderResult> {
  using R = ZT_BMM::GetOrderResult;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{ZT_JSON_FIELD(R, symbol), ZT_JSON_FIELD(R, order_id).alias("orderId"),
                 ZT_JSON_FIELD(R, client_order_id).alias("clientOrderId")},
      ZT_BMM::spot::order_state_fields<R>(),
      std::tuple{ZT_JSON_FIELD(R, is_isolated).alias("isIsolated"),
                 ZT_JSON_FIELD(R, self_trade_prevention_mode).alias("selfTradePreventionMode")},
      ZT_BMM::spot::open_order_fields<R>());
};

#undef ZT_BMM
