// BitMart spot replies to unified records.
#include "zt_exchanges/bitmart/spot/rest/models.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zt_core/utils/decimal.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/time.hpp"

namespace zt_exchanges::bitmart::spot::rest::models {

namespace entities = zt_core::domain::exchanges::entities;

namespace {

// The decimal places of a step, held to what the unified record holds; 0 for a figure that has none.
std::uint8_t places_of(double step) {
  const auto places = zt_core::utils::precision::get_decimal_place(step);
  return places ? static_cast<std::uint8_t>(std::min<std::uint32_t>(*places, 255)) : 0;
}

}  // namespace

zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolList& list) {
  common::SymbolInfoMap out;
  for (const SymbolInfoResult& data : list.data.symbols.read) {
    entities::UnifiedSymbolInfo info;
    info.symbol = entities::CurrencyPair{data.base_asset, data.quote_asset};
    info.exchange = entities::Exchange::BitmartSpot;
    // An infinite step has no decimal places: such a pair keeps whole prices.
    info.tick_size = std::isfinite(data.quote_increment) ? data.quote_increment
                                                         : zt_core::utils::precision::step_of_places(places_of(data.quote_increment));
    info.max_qty = std::numeric_limits<double>::max();
    info.max_amount = std::numeric_limits<double>::max();
    info.min_qty = data.base_min_size;
    info.min_amount = data.min_buy_amount;
    // The lot an order is a multiple of; without a least, whole coins.
    info.qty_step = data.base_min_size > 0 ? data.base_min_size : zt_core::utils::precision::step_of_places(places_of(data.base_min_size));
    out.insert_or_assign(data.symbol, std::move(info));
  }
  return out;
}

namespace {

constexpr entities::Exchange kSpot = entities::Exchange::BitmartSpot;

bool rests_at_price(entities::OrderTypeKind kind) {
  return kind == entities::OrderTypeKind::Limit || kind == entities::OrderTypeKind::LimitMaker;
}

double sum_of(double a, double b) {
  using zt_core::utils::Decimal;
  auto x = Decimal::from_double(a);
  auto y = Decimal::from_double(b);
  if (!x || !y) return a + b;
  auto sum = x->checked_add(*y);
  return sum ? sum->to_double() : a + b;
}

std::vector<entities::Level> levels_of(const std::vector<BookLevel>& side) {
  std::vector<entities::Level> out;
  out.reserve(side.size());
  for (const BookLevel& level : side) out.push_back(entities::Level{level.price, level.amount});
  return out;
}

}  // namespace

entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult record, const entities::OrderRequest& request,
                                                       std::string symbol) {
  entities::UnifiedOrder<CreateOrderResult> order;
  order.exchange_order_id = entities::ExchangeOrderId{record.order_id};
  if (request.client_order_id) order.client_order_id = *request.client_order_id;
  order.symbol = std::move(symbol);
  order.time_in_force = request.time_in_force;
  order.side = request.side;
  order.order_type = request.order_type;
  order.exchange = kSpot;
  if (rests_at_price(request.order_type.kind)) order.price = request.price;
  order.quantity = request.quantity;
  order.orig = std::move(record);
  return order;
}

entities::UnifiedOrder<CancelOrderResult> cancelled(CancelOrderResult record, const entities::OrderId& id,
                                                    std::string symbol) {
  entities::UnifiedOrder<CancelOrderResult> order;
  if (const auto* by_exchange = std::get_if<entities::ExchangeOrderId>(&id)) order.exchange_order_id = *by_exchange;
  if (const auto* by_client = std::get_if<entities::ClientOrderId>(&id)) order.client_order_id = *by_client;
  order.symbol = std::move(symbol);
  order.exchange = kSpot;
  order.orig = std::move(record);
  return order;
}

entities::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult record) {
  using entities::OrderType;
  using entities::TimeInForce;
  entities::UnifiedOrder<GetOrderResult> order;
  order.exchange_order_id = entities::ExchangeOrderId{record.order_id};
  order.client_order_id = entities::ClientOrderId{record.client_order_id};
  order.symbol = record.symbol;
  if (record.side == "buy") order.side = entities::OrderSide::Buy;
  if (record.side == "sell") order.side = entities::OrderSide::Sell;
  if (record.type == "limit") {
    order.order_type = OrderType::limit();
    order.time_in_force = TimeInForce::GTC;
  } else if (record.type == "ioc") {
    order.order_type = OrderType::limit();
    order.time_in_force = TimeInForce::IOC;
  } else if (record.type == "limit_maker") {
    order.order_type = OrderType::of(entities::OrderTypeKind::LimitMaker);
    order.time_in_force = TimeInForce::PostOnly;
  } else if (record.type == "market") {
    order.order_type = OrderType::market();
  }
  order.exchange = kSpot;
  order.price = record.price;
  order.quantity = record.size;
  order.orig = std::move(record);
  return order;
}

std::vector<entities::UnifiedBalance> into_unified(const WalletResult& wallet, const common::Unconverted& unread) {
  std::vector<entities::UnifiedBalance> balances;
  balances.reserve(wallet.wallet.read.size());
  for (const GetBalanceResult& coin : unread.read(wallet.wallet))
    balances.push_back(entities::UnifiedBalance{.exchange = kSpot,
                                                .coin = coin.id,
                                                .wallet_balance = sum_of(coin.available, coin.frozen),
                                                .available_balance = coin.available});
  return balances;
}

zt_core::Result<entities::UnifiedOrderBook> into_unified(const OrderBookSnapshot& book, entities::CurrencyPair pair) {
  if (book.ts > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return zt_core::fail("Unable to read the book of " + book.symbol + ": ts " + std::to_string(book.ts) +
                         " is out of range");
  auto time = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(book.ts));
  if (!time) return zt_core::failed(time);
  entities::UnifiedOrderBook unified;
  unified.symbol = std::move(pair);
  unified.bids = levels_of(book.bids);
  unified.asks = levels_of(book.asks);
  unified.time = *time;
  unified.exchange = kSpot;
  return unified;
}

}  // namespace zt_exchanges::bitmart::spot::rest::models
