// The records of the Zoomex linear (USDT) market: the order placed (POST /private/v1/order/create/usdt), an
// open order (GET /private/v1/order/list/usdt) and the instrument list (GET /public/v1/symbols, kept in the
// instrument cache as a JSON array written by these tables), with the instrument list's unified map. The
// envelope, the cancel reply and the balances are the shared zoomex::models. Texts stay as Zoomex sent them: no
// status is mapped and no time is parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/records.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/zoomex/models.hpp"

namespace zt_exchanges::zoomex::linear::rest::models {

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
  double last_exec_price = 0;
  double cumulative_executed_quantity = 0;
  double cumulative_executed_value = 0;
  double cumulative_executed_fee = 0;
  bool reduce_only = false;
  bool close_on_trigger = false;
  std::string order_link_id;
  std::string created_time;
  std::string updated_time;
  double take_profit = 0;
  double stop_loss = 0;
  entities::TriggerByType tp_trigger_by = entities::TriggerByType::UNKNOWN;
  entities::TriggerByType sl_trigger_by = entities::TriggerByType::UNKNOWN;
  std::uint8_t position_idx = 0;
  bool operator==(const CreateOrderResult&) const = default;
};

// One open order. The executed figures come as JSON numbers under their short keys only.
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
  double last_exec_price = 0;
  double cum_exec_qty = 0;
  double cum_exec_value = 0;
  double cum_exec_fee = 0;
  bool reduce_only = false;
  bool close_on_trigger = false;
  std::string order_link_id;
  std::string created_time;
  std::string updated_time;
  double take_profit = 0;
  double stop_loss = 0;
  std::optional<entities::TriggerByType> tp_trigger_by;
  std::optional<entities::TriggerByType> sl_trigger_by;
  bool operator==(const GetOrderResultData&) const = default;
};

using GetOrderResult = zoomex::models::GetOrderResult<GetOrderResultData>;

struct LeverageFilter {
  std::uint16_t min_leverage = 0;
  std::uint16_t max_leverage = 0;
  std::string leverage_step;
  bool operator==(const LeverageFilter&) const = default;
};

struct PriceFilter {
  double min_price = 0;
  double max_price = 0;
  double tick_size = 0;
  bool operator==(const PriceFilter&) const = default;
};

struct LotSizeFilter {
  double max_trading_quantity = 0;
  double min_trading_quantity = 0;
  double quantity_step = 0;
  double post_only_max_trading_qty = 0;
  bool operator==(const LotSizeFilter&) const = default;
};

// One instrument; `name` ("BTCUSDT") keys both maps of the client.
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

// The unified map by `name`, a later record of a name replacing an earlier one: price places from the tick
// size, quantity places from the minimum trading quantity, no quantity bounds and a minimum amount of 1. A
// record whose tick size is not finite has no price places and is left out of the map (it stays in the
// record map, where placement finds its quantity bounds).
[[nodiscard]] common::SymbolInfoMap symbols_of(const std::vector<SymbolInfoResult>& list);

}  // namespace zt_exchanges::zoomex::linear::rest::models

template <>
struct zt_core::json::Describe<zt_exchanges::zoomex::linear::rest::models::CreateOrderResult> {
  using R = zt_exchanges::zoomex::linear::rest::models::CreateOrderResult;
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
      N::f64(ZT_JSON_FIELD(R, last_exec_price)).default_if_missing(),
      N::f64(ZT_JSON_FIELD(R, cumulative_executed_quantity).alias("cum_exec_qty")).default_if_missing(),
      N::f64(ZT_JSON_FIELD(R, cumulative_executed_value).alias("cum_exec_value")).default_if_missing(),
      N::f64(ZT_JSON_FIELD(R, cumulative_executed_fee).alias("cum_exec_fee")).default_if_missing(),
      ZT_JSON_FIELD(R, reduce_only),
      ZT_JSON_FIELD(R, close_on_trigger).default_if_missing(),
      ZT_JSON_FIELD(R, order_link_id),
      ZT_JSON_FIELD(R, created_time).default_if_missing(),
      ZT_JSON_FIELD(R, updated_time).default_if_missing(),
      N::f64(ZT_JSON_FIELD(R, take_profit)).default_if_missing(),
      N::f64(ZT_JSON_FIELD(R, stop_loss)).default_if_missing(),
      ZT_JSON_FIELD(R, tp_trigger_by).default_if_missing(),
      ZT_JSON_FIELD(R, sl_trigger_by).default_if_missing(),
      ZT_JSON_FIELD(R, position_idx).default_if_missing()};
};

template <>
struct zt_core::json::Describe<zt_exchanges::zoomex::linear::rest::models::GetOrderResultData> {
  using R = zt_exchanges::zoomex::linear::rest::models::GetOrderResultData;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetOrderResultData";
  static constexpr std::tuple fields{N::u64(ZT_JSON_FIELD(R, user_id)),
                                     ZT_JSON_FIELD(R, order_id),
                                     ZT_JSON_FIELD(R, symbol),
                                     ZT_JSON_FIELD(R, side),
                                     ZT_JSON_FIELD(R, order_type),
                                     N::f64(ZT_JSON_FIELD(R, price)),
                                     N::f64(ZT_JSON_FIELD(R, qty)),
                                     ZT_JSON_FIELD(R, time_in_force),
                                     ZT_JSON_FIELD(R, order_status),
                                     ZT_JSON_FIELD(R, last_exec_price),
                                     ZT_JSON_FIELD(R, cum_exec_qty),
                                     ZT_JSON_FIELD(R, cum_exec_value),
                                     ZT_JSON_FIELD(R, cum_exec_fee),
                                     ZT_JSON_FIELD(R, reduce_only),
                                     ZT_JSON_FIELD(R, close_on_trigger),
                                     ZT_JSON_FIELD(R, order_link_id),
                                     ZT_JSON_FIELD(R, created_time),
                                     ZT_JSON_FIELD(R, updated_time),
                                     N::f64(ZT_JSON_FIELD(R, take_profit)),
                                     N::f64(ZT_JSON_FIELD(R, stop_loss)),
                                     ZT_JSON_FIELD(R, tp_trigger_by),
                                     ZT_JSON_FIELD(R, sl_trigger_by)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::zoomex::linear::rest::models::LeverageFilter> {
  using R = zt_exchanges::zoomex::linear::rest::models::LeverageFilter;
  static constexpr std::string_view name = "LeverageFilter";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, min_leverage), ZT_JSON_FIELD(R, max_leverage),
                                     ZT_JSON_FIELD(R, leverage_step)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::zoomex::linear::rest::models::PriceFilter> {
  using R = zt_exchanges::zoomex::linear::rest::models::PriceFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "PriceFilter";
  static constexpr std::tuple fields{N::f64(ZT_JSON_FIELD(R, min_price)), N::f64(ZT_JSON_FIELD(R, max_price)),
                                     N::f64(ZT_JSON_FIELD(R, tick_size))};
};

template <>
struct zt_core::json::Describe<zt_exchanges::zoomex::linear::rest::models::LotSizeFilter> {
  using R = zt_exchanges::zoomex::linear::rest::models::LotSizeFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "LotSizeFilter";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, max_trading_quantity).alias("max_trading_qty"),
                                     ZT_JSON_FIELD(R, min_trading_quantity).alias("min_trading_qty"),
                                     ZT_JSON_FIELD(R, quantity_step).alias("qty_step"),
                                     N::f64(ZT_JSON_FIELD(R, post_only_max_trading_qty))};
};

template <>
struct zt_core::json::Describe<zt_exchanges::zoomex::linear::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::zoomex::linear::rest::models::SymbolInfoResult;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::string_view named_by = "name";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, name),           ZT_JSON_FIELD(R, status),
                                     ZT_JSON_FIELD(R, base_currency),  ZT_JSON_FIELD(R, quote_currency),
                                     ZT_JSON_FIELD(R, price_scale),    ZT_JSON_FIELD(R, taker_fee),
                                     ZT_JSON_FIELD(R, maker_fee),      ZT_JSON_FIELD(R, funding_interval),
                                     ZT_JSON_FIELD(R, leverage_filter), ZT_JSON_FIELD(R, price_filter),
                                     ZT_JSON_FIELD(R, lot_size_filter)};
};
