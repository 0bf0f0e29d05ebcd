// The replies of BitMart's futures REST API, one set for the USDT-margined (linear) and the coin-margined
// (inverse) market: the contract list of GET /contract/public/details in BitMart's {code, message, trace, data}
// envelope, with its conversions to unified instruments, and the records of the Binance-scheme "/fapi" routes
// (common/binance_futures_models.hpp).
//
//   auto list = zt_core::json::from_str<ContractList>(body);
//   auto unified = linear_symbol_info(*list);    // keyed by the contract's own symbol, "BTCUSDT"
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/model.hpp"
#include "zt_core/utils/deserializer.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/common/binance_futures_models.hpp"

namespace zt_exchanges::bitmart::futures::rest::models {

namespace entities = zt_core::domain::exchanges::entities;

// One contract of the list. Only symbol, the two coins, contract_size, price_precision, max_volume and
// min_volume are read by the connector; the rest is carried to the cache as sent.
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
  std::vector<SymbolInfoResult> symbols;
  bool operator==(const SymbolInfoResultData&) const = default;
};

// BitMart's envelope of its own routes. Its code, message and trace are carried, not judged: the list is what
// the connector uses.
template <class T>
struct Response {
  std::int32_t code = 0;
  std::string message;
  std::string trace;
  T data;
  bool operator==(const Response&) const = default;
};
using ContractList = Response<SymbolInfoResultData>;

// The unified instruments by the contracts' own symbols (a later record of a symbol wins). Linear: the quantity
// is bounded below by one contract and not above, the volumes go to the amounts; inverse: the volumes bound the
// quantity and the amounts. Both: the contract size is the quanto multiplier, the price step the tick size. A
// contract size or price step with no decimal form (infinite, NaN) fails the map, naming the contract.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> linear_symbol_info(const ContractList& list);
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> inverse_symbol_info(const ContractList& list);

// The records of the "/fapi" routes and their conversions (into_unified), which stamp the market the caller
// names.
using common::binance_family::fapi::AssetData;
using common::binance_family::fapi::CancelOrderResult;
using common::binance_family::fapi::CreateOrderResult;
using common::binance_family::fapi::GetBalanceResult;
using common::binance_family::fapi::GetOrderResult;
using common::binance_family::fapi::into_unified;
using common::binance_family::fapi::PositionData;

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

template <class T>
struct zt_core::json::Describe<zt_exchanges::bitmart::futures::rest::models::Response<T>> {
  using R = zt_exchanges::bitmart::futures::rest::models::Response<T>;
  static constexpr std::string_view name = "Response";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, code), ZT_JSON_FIELD(R, message), ZT_JSON_FIELD(R, trace),
                                     ZT_JSON_FIELD(R, data)};
};
