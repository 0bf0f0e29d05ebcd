"""A Live run whose strategy places a burst of limit orders at once on its first closed candle, then cancels them
all at once, for tests/test_live_runtime.py. Each order of the burst has a price of its own (one tick lower per
call), so the test can tell the order the exchange received them in from the order they were asked in.

Started as `python -m tests.live_burst_child SETTINGS` (see tests/live_child.py; "count" in the settings sizes the
burst); the outcome is one JSON line on stdout.
"""
from __future__ import annotations

import asyncio
import time
from typing import Any

from kestrelia.models import OrderSide
from kestrelia.runtime import Runtime
from tests.live_child import QuietStrategy, live_config, main, run_until_done


class Burst(QuietStrategy):
    def __init__(self, count: int) -> None:
        self.count = count
        self.outcome: dict[str, Any] = {}
        self.done = asyncio.Event()
        self.started = False

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        if self.started:
            return
        self.started = True
        top = round(float(rows[topic][-1]["close"]) / 2, 1)
        began = time.monotonic()
        opened = await asyncio.gather(*(trader.open(symbol, OrderSide.Buy, 0.01, limit=round(top - call / 10, 1))
                                        for call in range(self.count)), return_exceptions=True)
        placed = [order.client_order_id for order in opened if not isinstance(order, BaseException)]
        cancelled = await asyncio.gather(*(trader.cancel(order_id, symbol) for order_id in placed),
                                         return_exceptions=True)
        self.outcome = {
            "top": top,
            "placed": placed,
            "failed": [str(order) for order in opened if isinstance(order, BaseException)],
            "cancel_failed": [str(cancel) for cancel in cancelled if isinstance(cancel, BaseException)],
            "seconds": time.monotonic() - began,
        }
        self.done.set()


async def run(settings: dict[str, Any]) -> dict[str, Any]:
    strategy = Burst(settings.get("count", 300))
    runtime = await Runtime.connect(live_config(settings), strategy)
    return await run_until_done(runtime, strategy, settings)


if __name__ == "__main__":
    main(run)
