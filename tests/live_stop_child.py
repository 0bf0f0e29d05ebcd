"""A Live run whose strategy places one limit order on its first closed candle and is stopped by SIGINT while that
order's fate is still being looked up, for tests/test_live_runtime.py. With the setting "compute" (seconds), the
callback first computes that long without awaiting anything, and SIGINT comes meanwhile.

Started as `python -m tests.live_stop_child SETTINGS` (see tests/live_child.py). It prints {"placing": true} once
the placement is asked for (or {"computing": true} once the computing begins), and once `start()` has returned the
outcome: how the placement ended ("placed" or "failed": [kind, text]).
"""
from __future__ import annotations

import asyncio
import json
import signal
import time
from typing import Any

from kestrelia.models import OrderSide
from kestrelia.runtime import Runtime
from tests.live_child import QuietStrategy, live_config, main


class PlaceOnce(QuietStrategy):
    def __init__(self, compute: float) -> None:
        self.outcome: dict[str, Any] = {}
        self.placing = False
        self.compute = compute

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        if self.placing:
            return
        self.placing = True
        if self.compute:
            print(json.dumps({"computing": True}), flush=True)
            until = time.monotonic() + self.compute
            while time.monotonic() < until:
                sum(range(1_000))
        else:
            print(json.dumps({"placing": True}), flush=True)
        try:
            placed = await trader.open(symbol, OrderSide.Buy, 0.01, limit=29999.99)
            self.outcome["placed"] = placed.client_order_id
        except Exception as error:  # the failure, by its kind and its text, is the outcome
            self.outcome["failed"] = [type(error).__name__, str(error)]


async def run(settings: dict[str, Any]) -> dict[str, Any]:
    strategy = PlaceOnce(settings.get("compute", 0))
    runtime = await Runtime.connect(live_config(settings), strategy)
    # The engine takes SIGINT as the run's stop; Python is told to let it be.
    signal.signal(signal.SIGINT, lambda signum, frame: None)
    await runtime.start()
    await asyncio.sleep(0)  # the strategy's callback hears its call's answer
    return strategy.outcome


if __name__ == "__main__":
    main(run)
