// The records both Zoomex markets read alike: the reply envelope `Response<T>`, the cancel reply, the wallet
// balance of one coin and the open-order list around a market's own entries, with the conversions to unified
// records that take the market's exchange. The markets' order and instrument records live in their own models.
//
//   auto reply = json::from_str<Response<BalanceMap>>(body);
//   std::vector<UnifiedBalance> balances = balances_of(std::move(reply->result), Exchange::ZoomexLinear, unread);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_id.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::zoomex::models {

namespace entities = zt_core::domain::exchanges::entities;

// Every reply. Whether it reports a failure is settled before it is read, by ErrorHandlerZoomex; here only
// `ret_code` and `result` are required, and nothing but `result` is used.
template <class T>
struct Response {
  std::int64_t ret_code = 0;
  std::optional<std::string> ret_msg;
  T result{};
  std::optional<std::string> ext_code;
  std::optional<std::string> ext_info;
  std::optional<std::string> time_now;  // the server time, as text
  std::optional<std::uint16_t> rate_limit_status;
  std::optional<std::uint16_t> rate_limit;
  std::optional<std::uint64_t> rate_limit_reset_ms;
  bool operator==(const Response&) const = default;
};

// POST /private/v1/order/cancel/{usdt,inverse}.
struct CancelOrderResult {
  std::string order_id;
  bool operator==(const CancelOrderResult&) const = default;
};

// One coin of GET /private/v1/asset/wallet/balance: JSON numbers only.
struct GetBalanceResult {
  double equity = 0;
  double available_balance = 0;
  double used_margin = 0;
  double order_margin = 0;
  double position_margin = 0;
  double occ_closing_fee = 0;
  double occ_funding_fee = 0;
  double wallet_balance = 0;
  double realised_pnl = 0;
  double unrealised_pnl = 0;
  double cum_realised_pnl = 0;
  double given_cash = 0;
  double service_cash = 0;
  bool operator==(const GetBalanceResult&) const = default;
};

// One coin of the wallet reply, under the key Zoomex lists it by.
struct CoinBalance {
  std::string coin;
  GetBalanceResult balance;
  bool operator==(const CoinBalance&) const = default;
};

// The wallet reply's "result", an object of coins, read coin by coin in reply order: a coin whose record does not
// read is kept aside in `coins.unread` under its coin, for its reader to warn of. It writes as the object it was.
struct BalanceMap {
  zt_core::json::Records<CoinBalance> coins;
  bool operator==(const BalanceMap&) const = default;
};

// GET /private/v1/order/list/{usdt,inverse}: one page of the market's entries under "data", numbered from 1;
// "last_page" is the number of the list's last page. `List` is common::ListedReply<Data, …> for a page read order
// by order.
template <class Data, class List = std::vector<Data>>
struct GetOrderResult {
  List data;
  std::optional<std::uint64_t> current_page;
  std::optional<std::uint64_t> last_page;
  bool operator==(const GetOrderResult&) const = default;
};

// An order's take-profit or stop-loss price, a number or its text; "" where the order has none (Zoomex's inverse
// order records, as its documented cancel reply shows) reads as 0, the linear records' own word for none.
[[nodiscard]] zt_core::json::Result<double> price_or_blank(zt_core::json::Node node);
// The trigger of a take-profit or stop-loss; "" where the order has none reads as UNKNOWN.
[[nodiscard]] zt_core::json::Result<entities::TriggerByType> trigger_or_blank(zt_core::json::Node node);

// One balance per coin, with its wallet and available balance and no margin figures; a coin that did not read is
// left out, warned of through `unread`.
[[nodiscard]] std::vector<entities::UnifiedBalance> balances_of(BalanceMap coins, entities::Exchange exchange,
                                                                const common::Unconverted& unread);

// The order id of the reply, an empty client order id and nothing else.
[[nodiscard]] entities::UnifiedOrder<CancelOrderResult> cancelled_order(CancelOrderResult record,
                                                                       entities::Exchange exchange);

// A market's order record (created or listed) as the unified order over it: ids, symbol, side, type, time in
// force, price and quantity as Zoomex sent them, and the reduce-only flag where the record has one.
template <class Record>
[[nodiscard]] entities::UnifiedOrder<Record> order_of(Record record, entities::Exchange exchange) {
  entities::UnifiedOrder<Record> order{.exchange_order_id = entities::ExchangeOrderId{record.order_id},
                                       .client_order_id = entities::ClientOrderId{record.order_link_id},
                                       .symbol = record.symbol,
                                       .time_in_force = record.time_in_force,
                                       .side = record.side,
                                       .order_type = record.order_type,
                                       .exchange = exchange,
                                       .price = record.price,
                                       .quantity = record.qty};
  if constexpr (requires { record.reduce_only; }) order.is_reduce_only = record.reduce_only;
  order.orig = std::move(record);
  return order;
}

// Every entry of the list, in Zoomex's order.
template <class Data>
[[nodiscard]] std::vector<entities::UnifiedOrder<Data>> orders_of(std::vector<Data> entries,
                                                                  entities::Exchange exchange) {
  std::vector<entities::UnifiedOrder<Data>> orders;
  orders.reserve(entries.size());
  for (auto& entry : entries) orders.push_back(order_of(std::move(entry), exchange));
  return orders;
}

}  // namespace zt_exchanges::zoomex::models

template <class T>
struct zt_core::json::Describe<zt_exchanges::zoomex::models::Response<T>> {
  using R = zt_exchanges::zoomex::models::Response<T>;
  static constexpr std::string_view name = "Response";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, ret_code),          ZT_JSON_FIELD(R, ret_msg),
                                     ZT_JSON_FIELD(R, result),            ZT_JSON_FIELD(R, ext_code),
                                     ZT_JSON_FIELD(R, ext_info),          ZT_JSON_FIELD(R, time_now),
                                     ZT_JSON_FIELD(R, rate_limit_status), ZT_JSON_FIELD(R, rate_limit),
                                     ZT_JSON_FIELD(R, rate_limit_reset_ms)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::zoomex::models::CancelOrderResult> {
  using R = zt_exchanges::zoomex::models::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, order_id)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::zoomex::models::GetBalanceResult> {
  using R = zt_exchanges::zoomex::models::GetBalanceResult;
  static constexpr std::string_view name = "GetBalanceResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, equity),           ZT_JSON_FIELD(R, available_balance), ZT_JSON_FIELD(R, used_margin),
      ZT_JSON_FIELD(R, order_margin),     ZT_JSON_FIELD(R, position_margin),   ZT_JSON_FIELD(R, occ_closing_fee),
      ZT_JSON_FIELD(R, occ_funding_fee),  ZT_JSON_FIELD(R, wallet_balance),    ZT_JSON_FIELD(R, realised_pnl),
      ZT_JSON_FIELD(R, unrealised_pnl),   ZT_JSON_FIELD(R, cum_realised_pnl),  ZT_JSON_FIELD(R, given_cash),
      ZT_JSON_FIELD(R, service_cash)};
};

template <>
struct zt_core::json::Codec<zt_exchanges::zoomex::models::BalanceMap> {
  static Result<zt_exchanges::zoomex::models::BalanceMap> read(Node node);
  static void write(const zt_exchanges::zoomex::models::BalanceMap& value, Writer& w);
  static void debug(const zt_exchanges::zoomex::models::BalanceMap& value, std::string& out);
};

template <class Data, class List>
struct zt_core::json::Describe<zt_exchanges::zoomex::models::GetOrderResult<Data, List>> {
  using R = zt_exchanges::zoomex::models::GetOrderResult<Data, List>;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, data), ZT_JSON_FIELD(R, current_page),
                                     ZT_JSON_FIELD(R, last_page)};
};
