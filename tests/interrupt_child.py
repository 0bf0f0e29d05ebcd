"""A backtest interrupted with Ctrl-C, as a user would interrupt it: Python's default SIGINT handler, asyncio.run,
and a strategy whose candles take 20 to 50 ms each. Started as `python -m tests.interrupt_child SETTINGS` (a JSON
object: the market-data keys, the strategy's seed and, optionally, "ready_pass": the pass, 1 or 2, whose first
candle announces itself); prints "ready" once that candle is being handled, so the test can send SIGINT into the
replay. With "ready_pass" 2 the first pass buys once and asks for a second. A run that is not interrupted ends
normally, and prints "returned" when start() has.
"""
from __future__ import annotations

import asyncio
import json
import random
import sys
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


async def run(settings: dict[str, Any]) -> None:
    config = RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], ["candles-1m-BTC/USDT-bybit_linear"], False, 3600,
        start_time=START, end_time=START + timedelta(minutes=30), data_count=5, initial_capital=10_000.0,
        api_key=settings["datasource_key"], api_secret=settings["datasource_secret"],
    )
    runtime = await kestrelia.runtime.Runtime.connect(config, SlowCandles(settings["seed"],
                                                                      settings.get("ready_pass", 1)))
    await runtime.start()
    print("returned", flush=True)


if __name__ == "__main__":
    asyncio.run(run(json.loads(sys.argv[1])))
