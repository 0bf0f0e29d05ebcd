"""A strategy that keeps its runtime (`self.runtime = runtime`) makes a cycle that runs through native code: the
runtime holds the strategy, the strategy holds the runtime. Python's collector frees it, and takes nothing a run
still waits for: a callback awaiting what only it holds goes on once that is set."""
from __future__ import annotations

import asyncio
import ctypes
import gc
import json
import logging
import subprocess
import sys
import textwrap
import time
import weakref
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest

from kestrelia.models import Exchange, RuntimeConfig, RuntimeMode
from kestrelia.runtime import Runtime
from tests.test_paper_stream import BTC, ENDED, NOW, candle, history, paper_config, script, service  # noqa: F401
from tests.waits_alone_child import WaitsAlone

TOPIC = "candles-1m-BTC/USDT-bybit_linear"
START = datetime(2024, 1, 1, tzinfo=timezone.utc)


class KeepsItsRuntime:
    async def on_init(self, trader): ...
    async def on_candle_closed(self, trader, topic, symbol, rows): ...
    async def on_order_update(self, trader, update): ...
    async def on_trade(self, trader, trade): ...
    async def on_market_update(self, trader, equity, available): ...
    async def on_active_order_interval(self, trader, orders): ...
    async def on_datasource_interval(self, trader, topic, rows): ...
    async def on_copy_trade_update(self, trader, update): ...
    async def on_backtest_complete(self, trader): ...


@pytest.fixture
def config(background_datasource, background_datasource_env, bybit_env, tmp_path: Path, monkeypatch) -> RuntimeConfig:
    monkeypatch.chdir(tmp_path)
    return RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], [TOPIC], False, 3600,
        start_time=START, end_time=START + timedelta(minutes=3), data_count=2, initial_capital=10_000.0,
        api_key=background_datasource.api_key, api_secret=background_datasource.api_secret,
    )


async def backtest_keeping_the_runtime(config: RuntimeConfig) -> tuple[weakref.ref, weakref.ref]:
    strategy = KeepsItsRuntime()
    strategy.runtime = await Runtime.connect(config, strategy)
    await strategy.runtime.start()
    return weakref.ref(strategy), weakref.ref(strategy.runtime)


async def collected(*refs: weakref.ref, deadline: float = 10.0) -> bool:
    """Collects until every referent is gone; a run lets go of its runtime just after start() resolves."""
    until = time.monotonic() + deadline
    while True:
        gc.collect()
        if all(ref() is None for ref in refs):
            return True
        if time.monotonic() > until:
            return False
        await asyncio.sleep(0.01)


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def heap_in_use() -> int:
    """The bytes the C heap has handed out and not had back. The resident size would be no measure here: the
    allocator keeps freed memory of many threads' arenas mapped, so it swings by tens of MiB between runs."""
    libc = ctypes.CDLL("libc.so.6")
    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


async def heap_growth_settles(before: int, bound: int, deadline: float = 10.0) -> int:
    """The heap's growth since `before`, once it is under `bound` or the deadline has passed: a finished run's
    native side (its trader and channels) is released by its last task just after the Python objects go."""
    until = time.monotonic() + deadline
    while True:
        grown = heap_in_use() - before
        if grown < bound or time.monotonic() > until:
            return grown
        gc.collect()
        await asyncio.sleep(0.01)


async def test_a_strategy_that_keeps_its_runtime_is_collected_with_it(config: RuntimeConfig) -> None:
    strategy, runtime = await backtest_keeping_the_runtime(config)
    assert await collected(strategy, runtime)


async def test_repeated_backtests_keep_memory_bounded(config: RuntimeConfig) -> None:
    await collected(*await backtest_keeping_the_runtime(config))  # warm-up: pools, caches, the first connections
    before = heap_in_use()
    for run in range(200):
        assert await collected(*await backtest_keeping_the_runtime(config))
        # A runtime kept alive holds its trader's channels, tens of MiB: one is enough to cross the bound.
        grown = await heap_growth_settles(before, 16 * 2**20)
        assert grown < 16 * 2**20, f"the heap grew by {grown / 2**20:.1f} MiB after {run + 1} backtests"


@pytest.mark.parametrize("mode, callback, awaited", [
    ("Backtest", "on_init", "future"),
    ("Backtest", "on_candle_closed", "event"),
    ("Paper", "on_init", "event"),
    ("Paper", "on_candle_closed", "future"),
])
async def test_a_callback_awaiting_what_only_it_holds_goes_on_after_the_collector_ran(
        request, caplog, mode: str, callback: str, awaited: str) -> None:
    strategy = WaitsAlone(callback, awaited)
    ends = []
    if mode == "Backtest":
        await (await Runtime.connect(request.getfixturevalue("config"), strategy)).start()
        assert json.loads(Path("performance.json").read_text())[0]["id"] == "default_permutation"
    else:
        ends = [ENDED.removeprefix("An error occurred while executing the runtime: ")]
        service = request.getfixturevalue("service")
        history(service)
        script(service, *((BTC, candle(NOW + step * 60_000, 103 + step)) for step in range(3)))
        with pytest.raises(Exception) as ended:
            await asyncio.wait_for((await Runtime.connect(paper_config(), strategy)).start(), 30)
        assert str(ended.value) == ENDED
    outcome = strategy.outcome
    assert outcome["candles"] >= 2 and outcome["resumed"] == outcome["calls"] >= 1, outcome
    # Nothing destroyed, nothing failed: the one error line a Paper run logs is its script's end.
    assert [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR] == ends


def test_the_interpreter_exits_without_leaked_instances(config: RuntimeConfig, tmp_path: Path) -> None:
    script = tmp_path / "cycle.py"
    script.write_text(textwrap.dedent(f"""
        import asyncio
        from datetime import datetime
        from kestrelia.models import Exchange, RuntimeConfig, RuntimeMode
        from kestrelia.runtime import Runtime

        class Strategy:
            def __getattr__(self, name):
                async def callback(*args): ...
                return callback

        async def main():
            strategy = Strategy()
            config = RuntimeConfig(
                RuntimeMode.Backtest, Exchange.BybitLinear, [], [{TOPIC!r}], False, 3600,
                start_time=datetime.fromisoformat({config.start_time.isoformat()!r}),
                end_time=datetime.fromisoformat({config.end_time.isoformat()!r}), data_count=2,
                api_key={config.api_key!r}, api_secret={config.api_secret!r})
            strategy.runtime = await Runtime.connect(config, strategy)
            await strategy.runtime.start()
            print("done")

        asyncio.run(main())
    """))
    finished = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True,
                              timeout=120)
    assert finished.returncode == 0, finished.stderr
    assert finished.stdout == "done\n"
    assert "leaked" not in finished.stderr, finished.stderr


@pytest.mark.parametrize("handler, formatter", [
    ("Collecting()", "None"),
    ("logging.StreamHandler(sys.stdout)", "Tagged('%(name)s %(message)s')"),
    ("Collecting()", "Tagged()"),
], ids=["handler", "formatter", "both"])
def test_the_interpreter_exits_without_leaks_whatever_handler_the_program_installs(
        handler: str, formatter: str, tmp_path: Path) -> None:
    """A program's own logging.Handler or Formatter subclass on the logger the engine writes to is ordinary Python:
    the engine's records reach it, and the interpreter still ends with no engine object left behind."""
    script = tmp_path / "handlers.py"
    script.write_text(textwrap.dedent(f"""
        import asyncio
        import logging
        import sys
        from kestrelia.models import Exchange, RuntimeConfig, RuntimeMode
        from kestrelia.runtime import Runtime

        class Collecting(logging.Handler):
            def emit(self, record):
                print("handled", record.name, self.format(record))

        class Tagged(logging.Formatter):
            def format(self, record):
                return "tagged " + super().format(record)

        installed = {handler}
        if {formatter} is not None:
            installed.setFormatter({formatter})
        logging.getLogger().addHandler(installed)

        async def main():
            # A Live run whose key file is missing: the engine logs why it refuses, through the handler above.
            config = RuntimeConfig(RuntimeMode.LiveTestnet, Exchange.BybitLinear, [], [{TOPIC!r}], False, 60,
                                   data_count=2, exchange_keys="missing-keys.json")
            try:
                await Runtime.connect(config, object())
            except Exception as refused:
                print("refused", refused)

        asyncio.run(main())
    """))
    finished = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True,
                              timeout=120)
    assert finished.returncode == 0, finished.stderr
    assert "kestrelia.utils" in finished.stdout and "refused" in finished.stdout, finished.stdout
    assert finished.stderr == "", finished.stderr


def test_the_interpreter_exits_silently_when_the_programs_handler_keeps_its_engine_objects_reachable(
        config: RuntimeConfig, tmp_path: Path) -> None:
    """A program's own handler on the root logger (its method's globals are the program's module) and a strategy,
    kept as a global of that module, holding what the run handed it: order updates, active orders, trades and
    their symbols. The interpreter still ends with nothing reported as leaked."""
    script = tmp_path / "keeps.py"
    script.write_text(textwrap.dedent(f"""
        import asyncio
        import logging
        from datetime import datetime
        from kestrelia.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode
        from kestrelia.runtime import Runtime

        class Grab(logging.Handler):
            def emit(self, record):
                record.getMessage()

        root = logging.getLogger()
        root.setLevel(logging.INFO)
        root.addHandler(Grab())

        class Keeping:
            def __init__(self):
                self.kept = []
                self.candles = 0

            async def on_candle_closed(self, trader, topic, symbol, rows):
                self.candles += 1
                self.kept.append(symbol)
                if self.candles == 1:
                    self.kept.append(await trader.open(symbol, OrderSide.Buy, 0.01))
                    self.kept.append(await trader.open(symbol, OrderSide.Buy, 0.01, limit=1.0))
                self.kept.append(await trader.position(symbol))

            async def on_order_update(self, trader, update): self.kept.append(update)
            async def on_trade(self, trader, trade): self.kept.append(trade)
            async def on_active_order_interval(self, trader, orders): self.kept.extend(orders)
            async def on_init(self, trader): ...
            async def on_market_update(self, trader, equity, available): ...
            async def on_datasource_interval(self, trader, topic, rows): ...
            async def on_copy_trade_update(self, trader, update): ...
            async def on_backtest_complete(self, trader): ...

        strategy = Keeping()

        async def main():
            config = RuntimeConfig(
                RuntimeMode.Backtest, Exchange.BybitLinear, [], [{TOPIC!r}], False, 60,
                start_time=datetime.fromisoformat({config.start_time.isoformat()!r}),
                end_time=datetime.fromisoformat({config.end_time.isoformat()!r}), data_count=2,
                api_key={config.api_key!r}, api_secret={config.api_secret!r})
            runtime = await Runtime.connect(config, strategy)
            await runtime.start()
            print("kept", sorted({{type(value).__name__ for value in strategy.kept}}))

        asyncio.run(main())
    """))
    finished = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True,
                              timeout=120)
    assert finished.returncode == 0, finished.stderr
    kept = finished.stdout.strip()
    for kind in ("OrderUpdate", "Symbol", "OpenedTrade", "Position"):
        assert kind in kept, kept
    assert "leaked" not in finished.stderr, finished.stderr
