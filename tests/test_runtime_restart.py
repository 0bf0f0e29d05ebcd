"""A Runtime started again: each start() is a run of its own. A backtest started again after any kind of stop, or
after it finished, trades as a fresh process does, to the cent; a Paper run stopped and started again serves the
second run's calls on a fresh account, and nothing of the first run (its trader, its stop) reaches the second.
The backtests run in child processes (tests/restart_child.py), so that the fresh run is a fresh process."""
from __future__ import annotations

import asyncio
import json
import os
import signal
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest

import kestrelia.runtime
from kestrelia.models import OrderSide
from tests.fakes.datasource import Pause, Push, SendError
from tests.live_support import ended_within, line_within, started
from tests.test_paper_stream import BTC, END, NOW, candle, history, paper_config, service  # noqa: F401

pytestmark = pytest.mark.skipif(getattr(kestrelia.runtime, "Runtime", None) is None,
                                reason="this build has no kestrelia.runtime.Runtime yet")

ROOT = Path(__file__).resolve().parents[1]
# How long a restarted run may go without a line, and then take to end.
RUN_S = 120.0


def child(settings: dict[str, Any], env: dict[str, str], cwd: Path) -> dict[str, Any]:
    """Runs tests/restart_child.py with `settings` in `cwd`; sends SIGINT when it says "ready"."""
    command = [sys.executable, "-m", "tests.restart_child", json.dumps(settings)]
    with started(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as process:
        lines = []
        while line := line_within(process, RUN_S, "the restarted run"):
            if line.strip() == "ready":
                process.send_signal(signal.SIGINT)
            else:
                lines.append(line)
        _, errors = ended_within(process, RUN_S, "the restarted run")
        assert process.returncode == 0, errors[-3000:]
    return json.loads(lines[-1])


@pytest.fixture
def run_child(background_datasource, bybit, tmp_path: Path):
    env = {**os.environ, **background_datasource.env, **bybit.env, "PYTHONPATH": str(ROOT)}
    keys = {"datasource_key": background_datasource.api_key, "datasource_secret": background_datasource.api_secret}
    runs = iter(range(1_000))

    def run(**settings: Any) -> dict[str, Any]:
        cwd = tmp_path / f"run-{next(runs)}"
        cwd.mkdir()
        return child({**keys, **settings}, env, cwd)

    return run


def trade_count(performance: list[dict[str, Any]]) -> list[int]:
    return [sum(len(trades) for trades in record["trades"].values()) for record in performance]


@pytest.mark.parametrize("stop_pass", [1, 2])
@pytest.mark.parametrize("stop", ["cancel", "wait_for", "timeout", "sigint"])
def test_a_backtest_started_again_after_a_stop_trades_as_a_fresh_process(run_child, stop: str,
                                                                          stop_pass: int) -> None:
    """Stopped part way (positions open, exits resting, trades made), the same Runtime started again writes what a
    fresh process writes and calls back the same trades: the stopped run's balance, orders, exits, clock and
    records are no part of it."""
    fresh = run_child(passes=2)["runs"][0]
    counts = trade_count(fresh["performance"])
    assert len(counts) == 2 and counts[0] == counts[1] > 50, counts

    again = run_child(passes=2, stop=stop, stop_pass=stop_pass)
    assert again["stopped_trades"] > 0 and again["stopped_at"]["BTC"] > 0, again
    (restarted,) = again["runs"]
    assert restarted["performance"] == fresh["performance"]
    assert restarted["trades"] == fresh["trades"]


def test_a_two_pass_backtest_started_three_times_writes_its_own_two_passes_each_time(run_child) -> None:
    fresh = run_child(passes=2)["runs"][0]
    three = run_child(passes=2, runs=3)["runs"]
    assert [[record["id"] for record in run["performance"]] for run in three] == \
        [["default_permutation", "pass-2"]] * 3
    for run in three:
        assert run["performance"] == fresh["performance"]
        assert run["trades"] == fresh["trades"]


class PaperRestart:
    """Buys on the first run's candle, then waits to be stopped; on the second run's first candle asks the first
    run's trader and its own."""

    def __init__(self) -> None:
        self.traders: list[Any] = []
        self.first_bought = asyncio.Event()
        self.seen: dict[str, Any] = {}
        self.second_done = asyncio.Event()

    async def on_init(self, trader) -> None:
        self.traders.append(trader)

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        if len(self.traders) == 1:
            await trader.open(symbol, OrderSide.Buy, 0.01)
            self.first_bought.set()
            return
        if self.seen:
            return
        try:
            await self.traders[0].get_current_price(symbol)
            self.seen["first trader"] = "served"
        except Exception as error:  # noqa: BLE001: the refusal is the subject
            self.seen["first trader"] = str(error)
        self.seen["balance"] = await trader.get_current_available_balance(symbol)
        self.seen["position"] = (await trader.position(symbol)).long.quantity
        self.seen["order"] = (await trader.open(symbol, OrderSide.Buy, 0.02)).client_order_id
        self.second_done.set()

    async def on_order_update(self, trader, update) -> None: ...
    async def on_trade(self, trader, trade) -> None: ...
    async def on_market_update(self, trader, equity, available) -> None: ...
    async def on_active_order_interval(self, trader, orders) -> None: ...
    async def on_datasource_interval(self, trader, topic, rows) -> None: ...
    async def on_copy_trade_update(self, trader, update) -> None: ...
    async def on_backtest_complete(self, trader) -> None: ...


async def test_a_paper_run_started_again_serves_its_own_calls_on_a_fresh_account(service) -> None:  # noqa: F811
    """The first run is stopped by its caller while its stream waits; the second serves its own trader's calls
    from the configured capital and no position, and the first run's trader, kept by the strategy, is refused:
    its run has stopped."""
    history(service)
    service.script_connection(Push(BTC, candle(NOW, 103)), Pause(60))
    service.script_connection(Push(BTC, candle(NOW, 103)), Pause(0.5), SendError(END))
    strategy = PaperRestart()
    runtime = await kestrelia.runtime.Runtime.connect(paper_config(capital=1_000.0), strategy)
    first = asyncio.ensure_future(runtime.start())
    await asyncio.wait_for(strategy.first_bought.wait(), 60)
    first.cancel()
    with pytest.raises(asyncio.CancelledError):
        await first
    with pytest.raises(Exception, match=END):
        await asyncio.wait_for(runtime.start(), 60)
    assert strategy.second_done.is_set()
    assert strategy.seen["first trader"].startswith("Failed getting current price: channel closed: the run has "
                                                    "stopped"), strategy.seen
    assert strategy.seen["balance"] == 1_000.0
    assert strategy.seen["position"] == 0.0
    assert strategy.seen["order"], strategy.seen
