"""Programs whose runs end early or under their loop, for tests/test_runtime_run_ends.py. Started as
`python -m tests.run_ends_child SETTINGS` (a JSON object: "what" the program does, and the settings of
tests/live_child.py or the market-data keys of a backtest); logs go to stderr, one line a record, led by the
record's level; what it found is the last JSON line on stdout.

- "early_ends": "runs" starts of one Live or LiveTestnet `Runtime`, each ending before its first candle "how":
  `on_init` raising ("on_init"), the market-data stream refused ("refused_stream": the environment points it at a
  port nobody listens on), or the caller cancelling start() while `on_init` awaits ("cancel"). Prints how each
  start() ended, the bytes malloc holds (in use in its arenas and in mapped blocks) after the first "warm" runs
  and after the last, and whether SIGINT is caught after the runs. Stops early once the bytes have grown by more
  than "bound": a run that keeps what it made must not take the machine's memory with it.
- "closed_loops": "runs" runs ("mode" Backtest or Paper), each a task of a loop of its own, closed "where": while
  a candle callback sleeps ("candle"), while `on_init` awaits ("on_init"), or while a candle callback sleeps on a
  loop that another thread runs and closes ("thread"). Prints the strategies still alive once every run has let
  go (10 s at most); the test reads the log.
- "starts_in_stop": a LiveTestnet run whose first candle places an order; on "cancel" (stdin) its start() is
  cancelled and, while its stop waits for the order's answer, start() is called four times: in one step
  ("together") or each one step after the one before ("apart"). Prints whether the first run was still stopping
  when the last call was made, each call's outcome once the first run has ended (the one that waits then runs:
  it is cancelled once its `on_init` has come) and whether SIGINT is caught afterwards.
- "start_at_cancel": a run ("mode" Backtest or LiveTestnet) whose `on_init` awaits until its start() is
  cancelled; in the step that cancels it, two start() calls are made as tasks (their first steps come later) and
  a third is awaited there and then, the one that waits for the first run's end. Its run's `on_init` raises, which
  ends it. Prints how each call ended, the `on_init`s that came and whether SIGINT is caught afterwards.
"""
from __future__ import annotations

import asyncio
import ctypes
import gc
import json
import logging
import signal
import sys
import threading
import time
import weakref
from datetime import datetime, timedelta, timezone
from typing import Any

import kestrelia.runtime
from kestrelia.models import Exchange, RuntimeConfig, RuntimeMode
from tests.ctrl_c_shapes_child import outcome_of, paper_config, sigint_caught
from tests.live_child import QuietStrategy, live_config
from tests.live_stop_child import PlaceOnce

START = datetime(2024, 1, 1, tzinfo=timezone.utc)


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


LIBC = ctypes.CDLL("libc.so.6")
LIBC.mallinfo2.restype = MallInfo2


def malloc_held() -> int:
    """What malloc has handed out and not taken back: in use in its arenas, and its mapped blocks."""
    info = LIBC.mallinfo2()
    return info.uordblks + info.hblkhd


class EndsEarly(QuietStrategy):
    """Its `on_init` raises ("on_init") or awaits until its start() is cancelled ("cancel"); any other way, it
    returns and the run goes on to its market data."""

    def __init__(self, how: str) -> None:
        self.how = how
        self.init = asyncio.Event()
        self.candles = 0

    async def on_init(self, trader: Any) -> None:
        self.init.set()
        if self.how == "on_init":
            raise ValueError("on_init gives up")
        if self.how == "cancel":
            await asyncio.Event().wait()

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        self.candles += 1


def told(task: asyncio.Future) -> str:
    """How a start() ended, in a word: "refused" (called while a run holds the runtime), "CancelledError",
    "returned", or the type of its error."""
    outcome = outcome_of(task)
    return "refused" if "called more than once" in outcome else outcome.split(":")[0]


async def one_early_end(runtime: Any, strategy: EndsEarly) -> str:
    strategy.init.clear()
    started = asyncio.ensure_future(runtime.start())
    if strategy.how == "cancel":
        waiting = asyncio.ensure_future(strategy.init.wait())
        await asyncio.wait({started, waiting}, return_when=asyncio.FIRST_COMPLETED)
        waiting.cancel()
        started.cancel()
    await asyncio.wait({started})
    return told(started)


async def early_ends(settings: dict[str, Any]) -> dict[str, Any]:
    strategy = EndsEarly(settings["how"])
    runtime = await kestrelia.runtime.Runtime.connect(live_config(settings), strategy)
    outcomes: dict[str, int] = {}
    warm = settings.get("warm", 10)
    held_warm = held_last = 0
    for index in range(settings["runs"]):
        outcome = await one_early_end(runtime, strategy)
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
        if index + 1 == warm:
            gc.collect()
            held_warm = malloc_held()
        elif index + 1 > warm and (index + 1) % 10 == 0:
            gc.collect()
            held_last = malloc_held()
            if held_last - held_warm > settings["bound"]:
                break
    gc.collect()
    return {"outcomes": outcomes, "runs": sum(outcomes.values()), "candles": strategy.candles,
            "held_warm": held_warm, "held_last": malloc_held(), "caught_after": sigint_caught()}


class Sleeps(QuietStrategy):
    """Sleeps in `on_init` or in each candle's callback, telling `sleeping` (a threading.Event) as it begins."""

    def __init__(self, where: str) -> None:
        self.where = where
        self.sleeping = threading.Event()

    async def on_init(self, trader: Any) -> None:
        if self.where == "on_init":
            self.sleeping.set()
            await asyncio.sleep(30)

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        self.sleeping.set()
        await asyncio.sleep(30)


def closed_under_its_run(config: RuntimeConfig, strategy: Sleeps) -> None:
    """A loop that runs a run until the strategy sleeps, and is closed then."""
    loop = asyncio.new_event_loop()
    runtime = loop.run_until_complete(kestrelia.runtime.Runtime.connect(config, strategy))
    loop.create_task(runtime.start())

    async def until_sleeping() -> None:
        while not strategy.sleeping.is_set():
            await asyncio.sleep(0.001)

    loop.run_until_complete(asyncio.wait_for(until_sleeping(), 30))
    loop.close()


def backtest_config(settings: dict[str, Any]) -> RuntimeConfig:
    return RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], ["candles-1m-BTC/USDT-bybit_linear"], False, 3600,
        start_time=START, end_time=START + timedelta(minutes=1440), data_count=5, initial_capital=10_000.0,
        api_key=settings["datasource_key"], api_secret=settings["datasource_secret"],
    )


def closed_loops(settings: dict[str, Any]) -> dict[str, Any]:
    config = paper_config(settings) if settings["mode"] == "Paper" else backtest_config(settings)
    where = settings["where"]
    strategies = []
    for _ in range(settings["runs"]):
        strategy = Sleeps("on_init" if where == "on_init" else "candle")
        if where == "thread":
            closer = threading.Thread(target=closed_under_its_run, args=(config, strategy))
            closer.start()
            closer.join()
        else:
            closed_under_its_run(config, strategy)
        strategies.append(weakref.ref(strategy))
        del strategy
    until = time.monotonic() + 10
    while True:
        gc.collect()
        alive = sum(ref() is not None for ref in strategies)
        if alive == 0 or time.monotonic() > until:
            break
        time.sleep(0.01)  # the runs end on the I/O threads; what they let go of is released on this one
    return {"alive": alive}


async def starts_in_stop(settings: dict[str, Any]) -> dict[str, Any]:
    loop = asyncio.get_running_loop()
    commands: asyncio.Queue[str] = asyncio.Queue()
    threading.Thread(target=lambda: [loop.call_soon_threadsafe(commands.put_nowait, line.strip())
                                     for line in sys.stdin], daemon=True).start()
    inits = 0
    init_seen = asyncio.Event()

    class Counted(PlaceOnce):
        async def on_init(self, trader: Any) -> None:
            nonlocal inits
            inits += 1
            init_seen.set()

    runtime = await kestrelia.runtime.Runtime.connect(live_config(settings), Counted(0))
    first = asyncio.ensure_future(runtime.start())
    if await commands.get() != "cancel":
        raise RuntimeError("the test did not say cancel")
    first.cancel()
    await asyncio.sleep(0)  # the cancellation reaches start(), whose run begins its stop
    inits_before = inits
    init_seen.clear()
    later = []
    for _ in range(4):
        later.append(asyncio.ensure_future(runtime.start()))
        if settings["how"] == "apart":
            await asyncio.sleep(0)
    await asyncio.sleep(0)  # every call has made its first step: a refusal is known by now
    stopping = not first.done()
    await asyncio.wait({first})
    # The one that waited runs once the first has ended; cancelled at its on_init, it ends too.
    waited = [task for task in later if not task.done()]
    if waited:
        await asyncio.wait_for(init_seen.wait(), 30)
        for task in waited:
            task.cancel()
    await asyncio.wait(later)
    return {"stopping": stopping, "first": outcome_of(first),
            "later": [told(task) for task in later], "inits": inits - inits_before,
            "caught_after": sigint_caught()}


async def start_at_cancel(settings: dict[str, Any]) -> dict[str, Any]:
    inits = 0
    init_seen = asyncio.Event()

    class HoldsThenRaises(QuietStrategy):
        async def on_init(self, trader: Any) -> None:
            nonlocal inits
            inits += 1
            init_seen.set()
            if inits > 1:
                raise ValueError("the run after the cancelled one began")
            await asyncio.Event().wait()

    config = backtest_config(settings) if settings["mode"] == "Backtest" else live_config(settings)
    runtime = await kestrelia.runtime.Runtime.connect(config, HoldsThenRaises())
    first = asyncio.ensure_future(runtime.start())
    await asyncio.wait_for(init_seen.wait(), 30)
    first.cancel()
    others = [asyncio.ensure_future(runtime.start()) for _ in range(2)]
    try:
        async with asyncio.timeout(30):  # awaits in this step, where asyncio.wait_for of 3.11 makes a task
            await runtime.start()
        awaited = "returned"
    except Exception as error:  # noqa: BLE001 - how it ended is what the test reads
        awaited = "refused" if "called more than once" in str(error) else type(error).__name__
    await asyncio.wait({first, *others}, timeout=30)
    return {"first": told(first) if first.done() else "pending", "awaited": awaited,
            "others": [told(task) if task.done() else "pending" for task in others], "inits": inits,
            "caught_after": sigint_caught()}


if __name__ == "__main__":
    logging.basicConfig(level=logging.INFO, stream=sys.stderr, format="%(levelname)s %(name)s %(message)s")
    given = json.loads(sys.argv[1])
    what = given["what"]
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the program's: every run must give it back
    if what == "closed_loops":
        found = closed_loops(given)
    else:
        found = asyncio.run({"early_ends": early_ends, "starts_in_stop": starts_in_stop,
                            "start_at_cancel": start_at_cancel}[what](given))
    print(json.dumps(found), flush=True)
