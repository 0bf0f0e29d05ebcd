// Conversions of the KuCoin futures replies into unified records.
#include "zt_exchanges/kucoin/futures/rest/models.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/time.hpp"
#include "kucoin/listed_order.hpp"
#include "kucoin/order_book.hpp"
#include "zt_exchanges/common/contracts.hpp"

namespace zt_exchanges::kucoin::futures::rest::models {

namespace {

using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::utils::precision::get_decimal_place;

// A contract's multiplier and tick as listed, refused where they have no decimal form.
zt_core::Result<void> check_steps(const SymbolInfoResult& contract) {
  if (auto quantity = get_decimal_place(contract.multiplier); !quantity) return zt_core::failed(quantity);
  if (auto price = get_decimal_place(contract.tick_size); !price) return zt_core::failed(price);
  return {};
}

std::pair<std::string, entities::UnifiedSymbolInfo> keyed(entities::UnifiedSymbolInfo info) {
  std::string key = info.symbol.symbol_by_exchange(info.exchange);
  return {std::move(key), std::move(info)};
}

}  // namespace

zt_core::Result<double> base_quantity(double contracts, double multiplier) {
  return common::contracts_quantity(contracts, multiplier);
}

zt_core::Result<std::pair<std::string, entities::UnifiedSymbolInfo>> linear_contract_into_unified(
    const SymbolInfoResult& contract) {
  if (auto steps = check_steps(contract); !steps) return zt_core::failed(steps);
  // An order is a whole number of contracts ("lots") of `multiplier` coins (100 DOGE on DOGEUSDTM), from
  // "lotSize" to "maxOrderQty" contracts: the unified record counts coins.
  auto min_qty = base_quantity(contract.lot_size, contract.multiplier);
  if (!min_qty) return zt_core::failed(min_qty);
  auto max_qty = base_quantity(contract.max_order_qty, contract.multiplier);
  if (!max_qty) return zt_core::failed(max_qty);
  // KuCoin names bitcoin XBT on its futures; the unified pair is BTC, so BTC/USDT finds XBTUSDTM.
  std::string base = contract.base_currency == "XBT" ? std::string{"BTC"} : contract.base_currency;
  return keyed(entities::UnifiedSymbolInfo{
      .symbol = entities::CurrencyPair{std::move(base), contract.quote_currency},
      .option_info = std::nullopt,
      .exchange = entities::Exchange::KucoinLinear,
      .tick_size = contract.tick_size,
      .max_qty = *max_qty,
      .min_qty = *min_qty,
      .max_amount = std::numeric_limits<double>::max(),  // KuCoin lists no bound on a contract order's value
      .min_amount = 0.0,
      .quanto_multiplier = contract.multiplier,
      .qty_step = contract.multiplier,
  });
}

zt_core::Result<std::pair<std::string, entities::UnifiedSymbolInfo>> inverse_contract_into_unified(
    const SymbolInfoResult& contract) {
  if (auto steps = check_steps(contract); !steps) return zt_core::failed(steps);
  // An inverse contract is one unit of the quote (KuCoin writes its multiplier -1); orders count whole contracts.
  return keyed(entities::UnifiedSymbolInfo{
      .symbol = entities::CurrencyPair{contract.base_currency, contract.quote_currency},
      .option_info = std::nullopt,
      .exchange = entities::Exchange::KucoinInverse,
      .tick_size = contract.tick_size,
      .max_qty = contract.max_order_qty,
      .min_qty = contract.lot_size,
      .max_amount = std::numeric_limits<double>::max(),  // KuCoin lists no bound on a contract order's value
      .min_amount = 0.0,
      .quanto_multiplier = std::abs(contract.multiplier),
      .qty_step = 1.0,
  });
}

zt_core::Result<entities::UnifiedFundingRate> funding_into_unified(const SymbolInfoResult& contract,
                                                                   entities::CurrencyPair pair,
                                                                   entities::Exchange exchange,
                                                                   std::string_view parse_prefix) {
  entities::UnifiedFundingRate rate{.mark_price = contract.mark_price,
                                    .index_price = contract.index_price,
                                    .symbol = std::move(pair),
                                    .funding_rate = contract.funding_fee_rate.value_or(0.0),
                                    .next_funding_time = {},
                                    .exchange = exchange};
  if (!contract.next_funding_rate_time) {
    rate.next_funding_time = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    return rate;
  }
  const std::uint64_t millis = *contract.next_funding_rate_time;
  zt_core::Result<zt_core::utils::time::DateTime> time =
      millis <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
          ? zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(millis))
          : zt_core::fail("beyond the signed 64-bit range");
  if (!time) {
    // A time the date-time type cannot hold is a reply we cannot read, not a funding time of "now".
    return std::unexpected(ExchangeError::parsing(std::string{parse_prefix} + "nextFundingRateTime " +
                                                  std::to_string(millis) + " is not a representable time")
                               .into_error());
  }
  rate.next_funding_time = *time;
  return rate;
}

entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult reply, const entities::OrderRequest& request,
                                                       std::string client_oid, entities::Exchange exchange) {
  entities::UnifiedOrder<CreateOrderResult> order;
  order.exchange_order_id = entities::ExchangeOrderId{reply.order_id};
  order.client_order_id = entities::ClientOrderId{std::move(client_oid)};
  order.symbol = request.currency_pair.symbol("/");
  order.time_in_force = request.time_in_force;
  order.side = request.side;
  order.order_type = request.order_type;
  order.exchange = exchange;
  order.price = request.price;
  order.quantity = request.quantity;
  order.orig = std::move(reply);
  return order;
}

zt_core::Result<entities::UnifiedOrder<CancelOrderResult>> cancel_into_unified(CancelOrderResult reply,
                                                                               entities::Exchange exchange) {
  if (reply.cancelled_order_ids.empty() && !reply.client_oid)
    return std::unexpected(
        ExchangeError::parsing("Unable to parse cancel order: the reply names no cancelled order").into_error());
  entities::UnifiedOrder<CancelOrderResult> order;
  order.exchange_order_id =
      entities::ExchangeOrderId{reply.cancelled_order_ids.empty() ? std::string{} : reply.cancelled_order_ids.front()};
  order.client_order_id = entities::ClientOrderId{reply.client_oid.value_or(std::string{})};
  order.exchange = exchange;
  order.orig = std::move(reply);
  return order;
}

std::vector<entities::UnifiedOrder<GetOrderResult>> into_unified(GetOrderResultData page, entities::Exchange exchange) {
  std::vector<entities::UnifiedOrder<GetOrderResult>> orders;
  orders.reserve(page.items.list.size());
  for (GetOrderResult& item : page.items.list) {
    auto order = zt_exchanges::kucoin::detail::listed_order(std::move(item), exchange);
    order.is_reduce_only = order.orig.reduce_only;
    orders.push_back(std::move(order));
  }
  return orders;
}

zt_core::Result<entities::UnifiedOrder<GetOrderResult>> into_unified(StopOrderResult item,
                                                                  entities::Exchange exchange) {
  if ((item.stop != "up" && item.stop != "down") || !item.stop_price)
    return zt_core::fail("The stop order " + item.id + " names no direction and trigger: stop " +
                         zt_core::text::debug(item.stop));
  const auto direction = item.stop == "up" ? entities::Direction::Up : entities::Direction::Down;
  const bool limit = item.order_type.kind == entities::OrderTypeKind::Limit;
  GetOrderResult record;
  record.id = item.id;
  record.symbol = item.symbol;
  record.order_type = item.order_type;
  record.side = item.side;
  record.price = item.price.value_or(0.0);
  record.size = item.size;
  record.stop = item.stop;
  record.stop_price = zt_core::text::display_float(*item.stop_price);
  record.time_in_force = item.time_in_force;
  record.client_order_id = item.client_order_id;
  record.reduce_only = item.reduce_only;
  record.status = item.status;
  auto order = zt_exchanges::kucoin::detail::listed_order(std::move(record), exchange);
  order.order_type = limit ? entities::OrderType::stop_limit(direction, *item.stop_price)
                           : entities::OrderType::stop_market(direction, *item.stop_price);
  order.is_reduce_only = item.reduce_only;
  return order;
}

entities::UnifiedBalance into_unified(GetBalanceResult overview, entities::Exchange exchange) {
  return entities::UnifiedBalance{.exchange = exchange,
                                  .coin = std::move(overview.currency),
                                  .wallet_balance = overview.margin_balance,
                                  .available_balance = overview.available_balance,
                                  .initial_margin = std::nullopt,
                                  .margin_balance = overview.margin_balance,
                                  .maintenance_margin = std::nullopt};
}

zt_core::Result<entities::UnifiedOrderBook> into_unified(OrderBookSnapshot book, entities::Exchange exchange,
                                                         entities::CurrencyPair pair) {
  return zt_exchanges::kucoin::detail::unified_book(book, exchange, std::move(pair));
}

}  // namespace zt_exchanges::kucoin::futures::rest::models
