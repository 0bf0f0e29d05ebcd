// One order size over every market the factory builds: placed, it reaches the venue in the venue's unit
// (contracts where the venue counts contracts, at a contract value other than 1), and read back from the open
// orders and the positions it is the size the caller placed. A market that drifts from that unit makes every
// figure a strategy sees wrong by the contract value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/market_fakes.hpp"
#include "support/market_streams.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"

namespace units_table_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using market_fakes::Instrument;

using market_fakes::Served;

// A list read back: the route, and the size its first entry holds in the caller's unit.
struct ReadBack {
  // Served to the fake by check before it connects. The method counts as well as the path: KuCoin
  // spot places with POST and lists with GET on the same /api/v1/orders.
  Served route;
  // The reply is a fixed fixture that does not echo the order just placed, so this figure belongs
  // to the fixture and may differ from the row's placed size: Bybit spot places 0.01 and reads
  // back 0.001234.
  double quantity = 0.0;
};

// Rows are filled by position, not by name, so the order of these members is part of the table.
// The last two have defaults, which lets a row stop after its positions; a member added in the
// middle would shift the values of the rows below.
struct Row {
  Exchange market;
  double quantity;  // what the caller places
  // Its path is also an expectation: check compares it with the path of the last request the
  // placement sent.
  Served place;
  std::string_view field;  // where the venue reads the size: a JSON member or a query parameter
  // Compared exactly, so the client has to land on the venue's figure itself. For the OKX option,
  // 0.3 at 0.1 per contract must go out as 3, while a bare double division 0.3 / 0.1 gives
  // 2.9999999999999996 and would not match.
  double sent;             // the size in the venue's unit
  ReadBack open_orders;
  std::optional<ReadBack> positions;  // none: the market holds or serves no positions over REST
  // Sent as the limit price and not checked. The OKX and Gate.io options and MEXC spot set one of
  // their own in place of the default.
  double price = 30000.0;
  // Because such requests come ahead of the order, check takes the last request sent as the order
  // and not the first.
  std::vector<Served> also = {};  // what else the placement asks first
};

// Contract values of the instrument fixtures: OKX BTC-USDT-SWAP 0.01, BTC-USD-SWAP 100 (USD), the BTC option 1
// with a multiplier of 0.1; Gate.io BTC_USDT 0.0001, its option 0.01; KuCoin XBTUSDTM 0.001; MEXC BTC_USDT
// 0.0001; BitMart BTCUSDT 0.001. The other markets count the base asset, or USD contracts as their size.
const std::vector<Row>& rows() {
  // Built once, on the first call, and handed out by reference. Where two markets share a fixture,
  // the same raw count has to come back in two units: the KuCoin futures order list gives 0.02 for
  // the linear market (20 contracts of 0.001 BTC) and 20 for the inverse one, and BitMart's
  // position gives 0.899 and 899. An edit to a shared fixture therefore touches more than one row.
  static const std::vector<Row> kRows = {
      {Exchange::BybitLinear, 0.1, {"POST", "/v5/order/create", "http_post_order_create.json"},
       "qty", 0.1, {{"GET", "/v5/order/realtime", "http_get_order_realtime.json"}, 0.1},
       ReadBack{{"GET", "/v5/position/list", "http_get_position_list_linear.json"}, 0.015}},
      {Exchange::BybitInverse, 100, {"POST", "/v5/order/create", "http_post_order_create.json"},
       "qty", 100, {{"GET", "/v5/order/realtime", "http_get_order_realtime_inverse.json"}, 100},
       ReadBack{{"GET", "/v5/position/list", "http_get_position_list.json"}, 300}},
      {Exchange::BybitSpot, 0.01,
       {"POST", "/v5/order/create", "http_post_order_create_spot.json"}, "qty", 0.01,
       {{"GET", "/v5/order/realtime", "http_get_order_realtime_spot.json"}, 0.001234}, std::nullopt},
      {Exchange::BybitSpotMargin, 0.01,
       {"POST", "/v5/order/create", "http_post_order_create_spot.json"}, "qty", 0.01,
       {{"GET", "/v5/order/realtime", "http_get_order_realtime_spot.json"}, 0.001234}, std::nullopt},
      {Exchange::BybitOption, 0.5, {"POST", "/v5/order/create", "http_post_order_create.json"},
       "qty", 0.5, {{"GET", "/v5/order/realtime", "http_get_order_realtime.json"}, 0.1},
       ReadBack{{"GET", "/v5/position/list", "http_get_position_list_option.json"}, 0.5}},
      // The trader's filled openings are a BTCUSDT long and an ETHUSDT short: a buy of BTCUSDT offsets neither,
      // and the whole size is placed.
      {Exchange::BybitCopyTrade, 1.25,
       {"POST", "/contract/v3/private/copytrading/order/create", "http_post_copytrading_order_create_copy_trade.json"},
       "qty", 1.25,
       {{"GET", "/contract/v3/private/copytrading/order/list", "http_get_copytrading_order_list_copy_trade.json"}, 0.5},
       ReadBack{{"GET", "/contract/v3/private/copytrading/position/list",
                 "http_get_copytrading_position_list_copy_trade.json"},
                0.5}},
      {Exchange::OkxLinear, 0.02, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"},
       "sz", 2, {{"GET", "/api/v5/trade/orders-pending", "http_get_trade_orders_pending.json"}, 0.02}, std::nullopt},
      {Exchange::OkxInverse, 300, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"},
       "sz", 3, {{"GET", "/api/v5/trade/orders-pending", "http_get_trade_orders_pending_inverse.json"}, 300},
       std::nullopt},
      {Exchange::OkxOption, 0.3, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"},
       "sz", 3, {{"GET", "/api/v5/trade/orders-pending", "http_get_trade_orders_pending_option.json"}, 0.3},
       std::nullopt, 0.0125},
      {Exchange::OkxSpot, 0.5, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"},
       "sz", 0.5, {{"GET", "/api/v5/trade/orders-pending", "http_get_trade_orders_pending_spot.json"}, 0.5},
       std::nullopt},
      {Exchange::OkxSpotMargin, 0.5,
       {"POST", "/api/v5/trade/order", "http_post_trade_order.json"}, "sz", 0.5,
       {{"GET", "/api/v5/trade/orders-pending", "http_get_trade_orders_pending_spot.json"}, 0.5}, std::nullopt},
      {Exchange::GateIoLinear, 0.01,
       {"POST", "/api/v4/futures/usdt/orders", "http_post_api_v4_futures_usdt_orders_filled.json"}, "size", 100,
       {{"GET", "/api/v4/futures/usdt/orders", "http_get_api_v4_futures_usdt_orders_recorded.json"}, 0.01},
       ReadBack{{"GET", "/api/v4/futures/usdt/positions", "http_get_api_v4_futures_usdt_positions.json"}, 0.002}},
      {Exchange::GateIoInverse, 3,
       {"POST", "/api/v4/futures/btc/orders", "http_post_api_v4_futures_btc_orders.json"}, "size", 3,
       {{"GET", "/api/v4/futures/btc/orders", "http_get_api_v4_futures_btc_orders.json"}, 3}, std::nullopt},
      {Exchange::GateIoOption, 0.04,
       {"POST", "/api/v4/options/orders", "http_post_api_v4_options_orders.json"}, "size", 4,
       {{"GET", "/api/v4/options/orders", "http_get_api_v4_options_orders.json"}, 0.04},
       ReadBack{{"GET", "/api/v4/options/positions", "http_get_api_v4_options_positions.json"}, 0.02},
       2361.2},
      {Exchange::GateIoSpot, 0.01,
       {"POST", "/api/v4/spot/orders", "http_post_api_v4_spot_orders.json"}, "amount", 0.01,
       {{"GET", "/api/v4/spot/orders", "http_get_api_v4_spot_orders.json"}, 0.012}, std::nullopt},
      {Exchange::GateIoSpotMargin, 0.01,
       {"POST", "/api/v4/spot/orders", "http_post_api_v4_spot_orders.json"}, "amount", 0.01,
       {{"GET", "/api/v4/spot/orders", "http_get_api_v4_spot_orders.json"}, 0.012}, std::nullopt},
      {Exchange::KucoinSpot, 2, {"POST", "/api/v1/orders", "http_post_api_v1_orders.json"},
       "size", 2, {{"GET", "/api/v1/orders", "http_get_api_v1_orders.json"}, 2}, std::nullopt},
      {Exchange::KucoinSpotMargin, 2,
       {"POST", "/api/v1/margin/order", "http_post_api_v1_margin_order.json"}, "size", 2,
       {{"GET", "/api/v1/orders", "http_get_api_v1_orders.json"}, 2}, std::nullopt},
      {Exchange::KucoinLinear, 0.02,
       {"POST", "/api/v1/orders", "http_post_api_v1_orders_futures.json"}, "size", 20,
       {{"GET", "/api/v1/orders", "http_get_api_v1_orders_futures.json"}, 0.02}, std::nullopt},
      {Exchange::KucoinInverse, 3,
       {"POST", "/api/v1/orders", "http_post_api_v1_orders_futures.json"}, "size", 3,
       {{"GET", "/api/v1/orders", "http_get_api_v1_orders_futures.json"}, 20}, std::nullopt},
      {Exchange::BinanceLinear, 0.01,
       {"POST", "/fapi/v1/order", "http_post_fapi_v1_order_linear.json"}, "quantity", 0.01,
       {{"GET", "/fapi/v1/openOrders", "http_get_fapi_v1_openOrders_linear.json"}, 0.4},
       ReadBack{{"GET", "/fapi/v2/positionRisk", "http_get_fapi_v2_positionRisk.json"}, 0.01}},
      {Exchange::BinanceInverse, 3,
       {"POST", "/dapi/v1/order", "http_post_dapi_v1_order_inverse.json"}, "quantity", 3,
       {{"GET", "/dapi/v1/openOrders", "http_get_dapi_v1_openOrders_inverse.json"}, 5},
       ReadBack{{"GET", "/dapi/v1/positionRisk", "http_get_dapi_v1_positionRisk_inverse.json"}, 3}},
      {Exchange::BinanceOption, 1.23,
       {"POST", "/eapi/v1/order", "http_post_eapi_v1_order_option.json"}, "quantity", 1.23,
       {{"GET", "/eapi/v1/openOrders", "http_get_eapi_v1_openOrders_option.json"}, 1.23},
       ReadBack{{"GET", "/eapi/v1/position", "http_get_eapi_v1_position_option.json"}, 3}},
      {Exchange::BinanceSpot, 0.001, {"POST", "/api/v3/order", "http_post_api_v3_order_spot.json"},
       "quantity", 0.001, {{"GET", "/api/v3/openOrders", "http_get_api_v3_openOrders_spot.json"}, 1}, std::nullopt},
      {Exchange::BinanceSpotMargin, 0.001,
       {"POST", "/sapi/v1/margin/order", "http_post_sapi_v1_margin_order_spot_margin.json"}, "quantity", 0.001,
       {{"GET", "/sapi/v1/margin/openOrders", "http_get_sapi_v1_margin_openOrders_spot_margin.json"}, 0.3},
       std::nullopt},
      {Exchange::MexcLinear, 0.0003,
       {"POST", "/api/v1/private/order/submit", "http_post_api_v1_private_order_submit_mexc.json"}, "vol", 3,
       {{"GET", "/api/v1/private/order/list/open_orders/BTC_USDT",
         "http_get_api_v1_private_order_list_open_orders_mexc.json"},
        0.0003},
       ReadBack{{"GET", "/api/v1/private/position/open_positions",
                 "http_get_api_v1_private_position_open_positions_mexc.json"},
                0.01}},
      {Exchange::MexcInverse, 3,
       {"POST", "/api/v1/private/order/submit", "http_post_api_v1_private_order_submit_mexc.json"}, "vol", 3,
       {{"GET", "/api/v1/private/order/list/open_orders/BTC_USD",
         "http_get_api_v1_private_order_list_open_orders_mexc.json"},
        3},
       ReadBack{{"GET", "/api/v1/private/position/open_positions",
                 "http_get_api_v1_private_position_open_positions_mexc.json"},
                1}},
      {Exchange::MexcSpot, 1.5, {"POST", "/api/v3/order", "http_post_api_v3_order_mexc_spot.json"},
       "quantity", 1.5, {{"GET", "/api/v3/openOrders", "http_get_api_v3_openOrders_mexc_spot.json"}, 1.5},
       std::nullopt, 2},
      {Exchange::BitmartLinear, 7.216,
       {"POST", "/contract/private/submit-order", "http_post_contract_private_submit_order_bitmart.json"}, "size", 7216,
       {{"GET", "/contract/private/get-open-orders", "http_get_contract_private_get_open_orders_bitmart.json"}, 7.216},
       ReadBack{{"GET", "/contract/private/position", "http_get_contract_private_position_bitmart.json"}, 0.899}},
      {Exchange::BitmartInverse, 7,
       {"POST", "/contract/private/submit-order", "http_post_contract_private_submit_order_bitmart.json"}, "size", 7,
       {{"GET", "/contract/private/get-open-orders", "http_get_contract_private_get_open_orders_bitmart.json"}, 7216},
       ReadBack{{"GET", "/contract/private/position", "http_get_contract_private_position_bitmart.json"}, 899}},
      {Exchange::BitmartSpot, 0.1,
       {"POST", "/spot/v2/submit_order", "http_post_spot_v2_submit_order_bitmart.json"}, "size", 0.1,
       {{"POST", "/spot/v4/query/open-orders", "http_post_spot_v4_query_open_orders_bitmart.json"}, 0.1}, std::nullopt},
      {Exchange::ZoomexLinear, 0.01,
       {"POST", "/private/v1/order/create/usdt", "http_post_private_v1_order_create_usdt.json"}, "qty", 0.01,
       {{"GET", "/private/v1/order/list/usdt", "http_get_private_v1_order_list_usdt.json"}, 0.01}, std::nullopt},
      {Exchange::ZoomexInverse, 1,
       {"POST", "/private/v1/order/create/inverse", "http_post_private_v1_order_create_inverse.json"}, "qty", 1,
       {{"GET", "/private/v1/order/list/inverse", "http_get_private_v1_order_list_inverse.json"}, 1}, std::nullopt},
      {Exchange::ParadigmFutureSpreadDashboard, 1.5,
       {"POST", "/v1/fs/orders", "http_post_v1_fs_orders.json"}, "amount_decimal", 1.5,
       {{"GET", "/v1/fs/orders", "http_get_v1_fs_orders.json"}, 1.5}, std::nullopt},
      {Exchange::GmexSpot, 0.25,
       {"POST", "/api/open/exchange/storeEntrust", "http_post_api_open_exchange_storeEntrust.json"}, "amount", 0.25,
       {{"GET", "/api/open/exchange/getCurrentEntrust", "http_get_api_open_exchange_getCurrentEntrust.json"}, 0.25},
       std::nullopt},
  };
  return kRows;
}

// Copies the row's size unconverted, so that a contract count seen at the venue can only come from
// the client's own conversion.
OrderRequest order_of(const Row& row, const Instrument& instrument) {
  OrderRequest request;
  request.currency_pair = instrument.pair;
  // A buy keeps the sent size positive, as the table lists it. Gate.io futures and options orders
  // carry the side in the sign of "size", so a sell there would send -100 where the row expects
  // 100.
  request.side = OrderSide::Buy;
  // A limit order is sized in the same unit on either side. Some spot venues read the size of a
  // market buy in the quote currency, which would not match the base sizes of the spot rows.
  request.order_type = OrderType::limit();
  request.quantity = row.quantity;
  request.price = row.price;
  // The same extra parameters go with the open orders and positions calls in check, so that the
  // placement and both read-backs are asked with the same settings.
  request.extra_params = instrument.extra;
  return request;
}

// Serves the row's routes, connects, places the order and inspects the request that went out, then
// reads the open orders and, where the row has them, the positions. The function returns void
// because the ASSERT macros leave it with a plain return; a failed one ends this row's check and
// not the program.
void check(const Row& row, const Instrument& instrument) {
  auto fake = market_fakes::fake_of(row.market);
  ASSERT_NE(fake, nullptr) << "no fake serves " << to_string(row.market);
  const auto serve = [&](const Served& route) {
    fake->serve(route);
  };
  // The routes are registered before the client connects, so that no call below can arrive ahead
  // of its answer.
  serve(row.place);
  serve(row.open_orders.route);
  if (row.positions) serve(row.positions->route);
  for (const Served& route : row.also) serve(route);
  auto rest = market_fakes::connect(*fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  // Marks where the placement starts in the fake's request log. Whatever connecting has already
  // asked is left out of the checks on the order.
  const std::size_t before = fake->requests().size();

  auto placed = zt_core::block_on((*rest)->unified_create_order(order_of(row, instrument)));
  // Not an ASSERT: when the client rejects the reply, the request it sent is still inspected
  // below, which tells a wrong size from a reply that did not read.
  EXPECT_TRUE(placed.has_value()) << placed.error().to_string();
  const auto sent = fake->requests_after(before);
  // Has to stop here, since back() on an empty list is undefined.
  ASSERT_FALSE(sent.empty()) << "the order never reached the venue";
  // The order must be the last request of the placement. A client that asked anything further
  // after placing, on another path, would fail here even with the right size.
  EXPECT_EQ(sent.back().path, row.place.path);
  // The field may sit in the JSON body or in the query, which is why a failure prints both the
  // target and the body.
  EXPECT_EQ(market_fakes::number_sent(sent.back(), row.field), row.sent)
      << sent.back().target << " " << sent.back().body;

  auto orders = zt_core::block_on((*rest)->unified_get_open_orders(instrument.pair, instrument.extra));
  ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
  // Guards front() below: an order the client left out of the list would otherwise turn into a
  // read of an empty list.
  ASSERT_FALSE(orders->read().empty());
  // Exact as well: three option contracts at 0.1 must read as 0.3, and the bare double product 3 *
  // 0.1 is 0.30000000000000004, which is not equal to it.
  EXPECT_EQ(orders->front().quantity, row.open_orders.quantity) << "open orders";

  // No positions route was served for such a row, so asking for them would test nothing but the
  // fake's answer to an unknown route.
  if (!row.positions) return;
  // Asked without a pair, so the first position the client delivers for the whole account is the
  // one compared, and it need not be in the instrument the order was placed on.
  auto positions = zt_core::block_on((*rest)->unified_get_open_positions(std::nullopt, instrument.extra));
  ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
  ASSERT_FALSE(positions->read().empty());
  // The sign is dropped, so a short passes with the size of a long: the table fixes the unit and
  // leaves the direction unchecked.
  EXPECT_EQ(std::abs(positions->front().quantity), row.positions->quantity) << "positions";
}

// The runner hands check a row together with its market's instrument; check has no other input, so
// a market's expectations are changed in the table and not here.
TEST(UnitsTable, EveryMarketPlacesAndReadsBackInTheCallersUnit) {
  market_fakes::for_each_row("units", rows(), check);
}

// A position pushed on the market's private stream, in the caller's unit like the REST positions above.
struct StreamRow {
  Exchange market;
  // Loaded through the market's stream fake, then edited by pushed before it is sent.
  std::string_view fixture;
  // The pairs are applied one after another to the whole text, so a later pair also sees what an
  // earlier one wrote. A text the fixture does not hold, down to its spacing, changes nothing and
  // raises no error.
  std::vector<std::pair<std::string_view, std::string_view>> replaced;  // every occurrence, in order
  double quantity;  // of the first position with a size
};

// Streams no reusable fake serves yet: their venue tests drive them on fakes of their own.
const std::map<Exchange, std::string_view> kUnfakedStreams = {
    {Exchange::BinanceLinear, "the Binance futures stream fake lives inside its own test"},
    {Exchange::BinanceInverse, "the Binance futures stream fake lives inside its own test"},
    {Exchange::BinanceOption, "the Binance option stream fake lives inside its own test"},
    {Exchange::ParadigmFutureSpreadDashboard, "the Paradigm stream fake lives inside its own test"},
};

const std::vector<StreamRow>& stream_rows() {
  // Some edits exist to tell two figures apart. In the OKX option row the free amount becomes 1
  // while the position stays at 4, so a reader that took the free amount would report 0.1 instead
  // of 0.4. The pattern for a zero size includes the closing quote, so it matches "0" and leaves
  // "0.5" alone.
  static const std::vector<StreamRow> kRows = {
      // The fixture's records become one position of 0.5 in one of the stream fake's instruments.
      {Exchange::BybitLinear, "ws_position.json", {{"ETHUSDT", "BTCUSDT"}}, 0.5},
      {Exchange::BybitInverse, "ws_position.json",
       {{"\"linear\"", "\"inverse\""},
        {"ETHUSDT", "BTCUSD"},
        {"BTCUSDT", "BTCUSD"},
        {"\"size\": \"0\"", "\"size\": \"0.5\""}},
       0.5},
      {Exchange::BybitOption, "ws_position.json",
       {{"\"linear\"", "\"option\""},
        {"ETHUSDT", "ETH-3JAN23-1250-P"},
        {"BTCUSDT", "ETH-3JAN23-1250-P"},
        {"\"size\": \"0\"", "\"size\": \"0.5\""}},
       0.5},
      // 3 contracts of 0.01 BTC; 3 of 100 USD; 4 options of 1 BTC at a multiplier of 0.1, of which 1 is free.
      {Exchange::OkxLinear, "ws_positions_swap.json", {}, 0.03},
      {Exchange::OkxInverse, "ws_positions_swap.json", {{"BTC-USDT-SWAP", "BTC-USD-SWAP"}}, 300},
      {Exchange::OkxOption, "ws_positions_option.json", {{"\"availPos\": \"-4\"", "\"availPos\": \"-1\""}}, 0.4},
      // 30 contracts of 0.0001 BTC; 3 of 1 USD; 3 options of 0.01 BTC.
      {Exchange::GateIoLinear, "ws_futures_usdt_positions.json", {}, 0.003},
      {Exchange::GateIoInverse, "ws_futures_btc_positions.json", {}, 3},
      {Exchange::GateIoOption, "ws_options_positions.json", {}, 0.03},
      // 20 contracts of 0.001 BTC; 20 of 1 USD.
      {Exchange::KucoinLinear, "ws_contract_position_change.json", {}, 0.02},
      {Exchange::KucoinInverse, "ws_contract_position_change.json", {{"XBTUSDTM", "XBTUSDM"}}, 20},
  };
  return kRows;
}

// Turns the recorded fixture into the frame this row needs, editing a local string so that other
// rows can start from the same fixture.
std::string pushed(const market_streams::StreamFake& stream, const StreamRow& row) {
  std::string text = stream.fixture(row.fixture);
  // The search resumes after the inserted text, so a replacement that contains its own pattern is
  // not replaced again and the loop ends. A pattern must not be empty: it would match at every
  // position and the loop would never finish.
  for (const auto& [from, to] : row.replaced)
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

// Opens the position listener against the market's stream fake, pushes one edited frame and
// compares the first position in it that has a size. The steps depend on their order: the listener
// must be listening before the frame goes out.
void check_stream(const StreamRow& row) {
  using namespace std::chrono_literals;
  namespace ws = zt_core::client::ws::models;
  auto stream = market_streams::stream_of(row.market);
  ASSERT_NE(stream, nullptr) << "no stream fake serves " << to_string(row.market);
  // The market itself is not passed. The credentials are the only argument taken from the fake, so
  // they have to lead the client to the right market and to the fake's address.
  auto listener = zt_core::block_on(zt_exchanges::client::Client::unified_position_listener(
      stream->credentials, std::nullopt, ws::SubscriptionSettings{ws::Retries::of(1), 20ms, 2s},
      ws::ReconnectOptions{}, ws::HeartbeatSettings{ws::Retries::of(0)}, zt_core::cache::make_shared_cache(100)));
  ASSERT_TRUE(listener.has_value()) << listener.error().to_string();
  auto positions = zt_core::block_on((*listener)->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  // Sent only after listen_unified_positions has returned, so the receiver exists by the time the
  // frame can arrive.
  ASSERT_TRUE(stream->ws->send(1, zt_testing::WsStep::text(pushed(*stream, row))));
  // The time limit turns a frame the listener dropped into a failure after 5 seconds instead of a
  // test that hangs.
  auto item = zt_core::block_on(zt_core::with_timeout(5s, positions->recv()));
  // Two layers are unwrapped, the one of with_timeout and the one of recv; both must hold before
  // **item may be read as the list of positions.
  ASSERT_TRUE(item && *item) << "no position arrived";
  // A push may also carry records of size zero, as Bybit's fixture does, so the first entry is not
  // necessarily the one to compare.
  const auto sized = std::find_if((**item).begin(), (**item).end(), [](const UnifiedPosition& p) {
    return p.quantity != 0.0;
  });
  // Guards the dereference below: with nothing but zero sizes the search ends at end().
  ASSERT_TRUE(sized != (**item).end()) << "no position with a size arrived";
  // Unlike the REST checks, this allows a difference of four units in the last place, enough for
  // the rounding of a count times a contract value but far too little for a wrong contract value.
  // The sign is again left out.
  EXPECT_DOUBLE_EQ(std::abs(sized->quantity), row.quantity);
}

// Walks the list of markets and not the table, so that a market which serves positions but has
// neither a row nor an entry in kUnfakedStreams fails instead of going unnoticed.
TEST(UnitsTable, EveryPositionStreamReportsTheCallersUnit) {
  for (Exchange market : all_exchanges()) {
    if (!zt_exchanges::client::Client::serves_positions(market)) continue;
    // Names the market in failures raised inside check_stream too, where most messages do not
    // mention it.
    SCOPED_TRACE(to_string(market));
    const auto& all = stream_rows();
    // Takes the first match, so a second row for the same market would never run.
    const auto row = std::find_if(all.begin(), all.end(), [&](const StreamRow& r) { return r.market == market; });
    // An ASSERT would return from the test and leave the remaining markets unchecked. A market
    // listed in kUnfakedStreams passes here without a check of its own; if it also has a row, the
    // row is run.
    EXPECT_TRUE(row != all.end() || kUnfakedStreams.contains(market))
        << "the stream table has no row for " << to_string(market);
    if (row == all.end()) continue;
    // A failed ASSERT in there returns only from check_stream, so the loop goes on to the next
    // market.
    check_stream(*row);
  }
}

}  // namespace
}  // namespace units_table_test
