"""A backtest interrupted with Ctrl-C, as a user would interrupt it: Python's default SIGINT handler, asyncio.run,
and a strategy whose candles take 20 to 50 ms each. Started as `python -m tests.interrupt_child SETTINGS` (a JSON
object: the market-data keys and the strategy's seed); prints "ready" once the first candle is being handled, so
the test can send SIGINT into the replay. A run that is not interrupted ends normally.
"""
from __future__ import annotations

import asyncio
import json
import random
import sys
from datetime import datetime, timedelta, timezone
from typing import Any

import kestrelia.runtime
from kestrelia.models import Exchange, RuntimeConfig, RuntimeMode
from tests.live_child import QuietStrategy

START = datetime(2024, 1, 1, tzinfo=timezone.utc)


class SlowCandles(QuietStrategy):
    def __init__(self, seed: int) -> None:
        self.random = random.Random(seed)
        self.announced = False

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        if not self.announced:
            self.announced = True
            print("ready", flush=True)
        await asyncio.sleep(self.random.uniform(0.020, 0.050))


async def run(settings: dict[str, Any]) -> None:
    config = RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], ["candles-1m-BTC/USDT-bybit_linear"], False, 3600,
        start_time=START, end_time=START + timedelta(minutes=30), data_count=5, initial_capital=10_000.0,
        api_key=settings["datasource_key"], api_secret=settings["datasource_secret"],
    )
    runtime = await kestrelia.runtime.Runtime.connect(config, SlowCandles(settings["seed"]))
    await runtime.start()


if __name__ == "__main__":
    asyncio.run(run(json.loads(sys.argv[1])))
