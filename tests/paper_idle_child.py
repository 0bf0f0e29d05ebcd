"""A Paper run against the live stand-ins whose strategy places a market order on every closed candle; once it has
seen a few candles it measures, over the next ones, the process's CPU time, how often the asyncio loop turned, and
the CPU time between the end of one candle's callback and the start of the next, and prints them as one JSON line.
Then it cancels the run and starts it again on the same loop for two more candles. Run by tests/test_paper_idle.py
with the stand-ins' environment."""
import asyncio
import json
import os
import resource
import sys
import time

from kestrelia.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode
from kestrelia.runtime import Runtime

TOPIC = "candles-1m-BTC/USDT-bybit_linear"


class OrderEveryCandle:
    def __init__(self) -> None:
        self.orders = 0
        self.answered_at_once = 0
        self.reached = asyncio.Event()
        self.target = 0
        # CPU and wall seconds from the end of a callback to the start of the next, summed while `between` is set.
        self.between = False
        self.between_cpu = self.between_wall = 0.0
        self.ended: tuple[float, float] | None = None

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        if self.between and self.ended is not None:
            self.between_cpu += cpu_seconds() - self.ended[0]
            self.between_wall += time.monotonic() - self.ended[1]
        opening = trader.open(symbol, OrderSide.Buy, 0.001)
        # The simulated trader waits for nothing: served on this thread, the order is answered before open() returns.
        self.answered_at_once += opening.done()
        await opening
        self.orders += 1
        if self.orders >= self.target:
            self.reached.set()
        self.ended = cpu_seconds(), time.monotonic()

    async def until(self, orders: int) -> None:
        self.target = orders
        self.reached.clear()
        if self.orders < orders:
            await self.reached.wait()

    async def on_init(self, trader) -> None: ...
    async def on_order_update(self, trader, update) -> None: ...
    async def on_trade(self, trader, trade) -> None: ...
    async def on_market_update(self, trader, equity, available_balance) -> None: ...
    async def on_active_order_interval(self, trader, active_orders) -> None: ...
    async def on_datasource_interval(self, trader, topic, rows) -> None: ...
    async def on_copy_trade_update(self, trader, update) -> None: ...
    async def on_backtest_complete(self, trader) -> None: ...


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


async def main(warm_up: int, measured: int) -> None:
    config = RuntimeConfig(RuntimeMode.LiveTestnet, Exchange.BybitLinear, [], [TOPIC], False, 60, data_count=2,
                           api_key=os.environ["DATASOURCE_API_KEY"], api_secret=os.environ["DATASOURCE_API_SECRET"],
                           exchange_keys=os.environ["DEMO_EXCHANGE_KEYS"])
    config.mode = RuntimeMode.Paper
    strategy = OrderEveryCandle()
    runtime = await Runtime.connect(config, strategy)
    run = asyncio.ensure_future(runtime.start())
    loop = asyncio.get_running_loop()
    await strategy.until(warm_up)

    turns = 0
    run_once = loop._run_once

    def counted() -> None:
        nonlocal turns
        turns += 1
        run_once()

    loop._run_once = counted
    first, cpu, wall = strategy.orders, cpu_seconds(), time.monotonic()
    strategy.between = True
    await strategy.until(first + measured)
    strategy.between = False
    cpu, wall = cpu_seconds() - cpu, time.monotonic() - wall
    del loop._run_once
    measured_orders = strategy.orders - first
    await stop(run)
    # Cancelled while its stream waited for the next frame, the run starts again on the same loop and reads on.
    orders = strategy.orders
    run = asyncio.ensure_future(runtime.start())
    await asyncio.wait_for(strategy.until(orders + 2), 60)
    await stop(run)
    print(json.dumps({"cpu": cpu, "wall": wall, "between_cpu": strategy.between_cpu,
                      "between_wall": strategy.between_wall, "turns": turns, "candles": measured_orders,
                      "orders": strategy.orders, "answered_at_once": strategy.answered_at_once,
                      "after_restart": strategy.orders - orders}), flush=True)


async def stop(run: asyncio.Future) -> None:
    run.cancel()
    try:
        await run
    except asyncio.CancelledError:
        pass


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2])))
