// The replies of MEXC's contract REST API, one set for the USDT-margined (linear) and the coin-margined (inverse)
// market: the contract list of GET /api/v1/contract/detail in its {code, success, data} envelope, and the
// envelopes of the order, position, asset and depth routes under /api/v1, with their conversions. MEXC counts
// order, position and book sizes in contracts ("vol"); a conversion takes the market's quantity unit per contract
// (the contract size where orders are in the base coin, 1 where they are in contracts) and reports quantities in
// that unit. A field of more than one word reads under MEXC's camel-case key and its own snake-case name (the
// cached text and the unified `orig` use the latter); both in one object are a duplicate. Conversions are pure
// and stamp the market the caller names.
//
//   auto list = zt_core::json::from_str<Response<SymbolInfoResult>>(body);
//   auto unified = linear_symbol_info(*list);    // keyed by the contract's own symbol, "BTC_USDT"
//   auto orders = zt_core::json::from_str<Envelope<std::vector<GetOrderResult>>>(reply);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/records.hpp"
#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_book.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::mexc::futures::rest::models {

namespace entities = zt_core::domain::exchanges::entities;

// One contract of the list. Only symbol, the two coins, contract_size, price_unit, vol_scale, vol_unit, min_vol and
// max_vol are read by the connector; the rest is carried to the cache as sent.
struct SymbolInfoResult {
  std::string symbol;  // "BTC_USDT"
  std::string display_name;
  std::string display_name_en;
  std::uint8_t position_open_type = 0;
  std::string base_asset;   // "baseCoin"
  std::string quote_asset;  // "quoteCoin"
  std::string base_coin_name;
  std::string quote_coin_name;
  std::uint64_t future_type = 0;
  std::string settle_coin;
  double contract_size = 0;
  std::uint16_t min_leverage = 0;
  std::uint16_t max_leverage = 0;
  std::uint16_t price_scale = 0;
  std::uint16_t vol_scale = 0;
  std::uint16_t amount_scale = 0;
  double price_unit = 0;
  std::uint16_t vol_unit = 0;
  double min_vol = 0;
  double max_vol = 0;
  double bidlimit_price_rate = 0;
  double asklimit_price_rate = 0;
  double taker_fee_rate = 0;
  double maker_fee_rate = 0;
  double maintenance_margin_rate = 0;
  double initial_margin_rate = 0;
  double riskbasevol = 0;
  double riskincrvol = 0;
  double riskincrmmr = 0;
  double riskincrimr = 0;
  double risklevellimit = 0;
  double pricecoefficientvariation = 0;
  std::vector<std::string> index_origin;
  std::uint8_t state = 0;
  bool isnew = false;
  bool ishot = false;
  bool ishidden = false;
  std::vector<std::string> conceptplate;
  std::string risklimittype;
  std::vector<double> maxnumorders;
  double marketordermaxlevel = 0;
  double marketorderpricelimitrate1 = 0;
  double marketorderpricelimitrate2 = 0;
  double triggerprotect = 0;
  double appraisal = 0;
  double showappraisalcountdown = 0;
  bool api_allowed = false;
  double automatic_delivery = 0;
  std::vector<std::string> depth_step_list;
  double limit_max_vol = 0;
  std::optional<double> threshold;  // lenient: a number or its text; absent, null, "" and "UNKNOWN" are none
  std::string base_coin_icon_url;
  bool operator==(const SymbolInfoResult&) const = default;
};

// MEXC's envelope of its own routes.
// `List` is zt_core::json::Records<T> for a list read record by record (ContractList).
template <class T, class List = std::vector<T>>
struct Response {
  std::int32_t code = 0;
  bool success = false;
  List data;
  bool operator==(const Response&) const = default;
};
// "Get the contract information", read contract by contract: one that does not read is left out.
using ContractList = Response<SymbolInfoResult, zt_core::json::Records<SymbolInfoResult>>;

// Fails for an envelope MEXC marks as failed ("success" false or "code" not 0): such a list is an error report,
// never a list of no contracts. "MEXC refused the contract list: code 1002, success false".
[[nodiscard]] zt_core::Result<void> check_envelope(const ContractList& list);

// The unified instruments by the contracts' own symbols (a later record of a symbol wins), the contract counts
// also in the amounts. The quantity is bounded by "minVol" and "maxVol" and stepped by the lot (volume_step), in
// the unit each market's orders take: coins (contracts × "contractSize") on linear, contracts on inverse; the
// contract size is the quanto multiplier. A contract size or price unit with no decimal form (infinite, NaN)
// fails the map, naming the contract.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> linear_symbol_info(const ContractList& list);
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> inverse_symbol_info(const ContractList& list);

// The envelope of MEXC's contract replies besides the contract list: "code" 0 and "success" true on success (the
// error hook has refused any other code before a reply is read), and the reply's "data". An envelope that omits
// "code" or "success" still reads: an accepted order is never lost to a missing flag. "message" is not read.
template <class T>
struct Envelope {
  std::int32_t code = 0;
  bool success = false;
  T data{};
  bool operator==(const Envelope&) const = default;
};

// A reply whose "data" MEXC leaves out or does not describe (cancel by external id, cancel all).
struct Acknowledgement {
  std::int32_t code = 0;
  bool success = false;
  bool operator==(const Acknowledgement&) const = default;
};

// The reply of POST /api/v1/private/order/submit, {"success": true, "code": 0, "data": 102057569836905984}: its
// "data" is the new order's id, a number above 2^53 that is read from its digits (or from text).
struct CreateOrderResult {
  std::int32_t code = 0;
  bool success = false;
  std::uint64_t data = 0;
  bool operator==(const CreateOrderResult&) const = default;
};

// One outcome of POST /api/v1/private/order/cancel ("errorCode" 0: cancelled). A cancel by external id
// (POST /api/v1/private/order/cancel_with_external), whose reply names no order, is recorded with its external id
// and no order id.
struct CancelOrderResult {
  std::optional<std::uint64_t> order_id;
  std::optional<std::string> external_oid;
  std::int64_t error_code = 0;
  std::string error_msg;
  bool operator==(const CancelOrderResult&) const = default;
};

// One element of GET /api/v1/private/order/list/open_orders[/{symbol}]. "vol" and "dealVol" count contracts;
// "side" is 1 open long, 2 close short, 3 open short, 4 close long; "orderType" 1 limit, 2 post-only, 3 IOC,
// 4 FOK, 5 market, 6 market converted to a limit at the current price; "state" 1 uninformed, 2 uncompleted,
// 3 completed, 4 cancelled, 5 invalid. A blank time (MEXC's own example has "createTime": "") reads as none.
struct GetOrderResult {
  std::uint64_t order_id = 0;
  std::string symbol;
  std::uint64_t position_id = 0;
  double price = 0;
  double vol = 0;
  double leverage = 0;
  std::int32_t side = 0;
  std::int32_t category = 0;
  std::int32_t order_type = 0;
  double deal_avg_price = 0;
  double deal_vol = 0;
  std::int32_t open_type = 0;
  std::int32_t state = 0;
  std::int64_t error_code = 0;
  std::optional<std::string> external_oid;
  std::optional<std::uint64_t> create_time;
  std::optional<std::uint64_t> update_time;
  bool operator==(const GetOrderResult&) const = default;
};

// One element of GET /api/v1/private/position/open_positions: "holdVol" counts contracts, "positionType" is
// 1 long or 2 short, "openType" 1 isolated or 2 cross.
struct PositionData {
  std::uint64_t position_id = 0;
  std::string symbol;
  std::int32_t position_type = 0;
  std::int32_t open_type = 0;
  std::int32_t state = 0;
  double hold_vol = 0;
  double frozen_vol = 0;
  double close_vol = 0;
  double hold_avg_price = 0;
  double open_avg_price = 0;
  double close_avg_price = 0;
  double liquidate_price = 0;
  double oim = 0;
  double im = 0;
  double hold_fee = 0;
  double realised = 0;
  std::optional<std::uint64_t> adl_level;
  double leverage = 0;
  std::optional<std::uint64_t> create_time;
  std::optional<std::uint64_t> update_time;
  bool auto_add_im = false;
  bool operator==(const PositionData&) const = default;
};

// One element of GET /api/v1/private/account/assets.
struct AssetData {
  std::string currency;
  double position_margin = 0;
  double frozen_balance = 0;
  double available_balance = 0;
  double cash_balance = 0;
  double equity = 0;
  double unrealized = 0;
  double bonus = 0;
  bool operator==(const AssetData&) const = default;
};

// The "data" of GET /api/v1/contract/depth/{symbol}: levels [price, contracts, orders] (MEXC's own example also
// has levels of two numbers), the book's version and time.
struct DepthData {
  std::vector<std::vector<double>> asks;
  std::vector<std::vector<double>> bids;
  std::uint64_t version = 0;
  std::optional<std::uint64_t> timestamp;
  bool operator==(const DepthData&) const = default;
};

// The lot of a contract's orders, in contracts: "volUnit" where listed (above 0), else one step of "volScale"
// decimal places (10^-volScale). ETH_USDT's volUnit 5 takes 10, 15, 20 contracts, never 12.
[[nodiscard]] zt_core::Result<double> volume_step(const SymbolInfoResult& contract);

// `contracts` × `unit` in exact decimals (0.0001 × 3 is 0.0003, not 0.00030000000000000003): a count of MEXC
// contracts in the unit the market's orders take. Fails for a figure without a decimal form (NaN, infinite).
[[nodiscard]] zt_core::Result<double> quantity_of(double contracts, double unit);

// An open order: side and reduce-only from "side", order type and time in force from "orderType", the
// quantity as "vol" × `unit` (absent where the contract is not known: `unit` nullopt), the external id as client
// order id. A side or order type outside MEXC's lists fails, naming it.
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<GetOrderResult>> into_unified(GetOrderResult record,
                                                                                   std::optional<double> unit,
                                                                                   entities::Exchange exchange);

// A position: "positionType" 1 HedgeLong, 2 HedgeShort (MEXC keeps a position per direction) or Closed when no
// contract is held; quantity "holdVol" × `unit`, entry price "holdAvgPrice", realised PnL "realised", margin from
// "openType". Fails for a contract missing from `symbols` ("Symbol BTC_USDT not found"), a position type or open
// type outside MEXC's lists, or an update time out of range.
[[nodiscard]] zt_core::Result<entities::UnifiedPosition> into_unified(const PositionData& record, double unit,
                                                                      const common::SymbolInfoMap& symbols,
                                                                      entities::Exchange exchange);

// The outcome for `order_id` among the outcomes of a cancel: the cancelled order of contract `symbol`, or the
// error its "errorCode" stands for in MEXC's code table (2040 "order not exist": OrderNotFound) with its
// "errorMsg"; outcomes that do not name the order fail too, never a cancel reported done.
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<CancelOrderResult>> cancel_into_unified(
    std::vector<CancelOrderResult> outcomes, std::uint64_t order_id, std::string symbol, entities::Exchange exchange);

// One balance per asset, in reply order: the equity as the wallet balance, "availableBalance" as available,
// "positionMargin" as the initial margin.
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(const std::vector<AssetData>& assets,
                                                                 entities::Exchange exchange);

// The book of `pair`: each level's price and its contracts × `unit`, MEXC's version as update id and its time
// (the time of reading where the reply has none). A level of fewer than two numbers fails.
[[nodiscard]] zt_core::Result<entities::UnifiedOrderBook> into_unified(const DepthData& depth, double unit,
                                                                       entities::CurrencyPair pair,
                                                                       entities::Exchange exchange);

}  // namespace zt_exchanges::mexc::futures::rest::models

#define ZT_MEXC_FIELD(member, camel) ZT_JSON_FIELD(R, member).alias(camel)

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::mexc::futures::rest::models::SymbolInfoResult;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol),
      ZT_MEXC_FIELD(display_name, "displayName"),
      ZT_MEXC_FIELD(display_name_en, "displayNameEn"),
      ZT_MEXC_FIELD(position_open_type, "positionOpenType"),
      ZT_MEXC_FIELD(base_asset, "baseCoin"),
      ZT_MEXC_FIELD(quote_asset, "quoteCoin"),
      ZT_MEXC_FIELD(base_coin_name, "baseCoinName"),
      ZT_MEXC_FIELD(quote_coin_name, "quoteCoinName"),
      ZT_MEXC_FIELD(future_type, "futureType"),
      ZT_MEXC_FIELD(settle_coin, "settleCoin"),
      ZT_MEXC_FIELD(contract_size, "contractSize"),
      ZT_MEXC_FIELD(min_leverage, "minLeverage"),
      ZT_MEXC_FIELD(max_leverage, "maxLeverage"),
      ZT_MEXC_FIELD(price_scale, "priceScale"),
      ZT_MEXC_FIELD(vol_scale, "volScale"),
      ZT_MEXC_FIELD(amount_scale, "amountScale"),
      ZT_MEXC_FIELD(price_unit, "priceUnit"),
      ZT_MEXC_FIELD(vol_unit, "volUnit"),
      ZT_MEXC_FIELD(min_vol, "minVol"),
      ZT_MEXC_FIELD(max_vol, "maxVol"),
      ZT_MEXC_FIELD(bidlimit_price_rate, "bidLimitPriceRate"),
      ZT_MEXC_FIELD(asklimit_price_rate, "askLimitPriceRate"),
      ZT_MEXC_FIELD(taker_fee_rate, "takerFeeRate"),
      ZT_MEXC_FIELD(maker_fee_rate, "makerFeeRate"),
      ZT_MEXC_FIELD(maintenance_margin_rate, "maintenanceMarginRate"),
      ZT_MEXC_FIELD(initial_margin_rate, "initialMarginRate"),
      ZT_MEXC_FIELD(riskbasevol, "riskBaseVol"),
      ZT_MEXC_FIELD(riskincrvol, "riskIncrVol"),
      ZT_MEXC_FIELD(riskincrmmr, "riskIncrMmr"),
      ZT_MEXC_FIELD(riskincrimr, "riskIncrImr"),
      ZT_MEXC_FIELD(risklevellimit, "riskLevelLimit"),
      ZT_MEXC_FIELD(pricecoefficientvariation, "priceCoefficientVariation"),
      ZT_MEXC_FIELD(index_origin, "indexOrigin"),
      ZT_JSON_FIELD(R, state),
      ZT_MEXC_FIELD(isnew, "isNew"),
      ZT_MEXC_FIELD(ishot, "isHot"),
      ZT_MEXC_FIELD(ishidden, "isHidden"),
      ZT_MEXC_FIELD(conceptplate, "conceptPlate"),
      ZT_MEXC_FIELD(risklimittype, "riskLimitType"),
      ZT_MEXC_FIELD(maxnumorders, "maxNumOrders"),
      ZT_MEXC_FIELD(marketordermaxlevel, "marketOrderMaxLevel"),
      ZT_MEXC_FIELD(marketorderpricelimitrate1, "marketOrderPriceLimitRate1"),
      ZT_MEXC_FIELD(marketorderpricelimitrate2, "marketOrderPriceLimitRate2"),
      ZT_MEXC_FIELD(triggerprotect, "triggerProtect"),
      ZT_JSON_FIELD(R, appraisal),
      ZT_MEXC_FIELD(showappraisalcountdown, "showAppraisalCountdown"),
      ZT_MEXC_FIELD(api_allowed, "apiAllowed"),
      ZT_MEXC_FIELD(automatic_delivery, "automaticDelivery"),
      ZT_MEXC_FIELD(depth_step_list, "depthStepList"),
      ZT_MEXC_FIELD(limit_max_vol, "limitMaxVol"),
      ZT_JSON_FIELD(R, threshold)
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .write_with(zt_core::utils::deserializer::string_or_float_opt::serialize)
          .default_if_missing(),
      ZT_MEXC_FIELD(base_coin_icon_url, "baseCoinIconUrl")};
};

template <class T, class List>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::Response<T, List>> {
  using R = zt_exchanges::mexc::futures::rest::models::Response<T, List>;
  static constexpr std::string_view name = "Response";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, code), ZT_JSON_FIELD(R, success), ZT_JSON_FIELD(R, data)};
};

template <class T>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::Envelope<T>> {
  using R = zt_exchanges::mexc::futures::rest::models::Envelope<T>;
  static constexpr std::string_view name = "Envelope";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, code).default_if_missing(),
                                     ZT_JSON_FIELD(R, success).default_if_missing(), ZT_JSON_FIELD(R, data)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::Acknowledgement> {
  using R = zt_exchanges::mexc::futures::rest::models::Acknowledgement;
  static constexpr std::string_view name = "Acknowledgement";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, code).default_if_missing(),
                                     ZT_JSON_FIELD(R, success).default_if_missing()};
};

#define ZT_MEXC_NUMBER(member, camel) \
  ZT_MEXC_FIELD(member, camel).read_with(zt_core::utils::deserializer::string_or_float::deserialize)
#define ZT_MEXC_ID(member, camel) \
  ZT_MEXC_FIELD(member, camel).read_with(zt_core::utils::deserializer::string_or_u64::deserialize)
#define ZT_MEXC_TIME(member, camel)                                                      \
  ZT_MEXC_FIELD(member, camel)                                                           \
      .read_with(zt_core::utils::deserializer::string_or_u64_opt::deserialize)           \
      .default_if_missing()

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::CreateOrderResult> {
  using R = zt_exchanges::mexc::futures::rest::models::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, code).default_if_missing(), ZT_JSON_FIELD(R, success).default_if_missing(),
      ZT_JSON_FIELD(R, data).read_with(zt_core::utils::deserializer::string_or_u64::deserialize)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::CancelOrderResult> {
  using R = zt_exchanges::mexc::futures::rest::models::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr std::tuple fields{
      ZT_MEXC_FIELD(order_id, "orderId")
          .read_with(zt_core::utils::deserializer::string_or_u64_opt::deserialize)
          .default_if_missing()
          .skip_if_none(),
      ZT_MEXC_FIELD(external_oid, "externalOid").default_if_missing().skip_if_none(),
      ZT_MEXC_FIELD(error_code, "errorCode")
          .read_with(zt_core::utils::deserializer::string_or_i64::deserialize)
          .default_if_missing(),
      ZT_MEXC_FIELD(error_msg, "errorMsg").default_if_missing()};
};

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::GetOrderResult> {
  using R = zt_exchanges::mexc::futures::rest::models::GetOrderResult;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{
      ZT_MEXC_ID(order_id, "orderId"),
      ZT_JSON_FIELD(R, symbol),
      ZT_MEXC_ID(position_id, "positionId").default_if_missing(),
      ZT_JSON_FIELD(R, price).read_with(zt_core::utils::deserializer::string_or_float::deserialize),
      ZT_JSON_FIELD(R, vol).read_with(zt_core::utils::deserializer::string_or_float::deserialize),
      ZT_JSON_FIELD(R, leverage)
          .read_with(zt_core::utils::deserializer::string_or_float::deserialize)
          .default_if_missing(),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, category).default_if_missing(),
      ZT_MEXC_FIELD(order_type, "orderType"),
      ZT_MEXC_NUMBER(deal_avg_price, "dealAvgPrice").default_if_missing(),
      ZT_MEXC_NUMBER(deal_vol, "dealVol").default_if_missing(),
      ZT_MEXC_FIELD(open_type, "openType").default_if_missing(),
      ZT_JSON_FIELD(R, state),
      ZT_MEXC_FIELD(error_code, "errorCode").default_if_missing(),
      ZT_MEXC_FIELD(external_oid, "externalOid").default_if_missing(),
      ZT_MEXC_TIME(create_time, "createTime"),
      ZT_MEXC_TIME(update_time, "updateTime")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::PositionData> {
  using R = zt_exchanges::mexc::futures::rest::models::PositionData;
  static constexpr std::string_view name = "PositionData";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{
      ZT_MEXC_ID(position_id, "positionId").default_if_missing(),
      ZT_JSON_FIELD(R, symbol),
      ZT_MEXC_FIELD(position_type, "positionType"),
      ZT_MEXC_FIELD(open_type, "openType"),
      ZT_JSON_FIELD(R, state).default_if_missing(),
      ZT_MEXC_NUMBER(hold_vol, "holdVol"),
      ZT_MEXC_NUMBER(frozen_vol, "frozenVol").default_if_missing(),
      ZT_MEXC_NUMBER(close_vol, "closeVol").default_if_missing(),
      ZT_MEXC_NUMBER(hold_avg_price, "holdAvgPrice"),
      ZT_MEXC_NUMBER(open_avg_price, "openAvgPrice").default_if_missing(),
      ZT_MEXC_NUMBER(close_avg_price, "closeAvgPrice").default_if_missing(),
      ZT_MEXC_NUMBER(liquidate_price, "liquidatePrice").default_if_missing(),
      ZT_JSON_FIELD(R, oim)
          .read_with(zt_core::utils::deserializer::string_or_float::deserialize)
          .default_if_missing(),
      ZT_JSON_FIELD(R, im).read_with(zt_core::utils::deserializer::string_or_float::deserialize).default_if_missing(),
      ZT_MEXC_NUMBER(hold_fee, "holdFee").default_if_missing(),
      ZT_JSON_FIELD(R, realised)
          .read_with(zt_core::utils::deserializer::string_or_float::deserialize)
          .default_if_missing(),
      ZT_MEXC_TIME(adl_level, "adlLevel"),
      ZT_JSON_FIELD(R, leverage)
          .read_with(zt_core::utils::deserializer::string_or_float::deserialize)
          .default_if_missing(),
      ZT_MEXC_TIME(create_time, "createTime"),
      ZT_MEXC_TIME(update_time, "updateTime"),
      ZT_MEXC_FIELD(auto_add_im, "autoAddIm").default_if_missing()};
};

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::AssetData> {
  using R = zt_exchanges::mexc::futures::rest::models::AssetData;
  static constexpr std::string_view name = "AssetData";
  static constexpr std::string_view named_by = "currency";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, currency),
      ZT_MEXC_NUMBER(position_margin, "positionMargin").default_if_missing(),
      ZT_MEXC_NUMBER(frozen_balance, "frozenBalance").default_if_missing(),
      ZT_MEXC_NUMBER(available_balance, "availableBalance"),
      ZT_MEXC_NUMBER(cash_balance, "cashBalance").default_if_missing(),
      ZT_JSON_FIELD(R, equity).read_with(zt_core::utils::deserializer::string_or_float::deserialize),
      ZT_JSON_FIELD(R, unrealized)
          .read_with(zt_core::utils::deserializer::string_or_float::deserialize)
          .default_if_missing(),
      ZT_JSON_FIELD(R, bonus)
          .read_with(zt_core::utils::deserializer::string_or_float::deserialize)
          .default_if_missing()};
};

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::DepthData> {
  using R = zt_exchanges::mexc::futures::rest::models::DepthData;
  static constexpr std::string_view name = "DepthData";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, asks), ZT_JSON_FIELD(R, bids),
                                     ZT_JSON_FIELD(R, version).default_if_missing(),
                                     ZT_JSON_FIELD(R, timestamp).default_if_missing()};
};

#undef ZT_MEXC_FIELD
#undef ZT_MEXC_NUMBER
#undef ZT_MEXC_ID
#undef ZT_MEXC_TIME
