"""A program stopped by Ctrl-C while one of its strategy's callbacks awaits an event nobody sets (see
tests/test_runtime_stop_callbacks.py's AwaitsIn): `asyncio.run(main())`, `await runtime.start()`, then a line of its
own. Started as `python -m tests.stop_callbacks_child SETTINGS` (a JSON object: "mode", Backtest or Paper, "kind",
the callback that awaits, and a backtest's "start" and "end") with Python's own SIGINT handler, as at a terminal,
and the market-data stand-in's address in its environment. Prints "ready" once the callback awaits, then one JSON
line: whether the callback had heard its CancelledError by the line after start(), how many tasks were still
pending a turn later, and whether the strategy was freed once the program let go of it.
"""
from __future__ import annotations

import asyncio
import gc
import json
import signal
import sys
import time
import weakref
from datetime import datetime
from typing import Any

from kestrelia.models import Exchange, RuntimeConfig, RuntimeMode
from kestrelia.runtime import Runtime
from tests.test_paper_stream import KEY, SECRET, TOPIC, paper_config
from tests.test_runtime_stop_callbacks import AwaitsIn


def config_of(settings: dict[str, Any]) -> RuntimeConfig:
    if settings["mode"] == "Paper":
        return paper_config()
    return RuntimeConfig(RuntimeMode.Backtest, Exchange.BybitLinear, [], [TOPIC], False, 3600,
                         start_time=datetime.fromisoformat(settings["start"]),
                         end_time=datetime.fromisoformat(settings["end"]), data_count=3, initial_capital=10_000.0,
                         api_key=KEY, api_secret=SECRET)


async def stopped(settings: dict[str, Any]) -> tuple[bool, weakref.ref]:
    strategy = AwaitsIn(settings["kind"])
    runtime = await Runtime.connect(config_of(settings), strategy)

    async def announce() -> None:
        await strategy.entered.wait()
        print("ready", flush=True)

    announced = asyncio.ensure_future(announce())
    try:
        await runtime.start()
    except asyncio.CancelledError:
        pass  # however start() ends on Ctrl-C, what the callback heard is the subject
    cancelled_by_then = strategy.cancelled.is_set()
    announced.cancel()
    return cancelled_by_then, weakref.ref(strategy)


async def main(settings: dict[str, Any]) -> None:
    cancelled_by_then, gone = await stopped(settings)
    await asyncio.sleep(0)
    pending = len(asyncio.all_tasks() - {asyncio.current_task()})
    deadline = time.monotonic() + 5
    while gone() is not None and time.monotonic() < deadline:
        gc.collect()
        await asyncio.sleep(0.01)
    print(json.dumps({"cancelled_by_then": cancelled_by_then, "pending": pending, "freed": gone() is None}),
          flush=True)


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.default_int_handler)
    asyncio.run(main(json.loads(sys.argv[1])))
