"""Programs of each shape a Ctrl-C meets, each sending itself SIGINT at the moment it tests. Started as
`python -m tests.ctrl_c_shapes_child SETTINGS` (a JSON object: the market-data keys, "what" the program does, for a
Paper run the settings of tests/live_child.py); prints what it found as one JSON line on stdout.

- "passes": a backtest of three passes of MINUTES candles, each candle buying 0.01; SIGINT ignored ("sigint":
  "ignored") or a handler of the program's own ("handler"), so only the engine hears Ctrl-C. The Ctrl-C comes as
  the callback "at" ([pass, candle], or [pass, "complete"] for on_backtest_complete) returns. Prints the trades of
  each pass performance.json holds.
- "paper_runs": "runs" Paper runs of one runtime, SIGINT ignored or handled as above; the Ctrl-C comes in the
  first candle's callback, which computes on for 20 ms, as it returns, or one or two loop turns after. Prints
  {"raised": [...]}: what start() raised.
- "first_steps": under asyncio.run, one for each try, a process of its own sends Ctrl-C 0 to 200 us after the
  program reaches `await runtime.start()` (so that its wait holds nothing the program needs). Prints, per try,
  what start() or asyncio.run did and whether the engine counted it.
- "three_runs": three runs of one runtime under one asyncio.run ("mode" Backtest or Paper, "how" "await" or
  "task"), each stopped by Ctrl-C at its first candle. Prints what each start() did, and the task's
  cancelling() after each.
- "cancel_first": a cancellation asked in the step that then awaits start(): the task cancels itself ("how":
  "self"), or a SIGTERM handler cancels the main task ("sigterm"). Prints what start() did and the candles called.
- "refused": a second start() while a run goes, its error kept; prints whether SIGINT is caught after the run and
  after asyncio.run, and whether a child started then ignores it, SIGINT being ignored by the program.
- "closed_loop": a run as a task of a loop that runs 1 s and is closed; then the same runtime started under
  asyncio.run, stopped by Ctrl-C at its first candle. Prints what the second start() did and whether SIGINT is
  caught after it.
"""
from __future__ import annotations

import asyncio
import json
import os
import signal
import struct
import subprocess
import sys
import time
from datetime import datetime, timedelta, timezone
from typing import Any

import kestrelia.runtime
from kestrelia.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode
from tests.live_child import QuietStrategy, live_config

START = datetime(2024, 1, 1, tzinfo=timezone.utc)
MINUTES = 6
PASSES = 3


def ctrl_c() -> None:
    os.kill(os.getpid(), signal.SIGINT)


def ctrl_c_and_compute() -> None:
    ctrl_c()
    until = time.perf_counter() + 0.02
    while time.perf_counter() < until:
        pass


def backtest_config(settings: dict[str, Any], minutes: int) -> RuntimeConfig:
    return RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], ["candles-1m-BTC/USDT-bybit_linear"], False, 3600,
        start_time=START, end_time=START + timedelta(minutes=minutes), data_count=5, initial_capital=10_000.0,
        api_key=settings["datasource_key"], api_secret=settings["datasource_secret"],
    )


def paper_config(settings: dict[str, Any]) -> RuntimeConfig:
    config = live_config(settings)
    config.mode = RuntimeMode.Paper
    return config


def sigint_caught() -> bool:
    status = open("/proc/self/status", encoding="ascii").read()
    mask = int(next(line.split()[1] for line in status.splitlines() if line.startswith("SigCgt:")), 16)
    return bool(mask & (1 << (signal.SIGINT - 1)))


def child_ignores_sigint() -> bool:
    status = subprocess.run(["cat", "/proc/self/status"], capture_output=True, text=True, check=True).stdout
    mask = int(next(line.split()[1] for line in status.splitlines() if line.startswith("SigIgn:")), 16)
    return bool(mask & (1 << (signal.SIGINT - 1)))


def outcome_of(task: asyncio.Future) -> str:
    if task.cancelled():
        return "CancelledError"
    error = task.exception()
    return "returned" if error is None else f"{type(error).__name__}: {error}"


class ThreePasses(QuietStrategy):
    """Buys 0.01 at each candle, asks for a pass more until the third, and sends Ctrl-C as callback `at` returns."""

    def __init__(self, at: list[Any]) -> None:
        self.at = (at[0], at[1])
        self.passes = 1
        self.candle = 0

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        self.candle += 1
        await trader.open(symbol, OrderSide.Buy, 0.01)
        if self.at == (self.passes, self.candle):
            ctrl_c()

    async def on_backtest_complete(self, trader: Any) -> None:
        if self.passes < PASSES:
            await trader.continue_permutations(f"pass-{self.passes + 1}")
        if self.at == (self.passes, "complete"):
            ctrl_c()
        self.passes += 1
        self.candle = 0


async def passes(settings: dict[str, Any]) -> None:
    runtime = await kestrelia.runtime.Runtime.connect(backtest_config(settings, MINUTES),
                                                      ThreePasses(settings["at"]))
    await runtime.start()
    records = json.load(open("performance.json", encoding="utf-8"))
    print(json.dumps({"trades": [sum(len(trades) for trades in record["trades"].values()) for record in records]}),
          flush=True)


class FirstCandle(QuietStrategy):
    """Counts its candles; `at_first` runs as the first candle's callback returns."""

    def __init__(self) -> None:
        self.candles = 0
        self.first = asyncio.Event()
        self.at_first = lambda: None
        self.delay = 0.0

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        self.candles += 1
        if self.delay:
            await asyncio.sleep(self.delay)
        if self.candles == 1:
            self.first.set()
            self.at_first()


async def paper_runs(settings: dict[str, Any]) -> None:
    strategy = FirstCandle()
    runtime = await kestrelia.runtime.Runtime.connect(paper_config(settings), strategy)
    raised = []
    for index in range(settings["runs"]):
        strategy.candles = 0
        strategy.first = asyncio.Event()
        # 0: in the callback, which computes on for a moment (the engine has sent the stop before it returns);
        # 1: as the callback returns; else that many loop turns after it
        turns = index % 4
        strategy.at_first = {0: ctrl_c_and_compute, 1: ctrl_c}.get(turns, lambda: None)
        turns = max(turns - 1, 0)
        run = asyncio.ensure_future(runtime.start())
        if turns:
            await strategy.first.wait()
            for _ in range(turns):
                await asyncio.sleep(0)
            ctrl_c()
        await asyncio.wait({run}, timeout=30)
        if not run.done():
            raised.append("did not end")
            run.cancel()
            await asyncio.wait({run})
        elif outcome_of(run) != "returned":
            raised.append(outcome_of(run))
    print(json.dumps({"raised": raised}), flush=True)


class Slow(QuietStrategy):
    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        await asyncio.sleep(0.01)


# Reads a delay (a double) at a time, waits it out and sends its parent SIGINT, then answers one byte.
SENDER = """
import os, signal, struct, sys, time
while len(given := sys.stdin.buffer.read(8)) == 8:
    until = time.perf_counter() + struct.unpack("d", given)[0]
    while time.perf_counter() < until:
        pass
    os.kill(os.getppid(), signal.SIGINT)
    sys.stdout.buffer.write(b"k")
    sys.stdout.buffer.flush()
"""


def first_steps(settings: dict[str, Any]) -> None:
    runtime = asyncio.run(kestrelia.runtime.Runtime.connect(backtest_config(settings, 1440), Slow()))
    sender = subprocess.Popen([sys.executable, "-c", SENDER], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert sender.stdin is not None and sender.stdout is not None
    found = []
    for index in range(settings["tries"]):
        delay = (index % 21) * 10e-6

        async def main(delay: float = delay) -> str:
            sender.stdin.write(struct.pack("d", delay))
            sender.stdin.flush()
            try:
                await runtime.start()
            except asyncio.CancelledError:
                return "CancelledError"
            return "returned"

        counted = kestrelia.runtime._interrupts_received()
        try:
            outcome = asyncio.run(main())
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        sender.stdout.read(1)
        found.append([outcome, kestrelia.runtime._interrupts_received() > counted])
    sender.stdin.close()
    sender.wait()
    print(json.dumps({"tries": found}), flush=True)


async def three_runs(settings: dict[str, Any]) -> None:
    strategy = FirstCandle()
    strategy.at_first = ctrl_c
    config = paper_config(settings) if settings["mode"] == "Paper" else backtest_config(settings, 1440)
    runtime = await kestrelia.runtime.Runtime.connect(config, strategy)
    found = []
    for _ in range(3):
        strategy.candles = 0
        try:
            if settings["how"] == "task":
                await asyncio.create_task(runtime.start())
            else:
                await runtime.start()
            outcome = "returned"
        except asyncio.CancelledError:
            outcome = "CancelledError"
        found.append([outcome, asyncio.current_task().cancelling()])
        if outcome != "returned":
            break
    print(json.dumps({"runs": found}), flush=True)


async def cancel_first(settings: dict[str, Any]) -> None:
    strategy = FirstCandle()
    runtime = await kestrelia.runtime.Runtime.connect(backtest_config(settings, 30), strategy)
    main = asyncio.current_task()
    if settings["how"] == "sigterm":
        signal.signal(signal.SIGTERM, lambda signum, frame: main.cancel())
        os.kill(os.getpid(), signal.SIGTERM)  # its handler runs before the next line
    else:
        main.cancel()
    try:
        await runtime.start()
        outcome = "returned"
    except asyncio.CancelledError:
        outcome = "CancelledError"
    print(json.dumps({"start": outcome, "candles": strategy.candles}), flush=True)


async def refused(settings: dict[str, Any]) -> dict[str, Any]:
    runtime = await kestrelia.runtime.Runtime.connect(backtest_config(settings, 30), Slow())
    first = asyncio.ensure_future(runtime.start())
    await asyncio.sleep(0.05)
    kept = None
    try:
        await runtime.start()
    except Exception as error:  # kept, with its traceback and the frames it holds
        kept = error
    await first
    return {"refused": kept is not None, "caught_after_run": sigint_caught(), "error": kept}


async def closed_loop_second(runtime: Any, strategy: FirstCandle) -> str:
    strategy.candles = 0
    strategy.delay = 0.0
    strategy.at_first = ctrl_c
    try:
        await asyncio.wait_for(runtime.start(), 30)
    except Exception as error:
        return f"{type(error).__name__}: {error}"
    return "returned"


def closed_loop(settings: dict[str, Any]) -> None:
    strategy = FirstCandle()
    config = paper_config(settings) if settings["mode"] == "Paper" else backtest_config(settings, 1440)
    loop = asyncio.new_event_loop()
    runtime = loop.run_until_complete(kestrelia.runtime.Runtime.connect(config, strategy))
    strategy.delay = 0.01  # a backtest still replaying when its loop closes
    loop.create_task(runtime.start())
    loop.run_until_complete(asyncio.sleep(1))
    loop.close()
    outcome = asyncio.run(closed_loop_second(runtime, strategy))
    print(json.dumps({"second": outcome, "caught_after": sigint_caught()}), flush=True)


if __name__ == "__main__":
    given = json.loads(sys.argv[1])
    what = given["what"]
    if given.get("sigint") == "ignored":
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    elif given.get("sigint") == "handler":
        signal.signal(signal.SIGINT, lambda signum, frame: None)
    if what == "first_steps":
        first_steps(given)
    elif what == "closed_loop":
        closed_loop(given)
    elif what == "refused":
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        found = asyncio.run(refused(given))
        error = found.pop("error")
        found["caught_after_asyncio_run"] = sigint_caught()
        found["child_ignores"] = child_ignores_sigint()
        print(json.dumps(found), flush=True)
        del error
    else:
        asyncio.run({"passes": passes, "paper_runs": paper_runs, "three_runs": three_runs,
                     "cancel_first": cancel_first}[what](given))
