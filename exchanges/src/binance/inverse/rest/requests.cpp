// Binance COIN-M queries: new order with its instrument checks, cancel, replace, open orders and the batch
// lists.
#include "requests.hpp"

#include <array>
#include <limits>

#include "zt_core/text/float.hpp"
#include "zt_exchanges/binance/futures.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/order_checks.hpp"

namespace zt_exchanges::binance::inverse::rest::client::requests {

namespace {

using entities::Exchange;
using entities::OrderTypeKind;
using zt_core::text::display_float;

constexpr Exchange kExchange = Exchange::BinanceInverse;

// The extra parameters of a new order that Binance reads; they replace what the order set.
constexpr std::array<std::string_view, 7> kOrderExtras{"stopPrice",     "workingType",     "callbackRate",
                                                       "priceProtect",  "closePosition",   "activationPrice",
                                                       "newOrderRespType"};

// The bounds a COIN-M order is checked against; COIN-M lists no notional filter, an order being whole contracts.
struct ContractLimits {
  double min_qty = 0;
  double max_qty = 0;
  double market_min_qty = 0;
  double market_max_qty = 0;
};

Result<ContractLimits> contract_limits(const std::vector<futures::SymbolFilters>& filters) {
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
  return ContractLimits{lot->min_qty, lot->max_qty, market->min_qty, market->max_qty};
}

Result<void> check_contracts(double quantity, const ContractLimits& limits) {
  const bool within = limits.market_min_qty <= quantity && quantity <= limits.market_max_qty &&
                      limits.min_qty <= quantity && quantity <= limits.max_qty;  // NaN fails every comparison
  if (within) return {};
  std::string message = "The order cont value is invalid: ";
  zt_core::text::append_debug_float(message, quantity);
  message += ", order cont value must be within: ";
  zt_core::text::append_debug_float(message, limits.min_qty);
  message += ", and: ";
  zt_core::text::append_debug_float(message, limits.max_qty);
  return zt_core::fail(std::move(message));
}

void put_order_id(Query& query, const entities::OrderId& id, std::string_view exchange_key,
                  std::string_view client_key) {
  if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&id))
    query[std::string{exchange_key}] = exchange_id->value;
  else
    query[std::string{client_key}] = std::get<entities::ClientOrderId>(id).value;
}

std::string order_id_text(const entities::OrderId& id) {
  if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&id)) return exchange_id->value;
  return std::get<entities::ClientOrderId>(id).value;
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
  auto limits = contract_limits(instrument->symbol_filters);
  if (!limits) return zt_core::failed(limits);
  auto checked = check_contracts(r.quantity, *limits);
  if (!checked) return zt_core::failed(checked);

  query["quantity"] = display_float(r.quantity);
  if (r.order_type.kind == OrderTypeKind::Limit) {
    query["price"] = display_float(r.price);
    query["timeInForce"] =
        r.post_only ? std::string{"GTX"} : std::string{entities::to_exchange_format(r.time_in_force, kExchange)};
  }
  query["side"] = std::string{entities::to_exchange_format(r.side, kExchange)};
  query["type"] = r.order_type.to_exchange_format(kExchange);
  if (r.reduce_only) query["reduceOnly"] = "true";
  if (r.extra_params)
    for (const auto& [key, value] : *r.extra_params)
      for (std::string_view known : kOrderExtras)
        if (key == known) query[key] = value;
  return query;
}

Result<Query> cancel_order(const entities::CancelOrderRequest& r) {
  if (!r.currency_pair) return zt_core::fail(std::string{kSymbolRequired});
  Query query{{"symbol", symbol_of(*r.currency_pair)}};
  put_order_id(query, r.order_id, "orderId", "origClientOrderId");
  return query;
}

Query replace_order(const entities::ReplaceOrderRequest& r) {
  Query query;
  if (r.client_order_id)
    query["origClientOrderId"] = r.client_order_id->value;
  else
    query["orderId"] = order_id_text(r.order_id);
  query["symbol"] = symbol_of(r.currency_pair);
  query["side"] = std::string{entities::to_exchange_format(r.side, kExchange)};
  query["quantity"] = display_float(r.quantity);
  query["price"] = display_float(r.price);
  return query;
}

Result<CancelBatch> cancel_batch(const std::vector<entities::CancelOrderRequest>& requests) {
  if (requests.empty()) return zt_core::fail("Cancel batch order: no order to cancel");
  std::vector<std::uint64_t> exchange_ids;
  std::vector<std::string> client_ids;
  std::optional<std::string> symbol;
  for (const auto& r : requests) {
    if (!r.currency_pair) return zt_core::fail(std::string{kSymbolRequired});
    std::string pair_symbol = symbol_of(*r.currency_pair);
    // Binance cancels one symbol per call: an id of another pair would be cancelled under the wrong symbol.
    if (symbol && *symbol != pair_symbol)
      return zt_core::fail("Cancel batch order: all orders must be of one symbol, got " + *symbol + " and " +
                           pair_symbol);
    symbol = std::move(pair_symbol);
    if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&r.order_id)) {
      auto id = common::params::parse_unsigned(exchange_id->value, std::numeric_limits<std::uint64_t>::max());
      if (!id)
        return zt_core::fail("Unable to parse batch cancel exchange order id to u64: " +
                             common::params::debug_text(id.error()));
      exchange_ids.push_back(*id);
    } else {
      client_ids.push_back(std::get<entities::ClientOrderId>(r.order_id).value);
    }
  }
  // Binance takes either list, not both: the ids of the other kind would stay live without notice.
  if (!exchange_ids.empty() && !client_ids.empty())
    return zt_core::fail(
        "Cancel batch order: exchange order ids and client order ids cannot be cancelled in one batch");
  if (!exchange_ids.empty()) return CancelBatch{*symbol, "orderIdList", futures::order_id_list_text(exchange_ids)};
  return CancelBatch{*symbol, "origClientOrderIdList", futures::client_id_list_text(client_ids)};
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

std::string batch_text(const std::vector<Query>& entries) { return zt_core::json::to_string(entries); }

}  // namespace zt_exchanges::binance::inverse::rest::client::requests
