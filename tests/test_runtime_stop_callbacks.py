"""A stopped run leaves none of its callbacks behind. Whichever callback awaits when the run ends (`on_init`, a
candle's, an order update's, a trade's, `on_backtest_complete`), and however the run ends (a task.cancel() of
start(), asyncio.timeout, asyncio.wait_for, Ctrl-C), it is cancelled there: it hears CancelledError, and once it has
ended nothing of the run is left, no task pending and the strategy free for the collector. One that swallows its
cancellation runs on to its end: its next trader call is refused, a failure it ends with is logged once, and it is
let go of when it ends."""
from __future__ import annotations

import asyncio
import gc
import json
import logging
import os
import signal
import subprocess
import sys
import weakref
from pathlib import Path
from typing import Any, Awaitable, Callable

import pytest

from kestrelia.models import OrderSide, RuntimeMode, Symbol
from kestrelia.runtime import Runtime
from tests.live_support import interrupt_once_ready, started
from tests.test_runtime_gc import collected
from tests.test_runtime_stop import backtest_config, feed_paper, service  # noqa: F401

ROOT = Path(__file__).resolve().parents[1]
BTC = Symbol("BTC", "USDT")
WAIT_FOR_S = 1.5  # asyncio.wait_for's limit: every callback under test awaits well within it
CANCELLED_WITHIN_S = 5.0
BACKTEST_KINDS = ["on_init", "on_candle_closed", "on_order_update", "on_trade", "on_backtest_complete"]
PAPER_KINDS = ["on_init", "on_candle_closed", "on_order_update", "on_trade"]


class AwaitsIn:
    """Awaits, in its first call of `kind`, an event nobody sets; the first candle buys, for an order update and a
    trade. `stubborn`: the callback swallows its cancellation, makes one more trader call, and ends with `ends`."""

    def __init__(self, kind: str, stubborn: bool = False, ends: BaseException | None = None) -> None:
        self.kind = kind
        self.stubborn = stubborn
        self.ends = ends
        self.entered = asyncio.Event()
        self.cancelled = asyncio.Event()
        self.finished = asyncio.Event()
        self.refusal: str | None = None
        self.candles = 0

    async def _maybe_wait(self, name: str, trader: Any) -> None:
        if name != self.kind or self.entered.is_set():
            return
        self.entered.set()
        try:
            await asyncio.Event().wait()
        except asyncio.CancelledError:
            self.cancelled.set()
            if not self.stubborn:
                raise
        try:
            await trader.open(BTC, OrderSide.Buy, 0.001)
        except Exception as refused:  # noqa: BLE001: the refusal is the subject
            self.refusal = str(refused)
        self.finished.set()
        if self.ends is not None:
            raise self.ends

    async def on_init(self, trader: Any) -> None:
        await self._maybe_wait("on_init", trader)

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        self.candles += 1
        if self.candles == 1 and self.kind in ("on_order_update", "on_trade"):
            await trader.open(symbol, OrderSide.Buy, 0.001)
        await self._maybe_wait("on_candle_closed", trader)

    async def on_order_update(self, trader: Any, update: Any) -> None:
        await self._maybe_wait("on_order_update", trader)

    async def on_trade(self, trader: Any, trade: Any) -> None:
        await self._maybe_wait("on_trade", trader)

    async def on_backtest_complete(self, trader: Any) -> None:
        await self._maybe_wait("on_backtest_complete", trader)

    async def on_market_update(self, trader: Any, equity: Any, available: Any) -> None: ...
    async def on_active_order_interval(self, trader: Any, orders: Any) -> None: ...
    async def on_datasource_interval(self, trader: Any, topic: str, rows: Any) -> None: ...
    async def on_copy_trade_update(self, trader: Any, update: Any) -> None: ...


Stop = Callable[[Any, AwaitsIn], Awaitable[None]]


async def by_cancel(runtime: Any, strategy: AwaitsIn) -> None:
    task = asyncio.ensure_future(runtime.start())
    await strategy.entered.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task


async def by_timeout(runtime: Any, strategy: AwaitsIn) -> None:
    async def start() -> None:
        async with asyncio.timeout(None) as deadline:
            run = asyncio.ensure_future(runtime.start())
            await asyncio.wait({run, asyncio.ensure_future(strategy.entered.wait())},
                               return_when=asyncio.FIRST_COMPLETED)
            deadline.reschedule(asyncio.get_running_loop().time())
            await run
    with pytest.raises(TimeoutError):
        await start()


async def by_wait_for(runtime: Any, strategy: AwaitsIn) -> None:
    with pytest.raises(TimeoutError):
        await asyncio.wait_for(runtime.start(), WAIT_FOR_S)
    assert strategy.entered.is_set(), "the callback under test was not awaiting when wait_for ran out"


STOPS = {"task.cancel": by_cancel, "asyncio.timeout": by_timeout, "asyncio.wait_for": by_wait_for}
CASES = [(mode, kind, stop) for mode, kinds in (("Backtest", BACKTEST_KINDS), ("Paper", PAPER_KINDS))
         for kind in kinds for stop in STOPS]


def config_of(mode: str, service: Any) -> Any:
    return feed_paper(service) if mode == "Paper" else backtest_config(service)


def others() -> set[asyncio.Task]:
    return asyncio.all_tasks() - {asyncio.current_task()}


async def stopped_in(config: Any, strategy: AwaitsIn, stop: Stop) -> weakref.ref:
    """Runs `strategy` until `stop` ends the run, and gives a weak reference to it once the run is dropped."""
    runtime = await Runtime.connect(config, strategy)
    await asyncio.wait_for(stop(runtime, strategy), 30)
    del runtime
    return weakref.ref(strategy)


@pytest.mark.parametrize("mode, kind, stop", CASES, ids=[f"{mode}-{kind}-{stop}" for mode, kind, stop in CASES])
async def test_a_callback_awaiting_when_its_run_stops_is_cancelled_there_and_freed(service, tmp_path: Path,
                                                                                    monkeypatch, mode: str,
                                                                                    kind: str, stop: str) -> None:
    """Before, only the candle and datasource callbacks were cancelled: the others were let run past their run,
    awaiting for ever, each task kept (and its strategy with it) for the life of the process."""
    monkeypatch.chdir(tmp_path)
    before = others()
    strategy = AwaitsIn(kind)
    gone = await stopped_in(config_of(mode, service), strategy, STOPS[stop])
    assert strategy.cancelled.is_set(), "the callback had not heard of its run's stop when start() ended"
    del strategy
    assert await collected(gone), "the strategy outlived its run"
    assert others() - before == set()


async def test_ten_stopped_runs_leave_no_task_and_no_strategy_behind(service, tmp_path: Path, monkeypatch) -> None:
    monkeypatch.chdir(tmp_path)
    before = others()
    gone = []
    for index in range(10):
        mode, kind, stop = CASES[index * 3 % len(CASES)]
        strategy = AwaitsIn(kind)
        gone.append(await stopped_in(config_of(mode, service), strategy, STOPS[stop]))
        await asyncio.wait_for(strategy.cancelled.wait(), CANCELLED_WITHIN_S)
        del strategy
    await asyncio.sleep(0)
    assert others() - before == set()
    assert await collected(*gone), [ref() for ref in gone if ref() is not None]


@pytest.mark.parametrize("mode", ["Backtest", "Paper"])
async def test_a_callback_that_swallows_its_cancellation_is_refused_logged_once_and_released(
        service, tmp_path: Path, monkeypatch, caplog, mode: str) -> None:
    """It runs on past its run's end: its trader refuses it, the failure it then ends with is the strategy's,
    logged once (with its traceback) though nobody waits for it any more, and it is let go of once it ended."""
    monkeypatch.chdir(tmp_path)
    before = others()
    strategy = AwaitsIn("on_init", stubborn=True, ends=ValueError("failed after its run"))
    with caplog.at_level(logging.DEBUG):
        gone = await stopped_in(config_of(mode, service), strategy, by_cancel)
        await asyncio.wait_for(strategy.finished.wait(), CANCELLED_WITHIN_S)
        assert strategy.cancelled.is_set()
        assert strategy.refusal is not None and "channel closed: the run has stopped" in strategy.refusal \
            and strategy.refusal.endswith(": not sent)"), strategy.refusal
        del strategy
        assert await collected(gone), "the callback's strategy outlived the callback"
    failures = [record for record in caplog.records if "failed after its run" in record.getMessage()]
    assert [(record.levelno, record.getMessage()) for record in failures] == [
        (logging.ERROR, "An error occurred while calling Python's `on_init` handler: ValueError: failed after its run")]
    assert others() - before == set()


CTRL_C_CASES = [("Backtest", kind) for kind in ("on_init", "on_order_update", "on_backtest_complete")] + \
               [("Paper", kind) for kind in ("on_init", "on_trade")]


@pytest.mark.parametrize("mode, kind", CTRL_C_CASES, ids=[f"{mode}-{kind}" for mode, kind in CTRL_C_CASES])
def test_a_callback_awaiting_at_ctrl_c_is_cancelled_before_start_returns(service, tmp_path: Path, mode: str,
                                                                           kind: str) -> None:
    """A program under asyncio.run, Ctrl-C while the callback awaits: by the time the line after start() runs, the
    callback has heard its CancelledError, and nothing of the run is pending or alive. Before, it went on awaiting
    until asyncio.run's end cancelled what was left."""
    config = config_of(mode, service)
    settings = {"mode": mode, "kind": kind, "start": config.start_time.isoformat() if config.start_time else None,
                "end": config.end_time.isoformat() if config.end_time else None}
    env = {**os.environ, "PYTHONPATH": str(ROOT)}
    command = [sys.executable, "-m", "tests.stop_callbacks_child", json.dumps(settings)]
    with started(command, cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as child:
        _, output, errors = interrupt_once_ready(child, within=30)
    assert child.returncode == 0, errors[-3000:]
    outcome = json.loads(output.splitlines()[-1])
    assert outcome == {"cancelled_by_then": True, "pending": 0, "freed": True}, (outcome, errors[-3000:])
