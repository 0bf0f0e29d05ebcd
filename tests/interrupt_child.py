"""A backtest interrupted with Ctrl-C, as a user would interrupt it: Python's default SIGINT handler, asyncio.run,
and a strategy whose candles take 20 to 50 ms each. Started as `python -m tests.interrupt_child SETTINGS` (a JSON
object: the market-data keys, the strategy's seed and, optionally, "ready_pass": the pass, 1 or 2, whose first
candle announces itself); prints "ready" once that candle is being handled, so the test can send SIGINT into the
replay. With "ready_pass" 2 the first pass buys once and asks for a second. With "busy_ms", each candle computes
that long without awaiting instead (a heavy indicator), over a period of "minutes" (30 unless told), and the
strategy counts the callbacks that began once the engine had received the interrupt; "data_count" sets the initial
window (5 unless told). With "init" ("forever" or "sleep"), on_init prints "ready" and then awaits an event nobody
sets, or sleeps 30 s (see init_waits). A run that is not interrupted ends normally, and prints "returned" when start() has, then
one JSON line with the callbacks counted.
"""
from __future__ import annotations

import asyncio
import json
import random
import sys
import time
from datetime import datetime, timedelta, timezone
from typing import Any

import kestrelia.runtime
from kestrelia.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode
from tests.live_child import QuietStrategy

START = datetime(2024, 1, 1, tzinfo=timezone.utc)


class SlowCandles(QuietStrategy):
    def __init__(self, seed: int, ready_pass: int = 1) -> None:
        self.random = random.Random(seed)
        self.announced = False
        self.ready_pass = ready_pass
        self.passes_done = 0

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        if self.ready_pass == 2 and self.passes_done == 0:
            if not self.announced:  # the first pass's first candle: one trade for its record, then no waiting
                self.announced = True
                await trader.open(symbol, OrderSide.Buy, 0.01)
            return
        if self.passes_done + 1 == self.ready_pass and not getattr(self, "ready_said", False):
            self.ready_said = True
            print("ready", flush=True)
        await asyncio.sleep(self.random.uniform(0.020, 0.050))

    async def on_backtest_complete(self, trader: Any) -> None:
        self.passes_done += 1
        if self.passes_done < self.ready_pass:
            await trader.continue_permutations("second-pass")


class BusyCandles(QuietStrategy):
    def __init__(self, busy_ms: float) -> None:
        self.busy_s = busy_ms / 1000
        self.calls = 0
        self.after_interrupt = 0

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        if self.calls == 0:
            print("ready", flush=True)
        self.calls += 1
        if kestrelia.runtime._interrupts_received() > 0:
            self.after_interrupt += 1
        until = time.perf_counter() + self.busy_s
        while time.perf_counter() < until:  # computing, never awaiting
            pass


async def init_waits(how: str) -> None:
    """What an on_init under test awaits once it has printed "ready": an event nobody sets, or a 30 s sleep."""
    print("ready", flush=True)
    if how == "forever":
        await asyncio.Event().wait()
    else:
        await asyncio.sleep(30)


class InitWaits(QuietStrategy):
    def __init__(self, how: str) -> None:
        self.how = how

    async def on_init(self, trader: Any) -> None:
        await init_waits(self.how)


async def run(settings: dict[str, Any]) -> None:
    config = RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], ["candles-1m-BTC/USDT-bybit_linear"], False, 3600,
        start_time=START, end_time=START + timedelta(minutes=settings.get("minutes", 30)),
        data_count=settings.get("data_count", 5), initial_capital=10_000.0,
        api_key=settings["datasource_key"], api_secret=settings["datasource_secret"],
    )
    strategy: Any = SlowCandles(settings.get("seed", 0), settings.get("ready_pass", 1))
    if "busy_ms" in settings:
        strategy = BusyCandles(settings["busy_ms"])
    if "init" in settings:
        strategy = InitWaits(settings["init"])
    runtime = await kestrelia.runtime.Runtime.connect(config, strategy)
    await runtime.start()
    print("returned", flush=True)
    if "busy_ms" in settings:
        print(json.dumps({"calls": strategy.calls, "after_interrupt": strategy.after_interrupt}), flush=True)


if __name__ == "__main__":
    asyncio.run(run(json.loads(sys.argv[1])))
