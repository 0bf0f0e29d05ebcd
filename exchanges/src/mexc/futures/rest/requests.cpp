// MEXC contract order bodies: the new order (its checks, its contract count, its side and type numbers) and the
// cancel by order id.
#include "requests.hpp"

#include <cmath>
#include <limits>

#include "zt_core/json/write.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/decimal.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace zt_exchanges::mexc::futures::rest::requests {

namespace {

using entities::OrderTypeKind;
using entities::TimeInForce;
using zt_core::failed;
using zt_core::utils::Decimal;
namespace params = common::params;

// MEXC's "type": 1 limit, 2 post-only maker, 3 IOC, 4 FOK, 5 market. The submit route has no trigger: MEXC takes
// its stop orders on other routes, so a stop or block-trade order is refused rather than sent as what it is not.
Result<std::uint8_t> type_of(const entities::OrderRequest& r, entities::Exchange exchange) {
  switch (r.order_type.kind) {
    case OrderTypeKind::Market: return std::uint8_t{5};
    case OrderTypeKind::LimitMaker: return std::uint8_t{2};
    case OrderTypeKind::Limit:
      if (r.post_only || r.time_in_force == TimeInForce::PostOnly) return std::uint8_t{2};
      if (r.time_in_force == TimeInForce::IOC) return std::uint8_t{3};
      if (r.time_in_force == TimeInForce::FOK) return std::uint8_t{4};
      return std::uint8_t{1};
    default: break;
  }
  return zt_core::fail(std::string{entities::debug_name(exchange)} + " cannot place a " +
                       std::string{entities::to_string(r.order_type.kind)} +
                       " order: MEXC futures orders are limit, post-only, IOC, FOK or market");
}

// MEXC's "side": a reduce-only order closes the position of the other direction.
std::uint8_t side_of(const entities::OrderRequest& r) {
  const bool buy = r.side == entities::OrderSide::Buy;
  if (r.reduce_only) return buy ? 2 : 4;  // close short, close long
  return buy ? 1 : 3;                      // open long, open short
}

// quantity ÷ unit cut toward zero to `places` decimals, in exact decimals: 0.0003 BTC at a contract size of 0.0001
// is 3 contracts, where the doubles give 2.9999999999999996 and so 2.
Result<Decimal> contracts_of(double quantity, double unit, std::uint16_t places) {
  auto amount = Decimal::from_double(quantity);
  if (!amount) return failed(amount);
  auto size = Decimal::from_double(unit);
  if (!size) return failed(size);
  auto ratio = amount->checked_div(*size);
  if (!ratio) return failed(ratio);
  return ratio->round_dp(places, zt_core::utils::RoundingStrategy::ToZero).normalize();
}

// The quantity as contracts through the one lot step, in coins: cut toward zero to the contract's lot ("volUnit"
// contracts, models::volume_step), then held to its volumes, so a quantity less than a step above the most goes
// out as the most. A cut to no contract is refused, a contract whose list names no minimum included.
Result<std::string> vol_of(const entities::OrderRequest& r, const models::SymbolInfoResult& contract, double unit) {
  auto min = models::quantity_of(contract.min_vol, unit);
  if (!min) return failed(min);
  auto max = models::quantity_of(contract.max_vol, unit);
  if (!max) return failed(max);
  auto volume_step = models::volume_step(contract);
  if (!volume_step) return failed(volume_step);
  auto step = models::quantity_of(*volume_step, unit);
  if (!step) return failed(step);
  // A quantity with no cut (NaN, infinite) is refused by the bounds, in their words.
  if (!std::isfinite(r.quantity))
    if (auto within = common::check_quantity(r.quantity, *min, *max); !within) return failed(within);
  auto cut = common::lot_quantity(r.quantity, {.step = *step, .min = *min, .max = *max});
  if (!cut) return failed(cut);
  auto vol = contracts_of(cut->to_double(), unit, contract.vol_scale);
  if (!vol) return failed(vol);
  return vol->to_normalized_string();
}

// The extra parameters MEXC's submit route reads, checked before signing.
Result<void> put_extras(SubmitBody& body, const entities::OrderRequest& r) {
  if (const std::string* text = params::find(r.extra_params, "leverage")) {
    auto leverage =
        params::bounded<std::uint16_t>("leverage", *text, 1, 1000, "The leverage must be within 1 and 1000");
    if (!leverage) return failed(leverage);
    body.leverage = *leverage;
  }
  if (const std::string* text = params::find(r.extra_params, "openType")) {
    auto open_type = params::bounded_u8("openType", *text, 1, 2, "The openType must be 1 (isolated) or 2 (cross)");
    if (!open_type) return failed(open_type);
    body.open_type = *open_type;
  }
  if (const std::string* text = params::find(r.extra_params, "positionId")) {
    auto id = params::unsigned_u64("positionId", *text);
    if (!id) return failed(id);
    body.position_id = *id;
  }
  if (const std::string* text = params::find(r.extra_params, "positionMode")) {
    auto mode = params::bounded_u8("positionMode", *text, 1, 2, "The positionMode must be 1 (hedge) or 2 (one-way)");
    if (!mode) return failed(mode);
    body.position_mode = *mode;
  }
  for (auto [key, member] : {std::pair{"stopLossPrice", &SubmitBody::stop_loss_price},
                             std::pair{"takeProfitPrice", &SubmitBody::take_profit_price}}) {
    const std::string* text = params::find(r.extra_params, key);
    if (text == nullptr) continue;
    auto price = params::decimal(key, *text);
    if (!price) return failed(price);
    if (auto checked = common::check_price(*price, true, key); !checked) return checked;
    body.*member = *price;
  }
  return {};
}

}  // namespace

const models::SymbolInfoResult* find_contract(const InstrumentMap& contracts, const entities::CurrencyPair& pair) {
  if (const auto* contract = common::find_instrument(contracts, pair.base + "_" + pair.quote)) return contract;
  return common::find_instrument(contracts, pair);
}

Result<Submission> submit(const entities::OrderRequest& r, const InstrumentMap& contracts,
                          double (*unit_of)(const models::SymbolInfoResult&), entities::Exchange exchange) {
  const models::SymbolInfoResult* contract = find_contract(contracts, r.currency_pair);
  if (!contract) return std::unexpected(common::invalid_pair(r.currency_pair));
  auto type = type_of(r, exchange);
  if (!type) return failed(type);
  if (auto prices = common::check_prices(r); !prices) return failed(prices);
  const double unit = unit_of(*contract);
  auto vol = vol_of(r, *contract, unit);
  if (!vol) return failed(vol);
  Submission s;
  s.body.symbol = contract->symbol;
  s.body.side = side_of(r);
  s.body.type = *type;
  s.body.price = r.price;
  s.body.vol = *vol;
  if (r.client_order_id) s.body.external_oid = r.client_order_id->value;
  // MEXC reads "reduceOnly" in one-way mode only; in hedge mode the closing side says it.
  if (r.reduce_only && !r.hedge_mode) s.body.reduce_only = true;
  if (auto extras = put_extras(s.body, r); !extras) return failed(extras);

  auto quantity = Decimal::from_string(s.body.vol);
  if (!quantity) return failed(quantity);
  auto sent = models::quantity_of(quantity->to_double(), unit);
  if (!sent) return failed(sent);
  s.order.client_order_id = entities::ClientOrderId{s.body.external_oid.value_or("")};
  s.order.symbol = contract->symbol;
  s.order.side = r.side;
  s.order.order_type = r.order_type;
  if (r.order_type.kind == OrderTypeKind::Limit)
    s.order.time_in_force = r.post_only ? TimeInForce::PostOnly : r.time_in_force;
  s.order.exchange = exchange;
  s.order.price = r.price;
  s.order.quantity = *sent;
  s.order.is_reduce_only = r.reduce_only;
  return s;
}

Result<std::uint64_t> order_id_of(const std::string& order_id) {
  auto id = params::parse_unsigned(order_id, std::numeric_limits<std::uint64_t>::max());
  if (!id) return std::unexpected(params::unreadable("orderId", order_id, params::debug_text(id.error())));
  return *id;
}

common::JsonBody cancel_body(std::uint64_t order_id) {
  return common::JsonBody::of(zt_core::json::Value::array({zt_core::json::Value{order_id}}));
}

}  // namespace zt_exchanges::mexc::futures::rest::requests

void zt_core::json::Describe<zt_exchanges::mexc::futures::rest::requests::SubmitBody>::plain(const double& value,
                                                                                          zt_core::json::Writer& w) {
  w.raw(zt_core::text::display_float(value));
}
void zt_core::json::Describe<zt_exchanges::mexc::futures::rest::requests::SubmitBody>::plain_opt(
    const std::optional<double>& value, zt_core::json::Writer& w) {
  if (value) w.raw(zt_core::text::display_float(*value));
  else w.null();
}
void zt_core::json::Describe<zt_exchanges::mexc::futures::rest::requests::SubmitBody>::number_text(
    const std::string& value, zt_core::json::Writer& w) {
  w.raw(value);
}
