"""kestrelia's backtest beside backtesting.py on the same candles, fill by fill.

One rule set, run by both engines: every 60 bars the strategy cancels what still rests, closes what it holds at
the bar's close and enters one unit again, in turn with a market, a limit and a stop order (long for three
cycles, then short for three), each with a take-profit and a stop-loss. The candles are a seeded random walk on a
0.10 tick that gaps now and then (a bar that opens away from the previous close) and whose volume is now and
then below the unit an entry trades.

kestrelia runs it in two ways:
- attached: market and limit entries through `open(..., take_profit=, stop_loss=)`, which places the exits
  itself (the strategy never learns their ids, so it cancels only the entry at the end of a cycle); stop entries
  (which `open` does not take) place their exits once they fill, as below;
- own: the strategy places its exits itself once the entry has filled (a reduce-only limit and a reduce-only
  stop), and cancels the one left when the other fills; a stop-loss that the market has already passed when it is
  placed is replaced by a market close.
backtesting.py runs it with `sl=` and `tp=` on each entry and `trade_on_close=True`, so that a market order fills
at its bar's close as kestrelia's does.

It reports the fills of each engine that lie outside their candle's low-high range (kestrelia's must be 0) and
every cycle whose fills differ, with the reason, and a count per reason. It runs against whatever kestrelia module
is installed. From the repository root, after `pip install -r requirements-bench.txt`:
`.venv/bin/python bench/backtest_fills_vs_backtesting.py [--rows 100000] [--modes attached own]`.
Exit status 1 when a kestrelia fill lies outside its candle.
"""
from __future__ import annotations

import argparse
import asyncio
import collections
import os
import random
import sys
import tempfile
import warnings
from dataclasses import dataclass
from datetime import datetime, timedelta, timezone
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TOPIC = "candles-1m-BTC/USDT-bybit_linear"
MINUTE_MS = 60_000
FIRST = datetime(2024, 1, 1, tzinfo=timezone.utc)
PERIOD = 60           # bars per cycle
UNIT = 1.0            # what every entry trades
CAPITAL = 1e9         # so that no order is refused for want of money in either engine
TICK = 0.1
ENTRY_OFFSET = 0.0005  # a limit entry this far below (a stop entry above) the close, for a long
TAKE_PROFIT = 0.0015   # exits this far from the entry's intended price
STOP_LOSS = 0.0015
KINDS = ("market", "limit", "stop")
MODES = ("attached", "own")


# ---------------------------------------------------------------------------------------------------------------
# The candles


@dataclass(frozen=True)
class Candle:
    start: int  # epoch ms
    open: float
    high: float
    low: float
    close: float
    volume: float


def make_candles(rows: int, seed: int) -> list[Candle]:
    """A warm-up candle and `rows` candles: a random walk in ticks around 30,000; about one bar in 40 opens a few
    to a few hundred ticks away from the previous close, about one in 100 trades less than a unit."""
    rng = random.Random(seed)
    first_ms = int(FIRST.timestamp() * 1000) - MINUTE_MS
    close = 300_000  # in ticks
    candles = []
    for i in range(rows + 1):
        open_ = close + (rng.choice((-1, 1)) * rng.randint(5, 300) if rng.random() < 0.025 else 0)
        close = max(open_ + round(rng.gauss(0, 60)), 1000)
        high = max(open_, close) + int(abs(rng.gauss(0, 30)))
        low = min(open_, close) - int(abs(rng.gauss(0, 30)))
        volume = 0.4 if rng.random() < 0.01 else round(rng.uniform(2, 50), 3)
        candles.append(Candle(first_ms + i * MINUTE_MS, open_ / 10, high / 10, low / 10, close / 10, volume))
    return candles


def on_tick(price: float) -> float:
    return round(round(price / TICK) * TICK, 1)


@dataclass(frozen=True)
class Plan:
    """What a cycle enters with: its side, kind, entry price (the close for a market order) and exits."""

    cycle: int
    long: bool
    kind: str
    price: float
    take_profit: float
    stop_loss: float


def plan(cycle: int, close: float) -> Plan:
    long = (cycle // len(KINDS)) % 2 == 0
    kind = KINDS[cycle % len(KINDS)]
    sign = 1 if long else -1
    price = close
    if kind == "limit":
        price = on_tick(close * (1 - sign * ENTRY_OFFSET))
    elif kind == "stop":
        price = on_tick(close * (1 + sign * ENTRY_OFFSET))
    return Plan(cycle, long, kind, price, on_tick(price * (1 + sign * TAKE_PROFIT)),
                on_tick(price * (1 - sign * STOP_LOSS)))


def entering(bar: int, rows: int) -> bool:
    """Cycles start every PERIOD bars; the last start only closes, so nothing is left open at the end."""
    return bar % PERIOD == 0 and bar + PERIOD < rows


@dataclass
class Fill:
    bar: int
    buy: bool
    quantity: float
    price: float
    role: str  # entry, take-profit, stop-loss or close
    cycle: int  # the cycle whose entry or exit it is

    def key(self) -> tuple:
        return (self.bar, self.buy, round(self.quantity, 6), round(self.price, 6))

    def text(self) -> str:
        return f"{'buy' if self.buy else 'sell'} {self.quantity:g} at {self.price:.1f} on bar {self.bar} ({self.role})"


# ---------------------------------------------------------------------------------------------------------------
# kestrelia


def serve_stand_ins(candles: list[Candle], ready, stop) -> None:
    """The market-data and Bybit stand-ins in a process of their own, serving exactly these candles."""
    sys.path.insert(0, str(ROOT))
    from tests.fakes.bybit import BackgroundBybit
    from tests.fakes.datasource import BackgroundDataSource

    rows = [{"start": str(c.start), "open": f"{c.open:.1f}", "high": f"{c.high:.1f}", "low": f"{c.low:.1f}",
             "close": f"{c.close:.1f}", "volume": f"{c.volume:g}", "confirm": "true"} for c in candles]
    with BackgroundDataSource(api_key="bench", api_secret="bench", max_count=len(rows)) as datasource, \
            BackgroundBybit() as bybit:
        datasource.run(lambda: datasource.fake.set_rows(f"{TOPIC}|Normalized", rows))
        ready.put({**datasource.env, **bybit.env})
        stop.wait()


async def _kestrelia(candles: list[Candle], mode: str) -> tuple[list[Fill], list[str]]:
    from kestrelia.models import (Direction, Exchange, OrderParams, OrderSide, OrderType, RuntimeConfig, RuntimeMode,
                                  StopParams)
    from kestrelia.runtime import Runtime

    rows = len(candles) - 1
    first_ms = candles[1].start
    buy, sell = OrderSide.Buy, OrderSide.Sell

    class Rules:
        def __init__(self) -> None:
            self.bar = -1
            self.fills: list[Fill] = []
            self.notes: list[str] = []
            self.roles: dict[str, tuple[str, int]] = {}  # client order id -> (role, cycle)
            self.filled: dict[str, float] = collections.defaultdict(float)
            self.resting: set[str] = set()
            self.plans: dict[int, Plan] = {}
            self.exits: dict[int, list[str]] = {}  # cycle -> its own exits' ids
            self.entry_seen = -1  # the latest cycle whose entry has reported

        def bar_of(self, timestamp) -> int:
            return (int(timestamp.timestamp() * 1000) - first_ms) // MINUTE_MS

        async def place(self, trader, params, role: str, cycle: int) -> str | None:
            try:
                placed = await trader.order(params)
            except Exception as error:  # noqa: BLE001 - a refusal is part of what is compared
                self.notes.append(f"cycle {cycle}: {role} refused: {error}")
                return None
            self.roles[placed.client_order_id] = (role, cycle)
            self.resting.add(placed.client_order_id)
            return placed.client_order_id

        async def on_candle_closed(self, trader, topic, symbol, window) -> None:
            self.bar += 1
            if self.bar % PERIOD:
                return
            for order_id in sorted(self.resting):
                try:
                    await trader.cancel(order_id, symbol)
                except Exception:  # noqa: BLE001 - filled or gone meanwhile
                    pass
            self.resting.clear()
            position = await trader.position(symbol)
            if position.long.quantity > 0:
                await trader.close(buy, position.long.quantity, symbol)
            if position.short.quantity > 0:
                await trader.close(sell, position.short.quantity, symbol)
            if not entering(self.bar, rows):
                return
            cycle = self.bar // PERIOD
            p = self.plans[cycle] = plan(cycle, float(window[topic][-1]["close"]))
            side = buy if p.long else sell
            attached = mode == "attached" and p.kind != "stop"
            try:
                if p.kind == "stop":
                    placed = await trader.order(OrderParams(side, UNIT, symbol, stop=StopParams(
                        p.price, Direction.Up if p.long else Direction.Down)))
                else:
                    placed = await trader.open(symbol, side, UNIT, limit=p.price if p.kind == "limit" else None,
                                               take_profit=p.take_profit if attached else None,
                                               stop_loss=p.stop_loss if attached else None)
            except Exception as error:  # noqa: BLE001
                self.notes.append(f"cycle {cycle}: entry refused: {error}")
                return
            self.roles[placed.client_order_id] = ("entry", cycle)
            self.resting.add(placed.client_order_id)

        async def on_order_update(self, trader, update) -> None:
            order_id = update.client_order_id
            bar = self.bar_of(update.updated_time)
            if order_id not in self.roles:
                # Not cancelled at the end of the cycle, as a user does not know its id: on an exchange the exits
                # of an entry go with it.
                self.roles[order_id] = self.role_of(update, bar)
            elif self.roles[order_id][0] == "entry":
                self.entry_seen = self.roles[order_id][1]
            role, cycle = self.roles[order_id]
            added = update.filled_size - self.filled[order_id]
            if added <= 1e-12:
                return
            self.filled[order_id] = update.filled_size
            self.fills.append(Fill(bar, update.side == buy, added, update.price, role, cycle))
            done = update.filled_size >= update.size - 1e-12
            if done:
                self.resting.discard(order_id)
            if mode == "own" or self.plans.get(cycle, None) and self.plans[cycle].kind == "stop":
                await self.own_exits(trader, update.symbol, role, cycle, done)

        def role_of(self, update, bar: int) -> tuple[str, int]:
            """The role of an order the strategy did not place by itself: an exit that open() placed (the Python
            order types tell a stop from a market order only by its price) or a close() order."""
            cycle = self.bar // PERIOD
            p = self.plans.get(cycle)
            if not update.is_reduce_only:
                return "unknown", cycle
            if p and update.order_type == OrderType.Limit and update.price == p.take_profit:
                return "take-profit", cycle
            if mode == "attached" and p and p.kind != "stop" and self.entry_seen == cycle:
                return "stop-loss", cycle
            return "close", bar // PERIOD - 1 if bar % PERIOD == 0 else bar // PERIOD

        async def own_exits(self, trader, symbol, role: str, cycle: int, done: bool) -> None:
            p = self.plans.get(cycle)
            if p is None or not done:
                return
            if role == "entry":
                exit_side = sell if p.long else buy
                ids = [await self.place(trader, OrderParams(exit_side, UNIT, symbol, limit=p.take_profit, reduce=True),
                                        "take-profit", cycle)]
                price = await trader.get_current_price(symbol)
                passed = price <= p.stop_loss if p.long else price >= p.stop_loss
                if passed:
                    await trader.close(buy if p.long else sell, UNIT, symbol)
                    self.notes.append(f"cycle {cycle}: stop-loss {p.stop_loss} already passed at {price}: closed")
                else:
                    trigger = StopParams(p.stop_loss, Direction.Down if p.long else Direction.Up)
                    ids.append(await self.place(trader, OrderParams(exit_side, UNIT, symbol, reduce=True, stop=trigger),
                                                "stop-loss", cycle))
                self.exits[cycle] = [i for i in ids if i]
            elif role in ("take-profit", "stop-loss"):
                for other in self.exits.get(cycle, []):
                    if other in self.resting:
                        self.resting.discard(other)
                        try:
                            await trader.cancel(other, symbol)
                        except Exception:  # noqa: BLE001
                            pass

        async def nothing(self, *_: object) -> None:
            return None

        on_init = on_backtest_complete = on_market_update = on_trade = nothing
        on_active_order_interval = on_datasource_interval = on_copy_trade_update = nothing

    rules = Rules()
    config = RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], [TOPIC], False, 0,
        start_time=FIRST, end_time=FIRST + timedelta(minutes=rows), data_count=1, initial_capital=CAPITAL,
        api_key="bench", api_secret="bench",
    )
    runtime = await Runtime.connect(config, rules)
    await runtime.start()
    if rules.bar + 1 != rows:
        rules.notes.append(f"kestrelia replayed {rules.bar + 1} of {rows} candles")
    return rules.fills, rules.notes


def run_kestrelia(candles: list[Candle], modes: list[str]) -> dict[str, tuple[list[Fill], list[str]]]:
    """Every mode against one pair of stand-ins: the engine reads where they listen once per process."""
    import logging
    import multiprocessing

    logging.getLogger("kestrelia").setLevel(logging.CRITICAL)  # refusals are counted, not logged
    context = multiprocessing.get_context("spawn")
    ready, stop = context.Queue(), context.Event()
    stand_ins = context.Process(target=serve_stand_ins, args=(candles, ready, stop), daemon=True)
    stand_ins.start()
    here = os.getcwd()
    try:
        os.environ.update(ready.get(timeout=300))
        runs = {}
        for mode in modes:
            with tempfile.TemporaryDirectory(prefix="backtest-fills-") as directory:
                os.chdir(directory)  # the backtest leaves its performance.json here
                try:
                    runs[mode] = asyncio.run(_kestrelia(candles, mode))
                finally:
                    os.chdir(here)
        return runs
    finally:
        stop.set()
        stand_ins.join(timeout=10)


# ---------------------------------------------------------------------------------------------------------------
# backtesting.py


def run_backtesting(candles: list[Candle]) -> list[Fill]:
    import pandas as pd
    from backtesting import Backtest, Strategy

    rows = len(candles) - 1
    frame = pd.DataFrame({"Open": [c.open for c in candles], "High": [c.high for c in candles],
                          "Low": [c.low for c in candles], "Close": [c.close for c in candles],
                          "Volume": [c.volume for c in candles]},
                         index=pd.to_datetime([c.start for c in candles], unit="ms", utc=True))
    plans: dict[int, Plan] = {}

    class Rules(Strategy):
        def init(self) -> None:
            pass

        def next(self) -> None:
            bar = len(self.data) - 2  # the first bar is kestrelia's preloaded window
            if bar < 0 or bar % PERIOD:
                return
            for order in list(self.orders):
                order.cancel()
            if self.position:
                self.position.close()
            if not entering(bar, rows):
                return
            cycle = bar // PERIOD
            p = plans[cycle] = plan(cycle, float(self.data.Close[-1]))
            place = self.buy if p.long else self.sell
            limit = p.price if p.kind == "limit" else None
            stop = p.price if p.kind == "stop" else None
            place(size=int(UNIT), limit=limit, stop=stop, sl=p.stop_loss, tp=p.take_profit, tag=cycle)

    backtest = Backtest(frame, Rules, cash=CAPITAL, commission=0.0, trade_on_close=True, exclusive_orders=False,
                        hedging=False, finalize_trades=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        stats = backtest.run()
    fills: list[Fill] = []
    for trade in stats["_trades"].itertuples():
        cycle = int(trade.Tag)
        p = plans[cycle]
        long = trade.Size > 0
        fills.append(Fill(int(trade.EntryBar) - 1, long, abs(trade.Size), float(trade.EntryPrice), "entry", cycle))
        exit_bar = int(trade.ExitBar) - 1
        price = float(trade.ExitPrice)
        role = "close" if exit_bar % PERIOD == 0 and price == candles[exit_bar + 1].close else (
            "take-profit" if (price >= p.take_profit if long else price <= p.take_profit) else "stop-loss")
        fills.append(Fill(exit_bar, not long, abs(trade.Size), price, role, cycle))
    return fills


# ---------------------------------------------------------------------------------------------------------------
# The comparison


def outside(fill: Fill, candles: list[Candle]) -> bool:
    c = candles[fill.bar + 1]
    return not (c.low - 1e-9 <= fill.price <= c.high + 1e-9)


def position_steps(fills: list[Fill]) -> list[tuple[Fill, float]]:
    """Each fill with the net position before it, in fill order."""
    held, steps = 0.0, []
    for fill in fills:
        steps.append((fill, held))
        held += fill.quantity if fill.buy else -fill.quantity
    return steps


def stale_cycles(ours: list[Fill]) -> set[int]:
    """The cycles touched by an exit that filled after its own cycle: the cycle it belonged to, and the one whose
    position it traded against."""
    touched = set()
    for fill in ours:
        if fill.role in ("take-profit", "stop-loss") and fill.bar > (fill.cycle + 1) * PERIOD:
            touched |= {fill.cycle, fill.bar // PERIOD}
    return touched


def reason(cycle: int, ours: list[Fill], theirs: list[Fill], candles: list[Candle], steps: dict[int, float],
           plans_by_cycle: dict[int, Plan], stale: set[int]) -> str:
    """Why a cycle's fills differ, judged from the first thing that tells."""
    p = plans_by_cycle.get(cycle)
    for fill in ours:
        if outside(fill, candles):
            return "kestrelia filled outside the candle's low-high range"
    if cycle in stale:
        return ("an exit outlived its entry or its position: a take-profit or stop-loss left resting after its entry "
                "was cancelled or its position closed filled against a later position")
    for fill in ours:
        held = steps[id(fill)]
        if fill.role in ("take-profit", "stop-loss", "close") and (
                held == 0 or (held > 0) == fill.buy or abs(fill.quantity) > abs(held) + 1e-9):
            return ("a reduce-only order of kestrelia opened or grew a position (an exit outlived its position, or "
                    "filled beyond it)")
    if any(f.quantity < UNIT - 1e-9 for f in ours):
        return ("kestrelia's volume limit: a candle traded less than the unit, the rest filled on later candles "
                "(the peer has no volume limit)")
    our_entry = next((f for f in ours if f.role == "entry"), None)
    their_entry = next((f for f in theirs if f.role == "entry"), None)
    if our_entry and their_entry and our_entry.bar > their_entry.bar and \
            candles[their_entry.bar + 1].volume < UNIT - 1e-9:
        return ("kestrelia's volume limit: the candle the entry was placed on traded less than the unit and the "
                "previous cycle's close, placed first, took it; the entry filled on the next candle (the peer has "
                "no volume limit)")
    if our_entry and their_entry and p and p.kind == "stop" and our_entry.bar == their_entry.bar and \
            our_entry.price != their_entry.price:
        previous = candles[our_entry.bar]
        if their_entry.price == (max if p.long else min)(previous.close, p.price):
            return ("a stop entry triggered by a gap: the peer fills it from the previous close (its trade-on-close "
                    "rule), kestrelia at the candle's open")
    their_exit = next((f for f in theirs if f.role != "entry"), None)
    our_exit = next((f for f in ours if f.role in ("take-profit", "stop-loss")), None)
    if our_entry and their_entry and our_entry.key() == their_entry.key() and their_exit:
        if their_exit.role != "close" and their_exit.bar == their_entry.bar and (
                our_exit is None or our_exit.bar > their_exit.bar):
            return "the peer filled an exit on the bar its stop entry triggered; kestrelia's exits start on the next"
        if our_exit and our_exit.bar == our_entry.bar and their_exit.bar > their_entry.bar:
            return ("kestrelia filled an exit on the candle its entry filled; the peer defers it to the next bar, as "
                    "it cannot tell the order of prices within the bar")
        if our_exit is None and their_exit.role != "close":
            return "kestrelia's entry filled but its exits did not (dropped, or never placed)"
        if our_exit and their_exit.role == our_exit.role and our_exit.bar != their_exit.bar and \
                our_exit.role == "stop-loss":
            return "kestrelia's stop-loss triggered on another bar (its direction or arming differs)"
    if our_entry is None and their_entry is not None:
        return "kestrelia's entry did not fill or was refused"
    return "unclassified"


def compare(mode: str, candles: list[Candle], ours: list[Fill], theirs: list[Fill], notes: list[str]) -> int:
    steps = {id(f): held for f, held in position_steps(ours)}
    by_cycle_ours: dict[int, list[Fill]] = collections.defaultdict(list)
    by_cycle_theirs: dict[int, list[Fill]] = collections.defaultdict(list)
    for f in ours:
        by_cycle_ours[f.cycle].append(f)
    for f in theirs:
        by_cycle_theirs[f.cycle].append(f)
    rows = len(candles) - 1
    plans_by_cycle = {c: plan(c, candles[c * PERIOD + 1].close) for c in range((rows - 1) // PERIOD + 1)}
    stale = stale_cycles(ours)
    out_ours = [f for f in ours if outside(f, candles)]
    out_theirs = [f for f in theirs if outside(f, candles)]
    matched = differing = 0
    reasons: collections.Counter[str] = collections.Counter()
    lines = []
    for cycle in sorted(set(by_cycle_ours) | set(by_cycle_theirs)):
        a = sorted(by_cycle_ours[cycle], key=Fill.key)
        b = sorted(by_cycle_theirs[cycle], key=Fill.key)
        if [f.key() for f in a] == [f.key() for f in b]:
            matched += len(a)
            continue
        differing += max(len(a), len(b))
        why = reason(cycle, a, b, candles, steps, plans_by_cycle, stale)
        reasons[why] += 1
        kind = plans_by_cycle[cycle].kind if cycle in plans_by_cycle else "?"
        lines.append(f"  cycle {cycle} ({kind}): {why}\n"
                     f"    kestrelia: {'; '.join(f.text() for f in a) or 'no fill'}\n"
                     f"    peer:      {'; '.join(f.text() for f in b) or 'no fill'}")
    print(f"\n== {mode}: {len(ours)} kestrelia fills, {len(theirs)} backtesting.py fills; {matched} alike, "
          f"{len(lines)} cycles differ ({differing} fills)")
    print(f"fills outside their candle's low-high range: kestrelia {len(out_ours)}, backtesting.py {len(out_theirs)}")
    for f in out_ours:
        c = candles[f.bar + 1]
        print(f"  kestrelia {f.text()}: candle {c.low}-{c.high}")
    for f in out_theirs:
        c = candles[f.bar + 1]
        print(f"  backtesting.py {f.text()}: candle {c.low}-{c.high}")
    if reasons:
        print("differences by reason (cycles):")
        for why, count in reasons.most_common():
            print(f"  {count:>5}  {why}")
        print("every differing cycle:")
        print("\n".join(lines))
    if notes:
        print(f"kestrelia notes ({len(notes)}):")
        for note in notes[:50]:
            print(f"  {note}")
        if len(notes) > 50:
            print(f"  ... and {len(notes) - 50} more")
    return len(out_ours)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000, help="one-minute candles to replay")
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--modes", nargs="+", default=list(MODES), choices=MODES)
    arguments = parser.parse_args()
    candles = make_candles(arguments.rows, arguments.seed)
    theirs = run_backtesting(candles)
    outside_ours = 0
    for mode, (ours, notes) in run_kestrelia(candles, arguments.modes).items():
        outside_ours += compare(mode, candles, ours, theirs, notes)
    return 1 if outside_ours else 0


if __name__ == "__main__":
    sys.exit(main())
