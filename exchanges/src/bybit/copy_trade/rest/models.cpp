// Copy-trading replies to unified records. The order acknowledgements carry only the two ids; open orders and
// instruments are reported as BybitLinear, since copy trading places linear contracts.
#include "zt_exchanges/bybit/copy_trade/rest/models.hpp"

#include <limits>

#include <fmt/format.h>

#include "zt_core/domain/exchanges/margin.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/excerpt.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_core/text/case.hpp"

namespace zt_exchanges::bybit::copy_trade::rest::models {

namespace {

using zt_core::domain::exchanges::entities::ClientOrderId;
using zt_core::domain::exchanges::entities::ExchangeOrderId;
using zt_core::domain::exchanges::entities::OrderSide;
using zt_core::domain::exchanges::entities::PositionMargin;
using zt_core::domain::exchanges::entities::PositionSide;
using zt_core::domain::exchanges::entities::UnifiedSymbolInfo;

// Copy-trading instruments carry no order-value bounds.
constexpr double kNoMaxAmount = std::numeric_limits<double>::max();
constexpr double kNoMinAmount = 0.0;

// The common start of the create, close and cancel records. `Record` is deduced from the reply and
// needs `order_id` and `order_link_id`; `orig` keeps a copy of it. Fields not set here hold their
// defaults until the caller fills them.
template <class Record>
UnifiedOrder<Record> ids_only(const Record& result, Exchange exchange) {
  return UnifiedOrder<Record>{.exchange_order_id = ExchangeOrderId{result.order_id},
                              .client_order_id = ClientOrderId{result.order_link_id},
                              .exchange = exchange,
                              .orig = result};
}

// The decimal places of a tick or minimum quantity. A value without a decimal form would leave every price or
// quantity of the instrument unusable, so the conversion stops there instead of guessing a precision.
zt_core::Result<std::uint8_t> places(double value, std::string_view what, std::string_view symbol) {
  auto count = zt_core::utils::precision::get_decimal_place(value);
  if (!count) return zt_core::fail(fmt::format("invalid {} of {}: {}", what, symbol, count.error().message()));
  return static_cast<std::uint8_t>(*count);  // at most 28
}

// A size of 0 is no position whatever side it names.
zt_core::Result<PositionSide> side_of(std::uint64_t index, const std::string& side, double size) {
  // Tested before the index, so an empty position is accepted even with an index that would be
  // refused below.
  if (size == 0 || side == "None") return PositionSide::Closed;
  if (side == "Buy" || side == "Sell") {
    // The index only tells the mode, 0 for one-way and 1 or 2 for hedge; long or short comes from
    // the side text. "Sell" with index 2 gives HedgeShort, "Buy" with index 0 gives OneWayLong.
    // The side is matched exactly, so lower-case "buy" does not get this far and ends in the
    // error.
    const bool buy = side == "Buy";
    if (index == 0) return buy ? PositionSide::OneWayLong : PositionSide::OneWayShort;
    if (index == 1 || index == 2) return buy ? PositionSide::HedgeLong : PositionSide::HedgeShort;
  }
  return zt_core::fail(fmt::format("invalid position index: {}", index));
}

}  // namespace

// The reply brings only ids, so the rest is copied from the request: it tells what was asked for,
// not what Bybit accepted or filled.
UnifiedOrder<CreateOrderResult> into_unified(const Response<CreateOrderResult>& reply, const OrderRequest& request,
                                             Exchange exchange) {
  UnifiedOrder<CreateOrderResult> order = ids_only(reply.result, exchange);
  order.symbol = request.currency_pair.symbol("/");
  order.time_in_force = request.time_in_force;
  order.side = request.side;
  order.order_type = request.order_type;
  order.price = request.price;
  order.quantity = request.quantity;
  order.is_reduce_only = request.reduce_only;
  return order;
}

// Only the symbol can be added: neither the reply nor the caller supplies a side, price or
// quantity, so those stay at their defaults.
UnifiedOrder<CloseOrderResult> into_unified(const Response<CloseOrderResult>& reply, const CurrencyPair& pair,
                                            Exchange exchange) {
  UnifiedOrder<CloseOrderResult> order = ids_only(reply.result, exchange);
  order.symbol = pair.symbol("/");
  return order;
}

// No pair is passed in, so even the symbol stays unset; a caller that needs it has to take it from
// its own request.
UnifiedOrder<CancelOrderResult> cancel_into_unified(const Response<CancelOrderResult>& reply, Exchange exchange) {
  return ids_only(reply.result, exchange);
}

// All or nothing: the first side that is neither buy nor sell fails the whole conversion.
// Client::get_open_orders removes such entries beforehand to keep the others.
zt_core::Result<std::vector<UnifiedOrder<GetOrderResult>>> into_unified(const GetOrderResult& result) {
  std::vector<UnifiedOrder<GetOrderResult>> orders;
  orders.reserve(result.list.list.size());
  for (const GetOrderData& entry : result.list.list) {
    const std::string side = zt_core::text::ascii_lower(entry.side);
    if (side != "buy" && side != "sell")
      return zt_core::fail("Unknown order side: " + zt_core::text::excerpt(entry.side));
    // The quantity is what is still to be filled if the reply gives it, else the full size: `qty`
    // 5 with `leaves_qty` 2 gives 2, and a `leaves_qty` of 0 stays 0, since only a missing value
    // falls back. Each order's `orig` is a copy of the entire result, which Client::place_order
    // searches by order id. The symbol keeps the exchange's own spelling, unlike the "/" form of
    // the acknowledgements.
    orders.push_back(UnifiedOrder<GetOrderResult>{
        .exchange_order_id = ExchangeOrderId{entry.order_id},
        .client_order_id = ClientOrderId{entry.order_link_id},
        .symbol = entry.symbol,
        .time_in_force = entry.time_in_force,
        .side = side == "buy" ? OrderSide::Buy : OrderSide::Sell,
        .order_type = std::nullopt,
        .exchange = Exchange::BybitLinear,
        .price = entry.price,
        .quantity = entry.leaves_qty.value_or(entry.qty),
        .is_reduce_only = std::nullopt,
        .orig = result});
  }
  return orders;
}

zt_core::Result<common::SymbolInfoMap> into_unified(const GetFuturesSymbolResult& result) {
  common::SymbolInfoMap symbols;
  for (const GetFuturesSymbolData& item : result.list.read) {
    // Run only as a check: the count is dropped and the tick size is stored as it came. One
    // instrument that fails here fails the whole map, not just its own entry.
    if (auto tick = places(item.price_filter.tick_size, "tick size", item.symbol); !tick) return zt_core::failed(tick);
    // A list without "qtyStep" trades in units of the least order's last place.
    auto quantity_places = places(item.lot_size_filter.min_order_qty, "minimum order quantity", item.symbol);
    if (!quantity_places) return zt_core::failed(quantity_places);
    // Keyed by the exchange's symbol, which is what positions are looked up by; if a symbol comes
    // twice, the later record wins. A step of 0 or less counts as not given: a least order of 0.05
    // has two decimal places, so the step becomes 0.01.
    symbols.insert_or_assign(item.symbol,
                             UnifiedSymbolInfo{.symbol = CurrencyPair{item.base_currency, item.quote_currency},
                                               .option_info = std::nullopt,
                                               .exchange = Exchange::BybitLinear,
                                               .tick_size = item.price_filter.tick_size,
                                               .max_qty = item.lot_size_filter.max_order_qty,
                                               .min_qty = item.lot_size_filter.min_order_qty,
                                               .max_amount = kNoMaxAmount,
                                               .min_amount = kNoMinAmount,
                                               .quanto_multiplier = std::nullopt,
                                               .qty_step = item.lot_size_filter.qty_step > 0
                                                               ? item.lot_size_filter.qty_step
                                                               : zt_core::utils::precision::step_of_places(
                                                                     *quantity_places)});
  }
  return symbols;
}

// Needs the instrument map, because the base and quote of the pair are taken from the instrument
// found under the position's symbol. A symbol that is not in the map is an error, so callers that
// would rather skip it must test beforehand.
zt_core::Result<UnifiedPosition> into_unified(const PositionInfo& position, Exchange exchange,
                                              const common::SymbolInfoMap& symbols) {
  auto side = side_of(position.position_index, position.side, position.size);
  if (!side) return zt_core::failed(side);
  // A missing leverage counts as 1, both in the record and in the initial margin worked out from
  // it.
  const double leverage = position.leverage.value_or(1.0);
  const auto found = symbols.find(position.symbol);
  if (found == symbols.end())
    return zt_core::fail("cannot find symbol info for symbol: " + zt_core::text::unquoted_excerpt(position.symbol));
  // The time arrives unsigned. A value above the signed maximum would turn negative in the cast
  // below and could pass for a date long ago, so it is refused first.
  if (position.updated_time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return zt_core::fail(fmt::format("invalid updated time {} of {}", position.updated_time, position.symbol));
  auto updated = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(position.updated_time));
  if (!updated)
    return zt_core::fail(fmt::format("invalid updated time of {}: {}", position.symbol, updated.error().message()));
  // Some zeros here do not mean a measured zero: `unrealized_pnl` is fixed at 0.0 and not read
  // from the reply, and a `liquidation_price` of 0.0 may stand for one the reply left out.
  return UnifiedPosition{
      .symbol = CurrencyPair{found->second.symbol.base, found->second.symbol.quote},
      .quantity = position.size,
      .value = position.position_value,
      .entry_price = position.entry_price,
      .cumulative_realized_pnl = position.cum_realised_pnl,
      .unrealized_pnl = 0.0,
      .liquidation_price = position.liquidation_price.value_or(0.0),
      .position_side = *side,
      .margin = position.is_isolated ? PositionMargin::Isolated : PositionMargin::Cross,
      .initial_margin =
          zt_core::domain::exchanges::calculate_initial_margin(position.size, position.entry_price, leverage),
      .leverage = leverage,
      .exchange = exchange,
      .updated_time = *updated};
}

UnifiedBalance into_unified(const GetBalanceResult& result, Exchange exchange) {
  // A missing wallet balance becomes 0.0, so it cannot be told from an empty wallet, whereas the
  // three margin figures are left unset rather than shown as zero.
  return UnifiedBalance{.exchange = exchange,
                        .coin = result.coin,
                        .wallet_balance = result.wallet_balance.value_or(0.0),
                        .available_balance = result.available_balance,
                        .initial_margin = std::nullopt,
                        .margin_balance = std::nullopt,
                        .maintenance_margin = std::nullopt};
}

}  // namespace zt_exchanges::bybit::copy_trade::rest::models
