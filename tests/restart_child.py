"""One Runtime started several times in one interpreter, as a notebook does after an interrupted cell: a backtest of
a strategy trading both sides of BTC/USDT and ETH/USDT with take-profits and stop-losses, every trader call
awaited with a yield between them. Started as `python -m tests.restart_child SETTINGS` (a JSON object: the
market-data keys, "runs": how many starts that run to their end, "passes": 1 or 2, and, optionally, "stop": how
the first start is stopped, in the pass "stop_pass" (1 unless told) at its candle STOP_AT: "cancel"
(task.cancel()), "wait_for" (asyncio.wait_for's time limit), "timeout" (asyncio.timeout) or "sigint" (Ctrl-C: the
child prints "ready" and the test sends SIGINT)). Prints one JSON line: per start that ran to its end, the
performance.json it wrote and the trades its on_trade heard, and, for a stopped start, how far it got."""
from __future__ import annotations

import asyncio
import json
import sys
from datetime import datetime, timedelta, timezone
from pathlib import Path
from typing import Any

import kestrelia.runtime
from kestrelia.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode
from tests.live_child import QuietStrategy

START = datetime(2024, 1, 1, tzinfo=timezone.utc)
MINUTES = 720
STOP_AT = 400  # a BTC candle of the stopped pass: positions are open and trades were made by then
TOPICS = ["candles-1m-BTC/USDT-bybit_linear", "candles-1m-ETH/USDT-bybit_linear"]


class Pairs(QuietStrategy):
    """Long BTC and short ETH in turns, each entry with its exits, closed by hand at times. Its state is its own:
    on_init starts it anew, so every run of it trades alike."""

    def __init__(self, passes: int) -> None:
        self.passes = passes
        self.stop_hook: Any = None  # called once at the stop point, then the callback waits for ever
        self.stop_pass = 1

    async def on_init(self, trader: Any) -> None:
        self.candles: dict[str, int] = {}
        self.pass_number = 1
        self.trades: list[list[Any]] = []

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        count = self.candles[symbol.base] = self.candles.get(symbol.base, 0) + 1
        if (self.stop_hook is not None and self.pass_number == self.stop_pass and symbol.base == "BTC"
                and count == STOP_AT):
            hook, self.stop_hook = self.stop_hook, None
            hook()
            await asyncio.Event().wait()
        close = float(rows[topic][-1]["close"])
        long = symbol.base == "BTC"
        side, quantity = (OrderSide.Buy, 0.01) if long else (OrderSide.Sell, 0.1)
        position = await trader.position(symbol)
        await asyncio.sleep(0)
        held = (position.long if long else position.short).quantity
        if held == 0 and count % 7 == 0:
            exits = (close * 1.002, close * 0.998) if long else (close * 0.998, close * 1.002)
            await trader.open(symbol, side, quantity, take_profit=exits[0], stop_loss=exits[1])
            await asyncio.sleep(0)
        elif held > 0 and count % 23 == 0:
            await trader.close(side, held, symbol)
            await asyncio.sleep(0)
        await trader.get_current_available_balance(symbol)

    async def on_trade(self, trader: Any, trade: Any) -> None:
        self.trades.append([str(trade.side), trade.quantity, trade.entry_price, str(trade.entry_time)])

    async def on_backtest_complete(self, trader: Any) -> None:
        self.candles = {}
        if self.pass_number < self.passes:
            self.pass_number += 1
            await trader.continue_permutations(f"pass-{self.pass_number}")


async def stopped(runtime: Any, strategy: Pairs, how: str) -> None:
    """Runs the first start until `how` stops it at the stop point."""
    loop = asyncio.get_running_loop()
    if how == "cancel":
        task = asyncio.ensure_future(runtime.start())
        strategy.stop_hook = lambda: loop.call_soon(task.cancel)
        try:
            await task
        except asyncio.CancelledError:
            return
    elif how == "timeout":
        try:
            async with asyncio.timeout(None) as deadline:
                strategy.stop_hook = lambda: deadline.reschedule(loop.time())
                await runtime.start()
        except TimeoutError:
            return
    elif how == "wait_for":
        reached = asyncio.Event()
        strategy.stop_hook = reached.set
        try:
            # The stop point comes within a second or so, and within this limit on a loaded machine; the callback
            # then waits there for the limit.
            await asyncio.wait_for(runtime.start(), timeout=15)
        except TimeoutError:
            return
        finally:
            assert reached.is_set(), "the time limit ran out before the stop point"
    elif how == "sigint":
        strategy.stop_hook = lambda: print("ready", flush=True)
        await runtime.start()  # Ctrl-C stops the run, and start() returns
        return
    raise AssertionError(f"the first start was not stopped by {how}")


async def run(settings: dict[str, Any]) -> None:
    config = RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], TOPICS, False, 3600,
        start_time=START, end_time=START + timedelta(minutes=MINUTES), data_count=3, initial_capital=10_000.0,
        api_key=settings["datasource_key"], api_secret=settings["datasource_secret"],
    )
    strategy = Pairs(settings.get("passes", 1))
    strategy.stop_pass = settings.get("stop_pass", 1)
    runtime = await kestrelia.runtime.Runtime.connect(config, strategy)
    outcome: dict[str, Any] = {"runs": []}
    if "stop" in settings:
        await stopped(runtime, strategy, settings["stop"])
        outcome["stopped_at"] = dict(strategy.candles)
        outcome["stopped_trades"] = len(strategy.trades)
    for _ in range(settings.get("runs", 1)):
        await runtime.start()
        outcome["runs"].append({"performance": json.loads(Path("performance.json").read_text()),
                                "trades": strategy.trades})
    print(json.dumps(outcome), flush=True)


if __name__ == "__main__":
    asyncio.run(run(json.loads(sys.argv[1])))
