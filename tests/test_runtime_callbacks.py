"""How a strategy object meets the runtime: what each kind of callback failure does, the StrategyTrader's
permutation requests as they land in performance.json, cancelling and restarting a run, and leaving the
interpreter with a run in progress."""
from __future__ import annotations

import asyncio
import json
import logging
import os
import subprocess
import sys
import textwrap
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest

from kestrelia.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode, Symbol
from kestrelia.runtime import Runtime, StrategyTrader

TOPIC = "candles-1m-BTC/USDT-bybit_linear"
START = datetime(2024, 1, 1, tzinfo=timezone.utc)
PREFIX = "An error occurred while calling Python's `{}` handler: "


@pytest.fixture
def config(background_datasource, background_datasource_env, bybit_env, tmp_path: Path, monkeypatch) -> RuntimeConfig:
    monkeypatch.chdir(tmp_path)
    return RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], [TOPIC], False, 3600,
        start_time=START, end_time=START + timedelta(minutes=10), data_count=3, initial_capital=10_000.0,
        api_key=background_datasource.api_key, api_secret=background_datasource.api_secret,
    )


class Quiet:
    """Every callback, doing nothing."""

    async def on_init(self, trader): ...
    async def on_order_update(self, trader, update): ...
    async def on_backtest_complete(self, trader): ...
    async def on_trade(self, trader, trade): ...
    async def on_market_update(self, trader, equity, available): ...
    async def on_active_order_interval(self, trader, orders): ...
    async def on_datasource_interval(self, trader, topic, rows): ...
    async def on_candle_closed(self, trader, topic, symbol, rows): ...
    async def on_copy_trade_update(self, trader, update): ...


def utils_errors(caplog: pytest.LogCaptureFixture) -> list[str]:
    return [r.getMessage() for r in caplog.records if r.name == "kestrelia.utils" and r.levelno == logging.ERROR]


class PlainInit(Quiet):
    def on_init(self, trader):  # not a coroutine: returns None
        return None


class RaisingPlainInit(Quiet):
    def on_init(self, trader):
        raise KeyError("plain")


class CancelledInit(Quiet):
    async def on_init(self, trader):
        raise asyncio.CancelledError()


@pytest.mark.parametrize("strategy, message, logged", [
    # The strategy object's shape: the Python error itself, unprefixed and not logged. (A strategy without the
    # method at all is refused by Runtime.connect, naming it.)
    (RaisingPlainInit(), "KeyError: 'plain'", False),
    # What its coroutine does: prefixed with the method and logged once.
    (PlainInit(), PREFIX.format("on_init") + "TypeError: the strategy's `on_init` must be a coroutine function, "
                                             "defined with `async def` (it returned None)", True),
    (CancelledInit(), PREFIX.format("on_init") + "CancelledError: ", True),
])
async def test_on_init_failures(config, caplog, strategy, message, logged) -> None:
    runtime = await Runtime.connect(config, strategy)  # connect sees the method there; it fails when called
    with pytest.raises(Exception) as raised:
        await runtime.start()
    assert type(raised.value) is Exception
    assert str(raised.value) == "An error occurred while executing the runtime: " + message
    assert utils_errors(caplog) == ([message] if logged else [])


async def test_a_failing_candle_callback_is_logged_and_the_run_goes_on(config, caplog) -> None:
    class Flaky(Quiet):
        calls = 0

        async def on_candle_closed(self, trader, topic, symbol, rows):
            self.calls += 1
            if self.calls == 2:
                raise ValueError("bad candle")
            return 42  # a value is discarded

    strategy = Flaky()
    await (await Runtime.connect(config, strategy)).start()
    assert strategy.calls >= 9
    text = PREFIX.format("on_candle_closed") + "ValueError: bad candle"
    assert utils_errors(caplog) == [text]


async def test_a_candle_callback_failing_on_every_call_is_logged_once_per_call(config, caplog) -> None:
    # One error line per failed call, whatever its text; the first failure of each kind (type and place) carries
    # its traceback, as logging.exception would show it, and its repetitions come without one. The ValueError
    # comes after a wait, from the coroutine's task; the KeyError from its first step.
    class Failing(Quiet):
        calls = 0

        async def on_candle_closed(self, trader, topic, symbol, rows):
            self.calls += 1
            if self.calls <= 4:
                await asyncio.sleep(0)
                raise ValueError(f"bad candle {self.calls}")
            raise KeyError(self.calls)

    strategy = Failing()
    await (await Runtime.connect(config, strategy)).start()
    assert strategy.calls >= 9
    errors = [r for r in caplog.records if r.levelno >= logging.ERROR]
    prefix = PREFIX.format("on_candle_closed")
    assert [r.getMessage() for r in errors] == (
        [f"{prefix}ValueError: bad candle {call}" for call in range(1, 5)]
        + [f"{prefix}KeyError: {call}" for call in range(5, strategy.calls + 1)])
    shown = [logging.Formatter().format(r) for r in errors]
    traced = [index for index, text in enumerate(shown) if "Traceback (most recent call last)" in text]
    assert traced == [0, 4]
    assert 'raise ValueError(f"bad candle {self.calls}")' in shown[0]
    assert shown[0].endswith("ValueError: bad candle 1")
    assert "raise KeyError(self.calls)" in shown[4]


async def test_a_candle_callback_that_is_no_coroutine_function_is_reported_once(config, caplog) -> None:
    class Plain(Quiet):
        calls = 0

        def on_candle_closed(self, trader, topic, symbol, rows):
            self.calls += 1

    strategy = Plain()
    await (await Runtime.connect(config, strategy)).start()
    assert strategy.calls >= 9
    text = (PREFIX.format("on_candle_closed") + "TypeError: the strategy's `on_candle_closed` must be a coroutine "
            "function, defined with `async def` (it returned None)")
    # Once at error level; the other calls' failures go to the debug level, below the module's info ceiling.
    assert [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR] == [text]
    assert sum(text in r.getMessage() for r in caplog.records) == 1


class TradeFails(Quiet):
    """Buys on the first candle of each run; its trade callback fails on every fill, the same way each time."""

    def __init__(self) -> None:
        self.bought = False

    async def on_init(self, trader):
        self.bought = False

    async def on_candle_closed(self, trader, topic, symbol, rows):
        if not self.bought:
            self.bought = True
            await trader.open(side=OrderSide.Buy, symbol=symbol, quantity=1, limit=None)

    async def on_trade(self, trader, trade):
        raise ValueError("bad trade")


class PlainCandle(Quiet):
    def on_candle_closed(self, trader, topic, symbol, rows):  # not a coroutine: returns None
        return None


@pytest.mark.parametrize("strategy, text, ends_the_run, traced", [
    # Its first failure carries its traceback (and ends the run, as a failing trade callback does).
    (TradeFails(), PREFIX.format("on_trade") + "ValueError: bad trade", True, True),
    # Reported at error level once, the other calls at debug.
    (PlainCandle(), PREFIX.format("on_candle_closed") + "TypeError: the strategy's `on_candle_closed` must be a "
                                                        "coroutine function, defined with `async def` (it returned None)",
     False, False),
])
async def test_each_run_of_a_runtime_logs_its_own_first_failure_in_full(config, caplog, strategy, text, ends_the_run,
                                                                        traced) -> None:
    runtime = await Runtime.connect(config, strategy)
    for run in range(2):
        caplog.clear()
        try:
            await runtime.start()
            ended = None
        except Exception as error:  # noqa: BLE001  (the run's end is part of the outcome)
            ended = str(error)
        assert ended == ("An error occurred while executing the runtime: " + text if ends_the_run else None), run
        errors = [logging.Formatter().format(r) for r in caplog.records
                  if r.name == "kestrelia.utils" and r.levelno >= logging.ERROR]
        assert len(errors) == 1 and errors[0].startswith(text), (run, errors)
        assert ("Traceback (most recent call last)" in errors[0]) == traced, (run, errors)


class CancelledCandle(Quiet):
    """On its second call, after a wait (so in its own task: a backtest begins a callback without one), its
    candle callback either has its task cancelled by another task, as asyncio.run's stop at Ctrl-C does, or
    raises CancelledError itself."""

    def __init__(self, from_outside: bool) -> None:
        self.from_outside = from_outside
        self.calls = 0
        self.canceller = None

    async def on_candle_closed(self, trader, topic, symbol, rows):
        self.calls += 1
        if self.calls != 2:
            return
        await asyncio.sleep(0)
        if not self.from_outside:
            raise asyncio.CancelledError()
        task = asyncio.current_task()

        async def cancel() -> None:
            task.cancel()

        self.canceller = asyncio.create_task(cancel())
        await asyncio.Event().wait()


@pytest.mark.parametrize("from_outside, errors", [
    # Someone stopped it: no failure of the strategy's, and no line reads as an error.
    (True, []),
    # Its own doing: the strategy's failure, as any other exception.
    (False, [PREFIX.format("on_candle_closed") + "CancelledError: "]),
])
async def test_a_cancelled_candle_callback_is_an_error_only_when_it_cancelled_itself(
        config, caplog, from_outside, errors) -> None:
    strategy = CancelledCandle(from_outside)
    await (await Runtime.connect(config, strategy)).start()
    assert strategy.calls >= 9
    assert (strategy.canceller is not None) == from_outside
    assert [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR] == errors


def test_connect_and_start_made_outside_a_loop_run_under_asyncio_run(config) -> None:
    runtime = asyncio.run(Runtime.connect(config, Quiet()))
    assert asyncio.run(runtime.start()) is None
    assert (Path.cwd() / "performance.json").exists()


async def test_candle_rows_are_fresh_dicts_each_call(config) -> None:
    class Mutating(Quiet):
        seen: list[list[dict]] = []

        async def on_candle_closed(self, trader, topic, symbol, rows):
            self.seen.append([dict(row) for row in rows[topic]])
            for row in rows[topic]:
                row["close"] = "tampered"
                row["extra"] = "x"

    strategy = Mutating()
    await (await Runtime.connect(config, strategy)).start()
    assert len(strategy.seen) >= 3
    for window in strategy.seen:
        assert all(row["close"] != "tampered" and "extra" not in row for row in window)
    # The window slides: the newest row of one call is in the next call's window, unchanged.
    assert strategy.seen[0][-1] in strategy.seen[1]


async def test_permutations_land_in_performance_json(config) -> None:
    class Permuting(Quiet):
        passes = 0

        async def on_backtest_complete(self, trader):
            self.passes += 1
            if self.passes == 1:
                await trader.continue_permutations()
            elif self.passes == 2:
                await trader.continue_permutations("fast-20", {"fast": 20})

    strategy = Permuting()
    await (await Runtime.connect(config, strategy)).start()
    assert strategy.passes == 3
    records = json.loads(Path("performance.json").read_text())
    first, generated, named = (record["id"] for record in records)
    assert first == "default_permutation"
    assert len(generated) == 36 and [len(part) for part in generated.split("-")] == [8, 4, 4, 4, 12]
    assert generated == generated.lower()
    assert named == "fast-20"
    assert [record["params"] for record in records] == [None, None, "{'fast': 20}"]


async def test_strategy_trader_arguments(config) -> None:
    results: dict[str, object] = {}

    class Probing(Quiet):
        async def on_candle_closed(self, trader, topic, symbol, rows):
            if results:
                return
            results["keywords"] = await trader.open(side=OrderSide.Buy, symbol=symbol, quantity=1, limit=None)
            results["position"] = await trader.position(symbol)
            results["close"] = await trader.close(OrderSide.Buy, 1, symbol)
            for name, call in {"symbol": lambda: trader.position("BTC/USDT"),
                               "params": lambda: trader.order(symbol),
                               "id": lambda: trader.cancel(123, symbol)}.items():
                try:
                    call()
                except TypeError as failure:
                    results[name] = str(failure)
            try:
                await trader.get_current_available_balance(Symbol("NOPE", "USDT"))
                results["balance"] = "answered"
            except Exception as failure:  # noqa: BLE001
                results["balance"] = failure

    await (await Runtime.connect(config, Probing())).start()
    assert results["keywords"].client_order_id
    assert results["position"].long.quantity == pytest.approx(1.0)
    assert results["close"] is None
    assert "symbol" in results["symbol"] and "params" in results["params"] and "id" in results["id"]
    # The simulated trader keeps one balance for every pair.
    assert results["balance"] == "answered"


async def test_cancelling_a_run_frees_the_runtime_for_the_next_start(config) -> None:
    reached = asyncio.Event()

    class Stalling(Quiet):
        stall = True

        async def on_init(self, trader):
            if self.stall:
                reached.set()
                await asyncio.sleep(3600)

    strategy = Stalling()
    runtime = await Runtime.connect(config, strategy)
    run = asyncio.ensure_future(runtime.start())
    await asyncio.wait_for(reached.wait(), 10)
    run.cancel()
    with pytest.raises(asyncio.CancelledError):
        await run
    strategy.stall = False
    # The cancelled run released its lock; the stalled coroutine is left to finish on its own.
    assert await asyncio.wait_for(runtime.start(), 30) is None


def test_strategy_trader_needs_a_running_loop(config) -> None:
    kept: list[StrategyTrader] = []

    class Keeping(Quiet):
        async def on_init(self, trader):
            kept.append(trader)

    async def run() -> None:
        await (await Runtime.connect(config, Keeping())).start()

    asyncio.run(run())
    with pytest.raises(RuntimeError):
        kept[0].position(Symbol("BTC", "USDT"))


def test_connect_logs_through_python_logging(config, caplog) -> None:
    caplog.set_level(logging.INFO, logger="kestrelia")

    async def run() -> None:
        await Runtime.connect(config, Quiet())

    asyncio.run(run())
    messages = [(r.name, r.levelno, r.getMessage()) for r in caplog.records if r.name == "kestrelia.runtime"]
    assert ("kestrelia.runtime", logging.INFO, "Connecting to runtime with mode Backtest on BybitLinear...") in messages
    assert ("kestrelia.runtime", logging.INFO, "Connected to runtime successfully") in messages


def test_interpreter_exits_cleanly_during_a_run(config, tmp_path: Path) -> None:
    script = textwrap.dedent(f"""
        import asyncio, os, sys
        from datetime import datetime, timedelta, timezone
        from kestrelia.models import Exchange, RuntimeConfig, RuntimeMode
        from kestrelia.runtime import Runtime

        class Slow:
            async def on_init(self, trader): pass
            async def on_candle_closed(self, trader, topic, symbol, rows):
                print("candle", flush=True)
                await asyncio.sleep(3600)
            async def on_order_update(self, trader, update): pass
            async def on_trade(self, trader, trade): pass
            async def on_active_order_interval(self, trader, orders): pass
            async def on_backtest_complete(self, trader): pass

        async def main():
            config = RuntimeConfig(RuntimeMode.Backtest, Exchange.BybitLinear, [], [{TOPIC!r}], False, 3600,
                start_time=datetime(2024, 1, 1, tzinfo=timezone.utc),
                end_time=datetime(2024, 1, 1, 0, 10, tzinfo=timezone.utc), data_count=3, initial_capital=10.0,
                api_key={config.api_key!r}, api_secret={config.api_secret!r})
            runtime = await Runtime.connect(config, Slow())
            asyncio.ensure_future(runtime.start())  # never awaited: the run goes on until the program ends
            await asyncio.sleep(0.5)

        asyncio.run(main())
        sys.exit(3)
    """)
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=os.environ.copy(), capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 3, done.stderr
    assert "candle" in done.stdout
    assert "Fatal Python error" not in done.stderr and "Segmentation" not in done.stderr
