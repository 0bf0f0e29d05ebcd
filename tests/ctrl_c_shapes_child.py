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
  what start() or asyncio.run did, whether the engine counted it, and what tells a run that ended before its
  Ctrl-C came from a Ctrl-C heard by no one: whether start() returned before the signal was sent, the candles the
  run called back, and, for a Ctrl-C the engine did not count as start() returned, what became of it
  ("program": Python's handler raised KeyboardInterrupt afterwards; "counted late"; "unheard").
- "three_runs": three runs of one runtime under one asyncio.run ("mode" Backtest or Paper, "how" "await" or
  "task"), each stopped by Ctrl-C at its first candle. Prints what each start() did, and the task's
  cancelling() after each.
- "cancel_first": a cancellation asked in the step that then awaits start(): the task cancels itself ("how":
  "self"), or a SIGTERM handler cancels the main task ("sigterm"). Prints what start() did and the candles called.
- "refused": a second start() while a run goes, its error kept; prints whether SIGINT is caught after the run and
  after asyncio.run, and whether a child started then ignores it, SIGINT being ignored by the program.
- "timed_ctrl_c": as "first_steps", but the Ctrl-C comes from a kernel timer 0 to 3 ms after `await
  runtime.start()` of a 600-minute backtest, delivered to another thread of the program (one that takes signals
  as threads a program starts do), so that the handler runs beside the loop's thread, which may hear the stop and
  end the run meanwhile. Prints, per try, what start() or asyncio.run did and whether the engine counted it.
- "refused_in_stop": a LiveTestnet run under asyncio.run whose first candle places an order; once the first Ctrl-C
  (the test's) has landed, a second start() 0.2 s later is refused: prints {"refused": its text}, then what the
  first start() did once the test's second Ctrl-C came.
- "closed_loops": ten runs ("mode" Backtest, whose callbacks await 2 ms, or Paper, whose callback awaits 5 s),
  each a task of a loop of its own closed after 0.3 s under an awaiting callback. Prints the strategies still
  alive and the descriptors open beyond those a finished run leaves, once both have settled (10 s at most).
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
import threading
import time
import weakref
from datetime import datetime, timedelta, timezone
from typing import Any, Callable

import ctypes
import gc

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
    def __init__(self) -> None:
        self.candles = 0

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        self.candles += 1
        await asyncio.sleep(0.01)


# Reads a delay (a double) at a time, waits it out and sends its parent SIGINT, then answers when it sent it (the
# system's monotonic clock, which its parent reads too).
SENDER = """
import os, signal, struct, sys, time
while len(given := sys.stdin.buffer.read(8)) == 8:
    until = time.perf_counter() + struct.unpack("d", given)[0]
    while time.perf_counter() < until:
        pass
    os.kill(os.getppid(), signal.SIGINT)
    sys.stdout.buffer.write(struct.pack("d", time.monotonic()))
    sys.stdout.buffer.flush()
"""


def ctrl_c_try(runtime: Any, arm: Callable[[], None], record: dict[str, Any] | None = None) -> tuple[str, int]:
    """One asyncio.run of `await runtime.start()`, `arm` setting off its Ctrl-C as main begins: how it ended
    ("returned", "CancelledError" or "KeyboardInterrupt") and the interrupts counted before it, both also kept in
    `record` as soon as they are known, with when start() returned ("returned_at")."""
    record = {} if record is None else record

    async def main() -> str:
        arm()
        try:
            await runtime.start()
        except asyncio.CancelledError:
            return "CancelledError"
        record["returned_at"] = time.monotonic()
        return "returned"

    record["counted"] = counted = kestrelia.runtime._interrupts_received()
    try:
        record["outcome"] = outcome = asyncio.run(main())
    except KeyboardInterrupt:
        record["outcome"] = outcome = "KeyboardInterrupt"
    return outcome, counted


def fate_of_an_uncounted_ctrl_c(counted: int, within: float = 5.0) -> str:
    """What became of a Ctrl-C sent while start() returned without the engine counting it: Python's handler, the
    program's once the run has ended, raises KeyboardInterrupt in this thread ("program"); the engine's counts it
    ("counted late"); neither, within `within` seconds ("unheard")."""
    until = time.monotonic() + within
    try:
        while time.monotonic() < until:
            if kestrelia.runtime._interrupts_received() > counted:
                return "counted late"
            time.sleep(0.001)
    except KeyboardInterrupt:
        return "program"
    return "unheard"


def first_step_try(runtime: Any, strategy: Slow, sender: "subprocess.Popen[bytes]", delay: float) -> list[Any]:
    """One try of "first_steps": [how it ended, whether the engine counted its Ctrl-C], and for a start() that
    returned with none counted, what tells why (see the module's text)."""
    assert sender.stdin is not None and sender.stdout is not None
    strategy.candles = 0
    record: dict[str, Any] = {}

    def send() -> None:
        sender.stdin.write(struct.pack("d", delay))
        sender.stdin.flush()

    sent = b""
    interrupted = False
    while len(sent) < 8:
        # A Ctrl-C that comes once the run is over is the program's: KeyboardInterrupt, wherever this thread is.
        try:
            if "outcome" not in record:
                ctrl_c_try(runtime, send, record)
            chunk = sender.stdout.read(8 - len(sent))
            if not chunk:
                raise RuntimeError("the process that sends Ctrl-C ended")
            sent += chunk
        except KeyboardInterrupt:
            interrupted = True
    heard = kestrelia.runtime._interrupts_received() > record["counted"]
    entry: list[Any] = [record["outcome"], heard]
    if record["outcome"] == "returned" and not heard:
        fate = "program" if interrupted else fate_of_an_uncounted_ctrl_c(record["counted"])
        entry.append({"ended_before_it_was_sent": record["returned_at"] < struct.unpack("d", sent)[0],
                      "candles": strategy.candles, "ctrl_c": fate})
    return entry


def first_steps(settings: dict[str, Any]) -> None:
    strategy = Slow()
    runtime = asyncio.run(kestrelia.runtime.Runtime.connect(backtest_config(settings, 1440), strategy))
    sender = subprocess.Popen([sys.executable, "-c", SENDER], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    found = [first_step_try(runtime, strategy, sender, (index % 21) * 10e-6) for index in range(settings["tries"])]
    assert sender.stdin is not None
    sender.stdin.close()
    sender.wait()
    print(json.dumps({"tries": found}), flush=True)


class SigEvent(ctypes.Structure):
    """struct sigevent of Linux: its value, the signal, how it is told, and the thread told (SIGEV_THREAD_ID)."""
    _fields_ = [("value", ctypes.c_void_p), ("signo", ctypes.c_int), ("notify", ctypes.c_int),
                ("thread_id", ctypes.c_int), ("padding", ctypes.c_int * 11)]


class TimerSetting(ctypes.Structure):
    """The interval and the first expiry of a kernel timer, as timer_settime takes them."""
    _fields_ = [("interval_sec", ctypes.c_long), ("interval_nsec", ctypes.c_long), ("value_sec", ctypes.c_long),
                ("value_nsec", ctypes.c_long)]


class CtrlCTimer:
    """A kernel timer that sends SIGINT to one thread of the program, which waits in the kernel meanwhile."""

    SIGEV_THREAD_ID = 4

    def __init__(self) -> None:
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.ready = threading.Event()
        self.taker = threading.Thread(target=self.take, daemon=True)
        self.taker.start()
        self.ready.wait()
        event = SigEvent(signo=signal.SIGINT, notify=self.SIGEV_THREAD_ID, thread_id=self.native_id)
        self.timer = ctypes.c_void_p()
        if self.libc.timer_create(time.CLOCK_MONOTONIC, ctypes.byref(event), ctypes.byref(self.timer)) != 0:
            raise OSError(ctypes.get_errno(), "timer_create")

    def take(self) -> None:
        self.native_id = threading.get_native_id()
        self.ready.set()
        while True:
            time.sleep(3600)  # in the kernel, without the interpreter's lock: the handler runs here

    def arm(self, delay: float) -> None:
        nanoseconds = max(int(delay * 1e9), 1)
        due = TimerSetting(value_sec=nanoseconds // 1_000_000_000, value_nsec=nanoseconds % 1_000_000_000)
        if self.libc.timer_settime(self.timer, 0, ctypes.byref(due), None) != 0:
            raise OSError(ctypes.get_errno(), "timer_settime")


def timed_ctrl_c(settings: dict[str, Any]) -> None:
    runtime = asyncio.run(kestrelia.runtime.Runtime.connect(backtest_config(settings, 600), Slow()))
    timer = CtrlCTimer()
    found = []
    for index in range(settings["tries"]):
        delay = (index % 31) * 100e-6
        outcome, counted = ctrl_c_try(runtime, lambda delay=delay: timer.arm(delay))
        while kestrelia.runtime._interrupts_received() == counted and outcome == "returned":
            time.sleep(0.001)  # a run that ended before its Ctrl-C: the next try's must not be this one
        found.append([outcome, kestrelia.runtime._interrupts_received() > counted])
    print(json.dumps({"tries": found}), flush=True)


async def refuse_once_stopping(runtime: Any) -> None:
    before = kestrelia.runtime._interrupts_received()
    while kestrelia.runtime._interrupts_received() == before:
        await asyncio.sleep(0.005)
    await asyncio.sleep(0.2)
    try:
        await runtime.start()
        refused = None
    except Exception as error:
        refused = str(error)
    print(json.dumps({"refused": refused}), flush=True)


async def refused_in_stop(settings: dict[str, Any]) -> None:
    from tests.live_stop_child import PlaceOnce
    runtime = await kestrelia.runtime.Runtime.connect(live_config(settings), PlaceOnce(0))
    refusing = asyncio.ensure_future(refuse_once_stopping(runtime))
    try:
        await runtime.start()
        outcome = "returned"
    except asyncio.CancelledError:
        outcome = "CancelledError"
    await refusing
    print(json.dumps({"start": outcome}), flush=True)


class Awaits(QuietStrategy):
    """Each candle's callback awaits `delay` seconds."""

    def __init__(self, delay: float) -> None:
        self.delay = delay

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        await asyncio.sleep(self.delay)


def open_descriptors() -> int:
    return len(os.listdir("/proc/self/fd"))


def closed_loops(settings: dict[str, Any]) -> None:
    paper = settings["mode"] == "Paper"
    config = paper_config(settings) if paper else backtest_config(settings, 1440)

    async def finished_run() -> None:
        runtime = await kestrelia.runtime.Runtime.connect(backtest_config(settings, 3), Awaits(0))
        await runtime.start()

    asyncio.run(finished_run())  # what the process keeps once a run has been: its threads, the Ctrl-C hub
    gc.collect()
    before = open_descriptors()
    strategies = []
    for _ in range(10):
        strategy = Awaits(5.0 if paper else 0.002)
        loop = asyncio.new_event_loop()
        runtime = loop.run_until_complete(kestrelia.runtime.Runtime.connect(config, strategy))
        loop.create_task(runtime.start())
        loop.run_until_complete(asyncio.sleep(0.3))
        loop.close()
        strategies.append(weakref.ref(strategy))
        del strategy, runtime, loop
    until = time.monotonic() + 10
    while True:
        gc.collect()
        alive = sum(ref() is not None for ref in strategies)
        extra = open_descriptors() - before
        if (alive == 0 and extra <= 0) or time.monotonic() > until:
            break
        time.sleep(0.01)  # the runs end on the I/O threads; what they let go of is released on this one
    print(json.dumps({"alive": alive, "extra_descriptors": extra}), flush=True)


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
    elif what == "timed_ctrl_c":
        timed_ctrl_c(given)
    elif what == "closed_loops":
        closed_loops(given)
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
    elif what == "refused_in_stop":
        asyncio.run(refused_in_stop(given))
    else:
        asyncio.run({"passes": passes, "paper_runs": paper_runs, "three_runs": three_runs,
                     "cancel_first": cancel_first}[what](given))
