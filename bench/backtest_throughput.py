"""Candle rows per second of a backtest whose strategy callbacks do nothing, beside two references.

- floor: a plain Python loop awaiting the same empty coroutine once per row;
- one-hop baseline: a plain Python worker thread handing each call to the event loop with
  asyncio.run_coroutine_threadsafe and waiting for it.
kestrelia should at least match the one-hop baseline: its runtime's tasks hand each callback to the loop the same
way. The backtest reads generated 1m candles from the local market-data stand-in and Bybit's instrument list from
its stand-in, both on loopback.

Run from the repository root: `.venv/bin/python bench/backtest_throughput.py [--rows 100000]`.
"""
from __future__ import annotations

import argparse
import asyncio
import os
import sys
import tempfile
import time
from datetime import datetime, timedelta, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from tests.fakes.bybit import BackgroundBybit  # noqa: E402
from tests.fakes.datasource import BackgroundDataSource  # noqa: E402

TOPIC = "candles-1m-BTC/USDT-bybit_linear"
FIRST = datetime(2024, 1, 1, tzinfo=timezone.utc)


async def nothing(*_: object) -> None:
    return None


class IdleStrategy:
    """Every callback a coroutine that returns at once; counts the candles it was handed."""

    def __init__(self) -> None:
        self.candles = 0
        self.first: float | None = None
        self.last = 0.0

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        self.candles += 1
        self.last = time.perf_counter()
        if self.first is None:
            self.first = self.last

    on_init = on_order_update = on_backtest_complete = on_trade = nothing
    on_market_update = on_active_order_interval = on_datasource_interval = on_copy_trade_update = nothing


async def floor(rows: int) -> float:
    started = time.perf_counter()
    for _ in range(rows):
        await nothing()
    return rows / (time.perf_counter() - started)


async def one_hop(rows: int) -> float:
    loop = asyncio.get_running_loop()

    def worker() -> None:
        for _ in range(rows):
            asyncio.run_coroutine_threadsafe(nothing(), loop).result()

    started = time.perf_counter()
    await asyncio.to_thread(worker)
    return rows / (time.perf_counter() - started)


async def kestrelia_backtest(rows: int, data_count: int) -> tuple[float, float, int]:
    """Rows per second of the replay (first to last callback) and of the whole run (fetch, parse, sort included)."""
    from kestrelia.models import Exchange, RuntimeConfig, RuntimeMode
    from kestrelia.runtime import Runtime

    strategy = IdleStrategy()
    config = RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], [TOPIC], False, 3600,
        start_time=FIRST, end_time=FIRST + timedelta(minutes=rows), data_count=data_count,
        initial_capital=10_000.0, api_key="bench", api_secret="bench",
    )
    runtime = await Runtime.connect(config, strategy)
    started = time.perf_counter()
    await runtime.start()
    elapsed = time.perf_counter() - started
    replay = (strategy.candles - 1) / (strategy.last - strategy.first) if strategy.candles > 1 else 0.0
    return replay, strategy.candles / elapsed, strategy.candles


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000, help="1m candle rows in the backtest (>= 100000)")
    parser.add_argument("--data-count", type=int, default=1, help="candles handed to each callback")
    arguments = parser.parse_args()
    if arguments.rows < 100_000:
        parser.error("--rows must be at least 100000")

    # The backtest asks for one candle more than close in its span (a service may anchor at the latest candle
    # started by the end): the stand-in's bound on what it generates must let that one through.
    with tempfile.TemporaryDirectory(prefix="backtest-bench-") as directory, \
            BackgroundDataSource(api_key="bench", api_secret="bench", seed=7,
                                 max_count=arguments.rows + 1) as datasource, \
            BackgroundBybit() as bybit:
        os.environ.update(datasource.env)
        os.environ.update(bybit.env)
        os.chdir(directory)  # the backtest leaves its performance.json here
        floor_rate = asyncio.run(floor(arguments.rows))
        hop_rate = asyncio.run(one_hop(arguments.rows))
        print(f"rows: {arguments.rows}, data_count: {arguments.data_count}")
        print(f"{'floor (one await per row)':<45}{floor_rate:>14,.0f} rows/s")
        print(f"{'one-hop baseline (run_coroutine_threadsafe)':<45}{hop_rate:>14,.0f} rows/s")
        try:
            rate, whole, seen = asyncio.run(kestrelia_backtest(arguments.rows, arguments.data_count))
        except ImportError as missing:
            print(f"kestrelia backtest: unavailable in this build ({missing})")
            return 1
        print(f"{f'kestrelia backtest replay ({seen} candles)':<45}{rate:>14,.0f} rows/s "
              f"({rate / hop_rate:.2f}x the one-hop baseline)")
        # The whole run also waits for the stand-in, a Python server, to produce and send every row.
        print(f"{'kestrelia whole run (with the history fetch)':<45}{whole:>14,.0f} rows/s")
        return 0 if rate >= hop_rate else 2


if __name__ == "__main__":
    sys.exit(main())
