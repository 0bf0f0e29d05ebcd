// The order routes of BitMart's spot and futures APIs as their pages document them, one table per route.
#include "params/bitmart_params.hpp"

namespace bitmart_params {

using declared_params::absent;
using declared_params::is;
using declared_params::present;
using declared_params::Route;
using declared_params::Type;

const std::vector<Route>& routes() {
  static const std::vector<Route> kRoutes = {
      // Spot "New Order(v2) (SIGNED)": "type" limit, market, limit_maker or ioc (no fill-or-kill); a priced type
      // takes "size" and "price", a market buy "notional" and a market sell "size", all decimal texts.
      {.method = "POST",
       .path = "/spot/v2/submit_order",
       .page = "Spot: New Order(v2) (POST /spot/v2/submit_order)",
       .params = {{"symbol", Type::Text, true},
                  {"side", Type::Text, true, {"buy", "sell"}},
                  {"type", Type::Text, true, {"limit", "market", "limit_maker", "ioc"}},
                  {"client_order_id", Type::Text},
                  {"stpMode", Type::Text, false, {"none", "cancel_maker", "cancel_taker", "cancel_both"}},
                  {"size", Type::Decimal},
                  {"price", Type::Decimal},
                  {"notional", Type::Decimal}},
       .invalid = {{{is("type", {"limit", "limit_maker", "ioc"}), absent("price")}, "a priced order names its price"},
                   {{is("type", {"limit", "limit_maker", "ioc"}), absent("size")}, "a priced order names its size"},
                   {{is("type", {"market"}), is("side", {"sell"}), absent("size")}, "a market sell names its size"},
                   {{is("type", {"market"}), is("side", {"buy"}), absent("notional")},
                    "a market buy names its notional"}}},
      // Spot "Cancel Order(v3) (SIGNED)": the order named by "order_id" or "client_order_id".
      {.method = "POST",
       .path = "/spot/v3/cancel_order",
       .page = "Spot: Cancel Order(v3) (POST /spot/v3/cancel_order)",
       .params = {{"symbol", Type::Text, true}, {"order_id", Type::Text}, {"client_order_id", Type::Text}},
       .invalid = {{{absent("order_id"), absent("client_order_id")}, "order_id or client_order_id is required"}}},
      // Futures "Submit Order (SIGNED)": "side" 1 buy-open long, 2 buy-close short, 3 sell-close long, 4 sell-open
      // short; "mode" 1 GTC, 2 FOK, 3 IOC, 4 maker only, for limit orders; "size" whole contracts.
      {.method = "POST",
       .path = "/contract/private/submit-order",
       .page = "Futures: Submit Order (POST /contract/private/submit-order)",
       .params = {{"symbol", Type::Text, true},
                  {"client_order_id", Type::Text},
                  {"type", Type::Text, false, {"limit", "market"}},
                  {"side", Type::Integer, true, {"1", "2", "3", "4"}},
                  {"leverage", Type::Text},
                  {"open_type", Type::Text, false, {"cross", "isolated"}},
                  {"mode", Type::Integer, false, {"1", "2", "3", "4"}},
                  {"price", Type::Decimal},
                  {"size", Type::Integer, true},
                  {"preset_take_profit_price_type", Type::Integer, false, {"1", "2"}},
                  {"preset_stop_loss_price_type", Type::Integer, false, {"1", "2"}},
                  {"preset_take_profit_price", Type::Text},
                  {"preset_stop_loss_price", Type::Text},
                  {"stp_mode", Type::Integer, false, {"1", "2", "3"}}},
       .invalid = {{{is("type", {"limit"}), absent("price")}, "a limit order names its price"},
                   {{is("type", {"market"}), present("mode")}, "mode is for limit orders"}}},
      // Futures "Cancel Order (SIGNED)".
      {.method = "POST",
       .path = "/contract/private/cancel-order",
       .page = "Futures: Cancel Order (POST /contract/private/cancel-order)",
       .params = {{"symbol", Type::Text, true}, {"order_id", Type::Text}, {"client_order_id", Type::Text}}},
  };
  return kRoutes;
}

}  // namespace bitmart_params
