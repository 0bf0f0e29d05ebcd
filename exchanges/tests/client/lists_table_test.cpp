// Every list the unified client returns (open orders, positions, balances) and the instrument list each market
// loads when it is built, over every market the factory builds, read to its end: where the venue pages a list, its fake serves two full pages (and an empty one after them), so
// a client that stops after the first returns too few records; where the route returns the whole list at once,
// one request reads it all; where the route has no page key, a full page fails the list rather than pass for the
// whole of it. A list the venue keeps in parts (the stops waiting on their trigger apart from the orders on the
// book) is every route of its call, each read to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/market_fakes.hpp"
#include "zt_core/call_scope.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"

namespace lists_table_test {
namespace {

using namespace std::chrono_literals;
using namespace zt_core::domain::exchanges::entities;
using market_fakes::Instrument;
using market_fakes::RecordedRequest;
using zt_core::domain::exchanges::traits::SymbolInfoMap;
using zt_core::json::Value;

// Ids of the records the fakes serve: page p holds kFirstId + p × kIdStride onwards, so a page asked for by an id
// is known from that id whatever the page size (at most kIdStride).
constexpr std::uint64_t kFirstId = 5'000'000;
constexpr std::uint64_t kIdStride = 1000;

// The value a request gives `key`: a parameter of its query or form body, or a member of its JSON body.
std::optional<std::string> param(const RecordedRequest& request, std::string_view key) {
  for (const std::string& form : {request.query, request.body}) {
    const std::string name = std::string{key} + "=";
    std::size_t at = form.starts_with(name) ? 0 : form.find("&" + name);
    if (at == std::string::npos) continue;
    at += at == 0 ? name.size() : name.size() + 1;
    return form.substr(at, form.find('&', at) - at);
  }
  auto body = zt_core::json::from_str<Value>(request.body);
  if (!body || !body->is_object()) return std::nullopt;
  const Value* member = body->find(key);
  if (member == nullptr) return std::nullopt;
  if (member->is_string()) return member->as_string();
  if (member->is_number()) return member->as_number().to_string();
  return std::nullopt;
}

std::uint64_t number(std::string_view text) {
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The member at a dotted path ("result.list"; "" is the value itself), made an object member where missing.
Value& at(Value& value, std::string_view path) {
  Value* node = &value;
  while (!path.empty()) {
    const std::string_view name = path.substr(0, path.find('.'));
    path = name.size() < path.size() ? path.substr(name.size() + 1) : std::string_view{};
    node = &node->as_object()[std::string{name}];
  }
  return *node;
}

// Which page a request asks for: 0 the first, 1 the second, 2 or more past the list's end.
using PageOf = std::function<std::size_t(const RecordedRequest&)>;
// Writes into page `page`'s reply where it stands: the cursor it names, its number, the last page's number.
using Mark = std::function<void(Value& reply, std::size_t page)>;

// A cursor of our own in `key` ("p1" names the second page); none asks for the first.
PageOf by_cursor(std::string key) {
  return [key](const RecordedRequest& r) -> std::size_t {
    const auto cursor = param(r, key);
    return cursor && cursor->starts_with("p") ? number(cursor->substr(1)) : 0;
  };
}
// A page number in `key`, counted from `first`; none asks for the first.
PageOf by_number(std::string key, std::size_t first) {
  return [key, first](const RecordedRequest& r) -> std::size_t {
    const auto page = param(r, key);
    return page ? number(*page) - first : 0;
  };
}
// The records to skip in `key`, `page_size` a page.
PageOf by_offset(std::string key, std::size_t page_size) {
  return [key, page_size](const RecordedRequest& r) -> std::size_t {
    const auto offset = param(r, key);
    return offset ? number(*offset) / page_size : 0;
  };
}
// An order id in `key`: the page after the one that holds it (`after`), or the page that starts at it.
PageOf by_id(std::string key, bool after) {
  return [key, after](const RecordedRequest& r) -> std::size_t {
    const auto id = param(r, key);
    if (!id || number(*id) < kFirstId) return 0;
    const std::uint64_t from = number(*id) - kFirstId;
    return after ? from / kIdStride + 1 : (from + kIdStride - 1) / kIdStride;
  };
}

// The reply names the next page's cursor at `path` after the first page, "" (or null) after the last.
Mark cursor_at(std::string path, bool null_at_end = false) {
  return [path, null_at_end](Value& reply, std::size_t page) {
    at(reply, path) = page == 0 ? Value{"p1"} : null_at_end ? Value{} : Value{""};
  };
}
// The reply names its own number at `current` (from 1) and, where `last` is given, the number of the last page.
Mark numbered(std::string current, std::string last = "") {
  return [current, last](Value& reply, std::size_t page) {
    at(reply, current) = Value{page + 1};
    if (!last.empty()) at(reply, last) = Value{2u};
  };
}
Mark unmarked() {
  return [](Value&, std::size_t) {};
}

// How a list route answers.
enum class Answer {
  Paged,          // page after page, as Pager says
  Whole,          // the whole list in one reply (the route has no paging)
  FullPageFails,  // one page at most, with no page key: a full one fails the list
  AsIs,           // the whole list in one reply, served as the fixture holds it (an account's balances)
};

struct Pager {
  PageOf page_of = nullptr;
  Mark mark = unmarked();
  std::string size_key;         // the parameter that names the page size
  std::size_t default_size = 0;  // the page size where the request names none
  bool follows_ids = false;      // the next page is named by an id of the page's orders, not by the venue
};

// One route a list call reads.
struct Route {
  std::string_view method;
  std::string_view path;
  std::string_view fixture;
  std::string records;  // dotted path of the record array in the reply ("" the reply itself)
  std::string id;       // the member each copy of the record makes unique ("" none)
  Answer answer = Answer::Whole;
  Pager pager = {};
  // "key=value" every request of the route carries, where another route of the call shares its path and the
  // venue tells them apart by that parameter ("" none).
  std::string filter = {};
  // `id` names the text members that make an instrument record its own, comma separated ("symbol,baseCoin"): each
  // copy prefixes them all with "I<n>", so that a copy stays a well-formed record of a new instrument, numbered
  // across every request of the route.
  bool instrument = false;
  // Every copy is one record of the venue's (a position, named by its contract and side alone): a walk that keeps
  // each record once by its id lists it once.
  bool one_record = false;
};

// A list call: the routes it reads, or none when the market refuses it before any request.
struct List {
  std::vector<Route> routes;
  std::string_view refused_why;  // why a market without routes has no such list
  std::optional<ExtraParams> extra = std::nullopt;  // what the call needs in place of the instrument's
};

struct Row {
  Exchange market;
  List open_orders;
  List positions;
  List balances;
};

List refused(std::string_view why) { return List{{}, why}; }
// An account's balances: no venue pages them, each answers every coin (or account) in one reply.
List balances(std::string_view path, std::string_view fixture, std::optional<ExtraParams> extra = std::nullopt) {
  return List{{Route{"GET", path, fixture, "", "", Answer::AsIs}}, {}, std::move(extra)};
}
// Bybit's wallet balance names the account it reads.
List bybit_balances(std::string_view fixture) {
  return balances("/v5/account/wallet-balance", fixture, ExtraParams{{"account_type", "UNIFIED"}});
}
List reads(std::vector<Route> routes) { return List{std::move(routes), {}}; }

Route whole(std::string_view method, std::string_view path, std::string_view fixture, std::string records,
            std::string id = "") {
  return Route{method, path, fixture, std::move(records), std::move(id), Answer::Whole, {}};
}
Route paged(std::string_view method, std::string_view path, std::string_view fixture, std::string records,
            std::string id, Pager pager) {
  return Route{method, path, fixture, std::move(records), std::move(id), Answer::Paged, std::move(pager)};
}

// Bybit v5: "cursor" and "nextPageCursor", at most "limit" records a page.
Route bybit(std::string_view path, std::string_view fixture, std::string id, std::string filter = "") {
  Route route = paged("GET", path, fixture, "result.list", std::move(id),
                      {by_cursor("cursor"), cursor_at("result.nextPageCursor"), "limit", 20});
  route.filter = std::move(filter);
  return route;
}
// Bybit positions, by cursor: each copy of the fixture's position is the same position (its symbol and side).
Route bybit_positions(std::string_view fixture) {
  Route route = bybit("/v5/position/list", fixture, "");
  route.one_record = true;
  return route;
}
// Bybit spot: a classic account lists the plain orders under "orderFilter" "Order" and the conditional ones (the
// stops) under "StopOrder", each kind paged on its own ("Get Open & Closed Orders").
List bybit_spot_orders() {
  return reads({bybit("/v5/order/realtime", "http_get_order_realtime_spot.json", "orderId", "orderFilter=Order"),
                bybit("/v5/order/realtime", "http_get_order_realtime_spot_stop.json", "orderId",
                      "orderFilter=StopOrder")});
}
// OKX: the next page holds the orders after the id in "after".
Route okx_orders(std::string_view fixture) {
  return paged("GET", "/api/v5/trade/orders-pending", fixture, "data", "ordId",
               {by_id("after", true), unmarked(), "limit", 100, true});
}
// Gate.io futures and options: "offset" records skipped, "limit" a page.
Route gateio_offset(std::string_view path, std::string_view fixture, std::string id) {
  return paged("GET", path, fixture, "", std::move(id), {by_offset("offset", 100), unmarked(), "limit", 100});
}
// Gate.io futures positions, by "offset" as the orders: each copy of the fixture's position is the same position.
Route gateio_positions() {
  Route route = gateio_offset("/api/v4/futures/usdt/positions", "http_get_api_v4_futures_usdt_positions.json", "");
  route.one_record = true;
  return route;
}
// KuCoin: pages numbered in "currentPage", named with their count in the reply.
Route kucoin(std::string_view fixture, std::string_view path = "/api/v1/orders") {
  Mark mark = [](Value& reply, std::size_t page) {
    numbered("data.currentPage", "data.totalPage")(reply, page);
    at(reply, "data.totalNum") = Value{2 * at(reply, "data.items").as_array().size()};
  };
  return paged("GET", path, fixture, "data.items", "id",
               {by_number("currentPage", 1), std::move(mark), "pageSize", 50});
}
// KuCoin futures: the orders on the book, then the untriggered stops, which the order list leaves out ("Get
// Untriggered Stop Order List", paged as the order list is: "currentPage", "pageSize" at most 1000).
List kucoin_futures_orders() {
  return reads({kucoin("http_get_api_v1_orders_futures.json"),
                kucoin("http_get_api_v1_stopOrders_futures.json", "/api/v1/stopOrders")});
}

// BitMart futures: at most "limit" (100) orders and no page key.
Route bitmart_futures_orders() {
  return Route{"GET", "/contract/private/get-open-orders", "http_get_contract_private_get_open_orders_bitmart.json",
               "data", "order_id", Answer::FullPageFails, {nullptr, unmarked(), "limit", 100}};
}

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      {Exchange::BybitLinear,
       reads({bybit("/v5/order/realtime", "http_get_order_realtime.json", "orderId")}),
       reads({bybit_positions("http_get_position_list_linear.json")}),
       bybit_balances("http_get_account_wallet_balance.json")},
      {Exchange::BybitInverse,
       reads({bybit("/v5/order/realtime", "http_get_order_realtime_inverse.json", "orderId")}),
       reads({bybit_positions("http_get_position_list.json")}),
       bybit_balances("http_get_account_wallet_balance.json")},
      {Exchange::BybitSpot, bybit_spot_orders(),
       refused("Bybit spot holds no positions"),
       bybit_balances("http_get_account_wallet_balance_spot.json")},
      {Exchange::BybitSpotMargin, bybit_spot_orders(),
       refused("Bybit spot holds no positions"),
       bybit_balances("http_get_account_wallet_balance_spot.json")},
      {Exchange::BybitOption,
       reads({bybit("/v5/order/realtime", "http_get_order_realtime.json", "orderId")}),
       reads({bybit_positions("http_get_position_list_option.json")}),
       bybit_balances("http_get_account_wallet_balance.json")},
      // Bybit's copy-trading lists take no page key and return every order and position.
      {Exchange::BybitCopyTrade,
       reads({whole("GET", "/contract/v3/private/copytrading/order/list",
                    "http_get_copytrading_order_list_copy_trade.json", "result.list", "orderId")}),
       reads({whole("GET", "/contract/v3/private/copytrading/position/list",
                    "http_get_copytrading_position_list_copy_trade.json", "result.list")}),
       balances("/contract/v3/private/copytrading/wallet/balance",
                "http_get_copytrading_wallet_balance_copy_trade.json")},
      {Exchange::OkxLinear, reads({okx_orders("http_get_trade_orders_pending.json")}),
       refused("OKX positions are not fetched over REST"),
       balances("/api/v5/account/balance", "http_get_account_balance.json")},
      {Exchange::OkxInverse, reads({okx_orders("http_get_trade_orders_pending_inverse.json")}),
       refused("OKX positions are not fetched over REST"),
       balances("/api/v5/account/balance", "http_get_account_balance.json")},
      {Exchange::OkxOption, reads({okx_orders("http_get_trade_orders_pending_option.json")}),
       refused("OKX positions are not fetched over REST"),
       balances("/api/v5/account/balance", "http_get_account_balance.json")},
      {Exchange::OkxSpot, reads({okx_orders("http_get_trade_orders_pending_spot.json")}),
       refused("OKX spot holds no positions"),
       balances("/api/v5/account/balance", "http_get_account_balance.json")},
      {Exchange::OkxSpotMargin, reads({okx_orders("http_get_trade_orders_pending_spot.json")}),
       refused("OKX positions are not fetched over REST"),
       balances("/api/v5/account/balance", "http_get_account_balance.json")},
      // Gate.io futures list the orders on the book, then the price-triggered ones waiting on their trigger ("List
      // all auto orders", "status" open), paged by "offset" and "limit" as the order list is.
      {Exchange::GateIoLinear,
       reads({gateio_offset("/api/v4/futures/usdt/orders", "http_get_api_v4_futures_usdt_orders.json", "id"),
              gateio_offset("/api/v4/futures/usdt/price_orders", "http_get_api_v4_futures_usdt_price_orders.json",
                            "id")}),
       reads({gateio_positions()}),
       balances("/api/v4/futures/usdt/accounts", "http_get_api_v4_futures_usdt_accounts_recorded.json")},
      {Exchange::GateIoInverse,
       reads({gateio_offset("/api/v4/futures/btc/orders", "http_get_api_v4_futures_btc_orders.json", "id"),
              gateio_offset("/api/v4/futures/btc/price_orders", "http_get_api_v4_futures_btc_price_orders.json",
                            "id")}),
       refused("Gate.io inverse positions are not fetched"),
       balances("/api/v4/futures/btc/accounts", "http_get_api_v4_futures_btc_accounts_recorded.json")},
      // Gate.io's options positions take no page key and return every position of the account.
      {Exchange::GateIoOption,
       reads({gateio_offset("/api/v4/options/orders", "http_get_api_v4_options_orders.json", "id")}),
       reads({whole("GET", "/api/v4/options/positions", "http_get_api_v4_options_positions.json", "")}),
       balances("/api/v4/options/accounts", "http_get_api_v4_options_accounts.json")},
      {Exchange::GateIoSpot,
       reads({paged("GET", "/api/v4/spot/orders", "http_get_api_v4_spot_orders.json", "", "id",
                    {by_number("page", 1), unmarked(), "limit", 100})}),
       refused("Gate.io spot holds no positions"),
       balances("/api/v4/margin/cross/accounts", "http_get_api_v4_margin_cross_accounts.json")},
      {Exchange::GateIoSpotMargin,
       reads({paged("GET", "/api/v4/spot/orders", "http_get_api_v4_spot_orders.json", "", "id",
                    {by_number("page", 1), unmarked(), "limit", 100})}),
       refused("Gate.io spot holds no positions"),
       balances("/api/v4/margin/cross/accounts", "http_get_api_v4_margin_cross_accounts.json")},
      {Exchange::KucoinSpot, reads({kucoin("http_get_api_v1_orders.json")}),
       refused("KuCoin spot holds no positions"),
       balances("/api/v1/accounts", "http_get_api_v1_accounts.json")},
      {Exchange::KucoinSpotMargin, reads({kucoin("http_get_api_v1_orders.json")}),
       refused("KuCoin spot holds no positions"),
       balances("/api/v1/accounts", "http_get_api_v1_accounts_margin.json")},
      {Exchange::KucoinLinear, kucoin_futures_orders(),
       refused("KuCoin futures positions are not fetched over REST"),
       balances("/api/v1/account-overview", "http_get_api_v1_account_overview.json")},
      {Exchange::KucoinInverse, kucoin_futures_orders(),
       refused("KuCoin futures positions are not fetched over REST"),
       balances("/api/v1/account-overview", "http_get_api_v1_account_overview.json")},
      // Binance's open orders and positions of futures, spot and margin come whole, every one at once.
      {Exchange::BinanceLinear,
       reads({whole("GET", "/fapi/v1/openOrders", "http_get_fapi_v1_openOrders_linear.json", "", "orderId")}),
       reads({whole("GET", "/fapi/v2/positionRisk", "http_get_fapi_v2_positionRisk.json", "")}),
       balances("/fapi/v2/account", "http_get_fapi_v2_account_linear.json")},
      {Exchange::BinanceInverse,
       reads({whole("GET", "/dapi/v1/openOrders", "http_get_dapi_v1_openOrders_inverse.json", "", "orderId")}),
       reads({whole("GET", "/dapi/v1/positionRisk", "http_get_dapi_v1_positionRisk_inverse.json", "")}),
       balances("/dapi/v1/account", "http_get_dapi_v1_account_inverse.json")},
      // Options open orders page by order id: a page holds the orders from "orderId" on.
      {Exchange::BinanceOption,
       reads({paged("GET", "/eapi/v1/openOrders", "http_get_eapi_v1_openOrders_option.json", "", "orderId",
                    {by_id("orderId", false), unmarked(), "limit", 100, true})}),
       reads({whole("GET", "/eapi/v1/position", "http_get_eapi_v1_position_option.json", "")}),
       balances("/eapi/v2/account", "http_get_eapi_v2_account_option.json")},
      {Exchange::BinanceSpot,
       reads({whole("GET", "/api/v3/openOrders", "http_get_api_v3_openOrders_spot.json", "", "orderId")}),
       refused("Binance spot holds no positions"),
       balances("/sapi/v1/capital/config/getall", "http_get_sapi_v1_capital_config_getall_spot.json")},
      {Exchange::BinanceSpotMargin,
       reads({whole("GET", "/sapi/v1/margin/openOrders", "http_get_sapi_v1_margin_openOrders_spot_margin.json", "",
                    "orderId")}),
       refused("Binance margin holds no positions"),
       balances("/sapi/v1/capital/config/getall", "http_get_sapi_v1_capital_config_getall_spot.json")},
      {Exchange::MexcLinear,
       reads({paged("GET", "/api/v1/private/order/list/open_orders/BTC_USDT",
                    "http_get_api_v1_private_order_list_open_orders_mexc.json", "data", "orderId",
                    {by_number("page_num", 1), unmarked(), "page_size", 20})}),
       reads({whole("GET", "/api/v1/private/position/open_positions",
                    "http_get_api_v1_private_position_open_positions_mexc.json", "data")}),
       balances("/api/v1/private/account/assets", "http_get_api_v1_private_account_assets_mexc.json")},
      {Exchange::MexcInverse,
       reads({paged("GET", "/api/v1/private/order/list/open_orders/BTC_USD",
                    "http_get_api_v1_private_order_list_open_orders_mexc.json", "data", "orderId",
                    {by_number("page_num", 1), unmarked(), "page_size", 20})}),
       reads({whole("GET", "/api/v1/private/position/open_positions",
                    "http_get_api_v1_private_position_open_positions_mexc.json", "data")}),
       balances("/api/v1/private/account/assets", "http_get_api_v1_private_account_assets_mexc.json")},
      {Exchange::MexcSpot,
       reads({whole("GET", "/api/v3/openOrders", "http_get_api_v3_openOrders_mexc_spot.json", "", "orderId")}),
       refused("MEXC spot holds no positions"),
       balances("/api/v3/account", "http_get_api_v3_account_mexc_spot.json")},
      // BitMart's open-order routes take no page key: a full page of the largest size cannot be read past.
      {Exchange::BitmartLinear,
       reads({bitmart_futures_orders()}),
       reads({whole("GET", "/contract/private/position", "http_get_contract_private_position_bitmart.json", "data")}),
       balances("/contract/private/assets-detail", "http_get_contract_private_assets_detail_bitmart.json")},
      {Exchange::BitmartInverse,
       reads({bitmart_futures_orders()}),
       reads({whole("GET", "/contract/private/position", "http_get_contract_private_position_bitmart.json", "data")}),
       balances("/contract/private/assets-detail", "http_get_contract_private_assets_detail_bitmart.json")},
      {Exchange::BitmartSpot,
       reads({Route{"POST", "/spot/v4/query/open-orders", "http_post_spot_v4_query_open_orders_bitmart.json", "data",
                    "orderId", Answer::FullPageFails, {nullptr, unmarked(), "limit", 200}}}),
       refused("BitMart spot holds no positions"),
       balances("/spot/v1/wallet", "http_get_spot_v1_wallet_bitmart.json")},
      {Exchange::ZoomexLinear,
       reads({paged("GET", "/private/v1/order/list/usdt", "http_get_private_v1_order_list_usdt.json", "result.data",
                    "order_id", {by_number("page", 1), numbered("result.current_page", "result.last_page"), "", 20})}),
       refused("Zoomex positions are not fetched"),
       balances("/private/v1/asset/wallet/balance", "http_get_private_v1_asset_wallet_balance.json")},
      {Exchange::ZoomexInverse,
       reads({paged("GET", "/private/v1/order/list/inverse", "http_get_private_v1_order_list_inverse.json",
                    "result.data", "order_id",
                    {by_number("page", 1), numbered("result.current_page", "result.last_page"), "", 20})}),
       refused("Zoomex positions are not fetched"),
       balances("/private/v1/asset/wallet/balance", "http_get_private_v1_asset_wallet_balance.json")},
      {Exchange::ParadigmFutureSpreadDashboard,
       reads({paged("GET", "/v1/fs/orders", "http_get_v1_fs_orders.json", "results", "id",
                    {by_cursor("cursor"), cursor_at("next", true), "page_size", 20})}),
       refused("Paradigm positions are not fetched"),
       refused("Paradigm balances are not fetched")},
      // GMEX names each page's number and no last page: an empty page ends the list.
      {Exchange::GmexSpot,
       reads({paged("GET", "/api/open/exchange/getCurrentEntrust", "http_get_api_open_exchange_getCurrentEntrust.json",
                    "data.data", "id", {by_number("page", 1), numbered("data.current_page"), "", 15})}),
       refused("GMEX holds no positions"),
       refused("GMEX balances are not fetched")},
  };
  return kRows;
}

// The instrument list a market loads when it is built, and what it then knows: every instrument of every page.
struct InstrumentRow {
  Exchange market;
  List instruments;
};

// A list the route answers whole; `members` name an instrument (see Route::instrument).
Route whole_instruments(std::string_view path, std::string_view fixture, std::string records, std::string members) {
  Route route = whole("GET", path, fixture, std::move(records), std::move(members));
  route.instrument = true;
  return route;
}
// A paged instrument list.
Route paged_instruments(Route route, std::string members) {
  route.id = std::move(members);
  route.instrument = true;
  return route;
}
// Bybit v5 "Get Instruments Info": "cursor" and "nextPageCursor", "limit" up to 1000 (500 when none is named),
// spot and options included.
Route bybit_instruments(std::string_view fixture) {
  return paged_instruments(paged("GET", "/v5/market/instruments-info", fixture, "result.list", "",
                                 {by_cursor("cursor"), cursor_at("result.nextPageCursor"), "limit", 500}),
                           "symbol,baseCoin");
}
// Gate.io "List all futures contracts": "limit" and "offset".
Route gateio_contracts(std::string_view path, std::string_view fixture) {
  return paged_instruments(gateio_offset(path, fixture, ""), "name");
}

const std::vector<InstrumentRow>& instrument_rows() {
  static const std::vector<InstrumentRow> kRows = {
      {Exchange::BybitLinear, reads({bybit_instruments("http_get_market_instruments_info_linear_lots.json")})},
      {Exchange::BybitInverse, reads({bybit_instruments("http_get_market_instruments_info_inverse_page1.json")})},
      {Exchange::BybitSpot, reads({bybit_instruments("http_get_market_instruments_info_spot_lots.json")})},
      {Exchange::BybitSpotMargin, reads({bybit_instruments("http_get_market_instruments_info_spot_lots.json")})},
      {Exchange::BybitOption, reads({bybit_instruments("http_get_market_instruments_info_option_page1.json")})},
      // Copy trading's symbol list takes no page key and returns every symbol.
      {Exchange::BybitCopyTrade,
       reads({whole_instruments("/contract/v3/public/copytrading/symbol/list",
                                "http_get_copytrading_symbol_list_copy_trade.json", "result.list",
                                "symbol,baseCurrency")})},
      // OKX "Get instruments" has no paging: every instrument of the type (and family) in one reply.
      {Exchange::OkxLinear, reads({whole_instruments("/api/v5/public/instruments", "http_get_public_instruments_swap.json",
                                                     "data", "instId,instFamily,uly")})},
      {Exchange::OkxInverse,
       reads({whole_instruments("/api/v5/public/instruments", "http_get_public_instruments_swap_inverse.json", "data",
                                "instId,instFamily,uly")})},
      {Exchange::OkxOption,
       reads({whole_instruments("/api/v5/public/instruments", "http_get_public_instruments_option_btc.json", "data",
                                "instId,instFamily,uly")})},
      {Exchange::OkxSpot, reads({whole_instruments("/api/v5/public/instruments", "http_get_public_instruments_spot.json",
                                                   "data", "instId,baseCcy")})},
      {Exchange::OkxSpotMargin,
       reads({whole_instruments("/api/v5/public/instruments", "http_get_public_instruments_spot.json", "data",
                                "instId,baseCcy")})},
      {Exchange::GateIoLinear,
       reads({gateio_contracts("/api/v4/futures/usdt/contracts", "http_get_api_v4_futures_usdt_contracts.json")})},
      {Exchange::GateIoInverse,
       reads({gateio_contracts("/api/v4/futures/btc/contracts/", "http_get_api_v4_futures_btc_contracts.json")})},
      // Gate.io's options contracts and spot pairs take no page key: every record of the underlying in one reply.
      {Exchange::GateIoOption,
       reads({whole_instruments("/api/v4/options/contracts", "http_get_api_v4_options_contracts_btc_usdt.json", "",
                                "name,underlying")})},
      {Exchange::GateIoSpot, reads({whole_instruments("/api/v4/spot/currency_pairs/",
                                                      "http_get_api_v4_spot_currency_pairs.json", "", "id,base")})},
      {Exchange::GateIoSpotMargin, reads({whole_instruments("/api/v4/spot/currency_pairs/",
                                                            "http_get_api_v4_spot_currency_pairs.json", "", "id,base")})},
      // KuCoin's symbol and active contract lists have no paging.
      {Exchange::KucoinSpot, reads({whole_instruments("/api/v2/symbols", "http_get_api_v2_symbols.json", "data",
                                                      "symbol,name,baseCurrency")})},
      {Exchange::KucoinSpotMargin, reads({whole_instruments("/api/v2/symbols", "http_get_api_v2_symbols.json", "data",
                                                            "symbol,name,baseCurrency")})},
      {Exchange::KucoinLinear, reads({whole_instruments("/api/v1/contracts/active",
                                                        "http_get_api_v1_contracts_active.json", "data",
                                                        "symbol,baseCurrency")})},
      {Exchange::KucoinInverse, reads({whole_instruments("/api/v1/contracts/active",
                                                         "http_get_api_v1_contracts_active.json", "data",
                                                         "symbol,baseCurrency")})},
      // Binance's exchange information is one reply with every symbol.
      {Exchange::BinanceLinear, reads({whole_instruments("/fapi/v1/exchangeInfo",
                                                         "http_get_fapi_v1_exchangeInfo_linear.json", "symbols",
                                                         "symbol,pair,baseAsset")})},
      {Exchange::BinanceInverse, reads({whole_instruments("/dapi/v1/exchangeInfo",
                                                          "http_get_dapi_v1_exchangeInfo_inverse.json", "symbols",
                                                          "symbol,pair,baseAsset")})},
      {Exchange::BinanceOption, reads({whole_instruments("/eapi/v1/exchangeInfo",
                                                         "http_get_eapi_v1_exchangeInfo_option.json", "optionSymbols",
                                                         "symbol")})},
      {Exchange::BinanceSpot, reads({whole_instruments("/api/v3/exchangeInfo", "http_get_api_v3_exchangeInfo_spot.json",
                                                       "symbols", "symbol,baseAsset")})},
      {Exchange::BinanceSpotMargin,
       reads({whole_instruments("/api/v3/exchangeInfo", "http_get_api_v3_exchangeInfo_spot_margin.json", "symbols",
                                "symbol,baseAsset")})},
      // MEXC's contract details and exchange information, BitMart's details and Zoomex's symbols have no paging.
      {Exchange::MexcLinear, reads({whole_instruments("/api/v1/contract/detail",
                                                      "http_get_api_v1_contract_detail_mexc.json", "data",
                                                      "symbol,baseCoin")})},
      {Exchange::MexcInverse, reads({whole_instruments("/api/v1/contract/detail",
                                                       "http_get_api_v1_contract_detail_mexc.json", "data",
                                                       "symbol,baseCoin")})},
      {Exchange::MexcSpot, reads({whole_instruments("/api/v3/exchangeInfo",
                                                    "http_get_api_v3_exchangeInfo_mexc_spot.json", "symbols",
                                                    "symbol,baseAsset")})},
      {Exchange::BitmartLinear, reads({whole_instruments("/contract/public/details",
                                                         "http_get_contract_public_details_bitmart.json",
                                                         "data.symbols", "symbol,base_currency")})},
      {Exchange::BitmartInverse, reads({whole_instruments("/contract/public/details",
                                                          "http_get_contract_public_details_bitmart.json",
                                                          "data.symbols", "symbol,base_currency")})},
      {Exchange::BitmartSpot, reads({whole_instruments("/spot/v1/symbols/details",
                                                       "http_get_spot_v1_symbols_details_bitmart.json",
                                                       "data.symbols", "symbol,base_currency")})},
      {Exchange::ZoomexLinear, reads({whole_instruments("/public/v1/symbols", "http_get_public_v1_symbols.json",
                                                        "result", "name,alias,base_currency")})},
      // Zoomex inverse keeps no instrument data: it orders unchecked, and get_symbol_info reads the list and
      // refuses.
      {Exchange::ZoomexInverse, refused("Zoomex inverse keeps no instruments")},
      // Paradigm's strategies page by "cursor" and "next", as its orders do.
      {Exchange::ParadigmFutureSpreadDashboard,
       reads({paged_instruments(paged("GET", "/v1/fs/strategies", "http_get_v1_fs_strategies.json", "results", "",
                                      {by_cursor("cursor"), cursor_at("next", true), "page_size", 20}),
                                "id,name")})},
      // GMEX lists its markets inside each quote coin's record, in one reply with no paging: served as it is.
      {Exchange::GmexSpot, List{{Route{"GET", "/api/open/exchange/getMarketList",
                                       "http_get_api_open_exchange_getMarketList.json", "data", "", Answer::AsIs}},
                                {}}},
  };
  return kRows;
}

// What a fake served of one list call.
// A walk may be made twice (a walk by place whose pages tell no total is checked against a second): the records
// counted are those of each page once.
struct Served {
  std::size_t records = 0;
  std::size_t requests = 0;
  std::size_t deepest_page = 0;
  std::size_t first_page_records = 0;  // what the first pages held
  std::set<std::size_t> pages;         // the pages served
};

// The member at a dotted path, or nullptr where it is missing.
Value* find(Value& value, std::string_view path) {
  Value* node = &value;
  while (node != nullptr && !path.empty()) {
    const std::string_view name = path.substr(0, path.find('.'));
    path = name.size() < path.size() ? path.substr(name.size() + 1) : std::string_view{};
    const auto it = node->is_object() ? node->as_object().find(name) : Value::Object::iterator{};
    node = node->is_object() && it != node->as_object().end() ? &it->second : nullptr;
  }
  return node;
}

// An instrument record made the instrument numbered `number`: each of its naming members prefixed.
void number_instrument(Value& record, std::string_view members, std::uint64_t number) {
  const std::string prefix = "I" + std::to_string(number);
  while (!members.empty()) {
    const std::string_view name = members.substr(0, members.find(','));
    members = name.size() < members.size() ? members.substr(name.size() + 1) : std::string_view{};
    if (Value* member = find(record, name); member != nullptr && member->is_string())
      *member = Value{prefix + member->as_string()};
  }
}

// How the first page's records are written: as the fixture writes its records, with their id alone (no such
// record reads), or empty (neither the record nor its id reads).
enum class FirstPage { AsFixture, IdsOnly, Empty };

// The fixture's reply with `count` copies of its first record in place of its records, each copy with an id of page
// `page` (a number or a text, as the fixture writes its ids); an instrument copy numbered from `first` on.
std::string reply_of(const Route& route, const Value& fixture, std::size_t page, std::size_t count,
                     std::uint64_t first, FirstPage first_page = FirstPage::AsFixture, std::uint64_t id_base = kFirstId) {
  Value reply = fixture;
  Value& records = at(reply, route.records);
  const Value model = records.as_array().front();
  Value::Array copies;
  for (std::size_t i = 0; i < count; ++i) {
    Value copy = model;
    if (route.instrument) {
      number_instrument(copy, route.id, first + i);
    } else if (!route.id.empty()) {
      const std::uint64_t id = id_base + page * kIdStride + i;
      Value& member = at(copy, route.id);
      member = member.is_string() ? Value{std::to_string(id)} : Value{id};
    }
    if (page == 0 && first_page != FirstPage::AsFixture) {
      Value spoiled = Value::object({});
      if (first_page == FirstPage::IdsOnly) at(spoiled, route.id) = at(copy, route.id);
      copy = std::move(spoiled);
    }
    copies.push_back(std::move(copy));
  }
  records = Value{std::move(copies)};
  route.pager.mark(reply, page);
  return zt_core::json::to_string(reply);
}

// A route as its fake serves it: the fixture its replies are made of and what it served.
struct Serving {
  Route route;
  Value fixture;
  std::shared_ptr<Served> served;
  std::function<void()> asked = nullptr;  // told of each request before it is answered
  FirstPage first_page = FirstPage::AsFixture;
  std::uint64_t id_base = kFirstId;  // the first record's id: each route of a call serves ids of its own
};

// The reply to one of the route's requests: a paged route two full pages of the size the request asks for, then
// empty pages; a whole route three records; a route without a page key a full page.
std::string answer(const Serving& serving, const RecordedRequest& request) {
  const Route& route = serving.route;
  ++serving.served->requests;
  if (serving.asked) serving.asked();
  if (route.answer == Answer::AsIs) return zt_core::json::to_string(serving.fixture);
  std::size_t page = 0;
  std::size_t count = 3;
  if (route.answer != Answer::Whole) {
    const auto size = route.pager.size_key.empty() ? std::nullopt : param(request, route.pager.size_key);
    count = size ? number(*size) : route.pager.default_size;
  }
  if (route.answer == Answer::Paged) {
    page = route.pager.page_of(request);
    if (page >= 2) count = 0;
  }
  serving.served->deepest_page = std::max(serving.served->deepest_page, page);
  // An instrument copy is numbered by its place in the list, the same on every walk.
  const std::uint64_t first = route.answer == Answer::Paged ? page * count : serving.served->records;
  if (route.answer != Answer::Paged || serving.served->pages.insert(page).second) {
    if (page == 0) serving.served->first_page_records += count;
    serving.served->records += count;
  }
  return reply_of(route, serving.fixture, page, count, first, serving.first_page, serving.id_base);
}

// Whether a request is the route's: it carries the route's filter, where the route has one.
bool carries_filter(const RecordedRequest& request, const Route& route) {
  if (route.filter.empty()) return true;
  const std::size_t equals = route.filter.find('=');
  return param(request, route.filter.substr(0, equals)) == route.filter.substr(equals + 1);
}

// Serves the routes of one method and path on the fake, each request by the route whose filter it carries.
void serve(const market_fakes::MarketFake& fake, std::vector<Serving> routes) {
  const std::string method{routes.front().route.method};
  const std::string path{routes.front().route.path};
  fake.on(method, path, [routes = std::move(routes)](const RecordedRequest& request) {
    for (const Serving& serving : routes)
      if (carries_filter(request, serving.route)) return answer(serving, request);
    ADD_FAILURE() << "no route of the row answers " << request.method << " " << request.target;
    return std::string{"{}"};
  });
}

// Serves every route of `list` on the fake, `served` keeping what each served in the list's order; `asked` is told
// of each request before it is answered.
void serve_list(const market_fakes::MarketFake& fake, const List& list, std::vector<std::shared_ptr<Served>>& served,
                const std::function<void()>& asked = nullptr, FirstPage first_page = FirstPage::AsFixture) {
  std::map<std::pair<std::string_view, std::string_view>, std::vector<Serving>> by_path;
  for (const Route& route : list.routes) {
    served.push_back(std::make_shared<Served>());
    auto fixture = zt_core::json::from_str<Value>(fake.fixture(route.fixture));
    ASSERT_TRUE(fixture.has_value()) << route.fixture;
    // The first route's ids are those the walks by id (a single route each) are asked from.
    const std::uint64_t id_base = kFirstId + (served.size() - 1) * kIdStride * kIdStride;
    by_path[{route.method, route.path}].push_back(
        Serving{route, std::move(*fixture), served.back(), asked, first_page, id_base});
  }
  for (auto& [_, routes] : by_path) serve(fake, std::move(routes));
}

template <class Call>
void check_list(const market_fakes::MarketFake& fake, std::string_view name, const List& list, Call call) {
  SCOPED_TRACE(std::string{name});
  std::vector<std::shared_ptr<Served>> served;
  serve_list(fake, list, served);
  if (::testing::Test::HasFatalFailure()) return;
  const std::size_t before = fake.requests().size();
  auto listed = call();
  if (list.routes.empty()) {
    EXPECT_FALSE(listed.has_value()) << "a list the table holds refused was read: " << list.refused_why;
    EXPECT_TRUE(fake.requests_after(before).empty()) << "a refused list sent a request";
    return;
  }
  const bool full_page_fails = std::any_of(list.routes.begin(), list.routes.end(),
                                           [](const Route& r) { return r.answer == Answer::FullPageFails; });
  if (full_page_fails) {
    ASSERT_FALSE(listed.has_value()) << "a full page of a route without a page key passed for the whole list";
    EXPECT_NE(listed.error().to_string().find("full page"), std::string::npos) << listed.error().to_string();
    return;
  }
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  std::size_t records = 0;
  bool counted = true;
  for (std::size_t i = 0; i < list.routes.size(); ++i) {
    SCOPED_TRACE(std::string{list.routes[i].path} + " " + list.routes[i].filter);
    EXPECT_GT(served[i]->requests, 0u) << "the route was never read";
    counted = counted && list.routes[i].answer != Answer::AsIs;
    if (list.routes[i].answer == Answer::Paged) {
      EXPECT_GE(served[i]->deepest_page, 1u) << "the list stopped after its first page";
    }
    records += list.routes[i].one_record ? 1 : served[i]->records;
  }
  if (counted) {
    EXPECT_EQ(listed->size(), records) << "the list is not every record the venue served";
  } else {
    EXPECT_NE(listed->begin(), listed->end()) << "a list the venue filled came back empty";
  }
}

void check(const Row& row, const Instrument& instrument) {
  auto fake = market_fakes::fake_of(row.market);
  ASSERT_NE(fake, nullptr) << "no fake serves " << to_string(row.market);
  auto rest = market_fakes::connect(*fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  const auto extra = [&](const List& list) { return list.extra ? list.extra : instrument.extra; };
  check_list(*fake, "open orders", row.open_orders, [&] {
    return zt_core::block_on((*rest)->unified_get_open_orders(instrument.pair, extra(row.open_orders)));
  });
  check_list(*fake, "positions", row.positions, [&] {
    return zt_core::block_on((*rest)->unified_get_open_positions(std::nullopt, extra(row.positions)));
  });
  check_list(*fake, "balances", row.balances, [&] {
    return zt_core::block_on((*rest)->unified_get_wallet_balance(std::nullopt, extra(row.balances)));
  });
}

// A market builds its instrument map from every page of its venue's list: one whose contracts exceed a page still
// knows them all, and a list without paging is one request.
TEST(ListsTable, EveryInstrumentListIsReadToItsEnd) {
  market_fakes::for_each_row("instruments", instrument_rows(), [](const InstrumentRow& row, const Instrument&) {
    auto fake = market_fakes::fake_of(row.market);
    ASSERT_NE(fake, nullptr) << "no fake serves " << to_string(row.market);
    using Known = zt_core::Result<SymbolInfoMap, zt_core::domain::exchanges::rest_caller::UnifiedRestClientError>;
    const auto known = [&]() -> Known {
      auto rest = market_fakes::connect(*fake);
      if (!rest) return std::unexpected(rest.error());
      return zt_core::block_on((*rest)->unified_symbol_info(std::nullopt, std::nullopt));
    };
    if (row.instruments.routes.empty()) {
      EXPECT_FALSE(known().has_value()) << "a market the table holds without instruments knows some: "
                                        << row.instruments.refused_why;
      return;
    }
    check_list(*fake, "instruments", row.instruments, known);
  });
}

TEST(ListsTable, EveryListIsReadToItsEnd) {
  market_fakes::for_each_row("lists", rows(), check);
}

// The open orders of `row`'s market read under a call that is withdrawn (its run stopped) as the first page is
// answered, a full one.
void check_withdrawn_walk(const Row& row) {
  const List& list = row.open_orders;
  SCOPED_TRACE(std::string{to_string(row.market)});
  const auto instrument = market_fakes::instrument_of(row.market);
  ASSERT_TRUE(instrument.has_value());
  auto fake = market_fakes::fake_of(row.market);
  ASSERT_NE(fake, nullptr);
  auto rest = market_fakes::connect(*fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();

  const zt_core::CallLimit limit = zt_core::CallLimit::until_withdrawn();
  std::vector<std::shared_ptr<Served>> served;
  serve_list(*fake, list, served, [limit] { (void)limit.withdraw("the run stopped"); });
  if (::testing::Test::HasFatalFailure()) return;

  const auto extra = list.extra ? list.extra : instrument->extra;
  auto listing = zt_core::under(limit, [&] { return (*rest)->unified_get_open_orders(instrument->pair, extra); });
  auto listed = zt_core::block_on(std::move(listing));

  std::size_t asked = 0;
  for (const auto& route : served) asked += route->requests;
  EXPECT_EQ(asked, 1u) << "a page was asked for after its call was withdrawn";
  ASSERT_FALSE(listed.has_value()) << "a list cut at its first page passed for the whole";
  EXPECT_NE(listed.error().to_string().find("not sent: the run stopped"), std::string::npos)
      << listed.error().to_string();
}

// Every walk of open orders asks for each page under its call's limit, the pages after a wait as the first: the
// call is withdrawn as its first page is answered, and no page after it is asked for, on any route of the call;
// the call fails, saying why. Before, only Bybit's walk carried the limit past its first page: every other venue
// asked for the second page regardless, and a stop or a deleted follower's withdrawal never reached it.
TEST(ListsTable, AWithdrawnCallAsksForNoPageAfterTheOneItsWithdrawalMet) {
  std::set<std::string> venues;
  for (const Row& row : rows()) {
    const List& list = row.open_orders;
    if (std::none_of(list.routes.begin(), list.routes.end(),
                     [](const Route& r) { return r.answer == Answer::Paged; }))
      continue;
    const std::string_view market = to_string(row.market);
    venues.emplace(market.substr(0, market.find('_')));
    check_withdrawn_walk(row);
  }
  // Bybit, OKX, Gate.io, KuCoin, MEXC futures, Zoomex, Paradigm, Binance options and GMEX each walk their pages.
  EXPECT_EQ(venues.size(), 9u) << ::testing::PrintToString(venues);
}

// How a list's call is ended while its venue answers its first request: withdrawn (its run stopped), or its
// deadline passing while the venue takes its time, with nobody withdrawing it.
enum class Ending { Withdrawn, DeadlinePassed };

constexpr auto kCallDeadline = 150ms;

// One list of `row`'s market read under a call that `ending` ends as its first request is answered (the first page
// of a walk, a full one; the first settle coin's, or the orders before the stops): no request leaves after it, on
// any route of the list, and the call gets that request's answer where it was the whole list, or fails naming what
// ended it.
template <class Call>
void check_ended_call(const market_fakes::MarketFake& fake, std::string_view name, const List& list, Ending ending,
                      Call call) {
  SCOPED_TRACE(std::string{name});
  if (list.routes.empty()) return;  // refused before anything is signed: nothing to end
  const zt_core::CallLimit limit = ending == Ending::Withdrawn ? zt_core::CallLimit::until_withdrawn()
                                                               : zt_core::CallLimit::within(kCallDeadline);
  const auto asked = [limit, ending] {
    if (ending == Ending::Withdrawn) {
      (void)limit.withdraw("the run stopped");
      return;
    }
    // The venue answers once the call's deadline has passed: a pause of the fake, not a wait of the test.
    while (!limit.expired(std::chrono::steady_clock::now())) std::this_thread::sleep_for(1ms);
  };
  std::vector<std::shared_ptr<Served>> served;
  serve_list(fake, list, served, asked);
  if (::testing::Test::HasFatalFailure()) return;

  auto listing = zt_core::under(limit, call);  // GCC 12: named, not a temporary
  auto listed = zt_core::block_on(std::move(listing));

  std::size_t requests = 0;
  for (const auto& route : served) requests += route->requests;
  // A loaded machine may let the deadline pass before the first request leaves: then none leaves at all.
  const bool none_left = ending == Ending::DeadlinePassed && requests == 0;
  if (!none_left) EXPECT_EQ(requests, 1u) << "a request left after its call had ended";
  if (listed) {
    EXPECT_EQ(requests, 1u) << "a list its call never asked for passed for the whole";
    return;  // the answer of the one request, the whole list
  }
  const std::string text = listed.error().to_string();
  if (requests == 1 && std::any_of(list.routes.begin(), list.routes.end(),
                                   [](const Route& r) { return r.answer == Answer::FullPageFails; })) {
    // The one request's answer, a full page of a route without a page key, fails the list of itself.
    EXPECT_NE(text.find("full page"), std::string::npos) << text;
    return;
  }
  const std::string_view said = ending == Ending::Withdrawn ? "not sent: the run stopped before it left"
                                                            : "not sent: its call's time limit of 150ms ran out";
  EXPECT_NE(text.find(said), std::string::npos) << text;
}

void check_ended_calls(const Row& row, const Instrument& instrument) {
  for (const Ending ending : {Ending::Withdrawn, Ending::DeadlinePassed}) {
    SCOPED_TRACE(ending == Ending::Withdrawn ? "withdrawn" : "past its deadline");
    auto fake = market_fakes::fake_of(row.market);
    ASSERT_NE(fake, nullptr) << "no fake serves " << to_string(row.market);
    auto rest = market_fakes::connect(*fake);
    ASSERT_TRUE(rest.has_value()) << rest.error().message();
    const auto extra = [&](const List& list) { return list.extra ? list.extra : instrument.extra; };
    check_ended_call(*fake, "open orders", row.open_orders, ending, [&] {
      return (*rest)->unified_get_open_orders(instrument.pair, extra(row.open_orders));
    });
    check_ended_call(*fake, "positions", row.positions, ending, [&] {
      return (*rest)->unified_get_open_positions(std::nullopt, extra(row.positions));
    });
    check_ended_call(*fake, "balances", row.balances, ending, [&] {
      return (*rest)->unified_get_wallet_balance(std::nullopt, extra(row.balances));
    });
  }
}

// Every list of every market asks for each of its requests under its call's limit, those after a wait as the first:
// a call withdrawn as its first request is answered, or whose deadline passes meanwhile with nobody withdrawing
// it, sends no request after it, on any route of the call (the second page, the conditional orders after the
// plain ones, the second settle coin, the stops after the orders). Before, Bybit spot asked for its conditional
// orders after a withdrawal, and no walk stopped at a deadline that had passed: a page that fit the venue's pace
// was asked for regardless.
TEST(ListsTable, NoRequestOfAListLeavesAfterItsCallWasWithdrawnOrItsDeadlinePassed) {
  market_fakes::for_each_row("ended lists", rows(), check_ended_calls);
}


// The open orders of `row`'s market with the first page of each route full and written as `first_page` says.
void check_unread_first_page(const Row& row, FirstPage first_page) {
  const List& list = row.open_orders;
  const auto instrument = market_fakes::instrument_of(row.market);
  ASSERT_TRUE(instrument.has_value());
  auto fake = market_fakes::fake_of(row.market);
  ASSERT_NE(fake, nullptr);
  auto rest = market_fakes::connect(*fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  std::vector<std::shared_ptr<Served>> served;
  serve_list(*fake, list, served, nullptr, first_page);
  if (::testing::Test::HasFatalFailure()) return;
  const auto extra = list.extra ? list.extra : instrument->extra;
  auto listed = zt_core::block_on((*rest)->unified_get_open_orders(instrument->pair, extra));
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();

  const bool follows_ids = std::any_of(list.routes.begin(), list.routes.end(),
                                       [](const Route& r) { return r.pager.follows_ids; });
  // An order of the second page, which only a walk that went on has asked for.
  const OrderKey on_second_page{.order_id = std::to_string(kFirstId + kIdStride)};
  if (first_page == FirstPage::Empty && follows_ids) {
    EXPECT_EQ(listed->size(), 0u) << "a walk with no id to go on from asked for more";
    EXPECT_EQ(listed->still_open(on_second_page), StillOpen::NotKnown) << "a walk cut short passed for the whole";
    EXPECT_FALSE(listed->complete());
    return;
  }
  std::size_t records = 0;
  std::size_t first_pages = 0;
  for (std::size_t i = 0; i < list.routes.size(); ++i) {
    SCOPED_TRACE(std::string{list.routes[i].path} + " " + list.routes[i].filter);
    EXPECT_GE(served[i]->deepest_page, 1u) << "a full page that read no order ended the walk";
    records += served[i]->records;
    first_pages += served[i]->first_page_records;
  }
  EXPECT_EQ(listed->size() + listed->left_out().size(), records) << "an order served was neither listed nor left out";
  EXPECT_EQ(listed->left_out().size(), first_pages);
  if (first_page == FirstPage::IdsOnly) {
    const LeftOutOrder& first = listed->left_out().front();
    EXPECT_EQ(first.order_id, std::to_string(kFirstId)) << first.name();
    EXPECT_EQ(listed->still_open({.order_id = std::to_string(kFirstId)}), StillOpen::NotKnown);
  }
  EXPECT_EQ(listed->still_open(on_second_page), StillOpen::Yes);
}

// A walk goes on from what a page holds as the venue wrote it, never from the orders that read: a full first page
// none of whose orders reads still leads to the second, each of its orders left out by the id it names. Where the
// ids do not read either, a walk that follows the venue's cursor or page number goes on, and one that follows its
// orders' ids cannot: its list is then incomplete (an order it does not hold is not known ended), never shorter.
TEST(ListsTable, AFullPageThatReadsNoOrderStillLeadsToTheNext) {
  for (const Row& row : rows()) {
    const List& list = row.open_orders;
    if (std::none_of(list.routes.begin(), list.routes.end(),
                     [](const Route& r) { return r.answer == Answer::Paged; }))
      continue;
    for (const auto& [first_page, name] : {std::pair{FirstPage::IdsOnly, "ids alone"},
                                          std::pair{FirstPage::Empty, "nothing that reads"}}) {
      SCOPED_TRACE(std::string{to_string(row.market)} + ", the first page with " + name);
      check_unread_first_page(row, first_page);
    }
  }
}


// How a venue's list moves while a walk reads it, once: a record of the first page ends (a fill), or one is placed
// at the list's head, before the walk's second page; or, for a call that reads the stops waiting on their trigger
// apart from the orders, a stop triggers into an order (under the id it had) before the second of the two lists
// is first read. The last three leave the list's length, and any total its pages tell, as it was: between the
// same two pages a record of the first page ends and a newcomer is placed at the head (a list newest first), or
// sorts last (oldest first: an order placed, or a stop read before, triggering under its id and its old time).
enum class Move { Fill, Place, Trigger, FillAndPlace, FillAndAppend, FillAndTrigger };

// A route served from a list of ids that moves: page p holds the records at p × size onwards, and what a page
// tells of the list (KuCoin's "totalNum" and "totalPage", Zoomex's "last_page") is told of the list as it stands.
struct MovingRoute {
  Route route;
  Value fixture;
  std::vector<std::uint64_t> ids;
  std::size_t requests = 0;
  std::size_t page = 0;  // the page size the walk asks for, once asked
};

std::string moving_reply(const MovingRoute& moving, std::size_t page, std::size_t size) {
  const Route& route = moving.route;
  Value reply = moving.fixture;
  Value& records = at(reply, route.records);
  const Value model = records.as_array().front();
  Value::Array copies;
  for (std::size_t i = page * size; i < moving.ids.size() && i < (page + 1) * size; ++i) {
    Value copy = model;
    Value& member = at(copy, route.id);
    member = member.is_string() ? Value{std::to_string(moving.ids[i])} : Value{moving.ids[i]};
    copies.push_back(std::move(copy));
  }
  records = Value{std::move(copies)};
  route.pager.mark(reply, page);
  const std::uint64_t pages = (moving.ids.size() + size - 1) / size;
  for (const auto& [path, told] : {std::pair{"data.totalNum", std::uint64_t{moving.ids.size()}},
                                   std::pair{"data.totalPage", pages}, std::pair{"result.last_page", pages}})
    if (Value* member = find(reply, path); member != nullptr) *member = Value{told};
  return zt_core::json::to_string(reply);
}

// The open orders of `row`'s market read while their list moves as `move` says: the first route of the call (the
// orders on the book) holds a page and one record more, the second (the stops, where there is one) one record.
void check_moving_list(const Row& row, Move move) {
  const List& list = row.open_orders;
  const auto instrument = market_fakes::instrument_of(row.market);
  ASSERT_TRUE(instrument.has_value());
  auto fake = market_fakes::fake_of(row.market);
  ASSERT_NE(fake, nullptr);
  auto rest = market_fakes::connect(*fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();

  auto routes = std::make_shared<std::vector<MovingRoute>>();
  for (const Route& route : list.routes) {
    auto fixture = zt_core::json::from_str<Value>(fake->fixture(route.fixture));
    ASSERT_TRUE(fixture.has_value()) << route.fixture;
    routes->push_back(MovingRoute{route, std::move(*fixture)});
  }
  // The first route holds a page and one record more, of the page its walk asks for; the second one record.
  const auto fill = [](MovingRoute& moving, std::size_t r, std::size_t size) {
    if (moving.page != 0) return;
    moving.page = size;
    const std::size_t count = r == 0 ? size + 1 : 1;
    for (std::size_t i = 0; i < count; ++i) moving.ids.push_back(kFirstId + (r + 1) * kIdStride * kIdStride + i);
  };
  for (std::size_t r = 1; r < routes->size(); ++r) fill((*routes)[r], r, 1);
  const std::uint64_t first_order = kFirstId + kIdStride * kIdStride, moved = first_order + 1;
  constexpr std::uint64_t kNewcomer = kFirstId - 1;
  const std::uint64_t stop = routes->size() > 1 ? routes->back().ids.front() : 0;
  auto first_route = std::make_shared<std::optional<std::size_t>>();
  for (std::size_t r = 0; r < routes->size(); ++r) {
    const Route route = (*routes)[r].route;
    fake->on(std::string{route.method}, std::string{route.path}, [=](const RecordedRequest& request) {
      MovingRoute& moving = (*routes)[r];
      if (!carries_filter(request, route)) return std::string{"{}"};
      if (!*first_route) *first_route = r;
      const auto size = route.pager.size_key.empty() ? std::nullopt : param(request, route.pager.size_key);
      const std::size_t page_size = size ? number(*size) : route.pager.default_size;
      fill(moving, r, page_size);
      const bool second_list_begins = r != **first_route && moving.requests == 0;
      if (move == Move::Trigger && second_list_begins && routes->size() > 1) {
        auto& stops = routes->back().ids;
        std::erase(stops, stop);
        auto& orders = routes->front().ids;
        if (std::find(orders.begin(), orders.end(), stop) == orders.end()) orders.push_back(stop);
      }
      if (r == 0 && moving.requests == 1) {
        if (move != Move::Place && move != Move::Trigger) std::erase(moving.ids, moved);
        if (move == Move::Place || move == Move::FillAndPlace) moving.ids.insert(moving.ids.begin(), kNewcomer);
        if (move == Move::FillAndAppend) moving.ids.push_back(kNewcomer);
        if (move == Move::FillAndTrigger) {
          std::erase(routes->back().ids, stop);
          moving.ids.push_back(stop);
        }
      }
      ++moving.requests;
      return moving_reply(moving, route.pager.page_of(request), page_size);
    });
  }
  const auto extra = list.extra ? list.extra : instrument->extra;
  auto listed = zt_core::block_on((*rest)->unified_get_open_orders(instrument->pair, extra));
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();

  std::multiset<std::string> ids;
  for (const UnifiedGetOrder& order : *listed) ids.insert(order.exchange_order_id.value);
  for (const std::string& id : ids) EXPECT_EQ(ids.count(id), 1u) << "order " << id << " listed twice";
  // Every order open all along is listed, or the list says it may have left it out.
  std::vector<std::uint64_t> open_all_along = {first_order, first_order + 2, first_order + routes->front().page};
  if (move == Move::Place) open_all_along.push_back(moved);
  if (move == Move::Place || move == Move::FillAndPlace || move == Move::FillAndAppend)
    open_all_along.push_back(kNewcomer);  // open at the list's end: not to be told gone either
  for (const std::uint64_t id : open_all_along) {
    SCOPED_TRACE(id);
    const StillOpen open = listed->still_open({.order_id = std::to_string(id)});
    EXPECT_NE(open, StillOpen::No) << "an order open all along was told gone: " << listed->named();
    if (listed->complete()) EXPECT_EQ(open, StillOpen::Yes);
  }
  if (move == Move::Trigger || move == Move::FillAndTrigger) {
    // The stop is listed, under the name the engine gives it (Gate.io's behind its trigger mark), or not known.
    const bool found = std::any_of(ids.begin(), ids.end(),
                                   [&](const std::string& id) { return id.ends_with(std::to_string(stop)); });
    EXPECT_TRUE(found || !listed->complete()) << "a stop that triggered between the two lists is in neither";
  }
}

// A walk by offset or page number sees its list move: a fill before the second page shifts the record at the
// page's edge past the walk, a placement shifts the first page's last record onto the second, and a stop that
// triggers between the stops' list and the orders' is in the second only if the stops are read first. No order
// open all along is told gone, none is listed twice, and a list the walk could not make whole says so. Before,
// every venue below lost the shifted order with the list told complete, listed the repeated one twice, and KuCoin
// futures and Gate.io read the orders before the stops, losing the stop that triggered between. A fill and a
// newcomer between the same two pages leave a told total as it was: KuCoin, walking once where its pages told an
// unchanged total, lost the order shifted past the walk or the newcomer, the list told complete.
TEST(ListsTable, AListThatMovesUnderItsWalkLosesNoOrderAndListsNoneTwice) {
  const std::set<Exchange> by_place = {Exchange::GateIoLinear, Exchange::GateIoInverse, Exchange::GateIoOption,
                                       Exchange::GateIoSpot,   Exchange::KucoinSpot,    Exchange::KucoinLinear,
                                       Exchange::MexcLinear,   Exchange::ZoomexLinear,  Exchange::GmexSpot};
  for (const Row& row : rows()) {
    if (!by_place.contains(row.market)) continue;
    for (const auto& [move, name] :
         {std::pair{Move::Fill, "a fill"}, std::pair{Move::Place, "a placement"},
          std::pair{Move::Trigger, "a stop triggering"}, std::pair{Move::FillAndPlace, "a fill and a placement first"},
          std::pair{Move::FillAndAppend, "a fill and a newcomer last"},
          std::pair{Move::FillAndTrigger, "a fill and a stop triggering last"}}) {
      const bool triggers = move == Move::Trigger || move == Move::FillAndTrigger;
      if (triggers && row.open_orders.routes.size() < 2) continue;
      SCOPED_TRACE(std::string{to_string(row.market)} + ", " + name + " between pages");
      check_moving_list(row, move);
    }
  }
}

}  // namespace
}  // namespace lists_table_test
