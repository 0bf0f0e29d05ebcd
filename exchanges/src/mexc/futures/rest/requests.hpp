// The bodies of the MEXC contract routes that take one, built and checked before anything is signed: the new order
// (POST /api/v1/private/order/submit) and the cancels. Bodies are JSON with MEXC's camel-case keys, written in key
// order; numbers are plain decimal JSON numbers, as MEXC's "decimal" and "long" parameters read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/mexc/futures/rest/client.hpp"

namespace zt_exchanges::mexc::futures::rest::requests {

// POST /api/v1/private/order/submit.
struct SubmitBody {
  std::optional<std::string> external_oid;  // the client order id
  std::optional<std::uint16_t> leverage;
  std::uint8_t open_type = 2;  // 1 isolated, 2 cross
  std::optional<std::uint64_t> position_id;
  std::optional<std::uint8_t> position_mode;  // 1 hedge, 2 one-way
  double price = 0;
  std::optional<bool> reduce_only;
  std::uint8_t side = 1;  // 1 open long, 2 close short, 3 open short, 4 close long
  std::optional<double> stop_loss_price;
  std::string symbol;
  std::optional<double> take_profit_price;
  std::uint8_t type = 1;  // 1 limit, 2 post-only, 3 IOC, 4 FOK, 5 market
  std::string vol;        // contracts, a plain decimal number
};

// A new order's body and the unified order it makes once MEXC names its id.
struct Submission {
  SubmitBody body;
  entities::UnifiedOrder<models::CreateOrderResult> order;
};

// The contract of a pair: under base "_" quote (MEXC's own symbol), else under base and quote joined; nullptr
// when neither is listed.
[[nodiscard]] const models::SymbolInfoResult* find_contract(const InstrumentMap& contracts,
                                                            const entities::CurrencyPair& pair);

// The new order for `exchange`, whose quantities count `unit` per contract. Checked before signing: a listed pair;
// a type MEXC's futures take (market, limit, limit maker: no stop and no block trade, which this route cannot
// carry); the prices; the quantity within the contract's volumes (minVol × unit … maxVol × unit, "The quantity is
// invalid: …"); the extra parameters MEXC reads ("leverage", "openType", "positionId", "positionMode",
// "stopLossPrice", "takeProfitPrice", exact case; any other is dropped). "vol" is the quantity ÷ unit, cut toward
// zero to the contract's volume decimals in exact decimals. "side" 1 to 4 from the side and reduce-only; a
// reduce-only order outside hedge mode also sends "reduceOnly" (MEXC reads it in one-way mode only).
[[nodiscard]] Result<Submission> submit(const entities::OrderRequest& request, const InstrumentMap& contracts,
                                        double (*unit_of)(const models::SymbolInfoResult&),
                                        entities::Exchange exchange);

// MEXC's order id, a number: any other text is refused before signing ("Unable to parse orderId value: …").
[[nodiscard]] Result<std::uint64_t> order_id_of(const std::string& order_id);

// The body of POST /api/v1/private/order/cancel for one order: [<id>], the id as a JSON number.
[[nodiscard]] common::JsonBody cancel_body(std::uint64_t order_id);

}  // namespace zt_exchanges::mexc::futures::rest::requests

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::requests::SubmitBody> {
  using R = zt_exchanges::mexc::futures::rest::requests::SubmitBody;
  static void plain(const double& value, zt_core::json::Writer& w);
  static void plain_opt(const std::optional<double>& value, zt_core::json::Writer& w);
  static void number_text(const std::string& value, zt_core::json::Writer& w);
  static constexpr std::string_view name = "SubmitBody";
  static constexpr std::tuple fields{
      json::field("externalOid", &R::external_oid).skip_if_none(),
      json::field("leverage", &R::leverage).skip_if_none(),
      json::field("openType", &R::open_type),
      json::field("positionId", &R::position_id).skip_if_none(),
      json::field("positionMode", &R::position_mode).skip_if_none(),
      json::field("price", &R::price).write_with(plain),
      json::field("reduceOnly", &R::reduce_only).skip_if_none(),
      json::field("side", &R::side),
      json::field("stopLossPrice", &R::stop_loss_price).skip_if_none().write_with(plain_opt),
      json::field("symbol", &R::symbol),
      json::field("takeProfitPrice", &R::take_profit_price).skip_if_none().write_with(plain_opt),
      json::field("type", &R::type),
      json::field("vol", &R::vol).write_with(number_text)};
};
