"""A caller's stop reaches a run however it comes and whenever it lands: task.cancel(), asyncio.timeout and
asyncio.wait_for, landing as `on_init` returns, end a Paper run and a backtest there. The stop is the run's from
then on: no callback comes after it and no order is placed, and start() raises the caller's stop at once."""
from __future__ import annotations

import asyncio
from datetime import datetime, timezone
from pathlib import Path
from typing import Any, AsyncIterator, Callable

import pytest

from kestrelia.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode
from kestrelia.runtime import Runtime
from tests.test_paper_stream import (BTC, KEY, MINUTE, NOW, SECRET, TOPIC, Pause, Push, candle, history,  # noqa: F401
                                     paper_config, service)

TRIES = 30
WAIT_FOR_S = 1.0  # asyncio.wait_for's limit, from the call: on_init comes well within it
CANDLES = 30  # Paper's, one every 0.1 s
# A backtest's replay calls back candles that never wait back to back on the loop's thread: a stop the run heard
# late calls some of them back, one it missed replays the whole pass and calls on_backtest_complete.
BACKTEST_CANDLES = 600


class Stopped:
    """Stops its run (`arm`) in on_init, or in the callback of candle `arm_at` when given, or waits in on_init for a
    stop whose moment was fixed before start() (`when`, in the loop's time); then returns `turns` turns of the
    loop later: spread over the tries, the callback returns at each step of the stop's way to the run. Each
    callback heard once the stop has landed is noted, and each candle's callback places an order."""

    def __init__(self, turns: int, arm_at: int | None = None) -> None:
        self.turns = turns
        self.arm_at = arm_at
        self.when: float | None = None
        self.arm: Callable[[], None] = lambda: None
        self.entered = False
        self.candles = 0
        self.landed = False
        self.after: list[str] = []
        self.orders_after = 0

    def _heard(self, name: str) -> None:
        if self.landed:
            self.after.append(name)

    async def _turns(self) -> None:
        for _ in range(self.turns):
            await asyncio.sleep(0)

    async def on_init(self, trader: Any) -> None:
        loop = asyncio.get_running_loop()
        self.entered = True
        if self.arm_at is not None:
            return
        if self.when is None:
            self.arm()
        else:
            await asyncio.sleep(max(0.0, self.when - loop.time() - 0.01))
            while loop.time() < self.when:
                await asyncio.sleep(0)
        await self._turns()

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        self._heard("on_candle_closed")
        self.candles += 1
        if self.candles == self.arm_at:
            self.arm()
            await self._turns()
            return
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


class Marking(asyncio.Task):
    """A task that calls its `on_cancel` the moment it is cancelled: the moment a caller's stop lands."""

    on_cancel: Callable[[], None] = staticmethod(lambda: None)

    def cancel(self, msg: Any = None) -> bool:
        self.on_cancel()
        return super().cancel(msg)


@pytest.fixture
async def marking_tasks() -> AsyncIterator[None]:
    loop = asyncio.get_running_loop()
    loop.set_task_factory(lambda loop, coro, **kwargs: Marking(coro, loop=loop, **kwargs))
    yield
    loop.set_task_factory(None)


async def started(runtime: Any, strategy: Stopped) -> None:
    """start() in a task that marks the stop as landed when it is cancelled: by the caller, by a time limit, or by
    wait_for, whose timer only releases its waiter, which cancels this task a turn or more later."""
    current = asyncio.current_task()
    assert isinstance(current, Marking)

    def land() -> None:
        strategy.landed = True
    current.on_cancel = land
    await runtime.start()


async def by_cancel(runtime: Any, strategy: Stopped) -> type[BaseException]:
    task = asyncio.ensure_future(started(runtime, strategy))
    strategy.arm = task.cancel
    return await ended(task)


async def by_timeout(runtime: Any, strategy: Stopped) -> type[BaseException]:
    async def start() -> None:
        async with asyncio.timeout(None) as deadline:
            strategy.arm = lambda: deadline.reschedule(asyncio.get_running_loop().time())
            await started(runtime, strategy)
    return await ended(asyncio.ensure_future(start()))


async def by_wait_for(runtime: Any, strategy: Stopped) -> type[BaseException]:
    async def start() -> None:
        # Taken in the step that calls wait_for, which reads the loop's time for its limit in this same step.
        strategy.when = asyncio.get_running_loop().time() + WAIT_FOR_S
        await asyncio.wait_for(started(runtime, strategy), WAIT_FOR_S)
    return await ended(asyncio.ensure_future(start()))


class NeverEnded(Exception):
    """What a start() that did not end at the stop gave, however it ended when cancelled again."""


async def ended(task: asyncio.Future) -> type[BaseException]:
    """What `task` raised; a run that goes on past the stop is cancelled again after a while."""
    done, _ = await asyncio.wait({task}, timeout=10)
    if not done:
        task.cancel()
        await asyncio.wait({task}, timeout=10)
        return NeverEnded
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


ON_INIT = None
IN_A_CANDLE = 5  # the callback of the fifth candle: a Paper stream's, or one of a replay's run back to back


@pytest.mark.parametrize("mode", [RuntimeMode.Paper, RuntimeMode.Backtest], ids=["Paper", "Backtest"])
@pytest.mark.parametrize("stop, arm_at, raised", [
    (by_cancel, ON_INIT, asyncio.CancelledError),
    (by_timeout, ON_INIT, TimeoutError),
    (by_wait_for, ON_INIT, TimeoutError),
    (by_cancel, IN_A_CANDLE, asyncio.CancelledError),
    (by_timeout, IN_A_CANDLE, TimeoutError),
], ids=["task.cancel-on_init", "asyncio.timeout-on_init", "asyncio.wait_for-on_init", "task.cancel-candle",
        "asyncio.timeout-candle"])
async def test_a_callers_stop_ends_the_run_where_it_lands(service, tmp_path: Path, monkeypatch, marking_tasks,
                                                          mode, stop, arm_at, raised) -> None:
    """Before, a stop landing between on_init's end and the window's load was heard by neither: the run went on,
    calling back every candle and placing orders after the stop, and only then raised. A stop that crossed to the
    run's thread late let a candle the loop held call back in between, and one made in a callback of a replay
    waited for the replay to let the loop turn, hundreds of candles on."""
    monkeypatch.chdir(tmp_path)
    config = feed_paper(service) if mode == RuntimeMode.Paper else backtest_config(service)
    missed = []
    for attempt in range(TRIES):
        strategy = Stopped(turns=attempt, arm_at=arm_at)
        runtime = await Runtime.connect(config, strategy)
        outcome = await stop(runtime, strategy)
        assert strategy.entered, f"try {attempt}: the stop came before on_init"
        if outcome is not raised or strategy.after or strategy.orders_after:
            missed.append((attempt, outcome.__name__, strategy.after[:3], len(strategy.after),
                           strategy.orders_after))
    assert missed == [], f"{len(missed)} of {TRIES} stops missed"
