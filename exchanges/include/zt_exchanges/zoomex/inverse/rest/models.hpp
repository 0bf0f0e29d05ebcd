// The records of the Zoomex inverse (coin-margined) market: the order placed
// (POST /private/v1/order/create/inverse), an open order (GET /private/v1/order/list/inverse) and the
// instrument list (GET /public/v1/symbols), which is only read: the inverse client keeps no instrument data.
// The envelope, the cancel reply and the balances are the shared zoomex::models. An order without take-profit
// or stop-loss comes with those prices and their triggers blank (""): they read as 0 and UNKNOWN.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/records.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/zoomex/models.hpp"

namespace zt_exchanges::zoomex::inverse::rest::models {

namespace entities = zt_core::domain::exchanges::entities;
using zoomex::models::BalanceMap;
using zoomex::models::CancelOrderResult;
using zoomex::models::GetBalanceResult;
using zoomex::models::Response;

struct CreateOrderResult {
  std::uint64_t user_id = 0;
  std::string order_id;
  std::string symbol;
  entities::OrderSide side = entities::OrderSide::Buy;
  entities::OrderType order_type;
  double price = 0;
  double qty = 0;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  std::string order_status;
  double last_exec_time = 0;  // seconds, with a fraction once the order has traded
  double last_exec_price = 0;
  double leaves_quantity = 0;
  double cumulative_executed_quantity = 0;
  double cumulative_executed_value = 0;
  double cumulative_executed_fee = 0;
  std::string reject_reason;
  std::string order_link_id;
  std::string created_at;
  std::string updated_at;
  double take_profit = 0;
  double stop_loss = 0;
  entities::TriggerByType tp_trigger_by = entities::TriggerByType::UNKNOWN;
  entities::TriggerByType sl_trigger_by = entities::TriggerByType::UNKNOWN;
  bool operator==(const CreateOrderResult&) const = default;
};

struct GetOrderResultData {
  std::uint64_t user_id = 0;
  std::string order_id;
  std::string symbol;
  entities::OrderSide side = entities::OrderSide::Buy;
  entities::OrderType order_type;
  double price = 0;
  double qty = 0;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  std::string order_status;
  double leaves_quantity = 0;
  std::string leaves_value;
  double cumulative_executed_quantity = 0;
  double cumulative_executed_value = 0;
  double cumulative_executed_fee = 0;
  std::string reject_reason;
  std::string order_link_id;
  std::string created_at;
  double take_profit = 0;
  double stop_loss = 0;
  entities::TriggerByType tp_trigger_by = entities::TriggerByType::UNKNOWN;
  entities::TriggerByType sl_trigger_by = entities::TriggerByType::UNKNOWN;
  bool operator==(const GetOrderResultData&) const = default;
};

using GetOrderResult = zoomex::models::GetOrderResult<GetOrderResultData>;

struct LeverageFilter {
  std::uint16_t min_leverage = 0;
  std::uint16_t max_leverage = 0;
  std::string leverage_step;
  bool operator==(const LeverageFilter&) const = default;
};

// Texts, unlike the linear market's numbers.
struct PriceFilter {
  std::string min_price;
  std::string max_price;
  std::string tick_size;
  bool operator==(const PriceFilter&) const = default;
};

struct LotSizeFilter {
  double max_trading_quantity = 0;
  double min_trading_quantity = 0;
  double quantity_step = 0;
  std::string post_only_max_trading_qty;
  bool operator==(const LotSizeFilter&) const = default;
};

struct SymbolInfoResult {
  std::string name;
  std::string status;
  std::string base_currency;
  std::string quote_currency;
  std::uint8_t price_scale = 0;
  std::string taker_fee;
  std::string maker_fee;
  std::uint16_t funding_interval = 0;
  LeverageFilter leverage_filter;
  PriceFilter price_filter;
  LotSizeFilter lot_size_filter;
  bool operator==(const SymbolInfoResult&) const = default;
};

}  // namespace zt_exchanges::zoomex::inverse::rest::models

// A take-profit or stop-loss price, blank where the order has none.
#define ZT_ZOOMEX_BLANK_PRICE(member)                                     \
  ZT_JSON_FIELD(R, member)                                                \
      .read_with(zt_exchanges::zoomex::models::price_or_blank)            \
      .write_with(zt_exchanges::common::write_decimal_text)

template <>
struct zt_core::json::Describe<zt_exchanges::zoomex::inverse::rest::models::CreateOrderResult> {
  using R = zt_exchanges::zoomex::inverse::rest::models::CreateOrderResult;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "CreateOrderResult";
  // Past the order's ids, symbol, side, type, price, size and time in force, a field the engine does not read may
  // be absent: the venue took the order.
  static constexpr std::tuple fields{
      N::u64(ZT_JSON_FIELD(R, user_id)).default_if_missing(),
      ZT_JSON_FIELD(R, order_id),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, order_type),
      N::f64(ZT_JSON_FIELD(R, price)),
      N::f64(ZT_JSON_FIELD(R, qty)),
      ZT_JSON_FIELD(R, time_in_force),
      ZT_JSON_FIELD(R, order_status).default_if_missing(),
      N::f64(ZT_JSON_FIELD(R, last_exec_time)).default_if_missing(),
      N::f64(ZT_JSON_FIELD(R, last_exec_price)).default_if_missing(),
      N::f64(ZT_JSON_FIELD(R, leaves_quantity).alias("leaves_qty")).default_if_missing(),
      N::f64(ZT_JSON_FIELD(R, cumulative_executed_quantity).alias("cum_exec_qty")).default_if_missing(),
      N::f64(ZT_JSON_FIELD(R, cumulative_executed_value).alias("cum_exec_value")).default_if_missing(),
      N::f64(ZT_JSON_FIELD(R, cumulative_executed_fee).alias("cum_exec_fee")).default_if_missing(),
      ZT_JSON_FIELD(R, reject_reason).default_if_missing(),
      ZT_JSON_FIELD(R, order_link_id),
      ZT_JSON_FIELD(R, created_at).default_if_missing(),
      ZT_JSON_FIELD(R, updated_at).default_if_missing(),
      ZT_ZOOMEX_BLANK_PRICE(take_profit),
      ZT_ZOOMEX_BLANK_PRICE(stop_loss),
      ZT_JSON_FIELD(R, tp_trigger_by).read_with(zt_exchanges::zoomex::models::trigger_or_blank).default_if_missing(),
      ZT_JSON_FIELD(R, sl_trigger_by).read_with(zt_exchanges::zoomex::models::trigger_or_blank).default_if_missing()};
};

template <>
struct zt_core::json::Describe<zt_exchanges::zoomex::inverse::rest::models::GetOrderResultData> {
  using R = zt_exchanges::zoomex::inverse::rest::models::GetOrderResultData;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetOrderResultData";
  static constexpr std::tuple fields{
      N::u64(ZT_JSON_FIELD(R, user_id)),
      ZT_JSON_FIELD(R, order_id),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, order_type),
      N::f64(ZT_JSON_FIELD(R, price)),
      N::f64(ZT_JSON_FIELD(R, qty)),
      ZT_JSON_FIELD(R, time_in_force),
      ZT_JSON_FIELD(R, order_status),
      N::f64(ZT_JSON_FIELD(R, leaves_quantity).alias("leaves_qty")),
      ZT_JSON_FIELD(R, leaves_value),
      N::f64(ZT_JSON_FIELD(R, cumulative_executed_quantity).alias("cum_exec_qty")),
      N::f64(ZT_JSON_FIELD(R, cumulative_executed_value).alias("cum_exec_value")),
      N::f64(ZT_JSON_FIELD(R, cumulative_executed_fee).alias("cum_exec_fee")),
      ZT_JSON_FIELD(R, reject_reason),
      ZT_JSON_FIELD(R, order_link_id),
      ZT_JSON_FIELD(R, created_at),
      ZT_ZOOMEX_BLANK_PRICE(take_profit),
      ZT_ZOOMEX_BLANK_PRICE(stop_loss),
      ZT_JSON_FIELD(R, tp_trigger_by).read_with(zt_exchanges::zoomex::models::trigger_or_blank),
      ZT_JSON_FIELD(R, sl_trigger_by).read_with(zt_exchanges::zoomex::models::trigger_or_blank)};
};

#undef ZT_ZOOMEX_BLANK_PRICE

template <>
struct zt_core::json::Describe<zt_exchanges::zoomex::inverse::rest::models::LeverageFilter> {
  using R = zt_exchanges::zoomex::inverse::rest::models::LeverageFilter;
  static constexpr std::string_view name = "LeverageFilter";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, min_leverage), ZT_JSON_FIELD(R, max_leverage),
                                     ZT_JSON_FIELD(R, leverage_step)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::zoomex::inverse::rest::models::PriceFilter> {
  using R = zt_exchanges::zoomex::inverse::rest::models::PriceFilter;
  static constexpr std::string_view name = "PriceFilter";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, min_price), ZT_JSON_FIELD(R, max_price),
                                     ZT_JSON_FIELD(R, tick_size)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::zoomex::inverse::rest::models::LotSizeFilter> {
  using R = zt_exchanges::zoomex::inverse::rest::models::LotSizeFilter;
  static constexpr std::string_view name = "LotSizeFilter";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, max_trading_quantity).alias("max_trading_qty"),
                                     ZT_JSON_FIELD(R, min_trading_quantity).alias("min_trading_qty"),
                                     ZT_JSON_FIELD(R, quantity_step).alias("qty_step"),
                                     ZT_JSON_FIELD(R, post_only_max_trading_qty)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::zoomex::inverse::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::zoomex::inverse::rest::models::SymbolInfoResult;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::string_view named_by = "name";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, name),           ZT_JSON_FIELD(R, status),
                                     ZT_JSON_FIELD(R, base_currency),  ZT_JSON_FIELD(R, quote_currency),
                                     ZT_JSON_FIELD(R, price_scale),    ZT_JSON_FIELD(R, taker_fee),
                                     ZT_JSON_FIELD(R, maker_fee),      ZT_JSON_FIELD(R, funding_interval),
                                     ZT_JSON_FIELD(R, leverage_filter), ZT_JSON_FIELD(R, price_filter),
                                     ZT_JSON_FIELD(R, lot_size_filter)};
};
