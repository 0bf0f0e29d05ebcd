// A position of size 0 over every market that reads positions, over REST and on its private stream alike: it
// reads Closed, whatever side or mode the venue still names for it (a hedge side Gate.io, Bybit and OKX keep
// listed at 0, a one-way record whose side the venue has not cleared). A strategy that finds an empty position
// long or short would close or hedge a position it does not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/market_fakes.hpp"
#include "support/market_streams.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"

namespace empty_positions_table_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using market_fakes::Instrument;
using market_fakes::Served;
using Replacements = std::vector<std::pair<std::string_view, std::string_view>>;

// The venue's reply or push with `replaced` applied: each pair's every occurrence, in order.
std::string edited(std::string text, const Replacements& replaced) {
  // Pairs run one after another on the same text, so a later pair searches what the earlier ones
  // wrote. With ETHUSDT to BTCUSDT first, a following pair that looks for BTCUSDT would also match
  // the names just moved.
  for (const auto& [from, to] : replaced) {
    std::size_t at = text.find(from);
    // A text the fixture lacks would leave the reply unedited and the case would test the wrong
    // thing, so it counts as a failure. It is EXPECT and not ASSERT because a fatal assertion
    // can't be used in a function that returns a value.
    EXPECT_NE(at, std::string::npos) << "the fixture holds no " << from;
    // The search resumes after the inserted text, so a replacement that contains its own search
    // text can't loop for ever. Matching is plain text, not JSON: a number given without its
    // delimiter also matches the start of a longer one, which is why the holdVol edits carry their
    // comma: "1," does not match "12,".
    for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  }
  return text;
}

// Every position read with no size is Closed, and there is at least one.
void expect_empty_ones_closed(const std::vector<UnifiedPosition>& positions) {
  // Counts the positions of size 0, so that a list without one can't pass by having nothing to
  // check.
  std::size_t empty = 0;
  for (const UnifiedPosition& position : positions) {
    // The exact comparison is sound because a size written as 0 parses to exactly 0.0, and -0.0
    // compares equal to it too. Records of another size may share the fixture and are left
    // unjudged.
    if (position.quantity != 0.0) continue;
    ++empty;
    // Non-fatal, so one run reports each empty position that reads wrong, by symbol and side.
    EXPECT_EQ(position.position_side, PositionSide::Closed)
        << position.symbol.to_string() << " reads " << to_string(position.position_side);
  }
  // A reader that drops empty positions from its list fails here, even though it names no wrong
  // side: the record has to arrive, and arrive as Closed.
  EXPECT_GT(empty, 0U) << "no position of size 0 was read";
}

// One reading of a position list: the venue's reply with its sizes set to 0, in one of the venue's modes.
struct Variant {
  // Names the case in a failure's trace and has no effect on the edits. Like the texts in the
  // pairs, it is a view that owns nothing, so it must point at something lasting, such as the
  // literals used in the tables.
  std::string_view mode;
  Replacements replaced;
};

// Ties a market to the route its fake must answer and to the edits tried on that answer. A row
// with a route needs at least one variant; a row without one leaves the list empty and takes the
// other branch of check_rest.
struct RestRow {
  Exchange market;
  std::optional<Served> route;  // none: the market reads no positions over REST
  std::vector<Variant> variants = {};
};

const std::vector<RestRow>& rest_rows() {
  // The searched texts include the JSON quotes, so an edit settles the value's type as well as its
  // size: "size": -20 becomes the number 0 in one Gate.io variant and the text "0" in another, and
  // the reader must take both. Built once, on the first call, and alive until the program ends, so
  // the returned reference stays valid.
  static const std::vector<RestRow> kRows = {
      {Exchange::BybitLinear,
       Served{"GET", "/v5/position/list", "http_get_position_list_linear.json"},
       {{"one-way, side Buy", {{"\"size\": \"0.015\"", "\"size\": \"0\""}}},
        {"hedge long", {{"\"size\": \"0.015\"", "\"size\": \"0\""}, {"\"positionIdx\": 0", "\"positionIdx\": 1"}}}}},
      {Exchange::BybitInverse,
       Served{"GET", "/v5/position/list", "http_get_position_list.json"},
       {{"one-way, side Sell", {{"\"size\": \"300\"", "\"size\": \"0\""}}},
        {"hedge short", {{"\"size\": \"300\"", "\"size\": \"0\""}, {"\"positionIdx\": 0", "\"positionIdx\": 2"}}}}},
      {Exchange::BybitOption,
       Served{"GET", "/v5/position/list", "http_get_position_list_option.json"},
       {{"side Buy", {{"\"size\": \"0.5\"", "\"size\": \"0\""}}}}},
      {Exchange::BybitCopyTrade,
       Served{"GET", "/contract/v3/private/copytrading/position/list",
              "http_get_copytrading_position_list_copy_trade.json"},
       {{"one-way and hedge", {{"\"size\": \"0.5\"", "\"size\": \"0\""}, {"\"size\": \"0.25\"", "\"size\": \"0\""}}}}},
      {Exchange::BybitSpot, std::nullopt},
      {Exchange::BybitSpotMargin, std::nullopt},
      {Exchange::OkxLinear, std::nullopt},
      {Exchange::OkxInverse, std::nullopt},
      {Exchange::OkxOption, std::nullopt},
      {Exchange::OkxSpot, std::nullopt},
      {Exchange::OkxSpotMargin, std::nullopt},
      {Exchange::GateIoLinear,
       Served{"GET", "/api/v4/futures/usdt/positions", "http_get_api_v4_futures_usdt_positions.json"},
       {{"single, as a number", {{"\"size\": -20", "\"size\": 0"}}},
        {"single, as text", {{"\"size\": -20", "\"size\": \"0\""}}},
        {"dual_short", {{"\"size\": -20", "\"size\": 0"}, {"\"mode\": \"single\"", "\"mode\": \"dual_short\""}}},
        {"dual_long", {{"\"size\": -20", "\"size\": \"0\""}, {"\"mode\": \"single\"", "\"mode\": \"dual_long\""}}}}},
      {Exchange::GateIoInverse, std::nullopt},
      {Exchange::GateIoOption,
       Served{"GET", "/api/v4/options/positions", "http_get_api_v4_options_positions.json"},
       {{"as a number", {{"\"size\": -2", "\"size\": 0"}}}, {"as text", {{"\"size\": -2", "\"size\": \"0\""}}}}},
      {Exchange::GateIoSpot, std::nullopt},
      {Exchange::GateIoSpotMargin, std::nullopt},
      {Exchange::KucoinSpot, std::nullopt},
      {Exchange::KucoinSpotMargin, std::nullopt},
      {Exchange::KucoinLinear, std::nullopt},
      {Exchange::KucoinInverse, std::nullopt},
      {Exchange::BinanceLinear,
       Served{"GET", "/fapi/v2/positionRisk", "http_get_fapi_v2_positionRisk.json"},
       {{"one-way and hedge", {{"\"positionAmt\": \"-0.010\"", "\"positionAmt\": \"0\""},
                               {"\"positionAmt\": \"0.5\"", "\"positionAmt\": \"0\""}}}}},
      {Exchange::BinanceInverse,
       Served{"GET", "/dapi/v1/positionRisk", "http_get_dapi_v1_positionRisk_inverse.json"},
       {{"one-way", {{"\"positionAmt\": \"-3\"", "\"positionAmt\": \"0\""}}},
        {"hedge short", {{"\"positionAmt\": \"-3\"", "\"positionAmt\": \"0\""},
                         {"\"positionSide\": \"BOTH\"", "\"positionSide\": \"SHORT\""}}}}},
      {Exchange::BinanceOption,
       Served{"GET", "/eapi/v1/position", "http_get_eapi_v1_position_option.json"},
       {{"side SHORT", {{"\"quantity\": \"-3\"", "\"quantity\": \"0\""}}}}},
      {Exchange::BinanceSpot, std::nullopt},
      {Exchange::BinanceSpotMargin, std::nullopt},
      {Exchange::MexcLinear,
       Served{"GET", "/api/v1/private/position/open_positions",
              "http_get_api_v1_private_position_open_positions_mexc.json"},
       {{"long", {{"\"holdVol\": 1,", "\"holdVol\": 0,"}}}}},
      {Exchange::MexcInverse,
       Served{"GET", "/api/v1/private/position/open_positions",
              "http_get_api_v1_private_position_open_positions_mexc.json"},
       {{"long", {{"\"holdVol\": 1,", "\"holdVol\": 0,"}}}}},
      {Exchange::MexcSpot, std::nullopt},
      {Exchange::BitmartLinear,
       Served{"GET", "/contract/private/position", "http_get_contract_private_position_bitmart.json"},
       {{"short", {{"\"current_amount\": \"899\"", "\"current_amount\": \"0\""}}}}},
      {Exchange::BitmartInverse,
       Served{"GET", "/contract/private/position", "http_get_contract_private_position_bitmart.json"},
       {{"short", {{"\"current_amount\": \"899\"", "\"current_amount\": \"0\""}}}}},
      {Exchange::BitmartSpot, std::nullopt},
      {Exchange::ZoomexLinear, std::nullopt},
      {Exchange::ZoomexInverse, std::nullopt},
      {Exchange::ParadigmFutureSpreadDashboard, std::nullopt},
      {Exchange::GmexSpot, std::nullopt},
  };
  return kRows;
}

void check_rest(const RestRow& row, const Instrument& instrument) {
  // With no route the check is turned round: the call has to fail. A reader that starts to succeed
  // breaks the row, which forces a route and variants to be written for it.
  if (!row.route) {
    // A market that gains a position reader gains a row here.
    auto fake = market_fakes::fake_of(row.market);
    ASSERT_NE(fake, nullptr) << "no fake serves " << to_string(row.market);
    auto rest = market_fakes::connect(*fake);
    ASSERT_TRUE(rest.has_value()) << rest.error().message();
    auto positions = zt_core::block_on((*rest)->unified_get_open_positions(std::nullopt, instrument.extra));
    EXPECT_FALSE(positions.has_value()) << "the market reads positions: give it a row";
    // Needed because row.route is empty here, and the code below dereferences it.
    return;
  }
  // An empty list would skip the loop and pass without having read anything.
  ASSERT_FALSE(row.variants.empty());
  for (const Variant& variant : row.variants) {
    SCOPED_TRACE(variant.mode);
    // A new fake for each variant, so an edited reply served for one mode can't answer the request
    // of the next.
    auto fake = market_fakes::fake_of(row.market);
    ASSERT_NE(fake, nullptr) << "no fake serves " << to_string(row.market);
    // The edited reply is in place before the client connects and asks for it. The size and the
    // mode change together in that one body, as in Gate.io's dual_short case, where -20 becomes 0
    // and "single" becomes "dual_short".
    fake->serve(std::string{row.route->method}, std::string{row.route->path},
                edited(fake->fixture(row.route->fixture), variant.replaced));
    auto rest = market_fakes::connect(*fake);
    ASSERT_TRUE(rest.has_value()) << rest.error().message();
    auto positions = zt_core::block_on((*rest)->unified_get_open_positions(std::nullopt, instrument.extra));
    // Must hold before the list is read below: a failed call has no positions to give.
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    expect_empty_ones_closed(positions->read());
  }
}

TEST(EmptyPositionsTable, EveryRestReaderReadsSizeZeroClosed) {
  market_fakes::for_each_row("empty positions", rest_rows(), check_rest);
}

// Unlike a REST row it has no optional part: a market whose stream can't be driven here is left
// out of the table and named in kUnfakedStreams with the reason.
struct StreamRow {
  Exchange market;
  std::string_view fixture;
  std::vector<Variant> variants;
};

// Streams no reusable fake serves: their venue tests drive them on fakes of their own. Binance's futures stream
// reads its positions with the REST reader above.
const std::map<Exchange, std::string_view> kUnfakedStreams = {
    {Exchange::BinanceLinear, "the Binance futures stream reads the REST position list"},
    {Exchange::BinanceInverse, "the Binance futures stream reads the REST position list"},
    {Exchange::BinanceOption, "the Binance option stream fake lives inside its own test"},
    {Exchange::ParadigmFutureSpreadDashboard, "the Paradigm stream reports closed positions only"},
};

const std::vector<StreamRow>& stream_rows() {
  // Where a fixture shows another market's instrument, the edits also rename the symbol and, for
  // Bybit, the category. For KuCoin inverse, XBTUSDTM becomes XBTUSDM and currentQty goes from -20
  // to 0, so one recorded push serves both KuCoin futures markets.
  static const std::vector<StreamRow> kRows = {
      // The fixture's second record, hedge short on ETHUSDT, moved to one of the stream fake's instruments.
      {Exchange::BybitLinear, "ws_position.json",
       {{"hedge short", {{"ETHUSDT", "BTCUSDT"}, {"\"size\": \"0.5\"", "\"size\": \"0\""}}},
        {"one-way",
         {{"ETHUSDT", "BTCUSDT"}, {"\"size\": \"0.5\"", "\"size\": \"0\""}, {"\"positionIdx\": 1", "\"positionIdx\": 0"}}}}},
      // The first record, the one of the market's category, hedge long with its side still named.
      {Exchange::BybitInverse, "ws_position.json",
       {{"hedge long", {{"\"linear\"", "\"inverse\""}, {"ETHUSDT", "BTCUSD"}, {"BTCUSDT", "BTCUSD"},
                        {"\"side\": \"\"", "\"side\": \"Buy\""}}}}},
      {Exchange::BybitOption, "ws_position.json",
       {{"side Buy", {{"\"linear\"", "\"option\""}, {"ETHUSDT", "ETH-3JAN23-1250-P"},
                      {"BTCUSDT", "ETH-3JAN23-1250-P"}, {"\"side\": \"\"", "\"side\": \"Buy\""}}}}},
      {Exchange::OkxLinear, "ws_positions_swap.json",
       {{"net", {{"\"pos\": \"-3\"", "\"pos\": \"0\""}}},
        {"short", {{"\"pos\": \"-3\"", "\"pos\": \"0\""}, {"\"posSide\": \"net\"", "\"posSide\": \"short\""}}}}},
      {Exchange::OkxInverse, "ws_positions_swap.json",
       {{"long", {{"BTC-USDT-SWAP", "BTC-USD-SWAP"}, {"\"pos\": \"-3\"", "\"pos\": \"0\""},
                  {"\"posSide\": \"net\"", "\"posSide\": \"long\""}}}}},
      {Exchange::OkxOption, "ws_positions_option.json",
       {{"net", {{"\"pos\": \"-4\"", "\"pos\": \"0\""}, {"\"availPos\": \"-4\"", "\"availPos\": \"0\""}}}}},
      {Exchange::GateIoLinear, "ws_futures_usdt_positions.json",
       {{"single", {{"\"size\": -30", "\"size\": 0"}}},
        {"dual_short", {{"\"size\": -30", "\"size\": \"0\""}, {"\"mode\": \"single\"", "\"mode\": \"dual_short\""}}}}},
      {Exchange::GateIoInverse, "ws_futures_btc_positions.json",
       {{"single", {{"\"size\": 3", "\"size\": 0"}}},
        {"dual_long", {{"\"size\": 3", "\"size\": \"0\""}, {"\"mode\": \"single\"", "\"mode\": \"dual_long\""}}}}},
      {Exchange::GateIoOption, "ws_options_positions.json", {{"as text", {{"\"size\": 3", "\"size\": \"0\""}}}}},
      {Exchange::KucoinLinear, "ws_contract_position_change.json",
       {{"short", {{"\"currentQty\": -20", "\"currentQty\": 0"}}}}},
      {Exchange::KucoinInverse, "ws_contract_position_change.json",
       {{"short", {{"XBTUSDTM", "XBTUSDM"}, {"\"currentQty\": -20", "\"currentQty\": 0"}}}}},
  };
  return kRows;
}

void check_stream(const StreamRow& row, const Variant& variant) {
  using namespace std::chrono_literals;
  namespace ws = zt_core::client::ws::models;
  // Declared before the listener and so destroyed after it: locals are destroyed in reverse order,
  // which keeps the fake venue alive as long as the client that talks to it.
  auto stream = market_streams::stream_of(row.market);
  ASSERT_NE(stream, nullptr) << "no stream fake serves " << to_string(row.market);
  auto listener = zt_core::block_on(zt_exchanges::client::Client::unified_position_listener(
      stream->credentials, std::nullopt, ws::SubscriptionSettings{ws::Retries::of(1), 20ms, 2s},
      ws::ReconnectOptions{}, ws::HeartbeatSettings{ws::Retries::of(0)}, zt_core::cache::make_shared_cache(100)));
  ASSERT_TRUE(listener.has_value()) << listener.error().to_string();
  // Listening starts before the push is sent, so the receiver already exists when the message
  // arrives.
  auto positions = zt_core::block_on((*listener)->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  // Fatal, so a push that could not be sent is reported as such and not as a position that failed
  // to arrive.
  ASSERT_TRUE(stream->ws->send(1, zt_testing::WsStep::text(edited(stream->fixture(row.fixture), variant.replaced))));
  // The time limit turns a push that the reader ignores into a failure after 5 seconds, where a
  // bare recv could wait for ever.
  auto item = zt_core::block_on(zt_core::with_timeout(5s, positions->recv()));
  // Two layers are tested, what with_timeout returns and what recv gave inside it. The outer one
  // comes first, because the inner one can be looked at only if it holds, and the next line
  // dereferences both.
  ASSERT_TRUE(item && *item) << "no position arrived";
  expect_empty_ones_closed(**item);
}

TEST(EmptyPositionsTable, EveryPositionStreamReadsSizeZeroClosed) {
  // The loop runs over the exchanges and not over the table, so a market that begins to serve
  // positions without a row or a listed reason fails instead of going unnoticed.
  for (Exchange market : all_exchanges()) {
    if (!zt_exchanges::client::Client::serves_positions(market)) continue;
    SCOPED_TRACE(to_string(market));
    const auto& all = stream_rows();
    // Takes the first row of the market, so a second row for the same market would never run. Add
    // a further case as a variant of the existing row.
    const auto row = std::find_if(all.begin(), all.end(), [&](const StreamRow& r) { return r.market == market; });
    EXPECT_TRUE(row != all.end() || kUnfakedStreams.contains(market))
        << "the stream table has no row for " << to_string(market);
    // The expectation above does not stop the loop, so this line keeps the end iterator from being
    // dereferenced, both for a listed exception and for a market just reported as lacking a row. A
    // market that has a row is run even if it is also listed as an exception.
    if (row == all.end()) continue;
    for (const Variant& variant : row->variants) {
      SCOPED_TRACE(variant.mode);
      // A fatal assertion inside leaves only check_stream, so the remaining variants and markets
      // still run, each variant on a stream of its own.
      check_stream(*row, variant);
    }
  }
}

}  // namespace
}  // namespace empty_positions_table_test
