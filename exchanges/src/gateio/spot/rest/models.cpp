// Conversions of the Gate.io spot replies to unified records.
#include "zt_exchanges/gateio/spot/rest/models.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "zt_core/text/excerpt.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/takes.hpp"

namespace zt_exchanges::gateio::spot::rest::models {

namespace {

zt_core::Error missing_symbol(const std::string& pair, entities::Exchange market) {
  return zt_core::Error{"Cannot find symbol info for " + zt_core::text::unquoted_excerpt(pair) + " in exchange " +
                        std::string{entities::to_string(market)}};
}

// The type Gate.io's time in force stands for: GTC and post-only rest on the book, the others take liquidity.
entities::OrderType order_type_of(entities::TimeInForce tif) {
  const bool rests = tif == entities::TimeInForce::GTC || tif == entities::TimeInForce::PostOnly;
  return rests ? entities::OrderType::limit() : entities::OrderType::market();
}

// The base quantity of a market buy, which Gate.io counts in quote.
template <OrderReply K>
double market_buy_quantity(const OrderRecord<K>& record) {
  if (record.price > 0) {
    const double quantity = std::fabs(record.amount) / record.price;
    if (std::isfinite(quantity)) return quantity;
  }
  const double filled = record.filled_amount.value_or(0.0);
  return std::isfinite(filled) ? filled : 0.0;
}

std::vector<entities::Level> unified_levels(const std::vector<Level>& levels) {
  std::vector<entities::Level> out;
  out.reserve(levels.size());
  for (const Level& level : levels) out.push_back(entities::Level{.price = level.price, .quantity = level.size});
  return out;
}

}  // namespace

entities::UnifiedSymbolInfo into_unified(const SymbolInfoResult& pair, entities::Exchange market) {
  constexpr double kLargest = std::numeric_limits<double>::max();
  entities::UnifiedSymbolInfo info;
  info.symbol = entities::CurrencyPair::make(pair.base, pair.quote);
  // Gate.io lists a pair's tick and lot as decimal places ("precision", "amount_precision").
  info.exchange = market;
  info.tick_size = zt_core::utils::precision::step_of_places(static_cast<std::uint32_t>(pair.precision));
  info.max_qty = pair.max_base_amount.value_or(kLargest);
  info.min_qty = pair.min_base_amount.value_or(0.0);
  info.max_amount = pair.max_quote_amount.value_or(kLargest);
  info.min_amount = pair.min_quote_amount.value_or(0.0);
  info.qty_step = zt_core::utils::precision::step_of_places(static_cast<std::uint32_t>(pair.amount_precision));
  return info;
}

zt_core::Result<std::pair<std::string, entities::UnifiedSymbolInfo>> unified_entry(const SymbolInfoResult& pair,
                                                                                   entities::Exchange market) {
  entities::UnifiedSymbolInfo info = into_unified(pair, market);
  std::string key = info.symbol.symbol("_");
  return std::pair{std::move(key), std::move(info)};
}

template <OrderReply K>
zt_core::Result<entities::UnifiedOrder<OrderRecord<K>>> into_unified(const OrderRecord<K>& record,
                                                                    entities::Exchange market,
                                                                    const common::SymbolInfoMap& symbols) {
  const auto it = symbols.find(record.currency_pair);
  if (it == symbols.end()) return std::unexpected(missing_symbol(record.currency_pair, market));
  const bool market_buy =
      record.order_type.kind == entities::OrderTypeKind::Market && record.side == entities::OrderSide::Buy;
  entities::UnifiedOrder<OrderRecord<K>> order;
  order.exchange_order_id = entities::ExchangeOrderId{record.id};
  order.client_order_id = entities::ClientOrderId{common::gateio_client_id(record.text)};
  order.symbol = it->second.symbol.symbol("_");
  order.time_in_force = record.time_in_force;
  order.side = record.side;
  order.order_type = order_type_of(record.time_in_force);
  order.exchange = market;
  order.price = record.price;
  order.quantity = market_buy ? market_buy_quantity(record) : record.amount;
  order.orig = record;
  return order;
}

template zt_core::Result<entities::UnifiedOrder<CreateOrderResult>> into_unified(const CreateOrderResult&,
                                                                                entities::Exchange,
                                                                                const common::SymbolInfoMap&);
template zt_core::Result<entities::UnifiedOrder<CancelOrderResult>> into_unified(const CancelOrderResult&,
                                                                                entities::Exchange,
                                                                                const common::SymbolInfoMap&);
template zt_core::Result<entities::UnifiedOrder<GetOrderResult>> into_unified(const GetOrderResult&,
                                                                             entities::Exchange,
                                                                             const common::SymbolInfoMap&);

zt_core::Result<entities::UnifiedOrder<CancelBatchOrderResult>> into_unified(const CancelBatchOrderResult& entry,
                                                                            entities::Exchange market,
                                                                            const common::SymbolInfoMap& symbols) {
  const auto it = symbols.find(entry.currency_pair);
  if (it == symbols.end()) return std::unexpected(missing_symbol(entry.currency_pair, market));
  entities::UnifiedOrder<CancelBatchOrderResult> order;
  order.exchange_order_id = entities::ExchangeOrderId{entry.id};
  order.client_order_id = entities::ClientOrderId{common::gateio_client_id(entry.text)};
  order.symbol = it->second.symbol.symbol("_");
  order.exchange = market;
  order.orig = entry;
  return order;
}

std::vector<entities::UnifiedBalance> into_unified(BalanceResultResponse account, entities::Exchange market) {
  std::vector<entities::UnifiedBalance> balances;
  balances.reserve(account.balances.size());
  for (auto& [coin, amounts] : account.balances) {
    entities::UnifiedBalance balance;
    balance.exchange = market;
    balance.coin = coin;
    balance.wallet_balance = amounts.available + amounts.freeze;
    balance.available_balance = amounts.available;
    balance.initial_margin = account.total_initial_margin;
    balance.margin_balance = account.total_available_margin;
    balance.maintenance_margin = account.total_maintenance_margin;
    balances.push_back(std::move(balance));
  }
  return balances;
}

zt_core::Result<entities::UnifiedOrderBook> into_unified(const OrderBookSnapshot& book, entities::Exchange market,
                                                         entities::CurrencyPair pair) {
  auto now = zt_core::utils::time::get_current_nanoseconds();
  if (!now) return zt_core::failed(now);
  return entities::UnifiedOrderBook{
      .update_id = book.id,
      .symbol = std::move(pair),
      .bids = unified_levels(book.bids),
      .asks = unified_levels(book.asks),
      .time = zt_core::utils::time::DateTime{std::chrono::nanoseconds{static_cast<std::int64_t>(*now)}},
      .exchange = market};
}

}  // namespace zt_exchanges::gateio::spot::rest::models
