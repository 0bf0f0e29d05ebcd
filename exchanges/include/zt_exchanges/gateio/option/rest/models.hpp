// The replies of Gate.io options (API v4, /options) and their conversions to unified records:
// - the contract (`SymbolInfoResult`), read from the contract list of an underlying;
// - the order replies `CreateOrderResult` (place), `CancelOrderResult` (cancel) and `GetOrderResult` (each open
//   order): one options order of fifteen fields, written back as the `orig` of order answers;
// - the position (`Position`, with its `PositionCloseOrder`);
// - the options account (`OptionsAccount`, GET /api/v4/options/accounts).
// The bodies are the bare records, without envelope.
//
//   auto contracts = zt_core::json::from_str<std::vector<SymbolInfoResult>>(body);
//   auto order = into_unified(*record, Exchange::GateIoOption, symbols);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zt_exchanges/gateio/fields.hpp"
#include "zt_exchanges/gateio/linear/rest/models.hpp"

namespace zt_exchanges::gateio::option::rest::models {

namespace entities = zt_core::domain::exchanges::entities;

// One options contract as Gate.io lists it. Rates, fees and some prices stay the venue's text.
struct SymbolInfoResult {
  bool is_active = false;
  std::string mark_price_round;
  std::string settle_fee_rate;
  double bid1_size = 0.0;
  std::string taker_fee_rate;
  std::string price_limit_fee_rate;
  double order_price_round = 0.0;  // price step
  std::string tag;
  std::string ref_rebate_rate;
  std::string name;  // the contract, "BTC_USDT-20240628-60000-C"
  double strike_price = 0.0;
  double ask1_price = 0.0;
  std::string ref_discount_rate;
  double order_price_deviate = 0.0;
  double ask1_size = 0.0;
  std::string mark_price_down;
  std::uint64_t orderbook_id = 0;
  bool is_call = false;
  double last_price = 0.0;
  double mark_price = 0.0;
  std::string underlying;  // "BTC_USDT"
  std::uint64_t create_time = 0;
  std::string settle_limit_fee_rate;
  std::uint64_t orders_limit = 0;
  std::string mark_price_up;
  std::uint64_t position_size = 0;
  std::uint64_t order_size_max = 0;  // contracts
  std::uint64_t position_limit = 0;
  double multiplier = 0.0;  // underlying units of one contract
  std::uint64_t order_size_min = 0;  // contracts
  std::uint64_t trade_size = 0;
  double underlying_price = 0.0;
  std::string maker_fee_rate;
  std::uint64_t expiration_time = 0;  // Unix seconds
  std::uint64_t trade_id = 0;
  std::string bid1_price;
  bool operator==(const SymbolInfoResult&) const = default;
};

// Contract records by contract name.
using ContractMap = std::map<std::string, SymbolInfoResult>;

// The unified rules of one contract: the underlying's pair, decimal places of the multiplier and of the price
// step, the size limits in underlying units (`_qty`) and in contracts (`_amount`), and the option's strike, side
// and expiry (settled in USDT). Fails, naming the value, for an underlying without "_", a multiplier or price step
// without decimal places (infinite, NaN) and an expiry beyond what a date holds.
[[nodiscard]] zt_core::Result<entities::UnifiedSymbolInfo> into_unified(const SymbolInfoResult& contract);
// One entry of the unified map: the contract's name and its unified record.
[[nodiscard]] zt_core::Result<std::pair<std::string, entities::UnifiedSymbolInfo>> unified_entry(
    const SymbolInfoResult& contract);

// One options order. A place reply, a cancel reply and an open order have the same fields; their types differ
// only in the name the reader's errors give ("struct CreateOrderResult with 15 elements").
struct OrderRecord {
  std::uint64_t id = 0;
  std::uint64_t create_time = 0;
  std::optional<std::uint64_t> finish_time;
  std::optional<std::string> finish_as;
  std::string order_status;  // also read as "status"
  std::string contract;
  double size = 0.0;  // contracts, negative for a sell
  std::uint64_t iceberg = 0;
  double price = 0.0;
  bool is_close = false;
  bool is_liq = false;
  entities::TimeInForce tif = entities::TimeInForce::GTC;
  std::int64_t left = 0;
  double fill_price = 0.0;
  std::string text;
  bool operator==(const OrderRecord&) const = default;
};

struct CreateOrderResult : OrderRecord {
  bool operator==(const CreateOrderResult&) const = default;
};
struct CancelOrderResult : OrderRecord {
  bool operator==(const CancelOrderResult&) const = default;
};
struct GetOrderResult : OrderRecord {
  bool operator==(const GetOrderResult&) const = default;
};

// The raw record of an amended order. Gate.io options have no amend, so the client refuses it and never makes
// one; it is the futures amend reply, under this market's name.
struct ReplaceOrderResult : linear::rest::models::ReplaceOrderResult {
  bool operator==(const ReplaceOrderResult&) const = default;
};

// The unified order of a record, its contract looked up in `symbols` (keyed by contract name): the symbol is the
// contract, the side the sign of the size (none for a size of 0), the quantity |size| × the contract's multiplier
// in underlying units, the order type Limit for a resting time in force (GTC, post-only) and Market otherwise.
// The exchange is always GateIoOption; `exchange` names the market in "Cannot find symbol info for <contract> in
// exchange <exchange>".
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<CreateOrderResult>> into_unified(
    const CreateOrderResult& record, entities::Exchange exchange, const common::SymbolInfoMap& symbols);
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<CancelOrderResult>> into_unified(
    const CancelOrderResult& record, entities::Exchange exchange, const common::SymbolInfoMap& symbols);
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<GetOrderResult>> into_unified(
    const GetOrderResult& record, entities::Exchange exchange, const common::SymbolInfoMap& symbols);

// The order that closes a position, where Gate.io has placed one.
struct PositionCloseOrder {
  std::uint64_t id = 0;
  double price = 0.0;
  bool is_liq = false;
  bool operator==(const PositionCloseOrder&) const = default;
};

// One open options position.
struct Position {
  std::string contract;
  std::string underlying;
  double entry_price = 0.0;
  double mark_iv = 0.0;
  double mark_price = 0.0;
  double underlying_price = 0.0;
  std::uint64_t pending_orders = 0;
  double realised_pnl = 0.0;
  double unrealised_pnl = 0.0;
  double gamma = 0.0;
  double delta = 0.0;
  double vega = 0.0;
  double theta = 0.0;
  double size = 0.0;  // contracts, negative for a short
  std::uint64_t user = 0;
  std::optional<PositionCloseOrder> close_order;
  bool operator==(const Position&) const = default;
};

// The unified position: quantity |size x multiplier| of the contract in `contracts`, one-way long for a positive size,
// short for a negative one and closed at 0, the price of a liquidating close order as the liquidation price (0 without one), leverage 1. The symbol is the
// contract split at its first "_" (base "BTC", quote "USDT-20240628-60000-C"). Fails with "Cannot find symbol
// info for <contract> in exchange <exchange>" and "Invalid symbol: <contract>".
[[nodiscard]] zt_core::Result<entities::UnifiedPosition> into_unified(const Position& position,
                                                                     entities::Exchange exchange,
                                                                     const ContractMap& contracts);

// The options account ("List options account", GET /api/v4/options/accounts): one object in the settle currency.
struct OptionsAccount {
  std::uint64_t user = 0;
  std::string currency;
  double total = 0.0;
  bool short_enabled = false;
  double unrealised_pnl = 0.0;
  double init_margin = 0.0;   // what the positions hold
  double maint_margin = 0.0;
  double order_margin = 0.0;  // what the open orders hold
  double available = 0.0;
  double point = 0.0;
  bool operator==(const OptionsAccount&) const = default;
};

// One balance of GateIoOption in the settle currency: the total as the wallet, what is available, the positions'
// and the open orders' margin as the initial margin and the positions' maintenance margin.
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(OptionsAccount account);

namespace detail {
// The finish time as a JSON string of its digits, or null when absent.
void write_optional_integer_text(const std::optional<std::uint64_t>& value, zt_core::json::Writer& w);
}  // namespace detail

}  // namespace zt_exchanges::gateio::option::rest::models

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::option::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::gateio::option::rest::models::SymbolInfoResult;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::string_view named_by = "name";
  // The engine reads the name, the underlying, the strike, the side, the expiry, the multiplier, the price step and
  // the size limits; the quotes, fees and states may be absent or in any form without failing the list.
  static constexpr std::tuple fields{
      ZT_GATEIO_SPARE(R, is_active),
      ZT_GATEIO_SPARE(R, mark_price_round),
      ZT_GATEIO_SPARE(R, settle_fee_rate),
      ZT_GATEIO_SPARE(R, bid1_size),
      ZT_GATEIO_SPARE(R, taker_fee_rate),
      ZT_GATEIO_SPARE(R, price_limit_fee_rate),
      ZT_GATEIO_NUMBER(R, order_price_round),
      ZT_GATEIO_SPARE(R, tag),
      ZT_GATEIO_SPARE(R, ref_rebate_rate),
      ZT_JSON_FIELD(R, name),
      ZT_GATEIO_NUMBER(R, strike_price),
      ZT_GATEIO_SPARE(R, ask1_price),
      ZT_GATEIO_SPARE(R, ref_discount_rate),
      ZT_GATEIO_SPARE(R, order_price_deviate),
      ZT_GATEIO_SPARE(R, ask1_size),
      ZT_GATEIO_SPARE(R, mark_price_down),
      ZT_GATEIO_SPARE(R, orderbook_id),
      ZT_JSON_FIELD(R, is_call),
      ZT_GATEIO_SPARE(R, last_price),
      ZT_GATEIO_SPARE(R, mark_price),
      ZT_JSON_FIELD(R, underlying),
      ZT_GATEIO_SPARE(R, create_time),
      ZT_GATEIO_SPARE(R, settle_limit_fee_rate),
      ZT_GATEIO_SPARE(R, orders_limit),
      ZT_GATEIO_SPARE(R, mark_price_up),
      ZT_GATEIO_SPARE(R, position_size),
      ZT_JSON_FIELD(R, order_size_max),
      ZT_GATEIO_SPARE(R, position_limit),
      ZT_GATEIO_NUMBER(R, multiplier),
      ZT_JSON_FIELD(R, order_size_min),
      ZT_GATEIO_SPARE(R, trade_size),
      ZT_GATEIO_SPARE(R, underlying_price),
      ZT_GATEIO_SPARE(R, maker_fee_rate),
      ZT_JSON_FIELD(R, expiration_time),
      ZT_GATEIO_SPARE(R, trade_id),
      ZT_GATEIO_SPARE(R, bid1_price)};
};

// An order reads by its id, contract, size, price, time in force and text, its numbers as JSON numbers or text; a
// field the engine does not read (ZT_GATEIO_SPARE) may be absent or in any form without failing the order.
#define ZT_GO_ORDER_FIELDS(R)                                                                               \
  ZT_GATEIO_NUMBER(R, id), ZT_GATEIO_SPARE(R, create_time),                                                 \
      ZT_GATEIO_SPARE(R, finish_time)                                                                       \
          .write_with(zt_exchanges::gateio::option::rest::models::detail::write_optional_integer_text),     \
      ZT_GATEIO_SPARE(R, finish_as), ZT_GATEIO_SPARE(R, order_status).alias("status"),                      \
      ZT_JSON_FIELD(R, contract), ZT_GATEIO_NUMBER(R, size), ZT_GATEIO_SPARE(R, iceberg),                   \
      ZT_GATEIO_NUMBER(R, price).write_with(zt_exchanges::common::write_decimal_text),                      \
      ZT_GATEIO_SPARE(R, is_close), ZT_GATEIO_SPARE(R, is_liq), ZT_JSON_FIELD(R, tif),                      \
      ZT_GATEIO_SPARE(R, left),                                                                             \
      ZT_GATEIO_SPARE(R, fill_price).write_with(zt_exchanges::common::write_decimal_text), ZT_JSON_FIELD(R, text)

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::option::rest::models::CreateOrderResult> {
  using R = zt_exchanges::gateio::option::rest::models::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr std::tuple fields{ZT_GO_ORDER_FIELDS(R)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::option::rest::models::CancelOrderResult> {
  using R = zt_exchanges::gateio::option::rest::models::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr std::tuple fields{ZT_GO_ORDER_FIELDS(R)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::option::rest::models::GetOrderResult> {
  using R = zt_exchanges::gateio::option::rest::models::GetOrderResult;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{ZT_GO_ORDER_FIELDS(R)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::option::rest::models::ReplaceOrderResult> {
  static constexpr std::string_view name = "ReplaceOrderResult";
  static constexpr auto fields =
      Describe<zt_exchanges::gateio::linear::rest::models::ReplaceOrderResult>::fields;
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::option::rest::models::PositionCloseOrder> {
  using R = zt_exchanges::gateio::option::rest::models::PositionCloseOrder;
  static constexpr std::string_view name = "PositionCloseOrder";
  static constexpr std::tuple fields{ZT_GATEIO_SPARE(R, id), ZT_GATEIO_NUMBER(R, price), ZT_JSON_FIELD(R, is_liq)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::option::rest::models::Position> {
  using R = zt_exchanges::gateio::option::rest::models::Position;
  static constexpr std::string_view name = "Position";
  static constexpr std::string_view named_by = "contract";
  // Of a position the engine reads the contract, the entry price, the PnL, the size and the close order.
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, contract),         ZT_GATEIO_SPARE(R, underlying),     ZT_GATEIO_NUMBER(R, entry_price),
      ZT_GATEIO_SPARE(R, mark_iv),        ZT_GATEIO_SPARE(R, mark_price),     ZT_GATEIO_SPARE(R, underlying_price),
      ZT_GATEIO_SPARE(R, pending_orders), ZT_GATEIO_NUMBER(R, realised_pnl),  ZT_GATEIO_NUMBER(R, unrealised_pnl),
      ZT_GATEIO_SPARE(R, gamma),          ZT_GATEIO_SPARE(R, delta),          ZT_GATEIO_SPARE(R, vega),
      ZT_GATEIO_SPARE(R, theta),          ZT_GATEIO_NUMBER(R, size),          ZT_GATEIO_SPARE(R, user),
      ZT_JSON_FIELD(R, close_order)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::option::rest::models::OptionsAccount> {
  using R = zt_exchanges::gateio::option::rest::models::OptionsAccount;
  static constexpr std::string_view name = "OptionsAccount";
  static constexpr std::tuple fields{
      ZT_GATEIO_SPARE(R, user),             ZT_JSON_FIELD(R, currency),
      ZT_GATEIO_NUMBER(R, total),           ZT_GATEIO_SPARE(R, short_enabled),
      ZT_GATEIO_SPARE(R, unrealised_pnl),   ZT_GATEIO_NUMBER(R, init_margin),
      ZT_GATEIO_NUMBER(R, maint_margin),    ZT_GATEIO_NUMBER(R, order_margin),
      ZT_GATEIO_NUMBER(R, available),       ZT_GATEIO_SPARE(R, point)};
};

#undef ZT_GO_ORDER_FIELDS
