// OKX order bodies ("Place order", "Amend order", "Cancel order" of the OKX v5 trade API) and the queries of the
// pending-order and balance calls.
#include "requests.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/contracts.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_core/utils/decimal.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace zt_exchanges::okx::requests {

namespace {

using entities::OrderSide;
using entities::OrderTypeKind;
using zt_core::text::debug_float;
using zt_core::text::display_float;

zt_core::Error invalid_quantity(double quantity, double contract_value, double least) {
  return common::refused_figure("The quantity is invalid: " + debug_float(quantity) +
                                ", one contract value is: " + debug_float(contract_value) +
                                ", so quantity must be greater than: " + debug_float(least));
}
zt_core::Error invalid_quantity(double quantity, double contract_value) {
  return invalid_quantity(quantity, contract_value, contract_value);
}

// The coins one contract stands for: "ctVal" × "ctMult" (a multiplier of 0, unlisted, counts as 1).
double coins_per_contract(const models::SymbolInfoResult& instrument) {
  const double multiplier = instrument.contract_multiplier > 0 ? instrument.contract_multiplier : 1.0;
  return common::contracts_quantity(instrument.contract_value, multiplier).value_or(instrument.contract_value);
}

// A swap size's refusal, the least size named in coins: "minSz" contracts.
zt_core::Error invalid_quantity(double quantity, const models::SymbolInfoResult& instrument) {
  const double least =
      common::contracts_quantity(instrument.min_size, coins_per_contract(instrument)).value_or(instrument.min_size);
  return invalid_quantity(quantity, instrument.contract_value, least);
}

// `quantity` in contracts of "ctVal" × "ctMult" coins, in exact decimals; none where no count can be worked out.
std::optional<zt_core::utils::Decimal> contracts_of(double quantity, const models::SymbolInfoResult& instrument) {
  using zt_core::utils::Decimal;
  auto amount = Decimal::from_double(quantity);
  auto per_contract = Decimal::from_double(coins_per_contract(instrument));
  if (!amount || !per_contract || per_contract->is_zero()) return std::nullopt;
  auto contracts = amount->checked_div(*per_contract);
  if (!contracts) return std::nullopt;
  return *contracts;
}

// A swap size above the maximum of its order type, named with the bound it broke, in coins and in contracts.
zt_core::Error too_large(double quantity, const models::SymbolInfoResult& instrument, bool market) {
  const double max = market ? instrument.max_market_size : instrument.max_limit_size;
  const double most = common::contracts_quantity(max, coins_per_contract(instrument)).value_or(max);
  return common::refused_figure("The quantity is invalid: " + debug_float(quantity) + ", one contract value is: " +
                                debug_float(instrument.contract_value) + ", so a " +
                                (market ? "market" : "limit") + " order's quantity must be at most: " +
                                debug_float(most) + " (" + (market ? "maxMktSz" : "maxLmtSz") + " " +
                                display_float(max) + " contracts)");
}

// The order id as OKX names its kind: "ordId" for the exchange's id, "clOrdId" for the client's.
void add_order_id(Body& body, const entities::OrderId& id) {
  if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&id)) {
    body["ordId"] = exchange_id->value;
  } else {
    body["clOrdId"] = std::get<entities::ClientOrderId>(id).value;
  }
}

const models::SymbolInfoResult* instrument_of(const MarketRules& rules) {
  return common::find_instrument(*rules.instruments, rules.inst_id);
}

std::string_view position_side(const entities::OrderRequest& request) {
  const bool long_side = (request.side == OrderSide::Buy) != request.reduce_only;
  return long_side ? "long" : "short";
}

// A price of exactly 1.0 marks an order placed without a price of its own: its stop-loss and take-profit entries
// are dropped. -1.0 sends them unchecked.
enum class Protect { StopLoss, TakeProfit };
zt_core::Result<bool> protective_price_applies(Protect kind, std::string_view text,
                                               const entities::OrderRequest& request) {
  const double price = request.price;
  if (price == 1.0) return false;
  if (price == -1.0) return true;
  auto read = common::params::decimal("price", text);
  const double value = read ? *read : 1.0;
  const bool buy = request.side == OrderSide::Buy;
  const bool ok = kind == Protect::StopLoss ? (buy ? value < price : value > price)
                                            : (buy ? value >= price : value <= price);
  if (ok) return true;
  return zt_core::fail(std::string{kind == Protect::StopLoss ? "The sl price is invalid: " : "The tp price is invalid: "} +
                       zt_core::text::debug_str(text));
}

zt_core::Result<void> add_extra_params(Body& body, const entities::OrderRequest& request, const OrderForm& form) {
  if (!request.extra_params) return {};
  using QuickMargin = OrderForm::QuickMargin;
  // std::map walks its keys in order, so of "auto_borrow" and "auto_repay" the latter is the one kept.
  for (const auto& [key, value] : *request.extra_params) {
    if (key == "banAmend") {
      // A JSON boolean to OKX ("Place order": "banAmend" Boolean).
      if (value != "true" && value != "false")
        return zt_core::fail("Invalid banAmend " + zt_core::text::debug_str(value) + ": expected true or false");
      body[key] = value == "true";
    } else if (key == "tgtCcy" || (form.sends_ccy && key == "ccy") ||
               (form.quick_margin == QuickMargin::FromExtra && key == "quickMgnType")) {
      body[key] = value;
    } else if (form.trade_mode_replaceable && key == "tradeMode") {
      body["tdMode"] = value;
    } else if (form.quick_margin == QuickMargin::FromBorrowKeys && (key == "auto_borrow" || key == "auto_repay")) {
      body["quickMgnType"] = value;
    } else if (key == "stopLossTriggerType") {
      body["slTriggerPxType"] = value;
    } else if (key == "takeProfitTriggerType") {
      body["tpTriggerPxType"] = value;
    } else if (key == "stopLossPrice" || key == "takeProfitPrice") {
      const bool stop_loss = key == "stopLossPrice";
      if (!form.checks_protective_prices) {
        body[stop_loss ? "slTriggerPx" : "tpTriggerPx"] = value;
        body[stop_loss ? "slOrdPx" : "tpOrdPx"] = value;
        continue;
      }
      auto applies = protective_price_applies(stop_loss ? Protect::StopLoss : Protect::TakeProfit, value, request);
      if (!applies) return zt_core::failed(applies);
      if (!*applies) continue;
      body[stop_loss ? "slTriggerPx" : "tpTriggerPx"] = value;
      body[stop_loss ? "slOrdPx" : "tpOrdPx"] = value;
    }
  }
  return {};
}

// The members a spot form adds to every order, before the extra parameters that may replace them.
void add_spot_members(Body& body, const entities::OrderRequest& request, const OrderForm& form) {
  const bool buy = request.side == OrderSide::Buy;
  if (form.market_buy_in_base && buy && request.order_type.kind == OrderTypeKind::Market) body["tgtCcy"] = "base_ccy";
  if (form.quick_margin == OrderForm::QuickMargin::AutoBorrow) {
    body["ccy"] = buy ? request.currency_pair.quote : request.currency_pair.base;
    body["quickMgnType"] = "auto_borrow";
  }
}

}  // namespace

zt_core::Result<double> contract_count(double quantity, const models::SymbolInfoResult& instrument, bool market) {
  const auto contracts = contracts_of(quantity, instrument);
  if (!contracts) return std::unexpected(invalid_quantity(quantity, instrument));
  const common::Lot lot{.step = instrument.lot_size > 0 ? instrument.lot_size : 1.0,
                        .min = instrument.min_size,
                        .max = market ? instrument.max_market_size : instrument.max_limit_size};
  auto cut = common::lot_quantity(*contracts, lot);
  if (cut) return cut->to_double();
  // A count the cut left under the minimum, or that was under it already, is too small; one whose cut is above
  // the maximum of the order's type is too large, which the refusal says with the bound it broke.
  if (auto step = zt_core::utils::Decimal::from_double(lot.step))
    if (auto whole = common::cut_to_step(*contracts, *step); whole && whole->to_double() > lot.max)
      return std::unexpected(too_large(quantity, instrument, market));
  return std::unexpected(invalid_quantity(quantity, instrument));
}

zt_core::Result<double> order_contract_count(const entities::OrderRequest& request,
                                             const models::SymbolInfoResult& instrument) {
  const OrderTypeKind kind = request.order_type.kind;
  // A LimitMaker order is a limit order ("post_only") to OKX: only a market order answers to "maxMktSz".
  const bool placeable =
      kind == OrderTypeKind::Limit || kind == OrderTypeKind::LimitMaker || kind == OrderTypeKind::Market;
  if (!placeable) {
    double n = std::numeric_limits<double>::quiet_NaN();
    const auto contracts = contracts_of(request.quantity, instrument);
    const auto lot = zt_core::utils::Decimal::from_double(instrument.lot_size > 0 ? instrument.lot_size : 1.0);
    if (contracts && lot)
      if (auto cut = common::cut_to_step(*contracts, *lot)) n = cut->to_double();
    return std::unexpected(common::refused_figure("The market order quantity(Cont) is invalid: " + debug_float(n) +
                                                  ", market order quantity must smaller than " +
                                                  debug_float(instrument.max_market_size)));
  }
  return contract_count(request.quantity, instrument, kind == OrderTypeKind::Market);
}

namespace {

// The "ordType" of a plain order ("Place order": market, limit, post_only, fok, ioc): OKX carries a limit order's
// time in force in its type, so a maker-only limit order is "post_only" whether asked by its type, its flag or
// its time in force, and an IOC or FOK limit order is "ioc" or "fok". A block trade has no type on this route,
// nor a market order on a market whose form takes none: both are refused before anything is signed.
zt_core::Result<std::string> order_type_text(const entities::OrderRequest& request, const MarketRules& rules) {
  const OrderTypeKind kind = request.order_type.kind;
  const bool placeable = kind == OrderTypeKind::Limit || kind == OrderTypeKind::LimitMaker ||
                         (kind == OrderTypeKind::Market && rules.form.takes_market_orders);
  if (!placeable) return std::unexpected(common::order_type_refused(rules.exchange, request.order_type));
  if (kind == OrderTypeKind::LimitMaker) return std::string{"post_only"};
  if (kind == OrderTypeKind::Limit) {
    if (request.post_only || request.time_in_force == entities::TimeInForce::PostOnly) return std::string{"post_only"};
    if (request.time_in_force == entities::TimeInForce::IOC) return std::string{"ioc"};
    if (request.time_in_force == entities::TimeInForce::FOK) return std::string{"fok"};
  }
  return request.order_type.to_exchange_format(entities::Exchange::OkxLinear);
}

}  // namespace

zt_core::Result<Body> place_body(const entities::OrderRequest& request, const MarketRules& rules) {
  std::optional<std::string> order_type;
  if (!request.order_type.is_stop()) {
    auto text = order_type_text(request, rules);
    if (!text) return zt_core::failed(text);
    order_type = std::move(*text);
  }
  const models::SymbolInfoResult* instrument = instrument_of(rules);
  if (instrument == nullptr) return std::unexpected(common::invalid_pair(request.currency_pair));
  auto size = rules.order_size(request, *instrument);
  if (!size) return zt_core::failed(size);
  // "Place order" takes no trigger price: a stop sent there would be refused for its "ordType" or, worse, rest as
  // a plain order. Triggered orders are "Place algo order" (POST /api/v5/trade/order-algo), which this client
  // does not serve.
  if (request.order_type.is_stop())
    return zt_core::fail(std::string{entities::debug_name(rules.exchange)} + " cannot place a " +
                         std::string{entities::to_string(request.order_type.kind)} +
                         " order: OKX triggers orders only from its algo-order route, which is not served");
  Body body;
  body["instId"] = rules.inst_id;
  body["sz"] = display_float(*size);
  body["tdMode"] = std::string{rules.form.trade_mode};
  if (request.client_order_id) body["clOrdId"] = request.client_order_id->value;
  if (request.order_type.kind != OrderTypeKind::Market) body["px"] = display_float(request.price);
  body["side"] = std::string{entities::to_exchange_format(request.side, entities::Exchange::OkxLinear)};
  if (request.hedge_mode && rules.form.position_sides) body["posSide"] = std::string{position_side(request)};
  body["ordType"] = std::move(*order_type);
  using ReduceOnly = OrderForm::ReduceOnly;
  const ReduceOnly reduce_only = rules.form.reduce_only;
  if (request.reduce_only && reduce_only != ReduceOnly::None &&
      (reduce_only == ReduceOnly::Flag || !request.hedge_mode))
    body["reduceOnly"] = true;
  add_spot_members(body, request, rules.form);
  if (auto extra = add_extra_params(body, request, rules.form); !extra) return zt_core::failed(extra);
  return body;
}

zt_core::Result<Body> amend_body(const entities::ReplaceOrderRequest& request, const MarketRules& rules) {
  const models::SymbolInfoResult* instrument = instrument_of(rules);
  if (instrument == nullptr) return std::unexpected(common::invalid_pair(request.currency_pair));
  auto size = rules.amend_size(request.quantity, *instrument);
  if (!size) return zt_core::failed(size);
  Body body;
  body["instId"] = rules.inst_id;
  body["newSz"] = display_float(*size);
  add_order_id(body, request.order_id);
  body["newPx"] = display_float(request.price);
  return body;
}

zt_core::Result<Body> cancel_body(const entities::CancelOrderRequest& request, InstIdOf inst_id_of) {
  if (!request.currency_pair) return zt_core::fail("Currency pair is required");
  auto inst_id = inst_id_of(*request.currency_pair, request.extra_params);
  if (!inst_id) return zt_core::failed(inst_id);
  Body body;
  add_order_id(body, request.order_id);
  body["instId"] = std::move(*inst_id);
  return body;
}

zt_core::Result<PendingOrdersQuery> pending_orders_query(std::string_view inst_type,
                                                         const std::optional<std::string>& inst_id,
                                                         const traits::MaybeExtra& extra) {
  PendingOrdersQuery query;
  if (inst_id) query.filters["instId"] = *inst_id;
  query.filters["instType"] = std::string{inst_type};
  if (!extra) return query;
  for (const auto& [key, value] : *extra) {
    if (key == "uly" || key == "instFamily" || key == "ordType" || key == "state" || key == "before") {
      query.filters[key] = value;
    } else if (key == "after") {
      query.after = value;
    } else if (key == "limit") {
      auto limit = common::params::bounded<std::uint8_t>("limit", value, 1, 100, kLimitRange);
      if (!limit) return zt_core::failed(limit);
      query.page_size = *limit;
    }
  }
  return query;
}

Query balance_query(const std::optional<std::vector<std::string>>& coins) {
  Query query;
  if (!coins) return query;
  std::string joined;
  for (const std::string& coin : *coins) {
    if (!joined.empty() || &coin != &coins->front()) joined += ',';
    joined += coin;
  }
  query["ccy"] = std::move(joined);
  return query;
}

zt_core::Result<double> option_contract_count(double quantity, const models::SymbolInfoResult& instrument,
                                              bool market) {
  auto count = common::whole_contracts(quantity, instrument.contract_multiplier);
  if (!count) return std::unexpected(invalid_quantity(quantity, instrument.contract_value));
  double n = *count;
  if (instrument.contract_value != 1.0) n /= instrument.contract_value;
  if (!(instrument.min_size <= n)) return std::unexpected(invalid_quantity(quantity, instrument.contract_value));
  // As on the swaps, each order type answers to its own maximum: holding a limit order to "maxMktSz" as well
  // refused sizes OKX takes.
  const double most = market ? instrument.max_market_size : instrument.max_limit_size;
  if (!(n <= most)) return std::unexpected(too_large(quantity, instrument, market));
  return n;
}

}  // namespace zt_exchanges::okx::requests
