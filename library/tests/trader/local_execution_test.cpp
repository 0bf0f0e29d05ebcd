// Scenarios of the simulated trader over short candle sequences: what fills, at what price and quantity, the
// balance, position, trade history and order pool each sequence leaves, and how the orders it ends are told.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kestrelia/strategy/backtest_strategy.hpp"
#include "kestrelia/strategy/common.hpp"
#include "kestrelia/trader/order_pool.hpp"
#include "support/local_trader.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::testing {
namespace {

using ex::entities::CancelOrderRequest;
using ex::entities::OrderId;
using ex::entities::OrderStatus;
using ex::entities::OrderTypeKind;

// A candle that opens at its close unless `open` says otherwise, and closes `minutes` after it starts.
struct Row {
  // Counted from kT0, the time that run_scenario also subtracts from a trade's time, so a fill
  // against Row{1, ...} is expected with minute 1. The rows of a scenario normally carry rising
  // minutes, but a longer candle is given after the short ones it spans and starts earlier than
  // they do.
  int minute;
  // The tables fill a Row by position, so the prices run low, high, close, and the open comes only
  // after the volume. Row{1, 94, 99, 96, 10, 95} starts at minute 1 with low 94, high 99, close
  // 96, volume 10 and open 95. Moving a field here silently changes the meaning of every row in
  // the tables.
  double low, high, close, volume;
  std::optional<double> open = std::nullopt;
  // By position a length can follow only an explicit open. Row{0, 98.5, 111, 110, 50, 100, 5}
  // opens at 100, starts at minute 0 and closes at minute 5.
  int minutes = 1;
  bool forming = false;  // sent as forming, as a live row said "confirm" "false": its candle has not closed
};
// play() reads `error` as a switch: unset, the placing must succeed; set, it must fail with
// exactly this text, numbers included. The steps go on after an expected refusal, so a scenario
// can also show that the refusal left balance, position and pool as they were.
struct Place {
  OrderRequest request;
  std::optional<std::string> error;  // the refusal expected, or success
};
// Names the order by the client id it was placed with. There is no expected refusal here, unlike
// in Place: play() stops the scenario when the cancel fails.
struct Cancel {
  std::string id;
};
// The strategies' close(): a reduce-only market order against the position of `side`, and, when it closes the
// whole one-way position, the pair's pending entries pruned.
struct ClosePosition {
  // The side of the position, not of the order that closes it: ClosePosition{Buy, 1} ends a long
  // and shows up in the trades as a Sell.
  OrderSide side;
  double quantity;
};
using Step = std::variant<Row, Place, Cancel, ClosePosition>;

// The one place where a request is built; the helpers below differ only in the type, price and
// extra parameters they pass. The id becomes the client order id, which is how the pool, the
// reports and Cancel steps refer to the order later. `extra_params` is set even when `extra` is
// empty, and with_exits() depends on that.
Place order(std::string id, OrderSide side, OrderType type, double quantity, double price, bool reduce,
            ExtraParams extra = {}) {
  return Place{OrderRequest{.currency_pair = kBtcUsdt,
                            .side = side,
                            .order_type = type,
                            .quantity = quantity,
                            .client_order_id = ClientOrderId{std::move(id)},
                            .price = price,
                            .reduce_only = reduce,
                            .extra_params = std::move(extra)},
               std::nullopt};
}
// Sent without a price of its own (0.0). The reports still show one from the moment of placing:
// after a candle closing at 100, market("a", Buy, 2) is told as 2/0/2 @100 and then 2/2/0 @100.
Place market(std::string id, OrderSide side, double quantity, bool reduce = false) {
  return order(std::move(id), side, OrderType::market(), quantity, 0.0, reduce);
}
Place limit(std::string id, OrderSide side, double quantity, double price, bool reduce = false) {
  return order(std::move(id), side, OrderType::limit(), quantity, price, reduce);
}
// The direction follows from the side: a buy stop waits for the price to rise to the trigger, a
// sell stop for it to fall. That covers stop-losses and breakout entries; a trigger on the other
// side of the market, such as a buy on a falling price, cannot be written with this helper.
Place stop_market(std::string id, OrderSide side, double quantity, double trigger, bool reduce = false) {
  const Direction direction = side == OrderSide::Buy ? Direction::Up : Direction::Down;
  // The trigger travels twice, as a number in the order type and as text under "stop_price". Both
  // come from the same argument, so they agree; a change to one must be made to the other.
  return order(std::move(id), side, OrderType::stop_market(direction, trigger), quantity, 0.0, reduce,
               {{"stop_price", zt_core::text::display_float(trigger)}});
}
// The trigger comes before the limit price, and both are plain doubles, so swapped arguments still
// compile. stop_limit("s", Buy, 1, 105, 106) triggers once the price rises to 105 and then rests
// as a buy at 106; filled there, it leaves 10'000 - 106 = 9'894.
Place stop_limit(std::string id, OrderSide side, double quantity, double trigger, double price, bool reduce = false) {
  const Direction direction = side == OrderSide::Buy ? Direction::Up : Direction::Down;
  return order(std::move(id), side, OrderType::stop_limit(direction, trigger), quantity, price, reduce,
               {{"stop_price", zt_core::text::display_float(trigger)}});
}
// An entry whose take-profit and stop-loss travel with it, as the strategies' open() sends them.
Place with_exits(Place place, std::optional<double> take_profit, std::optional<double> stop_loss) {
  // Dereferenced without a check, so `place` has to come from order() or a helper built on it,
  // which set the map even when it is empty. The reference points into the by-value parameter,
  // which is then returned with the added entries.
  ExtraParams& extra = *place.request.extra_params;
  // An exit that is not given leaves its key out altogether instead of sending an empty or zero
  // value. with_exits(market("a", Buy, 3), 110, std::nullopt) therefore asks for a take-profit
  // alone.
  if (take_profit) extra["takeProfit"] = zt_core::text::display_float(*take_profit);
  if (stop_loss) extra["stopLoss"] = zt_core::text::display_float(*stop_loss);
  return place;
}
// A market order with the price hint "market_price".
Place hinted(std::string id, OrderSide side, double quantity, double hint) {
  // The hint goes in the extra parameters and the price stays 0.0. Against a candle from 99 to 101
  // the expected fills are 99 for a buy hinted at 0 or at 50, 100.5 for one hinted at 100.5, and
  // 101 for a sell hinted at 500: the hint is pulled to the nearest price the candle reached.
  return order(std::move(id), side, OrderType::market(), quantity, 0.0, false,
               {{"market_price", zt_core::text::display_float(hint)}});
}
// Wraps any other helper, so a refused order is built in the same way as an accepted one and
// differs only in what play() expects. The text has to match the trader's message in full.
Place refused(Place place, std::string error) {
  place.error = std::move(error);
  return place;
}

// One fill, not one order: a limit for 10 that fills over three candles as 3, 3 and 4 gives three
// rows. Rows are compared as a list, so their order matters as well, which is how the tables check
// who fills first inside one candle.
struct TradeRow {
  double quantity;
  OrderSide side;
  double price;
  // A fill that both closes a position and opens the other side is a single row marked Close with
  // the whole quantity. Selling 3 against a long of 2 is expected as {3, Sell, 110, Close, 1}, and
  // the new short of 1 shows only in the scenario's short_quantity.
  TradeType type;
  int minute;
  // Compares the doubles exactly, unlike the balance and the position quantities, which are
  // checked with EXPECT_DOUBLE_EQ. An expected price or quantity must therefore be the very double
  // the trader arrives at, not merely one close to it.
  bool operator==(const TradeRow&) const = default;
};
// GoogleTest finds this through the type's namespace and prints rows such as "Open Buy 2 @100 m0"
// when two lists differ; without it a mismatch would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const TradeRow& t) {
  return os << (t.type == TradeType::Open ? "Open " : "Close ") << (t.side == OrderSide::Buy ? "Buy " : "Sell ")
            << t.quantity << " @" << t.price << " m" << t.minute;
}

// One fill report: id, size, filled, remaining, price.
struct Report {
  // In the tables size is always filled plus remaining, and filled is the running total, not the
  // last part: an order for 10 filled by 4 and then 6 reads 10/0/10, 10/4/6, 10/10/0. The price
  // can change between reports: a buy limit at 100'000 is told at 100'000 when placed and at
  // 41'945 once it fills at the open.
  std::string id;
  double size, filled, remain, price;
  bool operator==(const Report&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << r.id << " " << r.size << "/" << r.filled << "/" << r.remain << " @" << r.price;
}

// The expected values describe the end of the steps only, after the last one has been played; what
// happens in between shows through `trades` and `reports`. `reports` comes last so that a table
// entry can leave it out.
struct Scenario {
  std::string_view name;
  // false nets both directions into one position, so a sell against a long reduces it and may turn
  // it into a short. true keeps a long and a short side apart, and a sell that should reduce the
  // long must say so with reduce-only, or it opens or grows the short.
  bool hedge;
  std::vector<Step> steps;
  // The available balance, which starts at 10'000 in these scenarios. Opening takes the full value
  // of the order on either side, and a short's profit or loss is added when its margin returns:
  // selling 2 at 100 leaves 9'800, and buying them back at 110 returns 200 - 20, giving 9'980.
  // What a resting opening order holds is already taken off, so an untriggered stop-limit at 106
  // leaves 9'894 with no position.
  double balance;
  // Both are sizes and never negative, in net mode too: a net short of 1 is written as long 0,
  // short 1.
  double long_quantity, short_quantity;
  std::vector<TradeRow> trades;
  std::vector<std::string> pooled;              // ids left in the pool, in pool order
  // Leaving it out, or writing {}, means the updates are not looked at; an explicit empty vector
  // would instead demand that none was published. A scenario that sets it must leave a little
  // balance over, because drain_reports() places one more order.
  std::optional<std::vector<Report>> reports;  // every update published, when the scenario checks them
};

constexpr auto Buy = OrderSide::Buy;
constexpr auto Sell = OrderSide::Sell;
constexpr auto Open = TradeType::Open;
constexpr auto Close = TradeType::Close;

// An order holds its value until it fills, and a candle's volume is handed out once. With volume
// 4, market "a" for 10 takes 4 and "b" for 1 gets nothing; the next candle's 3 go to "a" again.
// That leaves a position of 7, with 3 of "a" and 1 of "b" still pooled, and a balance of 10'000 -
// 11 * 100 = 8'900 although only 700 was traded.
const Scenario kScenarios[] = {
    {"a market order fills at once against the current candle",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 2)},
     9'800,
     2,
     0,
     {{2, Buy, 100, Open, 0}},
     {},
     std::vector<Report>{{"a", 2, 0, 2, 100}, {"a", 2, 2, 0, 100}}},
    {"a long round trip credits the closing value",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 2), Row{1, 108, 112, 110, 10}, market("b", Sell, 2)},
     10'020,
     0,
     0,
     {{2, Buy, 100, Open, 0}, {2, Sell, 110, Close, 1}},
     {}},
    {"a short round trip at a loss credits the margin less the loss",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Sell, 2), Row{1, 108, 112, 110, 10}, market("b", Buy, 2)},
     9'980,
     0,
     0,
     {{2, Sell, 100, Open, 0}, {2, Buy, 110, Close, 1}},
     {}},
    {"a limit order never fills in the candle it was placed in",
     false,
     {Row{0, 95, 105, 100, 10}, limit("a", Buy, 1, 99), Row{1, 100, 104, 102, 10}, Row{2, 99, 103, 101, 10}},
     9'901,
     1,
     0,
     {{1, Buy, 99, Open, 2}},
     {}},
    {"a market order fills across candles up to each row's volume",
     false,
     {Row{0, 99, 101, 100, 4}, market("a", Buy, 10), Row{1, 99, 101, 100, 100}},
     9'000,
     10,
     0,
     {{4, Buy, 100, Open, 0}, {6, Buy, 100, Open, 1}},
     {},
     std::vector<Report>{{"a", 10, 0, 10, 100}, {"a", 10, 4, 6, 100}, {"a", 10, 10, 0, 100}}},
    {"an order trades against a candle once, however often the pair's orders are matched, and shares its volume",
     false,
     {Row{0, 99, 101, 100, 4}, market("a", Buy, 10), market("b", Buy, 1), Row{1, 99, 101, 100, 3}},
     8'900,
     7,
     0,
     {{4, Buy, 100, Open, 0}, {3, Buy, 100, Open, 1}},
     {"a", "b"}},
    {"a limit order fills in parts, each part a trade",
     false,
     {Row{0, 100, 102, 101, 10}, limit("a", Buy, 10, 100), Row{1, 99, 101, 100, 3}, Row{2, 99, 101, 100, 3},
      Row{3, 98, 102, 100, 50}},
     9'000,
     10,
     0,
     {{3, Buy, 100, Open, 1}, {3, Buy, 100, Open, 2}, {4, Buy, 100, Open, 3}},
     {},
     std::vector<Report>{{"a", 10, 0, 10, 100}, {"a", 10, 3, 7, 100}, {"a", 10, 6, 4, 100}, {"a", 10, 10, 0, 100}}},
    {"cancelling an unfilled order gives its value back",
     false,
     {Row{0, 99, 101, 100, 10}, limit("a", Buy, 5, 90), Cancel{"a"}},
     10'000,
     0,
     0,
     {},
     {}},
    {"cancelling a partly filled order gives back the unfilled part",
     false,
     {Row{0, 100, 102, 101, 10}, limit("a", Buy, 10, 100), Row{1, 99, 101, 100, 3}, Cancel{"a"}},
     9'700,
     3,
     0,
     {{3, Buy, 100, Open, 1}},
     {}},
    {"a stop-market stop-loss triggers inside the candle and fills at its stop price",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 2), stop_market("sl", Sell, 2, 95, true), Row{1, 94, 99, 96, 10}},
     9'990,
     0,
     0,
     {{2, Buy, 100, Open, 0}, {2, Sell, 95, Close, 1}},
     {},
     std::vector<Report>{{"a", 2, 0, 2, 100},
                         {"a", 2, 2, 0, 100},
                         {"sl", 2, 0, 2, 100},
                         {"sl", 2, 0, 2, 95},
                         {"sl", 2, 2, 0, 95}}},
    {"a stop-limit order triggers, then trades from the next candle at its own price",
     false,
     {Row{0, 99, 101, 100, 10}, stop_limit("s", Buy, 1, 105, 106), Row{1, 104, 107, 105, 10},
      Row{2, 105, 108, 107, 10}},
     9'894,
     1,
     0,
     {{1, Buy, 106, Open, 2}},
     {}},
    {"a take-profit that trades takes its stop-loss out of pool and book",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 2), limit("tp", Sell, 2, 110, true),
      stop_market("sl", Sell, 2, 90, true), Row{1, 105, 111, 108, 10}, Row{2, 85, 95, 88, 10}},
     10'020,
     0,
     0,
     {{2, Buy, 100, Open, 0}, {2, Sell, 110, Close, 1}},
     {}},
    {"a stop triggering with no position left removes the left-over reduce-only orders",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 2), limit("tp", Sell, 2, 110, true),
      stop_market("sl", Sell, 2, 95, true), market("c", Sell, 2), Row{1, 94, 99, 96, 10}},
     10'000,
     0,
     0,
     {{2, Buy, 100, Open, 0}, {2, Sell, 100, Close, 0}},
     {}},
    {"a short closed in parts settles each part against the position with the part's quantity",
     false,
     {Row{0, 99, 101, 100, 10}, market("s", Sell, 4), Row{1, 89, 91, 90, 1}, market("c", Buy, 4),
      Row{2, 89, 91, 90, 10}},
     10'040,
     0,
     0,
     {{4, Sell, 100, Open, 0}, {1, Buy, 90, Close, 1}, {3, Buy, 90, Close, 2}},
     {},
     std::vector<Report>{{"s", 4, 0, 4, 100}, {"s", 4, 4, 0, 100}, {"c", 4, 0, 4, 90}, {"c", 4, 1, 3, 90},
                         {"c", 4, 3 + 1, 0, 90}}},
    {"a stop order the candle fills only in part goes on filling against the next candles",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 5), stop_market("sl", Sell, 5, 95, true), Row{1, 94, 99, 96, 2},
      Row{2, 93, 97, 95, 10}},
     9'975,
     0,
     0,
     {{5, Buy, 100, Open, 0}, {2, Sell, 95, Close, 1}, {3, Sell, 95, Close, 2}},
     {}},
    {"a stop triggering on a flat position keeps the orders that are not reduce-only",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 2), limit("tp", Sell, 2, 110, true),
      stop_market("sl", Sell, 2, 95, true), limit("w", Buy, 1, 90), market("c", Sell, 2), Row{1, 94, 99, 96, 10}},
     9'910,
     0,
     0,
     {{2, Buy, 100, Open, 0}, {2, Sell, 100, Close, 0}},
     {"w"}},
    {"orders filling against one candle fill in the order they were placed",
     false,
     {Row{0, 99, 101, 100, 10}, limit("z", Buy, 1, 99), limit("a", Buy, 2, 99), limit("m", Buy, 3, 99),
      Row{1, 98, 100, 99, 10}},
     10'000 - 6 * 99,
     6,
     0,
     {{1, Buy, 99, Open, 1}, {2, Buy, 99, Open, 1}, {3, Buy, 99, Open, 1}},
     {}},
    {"net mode: an order beyond the position reverses it and pays for the new side",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 2), Row{1, 108, 112, 110, 10}, market("b", Sell, 3)},
     9'910,
     0,
     1,
     {{2, Buy, 100, Open, 0}, {3, Sell, 110, Close, 1}},
     {}},
    {"net mode: an order against a flat position opens the other side and pays for it",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 2), market("b", Sell, 2), market("c", Sell, 1)},
     9'900,
     0,
     1,
     {{2, Buy, 100, Open, 0}, {2, Sell, 100, Close, 0}, {1, Sell, 100, Open, 0}},
     {}},
    {"net mode: a reduce-only order never goes beyond the position, and its excess goes with it",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 2), Row{1, 108, 112, 110, 10}, market("b", Sell, 3, true),
      Row{2, 108, 112, 110, 10}, market("c", Buy, 1), Row{3, 108, 112, 110, 10}},
     9'910,
     1,
     0,
     {{2, Buy, 100, Open, 0}, {2, Sell, 110, Close, 1}, {1, Buy, 110, Open, 2}},
     {}},
    {"hedge mode: the long and the short side open and settle on their own",
     true,
     {Row{0, 99, 101, 100, 10}, market("l", Buy, 2), Row{1, 119, 121, 120, 10}, market("s", Sell, 1),
      Row{2, 109, 111, 110, 10}, market("lc", Sell, 2, true), market("sc", Buy, 1, true)},
     10'030,
     0,
     0,
     {{2, Buy, 100, Open, 0}, {1, Sell, 120, Open, 1}, {2, Sell, 110, Close, 2}, {1, Buy, 110, Close, 2}},
     {}},
    {"hedge mode: a reduce-only order larger than its side is refused and changes nothing",
     true,
     {Row{0, 99, 101, 100, 10}, market("l", Buy, 2),
      refused(market("x", Sell, 3, true), "Invalid reduce-only order. Order may increase position size"),
      refused(market("y", Buy, 1, true), "Invalid reduce-only order. Order may increase position size")},
     9'800,
     2,
     0,
     {{2, Buy, 100, Open, 0}},
     {}},
    {"hedge mode: a stop-loss of a side triggers and settles against that side",
     true,
     {Row{0, 99, 101, 100, 10}, market("s", Sell, 2), stop_market("sl", Buy, 2, 104, true),
      Row{1, 101, 105, 103, 10}},
     9'992,
     0,
     0,
     {{2, Sell, 100, Open, 0}, {2, Buy, 104, Close, 1}},
     {}},
    {"a buy limit far above the market fills at the next candle's open, and holds only what it paid",
     false,
     {Row{0, 41'900, 41'990, 41'940, 10}, limit("a", Buy, 0.05, 100'000), Row{1, 41'900, 42'000, 41'950, 10, 41'945}},
     10'000 - 0.05 * 41'945,
     0.05,
     0,
     {{0.05, Buy, 41'945, Open, 1}},
     {},
     std::vector<Report>{{"a", 0.05, 0, 0.05, 100'000}, {"a", 0.05, 0.05, 0, 41'945}}},
    {"a buy limit the price gaps down through fills at the open",
     false,
     {Row{0, 99, 101, 100, 10}, limit("a", Buy, 1, 98), Row{1, 90, 95, 93, 10, 94}},
     9'906,
     1,
     0,
     {{1, Buy, 94, Open, 1}},
     {}},
    {"a sell take-profit the price gaps up through fills at the open",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 2), limit("tp", Sell, 2, 105, true), Row{1, 106, 110, 108, 10, 107}},
     10'014,
     0,
     0,
     {{2, Buy, 100, Open, 0}, {2, Sell, 107, Close, 1}},
     {}},
    {"a short opened by a gapped-through sell limit is held and settled at its fill price",
     false,
     {Row{0, 99, 101, 100, 10}, limit("s", Sell, 1, 102), Row{1, 104, 108, 106, 10, 105}, market("c", Buy, 1)},
     9'999,
     0,
     0,
     {{1, Sell, 105, Open, 1}, {1, Buy, 106, Close, 1}},
     {}},
    {"a long's stop-loss the price gaps down through fills at the open",
     false,
     {Row{0, 101, 103, 102, 10}, market("a", Buy, 2), stop_market("sl", Sell, 2, 100, true),
      Row{1, 94, 99, 96, 10, 95}},
     9'986,
     0,
     0,
     {{2, Buy, 102, Open, 0}, {2, Sell, 95, Close, 1}},
     {},
     std::vector<Report>{{"a", 2, 0, 2, 102},
                         {"a", 2, 2, 0, 102},
                         {"sl", 2, 0, 2, 102},
                         {"sl", 2, 0, 2, 95},
                         {"sl", 2, 2, 0, 95}}},
    {"a short's stop-loss the price gaps up through fills at the open",
     false,
     {Row{0, 99, 101, 100, 10}, market("s", Sell, 1), stop_market("sl", Buy, 1, 103, true),
      Row{1, 105, 108, 106, 10, 106}},
     9'994,
     0,
     0,
     {{1, Sell, 100, Open, 0}, {1, Buy, 106, Close, 1}},
     {}},
    {"a stop never triggers on the range of the candle it was placed in",
     false,
     {Row{0, 90, 101, 100, 10}, market("a", Buy, 1), stop_market("sl", Sell, 1, 95, true), Row{1, 97, 99, 98, 10}},
     9'900,
     1,
     0,
     {{1, Buy, 100, Open, 0}},
     {"sl"}},
    {"a buy stop-limit rises to its trigger from the market, whatever its limit above the trigger",
     false,
     {Row{0, 99, 101, 100, 10}, stop_limit("s", Buy, 1, 105, 106), Row{1, 98, 102, 100, 10},
      Row{2, 100, 104, 103, 10}},
     9'894,
     0,
     0,
     {},
     {"s"}},
    {"an opening order worth more than the available balance is refused before anything rests",
     false,
     {Row{0, 99, 101, 100, 10},
      refused(market("m", Buy, 101),
              "Insufficient available balance: the order's value 10100 (101 at 100) exceeds the available balance "
              "10000"),
      refused(stop_market("s", Buy, 200, 105),
              "Insufficient available balance: the order's value 20000 (200 at 100) exceeds the available balance "
              "10000"),
      limit("l", Buy, 100, 100), Row{1, 99, 101, 100, 1'000}},
     0,
     100,
     0,
     {{100, Buy, 100, Open, 1}},
     {}},
    {"hedge mode: a stop-loss whose hand-off is refused is not parked",
     true,
     {Row{0, 99, 101, 100, 10},
      refused(stop_market("sl", Sell, 1, 95, true), "Invalid reduce-only order. Order may increase position size"),
      Row{1, 90, 99, 96, 10}},
     10'000,
     0,
     0,
     {},
     {}},
};

// The refusal for a reduce-only order on the wrong side or without a position: with a long of 1, a
// reduce-only buy stop is refused just as a reduce-only sell is on a flat account. The tables wrap
// it in std::string because a string_view does not convert to one implicitly.
constexpr std::string_view kNothingToReduce = "Invalid reduce-only order. Order may increase position size";

// A position's exits live and die with it; a reduce-only order never opens, grows or outlives a position.
const Scenario kExitScenarios[] = {
    // The instrument's tick is 0.01: an exit asked between ticks goes to the tick its closing order's limit would.
    {"a long's take-profit between ticks sells on the tick above it, never worse than asked",
     false,
     {Row{0, 99, 101, 100, 10}, with_exits(market("a", Buy, 1), 100.555, 99.445), Row{1, 100.2, 101, 100.5, 10}},
     10'000 - 100 + 100.56,
     0,
     0,
     {{1, Buy, 100, Open, 0}, {1, Sell, 100.56, Close, 1}},
     {}},
    {"a long's stop-loss between ticks triggers on the tick, where the market trades",
     false,
     {Row{0, 99, 101, 100, 10}, with_exits(market("a", Buy, 1), 100.555, 99.445), Row{1, 99, 100.2, 99.5, 10}},
     10'000 - 100 + 99.45,
     0,
     0,
     {{1, Buy, 100, Open, 0}, {1, Sell, 99.45, Close, 1}},
     {}},
    {"a short's take-profit between ticks buys on the tick below it",
     false,
     {Row{0, 99, 101, 100, 10}, with_exits(market("s", Sell, 1), 99.445, 100.555), Row{1, 99, 99.8, 99.5, 10}},
     10'000 - 100 + 100.56,
     0,
     0,
     {{1, Sell, 100, Open, 0}, {1, Buy, 99.44, Close, 1}},
     {}},
    {"a closed position's take-profit goes with it and never sells the next long",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 1), limit("tp", Sell, 1, 102, true), market("c", Sell, 1, true),
      market("d", Buy, 1), Row{1, 99, 103, 101, 10}},
     9'900,
     1,
     0,
     {{1, Buy, 100, Open, 0}, {1, Sell, 100, Close, 0}, {1, Buy, 100, Open, 0}},
     {}},
    {"a reduce-only order with nothing to reduce is refused",
     false,
     {Row{0, 99, 101, 100, 10}, refused(market("x", Sell, 1, true), std::string{kNothingToReduce}),
      market("a", Buy, 1), refused(stop_market("y", Buy, 1, 105, true), std::string{kNothingToReduce})},
     9'900,
     1,
     0,
     {{1, Buy, 100, Open, 0}},
     {}},
    {"an entry's exits are placed as it fills and matched from the next candle, its stop-loss at the gap's open",
     false,
     {Row{0, 99, 101, 100, 10}, with_exits(limit("a", Buy, 1, 99), 102, 98), Row{1, 98.5, 100.5, 99, 10, 100},
      Row{2, 96.5, 98, 97, 10, 97}},
     9'998,
     0,
     0,
     {{1, Buy, 99, Open, 1}, {1, Sell, 97, Close, 2}},
     {}},
    {"a stop-loss the entry's own candle reaches after the fill fills there, at its trigger",
     false,
     {Row{0, 99, 101, 100, 10}, with_exits(limit("a", Buy, 1, 99), 102, 98), Row{1, 97, 100.5, 97.5, 10, 100},
      Row{2, 96.5, 103, 102, 10, 97}},
     9'999,
     0,
     0,
     {{1, Buy, 99, Open, 1}, {1, Sell, 98, Close, 1}},
     {}},
    // The side holds another buy's 1 as well, which would leave the take-profit room to fill after the stop-loss.
    {"an entry's exits are one pair on a side that holds more: the stop-loss that fills first takes the target out",
     false,
     {Row{0, 99.5, 100.5, 100, 10}, market("a", Buy, 1), Row{1, 99.9, 100.1, 100, 10},
      with_exits(market("b", Buy, 1), 100.7, 99.3), Row{2, 99.9, 100.1, 100, 10}, Row{3, 99, 101, 100, 10, 100}},
     10'000 - 100 - 100 + 99.3,
     1,
     0,
     {{1, Buy, 100, Open, 0}, {1, Buy, 100, Open, 1}, {1, Sell, 99.3, Close, 3}},
     {}},
    {"hedge mode: an entry's exits are one pair on a side that holds more",
     true,
     {Row{0, 99.5, 100.5, 100, 10}, market("a", Buy, 1), Row{1, 99.9, 100.1, 100, 10},
      with_exits(market("b", Buy, 1), 100.7, 99.3), Row{2, 99.9, 100.1, 100, 10}, Row{3, 99, 101, 100, 10, 100}},
     10'000 - 100 - 100 + 99.3,
     1,
     0,
     {{1, Buy, 100, Open, 0}, {1, Buy, 100, Open, 1}, {1, Sell, 99.3, Close, 3}},
     {}},
    {"a cancelled unfilled entry takes its exits with it",
     false,
     {Row{0, 99, 101, 100, 10}, with_exits(limit("a", Buy, 1, 99), 102, 98), Cancel{"a"}, market("d", Buy, 1),
      Row{1, 97, 103, 100, 10}},
     9'900,
     1,
     0,
     {{1, Buy, 100, Open, 0}},
     {}},
    {"hedge mode: an entry's exits are placed once it fills, and a filled take-profit takes its stop-loss",
     true,
     {Row{0, 99, 101, 100, 10}, with_exits(limit("a", Buy, 1, 99), 102, 98), Row{1, 98.5, 100, 99.5, 10},
      Row{2, 99, 102.5, 102, 10}, market("d", Buy, 1), Row{3, 96, 100, 97, 10}},
     10'003 - 102,
     1,
     0,
     {{1, Buy, 99, Open, 1}, {1, Sell, 102, Close, 2}, {1, Buy, 102, Open, 2}},
     {}},
    {"hedge mode: a market entry's exits grow with each part it fills",
     true,
     {Row{0, 99, 101, 100, 1}, with_exits(market("a", Buy, 3), 110, std::nullopt), Row{1, 99, 101, 100, 10},
      Row{2, 105, 111, 108, 10}},
     10'030,
     0,
     0,
     {{1, Buy, 100, Open, 0}, {2, Buy, 100, Open, 1}, {3, Sell, 110, Close, 2}},
     {}},
    {"an exit on the wrong side of its entry's price refuses the entry",
     false,
     {Row{0, 99, 101, 100, 10},
      refused(with_exits(market("a", Buy, 1), 99, std::nullopt),
              "Invalid take-profit 99: a Buy order's take-profit must lie above its price 100"),
      refused(with_exits(limit("b", Sell, 1, 101), std::nullopt, 100),
              "Invalid stop-loss 100: a Sell order's stop-loss must lie above its price 101")},
     10'000,
     0,
     0,
     {},
     {}},
    {"a stop whose trigger the market has passed in its direction is refused",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 1), Row{1, 94, 96, 95, 10},
      refused(stop_market("sl", Sell, 1, 98, true), "Invalid stop order: expect Falling, but trigger price 98 >= current price 95"),
      refused(stop_limit("e", Buy, 1, 95, 96), "Invalid stop order: expect Rising, but trigger price 95 <= current price 95")},
     9'900,
     1,
     0,
     {{1, Buy, 100, Open, 0}},
     {}},
    {"a reduce-only stop-limit triggers, then rests at its limit until it fills",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 1), stop_limit("s", Sell, 1, 97, 96.5, true),
      Row{1, 96.8, 100, 97, 10}, Row{2, 96, 97, 96.5, 10}},
     9'996.5,
     0,
     0,
     {{1, Buy, 100, Open, 0}, {1, Sell, 96.5, Close, 2}},
     {}},
    {"hedge mode: an entry stop adding to a long leaves the long's stop-loss",
     true,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 1), stop_market("sl", Sell, 1, 95, true),
      stop_market("e", Buy, 1, 103, false), Row{1, 99, 104, 103.5, 10, 100}, Row{2, 94, 99, 95, 10, 99}},
     10'000 - 100 - 103 + 95,
     1,
     0,
     {{1, Buy, 100, Open, 0}, {1, Buy, 103, Open, 1}, {1, Sell, 95, Close, 2}},
     {}},
    {"a close the candle's volume cut short sells its remainder on the next candle, and the position's exits go",
     false,
     {Row{0, 99, 101, 100, 10}, with_exits(market("a", Buy, 1), 105, 95), Row{1, 99, 101, 100, 0.4},
      ClosePosition{Buy, 1}, Row{2, 99, 101, 100, 10}, market("b", Buy, 1), Row{3, 100, 106, 105, 10}},
     9'900,
     1,
     0,
     {{1, Buy, 100, Open, 0}, {0.4, Sell, 100, Close, 1}, {0.6, Sell, 100, Close, 2}, {1, Buy, 100, Open, 2}},
     {}},
    {"a close still under way takes the old position's exits, so they never sell an entry that merges with it",
     false,
     {Row{0, 99, 101, 100, 10}, with_exits(market("a", Buy, 1), 105, 95), Row{1, 99, 101, 100, 0.4},
      ClosePosition{Buy, 1}, market("b", Buy, 1), Row{2, 99, 101, 100, 10, 99.5}, Row{3, 94, 106, 100, 10}},
     10'000 - 100 + 40 + 0.6 * 99.5 - 99.5,
     1,
     0,
     {{1, Buy, 100, Open, 0}, {0.4, Sell, 100, Close, 1}, {0.6, Sell, 99.5, Close, 2}, {1, Buy, 99.5, Open, 2}},
     {}},
    {"an exit is cut to what its position has left when another order reduces it, and stays cut as entries merge",
     false,
     {Row{0, 99, 101, 100, 10}, with_exits(market("a", Buy, 2), 105, std::nullopt), limit("r", Sell, 1.5, 101, true),
      Row{1, 100, 102, 101, 10}, market("b", Buy, 1), Row{2, 100, 106, 105, 10}},
     9'903,
     1,
     0,
     {{2, Buy, 100, Open, 0}, {1.5, Sell, 101, Close, 1}, {1, Buy, 101, Open, 1}, {0.5, Sell, 105, Close, 2}},
     {}},
    {"hedge mode: an entry whose side other orders cut in its candle gets exits for what is left, and is protected",
     true,
     {Row{0, 99, 101, 100, 10}, market("m", Buy, 1), with_exits(limit("a", Buy, 1, 99), 110, 90),
      limit("r1", Sell, 1, 105, true), limit("r2", Sell, 0.5, 105, true), Row{1, 98, 106, 105, 10, 100},
      Row{2, 81, 96, 82, 10, 95}},
     10'000 - 100 - 99 + 105 + 52.5 + 45,
     0,
     0,
     {{1, Buy, 100, Open, 0},
      {1, Buy, 99, Open, 1},
      {1, Sell, 105, Close, 1},
      {0.5, Sell, 105, Close, 1},
      {0.5, Sell, 90, Close, 2}},
     {}},
};

// A pair given on two intervals trades on its shortest. A longer candle that closes after a gap in the shorter
// one moves the pair to its close, and resting orders trade on the move from the last close to it, never on a
// price its span reached before they were placed; one that closes with the shorter candles only reaches the
// callbacks.
const Scenario kLongerCandleScenarios[] = {
    {"a 5-minute candle that closes after a missing minute moves the pair from the last close to its own",
     false,
     {Row{0, 98.5, 100.5, 100, 10}, market("a", Buy, 1), Row{1, 100.5, 101.5, 101, 10}, Row{2, 101.5, 102.5, 102, 10},
      limit("s", Sell, 1, 108, true), limit("l", Buy, 1, 99), Row{3, 102.5, 103.5, 103, 10},
      Row{0, 98.5, 111, 110, 50, 100, 5}, market("b", Buy, 2)},
     10'000 - 100 + 108 - 99 - 220,
     2,
     0,
     {{1, Buy, 100, Open, 0}, {1, Sell, 108, Close, 4}, {2, Buy, 110, Open, 4}},
     {"l"}},
    {"a 5-minute candle that closes with the 1-minute ones already replayed trades nothing",
     false,
     {Row{0, 98.5, 100.5, 100, 10}, limit("s", Sell, 1, 108), Row{1, 100.5, 101.5, 101, 10},
      Row{2, 101.5, 102.5, 102, 10}, Row{3, 102.5, 103.5, 103, 10}, Row{4, 103.5, 104.5, 104, 10},
      Row{0, 98.5, 111, 110, 50, 100, 5}, market("b", Buy, 2)},
     10'000 - 208 - 108,
     2,
     0,
     {{2, Buy, 104, Open, 4}},
     {"s"}},
    {"a 5-minute forming row moves only the price: the minutes after it trade, each on its own",
     false,
     {Row{0, 99.5, 100.5, 100, 10}, limit("l", Buy, 1, 99), Row{0, 98, 101, 98.5, 30, 100, 5, true},
      Row{1, 99.5, 100.5, 100, 10}, Row{2, 98.8, 100, 99.2, 10}},
     10'000 - 99,
     1,
     0,
     {{1, Buy, 99, Open, 2}},
     {}},
    {"a 5-minute close inside a 3-minute candle moves nothing: the 3-minute candle holding it trades",
     false,
     {Row{0, 99.5, 100.5, 100, 10, 100, 3}, Row{3, 99.5, 100.5, 100, 10, 100, 3}, limit("l", Buy, 1, 99),
      Row{6, 100, 100.5, 100.2, 10, 100, 3}, Row{5, 98.8, 100.5, 98.8, 50, 100, 5}, Row{9, 98.5, 100.2, 99.2, 10, 100.2, 3}},
     10'000 - 99,
     1,
     0,
     {{1, Buy, 99, Open, 9}},
     {}},
};

// Inside a candle only its open, high, low and close are known: what the open crossed trades first, at the open;
// a position's stop-loss goes before its take-profit when the candle reaches both; the candle's volume is shared
// by all its orders in that order, and by a market order placed after them.
const Scenario kInsideCandleScenarios[] = {
    {"a part fill by a candle's off-lot volume is a whole number of lots, so a close can end the position",
     false,
     {Row{0, 99, 101, 100, 10}, limit("a", Buy, 0.005, 100), Row{1, 99, 101, 100, 0.0035}, Cancel{"a"},
      ClosePosition{Buy, 0.003}, Row{2, 99, 101, 100, 10}},
     10'000,
     0,
     0,
     {{0.003, Buy, 100, Open, 1}, {0.003, Sell, 100, Close, 2}},
     {}},
    {"an entry's stop-loss the candle opened through sells at the open, though the candle reaches its take-profit",
     false,
     {Row{0, 99, 101, 100, 10}, with_exits(market("a", Buy, 1), 110, 90), Row{1, 84, 112, 111, 10, 85}},
     10'000 - 100 + 85,
     0,
     0,
     {{1, Buy, 100, Open, 0}, {1, Sell, 85, Close, 1}},
     {}},
    {"a stop-loss the open crossed sells first, though its take-profit was placed before it",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 1), limit("tp", Sell, 1, 110, true),
      stop_market("sl", Sell, 1, 90, true), Row{1, 84, 112, 111, 10, 85}},
     10'000 - 100 + 85,
     0,
     0,
     {{1, Buy, 100, Open, 0}, {1, Sell, 85, Close, 1}},
     {}},
    {"a take-profit the open crossed sells first, at the open, though its stop-loss was placed before it",
     false,
     {Row{0, 99, 101, 100, 10}, market("a", Buy, 1), stop_market("sl", Sell, 1, 90, true),
      limit("tp", Sell, 1, 110, true), Row{1, 84, 115, 100, 10, 112}},
     10'000 - 100 + 112,
     0,
     0,
     {{1, Buy, 100, Open, 0}, {1, Sell, 112, Close, 1}},
     {}},
    {"a candle that reaches a long's stop-loss and take-profit and opened through neither takes the stop-loss",
     false,
     {Row{0, 99, 101, 100, 10}, with_exits(market("a", Buy, 1), 110, 90), Row{1, 84, 112, 100, 10}},
     10'000 - 100 + 90,
     0,
     0,
     {{1, Buy, 100, Open, 0}, {1, Sell, 90, Close, 1}},
     {}},
    {"hedge mode: a candle that reaches a short's stop-loss and take-profit takes the stop-loss",
     true,
     {Row{0, 99, 101, 100, 10}, with_exits(market("s", Sell, 1), 90, 110), Row{1, 84, 112, 100, 10}},
     10'000 - 10,
     0,
     0,
     {{1, Sell, 100, Open, 0}, {1, Buy, 110, Close, 1}},
     {}},
    {"two limits the candle reaches share its volume, and the remainder fills on the next candle",
     false,
     {Row{0, 99, 101, 100, 10}, limit("a", Buy, 8, 95), limit("b", Buy, 8, 95), Row{1, 94, 99, 96, 10},
      Row{2, 94, 99, 96, 10}},
     10'000 - 16 * 95,
     16,
     0,
     {{8, Buy, 95, Open, 1}, {2, Buy, 95, Open, 1}, {6, Buy, 95, Open, 2}},
     {}},
    {"a market order placed after the resting orders filled takes what they left of the candle's volume",
     false,
     {Row{0, 99, 101, 100, 10}, limit("a", Buy, 8, 99), Row{1, 98, 101, 100, 10}, market("b", Buy, 5),
      Row{2, 99, 101, 100.5, 10, 100}},
     10'000 - 8 * 99 - 5 * 100,
     13,
     0,
     {{8, Buy, 99, Open, 1}, {2, Buy, 100, Open, 1}, {3, Buy, 100, Open, 2}},
     {}},
    {"a stop-loss the open crossed takes a thin candle's volume before a limit placed earlier that the candle reaches",
     false,
     {Row{0, 99, 101, 100, 10}, limit("e", Buy, 3, 93), market("a", Buy, 2), stop_market("sl", Sell, 2, 95, true),
      Row{1, 90, 97, 92, 3, 94}},
     10'000 - 200 - 3 * 93 + 2 * 94,
     1,
     0,
     {{2, Buy, 100, Open, 0}, {2, Sell, 94, Close, 1}, {1, Buy, 93, Open, 1}},
     {"e"}},
};

// The balance never pays for what it cannot, and gets back what an order held once the account is flat; every
// fill lies inside its candle.
const Scenario kBalanceScenarios[] = {
    {"net mode: a reversing order whose opening part the balance cannot pay for is refused",
     false,
     {Row{0, 99, 101, 100, 1'000}, market("a", Buy, 1),
      refused(market("b", Sell, 1000),
              "Insufficient available balance: the order's value 99900 (999 at 100) exceeds the available balance "
              "10000"),
      market("c", Sell, 50)},
     10'000 - 49 * 100,
     0,
     49,
     {{1, Buy, 100, Open, 0}, {50, Sell, 100, Close, 0}},
     {}},
    {"a triggered opening stop the balance cannot pay for at its fill is refused and gives back what it held",
     false,
     {Row{0, 39'990, 40'010, 40'000, 10}, stop_market("s", Buy, 0.247, 41'000), Row{1, 40'500, 41'500, 41'200, 10}},
     10'000,
     0,
     0,
     {},
     {}},
    {"a market order's remainder fills at each later candle's own price",
     false,
     {Row{0, 99, 101, 100, 4}, market("a", Buy, 10), Row{1, 89.5, 90.5, 90, 100}},
     10'000 - 400 - 540,
     10,
     0,
     {{4, Buy, 100, Open, 0}, {6, Buy, 90, Open, 1}},
     {}},
    {"a market order's price hint fills where the candle reached it, else at the nearest price it reached",
     false,
     {Row{0, 99, 101, 100, 10}, hinted("zero", Buy, 1, 0.0), hinted("fifty", Buy, 1, 50), hinted("in", Buy, 1, 100.5),
      hinted("short", Sell, 4, 500)},
     10'000 - 99 - 99 - 100.5 + 3 * 101 - 101,
     0,
     1,
     {{1, Buy, 99, Open, 0}, {1, Buy, 99, Open, 0}, {1, Buy, 100.5, Open, 0}, {4, Sell, 101, Close, 0}},
     {}},
    {"a market fill at a close between ticks is not cut below the candle's low",
     false,
     {Row{0, 100.071, 100.079, 100.075, 10}, market("a", Buy, 1)},
     10'000 - 100.075,
     1,
     0,
     {{1, Buy, 100.075, Open, 0}},
     {}},
    {"an opening order that ends up closing gives back what it held",
     false,
     {Row{0, 99, 101, 100, 10}, limit("l", Buy, 1, 99), market("s", Sell, 1), Row{1, 98.5, 100, 99, 10}},
     10'001,
     0,
     0,
     {{1, Sell, 100, Open, 0}, {1, Buy, 99, Open, 1}},
     {}},
    {"a limit price between ticks rests at the tick that never trades beyond it: a sell's above, a buy's below",
     false,
     {Row{0, 99, 101, 100, 10}, limit("s", Sell, 1, 100.005), limit("b", Buy, 1, 99.995), limit("t", Sell, 1, 100.01),
      Row{1, 99.992, 100.008, 100, 10}},
     10'000 - 100.01 - 99.99 - 100.01,
     0,
     0,
     {},
     {"s", "b", "t"},
     std::vector<Report>{{"s", 1, 0, 1, 100.01}, {"b", 1, 0, 1, 99.99}, {"t", 1, 0, 1, 100.01}}},
};

// Every update published up to now, read up to a sentinel order placed last (the channel keeps order).
std::vector<Report> drain_reports(LocalTrader& trader, Receiver<UnifiedOrderUpdate>& updates) {
  // A buy of 0.001 at 1.0 lies far below the tables' prices and no candle follows it, so it rests
  // and gives one recognisable update. It is a real order all the same: it needs 0.001 of
  // available balance and stays in the pool, so the checks on balance and pool have to run before
  // this call.
  auto sentinel = run(trader.place_order(order("sentinel", Buy, OrderType::limit(), 0.001, 1.0, false).request));
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function has
  // to return the reports.
  EXPECT_TRUE(sentinel.has_value()) << sentinel.error().message();
  std::vector<Report> reports;
  // An empty channel is not yet the end, so the lambda answers false and is called again.
  // `reports` lives outside it and keeps what earlier calls have read. The sentinel itself ends
  // the wait and is not added.
  const bool done = zt_testing::wait_until([&] {
    while (auto next = updates.try_recv()) {
      if (next->client_order_id == "sentinel") return true;
      reports.push_back({next->client_order_id, next->size, next->filled_size, next->remain_size, next->price});
    }
    return false;
  });
  // When the wait gives up, the reports read so far are still returned, so the caller's comparison
  // also shows how far the updates got.
  EXPECT_TRUE(done) << "the sentinel update never arrived";
  return reports;
}

// Plays `steps` on the trader and its strategy; a failed assertion ends the steps, leaving `played` false.
void play(LocalTrader& trader, strategy::BacktestStrategy& strategy, std::span<const Step> steps, bool& played) {
  // The ASSERT macros only compile in a function returning void and leave just that function, so
  // the outcome goes back through `played`. It is cleared first and set after the last step, which
  // means an early return on any path reads as not played.
  played = false;
  for (const Step& step : steps) {
    // The order of the steps is the order of events: an order placed after a row trades against
    // that row's candle if it is a market order, while a limit or a stop waits for the next row.
    if (const auto* row = std::get_if<Row>(&step)) {
      auto data = candle(row->minute, row->low, row->high, row->close, row->volume);
      // Without this step the candle keeps the open that candle() gave it. The open matters beyond
      // looks: a stop-loss at 100 fills at 95, not 100, when the next candle opens at 95.
      if (row->open) data = with_field(data, "open", zt_core::text::display_float(*row->open));
      // The close time is what tells a longer candle from a short one, as it is passed to the
      // trader beside the data: Row{3, ..., 3} closes at minute 6, Row{0, ..., 5} at minute 5.
      const DateTime closes = minute_time(row->minute + row->minutes);
      // The same time is passed in both cases, but marked as forming it must not trade the row's
      // range. In the forming scenario a 5-minute row reaches down to 98 and leaves the buy at 99
      // resting; it fills at minute 2, when a 1-minute candle reaches 98.8.
      const RowClose close = row->forming ? RowClose::forming_at(closes) : closes;
      auto applied = run(trader.update(std::move(data), kBtcUsdt, close));
      ASSERT_TRUE(applied.has_value()) << applied.error().message();
    } else if (const auto* place = std::get_if<Place>(&step)) {
      auto placed = run(trader.place_order(place->request));
      if (place->error) {
        // An order that was wrongly accepted would change everything after it, so the steps end
        // here. A wrong message changes nothing in the trader and is only recorded by the EXPECT
        // below.
        ASSERT_FALSE(placed.has_value()) << place->request.client_order_id->value;
        EXPECT_EQ(placed.error().message(), *place->error);
      } else {
        ASSERT_TRUE(placed.has_value()) << placed.error().message();
      }
    } else if (const auto* close = std::get_if<ClosePosition>(&step)) {
      // Goes through the strategy instead of the trader, since pruning the pair's pending entries
      // belongs to close() and a plain market order would not exercise it. The strategy owns the
      // trader the other steps use, so both act on the same state.
      auto closed = run(strategy::common::close(strategy, close->side, close->quantity, kBtcUsdt));
      ASSERT_TRUE(closed.has_value()) << closed.error().message();
    } else {
      // The last alternative is taken without a test. A new kind of Step needs its own branch
      // above, or std::get throws std::bad_variant_access here.
      const auto& cancel = std::get<Cancel>(step);
      auto cancelled = run(trader.cancel_order(CancelOrderRequest{kBtcUsdt, ClientOrderId{cancel.id}, {}}));
      ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message();
    }
  }
  played = true;
}

// One scenario; a failed assertion ends this scenario only.
void run_scenario(const Scenario& scenario) {
  {
    // Declared before the trader and the strategy, so it is destroyed after them. Each scenario
    // builds all three anew and no balance, position or order carries over to the next.
    InstrumentSource source;
    auto params = backtest_of({"candles-1m-BTC/USDT-bybit_linear"});
    // Has to be set before the next lines, because both the trader and the strategy are built from
    // `params`.
    params.hedge_mode = scenario.hedge;
    auto made = make_trader(source, params);
    ASSERT_TRUE(made);
    // Taken before ownership moves into the strategy below, after which `made` no longer gives
    // access to the trader. The pointer is good for as long as `strategy` lives, which is the rest
    // of this block.
    LocalTrader* trader = made.get();
    auto strategy = run(strategy::BacktestStrategy::builder().params(params).trader(std::move(made)).build());
    ASSERT_TRUE(strategy.has_value()) << strategy.error().message();
    // Subscribed before the first step, because the expected reports begin with the placing of the
    // very first order.
    auto updates = run(trader->subscribe_order_update());
    ASSERT_TRUE(updates.has_value());

    bool played = false;
    play(*trader, **strategy, scenario.steps, played);
    // The failure is already recorded by play(); comparing the end state of a half-played scenario
    // would only add misleading ones.
    if (!played) return;

    // The last entry is the balance after the final step. EXPECT_DOUBLE_EQ allows for rounding in
    // the last few bits, which sums such as 10'000 - 100 + 40 + 0.6 * 99.5 - 99.5 need.
    EXPECT_DOUBLE_EQ(trader->state().available_balances.back().value, scenario.balance);
    auto position = trader->position(kBtcUsdt);
    ASSERT_TRUE(position.has_value());
    EXPECT_DOUBLE_EQ(position->long_side.quantity, scenario.long_quantity);
    EXPECT_DOUBLE_EQ(position->short_side.quantity, scenario.short_quantity);
    std::vector<TradeRow> trades;
    // at() throws when the pair has no entry, so the trader must hold a list for it even in
    // scenarios that trade nothing. Price and time come from the trade's entry fields for closing
    // trades as well, and the time is cut to whole minutes since kT0.
    for (const Trade& t : trader->state().trades.at(kBtcUsdt))
      trades.push_back({t.quantity, t.side, t.entry_price, t.trade_type,
                        static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(t.entry_time - kT0).count())});
    EXPECT_EQ(trades, scenario.trades);
    std::vector<std::string> pooled;
    for (const auto& [id, pooled_order] : trader->order_pools().at(kBtcUsdt)) pooled.push_back(id);
    // Compares ids in pool order, so it checks both which orders are left and how they are ranked.
    // A partly filled order still counts as one entry.
    EXPECT_EQ(pooled, scenario.pooled);
    // Stops are kept in a second place besides the pool, and an id found there but not in the pool
    // would be a stop that could still trigger unseen. The scenario of a refused stop-loss relies
    // on this: it expects an empty pool, so any parked stop fails here.
    for (const auto& [key, resting] : trader->stop_orders().at(kBtcUsdt))
      for (const auto& [id, request] : resting)
        EXPECT_TRUE(std::find(pooled.begin(), pooled.end(), id.value) != pooled.end()) << id.value << " rests unpooled";
    if (scenario.reports) {
      // Comes last because reading the reports places the sentinel order, which changes both the
      // pool and the balance checked above.
      EXPECT_EQ(drain_reports(*trader, *updates), *scenario.reports);
    }
  }
}

void run_scenarios(std::span<const Scenario> scenarios) {
  for (const Scenario& scenario : scenarios) {
    // Adds the scenario's name to each failure reported while this iteration runs, including those
    // from play() and drain_reports(); the line numbers there are the same for all scenarios.
    SCOPED_TRACE(scenario.name);
    run_scenario(scenario);
  }
}

TEST(LocalTraderScenarios, FillBalancesPositionsAndTrades) { run_scenarios(kScenarios); }

// An exit covers what is left of its own entry and does not grow with later ones. A long of 2 at
// 100 has a take-profit at 105; selling 1.5 at 101 cuts that to 0.5, and a further buy of 1 at 101
// leaves it there. At 105 only 0.5 is sold: 10'000 - 200 + 151.5 - 101 + 52.5 = 9'903, with 1
// still held.
TEST(LocalTraderScenarios, ExitsLiveAndDieWithTheirPosition) { run_scenarios(kExitScenarios); }

// Cost is judged at placing and again at the fill. A buy stop for 0.247 is accepted at a market of
// 40'000 (9'880), but at its trigger of 41'000 it would cost 10'127, so it is dropped and the
// balance returns to 10'000. A reversing order pays only for its opening part: selling 1000
// against a long of 1 counts as 999 * 100, measured against the 9'900 left plus the 100 the close
// frees.
TEST(LocalTraderScenarios, BalanceAndFillPricesStayWithinWhatTheMarketGives) { run_scenarios(kBalanceScenarios); }

// Orders the open has crossed are served first, at the open. A candle opens at 94 with volume 3:
// the stop-loss at 95 sells its 2 at 94, and the earlier limit buy for 3 at 93 gets the remaining
// 1, leaving 2 of it pooled. If the candle opens between the exits and reaches both, as from 100
// with a range of 84 to 112, the stop-loss at 90 is taken and not the take-profit at 110.
TEST(LocalTraderScenarios, ACandleTradesFromItsOpenAndSharesItsVolume) { run_scenarios(kInsideCandleScenarios); }

// With the last 1-minute close at 103, a 5-minute candle closing at 110 counts as a move from 103
// to 110. The sell at 108 fills, but the buy at 99 does not, though the candle's low is 98.5,
// since that low came before the order. When all five minutes were already replayed, the same
// candle trades nothing and a market order still fills at 104, the last 1-minute close.
TEST(LocalTraderScenarios, ALongerCandleTradesOnlyOnWhatTheShorterOnesMissed) { run_scenarios(kLongerCandleScenarios); }

// What the strategy hears of one order: its role, the status, its size and what had filled. An order of the
// table's own id keeps it; the trader's own are named by the type they were first told with: the take-profit (a
// limit), the stop-loss (a stop-market) and close()'s market order.
struct Told {
  std::string order;
  // Created is also the status of a fill, partial or complete: {"a", Created, 1, 1} is an order
  // for 1 that filled entirely. Progress is read from `filled`; the status only sets the cancelled
  // endings apart.
  OrderStatus status;
  // The whole size of the order as last told, with any filled part included. An exit that is cut
  // reports the smaller size, so a stop-loss of 1 becomes {"sl", Created, 0.6, 0} once the
  // take-profit has sold 0.4.
  double size;
  double filled;
  bool operator==(const Told&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Told& t) {
  return os << t.order << " " << ex::entities::to_string(t.status) << " " << t.size << "/" << t.filled;
}

// Has no expected balance or position: these cases check the sequence of updates and that nothing
// but the sentinel is left in the pool. They run with the hedge setting that backtest_of() gives.
struct Ending {
  std::string_view name;
  std::vector<Step> steps;
  std::vector<Told> told;  // every update, in the order published
};

constexpr auto Created = OrderStatus::Created;
constexpr auto Cancelled = OrderStatus::Cancelled;

// A long of 1 at 100 with its take-profit at 110 and stop-loss at 90, placed as it fills.
const std::vector<Step> kProtectedLong{Row{0, 99, 101, 100, 10}, with_exits(market("a", Buy, 1), 110, 90)};
// The order is part of the expectation: the entry is told as placed and as filled before its exits
// appear, and the take-profit comes before the stop-loss. This list and kProtectedLong must be
// changed together, since one is what playing the other publishes.
const std::vector<Told> kProtectedLongTold{
    {"a", Created, 1, 0}, {"a", Created, 1, 1}, {"tp", Created, 1, 0}, {"sl", Created, 1, 0}};

// Puts the opening of the protected long before the given steps, which therefore start at minute
// 1. kEndings calls this while it is being initialised, so kProtectedLong and kProtectedLongTold
// have to be defined above it in this file; placed below, they would still be unset when read.
std::vector<Step> after_long(std::vector<Step> steps) {
  steps.insert(steps.begin(), kProtectedLong.begin(), kProtectedLong.end());
  return steps;
}
// The counterpart of after_long(): an Ending that uses one needs the other, or its expected list
// misses the first four updates.
std::vector<Told> after_long_told(std::vector<Told> told) {
  told.insert(told.begin(), kProtectedLongTold.begin(), kProtectedLongTold.end());
  return told;
}

// A reduce-only sell of half the long fills; both exits are told their new size with it, then the take-profit fills
// what it has left and takes the stop-loss.
const std::vector<Told> kHalfSoldTold{{"r", Created, 0.5, 0},   {"r", Created, 0.5, 0.5},  {"tp", Created, 0.5, 0},
                                      {"sl", Created, 0.5, 0},  {"tp", Created, 0.5, 0.5}, {"sl", Cancelled, 0.5, 0}};

// Every order the trader takes out of its pool unfilled is told once, as a live venue tells of it, after the fill
// that ended it; one so ended stays ended, whatever the market does next. An exit another order shrinks is told its
// new size as it shrinks, and fills all it has left.
const Ending kEndings[] = {
    {"a market close takes the position's take-profit and stop-loss, each told Cancelled",
     after_long({Row{1, 99, 101, 100, 10}, market("c", Sell, 1, true), Row{2, 80, 120, 100, 10}}),
     after_long_told({{"c", Created, 1, 0}, {"c", Created, 1, 1}, {"tp", Cancelled, 1, 0}, {"sl", Cancelled, 1, 0}})},
    {"close() of the whole position takes them the same way, once",
     after_long({Row{1, 99, 101, 100, 10}, ClosePosition{Buy, 1}, Row{2, 80, 120, 100, 10}}),
     after_long_told(
         {{"close", Created, 1, 0}, {"close", Created, 1, 1}, {"tp", Cancelled, 1, 0}, {"sl", Cancelled, 1, 0}})},
    {"a take-profit that fills takes its stop-loss, which a later candle through it never triggers",
     after_long({Row{1, 99, 111, 108, 10}, Row{2, 80, 100, 85, 10}}),
     after_long_told({{"tp", Created, 1, 1}, {"sl", Cancelled, 1, 0}})},
    {"a stop-loss that fills takes its take-profit",
     after_long({Row{1, 89, 101, 92, 10}, Row{2, 100, 120, 115, 10}}),
     after_long_told({{"sl", Created, 1, 0}, {"sl", Created, 1, 1}, {"tp", Cancelled, 1, 0}})},
    {"a take-profit part filled shrinks its stop-loss, and ends PartiallyFilledCancelled when the rest of the "
     "position is closed",
     after_long({Row{1, 99, 111, 108, 0.4}, market("c", Sell, 0.6, true), Row{2, 99, 101, 100, 10}}),
     after_long_told({{"tp", Created, 1, 0.4},
                      {"sl", Created, 0.6, 0},
                      {"c", Created, 0.6, 0},
                      {"c", Created, 0.6, 0.6},
                      {"tp", OrderStatus::PartiallyFilledCancelled, 1, 0.4},
                      {"sl", Cancelled, 0.6, 0}})},
    {"a reduce-only sell of half at the open shrinks both exits; the take-profit then fills the half left",
     after_long({Row{1, 99, 101, 100, 10}, limit("r", Sell, 0.5, 105, true), Row{2, 105, 111, 108, 10, 106}}),
     after_long_told(kHalfSoldTold)},
    {"the same a candle apart: the exits are told their new size with the fill that shrank them",
     after_long({Row{1, 99, 101, 100, 10}, limit("r", Sell, 0.5, 105, true), Row{2, 105, 107, 106, 10, 106},
                 Row{3, 105, 111, 108, 10}}),
     after_long_told(kHalfSoldTold)},
    {"a reduce-only sell larger than the long is cut to it before it fills, and fills all of it",
     after_long({Row{1, 99, 101, 100, 10}, limit("r", Sell, 3, 105, true), Row{2, 105, 107, 106, 10, 106}}),
     after_long_told({{"r", Created, 3, 0},
                      {"r", Created, 1, 0},
                      {"r", Created, 1, 1},
                      {"tp", Cancelled, 1, 0},
                      {"sl", Cancelled, 1, 0}})},
};

// Uses the same set-up as run_scenario(), but inside the test body, so a failed ASSERT here ends
// all remaining endings. Only a failure inside play() is limited to its own ending, by the
// `continue` below.
TEST(LocalTraderEndings, EveryOrderTakenOutUnfilledIsToldOnceInTheOrderOfEvents) {
  for (const Ending& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    InstrumentSource source;
    const auto params = backtest_of({"candles-1m-BTC/USDT-bybit_linear"});
    auto made = make_trader(source, params);
    ASSERT_TRUE(made);
    LocalTrader* trader = made.get();
    auto strategy = run(strategy::BacktestStrategy::builder().params(params).trader(std::move(made)).build());
    ASSERT_TRUE(strategy.has_value()) << strategy.error().message();
    auto updates = run(trader->subscribe_order_update());
    ASSERT_TRUE(updates.has_value());
    bool played = false;
    play(*trader, **strategy, ending.steps, played);
    if (!played) continue;

    // Placed after the steps so that its update closes the list: an order told twice, or told too
    // late, would still come before it and show up in the comparison.
    auto sentinel = run(trader->place_order(order("sentinel", Buy, OrderType::limit(), 0.001, 1.0, false).request));
    ASSERT_TRUE(sentinel.has_value()) << sentinel.error().message();
    // The ids the tables choose stand for themselves. An Ending that uses another id needs an
    // entry here, or its order would be named after its type, for example "tp" for a limit.
    std::map<std::string, std::string> roles{{"a", "a"}, {"c", "c"}, {"r", "r"}};
    std::vector<Told> told;
    const bool done = zt_testing::wait_until([&] {
      while (auto next = updates->try_recv()) {
        if (next->client_order_id == "sentinel") return true;
        const OrderTypeKind kind = next->order_type.kind;
        // try_emplace adds a role only for an id not seen before, so later updates cannot rename
        // an order. A stop-loss stays "sl" through its trigger and fill even if those updates
        // carry a different type. Whatever is neither a limit nor a stop-market counts as
        // close()'s market order.
        const auto role = roles.try_emplace(next->client_order_id, kind == OrderTypeKind::Limit        ? "tp"
                                                                   : kind == OrderTypeKind::StopMarket ? "sl"
                                                                                                       : "close");
        told.push_back({role.first->second, next->status, next->size, next->filled_size});
      }
      return false;
    });
    ASSERT_TRUE(done) << "the sentinel update never arrived";
    // Two cuts show how exact the list is. A reduce-only sell of 3 against a long of 1 is told at
    // 3, then at 1, then as filled 1 of 1. A take-profit with 0.4 filled ends as size 1, filled
    // 0.4, once "c" has sold the other 0.6 on the next candle.
    EXPECT_EQ(told, ending.told);
    EXPECT_EQ(trader->order_pools().at(kBtcUsdt).size(), 1u);  // the sentinel alone
  }
}

// The active-order list holds the orders still resting, each with what it has left to fill: a filled, cancelled
// or removed order leaves it, and a new pass starts with none.
TEST(LocalTraderActiveOrders, HoldOnlyWhatStillRests) {
  InstrumentSource source;
  const auto params = backtest_of({"candles-1m-BTC/USDT-bybit_linear"});
  auto made = make_trader(source, params);
  ASSERT_TRUE(made);
  LocalTrader* trader = made.get();
  auto built = run(strategy::BacktestStrategy::builder().params(params).trader(std::move(made)).build());
  ASSERT_TRUE(built.has_value()) << built.error().message();
  strategy::BacktestStrategy& s = **built;
  // Pairs each listed order's id with the quantity the list holds for it, which is expected to be
  // the part still unfilled and not the size first asked for. It takes a new snapshot on each
  // call, so it can be used before and after the pass ends.
  auto active = [&] {
    std::vector<std::pair<std::string, double>> left;
    for (const ActiveOrder& order : trader->state().active_orders->snapshot())
      left.emplace_back(order.client_order_id, order.params.quantity);
    return left;
  };
  // Places through the strategy's order(), which is given no id, so the id is read from the
  // result. A failure is recorded and yields an empty string, because an ASSERT cannot be used in
  // a lambda that returns a value.
  auto place_limit = [&](double quantity, double price) {
    auto placed = run(strategy::common::order(
        s, strategy::OrderParams{.side = Buy, .quantity = quantity, .limit = price, .symbol = kBtcUsdt}));
    EXPECT_TRUE(placed.has_value()) << placed.error().message();
    return placed ? placed->client_order_id.value : std::string{};
  };

  ASSERT_TRUE(run(trader->update(candle(0, 99, 101, 100, 10), kBtcUsdt)).has_value());
  // The three are placed from left to right, and that order decides who gets the next candle's
  // volume of 3. At 99 the first takes its 1 and the second 2 of its 5, leaving 3; the third, at
  // 98, is not reached by a low of 98.5 and is still there to be cancelled.
  const std::string filled = place_limit(1, 99), part = place_limit(5, 99), cancelled = place_limit(1, 98);
  ASSERT_TRUE(run(trader->update(candle(1, 98.5, 100, 99, 3), kBtcUsdt)).has_value());
  ASSERT_TRUE(run(strategy::common::cancel(s, cancelled, kBtcUsdt)).has_value());
  // Covers three fates at once: the filled and the cancelled order are gone, and the partly filled
  // one is listed with 3, not 5.
  EXPECT_EQ(active(), (std::vector<std::pair<std::string, double>>{{part, 3}}));

  // Called while `part` still has 3 resting, so the empty list checked next comes from this call
  // and not from the order having filled.
  ASSERT_TRUE(s.update_backtest_performance().has_value());
  EXPECT_TRUE(active().empty());
}

}  // namespace
}  // namespace kestrelia::testing
