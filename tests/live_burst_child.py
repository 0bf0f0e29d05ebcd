"""A Live run whose strategy places a burst of limit orders at once on its first closed candle, then cancels them
all at once, for tests/test_live_burst.py. Each order of the burst has a price of its own (one tick lower per
call), so the test can tell the order the exchange received them in from the order they were asked in.

Started as `python -m tests.live_burst_child SETTINGS` (see tests/live_child.py); the outcome is one JSON line on
stdout. Settings: "count" sizes the burst; "as_task" starts it as a task of its own, the callback returning at
once (candles keep coming meanwhile); "interrupt_after" sends the process SIGINT once that many orders were
answered, and then, once start() has returned, makes one more open(). "response_limit" shortens the time a
strategy request waits (a test build's hook); the position each filled order's update finds is kept in "books";
"settle" is how long a burst run as a task waits for the updates of its orders (1.5 s).
"""
from __future__ import annotations

import asyncio
import os
import signal
import time
from typing import Any

from kestrelia.models import OrderSide, OrderStatus
from kestrelia.runtime import Runtime
from tests.live_child import QuietStrategy, live_config, main, run_until_done


class Burst(QuietStrategy):
    def __init__(self, settings: dict[str, Any]) -> None:
        self.count = settings.get("count", 300)
        self.as_task = settings.get("as_task", False)
        self.interrupt_after = settings.get("interrupt_after")
        self.stop_by = settings.get("stop", "sigint")
        self.started_run: asyncio.Future | None = None
        self.settle = settings.get("settle", 1.5)
        self.outcome: dict[str, Any] = {}
        self.done = asyncio.Event()
        self.started = False
        self.candles_during_burst = 0
        self.bursting = False
        self.answered: list[str] = []
        self.updated: set[str] = set()
        self.trader: Any = None
        self.symbol: Any = None
        self.task: asyncio.Future | None = None

    async def on_order_update(self, trader: Any, update: Any) -> None:
        self.updated.add(update.client_order_id)
        if update.status == OrderStatus.Filled:
            position = await trader.position(self.symbol)
            self.outcome.setdefault("books", []).append([update.client_order_id, position.long.quantity])

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        if self.started:
            self.candles_during_burst += self.bursting
            return
        self.started = True
        self.trader, self.symbol = trader, symbol
        top = round(float(rows[topic][-1]["close"]) / 2, 1)
        self.outcome["top"] = top
        if self.as_task:
            self.task = asyncio.ensure_future(self.burst(trader, symbol, top))
        else:
            await self.burst(trader, symbol, top)

    async def one(self, trader: Any, symbol: Any, price: float) -> Any:
        order = await trader.open(symbol, OrderSide.Buy, 0.01, limit=price)
        self.answered.append(order.client_order_id)
        if self.interrupt_after is not None and len(self.answered) == self.interrupt_after:
            self.outcome["stopped_at"] = time.monotonic()
            if self.stop_by == "cancel":
                assert self.started_run is not None
                self.started_run.cancel()
            else:
                os.kill(os.getpid(), signal.SIGINT)
        return order

    async def burst(self, trader: Any, symbol: Any, top: float) -> None:
        self.bursting = True
        began = time.monotonic()
        opened = await asyncio.gather(*(self.one(trader, symbol, round(top - call / 10, 1))
                                        for call in range(self.count)), return_exceptions=True)
        self.bursting = False
        placed = [order.client_order_id for order in opened if not isinstance(order, BaseException)]
        self.outcome.update({
            "placed": placed,
            "failed": [str(order) for order in opened if isinstance(order, BaseException)],
            "seconds": time.monotonic() - began,
        })
        if self.interrupt_after is not None:
            return
        if self.as_task:
            # The order updates of the calls whose callers gave up; the test clears the account itself.
            await asyncio.sleep(self.settle)
            self.outcome["updated"] = sorted(self.updated)
            self.outcome["candles_during_burst"] = self.candles_during_burst
            self.done.set()
            return
        known = set(placed) | self.updated
        cancelled = await asyncio.gather(*(trader.cancel(order_id, symbol) for order_id in known),
                                         return_exceptions=True)
        self.outcome["cancel_failed"] = [str(cancel) for cancel in cancelled if isinstance(cancel, BaseException)]
        self.done.set()


async def run(settings: dict[str, Any]) -> dict[str, Any]:
    if "response_limit" in settings:
        from kestrelia import _testing
        _testing.set_strategy_response_timeout(settings["response_limit"])
    strategy = Burst(settings)
    runtime = await Runtime.connect(live_config(settings), strategy)
    if strategy.interrupt_after is None:
        return await run_until_done(runtime, strategy, settings)
    # The engine takes SIGINT as the run's stop; Python is told to let it be.
    signal.signal(signal.SIGINT, lambda signum, frame: None)
    strategy.started_run = asyncio.ensure_future(runtime.start())
    try:
        await strategy.started_run
    except asyncio.CancelledError:
        if strategy.stop_by != "cancel":
            raise
    strategy.outcome["start_returned_at"] = time.monotonic()
    strategy.outcome["answered_at_stop"] = len(strategy.answered)
    began = time.monotonic()
    try:
        await strategy.trader.open(strategy.symbol, OrderSide.Buy, 0.01, limit=strategy.outcome["top"])
        strategy.outcome["open_after_stop"] = "placed"
    except Exception as error:  # noqa: BLE001 - the refusal is the outcome
        strategy.outcome["open_after_stop"] = str(error)
    strategy.outcome["open_after_stop_seconds"] = time.monotonic() - began
    await asyncio.wait_for(strategy.task, 15)
    await asyncio.sleep(2)  # what the exchange would still receive after the stop
    strategy.outcome["answered"] = len(strategy.answered)
    return strategy.outcome


if __name__ == "__main__":
    main(run)
