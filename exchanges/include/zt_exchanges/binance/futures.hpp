// What the Binance USD-M and COIN-M futures REST replies share:
// - the exchange-information parts (`RateLimits`, `AssetsData`) and the seven symbol filter kinds
//   (`SymbolFilters`, internally tagged by "filterType"), whose list reader passes over a filter kind Binance
//   adds later instead of failing the whole instrument list;
// - `FilterLimits`, the bounds an order is checked against before it is signed;
// - `LenientOrderType`, the order type of an order reply: a type the core does not know (a conditional
//   "TAKE_PROFIT_MARKET", "STOP_MARKET" given bare) keeps its text and leaves the unified type absent, so one
//   such order cannot fail a whole list of orders; `LenientTimeInForce` does the same for a time in force the
//   core does not know (USD-M's "GTD");
// - `SymbolRecord`, `OrderRecord`, `AccountAsset`, `AccountPosition`, `PremiumIndex`: the fields every instrument,
//   order record, account asset and position, and premium index record of both markets holds (each market's
//   record adds its own);
// - `BatchItem`, one entry of a batch reply, which Binance answers per entry with either the order or an error
//   object {"code", "msg"}, and `batch_outcome`, which turns a reply into a `common::BatchOutcome`;
// - the id list texts of the batch cancel;
// - the conversions of the replies both markets read alike: the instrument map and its filter bounds, the order
//   records, the balances and the funding rate, and the decimal text the order records are written with;
// - `json_fields`, the runs of JSON fields the order, account and premium index records of both markets list
//   alike, for each market's field list to take in its place.
//
//   auto filters = zt_core::json::from_str<std::vector<SymbolFilters>>(R"([{"filterType":"LOT_SIZE",...}])");
//   auto limits = order_limits(symbol.symbol_filters);   // "no min_price" … "no min_notional"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/funding_rate.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/binance/models.hpp"
#include "zt_exchanges/common/batch.hpp"
#include "zt_exchanges/common/binance_family.hpp"
#include "zt_exchanges/common/step_cut.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::binance::futures {

namespace entities = zt_core::domain::exchanges::entities;

struct RateLimits {
  std::string rate_limit_type;
  std::string interval;
  std::uint16_t interval_num = 0;
  std::uint32_t limit = 0;
  bool operator==(const RateLimits&) const = default;
};

struct AssetsData {
  std::string asset;
  bool margin_available = false;
  std::optional<std::string> auto_asset_exchange;  // null for an asset that is no margin (Binance's example: BNB)
  bool operator==(const AssetsData&) const = default;
};

struct PriceFilter {
  double min_price = 0;
  double max_price = 0;
  double tick_size = 0;
  bool operator==(const PriceFilter&) const = default;
};
struct PercentPrice {
  double multiplier_up = 0;
  double multiplier_down = 0;
  std::uint64_t multiplier_decimal = 0;
  bool operator==(const PercentPrice&) const = default;
};
struct LotSize {
  double min_qty = 0;
  double max_qty = 0;
  double step_size = 0;
  bool operator==(const LotSize&) const = default;
};
struct MinNotional {
  double notional = 0;
  bool operator==(const MinNotional&) const = default;
};
struct MarketLotSize {
  double min_qty = 0;
  double max_qty = 0;
  double step_size = 0;
  bool operator==(const MarketLotSize&) const = default;
};
struct MaxNumOrders {
  std::uint64_t limit = 0;
  bool operator==(const MaxNumOrders&) const = default;
};
struct MaxNumAlgoOrders {
  std::uint64_t limit = 0;
  bool operator==(const MaxNumAlgoOrders&) const = default;
};

struct SymbolFilters : std::variant<PriceFilter, PercentPrice, LotSize, MinNotional, MarketLotSize, MaxNumOrders,
                                    MaxNumAlgoOrders> {
  using variant::variant;
};

// The fields every instrument of the exchange information holds in both markets; USD-M adds its status and
// settlement fields, COIN-M its contract status and size.
struct SymbolRecord {
  std::string symbol;
  std::string pair;
  std::string contract_type;
  std::uint64_t delivery_date = 0;
  std::uint64_t onboard_date = 0;
  std::string maint_margin_percent;
  std::string required_margin_percent;
  std::string base_asset;
  std::string quote_asset;
  std::string margin_asset;
  std::uint16_t price_precision = 0;
  std::uint16_t quantity_precision = 0;
  std::uint16_t base_asset_precision = 0;
  std::uint16_t quote_precision = 0;
  std::string underlying_type;
  std::vector<std::string> underlying_sub_type;
  std::string trigger_protect;
  std::string liquidation_fee;
  std::string market_take_bound;
  std::vector<SymbolFilters> symbol_filters;  // kinds Binance adds later are passed over
  std::vector<std::string> order_types;
  bool operator==(const SymbolRecord&) const = default;
};

// A filter list: every filter of a known kind, in order; an entry whose "filterType" names no kind above is
// passed over. A known kind that does not read fails the list.
[[nodiscard]] zt_core::json::Result<std::vector<SymbolFilters>> read_symbol_filters(zt_core::json::Node node);

// The bounds an order is checked against; for each, the last filter of its kind counts.
struct FilterLimits {
  double min_price = 0;
  double max_price = 0;
  double market_min_qty = 0;
  double market_max_qty = 0;
  double min_qty = 0;
  double max_qty = 0;
  double min_notional = 0;
  double step_size = 0;         // LOT_SIZE's
  double market_step_size = 0;  // MARKET_LOT_SIZE's
};
// Fails with the first missing bound, in the order of the fields: "no min_price", "no max_price",
// "no market_min_qty", "no market_max_qty", "no min_qty", "no max_qty", "no min_notional".
[[nodiscard]] zt_core::Result<FilterLimits> order_limits(const std::vector<SymbolFilters>& filters);

// The lot an order's quantity is cut to and bounded by (common::lot_quantity): MARKET_LOT_SIZE for an order at the
// market's price, LOT_SIZE for any other, as Binance applies them.
[[nodiscard]] common::Lot order_lot(const FilterLimits& limits, bool at_market_price);

// The order checks of one order against its limits: the quantity cut toward zero to its lot (order_lot) and within
// the lot's bounds, then cut quantity × price >= min_notional. Gives the cut quantity, in exact decimals.
// "The quantity is invalid: 0.0005, quantity must be within: 0.001, and: 1000.0",
// "The order value is invalid: 4.5, order value must be greater than: 5.0" (the requested quantity × price).
// The floor is judged only where Binance judges it by that price: a market order given no price (0) is valued at
// the mark price, which only Binance knows, and a reduce-only order is not held to the floor at all.
[[nodiscard]] zt_core::Result<zt_core::utils::Decimal> checked_order_quantity(double quantity, double price,
                                                                              const FilterLimits& limits,
                                                                              bool at_market_price, bool reduce_only);

// The parts of a unified instrument its filters give (precisions, tick size, quantity bounds, the exchange), and
// the MIN_NOTIONAL bound where listed. Quantity bounds come from MARKET_LOT_SIZE where listed, else LOT_SIZE; the
// quantity precision always from LOT_SIZE's minQty. Fails without LOT_SIZE ("Unable to find 'minQty' in
// SymbolFilters") or PRICE_FILTER ("Unable to find 'minPrice' in SymbolFilters"), or for a minimum with no
// decimal form (infinity).
struct FilterInfo {
  entities::UnifiedSymbolInfo info;
  std::optional<double> min_notional;
};
[[nodiscard]] zt_core::Result<FilterInfo> filter_info(const std::vector<SymbolFilters>& filters,
                                                      entities::Exchange exchange);

// Every symbol of `symbols` under its own text, as `convert` gives it (a later symbol of the same text wins);
// the first that fails fails the map.
template <class Symbol, class Convert>
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> symbol_map(const std::vector<Symbol>& symbols, Convert convert) {
  common::SymbolInfoMap map;
  for (const Symbol& symbol : symbols) {
    auto unified = convert(symbol);
    if (!unified) return zt_core::failed(unified);
    map.insert_or_assign(symbol.symbol, std::move(*unified));
  }
  return map;
}

// The unified order of an order record at `price`: every unified field present but the order type and the time
// in force the core does not know; the record is kept as orig.
template <class Record>
[[nodiscard]] entities::UnifiedOrder<Record> unified_order(Record record, entities::Exchange exchange,
                                                           double price) {
  entities::UnifiedOrder<Record> order;
  order.exchange_order_id = entities::ExchangeOrderId{std::to_string(record.order_id)};
  order.client_order_id = entities::ClientOrderId{record.client_order_id};
  order.symbol = record.symbol;
  order.time_in_force = record.time_in_force.known;
  order.side = record.side;
  order.order_type = record.order_type.known;
  if constexpr (requires { record.stop_price; }) {
    if (auto stop = models::listed_stop(record.order_type.text, record.side, record.stop_price,
                                        models::OrderTypes::Futures))
      order.order_type = stop;
  }
  order.exchange = exchange;
  order.price = price;
  order.quantity = record.orig_qty;
  order.is_reduce_only = record.reduce_only;
  order.orig = std::move(record);
  return order;
}

// One balance per asset, in order: coin, wallet and available balance; no margin figures.
template <class Asset>
[[nodiscard]] std::vector<entities::UnifiedBalance> unified_balances(const std::vector<Asset>& assets,
                                                                     entities::Exchange exchange) {
  std::vector<entities::UnifiedBalance> balances;
  balances.reserve(assets.size());
  for (const Asset& asset : assets) {
    entities::UnifiedBalance balance;
    balance.exchange = exchange;
    balance.coin = asset.asset;
    balance.wallet_balance = asset.wallet_balance;
    balance.available_balance = asset.available_balance;
    balances.push_back(std::move(balance));
  }
  return balances;
}

// The funding rate of a premium index record of `symbol`, from the map entry of that symbol. Fails with
// "cannot find symbol info for symbol: <symbol>", "no funding rate for <symbol>" (a delivery contract), or for
// a next funding time beyond the date range.
[[nodiscard]] zt_core::Result<entities::UnifiedFundingRate> unified_funding_rate(
    const std::string& symbol, double mark_price, double index_price, std::optional<double> last_funding_rate,
    std::uint64_t next_funding_time, entities::Exchange exchange, const common::SymbolInfoMap& symbols);

// The price and quantity of the written order records: the shortest plain decimal text, as a JSON string.
void write_decimal_text(const double& value, zt_core::json::Writer& w);

// The order type of an order reply, with the text Binance sent.
struct LenientOrderType {
  std::optional<entities::OrderType> known;  // absent for a type the core does not read
  std::string text;                          // as sent: "LIMIT", "TAKE_PROFIT_MARKET"
  bool operator==(const LenientOrderType&) const = default;
};

// The time in force of an order reply, with the text Binance sent. USD-M documents "GTD" (good till a date, its
// own new-order reply example carries it), which the core has no value for.
struct LenientTimeInForce {
  std::optional<entities::TimeInForce> known;  // absent for a time in force the core does not read
  std::string text;                            // as sent: "GTC", "GTX", "GTD"
  bool operator==(const LenientTimeInForce&) const = default;
};

// The fields every order record of both markets holds (place, cancel, modify, open orders); each market's record
// adds its own, among them the filled amount: "cumQuote" in USD-M, "cumBase" in COIN-M.
struct OrderRecord {
  std::string client_order_id;
  std::string executed_qty;
  std::uint64_t order_id = 0;
  double orig_qty = 0;
  double price = 0;
  bool reduce_only = false;
  entities::OrderSide side = entities::OrderSide::Buy;
  std::string position_side;
  std::string status;
  std::string stop_price;
  bool close_position = false;
  std::string symbol;
  LenientTimeInForce time_in_force{entities::TimeInForce::GTC, "GTC"};
  LenientOrderType order_type;
  std::uint64_t update_time = 0;
  std::string working_type;
  bool price_protect = false;
  bool operator==(const OrderRecord&) const = default;
};

// The fields every asset of the account reply holds in both markets.
struct AccountAsset {
  std::string asset;
  double wallet_balance = 0;
  std::string unrealized_profit;
  std::string margin_balance;
  std::string maint_margin;
  std::string initial_margin;
  std::string position_initial_margin;
  std::string open_order_initial_margin;
  std::string cross_wallet_balance;
  std::string cross_un_pnl;
  double available_balance = 0;
  std::string max_withdraw_amount;
  bool operator==(const AccountAsset&) const = default;
};

// The fields every position of the account reply holds in both markets; USD-M adds its notional bounds,
// COIN-M its maximum quantity.
struct AccountPosition {
  std::string symbol;
  std::string initial_margin;
  std::string maint_margin;
  std::string unrealized_profit;
  std::string position_initial_margin;
  std::string open_order_initial_margin;
  std::string leverage;
  bool isolated = false;
  std::string entry_price;
  std::string position_side;
  std::string position_amt;
  std::uint64_t update_time = 0;
  bool operator==(const AccountPosition&) const = default;
};

// The fields the premium index record holds in both markets; COIN-M adds the pair.
struct PremiumIndex {
  std::string symbol;
  double mark_price = 0;
  double index_price = 0;
  double estimated_settle_price = 0;
  std::optional<double> last_funding_rate;  // "" for a delivery contract, which pays no funding
  std::optional<double> interest_rate;      // "" likewise
  std::uint64_t next_funding_time = 0;  // Unix milliseconds
  std::uint64_t time = 0;
  bool operator==(const PremiumIndex&) const = default;
};

// A Binance error entry of a batch reply.
struct BatchError {
  std::int64_t code = 0;
  std::string msg;
  bool operator==(const BatchError&) const = default;
};

// One entry of a batch reply: an object holding "code" and no "orderId" is an error entry; anything else must
// read as the order record.
template <class T>
struct BatchItem {
  std::optional<T> order;  // absent for an error entry
  BatchError error;
  bool operator==(const BatchItem&) const = default;
};

// A batch reply settled against the entries sent (`sent`, their ids): each order (converted by `convert`) by its
// "orderId" or "clientOrderId", each error object, which names no order, by its place, read through the code
// table as a single call's error is (-1007 may have been done: not known, never failed).
template <class T, class Convert>
[[nodiscard]] auto batch_outcome(const std::vector<common::EntryIds>& sent, std::vector<BatchItem<T>> items,
                                 Convert convert) {
  using Order = decltype(convert(std::declval<T>()));
  std::vector<common::Answered<Order>> answered;
  answered.reserve(items.size());
  for (BatchItem<T>& item : items) {
    if (item.order) {
      Order order = convert(std::move(*item.order));
      common::EntryIds ids{order.exchange_order_id.value, order.client_order_id.value};
      answered.push_back(common::Answered<Order>::accepted(std::move(ids), std::move(order)));
    } else {
      answered.push_back(common::Answered<Order>::error(
          {}, common::binance_family::entry_error(item.error.code, std::move(item.error.msg))));
    }
  }
  return common::settle(sent, std::move(answered));
}

// The ids of a batch's entries as Binance writes them back: an order id as the number it is ("+12" is 12).
[[nodiscard]] std::vector<common::EntryIds> answered_ids(std::vector<common::EntryIds> sent);

// "[7,12]"; "[\"a\\\"b\",\"c\"]" (JSON strings). An empty list gives "[]".
[[nodiscard]] std::string order_id_list_text(const std::vector<std::uint64_t>& ids);
[[nodiscard]] std::string client_id_list_text(const std::vector<std::string>& ids);

namespace detail {
// Whether an entry of a batch reply is an error object.
[[nodiscard]] bool is_error_entry(zt_core::json::Node node);
}  // namespace detail

}  // namespace zt_exchanges::binance::futures

template <>
struct zt_core::json::Describe<zt_exchanges::binance::futures::RateLimits> {
  using R = zt_exchanges::binance::futures::RateLimits;
  static constexpr std::string_view name = "RateLimits";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, rate_limit_type).alias("rateLimitType"),
                                     ZT_JSON_FIELD(R, interval),
                                     ZT_JSON_FIELD(R, interval_num).alias("intervalNum"), ZT_JSON_FIELD(R, limit)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::futures::AssetsData> {
  using R = zt_exchanges::binance::futures::AssetsData;
  static constexpr std::string_view name = "AssetsData";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, asset),
                                     ZT_JSON_FIELD(R, margin_available).alias("marginAvailable"),
                                     ZT_JSON_FIELD(R, auto_asset_exchange)
                                         .alias("autoAssetExchange")
                                         .read_with(zt_core::json::read<std::optional<std::string>>)};
};

#define ZT_BINANCE_FILTER_DECIMAL(R, member, key) \
  ZT_JSON_FIELD(R, member, key).read_with(zt_core::utils::deserializer::string_or_float::deserialize)

template <>
struct zt_core::json::Describe<zt_exchanges::binance::futures::PriceFilter> {
  using R = zt_exchanges::binance::futures::PriceFilter;
  static constexpr std::string_view name = "PriceFilter";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::PriceFilter";
  static constexpr std::tuple fields{ZT_BINANCE_FILTER_DECIMAL(R, min_price, "minPrice"),
                                     ZT_BINANCE_FILTER_DECIMAL(R, max_price, "maxPrice"),
                                     ZT_BINANCE_FILTER_DECIMAL(R, tick_size, "tickSize")};
};
template <>
struct zt_core::json::Describe<zt_exchanges::binance::futures::PercentPrice> {
  using R = zt_exchanges::binance::futures::PercentPrice;
  static constexpr std::string_view name = "PercentPrice";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::PercentPrice";
  static constexpr std::tuple fields{
      ZT_BINANCE_FILTER_DECIMAL(R, multiplier_up, "multiplierUp"),
      ZT_BINANCE_FILTER_DECIMAL(R, multiplier_down, "multiplierDown"),
      ZT_JSON_FIELD(R, multiplier_decimal, "multiplierDecimal")
          .read_with(zt_core::utils::deserializer::string_or_u64::deserialize)};
};
template <>
struct zt_core::json::Describe<zt_exchanges::binance::futures::LotSize> {
  using R = zt_exchanges::binance::futures::LotSize;
  static constexpr std::string_view name = "LotSize";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::LotSize";
  static constexpr std::tuple fields{ZT_BINANCE_FILTER_DECIMAL(R, min_qty, "minQty"),
                                     ZT_BINANCE_FILTER_DECIMAL(R, max_qty, "maxQty"),
                                     ZT_BINANCE_FILTER_DECIMAL(R, step_size, "stepSize")};
};
template <>
struct zt_core::json::Describe<zt_exchanges::binance::futures::MinNotional> {
  using R = zt_exchanges::binance::futures::MinNotional;
  static constexpr std::string_view name = "MinNotional";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::MinNotional";
  static constexpr std::tuple fields{ZT_BINANCE_FILTER_DECIMAL(R, notional, "notional")};
};
template <>
struct zt_core::json::Describe<zt_exchanges::binance::futures::MarketLotSize> {
  using R = zt_exchanges::binance::futures::MarketLotSize;
  static constexpr std::string_view name = "MarketLotSize";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::MarketLotSize";
  static constexpr std::tuple fields{ZT_BINANCE_FILTER_DECIMAL(R, min_qty, "minQty"),
                                     ZT_BINANCE_FILTER_DECIMAL(R, max_qty, "maxQty"),
                                     ZT_BINANCE_FILTER_DECIMAL(R, step_size, "stepSize")};
};
template <>
struct zt_core::json::Describe<zt_exchanges::binance::futures::MaxNumOrders> {
  using R = zt_exchanges::binance::futures::MaxNumOrders;
  static constexpr std::string_view name = "MaxNumOrders";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::MaxNumOrders";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, limit)};
};
template <>
struct zt_core::json::Describe<zt_exchanges::binance::futures::MaxNumAlgoOrders> {
  using R = zt_exchanges::binance::futures::MaxNumAlgoOrders;
  static constexpr std::string_view name = "MaxNumAlgoOrders";
  static constexpr std::string_view expecting = "struct variant SymbolFilters::MaxNumAlgoOrders";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, limit)};
};

#undef ZT_BINANCE_FILTER_DECIMAL

template <>
struct zt_core::json::Describe<zt_exchanges::binance::futures::SymbolFilters> {
  static constexpr std::string_view name = "SymbolFilters";
  static constexpr json::Tagging tagging = json::Tagging::internal("filterType");
  static constexpr std::array alternatives{json::alt("PRICE_FILTER"),    json::alt("PERCENT_PRICE"),
                                           json::alt("LOT_SIZE"),        json::alt("MIN_NOTIONAL"),
                                           json::alt("MARKET_LOT_SIZE"), json::alt("MAX_NUM_ORDERS"),
                                           json::alt("MAX_NUM_ALGO_ORDERS")};
};

template <>
struct zt_core::json::Codec<zt_exchanges::binance::futures::LenientOrderType> {
  using T = zt_exchanges::binance::futures::LenientOrderType;
  static Result<T> read(Node node);
  // A known type as the core writes it, another as its text.
  static void write(const T& value, Writer& w);
  static void debug(const T& value, std::string& out);
};

template <>
struct zt_core::json::Codec<zt_exchanges::binance::futures::LenientTimeInForce> {
  using T = zt_exchanges::binance::futures::LenientTimeInForce;
  static Result<T> read(Node node);
  // A known time in force as the core writes it, another as its text.
  static void write(const T& value, Writer& w);
  static void debug(const T& value, std::string& out);
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::futures::BatchError> {
  using R = zt_exchanges::binance::futures::BatchError;
  static constexpr std::string_view name = "BatchError";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, code), ZT_JSON_FIELD(R, msg)};
};

template <class T>
struct zt_core::json::Codec<zt_exchanges::binance::futures::BatchItem<T>> {
  using Item = zt_exchanges::binance::futures::BatchItem<T>;
  static Result<Item> read(Node node) {
    Item item;
    if (zt_exchanges::binance::futures::detail::is_error_entry(node)) {
      auto error = json::read<zt_exchanges::binance::futures::BatchError>(node);
      if (!error) return std::unexpected(std::move(error.error()));
      item.error = std::move(*error);
      return item;
    }
    auto order = json::read<T>(node);
    if (!order) return std::unexpected(std::move(order.error()));
    item.order = std::move(*order);
    return item;
  }
  static void debug(const Item& value, std::string& out) {
    if (value.order) {
      zt_core::text::debug_to(out, *value.order);
    } else {
      zt_core::text::debug_to(out, value.error);
    }
  }
};

// Runs of the fields both markets' records list alike, in the records' order. A field of more than one word
// reads under Binance's camel-case key and its own snake-case name; the price and quantity of an order record
// read from a number or a text and are written as decimal text.
//
//   static constexpr auto fields = std::tuple_cat(std::tuple{…}, json_fields::order_state<R>(), …);
namespace zt_exchanges::binance::futures::json_fields {

#define ZT_BF_FIELD(member, camel) ZT_JSON_FIELD(R, member).alias(camel)
// A field the engine does not read: a reply without it still reads, so an order the venue took is never
// reported failed for it.
#define ZT_BF_SPARE(member, camel) ZT_JSON_FIELD(R, member).alias(camel).default_if_missing()
#define ZT_BF_DECIMAL(member, camel) \
  ZT_JSON_FIELD(R, member).alias(camel).read_with(zt_core::utils::deserializer::string_or_float::deserialize)
#define ZT_BF_BLANK_DECIMAL(member, camel) \
  ZT_JSON_FIELD(R, member).alias(camel).read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)

// "executedQty", "orderId".
template <class R>
constexpr auto order_fill() {
  return std::tuple{ZT_BF_SPARE(executed_qty, "executedQty"), ZT_BF_FIELD(order_id, "orderId")};
}
// "origQty", written as decimal text.
template <class R>
constexpr auto orig_qty() {
  return std::tuple{ZT_BF_FIELD(orig_qty, "origQty")
                        .read_with(zt_core::utils::deserializer::string_or_float::deserialize)
                        .write_with(write_decimal_text)};
}
// "price", written as decimal text.
template <class R>
constexpr auto price() {
  return std::tuple{ZT_JSON_FIELD(R, price)
                        .read_with(zt_core::utils::deserializer::string_or_float::deserialize)
                        .write_with(write_decimal_text)};
}
// From "reduceOnly" to "symbol".
template <class R>
constexpr auto order_state() {
  return std::tuple{ZT_BF_SPARE(reduce_only, "reduceOnly"),
                    ZT_JSON_FIELD(R, side),
                    ZT_BF_SPARE(position_side, "positionSide"),
                    ZT_JSON_FIELD(R, status).default_if_missing(),
                    ZT_BF_SPARE(stop_price, "stopPrice"),
                    ZT_BF_SPARE(close_position, "closePosition"),
                    ZT_JSON_FIELD(R, symbol)};
}
// "timeInForce", "type".
template <class R>
constexpr auto order_kind() {
  return std::tuple{ZT_BF_SPARE(time_in_force, "timeInForce"), ZT_BF_FIELD(order_type, "type")};
}
// "updateTime", "workingType", "priceProtect".
template <class R>
constexpr auto order_tail() {
  return std::tuple{ZT_BF_SPARE(update_time, "updateTime"), ZT_BF_SPARE(working_type, "workingType"),
                    ZT_BF_SPARE(price_protect, "priceProtect")};
}
// The modify reply, from "orderId" to "cumQty".
template <class R>
constexpr auto replace_head() {
  return std::tuple_cat(std::tuple{ZT_BF_FIELD(order_id, "orderId"), ZT_JSON_FIELD(R, symbol),
                                   ZT_JSON_FIELD(R, status).default_if_missing(),
                                   ZT_BF_FIELD(client_order_id, "clientOrderId")},
                        price<R>(), std::tuple{ZT_BF_SPARE(avg_price, "avgPrice")}, orig_qty<R>(),
                        std::tuple{ZT_BF_SPARE(executed_qty, "executedQty"), ZT_BF_SPARE(cum_qty, "cumQty")});
}
// The modify reply, from "timeInForce" to "origType".
template <class R>
constexpr auto replace_state() {
  return std::tuple_cat(order_kind<R>(),
                        std::tuple{ZT_BF_SPARE(reduce_only, "reduceOnly"), ZT_BF_SPARE(close_position, "closePosition"),
                                   ZT_JSON_FIELD(R, side), ZT_BF_SPARE(position_side, "positionSide"),
                                   ZT_BF_SPARE(stop_price, "stopPrice"), ZT_BF_SPARE(working_type, "workingType"),
                                   ZT_BF_SPARE(price_protect, "priceProtect"), ZT_BF_SPARE(orig_type, "origType")});
}
// An asset of the account, from "asset" to "maxWithdrawAmount".
template <class R>
constexpr auto asset() {
  return std::tuple{ZT_JSON_FIELD(R, asset),
                    ZT_BF_DECIMAL(wallet_balance, "walletBalance"),
                    ZT_BF_FIELD(unrealized_profit, "unrealizedProfit"),
                    ZT_BF_FIELD(margin_balance, "marginBalance"),
                    ZT_BF_FIELD(maint_margin, "maintMargin"),
                    ZT_BF_FIELD(initial_margin, "initialMargin"),
                    ZT_BF_FIELD(position_initial_margin, "positionInitialMargin"),
                    ZT_BF_FIELD(open_order_initial_margin, "openOrderInitialMargin"),
                    ZT_BF_FIELD(cross_wallet_balance, "crossWalletBalance"),
                    ZT_BF_FIELD(cross_un_pnl, "crossUnPnl"),
                    ZT_BF_DECIMAL(available_balance, "availableBalance"),
                    ZT_BF_FIELD(max_withdraw_amount, "maxWithdrawAmount")};
}
// A position of the account, from "symbol" to "entryPrice".
template <class R>
constexpr auto position_head() {
  return std::tuple{ZT_JSON_FIELD(R, symbol),
                    ZT_BF_FIELD(initial_margin, "initialMargin"),
                    ZT_BF_FIELD(maint_margin, "maintMargin"),
                    ZT_BF_FIELD(unrealized_profit, "unrealizedProfit"),
                    ZT_BF_FIELD(position_initial_margin, "positionInitialMargin"),
                    ZT_BF_FIELD(open_order_initial_margin, "openOrderInitialMargin"),
                    ZT_JSON_FIELD(R, leverage),
                    ZT_JSON_FIELD(R, isolated),
                    ZT_BF_FIELD(entry_price, "entryPrice")};
}
// A position of the account, from "positionSide" to "updateTime".
template <class R>
constexpr auto position_tail() {
  return std::tuple{ZT_BF_FIELD(position_side, "positionSide"), ZT_BF_FIELD(position_amt, "positionAmt"),
                    ZT_BF_FIELD(update_time, "updateTime")};
}
// The account, from "feeTier" to "updateTime".
template <class R>
constexpr auto account_head() {
  return std::tuple{ZT_BF_FIELD(fee_tier, "feeTier"), ZT_BF_FIELD(can_trade, "canTrade"),
                    ZT_BF_FIELD(can_deposit, "canDeposit"), ZT_BF_FIELD(can_withdraw, "canWithdraw"),
                    ZT_BF_FIELD(update_time, "updateTime")};
}
// The premium index, from "markPrice" to "time".
template <class R>
constexpr auto premium_index() {
  return std::tuple{ZT_BF_DECIMAL(mark_price, "markPrice"),
                    ZT_BF_DECIMAL(index_price, "indexPrice"),
                    ZT_BF_DECIMAL(estimated_settle_price, "estimatedSettlePrice"),
                    ZT_BF_BLANK_DECIMAL(last_funding_rate, "lastFundingRate"),
                    ZT_BF_BLANK_DECIMAL(interest_rate, "interestRate"),
                    ZT_BF_FIELD(next_funding_time, "nextFundingTime"),
                    ZT_JSON_FIELD(R, time)};
}

#undef ZT_BF_FIELD
#undef ZT_BF_SPARE
#undef ZT_BF_DECIMAL
#undef ZT_BF_BLANK_DECIMAL

}  // namespace zt_exchanges::binance::futures::json_fields
