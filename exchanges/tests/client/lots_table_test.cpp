// One size step over the markets the factory builds: every order size is cut toward zero to its market's lot (as
// its instrument list gives it), in exact decimals, and refused before anything is signed below the market's
// minimum or beyond its maximum. Each cell states what goes out in the venue's own field, as it travels, or that
// nothing does. A size sent uncut (0.30000000000000004, 0.0123456789, 6.7 contracts) is refused by the venue, and
// one cut to whole contracts where the lot is a fraction of one silently trades less than asked. Not yet here:
// Paradigm, whose orders need not name a strategy and so have no listed lot to be cut to.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/market_fakes.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/client/client.hpp"

namespace lots_table_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using market_fakes::Instrument;

using market_fakes::Served;

// A size the caller places, as a limit order unless `market`, and what the venue's field carries as it travels (a
// JSON text keeps its quotes); `kRefused`: nothing is sent.
struct Cell {
  double quantity;
  std::string_view wire;
  bool market = false;
};
constexpr std::string_view kRefused = "<refused unsent>";

struct Row {
  Exchange market;
  Served place;
  std::string_view field;  // where the venue reads the size
  double price;
  // The caller's unit over the sizes 0.1 + 0.2 and 0.0123456789: 1 where the caller counts the base coin, more
  // where it counts USD contracts, so both sizes come to whole lots and a remainder.
  double scale;
  std::string_view sum_sent;    // (0.1 + 0.2) × scale
  std::string_view small_sent;  // 0.0123456789 × scale
  Cell below;                   // one lot (or, where the minimum is one lot, half a lot) below the minimum
  Cell beyond;                  // one lot beyond the maximum
  // Less than a lot beyond the maximum, which the cut takes to the maximum itself: it goes out as the maximum. Where
  // the market lists no maximum, or none that is whole lots, a size the cut takes to the last lot under it.
  Cell at_max;
  std::vector<Cell> more = {};  // the market's own cases
  std::vector<Served> also = {};  // what the placement reads before it places
};

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      // Bybit v5: "qty" a decimal text; BTCUSDT lot 0.001 from 0.001 to 100, to 50 for a market order
      // ("maxMktOrderQty"), which Bybit refuses only once sent.
      {Exchange::BybitLinear, {"POST", "/v5/order/create", "http_post_order_create.json"}, "qty", 30000, 1,
       R"("0.3")", R"("0.012")", {0.0005, kRefused}, {100.001, kRefused}, {100.0004, R"("100")"},
       {{60, R"("60")"}, {50, R"("50")", true}, {50.001, kRefused, true}, {50.0004, R"("50")", true}}},
      // Bybit copy trading: BTCUSDT lot 0.001 from 0.001 to 100. Its placement first lists the open orders to close
      // the filled ones it offsets; a buy offsets none of these.
      {Exchange::BybitCopyTrade,
       {"POST", "/contract/v3/private/copytrading/order/create", "http_post_copytrading_order_create_copy_trade.json"},
       "qty", 30000, 1, R"("0.3")", R"("0.012")", {0.0005, kRefused}, {100.001, kRefused}, {100.0004, R"("100")"}, {},
       {{"GET", "/contract/v3/private/copytrading/order/list", "http_get_copytrading_order_list_copy_trade.json"}}},
      // Bybit inverse counts whole USD from 1 to 1,000,000, to 500,000 for a market order; spot "qty" to
      // "basePrecision" 0.000001, from 0.000048 to 71.73956243.
      {Exchange::BybitInverse, {"POST", "/v5/order/create", "http_post_order_create.json"}, "qty", 30000, 1000,
       R"("300")", R"("12")", {0.5, kRefused}, {1000001, kRefused}, {1000000.5, R"("1000000")"},
       {{600000, R"("600000")"},
        {500000, R"("500000")", true},
        {500001, kRefused, true},
        {500000.5, R"("500000")", true}}},
      {Exchange::BybitSpot, {"POST", "/v5/order/create", "http_post_order_create_spot.json"}, "qty", 30000, 1,
       R"("0.3")", R"("0.012345")", {0.000047, kRefused}, {71.739563, kRefused}, {71.7395629, R"("71.739562")"}},
      {Exchange::BybitSpotMargin, {"POST", "/v5/order/create", "http_post_order_create_spot.json"}, "qty", 30000, 1,
       R"("0.3")", R"("0.012345")", {0.000047, kRefused}, {71.739563, kRefused}, {71.7395629, R"("71.739562")"}},
      // Bybit and Binance options: a lot of 0.01 from 0.01, to 500 and to 100.
      {Exchange::BybitOption, {"POST", "/v5/order/create", "http_post_order_create.json"}, "qty", 30000, 1,
       R"("0.3")", R"("0.01")", {0.005, kRefused}, {500.01, kRefused}, {500.004, R"("500")"}},
      {Exchange::BinanceOption, {"POST", "/eapi/v1/order", "http_post_eapi_v1_order_option.json"}, "quantity", 30000,
       1, "0.3", "0.01", {0.005, kRefused}, {100.01, kRefused}, {100.004, "100"}},
      // GMEX spot: "amount" in lots of 0.001 ("qty_decimals" 3) from 0.001 ("min_qty"), with no maximum listed.
      {Exchange::GmexSpot, {"POST", "/api/open/exchange/storeEntrust", "http_post_api_open_exchange_storeEntrust.json"},
       "amount", 30000, 1, R"("0.3")", R"("0.012")", {0.0005, kRefused}, {1000, R"("1000")"}, {1000.0004, R"("1000")"}},
      // Binance USDⓈ-M: LOT_SIZE 0.001 from 0.001 to 1000 for a limit order.
      {Exchange::BinanceLinear, {"POST", "/fapi/v1/order", "http_post_fapi_v1_order_linear.json"}, "quantity", 30000,
       1, "0.3", "0.012", {0.0005, kRefused}, {1000.001, kRefused}, {1000.0004, "1000"}},
      // Binance COIN-M counts whole USD contracts: LOT_SIZE 1 from 1 to 1,000,000.
      {Exchange::BinanceInverse, {"POST", "/dapi/v1/order", "http_post_dapi_v1_order_inverse.json"}, "quantity", 30000,
       1000, "300", "12", {0.5, kRefused}, {1000001, kRefused}, {1000000.5, "1000000"}, {{6.7, "6"}}},
      // Binance spot: LOT_SIZE 0.00001 from 0.00001 to 9000; spot margin's BTCUSDT 0.001 from 0.001 to 100.
      {Exchange::BinanceSpot, {"POST", "/api/v3/order", "http_post_api_v3_order_spot.json"}, "quantity", 30000, 1,
       "0.3", "0.01234", {0.000005, kRefused}, {9000.00001, kRefused}, {9000.000004, "9000"}},
      {Exchange::BinanceSpotMargin,
       {"POST", "/sapi/v1/margin/order", "http_post_sapi_v1_margin_order_spot_margin.json"},
       "quantity", 30000, 1, "0.3", "0.012", {0.0005, kRefused}, {100.001, kRefused}, {100.0004, "100"}},
      // BitMart spot: "size" a decimal text; "base_min_size" 0.00001 is the smallest size and its step.
      {Exchange::BitmartSpot, {"POST", "/spot/v2/submit_order", "http_post_spot_v2_submit_order_bitmart.json"}, "size",
       30000, 1, R"("0.3")", R"("0.01234")", {0.00000001, kRefused}, {100000000.00001, kRefused},
       {100000000.000004, R"("100000000")"}},
      // OKX swaps: "sz" in contracts of 0.01 BTC, lot 0.01 contracts from 0.01 to 100,000 for a limit order
      // ("maxLmtSz") and to 10,000 for a market order ("maxMktSz").
      {Exchange::OkxLinear, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"}, "sz", 30000, 1, R"("30")",
       R"("1.23")", {0.00005, kRefused}, {1000.0001, kRefused}, {1000.00005, R"("100000")"},
       {{0.0199, R"("1.99")"},
        {550, R"("55000")"},
        {100, R"("10000")", true},
        {100.0001, kRefused, true},
        {100.00005, R"("10000")", true}}},
      // OKX spot and spot margin: "sz" to the lot of 0.00000001 BTC, from 0.00001 to 100 for a limit order.
      {Exchange::OkxSpot, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"}, "sz", 30000, 1, R"("0.3")",
       R"("0.01234567")", {0.000005, kRefused}, {100.00000001, kRefused}, {100.000000004, R"("100")"}},
      // A margin market buy's "sz" counts the quote coin: 0.01234567 BTC at 30000 is 370.3701 USDT, sent in the
      // places of "tickSz" 0.1, not in those of the base coin's "minSz".
      {Exchange::OkxSpotMargin, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"}, "sz", 30000, 1,
       R"("0.3")", R"("0.01234567")", {0.000005, kRefused}, {100.00000001, kRefused}, {100.000000004, R"("100")"},
       {{0.0123456789, R"("370.3")", true}}},
      // OKX options: "sz" whole contracts of 0.1 BTC (ctVal 1 × ctMult 0.1), from 1 to 10,000 for a limit order
      // ("maxLmtSz"); 501 lies beyond the market maximum ("maxMktSz" 500), which a limit order is not held to. A
      // market order is refused by the options' order form.
      {Exchange::OkxOption, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"}, "sz", 0.0125, 10,
       R"("30")", R"("1")", {0.05, kRefused}, {1000.1, kRefused}, {1000.05, R"("10000")"},
       {{50.1, R"("501")"}, {1000, R"("10000")"}, {0.3, kRefused, true}}},
      // OKX coin-margined swaps: contracts of 100 USD, lot 1 from 1 to 10,000, to 600 for a market order.
      {Exchange::OkxInverse, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"}, "sz", 30000, 100000,
       R"("300")", R"("12")", {50, kRefused}, {1000100, kRefused}, {1000050, R"("10000")"},
       {{100000, R"("1000")"}, {60000, R"("600")", true}, {60100, kRefused, true}, {60050, R"("600")", true}}},
      // Gate.io USDT futures: "size" whole contracts of 0.0001 BTC (a JSON integer), from 1 to 1,000,000; BTC futures
      // whole USD contracts alike; spot "amount" to 4 places ("amount_precision") from 0.001 ("min_base_amount",
      // whose places are 3: 0.0015 goes whole, as a backtest fills it) to 1000 ("max_base_amount").
      {Exchange::GateIoLinear,
       {"POST", "/api/v4/futures/usdt/orders", "http_post_api_v4_futures_usdt_orders_filled.json"},
       "size", 30000, 1, "3000", "123", {0.00005, kRefused}, {100.0001, kRefused}, {100.00005, "1000000"}},
      {Exchange::GateIoInverse, {"POST", "/api/v4/futures/btc/orders", "http_post_api_v4_futures_btc_orders.json"},
       "size", 30000, 1000, "300", "12", {0.5, kRefused}, {1000001, kRefused}, {1000000.5, "1000000"}},
      // Gate.io options: whole contracts of 0.01 BTC, from 1 to 100.
      {Exchange::GateIoOption, {"POST", "/api/v4/options/orders", "http_post_api_v4_options_orders.json"}, "size",
       2361.2, 1, "30", "1", {0.005, kRefused}, {1.01, kRefused}, {1.005, "100"}},
      {Exchange::GateIoSpot, {"POST", "/api/v4/spot/orders", "http_post_api_v4_spot_orders.json"}, "amount", 30000, 1,
       R"("0.3")", R"("0.0123")", {0.0009, kRefused}, {1000.0001, kRefused}, {1000.00005, R"("1000")"},
       {{2000, kRefused}, {0.0015, R"("0.0015")"}}},
      // KuCoin futures: "size" whole contracts of 0.001 BTC, from 1 to 1,000,000; spot "size" to 0.00000001 from
      // 0.00001 to 10,000,000,000, near which a double holds no fraction of a lot: the maximum itself goes out.
      {Exchange::KucoinLinear, {"POST", "/api/v1/orders", "http_post_api_v1_orders_futures.json"}, "size", 30000, 1,
       "300", "12", {0.0005, kRefused}, {1000.001, kRefused}, {1000.0005, "1000000"}},
      {Exchange::KucoinSpot, {"POST", "/api/v1/orders", "http_post_api_v1_orders.json"}, "size", 30000, 1, R"("0.3")",
       R"("0.01234567")", {0.000005, kRefused}, {1.00001e10, kRefused}, {1e10, R"("10000000000")"}},
      {Exchange::GateIoSpotMargin, {"POST", "/api/v4/spot/orders", "http_post_api_v4_spot_orders.json"}, "amount",
       30000, 1, R"("0.3")", R"("0.0123")", {0.0009, kRefused}, {1000.0001, kRefused}, {1000.00005, R"("1000")"},
       {{0.0015, R"("0.0015")"}}},
      // KuCoin's coin-margined XBTUSDM counts whole USD from 1 to 10,000,000; spot margin sizes as spot does.
      {Exchange::KucoinInverse, {"POST", "/api/v1/orders", "http_post_api_v1_orders_futures.json"}, "size", 30000,
       1000, "300", "12", {0.5, kRefused}, {10000001, kRefused}, {10000000.5, "10000000"}},
      {Exchange::KucoinSpotMargin, {"POST", "/api/v1/margin/order", "http_post_api_v1_margin_order.json"}, "size",
       30000, 1, R"("0.3")", R"("0.01234567")", {0.000005, kRefused}, {1.00001e10, kRefused},
       {1e10, R"("10000000000")"}},
      // MEXC's BTC_USD and BitMart's BTCUSD count whole contracts: from 1 to 250,000 and to 100,000.
      {Exchange::MexcInverse,
       {"POST", "/api/v1/private/order/submit", "http_post_api_v1_private_order_submit_mexc.json"},
       "vol", 30000, 1000, "300", "12", {0.5, kRefused}, {250001, kRefused}, {250000.5, "250000"}},
      {Exchange::BitmartInverse,
       {"POST", "/contract/private/submit-order", "http_post_contract_private_submit_order_bitmart.json"}, "size",
       30000, 1000, "300", "12", {0.5, kRefused}, {100001, kRefused}, {100000.5, "100000"}},
      // MEXC spot: MXUSDT's lot is 0.01 MX ("baseAssetPrecision" 2), from 0.1 ("baseSizePrecision"), with no
      // maximum listed but a market order's value from 1 to 1,000 USDT ("maxQuoteAmountMarket") and a limit
      // order's to 5,000,000 ("maxQuoteAmount"); sizes counted in hundreds keep the value inside both.
      {Exchange::MexcSpot, {"POST", "/api/v3/order", "http_post_api_v3_order_mexc_spot.json"}, "quantity", 2, 100,
       "30", "1.23", {0.09, kRefused}, {499.999, "499.99"}, {400.004, "400"},
       {{600, "600"}, {600, kRefused, true}, {499.99, "499.99", true}}},
      // MEXC futures: "vol" whole contracts of 0.0001 BTC, from 1 to 1,000,000.
      {Exchange::MexcLinear,
       {"POST", "/api/v1/private/order/submit", "http_post_api_v1_private_order_submit_mexc.json"},
       "vol", 30000, 1, "3000", "123", {0.00005, kRefused}, {100.0001, kRefused}, {100.00005, "1000000"}},
      // BitMart futures: "size" whole contracts of 0.001 BTC, from 1 to 500,000.
      {Exchange::BitmartLinear,
       {"POST", "/contract/private/submit-order", "http_post_contract_private_submit_order_bitmart.json"}, "size",
       30000, 1, "300", "12", {0.0005, kRefused}, {500.001, kRefused}, {500.0005, "500000"}},
      // Zoomex: "qty"; linear BTCUSDT lot 0.001 ("qty_step") from 0.001 to 100, inverse BTCUSD whole USD from 1 to 1,000,000.
      {Exchange::ZoomexLinear, {"POST", "/private/v1/order/create/usdt", "http_post_private_v1_order_create_usdt.json"},
       "qty", 30000, 1, R"("0.3")", R"("0.012")", {0.0005, kRefused}, {100.001, kRefused}, {100.0004, R"("100")"}},
      {Exchange::ZoomexInverse,
       {"POST", "/private/v1/order/create/inverse", "http_post_private_v1_order_create_inverse.json"}, "qty", 30000,
       1000, "300", "12", {0.5, kRefused}, {1000001, kRefused}, {1000000.5, "1000000"},
       {{600.7, "600"}, {1e-8, kRefused}, {1e21, kRefused}}},
  };
  return kRows;
}

void check_cell(const Row& row, const Instrument& instrument, market_fakes::MarketFake& fake,
                const zt_core::domain::exchanges::rest_caller::UnifiedRestClient& rest, const Cell& cell) {
  SCOPED_TRACE((cell.market ? "market order of " : "limit order of ") + zt_core::text::debug_float(cell.quantity));
  OrderRequest request;
  request.currency_pair = instrument.pair;
  request.side = OrderSide::Buy;
  request.order_type = cell.market ? OrderType::market() : OrderType::limit();
  request.quantity = cell.quantity;
  request.price = row.price;
  request.extra_params = instrument.extra;
  const std::size_t before = fake.requests().size();
  const auto placed = zt_core::block_on(rest.unified_create_order(request));
  const auto sent = fake.requests_after(before);
  if (cell.wire == kRefused) {
    EXPECT_FALSE(placed.has_value()) << "a size outside the market's bounds was placed";
    EXPECT_TRUE(sent.empty()) << "a refused size went out: " << sent.front().target << " " << sent.front().body;
    return;
  }
  EXPECT_TRUE(placed.has_value()) << placed.error().to_string();
  ASSERT_FALSE(sent.empty()) << "nothing went out";
  EXPECT_EQ(market_fakes::wire_sent(sent.back(), row.field), std::string{cell.wire})
      << sent.back().target << " " << sent.back().body;
}

void check_market(const Row& row, const Instrument& instrument) {
  auto fake = market_fakes::fake_of(row.market);
  ASSERT_NE(fake, nullptr);
  for (const Served& served : row.also)
    fake->serve(served);
  fake->serve(row.place);
  auto rest = market_fakes::connect(*fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  std::vector<Cell> cells = {{(0.1 + 0.2) * row.scale, row.sum_sent},
                             {0.0123456789 * row.scale, row.small_sent},
                             row.below,
                             row.beyond,
                             row.at_max};
  cells.insert(cells.end(), row.more.begin(), row.more.end());
  for (const Cell& cell : cells) check_cell(row, instrument, *fake, **rest, cell);
}

// What each venue's instrument record lists, as the unified symbol information holds it, in the unit the market's
// orders are counted in (the caller's): the tick a price is a whole number of, the lot, the least and most of a
// limit order, a market order's most apart where the venue lists one, and the least and most of an order's value
// in the quote coin (0 and the largest double where the venue lists none). A live run sizes and prices an order by
// these before the connector sees it, so a figure read in the wrong unit or from the wrong filter refuses what the
// venue takes (500 BTC on Binance USD-M) or sends what it refuses; a count of contracts read as a value bounds
// orders by a figure the venue never gave.
struct Listed {
  Exchange market;
  double tick, step, min, max;
  std::optional<double> market_max;
  double least_value, most_value;
};
constexpr double kNone = std::numeric_limits<double>::max();  // no most listed

const std::vector<Listed>& listed() {
  static const std::vector<Listed> kListed = {
      // Bybit: "tickSize", "qtyStep" ("basePrecision" on spot), "minOrderQty", "maxOrderQty" ("maxLimitOrderQty" on
      // spot) and "maxMktOrderQty"; inverse counts USD. A linear contract's least value is "minNotionalValue", a
      // spot order's "minOrderAmt" and "maxOrderAmt".
      {Exchange::BybitLinear, 0.1, 0.001, 0.001, 100, 50, 5, kNone},
      {Exchange::BybitInverse, 0.5, 1, 1, 1000000, 500000, 0, kNone},
      {Exchange::BybitSpot, 0.01, 0.000001, 0.000048, 71.73956243, std::nullopt, 1, 2000000},
      {Exchange::BybitOption, 5, 0.01, 0.01, 500, std::nullopt, 0, kNone},
      {Exchange::BybitCopyTrade, 0.5, 0.001, 0.001, 100, std::nullopt, 0, kNone},
      // Binance: PRICE_FILTER "tickSize"; LOT_SIZE a limit order's lot, least and most; MARKET_LOT_SIZE's "maxQty" a
      // market order's most (USD-M BTCUSDT: 1000 for a limit order, 120 at the market; spot's least 0.00001, not
      // MARKET_LOT_SIZE's 0); MIN_NOTIONAL's "notional" or NOTIONAL's bounds the value. COIN-M counts USD contracts
      // and, like the options, lists no value bound.
      {Exchange::BinanceLinear, 0.1, 0.001, 0.001, 1000, 120, 100, kNone},
      {Exchange::BinanceInverse, 0.1, 1, 1, 1000000, 60000, 0, kNone},
      {Exchange::BinanceSpot, 0.01, 0.00001, 0.00001, 9000, 91, 5, 9000000},
      {Exchange::BinanceSpotMargin, 0.01, 0.001, 0.001, 100, 90, 5, 9000000},
      {Exchange::BinanceOption, 5, 0.01, 0.01, 100, std::nullopt, 0, kNone},
      // OKX: "tickSz"; "lotSz", "minSz", "maxLmtSz" and "maxMktSz" in contracts of "ctVal" on swaps (BTC-USDT-SWAP
      // 0.01 BTC: 100,000 contracts for a limit order, 10,000 at the market), contracts of "ctMult" coins on options,
      // the base coin on spot, whose "maxMktSz" is a USDT figure, an order value and no base quantity. OKX lists no
      // value bound on a contract.
      {Exchange::OkxLinear, 0.1, 0.0001, 0.0001, 1000, 100, 0, kNone},
      {Exchange::OkxInverse, 0.1, 100, 100, 1000000, 60000, 0, kNone},
      {Exchange::OkxOption, 0.0005, 0.1, 0.1, 1000, 50, 0, kNone},
      {Exchange::OkxSpot, 0.1, 0.00000001, 0.00001, 100, std::nullopt, 0, 1000000},
      // KuCoin: "tickSize" ("priceIncrement" on spot); futures trade whole contracts of "multiplier" coins from
      // "lotSize" to "maxOrderQty" contracts (XBTUSDTM: 0.001 BTC, 1,000,000 contracts), XBTUSDM of 1 USD, with no
      // value bound; spot's value from "quoteMinSize" to "quoteMaxSize".
      {Exchange::KucoinLinear, 0.1, 0.001, 0.001, 1000, std::nullopt, 0, kNone},
      {Exchange::KucoinInverse, 0.5, 1, 1, 10000000, std::nullopt, 0, kNone},
      {Exchange::KucoinSpot, 0.1, 0.00000001, 0.00001, 10000000000, std::nullopt, 0.1, 99999999},
      // Gate.io futures and options: "order_price_round" (0.1 on BTC_USDT and BTC_USD, whatever the base), whole
      // contracts of "quanto_multiplier" (options' "multiplier") coins from "order_size_min" to "order_size_max",
      // with no value bound. Spot: the tick and lot in decimal places ("precision", "amount_precision" 4), the
      // least and most "min_base_amount" (0.001, whose own places are not the lot) and "max_base_amount", the value
      // "min_quote_amount" to "max_quote_amount".
      {Exchange::GateIoLinear, 0.1, 0.0001, 0.0001, 100, std::nullopt, 0, kNone},
      {Exchange::GateIoInverse, 0.1, 1, 1, 1000000, std::nullopt, 0, kNone},
      {Exchange::GateIoOption, 0.1, 0.01, 0.01, 1, std::nullopt, 0, kNone},
      {Exchange::GateIoSpot, 0.01, 0.0001, 0.001, 1000, std::nullopt, 3, 5000000},
      {Exchange::GateIoSpotMargin, 0.01, 0.0001, 0.001, 1000, std::nullopt, 3, 5000000},
      // BitMart: spot "quote_increment", "base_min_size" and a least value "min_buy_amount"; futures
      // "price_precision" (a step) and contracts of "contract_size" coins, whose lot is "vol_precision" contracts,
      // from "min_volume" to "max_volume" (BTCUSDT 0.001 BTC, 500,000 contracts), with no value bound.
      {Exchange::BitmartSpot, 0.01, 0.00001, 0.00001, kNone, std::nullopt, 5, kNone},
      {Exchange::BitmartLinear, 0.1, 0.001, 0.001, 500, std::nullopt, 0, kNone},
      {Exchange::BitmartInverse, 0.5, 1, 1, 100000, std::nullopt, 0, kNone},
      // MEXC futures: "priceUnit"; a lot of "volUnit" contracts of "contractSize" coins from "minVol" to "maxVol"
      // (BTC_USDT 0.0001 BTC, 1,000,000 contracts), BTC_USD whole contracts, with no value bound. MEXC spot, GMEX:
      // the tick and lot in decimal places, a spot limit order's value from "quoteAmountPrecision" to
      // "maxQuoteAmount" (MXUSDT: to 5,000,000, where a market order's "maxQuoteAmountMarket" is 1,000), GMEX's least
      // value its least quantity at the last price (0.001 BTC at 20,000). Zoomex's "tick_size" and "qty_step".
      {Exchange::MexcLinear, 0.1, 0.0001, 0.0001, 100, std::nullopt, 0, kNone},
      {Exchange::MexcInverse, 0.5, 1, 1, 250000, std::nullopt, 0, kNone},
      {Exchange::MexcSpot, 0.0001, 0.01, 0.1, kNone, std::nullopt, 1, 5000000},
      {Exchange::GmexSpot, 0.01, 0.001, 0.001, kNone, std::nullopt, 20, kNone},
      {Exchange::ZoomexLinear, 0.5, 0.001, 0, kNone, std::nullopt, 0, kNone},
  };
  return kListed;
}

TEST(LotsTable, EachVenuesRecordReadsInTheUnitItsOrdersTake) {
  for (const Listed& row : listed()) {
    SCOPED_TRACE(to_string(row.market));
    const auto instrument = market_fakes::instrument_of(row.market);
    ASSERT_TRUE(instrument.has_value());
    auto fake = market_fakes::fake_of(row.market);
    ASSERT_NE(fake, nullptr);
    auto rest = market_fakes::connect(*fake);
    ASSERT_TRUE(rest.has_value()) << rest.error().message();
    auto map = zt_core::block_on((*rest)->unified_symbol_info(instrument->pair, instrument->extra));
    ASSERT_TRUE(map.has_value()) << map.error().to_string();
    ASSERT_EQ(map->size(), 1u);
    const UnifiedSymbolInfo& info = map->begin()->second;
    EXPECT_EQ(info.tick_size, row.tick);
    EXPECT_EQ(info.qty_step, row.step);
    EXPECT_EQ(info.min_qty, row.min);
    EXPECT_EQ(info.max_qty, row.max);
    EXPECT_EQ(info.max_market_qty, row.market_max);
    EXPECT_EQ(info.min_amount, row.least_value);
    EXPECT_EQ(info.max_amount, row.most_value);
  }
}

TEST(LotsTable, EverySizeIsCutToItsMarketsLotAndRefusedUnsentOutsideItsBounds) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(to_string(row.market));
    const auto instrument = market_fakes::instrument_of(row.market);
    ASSERT_TRUE(instrument.has_value());
    check_market(row, *instrument);
  }
}

}  // namespace
}  // namespace lots_table_test
