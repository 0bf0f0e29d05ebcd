"""Programs that set SIGINT's disposition themselves, under `asyncio.run`. Started as `python -m tests.sigint_child
SETTINGS` (a JSON object: the market-data keys, "what" the program does, and for a Paper run the settings of
tests/live_child.py). Each prints what it found as one JSON line, or one word, on stdout.

- "cancel_during_stop": a backtest with a SIGINT handler of the program's that cancels nothing; its first candle
  prints "ready" and computes until the engine has taken the Ctrl-C the test sends, then the program cancels start()
  ("how": "cancel", a task.cancel()) or makes its time limit run out ("timeout", asyncio.timeout). Prints
  "returned", "cancelled" or "timed out": what start() did.
- "turns": SIGINT ignored (a job a script started with "&"): runs of one runtime ("mode": "Backtest" or "Paper"), each
  sent Ctrl-C the given number of loop turns after start() (1 to 40); prints {"lost": [...]}, the turns whose Ctrl-C
  did not stop the run within HEARD_S.
- "after_run": SIGINT left to the default ("disposition": "default") or ignored ("ignored"); one backtest runs to its
  end, then the program prints {"caught": ..., "ignored": ..., "child_ignores": ...} (SIGINT's disposition as the
  kernel holds it, and as a child started then inherits it), sends itself SIGINT, and prints "survived".
"""
from __future__ import annotations

import asyncio
import json
import os
import signal
import subprocess
import sys
import time
from datetime import datetime, timedelta, timezone
from typing import Any, Callable

import kestrelia.runtime
from kestrelia.models import Exchange, RuntimeConfig, RuntimeMode
from tests.live_child import QuietStrategy, live_config

START = datetime(2024, 1, 1, tzinfo=timezone.utc)
# How long a Ctrl-C may take to end a run before it counts as lost: the stop's few steps, on loaded cores.
HEARD_S = 5.0
TURNS = range(1, 41)


def backtest_config(settings: dict[str, Any], minutes: int) -> RuntimeConfig:
    return RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], ["candles-1m-BTC/USDT-bybit_linear"], False, 3600,
        start_time=START, end_time=START + timedelta(minutes=minutes), data_count=5, initial_capital=10_000.0,
        api_key=settings["datasource_key"], api_secret=settings["datasource_secret"],
    )


class CancelsDuringTheStop(QuietStrategy):
    """Computes in its first candle until the engine has taken Ctrl-C, then has its caller cancel start()."""

    def __init__(self) -> None:
        self.cancel: Callable[[], Any] = lambda: None
        self.began = False

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        if self.began:
            return
        self.began = True
        print("ready", flush=True)
        deadline = time.monotonic() + 30
        while kestrelia.runtime._interrupts_received() == 0 and time.monotonic() < deadline:
            pass  # computing, never awaiting: the stop waits for this callback
        self.cancel()


async def cancel_during_stop(settings: dict[str, Any]) -> None:
    signal.signal(signal.SIGINT, lambda signum, frame: None)  # the program's own, which cancels nothing
    strategy = CancelsDuringTheStop()
    runtime = await kestrelia.runtime.Runtime.connect(backtest_config(settings, 1440), strategy)
    if settings["how"] == "cancel":
        task = asyncio.ensure_future(runtime.start())
        strategy.cancel = task.cancel
        try:
            await task
        except asyncio.CancelledError:
            print("cancelled", flush=True)
            return
    else:
        try:
            async with asyncio.timeout(None) as limit:
                strategy.cancel = lambda: limit.reschedule(asyncio.get_running_loop().time())
                await runtime.start()
        except TimeoutError:
            print("timed out", flush=True)
            return
    print("returned", flush=True)


class SlowCandles(QuietStrategy):
    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        await asyncio.sleep(0.01)


async def turns(settings: dict[str, Any]) -> None:
    if settings["mode"] == "Paper":
        config = live_config(settings)
        config.mode = RuntimeMode.Paper
    else:
        config = backtest_config(settings, 1440)  # 1440 candles of 10 ms: far longer than HEARD_S
    runtime = await kestrelia.runtime.Runtime.connect(config, SlowCandles())
    lost = []
    for count in TURNS:
        run = asyncio.ensure_future(runtime.start())
        for _ in range(count):
            await asyncio.sleep(0)
        os.kill(os.getpid(), signal.SIGINT)
        done, _ = await asyncio.wait({run}, timeout=HEARD_S)
        if not done:
            lost.append(count)
            run.cancel()
            await asyncio.wait({run})
            if len(lost) == 3:
                break  # enough to tell; each lost one costs HEARD_S
        elif run.exception() is not None:
            raise run.exception()
    print(json.dumps({"lost": lost}), flush=True)


def sigint_bit(field: str, status: str) -> bool:
    mask = int(next(line.split()[1] for line in status.splitlines() if line.startswith(field + ":")), 16)
    return bool(mask & (1 << (signal.SIGINT - 1)))


async def after_run(settings: dict[str, Any]) -> None:
    runtime = await kestrelia.runtime.Runtime.connect(backtest_config(settings, 5), QuietStrategy())
    await runtime.start()
    status = open("/proc/self/status", encoding="ascii").read()
    child = subprocess.run(["cat", "/proc/self/status"], capture_output=True, text=True, check=True).stdout
    print(json.dumps({"caught": sigint_bit("SigCgt", status), "ignored": sigint_bit("SigIgn", status),
                      "child_ignores": sigint_bit("SigIgn", child)}), flush=True)
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(0.5)  # a default disposition ends the process at the signal; give it the moment
    print("survived", flush=True)


if __name__ == "__main__":
    given = json.loads(sys.argv[1])
    if given["what"] == "turns":
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    elif given["what"] == "after_run":
        signal.signal(signal.SIGINT, signal.SIG_DFL if given["disposition"] == "default" else signal.SIG_IGN)
    asyncio.run({"cancel_during_stop": cancel_during_stop, "turns": turns, "after_run": after_run}[given["what"]](given))
