// Binance COIN-M queries: the new order with its instrument checks and the open orders. Cancel, replace and the
// batch lists are shared with USD-M (binance/futures_rest.hpp).
#include "requests.hpp"

#include <limits>

#include "zt_core/text/float.hpp"
#include "binance/futures_rest.hpp"
#include "zt_exchanges/binance/futures.hpp"
#include "zt_exchanges/common/binance_family.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/order_checks.hpp"

namespace zt_exchanges::binance::inverse::rest::client::requests {

namespace {

using entities::Exchange;
using entities::OrderTypeKind;
using zt_core::text::display_float;

constexpr Exchange kExchange = Exchange::BinanceInverse;

// The lots a COIN-M order is cut to and bounded by, in whole contracts; COIN-M lists no notional filter.
struct ContractLots {
  common::Lot limit;   // LOT_SIZE
  common::Lot market;  // MARKET_LOT_SIZE, for an order at the market's price
};

Result<ContractLots> contract_lots(const std::vector<futures::SymbolFilters>& filters) {
  const futures::PriceFilter* price = nullptr;
  const futures::LotSize* lot = nullptr;
  const futures::MarketLotSize* market = nullptr;
  for (const auto& filter : filters) {  // the last filter of a kind counts
    if (const auto* f = std::get_if<futures::PriceFilter>(&filter)) price = f;
    else if (const auto* f = std::get_if<futures::LotSize>(&filter)) lot = f;
    else if (const auto* f = std::get_if<futures::MarketLotSize>(&filter)) market = f;
  }
  if (!price) return zt_core::fail("no min_price");
  if (!lot) return zt_core::fail("no min_qty");
  if (!market) return zt_core::fail("no market_min_qty");
  return ContractLots{{lot->step_size, lot->min_qty, lot->max_qty},
                      {market->step_size, market->min_qty, market->max_qty}};
}

}  // namespace

std::string symbol_of(const entities::CurrencyPair& pair) { return pair.symbol_by_exchange(kExchange); }

Result<Query> new_order(const entities::OrderRequest& r, const InstrumentMap& instruments) {
  Query query;
  const std::string symbol = symbol_of(r.currency_pair);
  query["symbol"] = symbol;
  if (r.client_order_id) query["newClientOrderId"] = r.client_order_id->value;
  const models::SymbolData* instrument = common::find_instrument(instruments, symbol);
  if (!instrument) return std::unexpected(common::invalid_pair(r.currency_pair));
  auto lots = contract_lots(instrument->symbol_filters);
  if (!lots) return zt_core::failed(lots);
  const bool at_market_price = r.order_type.is_at_market();
  auto contracts = common::lot_text(r.quantity, at_market_price ? lots->market : lots->limit);
  if (!contracts) return zt_core::failed(contracts);

  // A stop that closes the whole position carries no quantity (Binance refuses both); any other order, a
  // stop for part of a position included, carries its own.
  const std::string* close_position = common::params::find(r.extra_params, "closePosition");
  if (!(r.order_type.kind == OrderTypeKind::StopMarket && close_position && *close_position == "true"))
    query["quantity"] = std::move(*contracts);
  if (r.order_type.kind == OrderTypeKind::Limit || r.order_type.kind == OrderTypeKind::StopLimit) {
    query["price"] = display_float(r.price);
    query["timeInForce"] =
        r.post_only ? std::string{"GTX"} : std::string{entities::to_exchange_format(r.time_in_force, kExchange)};
  }
  // COIN-M still takes its trigger types on POST /dapi/v1/order, each with its "stopPrice" (COIN-M "New
  // Order"); the USD-M move to the Algo Service left COIN-M as it was.
  if (r.order_type.is_stop()) query["stopPrice"] = display_float(r.order_type.trigger_price);
  query["side"] = std::string{entities::to_exchange_format(r.side, kExchange)};
  query["type"] = r.order_type.is_stop()
                      ? std::string{common::binance_family::stop_type(r, common::binance_family::kFuturesStopTypes)}
                      : r.order_type.to_exchange_format(kExchange);
  common::binance_family::put_position(query, r);
  common::binance_family::put_order_extras(query, r);
  return query;
}

Result<std::string> amended_quantity(const entities::ReplaceOrderRequest& r, const InstrumentMap& instruments) {
  const models::SymbolData* instrument = common::find_instrument(instruments, symbol_of(r.currency_pair));
  if (!instrument) return std::unexpected(common::invalid_pair(r.currency_pair));
  auto lots = contract_lots(instrument->symbol_filters);
  if (!lots) return zt_core::failed(lots);
  return common::lot_text(r.quantity, lots->limit);
}

Result<Query> open_orders(const std::optional<entities::CurrencyPair>& pair, const traits::MaybeExtra& extra) {
  Query query;
  if (pair) query["symbol"] = symbol_of(*pair);
  if (extra) {
    for (const auto& [key, value] : *extra) {
      if (key == "limit") {
        auto limit = common::params::bounded_unsigned("limit", value, 1, 1000,
                                                      std::numeric_limits<std::uint64_t>::max(),
                                                      "Invalid limit request params input, only 1 to 1000 are valid!");
        if (!limit) return zt_core::failed(limit);
      }
      query[key] = value;
    }
  }
  return query;
}

}  // namespace zt_exchanges::binance::inverse::rest::client::requests
