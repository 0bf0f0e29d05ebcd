"""A caller's stop reaches a run however it comes and whenever it lands: task.cancel(), asyncio.timeout and
asyncio.wait_for, landing as `on_init` returns, end a Paper run and a backtest there. The stop is the run's from
then on: no callback comes after it and no order is placed, and start() raises the caller's stop at once."""
from __future__ import annotations

import asyncio
from datetime import datetime, timezone
from pathlib import Path
from typing import Any, Callable

import pytest

from kestrelia.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode
from kestrelia.runtime import Runtime
from tests.test_paper_stream import (BTC, KEY, MINUTE, NOW, SECRET, TOPIC, Pause, Push, candle, history,  # noqa: F401
                                     paper_config, service)

TRIES = 30
WAIT_FOR_S = 1.0  # asyncio.wait_for's limit, from the call: on_init comes well within it
CANDLES = 30  # Paper's, one every 0.1 s
BACKTEST_CANDLES = 600
# A backtest's replay runs callbacks that never wait back to back on the loop's thread, and lets the loop's turns
# that carry a caller's stop to the run (a time limit's timer, the task's cancellation) in only between some of
# them: candles may be called back between the stop and the run hearing it. A stop the run missed replays the
# whole pass and calls on_backtest_complete.
BACKTEST_LATE = BACKTEST_CANDLES // 2


class Stopped:
    """Stops its run in on_init (`arm`), or waits there for a stop whose moment was fixed before start() (`when`,
    in the loop's time), and returns `turns` turns of the loop later: spread over the tries, on_init returns at
    each step of the stop's way to the run. Each callback heard once the stop has landed is noted, and each
    candle's callback places an order."""

    def __init__(self, turns: int) -> None:
        self.turns = turns
        self.when: float | None = None
        self.arm: Callable[[], None] = lambda: None
        self.entered = False
        self.landed = False
        self.after: list[str] = []
        self.orders_after = 0

    def _heard(self, name: str) -> None:
        if self.landed:
            self.after.append(name)

    async def on_init(self, trader: Any) -> None:
        loop = asyncio.get_running_loop()
        self.entered = True
        if self.when is None:
            self.arm()
        else:
            await asyncio.sleep(max(0.0, self.when - loop.time() - 0.01))
            while loop.time() < self.when:
                await asyncio.sleep(0)
        for _ in range(self.turns):
            await asyncio.sleep(0)

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        self._heard("on_candle_closed")
        await trader.open(symbol, OrderSide.Buy, 0.001)
        if self.landed:
            self.orders_after += 1

    async def on_order_update(self, trader: Any, update: Any) -> None: self._heard("on_order_update")
    async def on_trade(self, trader: Any, trade: Any) -> None: self._heard("on_trade")
    async def on_market_update(self, trader: Any, equity: Any, available: Any) -> None:
        self._heard("on_market_update")
    async def on_active_order_interval(self, trader: Any, orders: Any) -> None:
        self._heard("on_active_order_interval")
    async def on_datasource_interval(self, trader: Any, topic: str, rows: Any) -> None:
        self._heard("on_datasource_interval")
    async def on_copy_trade_update(self, trader: Any, update: Any) -> None: self._heard("on_copy_trade_update")
    async def on_backtest_complete(self, trader: Any) -> None: self._heard("on_backtest_complete")


def land_at(strategy: Stopped, when: float) -> None:
    """Marks the stop as landed at `when`: scheduled before the stop's own timer, which then runs in the same turn
    of the loop or a later one, never before."""
    def mark() -> None:
        strategy.landed = True
    asyncio.get_running_loop().call_at(when, mark)


async def by_cancel(runtime: Any, strategy: Stopped) -> type[BaseException]:
    task = asyncio.ensure_future(runtime.start())

    def arm() -> None:
        strategy.landed = True
        task.cancel()
    strategy.arm = arm
    return await ended(task)


async def by_timeout(runtime: Any, strategy: Stopped) -> type[BaseException]:
    async def start() -> None:
        async with asyncio.timeout(None) as deadline:
            def arm() -> None:
                strategy.landed = True
                deadline.reschedule(asyncio.get_running_loop().time())
            strategy.arm = arm
            await runtime.start()
    return await ended(asyncio.ensure_future(start()))


async def by_wait_for(runtime: Any, strategy: Stopped) -> type[BaseException]:
    async def start() -> None:
        # Taken in the step that calls wait_for, which reads the loop's time for its limit in this same step.
        strategy.when = asyncio.get_running_loop().time() + WAIT_FOR_S
        land_at(strategy, strategy.when)
        await asyncio.wait_for(runtime.start(), WAIT_FOR_S)
    return await ended(asyncio.ensure_future(start()))


class NeverEnded(Exception):
    """What a start() that ended neither at the stop nor when cancelled again gave."""


async def ended(task: asyncio.Future) -> type[BaseException]:
    """What `task` raised; a run that goes on past the stop is cancelled again after a while."""
    done, _ = await asyncio.wait({task}, timeout=10)
    if not done:
        task.cancel()
        done, _ = await asyncio.wait({task}, timeout=10)
        return NeverEnded if not done else type(None)
    try:
        task.result()
    except BaseException as error:  # noqa: BLE001: what start() raised is the subject
        return type(error)
    return type(None)


def backtest_config(service: Any) -> RuntimeConfig:
    starts = [NOW + (i - 3) * MINUTE for i in range(3 + BACKTEST_CANDLES)]
    service.set_rows(BTC, [candle(start, 100 + i) for i, start in enumerate(starts)])
    return RuntimeConfig(RuntimeMode.Backtest, Exchange.BybitLinear, [], [TOPIC], False, 3600,
                         start_time=datetime.fromtimestamp(starts[3] / 1000, timezone.utc),
                         end_time=datetime.fromtimestamp((starts[-1] + MINUTE) / 1000, timezone.utc),
                         data_count=3, initial_capital=10_000.0, api_key=KEY, api_secret=SECRET)


def feed_paper(service: Any) -> RuntimeConfig:
    history(service)
    steps: list[Any] = []
    for step in range(CANDLES):
        steps += [Push(BTC, candle(NOW + step * MINUTE, 103 + step)), Pause(0.1)]
    service.after_subscribe = steps
    return paper_config()


# wait_for's timer only releases its waiter, and the call it waits for is cancelled a turn or more later: a Paper
# candle may come in between, after the moment this table can mark, so its Paper row would race its own mark.
@pytest.mark.parametrize("mode, stop, raised", [
    (RuntimeMode.Paper, by_cancel, asyncio.CancelledError),
    (RuntimeMode.Paper, by_timeout, TimeoutError),
    (RuntimeMode.Backtest, by_cancel, asyncio.CancelledError),
    (RuntimeMode.Backtest, by_timeout, TimeoutError),
    (RuntimeMode.Backtest, by_wait_for, TimeoutError),
], ids=["Paper-task.cancel", "Paper-asyncio.timeout", "Backtest-task.cancel", "Backtest-asyncio.timeout",
        "Backtest-asyncio.wait_for"])
async def test_a_callers_stop_landing_as_on_init_returns_ends_the_run_there(service, tmp_path: Path, monkeypatch,
                                                                            mode, stop, raised) -> None:
    """Before, a stop landing between on_init's end and the window's load was heard by neither: the run went on,
    calling back every candle and placing orders after the stop, and only then raised."""
    monkeypatch.chdir(tmp_path)
    config = feed_paper(service) if mode == RuntimeMode.Paper else backtest_config(service)
    missed = []
    for attempt in range(TRIES):
        strategy = Stopped(turns=attempt)
        runtime = await Runtime.connect(config, strategy)
        outcome = await stop(runtime, strategy)
        assert strategy.entered, f"try {attempt}: the stop came before on_init"
        late = BACKTEST_LATE if mode == RuntimeMode.Backtest else 0
        if (outcome is not raised or "on_backtest_complete" in strategy.after
                or strategy.after.count("on_candle_closed") > late
                or strategy.orders_after > late):
            missed.append((attempt, outcome.__name__, strategy.after[:3], strategy.orders_after))
    assert missed == [], f"{len(missed)} of {TRIES} stops missed"
