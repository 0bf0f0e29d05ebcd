// The records of the GMEX spot REST API: the market list of GET /api/open/exchange/getMarketList (kept in the
// instrument cache as a JSON array written by these tables), the order and cancel bodies with their replies,
// and the open orders of GET /api/open/exchange/getCurrentEntrust, with their conversions to unified records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/records.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/domain/exchanges/entities/order_id.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/value.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/listed.hpp"

namespace zt_exchanges::gmex::spot::rest::models {

namespace entities = zt_core::domain::exchanges::entities;

// ---- market list -----------------------------------------------------------------------------------------

// One market. The wire mixes camel and snake case; the keys are GMEX's, as the field tables give them.
struct SymbolInfoResult {
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::string amount;
  std::string vol;
  std::optional<std::string> bid;
  std::optional<std::string> bid_size;
  std::optional<std::string> ask;
  std::optional<std::string> ask_size;
  double last_price = 0;
  double last_size = 0;
  double increase = 0;  // a JSON number only
  std::string increase_str;
  std::vector<std::string> prices;
  double price = 0;
  std::uint8_t qty_decimals = 0;
  std::uint8_t price_decimals = 0;
  double min_qty = 0;
  double min_total = 0;
  std::string coin_name;
  std::string coin_icon;
  std::uint64_t pair_id = 0;
  std::string pair_name;  // "BTC/USDT": the key of the client's maps
  std::string symbol;
  std::uint64_t base_vol = 0;
  double tick_size = 0;
  bool operator==(const SymbolInfoResult&) const = default;
};

// One coin with its markets.
struct SymbolInfoData {
  std::string coin_name;
  std::string full_name;
  std::optional<std::string> coin_icon;
  std::optional<std::string> coin_content;
  zt_core::json::Records<SymbolInfoResult> market_info_list;
  std::uint8_t qty_decimals = 0;
  std::uint8_t price_decimals = 0;
};

struct SymbolInfoResponse {
  std::uint64_t code = 0;
  std::string message;
  std::vector<SymbolInfoData> data;
};

// The market's trading rules: the pair parsed from `pair_name` at its first "/" (a name without one fails with
// "Invalid symbol: <name>"), no upper bounds, and the smallest order's value at the last price as minimum
// amount.
[[nodiscard]] zt_core::Result<entities::UnifiedSymbolInfo> into_unified(const SymbolInfoResult& market);

// ---- orders ----------------------------------------------------------------------------------------------

// POST /api/open/exchange/storeEntrust. Prices and amounts as plain number text; type 1 limit, 2 market,
// 4 limit post-only.
struct CreateOrderReq {
  std::string trigger_price;
  std::string entrust_price;
  std::string amount;
  std::string direction;  // "buy" or "sell"
  std::string total;
  std::string symbol;  // "BTC/USDT"
  std::uint8_t type = 0;
  std::string client_order_id;
};

// The reply of a placement: GMEX's envelope, `data` kept as it came.
struct CreateOrderResult {
  std::uint64_t code = 0;
  std::string message;
  zt_core::json::Value data;
  bool operator==(const CreateOrderResult&) const = default;
};

// The placed order: the request's fields, the client order id that was sent, and the reply as `orig`. GMEX's
// reply carries no order number the client could rely on, so the exchange order id stays empty.
[[nodiscard]] entities::UnifiedOrder<CreateOrderResult> into_unified(const CreateOrderResult& reply,
                                                                     const entities::OrderRequest& request,
                                                                     entities::ClientOrderId sent_id,
                                                                     entities::Exchange exchange);

// POST /api/open/exchange/cancelEntrust by exchange order id: entrust_type 1 for a buy order, 2 otherwise.
struct CancelOrderReq {
  std::string entrust_id;
  std::uint8_t entrust_type = 1;
  std::string symbol;
};

// POST /api/open/exchange/cancelEntrust by client order id.
struct CancelOrderReqClientOrderId {
  std::string client_order_id;
};

struct CancelOrderResult {
  std::uint64_t code = 0;
  std::string message;
  zt_core::json::Value data;
  bool operator==(const CancelOrderResult&) const = default;
};

// The cancelled order: the request's id under its own kind (exchange or client), the reply as `orig`.
[[nodiscard]] entities::UnifiedOrder<CancelOrderResult> into_unified(const CancelOrderResult& reply,
                                                                     const entities::OrderId& order_id,
                                                                     entities::Exchange exchange);

// ---- open orders -----------------------------------------------------------------------------------------

// One open order. Every key must be present; the optional ones may hold null.
struct OpenOrderDataResult {
  std::uint64_t id = 0;
  std::string order_no;
  std::uint64_t user_id = 0;
  std::uint8_t entrust_type = 0;  // 1 buy, 2 sell
  std::string symbol;
  std::uint8_t type = 0;  // 2 market; 1, 3 and 4 limit
  double entrust_price = 0;
  std::optional<double> trigger_price;
  std::uint8_t quote_coin_id = 0;
  std::uint64_t base_coin_id = 0;
  double amount = 0;
  double traded_amount = 0;
  double money = 0;
  double traded_money = 0;
  std::uint8_t status = 0;
  std::optional<std::uint64_t> hang_status;
  std::optional<std::uint64_t> cancel_time;
  std::string created_at;
  std::string updated_at;
  std::string order_type;
  std::string handle_status;
  std::string client_order_id;
  std::uint8_t is_traded = 0;
  double surplus_amount = 0;
  std::string status_text;
  std::string entrust_type_text;
  bool operator==(const OpenOrderDataResult&) const = default;
};

// What names an open order left out of GET /api/open/exchange/getCurrentEntrust.
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = "zt_exchanges::gmex::spot::rest::models";
  static constexpr std::string_view kIdKey = "id";
  static constexpr std::string_view kSymbolKey = "symbol";
};

// One page of open orders, read order by order: one that does not read is left out with a warning naming it, and
// `data.elements` counts what GMEX listed, so that a page of such orders alone does not end the list.
struct OpenOrderData {
  std::uint64_t current_page = 0;
  common::ListedReply<OpenOrderDataResult, OpenOrderKeys> data;
};

struct OpenOrderResult {
  std::uint64_t code = 0;
  std::string message;
  OpenOrderData data;
};

// The open order as a unified order. An entrust_type other than 1 or 2 fails with "Invalid order side from
// gmex-wsserver: <value>", then a type other than 1 to 4 with "Invalid order type from gmex-wsserver: <value>".
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<OpenOrderDataResult>> into_unified(
    const OpenOrderDataResult& order);

}  // namespace zt_exchanges::gmex::spot::rest::models

template <>
struct zt_core::json::Describe<zt_exchanges::gmex::spot::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::gmex::spot::rest::models::SymbolInfoResult;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::string_view named_by = "pair_name";
  static constexpr std::tuple fields{N::f64(ZT_JSON_FIELD(R, open)),
                                     N::f64(ZT_JSON_FIELD(R, high)),
                                     N::f64(ZT_JSON_FIELD(R, low)),
                                     N::f64(ZT_JSON_FIELD(R, close)),
                                     ZT_JSON_FIELD(R, amount),
                                     ZT_JSON_FIELD(R, vol),
                                     ZT_JSON_FIELD(R, bid),
                                     ZT_JSON_FIELD(R, bid_size, "bidSize"),
                                     ZT_JSON_FIELD(R, ask),
                                     ZT_JSON_FIELD(R, ask_size, "askSize"),
                                     N::f64(ZT_JSON_FIELD(R, last_price, "lastPrice")),
                                     N::f64(ZT_JSON_FIELD(R, last_size, "lastSize")),
                                     ZT_JSON_FIELD(R, increase),
                                     ZT_JSON_FIELD(R, increase_str, "increaseStr"),
                                     ZT_JSON_FIELD(R, prices),
                                     N::f64(ZT_JSON_FIELD(R, price)),
                                     ZT_JSON_FIELD(R, qty_decimals),
                                     ZT_JSON_FIELD(R, price_decimals),
                                     N::f64(ZT_JSON_FIELD(R, min_qty)),
                                     N::f64(ZT_JSON_FIELD(R, min_total)),
                                     ZT_JSON_FIELD(R, coin_name),
                                     ZT_JSON_FIELD(R, coin_icon),
                                     N::u64(ZT_JSON_FIELD(R, pair_id)),
                                     ZT_JSON_FIELD(R, pair_name),
                                     ZT_JSON_FIELD(R, symbol),
                                     N::u64(ZT_JSON_FIELD(R, base_vol)),
                                     N::f64(ZT_JSON_FIELD(R, tick_size, "tickSize"))};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gmex::spot::rest::models::SymbolInfoData> {
  using R = zt_exchanges::gmex::spot::rest::models::SymbolInfoData;
  static constexpr std::string_view name = "SymbolInfoData";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, coin_name),
                                     ZT_JSON_FIELD(R, full_name),
                                     ZT_JSON_FIELD(R, coin_icon),
                                     ZT_JSON_FIELD(R, coin_content),
                                     ZT_JSON_FIELD(R, market_info_list, "marketInfoList"),
                                     ZT_JSON_FIELD(R, qty_decimals),
                                     ZT_JSON_FIELD(R, price_decimals)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gmex::spot::rest::models::SymbolInfoResponse> {
  using R = zt_exchanges::gmex::spot::rest::models::SymbolInfoResponse;
  static constexpr std::string_view name = "SymbolInfoResponse";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, code), ZT_JSON_FIELD(R, message), ZT_JSON_FIELD(R, data)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gmex::spot::rest::models::CreateOrderReq> {
  using R = zt_exchanges::gmex::spot::rest::models::CreateOrderReq;
  static constexpr std::string_view name = "CreateOrderReq";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, trigger_price), ZT_JSON_FIELD(R, entrust_price),
                                     ZT_JSON_FIELD(R, amount),        ZT_JSON_FIELD(R, direction),
                                     ZT_JSON_FIELD(R, total),         ZT_JSON_FIELD(R, symbol),
                                     ZT_JSON_FIELD(R, type),          ZT_JSON_FIELD(R, client_order_id)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gmex::spot::rest::models::CreateOrderResult> {
  using R = zt_exchanges::gmex::spot::rest::models::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, code), ZT_JSON_FIELD(R, message), ZT_JSON_FIELD(R, data)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gmex::spot::rest::models::CancelOrderReq> {
  using R = zt_exchanges::gmex::spot::rest::models::CancelOrderReq;
  static constexpr std::string_view name = "CancelOrderReq";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, entrust_id), ZT_JSON_FIELD(R, entrust_type),
                                     ZT_JSON_FIELD(R, symbol)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gmex::spot::rest::models::CancelOrderReqClientOrderId> {
  using R = zt_exchanges::gmex::spot::rest::models::CancelOrderReqClientOrderId;
  static constexpr std::string_view name = "CancelOrderReqClientOrderId";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, client_order_id)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gmex::spot::rest::models::CancelOrderResult> {
  using R = zt_exchanges::gmex::spot::rest::models::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, code), ZT_JSON_FIELD(R, message), ZT_JSON_FIELD(R, data)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gmex::spot::rest::models::OpenOrderDataResult> {
  using R = zt_exchanges::gmex::spot::rest::models::OpenOrderDataResult;
  static constexpr std::string_view name = "OpenOrderDataResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, id),
      ZT_JSON_FIELD(R, order_no),
      ZT_JSON_FIELD(R, user_id),
      ZT_JSON_FIELD(R, entrust_type),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, type),
      ZT_JSON_FIELD(R, entrust_price),
      ZT_JSON_FIELD(R, trigger_price).read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize),
      ZT_JSON_FIELD(R, quote_coin_id),
      ZT_JSON_FIELD(R, base_coin_id),
      ZT_JSON_FIELD(R, amount),
      ZT_JSON_FIELD(R, traded_amount),
      ZT_JSON_FIELD(R, money),
      ZT_JSON_FIELD(R, traded_money),
      ZT_JSON_FIELD(R, status),
      ZT_JSON_FIELD(R, hang_status).read_with(zt_core::utils::deserializer::string_or_u64_opt::deserialize),
      ZT_JSON_FIELD(R, cancel_time).read_with(zt_core::utils::deserializer::string_or_u64_opt::deserialize),
      ZT_JSON_FIELD(R, created_at),
      ZT_JSON_FIELD(R, updated_at),
      ZT_JSON_FIELD(R, order_type),
      ZT_JSON_FIELD(R, handle_status),
      ZT_JSON_FIELD(R, client_order_id),
      ZT_JSON_FIELD(R, is_traded),
      ZT_JSON_FIELD(R, surplus_amount).read_with(zt_core::utils::deserializer::string_or_float::deserialize),
      ZT_JSON_FIELD(R, status_text),
      ZT_JSON_FIELD(R, entrust_type_text)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gmex::spot::rest::models::OpenOrderData> {
  using R = zt_exchanges::gmex::spot::rest::models::OpenOrderData;
  static constexpr std::string_view name = "OpenOrderData";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, current_page), ZT_JSON_FIELD(R, data)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gmex::spot::rest::models::OpenOrderResult> {
  using R = zt_exchanges::gmex::spot::rest::models::OpenOrderResult;
  static constexpr std::string_view name = "OpenOrderResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, code), ZT_JSON_FIELD(R, message), ZT_JSON_FIELD(R, data)};
};
