// The records of the KuCoin futures REST replies, one set for the USDT-margined (linear) and coin-margined
// (inverse) markets: contracts, order acknowledgement, cancellation, open-order pages, account overview and
// order book, with their conversions into unified records. Fields are named in snake case and also read under
// KuCoin's camel-case key; other keys are skipped, a field given twice or a required one missing fails the reply.
//
//   auto reply = json::from_str<Response<std::vector<SymbolInfoResult>>>(body);
//   auto unified = linear_contract_into_unified(reply->result.front());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/funding_rate.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_book.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/kucoin/models/response.hpp"

namespace zt_exchanges::kucoin::futures::rest::models {

namespace entities = zt_core::domain::exchanges::entities;
using kucoin::models::Response;

// `contracts` × `multiplier` in exact decimals (3 × 0.1 is 0.3): a size in contracts as base asset. Fails only
// for values the decimal arithmetic cannot hold.
[[nodiscard]] zt_core::Result<double> base_quantity(double contracts, double multiplier);

// One contract of GET /api/v1/contracts/active, or the one of GET /api/v1/contracts/{symbol}.
struct SymbolInfoResult {
  std::string symbol;
  std::string root_symbol;
  std::string contact_type;  // KuCoin's "type"
  std::uint64_t first_open_date = 0;
  std::optional<std::uint64_t> expire_date;
  std::optional<std::uint64_t> settle_date;
  std::string base_currency;
  std::string quote_currency;
  std::string settle_currency;
  double max_order_qty = 0;  // contracts
  double max_price = 0;
  double lot_size = 0;  // contracts
  double tick_size = 0;
  double index_price_tick_size = 0;
  double multiplier = 0;  // base asset per contract (linear); negative for inverse contracts
  double initial_margin = 0;
  double maintain_margin = 0;
  double max_risk_limit = 0;
  double min_risk_limit = 0;
  double risk_step = 0;
  double maker_fee_rate = 0;
  double taker_fee_rate = 0;
  double taker_fix_fee = 0;
  double maker_fix_fee = 0;
  std::optional<double> settlement_fee;
  bool is_deleverage = false;
  bool is_quanto = false;
  bool is_inverse = false;
  std::string mark_method;
  std::optional<std::string> fair_method;
  std::optional<std::string> funding_base_symbol;
  std::optional<std::string> funding_quote_symbol;
  std::optional<std::string> funding_rate_symbol;
  std::string index_symbol;
  std::optional<std::string> settlement_symbol;
  std::string status;
  std::optional<double> funding_fee_rate;
  std::optional<double> predicted_funding_fee_rate;
  std::string open_interest;
  double turnover_of24h = 0;
  double volume_of24h = 0;
  double mark_price = 0;
  double index_price = 0;
  double last_trade_price = 0;
  std::optional<std::uint64_t> next_funding_rate_time;  // Unix milliseconds
  std::uint64_t max_leverage = 0;
  std::vector<std::string> source_exchanges;
  std::string premiums_symbol1m;
  std::string premiums_symbol8h;
  std::optional<std::string> funding_base_symbol1m;
  std::optional<std::string> funding_quote_symbol1m;
  double low_price = 0;
  double high_price = 0;
  double price_chg_pct = 0;
  double price_chg = 0;
  bool operator==(const SymbolInfoResult&) const = default;
};

// A contract as a unified record with its key (the pair's KuCoin futures symbol). Linear: the base XBT reads as
// BTC, sizes in the base asset (min_qty = multiplier × lot_size). Inverse: the currencies as KuCoin writes them,
// sizes in contracts. Fails for a tick or multiplier whose decimal places cannot be counted (an infinite one).
[[nodiscard]] zt_core::Result<std::pair<std::string, entities::UnifiedSymbolInfo>> linear_contract_into_unified(
    const SymbolInfoResult& contract);
[[nodiscard]] zt_core::Result<std::pair<std::string, entities::UnifiedSymbolInfo>> inverse_contract_into_unified(
    const SymbolInfoResult& contract);

// The funding figures of `contract` for `pair`: no rate reads as 0, no next time as now. A next time the
// date-time type cannot hold fails with `parse_prefix`.
[[nodiscard]] zt_core::Result<entities::UnifiedFundingRate> funding_into_unified(const SymbolInfoResult& contract,
                                                                                 entities::CurrencyPair pair,
                                                                                 entities::Exchange exchange,
                                                                                 std::string_view parse_prefix);

// POST /api/v1/orders. Written as {"order_id": …}.
struct CreateOrderResult {
  std::string order_id;
  bool operator==(const CreateOrderResult&) const = default;
};

// The placed order: the id from the reply, the clientOid that was sent, the rest from the request.
[[nodiscard]] entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult reply,
                                                                     const entities::OrderRequest& request,
                                                                     std::string client_oid,
                                                                     entities::Exchange exchange);

// DELETE /api/v1/orders/{id}, or DELETE /api/v1/orders/client-order/{clientOid}, whose reply names the client's
// id alone ({"clientOid": …}). Written as {"cancelled_order_ids": […]}, with "client_oid" where there is one.
struct CancelOrderResult {
  std::vector<std::string> cancelled_order_ids;
  std::optional<std::string> client_oid;
  bool operator==(const CancelOrderResult&) const = default;
};

// The first cancelled id as the unified order, or the client's id where the reply names only that; a reply that
// names no cancelled order is a ParsingError "Unable to parse cancel order: …".
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<CancelOrderResult>> cancel_into_unified(
    CancelOrderResult reply, entities::Exchange exchange);

// One order of GET /api/v1/orders; sizes in contracts, as KuCoin reports them.
struct GetOrderResult {
  std::string id;
  std::string symbol;
  entities::OrderType order_type;
  entities::OrderSide side = entities::OrderSide::Buy;
  double price = 0;
  double size = 0;
  double value = 0;
  double deal_value = 0;
  std::uint32_t deal_size = 0;
  std::string stp;
  std::string stop;
  std::string stop_price_type;
  bool stop_triggered = false;
  std::optional<std::string> stop_price;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  bool post_only = false;
  bool hidden = false;
  bool iceberg = false;
  std::string leverage;
  bool force_hold = false;
  bool close_order = false;
  std::optional<std::string> visible_size;
  std::optional<std::string> client_order_id;
  std::optional<std::string> remark;
  std::optional<std::string> tags;
  bool is_active = false;
  bool cancel_exist = false;
  std::optional<std::uint64_t> created_at;
  std::optional<std::uint64_t> updated_at;
  std::optional<std::uint64_t> end_at;
  unsigned __int128 order_time = 0;
  std::string settle_currency;
  std::string status;
  std::string filled_value;
  std::uint32_t filled_size = 0;
  bool reduce_only = false;
  bool operator==(const GetOrderResult&) const = default;
};

// One page of GET /api/v1/orders.
struct GetOrderResultData {
  std::uint64_t current_page = 0;
  std::uint64_t page_size = 0;
  std::uint64_t total_num = 0;
  std::uint64_t total_page = 0;
  common::ListedReply<GetOrderResult, zt_exchanges::kucoin::models::detail::OpenOrderKeys> items;
  bool operator==(const GetOrderResultData&) const = default;
};

// Every order of the page in reply order, its quantity the order's size in contracts (not its filled size).
[[nodiscard]] std::vector<entities::UnifiedOrder<GetOrderResult>> into_unified(GetOrderResultData page,
                                                                               entities::Exchange exchange);

// One untriggered stop of GET /api/v1/stopOrders ("Get Untriggered Stop Order List"), which KuCoin lists apart
// from the orders on the book; only the members the client reads ("stopTriggered" and "orderTime" come as null
// there). "type" is the order placed once it triggers, "stop" its direction ("up" or "down").
struct StopOrderResult {
  std::string id;
  std::string symbol;
  entities::OrderType order_type;
  entities::OrderSide side = entities::OrderSide::Buy;
  std::optional<double> price;  // absent or null for a stop-market order
  double size = 0;
  std::string stop;
  std::optional<double> stop_price;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  std::optional<std::string> client_order_id;
  bool reduce_only = false;
  std::string status;
  bool operator==(const StopOrderResult&) const = default;
};

struct StopOrderResultData {
  std::uint64_t current_page = 0;
  std::uint64_t page_size = 0;
  std::uint64_t total_num = 0;
  std::uint64_t total_page = 0;
  common::ListedReply<StopOrderResult, zt_exchanges::kucoin::models::detail::OpenOrderKeys> items;
  bool operator==(const StopOrderResultData&) const = default;
};

// A stop as an order of the open-order list: StopLimit or StopMarket with its direction and trigger, its quantity
// in contracts. A stop without a readable direction or trigger fails: it cannot be listed as another order.
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<GetOrderResult>> into_unified(StopOrderResult item,
                                                                                  entities::Exchange exchange);

// GET /api/v1/account-overview.
struct GetBalanceResult {
  double account_equity = 0;
  std::string currency;
  double unrealised_pnl = 0;
  double margin_balance = 0;
  double position_margin = 0;
  double order_margin = 0;
  double frozen_funds = 0;
  double available_balance = 0;
  bool operator==(const GetBalanceResult&) const = default;
};

[[nodiscard]] entities::UnifiedBalance into_unified(GetBalanceResult overview, entities::Exchange exchange);

// One price level of GET /api/v1/level2/snapshot: [price, size] as JSON numbers.
struct Level {
  double price = 0;
  double size = 0;
  bool operator==(const Level&) const = default;
};

struct OrderBookSnapshot {
  std::uint64_t sequence = 0;
  std::vector<Level> bids;
  std::vector<Level> asks;
  bool operator==(const OrderBookSnapshot&) const = default;
};

// The book of `pair` as received now; fails only for a clock before 1970.
[[nodiscard]] zt_core::Result<entities::UnifiedOrderBook> into_unified(OrderBookSnapshot book,
                                                                       entities::Exchange exchange,
                                                                       entities::CurrencyPair pair);

}  // namespace zt_exchanges::kucoin::futures::rest::models

namespace zt_exchanges::kucoin::futures::rest::models::detail {
namespace json = zt_core::json;
namespace de = zt_core::utils::deserializer;
template <class C>
constexpr auto lenient_f64(std::string_view name, double C::*member) {
  return json::field(name, member).read_with(de::string_or_float::deserialize);
}
// Required keys: null, "" and "UNKNOWN" give no value.
template <class C>
constexpr auto maybe_f64(std::string_view name, std::optional<double> C::*member) {
  return json::field(name, member).read_with(de::string_or_float_opt::deserialize);
}
template <class C>
constexpr auto maybe_u64(std::string_view name, std::optional<std::uint64_t> C::*member) {
  return json::field(name, member).read_with(de::string_or_u64_opt::deserialize);
}
}  // namespace zt_exchanges::kucoin::futures::rest::models::detail

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::futures::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::kucoin::futures::rest::models::SymbolInfoResult;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{
      field("symbol", &R::symbol),
      field("root_symbol", &R::root_symbol).alias("rootSymbol"),
      field("contact_type", &R::contact_type).alias("type"),
      field("first_open_date", &R::first_open_date).alias("firstOpenDate"),
      zt_exchanges::kucoin::futures::rest::models::detail::maybe_u64("expire_date", &R::expire_date)
          .alias("expireDate"),
      zt_exchanges::kucoin::futures::rest::models::detail::maybe_u64("settle_date", &R::settle_date)
          .alias("settleDate"),
      field("base_currency", &R::base_currency).alias("baseCurrency"),
      field("quote_currency", &R::quote_currency).alias("quoteCurrency"),
      field("settle_currency", &R::settle_currency).alias("settleCurrency"),
      field("max_order_qty", &R::max_order_qty).alias("maxOrderQty"),
      field("max_price", &R::max_price).alias("maxPrice"),
      field("lot_size", &R::lot_size).alias("lotSize"),
      field("tick_size", &R::tick_size).alias("tickSize"),
      field("index_price_tick_size", &R::index_price_tick_size).alias("indexPriceTickSize"),
      field("multiplier", &R::multiplier),
      field("initial_margin", &R::initial_margin).alias("initialMargin"),
      field("maintain_margin", &R::maintain_margin).alias("maintainMargin"),
      field("max_risk_limit", &R::max_risk_limit).alias("maxRiskLimit"),
      field("min_risk_limit", &R::min_risk_limit).alias("minRiskLimit"),
      field("risk_step", &R::risk_step).alias("riskStep"),
      field("maker_fee_rate", &R::maker_fee_rate).alias("makerFeeRate"),
      field("taker_fee_rate", &R::taker_fee_rate).alias("takerFeeRate"),
      field("taker_fix_fee", &R::taker_fix_fee).alias("takerFixFee"),
      field("maker_fix_fee", &R::maker_fix_fee).alias("makerFixFee"),
      zt_exchanges::kucoin::futures::rest::models::detail::maybe_f64("settlement_fee", &R::settlement_fee)
          .alias("settlementFee"),
      field("is_deleverage", &R::is_deleverage).alias("isDeleverage"),
      field("is_quanto", &R::is_quanto).alias("isQuanto"),
      field("is_inverse", &R::is_inverse).alias("isInverse"),
      field("mark_method", &R::mark_method).alias("markMethod"),
      field("fair_method", &R::fair_method).alias("fairMethod"),
      field("funding_base_symbol", &R::funding_base_symbol).alias("fundingBaseSymbol"),
      field("funding_quote_symbol", &R::funding_quote_symbol).alias("fundingQuoteSymbol"),
      field("funding_rate_symbol", &R::funding_rate_symbol).alias("fundingRateSymbol"),
      field("index_symbol", &R::index_symbol).alias("indexSymbol"),
      field("settlement_symbol", &R::settlement_symbol).alias("settlementSymbol"),
      field("status", &R::status),
      zt_exchanges::kucoin::futures::rest::models::detail::maybe_f64("funding_fee_rate", &R::funding_fee_rate)
          .alias("fundingFeeRate"),
      zt_exchanges::kucoin::futures::rest::models::detail::maybe_f64("predicted_funding_fee_rate",
                                                                     &R::predicted_funding_fee_rate)
          .alias("predictedFundingFeeRate"),
      field("open_interest", &R::open_interest).alias("openInterest"),
      field("turnover_of24h", &R::turnover_of24h).alias("turnoverOf24h"),
      field("volume_of24h", &R::volume_of24h).alias("volumeOf24h"),
      field("mark_price", &R::mark_price).alias("markPrice"),
      field("index_price", &R::index_price).alias("indexPrice"),
      field("last_trade_price", &R::last_trade_price).alias("lastTradePrice"),
      zt_exchanges::kucoin::futures::rest::models::detail::maybe_u64("next_funding_rate_time",
                                                                     &R::next_funding_rate_time)
          .alias("nextFundingRateTime"),
      field("max_leverage", &R::max_leverage).alias("maxLeverage"),
      field("source_exchanges", &R::source_exchanges).alias("sourceExchanges"),
      field("premiums_symbol1m", &R::premiums_symbol1m).alias("premiumsSymbol1M"),
      field("premiums_symbol8h", &R::premiums_symbol8h).alias("premiumsSymbol8H"),
      field("funding_base_symbol1m", &R::funding_base_symbol1m).alias("fundingBaseSymbol1M"),
      field("funding_quote_symbol1m", &R::funding_quote_symbol1m).alias("fundingQuoteSymbol1M"),
      field("low_price", &R::low_price).alias("lowPrice"),
      field("high_price", &R::high_price).alias("highPrice"),
      field("price_chg_pct", &R::price_chg_pct).alias("priceChgPct"),
      field("price_chg", &R::price_chg).alias("priceChg")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::futures::rest::models::CreateOrderResult> {
  using R = zt_exchanges::kucoin::futures::rest::models::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr std::tuple fields{field("order_id", &R::order_id).alias("orderId")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::futures::rest::models::CancelOrderResult> {
  using R = zt_exchanges::kucoin::futures::rest::models::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr std::tuple fields{
      field("cancelled_order_ids", &R::cancelled_order_ids).alias("cancelledOrderIds").default_if_missing(),
      field("client_oid", &R::client_oid).alias("clientOid").skip_if_none()};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::futures::rest::models::GetOrderResult> {
  using R = zt_exchanges::kucoin::futures::rest::models::GetOrderResult;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{
      field("id", &R::id),
      field("symbol", &R::symbol),
      field("order_type", &R::order_type).alias("type"),
      field("side", &R::side),
      zt_exchanges::kucoin::futures::rest::models::detail::lenient_f64("price", &R::price),
      field("size", &R::size),
      zt_exchanges::kucoin::futures::rest::models::detail::lenient_f64("value", &R::value),
      zt_exchanges::kucoin::futures::rest::models::detail::lenient_f64("deal_value", &R::deal_value)
          .alias("dealValue"),
      field("deal_size", &R::deal_size).alias("dealSize"),
      field("stp", &R::stp),
      field("stop", &R::stop),
      field("stop_price_type", &R::stop_price_type).alias("stopPriceType"),
      field("stop_triggered", &R::stop_triggered).alias("stopTriggered"),
      field("stop_price", &R::stop_price).alias("stopPrice"),
      field("time_in_force", &R::time_in_force).alias("timeInForce"),
      field("post_only", &R::post_only).alias("postOnly"),
      field("hidden", &R::hidden),
      field("iceberg", &R::iceberg),
      field("leverage", &R::leverage),
      field("force_hold", &R::force_hold).alias("forceHold"),
      field("close_order", &R::close_order).alias("closeOrder"),
      field("visible_size", &R::visible_size).alias("visibleSize"),
      field("client_order_id", &R::client_order_id).alias("clientOid"),
      field("remark", &R::remark),
      field("tags", &R::tags),
      field("is_active", &R::is_active).alias("isActive"),
      field("cancel_exist", &R::cancel_exist).alias("cancelExist"),
      field("created_at", &R::created_at).alias("createdAt"),
      field("updated_at", &R::updated_at).alias("updatedAt"),
      field("end_at", &R::end_at).alias("endAt"),
      field("order_time", &R::order_time).alias("orderTime"),
      field("settle_currency", &R::settle_currency).alias("settleCurrency"),
      field("status", &R::status),
      field("filled_value", &R::filled_value).alias("filledValue"),
      field("filled_size", &R::filled_size).alias("filledSize"),
      field("reduce_only", &R::reduce_only).alias("reduceOnly")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::futures::rest::models::GetOrderResultData> {
  using R = zt_exchanges::kucoin::futures::rest::models::GetOrderResultData;
  static constexpr std::string_view name = "GetOrderResultData";
  static constexpr auto fields = zt_exchanges::kucoin::models::detail::open_order_page_fields<R>();
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::futures::rest::models::StopOrderResult> {
  using R = zt_exchanges::kucoin::futures::rest::models::StopOrderResult;
  static constexpr std::string_view name = "StopOrderResult";
  static constexpr std::tuple fields{
      field("id", &R::id),
      field("symbol", &R::symbol),
      field("order_type", &R::order_type).alias("type"),
      field("side", &R::side),
      zt_exchanges::kucoin::futures::rest::models::detail::maybe_f64("price", &R::price).default_if_missing(),
      field("size", &R::size),
      field("stop", &R::stop),
      zt_exchanges::kucoin::futures::rest::models::detail::maybe_f64("stop_price", &R::stop_price)
          .alias("stopPrice")
          .default_if_missing(),
      field("time_in_force", &R::time_in_force).alias("timeInForce").default_if_missing(),
      field("client_order_id", &R::client_order_id).alias("clientOid"),
      field("reduce_only", &R::reduce_only).alias("reduceOnly").default_if_missing(),
      field("status", &R::status).default_if_missing()};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::futures::rest::models::StopOrderResultData> {
  using R = zt_exchanges::kucoin::futures::rest::models::StopOrderResultData;
  static constexpr std::string_view name = "StopOrderResultData";
  static constexpr auto fields = zt_exchanges::kucoin::models::detail::open_order_page_fields<R>();
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::futures::rest::models::GetBalanceResult> {
  using R = zt_exchanges::kucoin::futures::rest::models::GetBalanceResult;
  static constexpr std::string_view name = "GetBalanceResult";
  static constexpr std::tuple fields{field("account_equity", &R::account_equity).alias("accountEquity"),
                                     field("currency", &R::currency),
                                     field("unrealised_pnl", &R::unrealised_pnl).alias("unrealisedPNL"),
                                     field("margin_balance", &R::margin_balance).alias("marginBalance"),
                                     field("position_margin", &R::position_margin).alias("positionMargin"),
                                     field("order_margin", &R::order_margin).alias("orderMargin"),
                                     field("frozen_funds", &R::frozen_funds).alias("frozenFunds"),
                                     field("available_balance", &R::available_balance).alias("availableBalance")};
};

// A tuple struct in KuCoin's replies: only its array form [price, size] is meant.
template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::futures::rest::models::Level> {
  using R = zt_exchanges::kucoin::futures::rest::models::Level;
  static constexpr std::string_view name = "Level";
  static constexpr std::tuple fields{field("price", &R::price), field("size", &R::size)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::futures::rest::models::OrderBookSnapshot> {
  using R = zt_exchanges::kucoin::futures::rest::models::OrderBookSnapshot;
  static constexpr std::string_view name = "OrderBookSnapshot";
  static constexpr std::tuple fields{
      field("sequence", &R::sequence).read_with(zt_core::utils::deserializer::string_or_u64::deserialize),
      field("bids", &R::bids), field("asks", &R::asks)};
};
