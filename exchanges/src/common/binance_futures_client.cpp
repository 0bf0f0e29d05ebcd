// The parts of the Binance-scheme futures connector that read no market record.
#include <chrono>

#include "common/binance_futures_client_impl.hpp"

namespace zt_exchanges::common::binance_family::futures_detail {

SymbolInfoMap with_joined_symbols(SymbolInfoMap map) {
  SymbolInfoMap joined;
  for (const auto& [symbol, info] : map) joined.try_emplace(info.symbol.base + info.symbol.quote, info);
  map.merge(joined);  // an entry whose key the map holds stays behind in `joined`
  return map;
}

entities::UnifiedOrderBook order_book(const bm::OrderBookSnapshot& snapshot, entities::Exchange exchange,
                                      entities::CurrencyPair pair) {
  const auto levels = [](const std::vector<bm::Level>& in) {
    std::vector<entities::Level> out;
    out.reserve(in.size());
    for (const bm::Level& level : in) out.push_back({.price = level.price, .quantity = level.quantity});
    return out;
  };
  return entities::UnifiedOrderBook{.update_id = snapshot.last_update_id,
                                    .symbol = std::move(pair),
                                    .bids = levels(snapshot.bids),
                                    .asks = levels(snapshot.asks),
                                    .time = std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now()),
                                    .exchange = exchange};
}

}  // namespace zt_exchanges::common::binance_family::futures_detail
