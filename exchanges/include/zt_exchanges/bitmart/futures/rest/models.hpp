// The replies of BitMart's futures REST API (V2 host), one set for the USDT-margined (linear) and the
// coin-margined (inverse) market, each in BitMart's {code, message, trace, data} envelope: the contract list of
// GET /contract/public/details with its conversions to unified instruments, the order acknowledgement, the open
// orders, positions, assets and depth, and their unified forms. Sizes are counts of contracts; the conversions
// turn them into the unit the market's orders take with the contract's value (see whole_contracts).
//
//   auto list = zt_core::json::from_str<ContractList>(body);
//   auto unified = linear_symbol_info(*list);    // keyed by the contract's own symbol, "BTCUSDT"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/records.hpp"
#include "zt_core/domain/exchanges/entities/order_book.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/utils/deserializer.hpp"
#include "zt_exchanges/bitmart/models.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::bitmart::futures::rest::models {

namespace entities = zt_core::domain::exchanges::entities;
using bitmart::models::Response;

// One contract of the list. Only symbol, the two coins, contract_size, price_precision, vol_precision,
// max_volume and min_volume are read by the connector; the rest is carried to the cache as sent.
struct SymbolInfoResult {
  std::string symbol;  // "BTCUSDT"
  std::uint8_t product_type = 0;
  std::uint64_t open_timestamp = 0;
  std::uint64_t expire_timestamp = 0;
  std::uint64_t settle_timestamp = 0;
  std::string base_asset;   // or "base_currency"
  std::string quote_asset;  // or "quote_currency"
  double last_price = 0;
  double volume_24h = 0;
  double turnover_24h = 0;
  double index_price = 0;
  std::string index_name;
  double contract_size = 0;
  double min_leverage = 0;
  double max_leverage = 0;
  double price_precision = 0;  // the price step (0.1), not a count of digits
  double vol_precision = 0;
  double max_volume = 0;
  double min_volume = 0;
  double funding_rate = 0;
  double expected_funding_rate = 0;
  double open_interest = 0;
  double open_interest_value = 0;
  bool operator==(const SymbolInfoResult&) const = default;
};

struct SymbolInfoResultData {
  zt_core::json::Records<SymbolInfoResult> symbols;
  bool operator==(const SymbolInfoResultData&) const = default;
};

using ContractList = Response<SymbolInfoResultData>;

// The unified instruments by the contracts' own symbols (a later record of a symbol wins). "min_volume",
// "max_volume" and the lot "vol_precision" count contracts, so they are read in coins of "contract_size" on linear
// and as whole USD contracts on inverse; BitMart lists no bound on an order's value. Both: the contract size is the
// quanto multiplier, the price step the tick size. A contract size or price step with no decimal form (infinite,
// NaN) fails the map, naming the contract.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> linear_symbol_info(const ContractList& list);
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> inverse_symbol_info(const ContractList& list);

// ---- quantities ----------------------------------------------------------------------------------------------

// `quantity` ÷ `contract_value`, cut toward zero, in exact decimals: 0.0003 at 0.0001 is 3 contracts, where the
// doubles give 2.9999… and so 2. Fails for a quantity that is not finite or gives no whole contract ("The
// quantity is invalid: 0.0005, quantity must be greater: 0.001").
[[nodiscard]] zt_core::Result<std::uint64_t> whole_contracts(double quantity, double contract_value);
// `contracts` × `contract_value` in exact decimals (the doubles' product where a figure has no decimal form).
[[nodiscard]] double quantity_of(double contracts, double contract_value);

// ---- orders --------------------------------------------------------------------------------------------------

// POST /contract/private/submit-order: {"order_id": 220609666322019, "price": "25637.2"}. The id comes as a
// number; "price" is "market price" for a market order.
struct CreateOrderResult {
  std::string order_id;
  std::optional<std::string> price;
  bool operator==(const CreateOrderResult&) const = default;
};

// POST /contract/private/cancel-order and cancel-orders answer an empty object, kept as sent.
using CancelOrderResult = zt_core::json::Value;

// One order of GET /contract/private/get-open-orders. "side" is 1 buy_open_long, 2 buy_close_short, 3
// sell_close_long, 4 sell_open_short (in one-way mode: buy, reduce-only buy, reduce-only sell, sell); "state" 1
// approving, 2 pending, 4 closed; "size" and "deal_size" count contracts.
struct GetOrderResult {
  std::string order_id;
  std::string client_order_id;
  std::string symbol;
  std::uint8_t side = 0;
  std::string type;  // "limit", "market", "trailing", …
  std::optional<double> price;
  double size = 0;
  double deal_size = 0;
  std::optional<double> deal_avg_price;
  std::uint8_t state = 0;
  std::string leverage;
  std::string open_type;  // "cross", "isolated"
  std::optional<std::string> position_mode;  // "hedge_mode", "one_way_mode"
  std::uint64_t create_time = 0;
  std::uint64_t update_time = 0;
  bool operator==(const GetOrderResult&) const = default;
};

// The acknowledged order: its id, and the rest as it was sent (`symbol`, the quantity in the market's unit).
[[nodiscard]] entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult record,
                                                                     const entities::OrderRequest& request,
                                                                     std::string symbol, double quantity,
                                                                     entities::Exchange exchange);
// A cancelled order: the id it was cancelled by and its contract's symbol.
[[nodiscard]] entities::UnifiedOrder<CancelOrderResult> cancelled(CancelOrderResult record,
                                                                  const entities::OrderId& id, std::string symbol,
                                                                  entities::Exchange exchange);
// An open order. Sides 1 and 2 buy, 3 and 4 sell; 2 and 3 only reduce a position. "limit" and "market" name
// their types, any other type (a trailing order) is left absent. The quantity is size × `contract_value`,
// absent without a value (a contract the client does not list).
[[nodiscard]] entities::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult record,
                                                                  std::optional<double> contract_value,
                                                                  entities::Exchange exchange);

// ---- account -------------------------------------------------------------------------------------------------

// One position of GET /contract/private/position: "current_amount" counts contracts, "position_type" is 1 long
// and 2 short; "margin_type" ("Cross", "Isolated") and "position_mode" are missing from older replies.
struct PositionResult {
  std::string symbol;
  double leverage = 0;
  std::uint64_t timestamp = 0;
  double current_amount = 0;
  std::uint8_t position_type = 0;
  double entry_price = 0;
  double mark_price = 0;
  double unrealized_value = 0;
  double realized_value = 0;
  double maintenance_margin = 0;
  std::optional<std::string> margin_type;
  std::optional<std::string> position_mode;
  bool operator==(const PositionResult&) const = default;
};

// The position of `pair`: quantity = |current_amount| × `contract_value`, Closed at zero, the side by
// position_type (one-way sides where the position mode says "one_way_mode", hedge sides otherwise). A
// position_type other than 1 or 2 fails, naming the position.
[[nodiscard]] zt_core::Result<entities::UnifiedPosition> into_unified(const PositionResult& record,
                                                                      entities::CurrencyPair pair,
                                                                      double contract_value,
                                                                      entities::Exchange exchange);

// One asset of GET /contract/private/assets-detail.
struct GetBalanceResult {
  std::string currency;
  double available_balance = 0;
  double frozen_balance = 0;
  double position_deposit = 0;
  double equity = 0;
  double unrealized = 0;
  bool operator==(const GetBalanceResult&) const = default;
};

// Wallet and margin balance = equity, available = available_balance, initial margin = position_deposit. An asset
// that did not read is left out, warned of through `unread`.
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(zt_core::json::Records<GetBalanceResult> assets,
                                                                 entities::Exchange exchange,
                                                                 const common::Unconverted& unread);

// ---- market data ---------------------------------------------------------------------------------------------

// One level of GET /contract/public/depth: [price, volume in contracts, cumulative volume], as texts.
struct DepthLevel {
  double price = 0;
  double volume = 0;
  double total = 0;
  bool operator==(const DepthLevel&) const = default;
};

struct OrderBookSnapshot {
  std::vector<DepthLevel> asks;
  std::vector<DepthLevel> bids;
  std::string symbol;
  std::uint64_t timestamp = 0;  // Unix milliseconds
  bool operator==(const OrderBookSnapshot&) const = default;
};

// The book of `pair` at BitMart's time stamp, at most `levels` levels a side, volumes × `contract_value`.
[[nodiscard]] zt_core::Result<entities::UnifiedOrderBook> into_unified(const OrderBookSnapshot& book,
                                                                       entities::CurrencyPair pair,
                                                                       double contract_value,
                                                                       std::optional<std::size_t> levels,
                                                                       entities::Exchange exchange);

}  // namespace zt_exchanges::bitmart::futures::rest::models

namespace zt_exchanges::bitmart::futures::rest::models::detail {
// A contract figure: read from a number or its text, written as the shortest plain decimal text.
void write_decimal_text(const double& value, zt_core::json::Writer& w);
}  // namespace zt_exchanges::bitmart::futures::rest::models::detail

#define ZT_BITMART_DECIMAL(member)                                           \
  ZT_JSON_FIELD(R, member)                                                   \
      .read_with(zt_core::utils::deserializer::string_or_float::deserialize) \
      .write_with(zt_exchanges::bitmart::futures::rest::models::detail::write_decimal_text)

template <>
struct zt_core::json::Describe<zt_exchanges::bitmart::futures::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::bitmart::futures::rest::models::SymbolInfoResult;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, symbol),
                                     ZT_JSON_FIELD(R, product_type),
                                     ZT_JSON_FIELD(R, open_timestamp),
                                     ZT_JSON_FIELD(R, expire_timestamp),
                                     ZT_JSON_FIELD(R, settle_timestamp),
                                     ZT_JSON_FIELD(R, base_asset).alias("base_currency"),
                                     ZT_JSON_FIELD(R, quote_asset).alias("quote_currency"),
                                     ZT_BITMART_DECIMAL(last_price),
                                     ZT_BITMART_DECIMAL(volume_24h),
                                     ZT_BITMART_DECIMAL(turnover_24h),
                                     ZT_BITMART_DECIMAL(index_price),
                                     ZT_JSON_FIELD(R, index_name),
                                     ZT_BITMART_DECIMAL(contract_size),
                                     ZT_BITMART_DECIMAL(min_leverage),
                                     ZT_BITMART_DECIMAL(max_leverage),
                                     ZT_BITMART_DECIMAL(price_precision),
                                     ZT_BITMART_DECIMAL(vol_precision),
                                     ZT_BITMART_DECIMAL(max_volume),
                                     ZT_BITMART_DECIMAL(min_volume),
                                     ZT_BITMART_DECIMAL(funding_rate),
                                     ZT_BITMART_DECIMAL(expected_funding_rate),
                                     ZT_BITMART_DECIMAL(open_interest),
                                     ZT_BITMART_DECIMAL(open_interest_value)};
};

#undef ZT_BITMART_DECIMAL

template <>
struct zt_core::json::Describe<zt_exchanges::bitmart::futures::rest::models::SymbolInfoResultData> {
  using R = zt_exchanges::bitmart::futures::rest::models::SymbolInfoResultData;
  static constexpr std::string_view name = "SymbolInfoResultData";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, symbols)};
};

#define ZT_BMF zt_exchanges::bitmart::futures::rest::models

template <>
struct zt_core::json::Describe<ZT_BMF::CreateOrderResult> {
  using R = ZT_BMF::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, order_id).read_with(zt_exchanges::common::id_text),
                                     ZT_JSON_FIELD(R, price)};
};

template <>
struct zt_core::json::Describe<ZT_BMF::GetOrderResult> {
  using R = ZT_BMF::GetOrderResult;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, order_id).read_with(zt_exchanges::common::id_text),
      ZT_JSON_FIELD(R, client_order_id).default_if_missing(),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, type),
      ZT_JSON_FIELD(R, price)
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .write_with(zt_core::utils::deserializer::string_or_float_opt::serialize)
          .default_if_missing(),
      N::f64(ZT_JSON_FIELD(R, size)),
      N::f64(ZT_JSON_FIELD(R, deal_size)).default_if_missing(),
      ZT_JSON_FIELD(R, deal_avg_price)
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .write_with(zt_core::utils::deserializer::string_or_float_opt::serialize)
          .default_if_missing(),
      ZT_JSON_FIELD(R, state).default_if_missing(),
      ZT_JSON_FIELD(R, leverage).default_if_missing(),
      ZT_JSON_FIELD(R, open_type).default_if_missing(),
      ZT_JSON_FIELD(R, position_mode),
      ZT_JSON_FIELD(R, create_time).default_if_missing(),
      ZT_JSON_FIELD(R, update_time).default_if_missing()};
};

template <>
struct zt_core::json::Describe<ZT_BMF::PositionResult> {
  using R = ZT_BMF::PositionResult;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "PositionResult";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, symbol),
                                     N::f64(ZT_JSON_FIELD(R, leverage)).default_if_missing(),
                                     ZT_JSON_FIELD(R, timestamp).default_if_missing(),
                                     N::f64(ZT_JSON_FIELD(R, current_amount)),
                                     ZT_JSON_FIELD(R, position_type),
                                     N::f64(ZT_JSON_FIELD(R, entry_price)).default_if_missing(),
                                     N::f64(ZT_JSON_FIELD(R, mark_price)).default_if_missing(),
                                     N::f64(ZT_JSON_FIELD(R, unrealized_value)).default_if_missing(),
                                     N::f64(ZT_JSON_FIELD(R, realized_value)).default_if_missing(),
                                     N::f64(ZT_JSON_FIELD(R, maintenance_margin)).default_if_missing(),
                                     ZT_JSON_FIELD(R, margin_type),
                                     ZT_JSON_FIELD(R, position_mode)};
};

template <>
struct zt_core::json::Describe<ZT_BMF::GetBalanceResult> {
  using R = ZT_BMF::GetBalanceResult;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetBalanceResult";
  static constexpr std::string_view named_by = "currency";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, currency),
                                     N::f64(ZT_JSON_FIELD(R, available_balance)),
                                     N::f64(ZT_JSON_FIELD(R, frozen_balance)).default_if_missing(),
                                     N::f64(ZT_JSON_FIELD(R, position_deposit)).default_if_missing(),
                                     N::f64(ZT_JSON_FIELD(R, equity)),
                                     N::f64(ZT_JSON_FIELD(R, unrealized)).default_if_missing()};
};

template <>
struct zt_core::json::Describe<ZT_BMF::DepthLevel> {
  using R = ZT_BMF::DepthLevel;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "DepthLevel";
  static constexpr std::tuple fields{N::f64(ZT_JSON_FIELD(R, price)), N::f64(ZT_JSON_FIELD(R, volume)),
                                     N::f64(ZT_JSON_FIELD(R, total))};
};

template <>
struct zt_core::json::Describe<ZT_BMF::OrderBookSnapshot> {
  using R = ZT_BMF::OrderBookSnapshot;
  static constexpr std::string_view name = "OrderBookSnapshot";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, asks), ZT_JSON_FIELD(R, bids), ZT_JSON_FIELD(R, symbol),
                                     ZT_JSON_FIELD(R, timestamp)};
};

#undef ZT_BMF
