// The replies of the Binance spot REST API as the spot connector reads them, with their conversions to unified
// records. The cross-margin connector trades the same instruments and reuses these records.
// - `SymbolInfoResult` (GET /api/v3/exchangeInfo) with `SymbolData` and its `SymbolFilters`; its written form is
//   the instrument list kept in the shared cache and reads back with the same tables;
// - `CreateOrderResult` and `CancelOrderResult` (POST and DELETE /api/v3/order);
// - `GetOrderResult` (GET /api/v3/openOrders);
// - `GetBalanceResult` with `NetworkList` (GET /sapi/v1/capital/config/getall).
// Every record reads under its own snake-case names and Binance's camel-case ones. Two things are lenient on
// purpose, because Binance adds kinds without notice and one new kind must not make every reply unreadable: a
// filter kind the connector does not know is skipped, and an order type it does not know is kept as its raw
// text (the unified order then has no order type).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "zt_core/json/records.hpp"
#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/binance/models.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::binance::spot::rest::models {

namespace entities = zt_core::domain::exchanges::entities;

// ---- symbol filters ------------------------------------------------------------------------------------------

struct PriceFilter {
  double min_price = 0;
  double max_price = 0;
  double tick_size = 0;
  bool operator==(const PriceFilter&) const = default;
};
struct PercentPrice {
  double multiplier_up = 0;
  double multiplier_down = 0;
  std::uint64_t avg_price_mins = 0;
  bool operator==(const PercentPrice&) const = default;
};
struct PercentPriceBySide {
  double bid_multiplier_up = 0;
  double bid_multiplier_down = 0;
  double ask_multiplier_up = 0;
  double ask_multiplier_down = 0;
  std::uint64_t avg_price_mins = 0;
  bool operator==(const PercentPriceBySide&) const = default;
};
// "LOT_SIZE" and "MARKET_LOT_SIZE" bound the quantity alike: `Kind` names the filter and keeps them apart in
// `SymbolFilters` (the limit orders' range and the market orders' one).
template <class Kind>
struct QuantityRange {
  double min_qty = 0;
  double max_qty = 0;
  double step_size = 0;
  bool operator==(const QuantityRange&) const = default;
};
struct LotSizeKind {
  static constexpr std::string_view name = "LotSize";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::LotSize";
};
struct MarketLotSizeKind {
  static constexpr std::string_view name = "MarketLotSize";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::MarketLotSize";
};
using LotSize = QuantityRange<LotSizeKind>;
using MarketLotSize = QuantityRange<MarketLotSizeKind>;
struct MinNotional {
  double min_notional = 0;
  bool apply_to_market = false;
  std::uint64_t avg_price_mins = 0;
  bool operator==(const MinNotional&) const = default;
};
struct Notional {
  double min_notional = 0;
  bool apply_min_to_market = false;
  double max_notional = 0;
  bool apply_max_to_market = false;
  std::uint64_t avg_price_mins = 0;
  bool operator==(const Notional&) const = default;
};
struct IcebergParts {
  std::uint64_t limit = 0;
  bool operator==(const IcebergParts&) const = default;
};
struct MaxNumOrders {
  std::uint64_t max_num_orders = 0;
  bool operator==(const MaxNumOrders&) const = default;
};
struct MaxNumAlgoOrders {
  std::uint64_t max_num_algo_orders = 0;
  bool operator==(const MaxNumAlgoOrders&) const = default;
};
struct MaxNumIcebergOrders {
  std::uint64_t max_num_iceberg_orders = 0;
  bool operator==(const MaxNumIcebergOrders&) const = default;
};
struct MaxPosition {
  double max_position = 0;
  bool operator==(const MaxPosition&) const = default;
};
struct TrailingDelta {
  std::uint64_t min_trailing_above_delta = 0;
  std::uint64_t max_trailing_above_delta = 0;
  std::uint64_t min_trailing_below_delta = 0;
  std::uint64_t max_trailing_below_delta = 0;
  bool operator==(const TrailingDelta&) const = default;
};

// One trading rule of a symbol, tagged by "filterType".
struct SymbolFilters
    : std::variant<PriceFilter, PercentPrice, PercentPriceBySide, LotSize, MinNotional, Notional, IcebergParts,
                   MarketLotSize, MaxNumOrders, MaxNumAlgoOrders, MaxNumIcebergOrders, MaxPosition, TrailingDelta> {
  using variant::variant;
};

// A filter list; a filter whose "filterType" is a text of no known kind is skipped, every other filter must
// read (a known kind with a bad value fails the list).
[[nodiscard]] zt_core::json::Result<std::vector<SymbolFilters>> read_filters(zt_core::json::Node node);

// ---- exchange information ------------------------------------------------------------------------------------

struct RateLimits {
  std::string rate_limit_type;
  std::string interval;
  std::uint16_t interval_num = 0;
  std::uint32_t limit = 0;
  bool operator==(const RateLimits&) const = default;
};

struct SymbolData {
  std::string symbol;
  std::string status;
  std::string base_asset;
  std::uint16_t base_asset_precision = 0;
  std::string quote_asset;
  std::uint16_t quote_precision = 0;
  std::uint16_t quote_asset_precision = 0;
  std::uint16_t base_commission_precision = 0;
  std::uint16_t quote_commission_precision = 0;
  std::vector<std::string> order_types;
  bool iceberg_allowed = false;
  bool oco_allowed = false;
  bool quote_order_qty_market_allowed = false;
  bool allow_trailing_stop = false;
  bool cancel_replace_allowed = false;
  bool is_spot_trading_allowed = false;
  bool is_margin_trading_allowed = false;
  std::vector<SymbolFilters> symbol_filters;
  std::vector<std::string> permissions;
  std::string default_self_trade_prevention_mode;
  std::vector<std::string> allowed_self_trade_prevention_modes;
  bool operator==(const SymbolData&) const = default;
};

struct SymbolInfoResult {
  std::string timezone;
  std::uint64_t server_time = 0;
  std::vector<RateLimits> rate_limits;
  std::vector<std::string> exchange_filters;
  zt_core::json::Records<SymbolData> symbols;
  bool operator==(const SymbolInfoResult&) const = default;
};

// The cache text: compact JSON under the records' own names, decimals as strings.
[[nodiscard]] std::string serialize(const SymbolInfoResult& result);

// Every instrument by its symbol text ("BTCUSDT"); a later symbol of the same text wins. Fails with "Unable to
// find 'minQty' in SymbolFilters" for a symbol without "LOT_SIZE", then "Unable to find 'minPrice' in
// SymbolFilters" for one without "PRICE_FILTER", and with the precision's error for an infinite minimum.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& result);
// The same for a market that trades these instruments under another exchange value (cross margin).
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& result,
                                                                  entities::Exchange exchange);

// ---- orders --------------------------------------------------------------------------------------------------

// The order type as Binance sent it ("LIMIT", "STOP_LOSS_LIMIT"); kept raw so that a kind the connector does
// not know still reads. `known_order_type` maps MARKET, LIMIT and LIMIT_MAKER; others give nothing.
[[nodiscard]] std::optional<entities::OrderType> known_order_type(std::string_view text);

// The order as every order reply of spot and margin reports it, from its price to its side; each reply adds its
// own members around these (`order_state_fields` reads them in Binance's order).
struct OrderState {
  double price = 0;
  double orig_quantity = 0;
  std::string executed_quantity;
  std::string cummulative_quote_quantity;
  std::string status;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  std::string order_type;
  entities::OrderSide side = entities::OrderSide::Buy;
  bool operator==(const OrderState&) const = default;
};

struct CreateOrderResult : OrderState {
  std::string symbol;
  std::uint64_t order_id = 0;
  std::int32_t order_list_id = 0;
  std::string client_order_id;
  std::uint64_t transact_time = 0;
  std::int64_t working_time = 0;  // -1 while a stop order waits for its trigger
  std::string self_trade_prevention_mode;
  bool operator==(const CreateOrderResult&) const = default;
};

struct CancelOrderResult : OrderState {
  std::string symbol;
  std::string orig_client_order_id;
  std::uint64_t order_id = 0;
  std::int32_t order_list_id = 0;
  std::string client_order_id;
  std::string self_trade_prevention_mode;
  bool operator==(const CancelOrderResult&) const = default;
};

struct GetOrderResult : OrderState {
  std::string symbol;
  std::uint64_t order_id = 0;
  std::int32_t order_list_id = 0;
  std::string client_order_id;
  std::int64_t working_time = 0;  // -1 while a stop order waits for its trigger
  std::string self_trade_prevention_mode;
  std::string stop_price;
  std::string iceberg_quantity;
  std::uint64_t time = 0;
  std::uint64_t update_time = 0;
  bool is_working = false;
  std::string orig_quote_order_quantity;
  bool operator==(const GetOrderResult&) const = default;
};

// The unified orders keep the whole record; the cancellation's client order id is "origClientOrderId".
[[nodiscard]] entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult record);
[[nodiscard]] entities::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult record);
[[nodiscard]] entities::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult record);

// The unified order of any spot or margin order reply under `exchange`; a cancellation names the order by the
// client id it was placed under ("origClientOrderId").
template <class Record>
[[nodiscard]] entities::UnifiedOrder<Record> unified_order(Record record, entities::Exchange exchange) {
  entities::UnifiedOrder<Record> order;
  order.exchange_order_id = entities::ExchangeOrderId{std::to_string(record.order_id)};
  if constexpr (requires { record.orig_client_order_id; }) {
    order.client_order_id = entities::ClientOrderId{record.orig_client_order_id};
  } else {
    order.client_order_id = entities::ClientOrderId{record.client_order_id};
  }
  order.symbol = record.symbol;
  order.time_in_force = record.time_in_force;
  order.side = record.side;
  order.order_type = known_order_type(record.order_type);
  if constexpr (requires { record.stop_price; }) {
    if (!order.order_type)
      order.order_type = binance::models::listed_stop(record.order_type, record.side, record.stop_price,
                                                      binance::models::OrderTypes::Spot);
  }
  order.exchange = exchange;
  order.price = record.price;
  order.quantity = record.orig_quantity;
  order.orig = std::move(record);
  return order;
}

// ---- balances ------------------------------------------------------------------------------------------------

// One network of a coin. Binance's own example leaves out "withdrawDesc" where withdrawing is enabled ("shown only
// when withdrawEnable is false") and, in its later form, "resetAddressStatus": empty and false then.
struct NetworkList {
  std::string address_regex;
  std::string coin;
  std::optional<std::string> deposit_desc;
  bool deposit_enable = false;
  bool is_default = false;
  std::string memo_regex;
  std::uint64_t min_confirm = 0;
  std::string name;
  std::string network;
  bool reset_address_status = false;
  std::optional<std::string> special_tips;
  std::uint64_t un_lock_confirm = 0;
  std::string withdraw_desc;
  bool withdraw_enable = false;
  std::string withdraw_fee;
  std::string withdraw_integer_multiple;
  std::string withdraw_max;
  std::string withdraw_min;
  bool same_address = false;
  std::uint64_t estimated_arrival_time = 0;
  bool busy = false;
  bool operator==(const NetworkList&) const = default;
};

struct GetBalanceResult {
  std::string coin;
  bool deposit_all_enable = false;
  double free = 0;
  double freeze = 0;
  double ipoable = 0;
  double ipoing = 0;
  bool is_legal_money = false;
  double locked = 0;
  std::string name;
  std::vector<NetworkList> network_list;
  bool operator==(const GetBalanceResult&) const = default;
};

// One balance per coin in reply order: wallet = free + locked, available = free, no margin figures.
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(std::vector<GetBalanceResult> coins);
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(std::vector<GetBalanceResult> coins,
                                                                 entities::Exchange exchange);

}  // namespace zt_exchanges::binance::spot::rest::models

// ---- field tables --------------------------------------------------------------------------------------------

#define ZT_BSM zt_exchanges::binance::spot::rest::models

template <>
struct zt_core::json::Describe<ZT_BSM::PriceFilter> {
  using R = ZT_BSM::PriceFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "PriceFilter";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::PriceFilter";
  static constexpr std::tuple fields{N::f64(ZT_JSON_FIELD(R, min_price, "minPrice")),
                                     N::f64(ZT_JSON_FIELD(R, max_price, "maxPrice")),
                                     N::f64(ZT_JSON_FIELD(R, tick_size, "tickSize"))};
};
template <>
struct zt_core::json::Describe<ZT_BSM::PercentPrice> {
  using R = ZT_BSM::PercentPrice;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "PercentPrice";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::PercentPrice";
  static constexpr std::tuple fields{N::f64(ZT_JSON_FIELD(R, multiplier_up, "multiplierUp")),
                                     N::f64(ZT_JSON_FIELD(R, multiplier_down, "multiplierDown")),
                                     ZT_JSON_FIELD(R, avg_price_mins, "avgPriceMins")};
};
template <>
struct zt_core::json::Describe<ZT_BSM::PercentPriceBySide> {
  using R = ZT_BSM::PercentPriceBySide;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "PercentPriceBySide";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::PercentPriceBySide";
  static constexpr std::tuple fields{N::f64(ZT_JSON_FIELD(R, bid_multiplier_up, "bidMultiplierUp")),
                                     N::f64(ZT_JSON_FIELD(R, bid_multiplier_down, "bidMultiplierDown")),
                                     N::f64(ZT_JSON_FIELD(R, ask_multiplier_up, "askMultiplierUp")),
                                     N::f64(ZT_JSON_FIELD(R, ask_multiplier_down, "askMultiplierDown")),
                                     ZT_JSON_FIELD(R, avg_price_mins, "avgPriceMins")};
};
template <class Kind>
struct zt_core::json::Describe<ZT_BSM::QuantityRange<Kind>> {
  using R = ZT_BSM::QuantityRange<Kind>;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = Kind::name;
  static constexpr std::string_view expecting = Kind::expecting;
  static constexpr std::tuple fields{N::f64(ZT_JSON_FIELD(R, min_qty, "minQty")),
                                     N::f64(ZT_JSON_FIELD(R, max_qty, "maxQty")),
                                     N::f64(ZT_JSON_FIELD(R, step_size, "stepSize"))};
};
template <>
struct zt_core::json::Describe<ZT_BSM::MinNotional> {
  using R = ZT_BSM::MinNotional;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "MinNotional";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::MinNotional";
  static constexpr std::tuple fields{N::f64(ZT_JSON_FIELD(R, min_notional, "minNotional")),
                                     ZT_JSON_FIELD(R, apply_to_market, "applyToMarket"),
                                     ZT_JSON_FIELD(R, avg_price_mins, "avgPriceMins")};
};
template <>
struct zt_core::json::Describe<ZT_BSM::Notional> {
  using R = ZT_BSM::Notional;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "Notional";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::Notional";
  static constexpr std::tuple fields{N::f64(ZT_JSON_FIELD(R, min_notional, "minNotional")),
                                     ZT_JSON_FIELD(R, apply_min_to_market, "applyMinToMarket"),
                                     N::f64(ZT_JSON_FIELD(R, max_notional, "maxNotional")),
                                     ZT_JSON_FIELD(R, apply_max_to_market, "applyMaxToMarket"),
                                     ZT_JSON_FIELD(R, avg_price_mins, "avgPriceMins")};
};
template <>
struct zt_core::json::Describe<ZT_BSM::IcebergParts> {
  using R = ZT_BSM::IcebergParts;
  static constexpr std::string_view name = "IcebergParts";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::IcebergParts";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, limit, "limit")};
};
template <>
struct zt_core::json::Describe<ZT_BSM::MaxNumOrders> {
  using R = ZT_BSM::MaxNumOrders;
  static constexpr std::string_view name = "MaxNumOrders";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::MaxNumOrders";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, max_num_orders, "maxNumOrders")};
};
template <>
struct zt_core::json::Describe<ZT_BSM::MaxNumAlgoOrders> {
  using R = ZT_BSM::MaxNumAlgoOrders;
  static constexpr std::string_view name = "MaxNumAlgoOrders";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::MaxNumAlgoOrders";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, max_num_algo_orders, "maxNumAlgoOrders")};
};
template <>
struct zt_core::json::Describe<ZT_BSM::MaxNumIcebergOrders> {
  using R = ZT_BSM::MaxNumIcebergOrders;
  static constexpr std::string_view name = "MaxNumIcebergOrders";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::MaxNumIcebergOrders";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, max_num_iceberg_orders, "maxNumIcebergOrders")};
};
template <>
struct zt_core::json::Describe<ZT_BSM::MaxPosition> {
  using R = ZT_BSM::MaxPosition;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "MaxPosition";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::MaxPosition";
  static constexpr std::tuple fields{N::f64(ZT_JSON_FIELD(R, max_position, "maxPosition"))};
};
template <>
struct zt_core::json::Describe<ZT_BSM::TrailingDelta> {
  using R = ZT_BSM::TrailingDelta;
  static constexpr std::string_view name = "TrailingDelta";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::TrailingDelta";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, min_trailing_above_delta, "minTrailingAboveDelta"),
                                     ZT_JSON_FIELD(R, max_trailing_above_delta, "maxTrailingAboveDelta"),
                                     ZT_JSON_FIELD(R, min_trailing_below_delta, "minTrailingBelowDelta"),
                                     ZT_JSON_FIELD(R, max_trailing_below_delta, "maxTrailingBelowDelta")};
};
template <>
struct zt_core::json::Describe<ZT_BSM::SymbolFilters> {
  static constexpr std::string_view name = "SymbolFilters";
  static constexpr json::Tagging tagging = json::Tagging::internal("filterType");
  static constexpr std::array alternatives{
      json::alt("PRICE_FILTER"),   json::alt("PERCENT_PRICE"),       json::alt("PERCENT_PRICE_BY_SIDE"),
      json::alt("LOT_SIZE"),       json::alt("MIN_NOTIONAL"),        json::alt("NOTIONAL"),
      json::alt("ICEBERG_PARTS"),  json::alt("MARKET_LOT_SIZE"),     json::alt("MAX_NUM_ORDERS"),
      json::alt("MAX_NUM_ALGO_ORDERS"), json::alt("MAX_NUM_ICEBERG_ORDERS"), json::alt("MAX_POSITION"),
      json::alt("TRAILING_DELTA")};
};

template <>
struct zt_core::json::Describe<ZT_BSM::RateLimits> {
  using R = ZT_BSM::RateLimits;
  static constexpr std::string_view name = "RateLimits";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, rate_limit_type).alias("rateLimitType"),
                                     ZT_JSON_FIELD(R, interval), ZT_JSON_FIELD(R, interval_num).alias("intervalNum"),
                                     ZT_JSON_FIELD(R, limit)};
};
template <>
struct zt_core::json::Describe<ZT_BSM::SymbolData> {
  using R = ZT_BSM::SymbolData;
  static constexpr std::string_view name = "SymbolData";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, status),
      ZT_JSON_FIELD(R, base_asset).alias("baseAsset"),
      ZT_JSON_FIELD(R, base_asset_precision).alias("baseAssetPrecision"),
      ZT_JSON_FIELD(R, quote_asset).alias("quoteAsset"),
      ZT_JSON_FIELD(R, quote_precision).alias("quotePrecision"),
      ZT_JSON_FIELD(R, quote_asset_precision).alias("quoteAssetPrecision"),
      ZT_JSON_FIELD(R, base_commission_precision).alias("baseCommissionPrecision"),
      ZT_JSON_FIELD(R, quote_commission_precision).alias("quoteCommissionPrecision"),
      ZT_JSON_FIELD(R, order_types).alias("orderTypes"),
      ZT_JSON_FIELD(R, iceberg_allowed).alias("icebergAllowed"),
      ZT_JSON_FIELD(R, oco_allowed).alias("ocoAllowed"),
      ZT_JSON_FIELD(R, quote_order_qty_market_allowed).alias("quoteOrderQtyMarketAllowed"),
      ZT_JSON_FIELD(R, allow_trailing_stop).alias("allowTrailingStop"),
      ZT_JSON_FIELD(R, cancel_replace_allowed).alias("cancelReplaceAllowed"),
      ZT_JSON_FIELD(R, is_spot_trading_allowed).alias("isSpotTradingAllowed"),
      ZT_JSON_FIELD(R, is_margin_trading_allowed).alias("isMarginTradingAllowed"),
      ZT_JSON_FIELD(R, symbol_filters).alias("filters").read_with(ZT_BSM::read_filters),
      ZT_JSON_FIELD(R, permissions),
      ZT_JSON_FIELD(R, default_self_trade_prevention_mode).alias("defaultSelfTradePreventionMode"),
      ZT_JSON_FIELD(R, allowed_self_trade_prevention_modes).alias("allowedSelfTradePreventionModes")};
};
template <>
struct zt_core::json::Describe<ZT_BSM::SymbolInfoResult> {
  using R = ZT_BSM::SymbolInfoResult;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, timezone), ZT_JSON_FIELD(R, server_time).alias("serverTime"),
                                     ZT_JSON_FIELD(R, rate_limits).alias("rateLimits"),
                                     ZT_JSON_FIELD(R, exchange_filters).alias("exchangeFilters"),
                                     ZT_JSON_FIELD(R, symbols)};
};

namespace zt_exchanges::binance::spot::rest::models {
// The `OrderState` members in Binance's order, for the order replies of spot and margin.
template <class R>
constexpr auto order_state_fields() {
  using N = common::TextNumber;
  return std::tuple{N::f64(ZT_JSON_FIELD(R, price)),
                    N::f64(ZT_JSON_FIELD(R, orig_quantity).alias("origQty")),
                    ZT_JSON_FIELD(R, executed_quantity).alias("executedQty"),
                    ZT_JSON_FIELD(R, cummulative_quote_quantity).alias("cummulativeQuoteQty"),
                    ZT_JSON_FIELD(R, status),
                    ZT_JSON_FIELD(R, time_in_force).alias("timeInForce"),
                    ZT_JSON_FIELD(R, order_type).alias("type"),
                    ZT_JSON_FIELD(R, side)};
}
// What an open-order listing adds after the self-trade mode, on spot and margin alike.
template <class R>
constexpr auto open_order_fields() {
  return std::tuple{ZT_JSON_FIELD(R, stop_price).alias("stopPrice"),
                    ZT_JSON_FIELD(R, iceberg_quantity).alias("icebergQty"), ZT_JSON_FIELD(R, time),
                    ZT_JSON_FIELD(R, update_time).alias("updateTime"),
                    ZT_JSON_FIELD(R, is_working).alias("isWorking")};
}
}  // namespace zt_exchanges::binance::spot::rest::models

template <>
struct zt_core::json::Describe<ZT_BSM::CreateOrderResult> {
  using R = ZT_BSM::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{ZT_JSON_FIELD(R, symbol), ZT_JSON_FIELD(R, order_id).alias("orderId"),
                 ZT_JSON_FIELD(R, order_list_id).alias("orderListId"),
                 ZT_JSON_FIELD(R, client_order_id).alias("clientOrderId"),
                 ZT_JSON_FIELD(R, transact_time).alias("transactTime")},
      ZT_BSM::order_state_fields<R>(),
      // Newer fields the engine does not read: a reply without them still reads.
      std::tuple{ZT_JSON_FIELD(R, working_time).alias("workingTime").default_if_missing(),
                 ZT_JSON_FIELD(R, self_trade_prevention_mode).alias("selfTradePreventionMode").default_if_missing()});
};
template <>
struct zt_core::json::Describe<ZT_BSM::CancelOrderResult> {
  using R = ZT_BSM::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{ZT_JSON_FIELD(R, symbol), ZT_JSON_FIELD(R, orig_client_order_id).alias("origClientOrderId"),
                 ZT_JSON_FIELD(R, order_id).alias("orderId"), ZT_JSON_FIELD(R, order_list_id).alias("orderListId"),
                 ZT_JSON_FIELD(R, client_order_id).alias("clientOrderId")},
      ZT_BSM::order_state_fields<R>(),
      std::tuple{ZT_JSON_FIELD(R, self_trade_prevention_mode).alias("selfTradePreventionMode")});
};
template <>
struct zt_core::json::Describe<ZT_BSM::GetOrderResult> {
  using R = ZT_BSM::GetOrderResult;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{ZT_JSON_FIELD(R, symbol), ZT_JSON_FIELD(R, order_id).alias("orderId"),
                 ZT_JSON_FIELD(R, order_list_id).alias("orderListId"),
                 ZT_JSON_FIELD(R, client_order_id).alias("clientOrderId")},
      ZT_BSM::order_state_fields<R>(),
      std::tuple{ZT_JSON_FIELD(R, working_time).alias("workingTime"),
                 ZT_JSON_FIELD(R, self_trade_prevention_mode).alias("selfTradePreventionMode")},
      ZT_BSM::open_order_fields<R>(),
      std::tuple{ZT_JSON_FIELD(R, orig_quote_order_quantity).alias("origQuoteOrderQty")});
};

template <>
struct zt_core::json::Describe<ZT_BSM::NetworkList> {
  using R = ZT_BSM::NetworkList;
  static constexpr std::string_view name = "NetworkList";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, address_regex, "addressRegex"),
      ZT_JSON_FIELD(R, coin),
      ZT_JSON_FIELD(R, deposit_desc, "depositDesc"),
      ZT_JSON_FIELD(R, deposit_enable, "depositEnable"),
      ZT_JSON_FIELD(R, is_default, "isDefault"),
      ZT_JSON_FIELD(R, memo_regex, "memoRegex"),
      ZT_JSON_FIELD(R, min_confirm, "minConfirm"),
      ZT_JSON_FIELD(R, name),
      ZT_JSON_FIELD(R, network),
      ZT_JSON_FIELD(R, reset_address_status, "resetAddressStatus").default_if_missing(),
      ZT_JSON_FIELD(R, special_tips, "specialTips"),
      ZT_JSON_FIELD(R, un_lock_confirm, "unLockConfirm"),
      ZT_JSON_FIELD(R, withdraw_desc, "withdrawDesc").default_if_missing(),
      ZT_JSON_FIELD(R, withdraw_enable, "withdrawEnable"),
      ZT_JSON_FIELD(R, withdraw_fee, "withdrawFee"),
      ZT_JSON_FIELD(R, withdraw_integer_multiple, "withdrawIntegerMultiple"),
      ZT_JSON_FIELD(R, withdraw_max, "withdrawMax"),
      ZT_JSON_FIELD(R, withdraw_min, "withdrawMin"),
      ZT_JSON_FIELD(R, same_address, "sameAddress"),
      ZT_JSON_FIELD(R, estimated_arrival_time, "estimatedArrivalTime"),
      ZT_JSON_FIELD(R, busy)};
};
template <>
struct zt_core::json::Describe<ZT_BSM::GetBalanceResult> {
  using R = ZT_BSM::GetBalanceResult;
  static constexpr auto kDecimal = zt_core::utils::deserializer::de_str<double>;
  static constexpr std::string_view name = "GetBalanceResult";
  static constexpr std::string_view named_by = "coin";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, coin),
                                     ZT_JSON_FIELD(R, deposit_all_enable).alias("depositAllEnable"),
                                     ZT_JSON_FIELD(R, free).read_with(kDecimal),
                                     ZT_JSON_FIELD(R, freeze).read_with(kDecimal),
                                     ZT_JSON_FIELD(R, ipoable).read_with(kDecimal),
                                     ZT_JSON_FIELD(R, ipoing).read_with(kDecimal),
                                     ZT_JSON_FIELD(R, is_legal_money).alias("isLegalMoney"),
                                     ZT_JSON_FIELD(R, locked).read_with(kDecimal),
                                     ZT_JSON_FIELD(R, name),
                                     ZT_JSON_FIELD(R, network_list).alias("networkList")};
};

#undef ZT_BSM
