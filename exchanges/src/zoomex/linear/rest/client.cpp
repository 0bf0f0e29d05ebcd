// Zoomex linear: the order parameters, the instrument load and the one instantiation of the shared client.
#include "zt_exchanges/zoomex/linear/rest/client.hpp"

#include <optional>

#include "zoomex/rest_client_impl.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::zoomex::linear::rest::client {

namespace {

using entities::OrderSide;
using entities::OrderTypeKind;
using zt_core::json::Value;

// The take-profit and stop-loss settings a placement passes on from the extra parameters.
constexpr std::string_view kStopKeys[] = {"take_profit", "stop_loss", "tp_trigger_by", "sl_trigger_by"};

// One-way mode is 0; in hedge mode 1 is the long side and 2 the short one, so a reduce-only order closes the
// side opposite to its own.
std::string_view position_idx(const entities::OrderRequest& request) {
  if (!request.hedge_mode) return "0";
  const bool long_side = (request.side == OrderSide::Buy) != request.reduce_only;
  return long_side ? "1" : "2";
}

// Zoomex's time in force. Every request that asks for IOC or post-only says so on the wire: left out, Zoomex
// would rest the order as good-till-cancel.
std::optional<std::string_view> time_in_force(const entities::OrderRequest& request) {
  if (zoomex::rest::is_post_only(request)) return "PostOnly";
  if (request.order_type.kind == OrderTypeKind::Market) return "ImmediateOrCancel";
  return zoomex::rest::time_in_force_text(request.time_in_force);
}

// Both maps of one list, a later record of a name replacing an earlier one.
zoomex::rest::Instruments<InstrumentMap> instruments_of(zt_core::json::Records<models::SymbolInfoResult> list) {
  zoomex::rest::Instruments<InstrumentMap> instruments{{}, models::symbols_of(list.read),
                                                       common::UnreadInstruments{std::move(list.unread)}};
  for (auto& record : list.read) {
    std::string name = record.name;
    instruments.by_name.insert_or_assign(std::move(name), std::move(record));
  }
  return instruments;
}

asio::awaitable<Result<zt_core::json::Records<models::SymbolInfoResult>>> fetch_list(common::Connection connection) {
  auto reply = co_await client::get_symbol_info(connection, std::nullopt, std::nullopt);
  if (!reply) co_return zt_core::failed(reply);
  co_return std::move(reply->result);
}

}  // namespace

Result<zoomex::rest::OrderCall> Market::order(const entities::OrderRequest& request, const InstrumentMap& instruments) {
  auto order_type = zoomex::rest::order_type_text(request);
  if (!order_type) return zt_core::failed(order_type);
  if (auto prices = common::check_prices(request); !prices) return zt_core::failed(prices);
  const auto* instrument = common::find_instrument(instruments, request.currency_pair);
  if (instrument == nullptr) return std::unexpected(common::invalid_pair(request.currency_pair));
  const auto& lot = instrument->lot_size_filter;
  auto qty =
      common::lot_text(request.quantity, {lot.quantity_step, lot.min_trading_quantity, lot.max_trading_quantity});
  if (!qty) return zt_core::failed(qty);
  Value::Object body;
  body.emplace("close_on_trigger", Value{false});
  if (request.client_order_id) body.emplace("order_link_id", Value{request.client_order_id->value});
  body.emplace("order_type", Value{*order_type});
  body.emplace("position_idx", Value{position_idx(request)});
  if (*order_type == "Limit") body.emplace("price", Value{zt_core::text::display_float(request.price)});
  body.emplace("qty", Value{std::move(*qty)});
  body.emplace("reduce_only", Value{request.reduce_only});
  body.emplace("side", Value{entities::to_string(request.side)});
  body.emplace("symbol", Value{request.currency_pair.symbol()});
  if (auto tif = time_in_force(request)) body.emplace("time_in_force", Value{*tif});
  for (std::string_view key : kStopKeys)
    if (const std::string* value = common::params::find(request.extra_params, key))
      body.emplace(std::string{key}, Value{*value});
  return zoomex::rest::OrderCall{{}, Value{std::move(body)}};
}

asio::awaitable<Result<zoomex::rest::Instruments<InstrumentMap>>> Market::load_instruments(
    const common::Connection& connection, const RestConfigCachedWithAPI& config) {
  auto key = get_cache_key(kApi, config.environment, EndpointKind::Rest, "symbol_info");
  if (!key) co_return zt_core::failed(key);
  const auto fetch = [&connection] { return fetch_list(connection); };
  auto list = co_await common::load_cache_first<zt_core::json::Records<models::SymbolInfoResult>>(
      config.cache, std::move(*key), fetch, [](const auto& records) { return records.unread.size(); });
  if (!list) co_return zt_core::failed(list);
  co_return instruments_of(std::move(*list));
}

asio::awaitable<Result<models::Response<zt_core::json::Records<models::SymbolInfoResult>>>> get_symbol_info(
    const common::Connection& connection, std::optional<entities::CurrencyPair>, traits::MaybeExtra) {
  common::Request request{"Get order"};
  co_return co_await common::call<models::Response<zt_core::json::Records<models::SymbolInfoResult>>>(
      connection, Market::kRoutes.symbols, std::move(request));
}

}  // namespace zt_exchanges::zoomex::linear::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::zoomex::linear::rest::client::Market>;
template class zt_exchanges::zoomex::rest::Client<zt_exchanges::zoomex::linear::rest::client::Market>;
