// The replies of BitMart's spot REST API as the spot connector reads them. The instrument list is BitMart's own:
// GET /spot/v1/symbols/details in the {code, message, trace, data} envelope of BitMart's routes, whose 11-field
// records are kept as sent; its written form, every figure as a decimal text, is the list kept in the shared
// cache and reads back with the same table. The order, open-order and balance replies are Binance's spot
// records, whose fields BitMart's "/api/v3" and "/sapi" routes answer with.
//
//   auto list = zt_core::json::from_str<bitmart::spot::rest::models::SymbolList>(body);
//   auto unified = into_unified(*list);    // keyed by the record's own symbol, "BTC_USDT"
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/binance/spot/rest/models.hpp"
#include "zt_exchanges/bitmart/futures/rest/models.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::bitmart::spot::rest::models {

// One spot symbol. Of the figures, quote_increment (the price step), base_min_size (the smallest quantity in the
// base coin) and min_buy_amount (the smallest order amount) are read by the connector; the rest is carried.
struct SymbolInfoResult {
  std::string symbol;       // "BTC_USDT"
  std::string status;       // or "trade_status"
  std::string base_asset;   // or "base_currency"
  std::string quote_asset;  // or "quote_currency"
  double quote_increment = 0;
  double base_min_size = 0;
  double price_min_precision = 0;
  double price_max_precision = 0;
  double min_buy_amount = 0;
  double min_sell_amount = 0;
  std::string expiration;
  bool operator==(const SymbolInfoResult&) const = default;
};

struct SymbolInfoResultData {
  std::vector<SymbolInfoResult> symbols;
  bool operator==(const SymbolInfoResultData&) const = default;
};

// BitMart's envelope, the futures list's own: code, message and trace are carried, not judged.
using futures::rest::models::Response;
using SymbolList = Response<SymbolInfoResultData>;

// Every record under its symbol text ("BTC_USDT"), whatever its status; a later symbol of the same text wins.
// Quantity precision and the minimum quantity come from base_min_size, price precision and tick size from
// quote_increment (its decimal places: 0.01 gives 2), the minimum amount from min_buy_amount; no quantity or
// amount maximum. A figure without decimal places (infinite, NaN) gives a precision of 0. Never fails.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolList& list);

using binance::spot::rest::models::CancelOrderResult;
using binance::spot::rest::models::CreateOrderResult;
using binance::spot::rest::models::GetBalanceResult;
using binance::spot::rest::models::GetOrderResult;

}  // namespace zt_exchanges::bitmart::spot::rest::models

template <>
struct zt_core::json::Describe<zt_exchanges::bitmart::spot::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::bitmart::spot::rest::models::SymbolInfoResult;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, symbol),
                                     ZT_JSON_FIELD(R, status).alias("trade_status"),
                                     ZT_JSON_FIELD(R, base_asset).alias("base_currency"),
                                     ZT_JSON_FIELD(R, quote_asset).alias("quote_currency"),
                                     N::f64(ZT_JSON_FIELD(R, quote_increment)),
                                     N::f64(ZT_JSON_FIELD(R, base_min_size)),
                                     N::f64(ZT_JSON_FIELD(R, price_min_precision)),
                                     N::f64(ZT_JSON_FIELD(R, price_max_precision)),
                                     N::f64(ZT_JSON_FIELD(R, min_buy_amount)),
                                     N::f64(ZT_JSON_FIELD(R, min_sell_amount)),
                                     ZT_JSON_FIELD(R, expiration)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bitmart::spot::rest::models::SymbolInfoResultData> {
  using R = zt_exchanges::bitmart::spot::rest::models::SymbolInfoResultData;
  static constexpr std::string_view name = "SymbolInfoResultData";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, symbols)};
};
