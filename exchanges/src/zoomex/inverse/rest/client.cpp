// Zoomex inverse: the order parameters, the instrument load and the one instantiation of the shared client.
#include "zt_exchanges/zoomex/inverse/rest/client.hpp"

#include "zoomex/rest_client_impl.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::zoomex::inverse::rest::client {

namespace {

// The extra parameters a placement passes on, as given; "reduce_only" there overrides the request's flag.
constexpr std::string_view kExtraKeys[] = {"reduce_only", "close_on_trigger", "take_profit", "stop_loss",
                                           "tp_trigger_by", "sl_trigger_by", "position_idx"};

}  // namespace

// The quantity goes out cut to the contract's lot ("qty_step", whole USD) within its least and greatest order
// quantity, as Zoomex takes it; the price is checked here too, before anything is signed.
Result<zoomex::rest::OrderCall> Market::order(const entities::OrderRequest& request, const InstrumentMap& instruments) {
  if (auto ok = common::check_order_figures(request.quantity, request.price); !ok) return zt_core::failed(ok);
  const auto* instrument = common::find_instrument(instruments, request.currency_pair);
  if (instrument == nullptr) return std::unexpected(common::invalid_pair(request.currency_pair));
  const auto& lot = instrument->lot_size_filter;
  auto qty = common::lot_text(request.quantity,
                              {lot.quantity_step, lot.min_trading_quantity, lot.max_trading_quantity});
  if (!qty) return zt_core::failed(qty);
  auto order_type = zoomex::rest::order_type_text(request);
  if (!order_type) return zt_core::failed(order_type);
  if (auto prices = common::check_prices(request); !prices) return zt_core::failed(prices);
  common::Params query{
      {"symbol", request.currency_pair.symbol()},
      {"qty", std::move(*qty)},
      {"side", std::string{entities::to_string(request.side)}},
      {"order_type", std::string{*order_type}},
      // Sent from the request itself, so a reduce-only close cannot open a position and the order can be
      // found again by its client id.
      {"reduce_only", request.reduce_only ? "true" : "false"},
  };
  // A market order goes without a price, as Zoomex documents it: "price is not required for this type of order".
  if (*order_type == "Limit") query.insert_or_assign("price", zt_core::text::display_float(request.price));
  // Zoomex reads only its own words ("GoodTillCancel"), not the core names ("GTC"); a post-only order says so,
  // else it would rest as good-till-cancel and could take liquidity.
  if (zoomex::rest::is_post_only(request))
    query.insert_or_assign("time_in_force", "PostOnly");
  else if (auto time_in_force = zoomex::rest::time_in_force_text(request.time_in_force))
    query.insert_or_assign("time_in_force", std::string{*time_in_force});
  if (request.client_order_id) query.insert_or_assign("order_link_id", request.client_order_id->value);
  for (std::string_view key : kExtraKeys)
    if (const std::string* value = common::params::find(request.extra_params, key))
      query.insert_or_assign(std::string{key}, *value);
  query.insert_or_assign("close_on_trigger", "false");
  return zoomex::rest::OrderCall{std::move(query), std::nullopt};
}

// The list of GET /public/v1/symbols, cache first, by name ("BTCUSD"); the records have no unified form yet.
asio::awaitable<Result<zoomex::rest::Instruments<InstrumentMap>>> Market::load_instruments(
    const common::Connection& connection, const RestConfigCachedWithAPI& config) {
  auto key = get_cache_key(kApi, config.environment, EndpointKind::Rest, "symbol_info");
  if (!key) co_return zt_core::failed(key);
  const auto fetch = [&connection]() -> asio::awaitable<Result<zt_core::json::Records<models::SymbolInfoResult>>> {
    auto reply = co_await common::call<models::Response<zt_core::json::Records<models::SymbolInfoResult>>>(
        connection, kRoutes.symbols, common::Request{"Get order"});
    if (!reply) co_return zt_core::failed(reply);
    co_return std::move(reply->result);
  };
  auto list = co_await common::load_cache_first<zt_core::json::Records<models::SymbolInfoResult>>(
      config.cache, std::move(*key), fetch, [](const auto& records) { return records.unread.size(); });
  if (!list) co_return zt_core::failed(list);
  zoomex::rest::Instruments<InstrumentMap> instruments;
  instruments.unread = common::UnreadInstruments{std::move(list->unread)};
  for (auto& record : list->read) {
    std::string name = record.name;
    instruments.by_name.insert_or_assign(std::move(name), std::move(record));
  }
  co_return instruments;
}

}  // namespace zt_exchanges::zoomex::inverse::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::zoomex::inverse::rest::client::Market>;
template class zt_exchanges::zoomex::rest::Client<zt_exchanges::zoomex::inverse::rest::client::Market>;
