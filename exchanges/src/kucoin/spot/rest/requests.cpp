// KuCoin spot order bodies (POST /api/v1/orders, /api/v1/margin/order, /api/v1/orders/multi) and queries.
#include "requests.hpp"

#include "zt_core/json/value.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/uuid.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/refusals.hpp"
#include "zt_exchanges/common/step_cut.hpp"
#include "zt_exchanges/common/takes.hpp"

namespace zt_exchanges::kucoin::spot::rest::client::requests {

namespace {

using entities::OrderTypeKind;
using entities::TimeInForce;
using zt_core::failed;
using zt_core::json::Value;
using zt_core::text::display_float;

constexpr std::string_view kStpValues[] = {"CN", "CO", "CB", "DC"};

// Exactly "true" or "false", sent as the JSON boolean KuCoin documents ("Place Order": postOnly, hidden,
// iceberg; "Place Margin Order": autoBorrow, autoRepay); a text there is refused by the venue.
Result<void> put_boolean(Body& body, std::string_view field, const std::string& key, const std::string& text) {
  if (text != "true" && text != "false")
    return std::unexpected(common::params::unreadable(key, text, "ParseBoolError"));
  body[std::string{field}] = Value{text == "true"};
  return {};
}

Result<void> apply_extra(Body& body, const entities::ExtraParams& extra, Form form) {
  for (const auto& [key, value] : extra) {
    if (key == "stp") {
      if (std::ranges::find(kStpValues, value) == std::end(kStpValues))
        return std::unexpected(common::params::unreadable(key, value, "expected one of CN, CO, CB, DC"));
      body["stp"] = Value{value};
    } else if (key == "hidden" || key == "iceberg") {
      if (auto ok = put_boolean(body, key, key, value); !ok) return ok;
    } else if (key == "remark" || key == "cancelAfter" || key == "visibleSize") {
      body[key] = Value{value};
    } else if (key == "tradeType" && form == Form::Spot) {
      if (value != "TRADE" && value != "MARGIN_TRADE") return zt_core::fail("Either TRADE OR MARGIN_TRADE, Default is TRADE.");
      body[key] = Value{value};
    } else if (key == "auto_borrow" && form == Form::SpotRoutedToMargin) {
      if (auto ok = put_boolean(body, "autoBorrow", key, value); !ok) return ok;
    } else if (key == "auto_repay" && form == Form::SpotRoutedToMargin) {
      if (auto ok = put_boolean(body, "autoRepay", key, value); !ok) return ok;
    }
  }
  return {};
}

bool names_margin(const entities::OrderRequest& request) {
  return request.extra_params &&
         (request.extra_params->contains("auto_borrow") || request.extra_params->contains("auto_repay"));
}

}  // namespace

Result<Body> order_fields(const entities::OrderRequest& request, const InstrumentMap& instruments, Form form,
                          entities::Exchange exchange) {
  if (request.order_type.is_stop()) {
    // KuCoin spot stop orders take a trigger on another route; sent here the order would execute at once.
    return zt_core::fail(std::string{entities::debug_name(exchange)} + " cannot place a " +
                         std::string{entities::to_string(request.order_type.kind)} +
                         " order: its trigger would not be sent and the order would execute at once");
  }
  // KuCoin spot orders are "limit" or "market" (a maker-only limit order flagged "postOnly"); a block trade has
  // no type here.
  const OrderTypeKind kind = request.order_type.kind;
  if (kind != OrderTypeKind::Limit && kind != OrderTypeKind::LimitMaker && kind != OrderTypeKind::Market)
    return std::unexpected(common::order_type_refused(exchange, request.order_type));
  Body body;
  body["clientOid"] = Value{request.client_order_id ? request.client_order_id->value
                                                    : zt_core::utils::uuid_text(zt_core::utils::new_uuid_v4())};
  const auto* instrument = common::find_instrument(instruments, symbol_of(request.currency_pair));
  if (instrument == nullptr) return std::unexpected(common::invalid_pair(request.currency_pair));
  // KuCoin takes a size that is a whole multiple of baseIncrement (the minimum's decimals need not be its), from
  // baseMinSize to baseMaxSize.
  auto size = common::lot_text(request.quantity, {.step = instrument->base_increment,
                                                  .min = instrument->base_min_size,
                                                  .max = instrument->base_max_size});
  if (!size) return failed(size);
  body["size"] = Value{std::move(*size)};
  if (kind != OrderTypeKind::Market) body["price"] = Value{display_float(request.price)};
  // KuCoin spot's "timeInForce" is GTC, GTT, IOC or FOK; a maker-only order is a GTC order flagged "postOnly",
  // whether asked by its type, its flag or its time in force. A market order takes no time in force ("Enums
  // Definitions": market orders are not supported by the Time in Force strategy).
  const bool maker_only =
      request.post_only || kind == OrderTypeKind::LimitMaker || request.time_in_force == TimeInForce::PostOnly;
  if (maker_only) body["postOnly"] = Value{true};
  const std::string_view time_in_force = maker_only ? "GTC" : entities::to_string(request.time_in_force);
  if (kind != OrderTypeKind::Market) body["timeInForce"] = Value{time_in_force};
  body["side"] = Value{std::string{entities::to_exchange_format(request.side, exchange)}};
  body["type"] = Value{kind == OrderTypeKind::Market ? "market" : "limit"};
  if (request.extra_params)
    if (auto ok = apply_extra(body, *request.extra_params, form); !ok) return failed(ok);
  return body;
}

std::string symbol_of(const entities::CurrencyPair& pair) {
  return pair.symbol_by_exchange(entities::Exchange::KucoinSpot);
}

Result<SingleOrder> single_order(const entities::OrderRequest& request, const InstrumentMap& instruments) {
  const bool margin = names_margin(request);
  auto body = order_fields(request, instruments, margin ? Form::SpotRoutedToMargin : Form::Spot,
                           entities::Exchange::KucoinSpot);
  if (!body) return failed(body);
  (*body)["symbol"] = Value{symbol_of(request.currency_pair)};
  std::string client_oid = (*body)["clientOid"].as_string();
  return SingleOrder{std::move(*body), std::move(client_oid), margin};
}

Result<zt_core::json::Value> batch_orders(const std::vector<entities::OrderRequest>& requests,
                                         const InstrumentMap& instruments) {
  if (requests.empty()) return zt_core::fail("KucoinSpot cannot place an empty batch of orders");
  const std::string symbol = symbol_of(requests.front().currency_pair);
  zt_core::json::Value::Array orders;
  orders.reserve(requests.size());
  for (std::size_t index = 0; index < requests.size(); ++index) {
    const auto& request = requests[index];
    // KuCoin places every order of a batch under the batch's one symbol.
    if (symbol_of(request.currency_pair) != symbol)
      return zt_core::fail("A KucoinSpot batch holds orders of one pair: order " + std::to_string(index) + " is for " +
                           symbol_of(request.currency_pair) + ", the batch for " + symbol);
    // "Place Multiple Orders" takes limit orders of one symbol only ("type": only limit): a batch with a market
    // entry is refused before anything is signed; a market order goes alone.
    if (request.order_type.kind == OrderTypeKind::Market)
      return std::unexpected(
          common::batch_order_type_refused(entities::Exchange::KucoinSpot, index, request.order_type));
    // "Place Multiple Orders" has no borrowing fields, and its orders go to the spot account: sent there, a
    // margin order would trade without the borrowing its caller asked for.
    if (names_margin(request))
      return std::unexpected(common::not_taken(entities::Exchange::KucoinSpot,
                                               "auto_borrow or auto_repay in a batch (order " +
                                                   std::to_string(index) + ")",
                                               "them on a single order, placed through POST /api/v1/margin/order"));
    auto fields = order_fields(request, instruments, Form::Spot, entities::Exchange::KucoinSpot);
    if (!fields) return failed(fields);
    orders.emplace_back(std::move(*fields));
  }
  return zt_core::json::Value::object({{"orderList", zt_core::json::Value{std::move(orders)}}, {"symbol", symbol}});
}

common::Params open_orders_query(const std::optional<entities::CurrencyPair>& pair, const traits::MaybeExtra& extra,
                                 std::string_view trade_type) {
  common::Params query{{"status", "active"}};
  if (pair) query["symbol"] = symbol_of(*pair);
  if (!trade_type.empty()) query["tradeType"] = std::string{trade_type};
  if (extra)
    for (const std::string_view key : {"side", "type", "startAt", "endAt", "tradeType"})
      if (const auto it = extra->find(std::string{key}); it != extra->end()) query[it->first] = it->second;
  return query;
}

}  // namespace zt_exchanges::kucoin::spot::rest::client::requests
