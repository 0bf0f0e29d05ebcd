// KuCoin's order books, spot and futures alike, in their unified form: the levels in KuCoin's order, stamped with
// the local time of receipt (the unified book's time, whatever time KuCoin's own record carries).
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/order_book.hpp"
#include "zt_core/error.hpp"
#include "zt_core/utils/time.hpp"

namespace zt_exchanges::kucoin::detail {

// `Book` has "sequence", "bids" and "asks", each level a "price" and a "size". Fails only for a clock before 1970.
template <class Book>
zt_core::Result<zt_core::domain::exchanges::entities::UnifiedOrderBook> unified_book(
    const Book& book, zt_core::domain::exchanges::entities::Exchange exchange,
    zt_core::domain::exchanges::entities::CurrencyPair pair) {
  namespace entities = zt_core::domain::exchanges::entities;
  const auto levels = [](const auto& from) {
    std::vector<entities::Level> out;
    out.reserve(from.size());
    for (const auto& level : from) out.push_back(entities::Level{.price = level.price, .quantity = level.size});
    return out;
  };
  auto now = zt_core::utils::time::get_current_nanoseconds();
  if (!now) return zt_core::failed(now);
  return entities::UnifiedOrderBook{
      .update_id = book.sequence,
      .symbol = std::move(pair),
      .bids = levels(book.bids),
      .asks = levels(book.asks),
      .time = zt_core::utils::time::DateTime{std::chrono::nanoseconds{static_cast<std::int64_t>(*now)}},
      .exchange = exchange};
}

}  // namespace zt_exchanges::kucoin::detail
