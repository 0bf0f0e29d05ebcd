// The cancel, replace and batch queries of the Binance futures REST clients.
#include "binance/futures_rest.hpp"

#include <limits>

#include "zt_core/json/writer.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/refusals.hpp"
#include "zt_exchanges/common/takes.hpp"

namespace zt_exchanges::binance::futures {

// Gives back a value of its own, the request unchanged or an altered copy, so the caller's order
// is never modified. new_order_query skips this call for limit, market and stop orders, which
// spares them the copy.
zt_core::Result<entities::OrderRequest> placeable_order(const entities::OrderRequest& request,
                                                        entities::Exchange exchange) {
  using entities::OrderTypeKind;
  const OrderTypeKind kind = request.order_type.kind;
  if (kind == OrderTypeKind::BlockTrade || kind == OrderTypeKind::BlockTradeLimit)
    return std::unexpected(common::order_type_refused(exchange, request.order_type));
  if (kind != OrderTypeKind::LimitMaker) return request;
  entities::OrderRequest limit = request;
  // Type and flag change together: a limit order without post_only would lose the maker-only
  // condition of the LimitMaker it replaces. Every other field is carried over from the request.
  limit.order_type = entities::OrderType::limit();
  limit.post_only = true;
  return limit;
}

zt_core::Result<Query> replace_order_query(const entities::ReplaceOrderRequest& r, entities::Exchange exchange,
                                           const common::Takes& takes, std::string quantity) {
  using zt_core::text::display_float;
  // Runs before any of the query is built, so a refused amendment ends here with the error of
  // check_takes.
  if (auto ok = common::check_takes(takes, exchange, r); !ok) return zt_core::failed(ok);
  Query query;
  if (const auto* client_id = std::get_if<entities::ClientOrderId>(&r.order_id))
    query["origClientOrderId"] = client_id->value;
  else
    query["orderId"] = std::get<entities::ExchangeOrderId>(r.order_id).value;
  query["symbol"] = r.currency_pair.symbol_by_exchange(exchange);
  query["side"] = std::string{entities::to_exchange_format(r.side, exchange)};
  // Sent as received: amendment_query gets this text from the market's amended_quantity, so no
  // rounding happens here.
  query["quantity"] = std::move(quantity);
  query["price"] = display_float(r.price);
  return query;
}

zt_core::Result<CancelBatch> cancel_batch_query(const std::vector<entities::CancelOrderRequest>& requests,
                                                entities::Exchange exchange) {
  if (requests.empty()) return zt_core::fail("Cancel batch order: no order to cancel");
  std::vector<std::uint64_t> exchange_ids;
  std::vector<std::string> client_ids;
  // Empty until the first request sets it, then the reference for each later one. As an empty
  // batch has already returned, it holds a value after the loop, which the dereferences in the
  // final returns rely on.
  std::optional<std::string> symbol;
  for (const auto& r : requests) {
    if (!r.currency_pair) return zt_core::fail(std::string{kSymbolRequired});
    std::string pair_symbol = r.currency_pair->symbol_by_exchange(exchange);
    // Binance cancels one symbol per call: an id of another pair would be cancelled under the wrong symbol.
    if (symbol && *symbol != pair_symbol)
      return zt_core::fail("Cancel batch order: all orders must be of one symbol, got " + *symbol + " and " +
                           pair_symbol);
    symbol = std::move(pair_symbol);
    if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&r.order_id)) {
      // One id that does not parse, such as "abc", fails the whole batch, so no part of it is
      // sent.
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
  // Each request added its id to exactly one list, so one list is filled here and the other empty.
  // Exchange ids 11 and 12 of one pair go out under "orderIdList", in request order.
  if (!exchange_ids.empty()) return CancelBatch{*symbol, "orderIdList", order_id_list_text(exchange_ids)};
  return CancelBatch{*symbol, "origClientOrderIdList", client_id_list_text(client_ids)};
}

// place_batch and replace_batch each send this text as the single parameter "batchOrders".
std::string batch_text(const std::vector<Query>& entries) { return zt_core::json::to_string(entries); }

}  // namespace zt_exchanges::binance::futures
