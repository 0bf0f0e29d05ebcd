// The replies of BitMart's spot REST API (cloud host), each in BitMart's {code, message, trace, data} envelope:
// the instrument list of GET /spot/v1/symbols/details, whose 11-field records are kept as sent (its written
// form, every figure as a decimal text, is the list kept in the shared cache and reads back with the same
// table), the order acknowledgement and cancel result, the open orders of the v4 query, the spot wallet and the
// order book, with their unified forms.
//
//   auto list = zt_core::json::from_str<bitmart::spot::rest::models::SymbolList>(body);
//   auto unified = into_unified(*list);    // keyed by the record's own symbol, "BTC_USDT"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/records.hpp"
#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/order_book.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/bitmart/models.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::bitmart::spot::rest::models {

// One spot symbol. Of the figures, quote_increment (the price step), base_min_size (the smallest quantity in the
// base coin, and its step), base_max_size (the largest, where listed) and min_buy_amount (the smallest order amount)
// are read by the connector; the rest is carried.
struct SymbolInfoResult {
  std::string symbol;       // "BTC_USDT"
  std::string status;       // or "trade_status"
  std::string base_asset;   // or "base_currency"
  std::string quote_asset;  // or "quote_currency"
  double quote_increment = 0;
  double base_min_size = 0;
  std::optional<double> base_max_size;
  double price_min_precision = 0;
  double price_max_precision = 0;
  double min_buy_amount = 0;
  double min_sell_amount = 0;
  std::string expiration;
  bool operator==(const SymbolInfoResult&) const = default;
};

struct SymbolInfoResultData {
  zt_core::json::Records<SymbolInfoResult> symbols;
  bool operator==(const SymbolInfoResultData&) const = default;
};

namespace entities = zt_core::domain::exchanges::entities;
using bitmart::models::Response;
using SymbolList = Response<SymbolInfoResultData>;

// Every record under its symbol text ("BTC_USDT"), whatever its status; a later symbol of the same text wins.
// Quantity precision and the minimum quantity come from base_min_size, price precision and tick size from
// quote_increment (its decimal places: 0.01 gives 2), the minimum amount from min_buy_amount; no quantity or
// amount maximum. A figure without decimal places (infinite, NaN) gives a precision of 0. Never fails.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolList& list);

// POST /spot/v2/submit_order: {"order_id": "1223181"}, the id a number in older replies.
struct CreateOrderResult {
  std::string order_id;
  bool operator==(const CreateOrderResult&) const = default;
};

// POST /spot/v3/cancel_order: {"result": true} when BitMart takes the cancel.
struct CancelOrderResult {
  bool result = false;
  bool operator==(const CancelOrderResult&) const = default;
};

// One order of POST /spot/v4/query/open-orders. "type" is "limit", "market", "limit_maker" or "ioc"; "size"
// is in the base coin, "notional" in the quote coin.
struct GetOrderResult {
  std::string order_id;
  std::string client_order_id;
  std::string symbol;
  std::string side;        // "buy", "sell"
  std::string order_mode;  // "spot", "iso_margin"
  std::string type;
  std::string state;  // "new", "partially_filled", …
  double price = 0;
  double price_avg = 0;
  double size = 0;
  double filled_size = 0;
  double notional = 0;
  double filled_notional = 0;
  std::uint64_t create_time = 0;
  std::uint64_t update_time = 0;
  bool operator==(const GetOrderResult&) const = default;
};

// One coin of GET /spot/v1/wallet.
struct GetBalanceResult {
  std::string id;  // the coin, "BTC"
  std::string name;
  double available = 0;
  double frozen = 0;
  bool operator==(const GetBalanceResult&) const = default;
};

// Read coin by coin: one that does not read is kept aside in `wallet.unread`, for the caller to warn of.
struct WalletResult {
  zt_core::json::Records<GetBalanceResult> wallet;
  bool operator==(const WalletResult&) const = default;
};

// One level of GET /spot/quotation/v3/books: [price, amount in the base coin], as texts.
struct BookLevel {
  double price = 0;
  double amount = 0;
  bool operator==(const BookLevel&) const = default;
};

struct OrderBookSnapshot {
  std::uint64_t ts = 0;  // Unix milliseconds, sent as text
  std::string symbol;
  std::vector<BookLevel> asks;
  std::vector<BookLevel> bids;
  bool operator==(const OrderBookSnapshot&) const = default;
};

// The acknowledged order: its id, and the rest as it was sent (`symbol`, the request's quantity, the price of
// the types that rest at one).
[[nodiscard]] entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult record,
                                                                     const entities::OrderRequest& request,
                                                                     std::string symbol);
// A cancelled order: the id it was cancelled by and its pair's symbol.
[[nodiscard]] entities::UnifiedOrder<CancelOrderResult> cancelled(CancelOrderResult record,
                                                                  const entities::OrderId& id, std::string symbol);
// An open order: "limit" is a GTC limit order, "ioc" an IOC limit order, "limit_maker" a LimitMaker (post-only)
// order, "market" a market order; another type leaves the type and time in force absent.
[[nodiscard]] entities::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult record);
// One balance per coin in reply order: wallet = available + frozen (in exact decimals), available = available. A
// coin that did not read is left out, warned of through `unread`.
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(const WalletResult& wallet,
                                                                 const common::Unconverted& unread);
// The book of `pair` at BitMart's time stamp.
[[nodiscard]] zt_core::Result<entities::UnifiedOrderBook> into_unified(const OrderBookSnapshot& book,
                                                                       entities::CurrencyPair pair);

}  // namespace zt_exchanges::bitmart::spot::rest::models

template <>
struct zt_core::json::Describe<zt_exchanges::bitmart::spot::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::bitmart::spot::rest::models::SymbolInfoResult;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, symbol),
                                     ZT_JSON_FIELD(R, status).alias("trade_status"),
                                     ZT_JSON_FIELD(R, base_asset).alias("base_currency"),
                                     ZT_JSON_FIELD(R, quote_asset).alias("quote_currency"),
                                     N::f64(ZT_JSON_FIELD(R, quote_increment)),
                                     N::f64(ZT_JSON_FIELD(R, base_min_size)),
                                     ZT_JSON_FIELD(R, base_max_size)
                                         .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
                                         .default_if_missing(),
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

#define ZT_BMS zt_exchanges::bitmart::spot::rest::models

template <>
struct zt_core::json::Describe<ZT_BMS::CreateOrderResult> {
  using R = ZT_BMS::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, order_id).read_with(zt_exchanges::common::id_text)};
};

template <>
struct zt_core::json::Describe<ZT_BMS::CancelOrderResult> {
  using R = ZT_BMS::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, result)};
};

template <>
struct zt_core::json::Describe<ZT_BMS::GetOrderResult> {
  using R = ZT_BMS::GetOrderResult;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, order_id, "orderId").read_with(zt_exchanges::common::id_text),
                                     ZT_JSON_FIELD(R, client_order_id, "clientOrderId").default_if_missing(),
                                     ZT_JSON_FIELD(R, symbol),
                                     ZT_JSON_FIELD(R, side),
                                     ZT_JSON_FIELD(R, order_mode, "orderMode").default_if_missing(),
                                     ZT_JSON_FIELD(R, type),
                                     ZT_JSON_FIELD(R, state).default_if_missing(),
                                     N::f64(ZT_JSON_FIELD(R, price)),
                                     N::f64(ZT_JSON_FIELD(R, price_avg, "priceAvg")).default_if_missing(),
                                     N::f64(ZT_JSON_FIELD(R, size)),
                                     N::f64(ZT_JSON_FIELD(R, filled_size, "filledSize")).default_if_missing(),
                                     N::f64(ZT_JSON_FIELD(R, notional)).default_if_missing(),
                                     N::f64(ZT_JSON_FIELD(R, filled_notional, "filledNotional")).default_if_missing(),
                                     ZT_JSON_FIELD(R, create_time, "createTime").default_if_missing(),
                                     ZT_JSON_FIELD(R, update_time, "updateTime").default_if_missing()};
};

template <>
struct zt_core::json::Describe<ZT_BMS::GetBalanceResult> {
  using R = ZT_BMS::GetBalanceResult;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetBalanceResult";
  static constexpr std::string_view named_by = "id";  // the coin
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, id), ZT_JSON_FIELD(R, name).default_if_missing(),
                                     N::f64(ZT_JSON_FIELD(R, available)), N::f64(ZT_JSON_FIELD(R, frozen))};
};

template <>
struct zt_core::json::Describe<ZT_BMS::WalletResult> {
  using R = ZT_BMS::WalletResult;
  static constexpr std::string_view name = "WalletResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, wallet)};
};

template <>
struct zt_core::json::Describe<ZT_BMS::BookLevel> {
  using R = ZT_BMS::BookLevel;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "BookLevel";
  static constexpr std::tuple fields{N::f64(ZT_JSON_FIELD(R, price)), N::f64(ZT_JSON_FIELD(R, amount))};
};

template <>
struct zt_core::json::Describe<ZT_BMS::OrderBookSnapshot> {
  using R = ZT_BMS::OrderBookSnapshot;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "OrderBookSnapshot";
  static constexpr std::tuple fields{N::u64(ZT_JSON_FIELD(R, ts)), ZT_JSON_FIELD(R, symbol), ZT_JSON_FIELD(R, asks),
                                     ZT_JSON_FIELD(R, bids)};
};

#undef ZT_BMS
