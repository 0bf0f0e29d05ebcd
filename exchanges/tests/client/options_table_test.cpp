// Every market the factory builds, placing a plain limit order, a market order and a limit order with each time in
// force, post-only (flag or LimitMaker), reduce-only, a client order id and hedge mode, alone and in a batch, and
// cancelling by client order id: every cell states its outcome, the venue's documented field with the exact value
// sent (a JSON text keeps its quotes, so "true" and true differ), or refused before anything is signed; a cell
// without an outcome fails. A flag a body builder drops sends the venue an order the caller did not ask for (a
// resting order for an IOC, a taker for a maker-only).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/market_fakes.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"

namespace options_table_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using market_fakes::Instrument;

using market_fakes::Served;

// The orders each market is sent: a plain limit order (GTC), a market order, and a limit order carrying one option.
enum class Option { Limit, Market, IOC, FOK, PostOnlyTimeInForce, PostOnlyFlag, LimitMaker, ReduceOnly, ClientId,
                    HedgeMode };
constexpr Option kOptions[] = {Option::Limit,        Option::Market,       Option::IOC,
                               Option::FOK,          Option::PostOnlyTimeInForce, Option::PostOnlyFlag,
                               Option::LimitMaker,   Option::ReduceOnly,   Option::ClientId,
                               Option::HedgeMode};

std::string_view name_of(Option option) {
  switch (option) {
    case Option::Limit: return "limit GTC";
    case Option::Market: return "market";
    case Option::IOC: return "IOC";
    case Option::FOK: return "FOK";
    case Option::PostOnlyTimeInForce: return "time in force PostOnly";
    case Option::PostOnlyFlag: return "post-only flag";
    case Option::LimitMaker: return "LimitMaker";
    case Option::ReduceOnly: return "reduce-only";
    case Option::ClientId: return "client order id";
    case Option::HedgeMode: return "hedge mode";
  }
  return "";
}

// A member or parameter the venue documents and what it must carry, as it travels: a JSON member as compact JSON
// (`"IOC"` with its quotes, `true`, `2`), a query or form parameter as its text. `kAbsent`: the order must not carry
// it; `kAnyValue`: it must be there, whatever it holds.
struct Field {
  std::string_view name;
  std::string_view wire;
};
constexpr std::string_view kAbsent = "<absent>";
constexpr std::string_view kAnyValue = "<any value>";

// A cell: the order goes out with these fields, or is refused before anything is signed; `in_batch` false: the
// batch route does not take it, and a batch holding it is refused unsigned.
struct Outcome {
  bool sent = true;
  std::vector<Field> fields = {};
  bool in_batch = true;
};
const Outcome kRefused{false};
Outcome sent(std::vector<Field> fields) { return Outcome{true, std::move(fields)}; }
Outcome single_only(Outcome outcome) {
  outcome.in_batch = false;
  return outcome;
}

// How a batch of one order goes: not offered (refused unsigned, whatever it holds), its entry carrying the single
// order's fields as they are, or as JSON texts in a list sent as one parameter (Binance's "batchOrders").
enum class Batch { None, Same, Quoted };

// A cancel by client order id: the route it takes and the reply served there, and where the id goes ("/" in front:
// the id ends the path); an empty key: refused before signing.
struct Cancel {
  std::string_view key;
  Served route = {};
};
const Cancel kCancelRefused{};

struct Row {
  Exchange market;
  double quantity;
  double price;
  Served place;
  std::map<Option, Outcome> options;  // every option has its cell: one without fails
  Batch batch;
  Cancel cancel;
  std::vector<Served> also = {};  // what else a placement asks first (a fixture, or a body as it is)
};

// Letters and digits only, which every venue's client id takes (OKX: at most 32 of them).
constexpr std::string_view kClientId = "myOrder1";

// Bybit v5: "orderType", "timeInForce", a boolean "reduceOnly", the side of a hedge-mode position in "positionIdx"
// (written as text, "1" the long side; "0" where the market has one-way positions or none).
std::map<Option, Outcome> bybit(bool reduce, std::string_view hedge_index) {
  return {{Option::Limit, sent({{"orderType", R"("Limit")"}, {"timeInForce", R"("GTC")"}, {"price", R"("30000")"}})},
          {Option::Market, sent({{"orderType", R"("Market")"}, {"price", kAbsent}})},
          {Option::IOC, sent({{"timeInForce", R"("IOC")"}})},
          {Option::FOK, sent({{"timeInForce", R"("FOK")"}})},
          {Option::PostOnlyTimeInForce, sent({{"timeInForce", R"("PostOnly")"}})},
          {Option::PostOnlyFlag, sent({{"timeInForce", R"("PostOnly")"}})},
          {Option::LimitMaker, kRefused},
          {Option::ReduceOnly, reduce ? sent({{"reduceOnly", "true"}}) : kRefused},
          {Option::ClientId, sent({{"orderLinkId", R"("myOrder1")"}})},
          {Option::HedgeMode, sent({{"positionIdx", hedge_index}})}};
}
// OKX carries a limit order's time in force in "ordType"; a spot market's own orders trade in "cash" mode, swaps
// and spot margin in "cross"; OKX requires a "tdMode" on every order. "reduceOnly" is a boolean, for margin,
// futures and swaps; a hedge-mode order names its "posSide" on futures and swaps only.
std::map<Option, Outcome> okx(bool reduce, std::string_view mode, bool positions, bool market = true) {
  const auto with_mode = [mode](std::vector<Field> fields) {
    fields.push_back({"tdMode", mode});
    return sent(std::move(fields));
  };
  return {{Option::Limit, with_mode({{"ordType", R"("limit")"}})},
          {Option::Market, market ? with_mode({{"ordType", R"("market")"}}) : kRefused},
          {Option::IOC, with_mode({{"ordType", R"("ioc")"}})},
          {Option::FOK, with_mode({{"ordType", R"("fok")"}})},
          {Option::PostOnlyTimeInForce, with_mode({{"ordType", R"("post_only")"}})},
          {Option::PostOnlyFlag, with_mode({{"ordType", R"("post_only")"}})},
          {Option::LimitMaker, with_mode({{"ordType", R"("post_only")"}})},
          {Option::ReduceOnly, reduce ? with_mode({{"reduceOnly", "true"}}) : kRefused},
          {Option::ClientId, with_mode({{"clOrdId", R"("myOrder1")"}})},
          {Option::HedgeMode, with_mode({{"posSide", positions ? R"("long")" : kAbsent}})}};
}
// Gate.io: "t-" before the caller's id; futures name the time in force "tif" and place a market order as price "0"
// with "ioc"; spot names it "time_in_force", a market order is "type" "market" and takes ioc or fok.
std::map<Option, Outcome> gateio_futures(bool fok = true) {
  return {{Option::Limit, sent({{"tif", R"("gtc")"}, {"price", kAnyValue}})},
          {Option::Market, sent({{"tif", R"("ioc")"}, {"price", R"("0")"}})},
          {Option::IOC, sent({{"tif", R"("ioc")"}})},
          {Option::FOK, fok ? sent({{"tif", R"("fok")"}}) : kRefused},
          {Option::PostOnlyTimeInForce, sent({{"tif", R"("poc")"}})},
          {Option::PostOnlyFlag, sent({{"tif", R"("poc")"}})},
          {Option::LimitMaker, sent({{"tif", R"("poc")"}})},
          {Option::ReduceOnly, sent({{"reduce_only", "true"}})},
          {Option::ClientId, sent({{"text", R"("t-myOrder1")"}})},
          {Option::HedgeMode, sent({{"reduce_only", kAnyValue}})}};
}
std::map<Option, Outcome> gateio_spot() {
  return {{Option::Limit, sent({{"type", R"("limit")"}, {"time_in_force", R"("gtc")"}})},
          {Option::Market, sent({{"type", R"("market")"}, {"time_in_force", R"("ioc")"}})},
          {Option::IOC, sent({{"time_in_force", R"("ioc")"}})},
          {Option::FOK, sent({{"time_in_force", R"("fok")"}})},
          {Option::PostOnlyTimeInForce, sent({{"time_in_force", R"("poc")"}})},
          {Option::PostOnlyFlag, sent({{"time_in_force", R"("poc")"}})},
          {Option::LimitMaker, sent({{"time_in_force", R"("poc")"}})},
          {Option::ReduceOnly, kRefused},
          {Option::ClientId, sent({{"text", R"("t-myOrder1")"}})},
          {Option::HedgeMode, sent({{"type", R"("limit")"}})}};
}
// KuCoin spot: "timeInForce" GTC, GTT, IOC or FOK; a maker-only order is flagged "postOnly", a boolean. Its batch
// route takes limit orders only.
std::map<Option, Outcome> kucoin_spot() {
  return {{Option::Limit, sent({{"type", R"("limit")"}, {"timeInForce", R"("GTC")"}})},
          {Option::Market, single_only(sent({{"type", R"("market")"}, {"price", kAbsent}}))},
          {Option::IOC, sent({{"timeInForce", R"("IOC")"}})},
          {Option::FOK, sent({{"timeInForce", R"("FOK")"}})},
          {Option::PostOnlyTimeInForce, sent({{"timeInForce", R"("GTC")"}, {"postOnly", "true"}})},
          {Option::PostOnlyFlag, sent({{"timeInForce", R"("GTC")"}, {"postOnly", "true"}})},
          {Option::LimitMaker, sent({{"timeInForce", R"("GTC")"}, {"postOnly", "true"}})},
          {Option::ReduceOnly, kRefused},
          {Option::ClientId, sent({{"clientOid", R"("myOrder1")"}})},
          {Option::HedgeMode, sent({{"type", R"("limit")"}})}};
}
// KuCoin futures: "timeInForce" GTC or IOC, a limit-order parameter a market order does not carry; a maker-only
// order is flagged "postOnly".
std::map<Option, Outcome> kucoin_futures() {
  return {{Option::Limit, sent({{"type", R"("limit")"}, {"timeInForce", R"("GTC")"}})},
          {Option::Market, sent({{"type", R"("market")"}, {"timeInForce", kAbsent}})},
          {Option::IOC, sent({{"timeInForce", R"("IOC")"}})},
          {Option::FOK, kRefused},
          {Option::PostOnlyTimeInForce, sent({{"postOnly", "true"}})},
          {Option::PostOnlyFlag, sent({{"postOnly", "true"}})},
          {Option::LimitMaker, sent({{"postOnly", "true"}})},
          {Option::ReduceOnly, sent({{"reduceOnly", "true"}})},
          {Option::ClientId, sent({{"clientOid", R"("myOrder1")"}})},
          {Option::HedgeMode, sent({{"type", R"("limit")"}})}};
}
// Binance futures: a maker-only order is GTX ("Good Till Crossing"); in hedge mode the order names its
// "positionSide" and carries no "reduceOnly".
std::map<Option, Outcome> binance_futures() {
  return {{Option::Limit, sent({{"type", "LIMIT"}, {"timeInForce", "GTC"}})},
          {Option::Market, sent({{"type", "MARKET"}, {"timeInForce", kAbsent}})},
          {Option::IOC, sent({{"timeInForce", "IOC"}})},
          {Option::FOK, sent({{"timeInForce", "FOK"}})},
          {Option::PostOnlyTimeInForce, sent({{"timeInForce", "GTX"}})},
          {Option::PostOnlyFlag, sent({{"timeInForce", "GTX"}})},
          {Option::LimitMaker, sent({{"type", "LIMIT"}, {"timeInForce", "GTX"}})},
          {Option::ReduceOnly, sent({{"reduceOnly", "true"}})},
          {Option::ClientId, sent({{"newClientOrderId", "myOrder1"}})},
          {Option::HedgeMode, sent({{"positionSide", "LONG"}, {"reduceOnly", kAbsent}})}};
}
// Binance spot: a maker-only limit order is LIMIT_MAKER, without a time in force.
std::map<Option, Outcome> binance_spot() {
  return {{Option::Limit, sent({{"type", "LIMIT"}, {"timeInForce", "GTC"}})},
          {Option::Market, sent({{"type", "MARKET"}, {"timeInForce", kAbsent}})},
          {Option::IOC, sent({{"type", "LIMIT"}, {"timeInForce", "IOC"}})},
          {Option::FOK, sent({{"type", "LIMIT"}, {"timeInForce", "FOK"}})},
          {Option::PostOnlyTimeInForce, sent({{"type", "LIMIT_MAKER"}, {"timeInForce", kAbsent}})},
          {Option::PostOnlyFlag, sent({{"type", "LIMIT_MAKER"}, {"timeInForce", kAbsent}})},
          {Option::LimitMaker, sent({{"type", "LIMIT_MAKER"}, {"timeInForce", kAbsent}})},
          {Option::ReduceOnly, kRefused},
          {Option::ClientId, sent({{"newClientOrderId", "myOrder1"}})},
          {Option::HedgeMode, sent({{"positionSide", kAbsent}})}};
}
// Binance options: limit orders only, "postOnly" and "reduceOnly" flags, "clientOrderId"; no position side.
std::map<Option, Outcome> binance_option() {
  return {{Option::Limit, sent({{"type", "LIMIT"}, {"timeInForce", "GTC"}})},
          {Option::Market, kRefused},
          {Option::IOC, sent({{"timeInForce", "IOC"}})},
          {Option::FOK, sent({{"timeInForce", "FOK"}})},
          {Option::PostOnlyTimeInForce, sent({{"postOnly", "true"}})},
          {Option::PostOnlyFlag, sent({{"postOnly", "true"}})},
          {Option::LimitMaker, sent({{"postOnly", "true"}})},
          {Option::ReduceOnly, sent({{"reduceOnly", "true"}})},
          {Option::ClientId, sent({{"clientOrderId", "myOrder1"}})},
          {Option::HedgeMode, sent({{"positionSide", kAbsent}})}};
}
// MEXC futures: "type" 1 limit, 2 post-only, 3 IOC, 4 FOK, 5 market; "side" 1 opens a long, 2 closes a short.
std::map<Option, Outcome> mexc_futures() {
  return {{Option::Limit, sent({{"type", "1"}})},
          {Option::Market, sent({{"type", "5"}})},
          {Option::IOC, sent({{"type", "3"}})},
          {Option::FOK, sent({{"type", "4"}})},
          {Option::PostOnlyTimeInForce, sent({{"type", "2"}})},
          {Option::PostOnlyFlag, sent({{"type", "2"}})},
          {Option::LimitMaker, sent({{"type", "2"}})},
          {Option::ReduceOnly, sent({{"side", "2"}})},
          {Option::ClientId, sent({{"externalOid", R"("myOrder1")"}})},
          {Option::HedgeMode, sent({{"side", "1"}})}};
}
// BitMart futures: "mode" 1 GTC, 2 FOK, 3 IOC, 4 maker only; "side" 1 opens a long, 2 closes a short.
std::map<Option, Outcome> bitmart_futures() {
  return {{Option::Limit, sent({{"type", R"("limit")"}, {"mode", "1"}})},
          {Option::Market, sent({{"type", R"("market")"}})},
          {Option::IOC, sent({{"mode", "3"}})},
          {Option::FOK, sent({{"mode", "2"}})},
          {Option::PostOnlyTimeInForce, sent({{"mode", "4"}})},
          {Option::PostOnlyFlag, sent({{"mode", "4"}})},
          {Option::LimitMaker, sent({{"mode", "4"}})},
          {Option::ReduceOnly, sent({{"side", "2"}})},
          {Option::ClientId, sent({{"client_order_id", R"("myOrder1")"}})},
          {Option::HedgeMode, sent({{"side", "1"}})}};
}
// Zoomex: "time_in_force" GoodTillCancel, ImmediateOrCancel, FillOrKill or PostOnly; "position_idx" 1 the long
// side of a hedge-mode position, written as text (the inverse perpetuals trade one-way only). The linear market
// sends a JSON body, the inverse one every parameter in its signed query.
std::map<Option, Outcome> zoomex(bool linear) {
  const auto text = [linear](std::string_view json, std::string_view query) { return linear ? json : query; };
  return {{Option::Limit, sent({{"order_type", text(R"("Limit")", "Limit")},
                                {"time_in_force", text(R"("GoodTillCancel")", "GoodTillCancel")}})},
          {Option::Market, sent({{"order_type", text(R"("Market")", "Market")}, {"price", kAbsent}})},
          {Option::IOC, sent({{"time_in_force", text(R"("ImmediateOrCancel")", "ImmediateOrCancel")}})},
          {Option::FOK, sent({{"time_in_force", text(R"("FillOrKill")", "FillOrKill")}})},
          {Option::PostOnlyTimeInForce, sent({{"time_in_force", text(R"("PostOnly")", "PostOnly")}})},
          {Option::PostOnlyFlag, sent({{"time_in_force", text(R"("PostOnly")", "PostOnly")}})},
          {Option::LimitMaker, sent({{"order_type", text(R"("Limit")", "Limit")},
                                     {"time_in_force", text(R"("PostOnly")", "PostOnly")}})},
          {Option::ReduceOnly, sent({{"reduce_only", "true"}})},
          {Option::ClientId, sent({{"order_link_id", text(R"("myOrder1")", "myOrder1")}})},
          {Option::HedgeMode, sent({{"position_idx", linear ? std::string_view{R"("1")"} : kAbsent}})}};
}

const std::vector<Row>& rows() {
  const Served bybit_cancel{"POST", "/v5/order/cancel", "http_post_order_cancel.json"};
  const Served okx_cancel{"POST", "/api/v5/trade/cancel-order", "http_post_trade_cancel_order.json"};
  const Served kucoin_spot_cancel{"DELETE", "/api/v1/order/client-order/myOrder1",
                                  "http_delete_api_v1_order_client_order.json"};
  const Served kucoin_futures_cancel{"DELETE", "/api/v1/orders/client-order/myOrder1",
                                     R"({"code":"200000","data":{"clientOid":"myOrder1"}})"};
  const Served mexc_futures_cancel{"POST", "/api/v1/private/order/cancel_with_external",
                                   R"({"success":true,"code":0})"};
  const Served bitmart_futures_cancel{"POST", "/contract/private/cancel-order",
                                      "http_post_contract_private_cancel_order_bitmart.json"};
  static const std::vector<Row> kRows = {
      {Exchange::BybitLinear, 0.1, 30000, {"POST", "/v5/order/create", "http_post_order_create.json"},
       bybit(true, R"("1")"), Batch::Same, {"orderLinkId", bybit_cancel}},
      // Bybit's inverse perpetuals trade in one-way mode only.
      {Exchange::BybitInverse, 100, 30000, {"POST", "/v5/order/create", "http_post_order_create.json"},
       bybit(true, R"("0")"), Batch::None, {"orderLinkId", bybit_cancel}},
      {Exchange::BybitSpot, 0.01, 30000, {"POST", "/v5/order/create", "http_post_order_create_spot.json"},
       bybit(false, R"("0")"), Batch::None,
       {"orderLinkId", {"POST", "/v5/order/cancel", "http_post_order_cancel_spot.json"}}},
      {Exchange::BybitSpotMargin, 0.01, 30000, {"POST", "/v5/order/create", "http_post_order_create_spot.json"},
       bybit(false, R"("0")"), Batch::None,
       {"orderLinkId", {"POST", "/v5/order/cancel", "http_post_order_cancel_spot.json"}}},
      {Exchange::BybitOption, 0.5, 30000, {"POST", "/v5/order/create", "http_post_order_create.json"},
       bybit(true, R"("1")"), Batch::Same, {"orderLinkId", bybit_cancel}},
      // The copy-trading create route takes no time in force: a limit order rests until filled or cancelled; it
      // trades in one-way mode only.
      {Exchange::BybitCopyTrade, 0.5, 30000,
       {"POST", "/contract/v3/private/copytrading/order/create", "http_post_copytrading_order_create_copy_trade.json"},
       {{Option::Limit, sent({{"orderType", R"("Limit")"}, {"price", R"("30000")"}})},
        {Option::Market, sent({{"orderType", R"("Market")"}})},
        {Option::IOC, kRefused},
        {Option::FOK, kRefused},
        {Option::PostOnlyTimeInForce, kRefused},
        {Option::PostOnlyFlag, kRefused},
        {Option::LimitMaker, kRefused},
        {Option::ReduceOnly, kRefused},
        {Option::ClientId, sent({{"orderLinkId", R"("myOrder1")"}})},
        {Option::HedgeMode, kRefused}},
       Batch::None,
       {"orderLinkId",
        {"POST", "/contract/v3/private/copytrading/order/cancel", "http_post_copytrading_order_cancel_copy_trade.json"}},
       // A placement first reads the trader's open orders; none here.
       {{"GET", "/contract/v3/private/copytrading/order/list",
         R"({"retCode":0,"retMsg":"OK","result":{"list":[]},"retExtInfo":{},"time":1})"}}},
      {Exchange::OkxLinear, 0.02, 30000, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"},
       okx(true, R"("cross")", true), Batch::Same, {"clOrdId", okx_cancel}},
      {Exchange::OkxInverse, 300, 30000, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"},
       okx(true, R"("cross")", true), Batch::Same, {"clOrdId", okx_cancel}},
      // OKX options: limit orders only, no reduce-only, no position side; isolated margin unless the caller names
      // another mode.
      {Exchange::OkxOption, 0.3, 0.0125, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"},
       okx(false, R"("isolated")", false, false), Batch::Same, {"clOrdId", okx_cancel}},
      {Exchange::OkxSpot, 0.5, 30000, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"},
       okx(false, R"("cash")", false), Batch::Same, {"clOrdId", okx_cancel}},
      {Exchange::OkxSpotMargin, 0.5, 30000, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"},
       okx(true, R"("cross")", false), Batch::Same, {"clOrdId", okx_cancel}},
      {Exchange::GateIoLinear, 0.01, 30000,
       {"POST", "/api/v4/futures/usdt/orders", "http_post_api_v4_futures_usdt_orders.json"}, gateio_futures(),
       Batch::Same,
       {"/t-myOrder1",
        {"DELETE", "/api/v4/futures/usdt/orders/t-myOrder1", "http_delete_api_v4_futures_usdt_orders_id.json"}}},
      {Exchange::GateIoInverse, 3, 30000,
       {"POST", "/api/v4/futures/btc/orders", "http_post_api_v4_futures_btc_orders.json"}, gateio_futures(),
       Batch::None,
       {"/t-myOrder1",
        {"DELETE", "/api/v4/futures/btc/orders/t-myOrder1", "http_delete_api_v4_futures_btc_orders_id.json"}}},
      // Gate.io options take gtc, ioc and poc, and name no order by a client id on cancel.
      {Exchange::GateIoOption, 0.04, 2361.2,
       {"POST", "/api/v4/options/orders", "http_post_api_v4_options_orders.json"}, gateio_futures(false),
       Batch::None, kCancelRefused},
      {Exchange::GateIoSpot, 0.01, 30000, {"POST", "/api/v4/spot/orders", "http_post_api_v4_spot_orders.json"},
       gateio_spot(), Batch::Same,
       {"/t-myOrder1", {"DELETE", "/api/v4/spot/orders/t-myOrder1", "http_post_api_v4_spot_orders.json"}}},
      {Exchange::GateIoSpotMargin, 0.01, 30000,
       {"POST", "/api/v4/spot/orders", "http_post_api_v4_spot_orders.json"}, gateio_spot(), Batch::None,
       {"/t-myOrder1", {"DELETE", "/api/v4/spot/orders/t-myOrder1", "http_post_api_v4_spot_orders.json"}}},
      {Exchange::KucoinSpot, 2, 30000, {"POST", "/api/v1/orders", "http_post_api_v1_orders.json"}, kucoin_spot(),
       Batch::Same, {"/myOrder1", kucoin_spot_cancel}},
      {Exchange::KucoinSpotMargin, 2, 30000, {"POST", "/api/v1/margin/order", "http_post_api_v1_margin_order.json"},
       kucoin_spot(), Batch::None, {"/myOrder1", kucoin_spot_cancel}},
      {Exchange::KucoinLinear, 0.02, 30000, {"POST", "/api/v1/orders", "http_post_api_v1_orders_futures.json"},
       kucoin_futures(), Batch::None, {"/myOrder1", kucoin_futures_cancel}},
      {Exchange::KucoinInverse, 3, 30000, {"POST", "/api/v1/orders", "http_post_api_v1_orders_futures.json"},
       kucoin_futures(), Batch::None, {"/myOrder1", kucoin_futures_cancel}},
      {Exchange::BinanceLinear, 0.01, 30000, {"POST", "/fapi/v1/order", "http_post_fapi_v1_order_linear.json"},
       binance_futures(), Batch::Quoted,
       {"origClientOrderId", {"DELETE", "/fapi/v1/order", "http_delete_fapi_v1_order_linear.json"}}},
      {Exchange::BinanceInverse, 3, 30000, {"POST", "/dapi/v1/order", "http_post_dapi_v1_order_inverse.json"},
       binance_futures(), Batch::Quoted,
       {"origClientOrderId", {"DELETE", "/dapi/v1/order", "http_delete_dapi_v1_order_inverse.json"}}},
      {Exchange::BinanceOption, 1.23, 30000, {"POST", "/eapi/v1/order", "http_post_eapi_v1_order_option.json"},
       binance_option(), Batch::None,
       {"clientOrderId", {"DELETE", "/eapi/v1/order", "http_delete_eapi_v1_order_option.json"}}},
      {Exchange::BinanceSpot, 0.001, 30000, {"POST", "/api/v3/order", "http_post_api_v3_order_spot.json"},
       binance_spot(), Batch::None,
       {"origClientOrderId", {"DELETE", "/api/v3/order", "http_delete_api_v3_order_spot.json"}}},
      {Exchange::BinanceSpotMargin, 0.001, 30000,
       {"POST", "/sapi/v1/margin/order", "http_post_sapi_v1_margin_order_spot_margin.json"}, binance_spot(),
       Batch::None,
       {"origClientOrderId", {"DELETE", "/sapi/v1/margin/order", "http_delete_sapi_v1_margin_order_spot_margin.json"}}},
      {Exchange::MexcLinear, 0.0003, 30000,
       {"POST", "/api/v1/private/order/submit", "http_post_api_v1_private_order_submit_mexc.json"}, mexc_futures(),
       Batch::None, {"externalOid", mexc_futures_cancel}},
      {Exchange::MexcInverse, 3, 30000,
       {"POST", "/api/v1/private/order/submit", "http_post_api_v1_private_order_submit_mexc.json"}, mexc_futures(),
       Batch::None, {"externalOid", mexc_futures_cancel}},
      // MEXC spot carries a limit order's time in force in its "type".
      {Exchange::MexcSpot, 1.5, 2, {"POST", "/api/v3/order", "http_post_api_v3_order_mexc_spot.json"},
       {{Option::Limit, sent({{"type", "LIMIT"}})},
        {Option::Market, sent({{"type", "MARKET"}})},
        {Option::IOC, sent({{"type", "IMMEDIATE_OR_CANCEL"}})},
        {Option::FOK, sent({{"type", "FILL_OR_KILL"}})},
        {Option::PostOnlyTimeInForce, sent({{"type", "LIMIT_MAKER"}})},
        {Option::PostOnlyFlag, sent({{"type", "LIMIT_MAKER"}})},
        {Option::LimitMaker, sent({{"type", "LIMIT_MAKER"}})},
        {Option::ReduceOnly, kRefused},
        {Option::ClientId, sent({{"newClientOrderId", "myOrder1"}})},
        {Option::HedgeMode, sent({{"type", "LIMIT"}})}},
       Batch::None, {"origClientOrderId", {"DELETE", "/api/v3/order", "http_delete_api_v3_order_mexc_spot.json"}}},
      {Exchange::BitmartLinear, 7.216, 30000,
       {"POST", "/contract/private/submit-order", "http_post_contract_private_submit_order_bitmart.json"},
       bitmart_futures(), Batch::None, {"client_order_id", bitmart_futures_cancel}},
      {Exchange::BitmartInverse, 7, 30000,
       {"POST", "/contract/private/submit-order", "http_post_contract_private_submit_order_bitmart.json"},
       bitmart_futures(), Batch::None, {"client_order_id", bitmart_futures_cancel}},
      // BitMart spot orders are limit, market, limit_maker or ioc.
      {Exchange::BitmartSpot, 0.1, 30000,
       {"POST", "/spot/v2/submit_order", "http_post_spot_v2_submit_order_bitmart.json"},
       {{Option::Limit, sent({{"type", R"("limit")"}})},
        {Option::Market, sent({{"type", R"("market")"}})},
        {Option::IOC, sent({{"type", R"("ioc")"}})},
        {Option::FOK, kRefused},
        {Option::PostOnlyTimeInForce, sent({{"type", R"("limit_maker")"}})},
        {Option::PostOnlyFlag, sent({{"type", R"("limit_maker")"}})},
        {Option::LimitMaker, sent({{"type", R"("limit_maker")"}})},
        {Option::ReduceOnly, kRefused},
        {Option::ClientId, sent({{"client_order_id", R"("myOrder1")"}})},
        {Option::HedgeMode, sent({{"type", R"("limit")"}})}},
       Batch::None,
       {"client_order_id", {"POST", "/spot/v3/cancel_order", "http_post_spot_v3_cancel_order_bitmart.json"}}},
      {Exchange::ZoomexLinear, 0.01, 30000,
       {"POST", "/private/v1/order/create/usdt", "http_post_private_v1_order_create_usdt.json"}, zoomex(true),
       Batch::None,
       {"order_link_id", {"POST", "/private/v1/order/cancel/usdt", "http_post_private_v1_order_cancel_usdt.json"}}},
      {Exchange::ZoomexInverse, 1, 30000,
       {"POST", "/private/v1/order/create/inverse", "http_post_private_v1_order_create_inverse.json"}, zoomex(false),
       Batch::None,
       {"order_link_id",
        {"POST", "/private/v1/order/cancel/inverse", "http_post_private_v1_order_cancel_inverse.json"}}},
      // Paradigm's dashboard: LIMIT or MARKET, GOOD_TILL_CANCELED or IMMEDIATE_OR_CANCEL, a maker-only order
      // flagged "post_only"; it names an order by its own id only, and a strategy order reduces no position.
      {Exchange::ParadigmFutureSpreadDashboard, 1.5, 30000, {"POST", "/v1/fs/orders", "http_post_v1_fs_orders.json"},
       {{Option::Limit,
         sent({{"type", R"("LIMIT")"}, {"time_in_force", R"("GOOD_TILL_CANCELED")"}, {"post_only", "false"}})},
        {Option::Market, sent({{"type", R"("MARKET")"}, {"post_only", "false"}})},
        {Option::IOC, sent({{"time_in_force", R"("IMMEDIATE_OR_CANCEL")"}, {"post_only", "false"}})},
        {Option::FOK, kRefused},
        {Option::PostOnlyTimeInForce, sent({{"time_in_force", R"("GOOD_TILL_CANCELED")"}, {"post_only", "true"}})},
        {Option::PostOnlyFlag, sent({{"time_in_force", R"("GOOD_TILL_CANCELED")"}, {"post_only", "true"}})},
        {Option::LimitMaker, sent({{"type", R"("LIMIT")"}, {"post_only", "true"}})},
        {Option::ReduceOnly, kRefused},
        {Option::ClientId, kRefused},
        {Option::HedgeMode, sent({{"type", R"("LIMIT")"}})}},
       Batch::None, kCancelRefused},
      // GMEX spot: "type" 1 limit, 2 market, 4 limit post-only; no time in force, no positions.
      {Exchange::GmexSpot, 0.25, 30000,
       {"POST", "/api/open/exchange/storeEntrust", "http_post_api_open_exchange_storeEntrust.json"},
       {{Option::Limit, sent({{"type", "1"}, {"entrust_price", R"("30000")"}})},
        {Option::Market, sent({{"type", "2"}})},
        {Option::IOC, kRefused},
        {Option::FOK, kRefused},
        {Option::PostOnlyTimeInForce, kRefused},
        {Option::PostOnlyFlag, sent({{"type", "4"}})},
        {Option::LimitMaker, kRefused},
        {Option::ReduceOnly, kRefused},
        {Option::ClientId, sent({{"client_order_id", R"("myOrder1")"}})},
        {Option::HedgeMode, sent({{"type", "1"}})}},
       Batch::None,
       {"client_order_id",
        {"POST", "/api/open/exchange/cancelEntrust", "http_post_api_open_exchange_cancelEntrust.json"}}},
  };
  return kRows;
}

OrderRequest order_of(const Row& row, const Instrument& instrument, Option option) {
  OrderRequest request;
  request.currency_pair = instrument.pair;
  request.side = OrderSide::Buy;
  request.order_type = OrderType::limit();
  request.quantity = row.quantity;
  request.price = row.price;
  request.extra_params = instrument.extra;
  switch (option) {
    case Option::Limit: break;
    case Option::Market: request.order_type = OrderType::market(); break;
    case Option::IOC: request.time_in_force = TimeInForce::IOC; break;
    case Option::FOK: request.time_in_force = TimeInForce::FOK; break;
    case Option::PostOnlyTimeInForce: request.time_in_force = TimeInForce::PostOnly; break;
    case Option::PostOnlyFlag: request.post_only = true; break;
    case Option::LimitMaker: request.order_type = OrderType::of(OrderTypeKind::LimitMaker); break;
    case Option::ReduceOnly: request.reduce_only = true; break;
    case Option::ClientId: request.client_order_id = ClientOrderId{std::string{kClientId}}; break;
    case Option::HedgeMode: request.hedge_mode = true; break;
  }
  return request;
}

template <class T>
std::string outcome_text(const T& answer) {
  return answer ? std::string{"placed"} : answer.error().to_string();
}

// The fields as a batch entry carries them: as they are, or each text quoted (a list sent as one parameter).
std::vector<Field> batch_fields(const std::vector<Field>& fields, Batch batch, std::vector<std::string>& quoted) {
  if (batch != Batch::Quoted) return fields;
  std::vector<Field> out;
  quoted.reserve(fields.size());
  for (const Field& field : fields) {
    if (field.wire == kAbsent || field.wire == kAnyValue) {
      out.push_back(field);
      continue;
    }
    quoted.push_back("\"" + std::string{field.wire} + "\"");
    out.push_back({field.name, quoted.back()});
  }
  return out;
}

void expect_fields(const zt_testing::RecordedRequest& request, const std::vector<Field>& fields) {
  for (const Field& field : fields) {
    const auto wire = market_fakes::wire_sent(request, field.name);
    if (field.wire == kAbsent)
      EXPECT_EQ(wire, std::nullopt) << field.name << " went out: " << request.target << " " << request.body;
    else if (field.wire == kAnyValue)
      EXPECT_NE(wire, std::nullopt) << field.name << " is missing: " << request.target << " " << request.body;
    else
      EXPECT_EQ(wire, std::string{field.wire}) << "not in the venue's field " << field.name << ": " << request.target
                                               << " " << request.body;
  }
}

void expect_refused(const std::string& answer, const std::vector<zt_testing::RecordedRequest>& sent) {
  EXPECT_NE(answer, "placed") << "an order the market does not take was accepted";
  EXPECT_TRUE(sent.empty()) << "a refused order went out: " << sent.front().target << " " << sent.front().body;
}

void check_sent(const std::vector<zt_testing::RecordedRequest>& sent, const std::string& placed,
                const Outcome& expected, const Row& row) {
  if (!expected.sent) return expect_refused(placed, sent);
  EXPECT_FALSE(expected.fields.empty()) << "the cell names no field the order carries";
  ASSERT_FALSE(sent.empty()) << "nothing went out: " << placed;
  const zt_testing::RecordedRequest& order = sent.back();
  EXPECT_EQ(order.path, row.place.path);
  EXPECT_EQ(placed, "placed") << "the venue refused the order: " << order.target << " " << order.body;
  expect_fields(order, expected.fields);
}

// A batch of one order: refused unsigned where the single order is or the market has no batch route, else its
// entry carries what the single order carries.
void check_batch(const std::vector<zt_testing::RecordedRequest>& sent, const std::string& answer,
                 const Outcome& expected, const Row& row) {
  SCOPED_TRACE("in a batch");
  if (!expected.sent || !expected.in_batch || row.batch == Batch::None) return expect_refused(answer, sent);
  ASSERT_FALSE(sent.empty()) << "nothing went out: " << answer;
  std::vector<std::string> quoted;
  expect_fields(sent.back(), batch_fields(expected.fields, row.batch, quoted));
}

// A cancel by client order id is done only when the venue answers it with success.
void check_cancel(const Row& row, const Instrument& instrument, market_fakes::MarketFake& fake,
                  zt_core::domain::exchanges::rest_caller::UnifiedRestClient& rest) {
  SCOPED_TRACE("cancel by client order id");
  CancelOrderRequest cancel{.currency_pair = instrument.pair, .order_id = ClientOrderId{std::string{kClientId}},
                            .extra_params = instrument.extra};
  const std::size_t before = fake.requests().size();
  const auto cancelled = zt_core::block_on(rest.unified_cancel_order(cancel));
  const auto sent = fake.requests_after(before);
  if (row.cancel.key.empty()) return expect_refused(cancelled ? "placed" : cancelled.error().to_string(), sent);
  EXPECT_TRUE(cancelled.has_value()) << "the cancel failed: " << cancelled.error().to_string();
  ASSERT_FALSE(sent.empty()) << "nothing went out";
  const zt_testing::RecordedRequest& request = sent.back();
  if (row.cancel.key.starts_with('/'))
    EXPECT_TRUE(request.path.ends_with(row.cancel.key)) << request.method << " " << request.target;
  else
    EXPECT_EQ(market_fakes::text_sent(request, row.cancel.key), std::string{kClientId})
        << request.target << " " << request.body;
}

// Post-only (the flag or a LimitMaker) with IOC or FOK contradicts itself: every market refuses the pair unsigned,
// alone, in a batch and on an amendment, rather than keep one and drop the other.
void check_maker_taker(const Row& row, const Instrument& instrument, market_fakes::MarketFake& fake,
                       const zt_core::domain::exchanges::rest_caller::UnifiedRestClient& rest) {
  for (const TimeInForce tif : {TimeInForce::IOC, TimeInForce::FOK}) {
    for (const bool maker_type : {false, true}) {
      SCOPED_TRACE(std::string{maker_type ? "LimitMaker" : "post-only flag"} + " with " + std::string{to_string(tif)});
      OrderRequest request = order_of(row, instrument, maker_type ? Option::LimitMaker : Option::PostOnlyFlag);
      request.time_in_force = tif;
      std::size_t before = fake.requests().size();
      expect_refused(outcome_text(zt_core::block_on(rest.unified_create_order(request))), fake.requests_after(before));
      before = fake.requests().size();
      expect_refused(outcome_text(zt_core::block_on(rest.unified_batch_create_order({request}))),
                     fake.requests_after(before));
      ReplaceOrderRequest amendment{.currency_pair = instrument.pair, .quantity = row.quantity,
                                    .order_id = ExchangeOrderId{"1001"}, .price = row.price,
                                    .order_type = request.order_type, .post_only = request.post_only,
                                    .time_in_force = tif, .extra_params = instrument.extra};
      before = fake.requests().size();
      expect_refused(outcome_text(zt_core::block_on(rest.unified_replace_order(amendment))),
                     fake.requests_after(before));
    }
  }
}

void check_market(const Row& row, const Instrument& instrument) {
  auto fake = market_fakes::fake_of(row.market);
  ASSERT_NE(fake, nullptr) << "no fake serves " << to_string(row.market);
  // A fixture's name, or a body given as it is.
  const auto serve = [&](const Served& route) {
    const bool body = route.fixture.starts_with('{') || route.fixture.starts_with('[');
    fake->serve(std::string{route.method}, std::string{route.path},
                body ? std::string{route.fixture} : fake->fixture(route.fixture));
  };
  serve(row.place);
  for (const Served& route : row.also) serve(route);
  if (!row.cancel.route.path.empty()) serve(row.cancel.route);
  auto rest = market_fakes::connect(*fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();

  for (const Option option : kOptions) {
    SCOPED_TRACE(std::string{name_of(option)});
    const auto found = row.options.find(option);
    if (found == row.options.end()) {
      ADD_FAILURE() << "the options table states no outcome for " << name_of(option);
      continue;
    }
    const OrderRequest request = order_of(row, instrument, option);
    std::size_t before = fake->requests().size();
    const auto placed = zt_core::block_on((*rest)->unified_create_order(request));
    check_sent(fake->requests_after(before), outcome_text(placed), found->second, row);
    before = fake->requests().size();
    const auto batch = zt_core::block_on((*rest)->unified_batch_create_order({request}));
    check_batch(fake->requests_after(before), outcome_text(batch), found->second, row);
  }
  check_maker_taker(row, instrument, *fake, **rest);
  check_cancel(row, instrument, *fake, **rest);
}

// The market's row, its instrument, its fake answering the row's placement route, and the factory's connector on
// it: what the tests that place a few orders on some markets start from.
struct Placing {
  const Row* row = nullptr;
  Instrument instrument;
  std::unique_ptr<market_fakes::MarketFake> fake;
  std::shared_ptr<zt_core::domain::exchanges::rest_caller::UnifiedRestClient> rest;
};

// A fatal failure here ends only this function: callers wrap it in ASSERT_NO_FATAL_FAILURE.
void placing_on(Exchange market, Placing& placing) {
  const auto row = std::find_if(rows().begin(), rows().end(), [&](const Row& r) { return r.market == market; });
  ASSERT_TRUE(row != rows().end());
  const auto instrument = market_fakes::instrument_of(market);
  ASSERT_TRUE(instrument.has_value());
  auto fake = market_fakes::fake_of(market);
  fake->serve(row->place);
  auto rest = market_fakes::connect(*fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  placing = Placing{&*row, *instrument, std::move(fake), std::move(*rest)};
}

TEST(OptionsTable, EveryOptionIsSentInTheVenuesFieldOrRefusedUnsigned) {
  market_fakes::for_each_row("options", rows(), check_market);
}

// Gate.io stores a custom "text" only as "t-" and at most 28 letters, digits, "_", "-" or ".": an id it would
// refuse is refused before signing, on every market that sends one, in an order, a batch or a cancel.
TEST(OptionsTable, GateIoRefusesAClientIdItWouldNotStoreUnsigned) {
  for (const Exchange market : {Exchange::GateIoLinear, Exchange::GateIoInverse, Exchange::GateIoOption,
                                Exchange::GateIoSpot, Exchange::GateIoSpotMargin}) {
    SCOPED_TRACE(to_string(market));
    Placing placing;
    ASSERT_NO_FATAL_FAILURE(placing_on(market, placing));
    for (const std::string id : {std::string(29, 'a'), std::string{"my order"}, std::string{"id/1"}, std::string{}}) {
      SCOPED_TRACE("\"" + id + "\"");
      OrderRequest request = order_of(*placing.row, placing.instrument, Option::ClientId);
      request.client_order_id = ClientOrderId{id};
      const std::size_t before = placing.fake->requests().size();
      const auto placed = zt_core::block_on(placing.rest->unified_create_order(request));
      ASSERT_FALSE(placed.has_value());
      EXPECT_NE(placed.error().to_string().find("nothing was sent"), std::string::npos) << placed.error().to_string();
      const auto batch = zt_core::block_on(placing.rest->unified_batch_create_order({request}));
      EXPECT_FALSE(batch.has_value());
      EXPECT_TRUE(placing.fake->requests_after(before).empty()) << "an id Gate.io would not store went out";
    }
    // The longest id Gate.io stores goes out with its "t-"; an id that has its "t-" already gets no second one.
    const std::pair<std::string, std::string> stored[] = {{std::string(28, 'z'), "t-" + std::string(28, 'z')},
                                                          {"t-abc", "t-abc"},
                                                          {"t-" + std::string(28, 'y'), "t-" + std::string(28, 'y')}};
    for (const auto& [id, text] : stored) {
      SCOPED_TRACE(id);
      OrderRequest request = order_of(*placing.row, placing.instrument, Option::ClientId);
      request.client_order_id = ClientOrderId{id};
      const std::size_t before = placing.fake->requests().size();
      const auto placed = zt_core::block_on(placing.rest->unified_create_order(request));
      ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
      const auto sent = placing.fake->requests_after(before);
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(market_fakes::text_sent(sent.back(), "text"), text);
    }
  }
}

// An empty client order id would go out as an empty "orderLinkId", "newClientOrderId", "clientOid", … field, which
// a venue reads as no id or refuses: every market refuses it unsigned, in an order, a batch and a cancel.
TEST(OptionsTable, EveryMarketRefusesAnEmptyClientIdUnsent) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(to_string(row.market));
    Placing placing;
    ASSERT_NO_FATAL_FAILURE(placing_on(row.market, placing));
    OrderRequest request = order_of(row, placing.instrument, Option::ClientId);
    request.client_order_id = ClientOrderId{""};
    const std::size_t before = placing.fake->requests().size();
    const auto placed = zt_core::block_on(placing.rest->unified_create_order(request));
    ASSERT_FALSE(placed.has_value());
    EXPECT_NE(placed.error().to_string().find("nothing was sent"), std::string::npos) << placed.error().to_string();
    EXPECT_FALSE(zt_core::block_on(placing.rest->unified_batch_create_order({request})).has_value());
    const auto cancelled = zt_core::block_on(placing.rest->unified_cancel_order(
        CancelOrderRequest{.currency_pair = placing.instrument.pair, .order_id = ClientOrderId{""},
                           .extra_params = placing.instrument.extra}));
    EXPECT_FALSE(cancelled.has_value());
    EXPECT_TRUE(placing.fake->requests_after(before).empty()) << "an empty client id went out";
  }
}

// A post-only stop-limit rests as a maker once triggered: Bybit's futures take "PostOnly" for it as for any limit
// order, by the flag or by the time in force, rather than rest it as GTC.
TEST(OptionsTable, BybitFuturesSendAPostOnlyStopLimitAsPostOnly) {
  for (const Exchange market : {Exchange::BybitLinear, Exchange::BybitInverse}) {
    SCOPED_TRACE(to_string(market));
    Placing placing;
    ASSERT_NO_FATAL_FAILURE(placing_on(market, placing));
    for (const Option option : {Option::PostOnlyFlag, Option::PostOnlyTimeInForce}) {
      SCOPED_TRACE(std::string{name_of(option)});
      OrderRequest request = order_of(*placing.row, placing.instrument, option);
      request.order_type = OrderType::stop_limit(Direction::Up, market_fakes::kLastPrice + 500);
      const std::size_t before = placing.fake->requests().size();
      const auto placed = zt_core::block_on(placing.rest->unified_create_order(request));
      ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
      const auto sent = placing.fake->requests_after(before);
      ASSERT_FALSE(sent.empty());
      expect_fields(sent.back(), {{"timeInForce", R"("PostOnly")"}, {"triggerPrice", kAnyValue}});
    }
  }
}

}  // namespace
}  // namespace options_table_test
