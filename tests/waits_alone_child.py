"""A strategy whose callback awaits what only it holds while Python's collector runs, and the live run of it in a
process of its own, for tests/test_runtime_gc.py and tests/test_live_runtime.py.

Started as `python -m tests.waits_alone_child SETTINGS` (see tests/live_child.py): "callback" names the callback
that waits, "awaited" what it waits on ("future" or "event"); the outcome is one JSON line on stdout.
"""
from __future__ import annotations

import asyncio
import gc
import weakref
from typing import Any, Callable

from kestrelia.runtime import Runtime
from tests.live_child import QuietStrategy, live_config, main, run_until_done


def collect_then_set(target: weakref.ref, setter: Callable[[Any], None]) -> None:
    gc.collect()
    awaited = target()
    if awaited is not None:  # gone with the callback's task, when the collector took it
        setter(awaited)


async def await_alone(awaited: str) -> None:
    """Awaits a future of its own or an event nobody else can reach. The loop's next turn runs the collector and
    then sets it through a weak reference: the callback's task and the callback's frame are all that hold it."""
    await asyncio.sleep(0)  # on in a task of its own from here: a backtest begins a callback without one
    loop = asyncio.get_running_loop()
    if awaited == "future":
        future = loop.create_future()
        loop.call_soon(collect_then_set, weakref.ref(future), lambda future: future.set_result(None))
        await future
    else:
        event = asyncio.Event()
        loop.call_soon(collect_then_set, weakref.ref(event), asyncio.Event.set)
        await event.wait()


class WaitsAlone(QuietStrategy):
    """Its `callback` (on_init, or on_candle_closed on every candle) awaits what only it holds; counts the calls
    and the waits that came back. `done` is set once a candle's callback has ended after on_init did."""

    def __init__(self, callback: str, awaited: str) -> None:
        self.callback = callback
        self.awaited = awaited
        self.outcome: dict[str, Any] = {"calls": 0, "resumed": 0, "candles": 0}
        self.done = asyncio.Event()

    async def _wait(self, callback: str) -> None:
        if callback != self.callback:
            return
        self.outcome["calls"] += 1
        await await_alone(self.awaited)
        self.outcome["resumed"] += 1

    async def on_init(self, trader: Any) -> None:
        await self._wait("on_init")

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        await self._wait("on_candle_closed")
        self.outcome["candles"] += 1
        self.done.set()


async def run(settings: dict[str, Any]) -> dict[str, Any]:
    strategy = WaitsAlone(settings["callback"], settings["awaited"])
    runtime = await Runtime.connect(live_config(settings), strategy)
    return await run_until_done(runtime, strategy, settings)


if __name__ == "__main__":
    main(run)
