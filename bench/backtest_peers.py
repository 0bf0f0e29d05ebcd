"""Backtest rows per second of kestrelia beside nautilus_trader, backtrader and backtesting.py, on the same candles.

Two workloads, each engine in a process of its own, the engines interleaved run after run (so drifts of the machine
reach all of them alike), the median of the runs reported:

- idle: a callback per bar that does nothing (kestrelia hands each callback a window of 1 row);
- sma: a long-only SMA(10)/SMA(30) rule with a fixed quantity and market orders filled at the signal bar's close;
  kestrelia gets a window of 30 rows and reads the position on every bar.

Every engine replays the same deterministic 1m candles: those the local market-data stand-in serves to kestrelia
(the 30 candles before the backtest's start, which kestrelia preloads as its first window, are given to the
peers as warm-up bars on which they do not trade). The fills of the sma workload must agree across engines.
Besides rows/s the table shows each engine's CPU time over wall time during the replay; a second table gives the
whole run (from setting the engine up, data loading included, to its last bar) and the peak memory of the engine's
own process.

The peers are optional (`pip install -r requirements-bench.txt`); an engine that is not installed is skipped. Run
from the repository root: `.venv/bin/python bench/backtest_peers.py [--rows 100000 1000000] [--runs 3]`.
`--peer-python` runs the peers with another interpreter (a separate virtual environment, say).
"""
from __future__ import annotations

import argparse
import asyncio
import csv
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timedelta, timezone
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TOPIC = "candles-1m-BTC/USDT-bybit_linear"
SEED = 7
FAST, SLOW = 10, 30
# Below the smallest candle volume of the stand-in's candles, so every market order fills within its own candle.
QUANTITY = 0.1
CAPITAL = 100_000_000.0
MINUTE_MS = 60_000
FIRST = datetime(2024, 1, 1, tzinfo=timezone.utc)
ENGINES = ("kestrelia", "nautilus_trader", "backtrader", "backtesting.py")
WORKLOADS = ("idle", "sma")


# ---------------------------------------------------------------------------------------------------------------
# The candles


def write_candles(rows: int, path: Path) -> None:
    """The warm-up window and the backtest's candles, exactly as the stand-in serves them to kestrelia."""
    sys.path.insert(0, str(ROOT))
    from tests.fakes.candles import CandleGenerator, parse_candle_topic

    end_ms = int((FIRST + timedelta(minutes=rows)).timestamp() * 1000)
    candles = CandleGenerator(SEED).window(parse_candle_topic(TOPIC), end_ms, rows + SLOW)
    with path.open("w", newline="", encoding="utf-8") as handle:
        writer = csv.writer(handle, lineterminator="\n")
        writer.writerow(("start", "open", "high", "low", "close", "volume"))
        for row in candles:
            writer.writerow((row["start"], row["open"], row["high"], row["low"], row["close"], row["volume"]))


def read_frame(path: Path):
    import pandas as pd

    frame = pd.read_csv(path)
    frame.index = pd.to_datetime(frame.pop("start"), unit="ms", utc=True)
    frame.index.name = "time"
    return frame


class Meter:
    """Wall and CPU time of the replay."""

    def __init__(self) -> None:
        self.wall = self.cpu = 0.0
        self._wall = self._cpu = 0.0

    def __enter__(self) -> "Meter":
        self._wall, self._cpu = time.perf_counter(), time.process_time()
        return self

    def __exit__(self, *_: object) -> None:
        self.wall = time.perf_counter() - self._wall
        self.cpu = time.process_time() - self._cpu


# ---------------------------------------------------------------------------------------------------------------
# kestrelia


async def _kestrelia(rows: int, workload: str) -> dict:
    from kestrelia.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode
    from kestrelia.runtime import Runtime

    class Strategy:
        def __init__(self) -> None:
            self.candles = self.fills = 0
            self.first_wall = self.first_cpu = self.last_wall = self.last_cpu = 0.0

        async def on_candle_closed(self, trader, topic, symbol, window) -> None:
            self.candles += 1
            self.last_wall = time.perf_counter()
            # CPU time is a system call, not the clock's cheap read: taken on the first and the last bar only.
            if self.candles == 1:
                self.first_wall, self.first_cpu = self.last_wall, time.process_time()
            if self.candles == rows:
                self.last_cpu = time.process_time()
            if workload == "idle":
                return
            closes = [float(row["close"]) for row in window[topic]]
            if len(closes) < SLOW:
                return
            fast = sum(closes[-FAST:]) / FAST
            slow = sum(closes[-SLOW:]) / SLOW
            held = (await trader.position(symbol)).long.quantity
            if self.candles == rows:
                return  # the peers fill an order on the bar after its signal: none comes after the last
            if fast > slow and held == 0:
                await trader.open(symbol, OrderSide.Buy, QUANTITY)
                self.fills += 1
            elif fast < slow and held > 0:
                await trader.close(OrderSide.Buy, held, symbol)
                self.fills += 1

        async def nothing(self, *_: object) -> None:
            return None

        on_init = on_order_update = on_backtest_complete = on_market_update = on_trade = nothing
        on_active_order_interval = on_datasource_interval = on_copy_trade_update = nothing

    strategy = Strategy()
    config = RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], [TOPIC], False, 3600,
        start_time=FIRST, end_time=FIRST + timedelta(minutes=rows), data_count=1 if workload == "idle" else SLOW,
        initial_capital=CAPITAL, api_key="bench", api_secret="bench",
    )
    started = time.perf_counter()
    runtime = await Runtime.connect(config, strategy)
    await runtime.start()
    if strategy.candles != rows:
        strategy.last_cpu = time.process_time()  # the run ended short: its CPU time to the end instead
    wall = strategy.last_wall - strategy.first_wall
    return {"rows": strategy.candles, "rate": (strategy.candles - 1) / wall if wall > 0 else 0.0,
            "cpu_over_wall": (strategy.last_cpu - strategy.first_cpu) / wall if wall > 0 else 0.0,
            "fills": strategy.fills if workload == "sma" else None, "whole": strategy.last_wall - started}


def serve_stand_ins(rows: int, ready, stop) -> None:
    """The market-data and Bybit stand-ins, in a process of their own: their Python threads must not share the
    measured process's interpreter lock."""
    sys.path.insert(0, str(ROOT))
    from tests.fakes.bybit import BackgroundBybit
    from tests.fakes.datasource import BackgroundDataSource

    from tests.fakes.candles import CandleGenerator, parse_candle_topic

    with BackgroundDataSource(api_key="bench", api_secret="bench", seed=SEED, max_count=rows) as datasource, \
            BackgroundBybit() as bybit:
        # The candles are made before the run, as a real service holds its history: the whole run then measures
        # the engine, not the stand-in computing its price path in Python.
        end_ms = int((FIRST + timedelta(minutes=rows)).timestamp() * 1000)
        candles = CandleGenerator(SEED).window(parse_candle_topic(TOPIC), end_ms, rows + SLOW)
        datasource.run(lambda: datasource.fake.set_rows(f"{TOPIC}|Normalized", candles))  # as the engine asks
        ready.put({**datasource.env, **bybit.env})
        stop.wait()


def run_kestrelia(rows: int, workload: str, _: Path) -> dict:
    import multiprocessing

    context = multiprocessing.get_context("spawn")
    ready, stop = context.Queue(), context.Event()
    stand_ins = context.Process(target=serve_stand_ins, args=(max(rows, SLOW), ready, stop), daemon=True)
    stand_ins.start()
    try:
        os.environ.update(ready.get(timeout=120))
        with tempfile.TemporaryDirectory(prefix="backtest-peers-") as directory:
            os.chdir(directory)  # the backtest leaves its performance.json here
            return asyncio.run(_kestrelia(rows, workload))
    finally:
        stop.set()
        stand_ins.join(timeout=10)


# ---------------------------------------------------------------------------------------------------------------
# backtrader: Cerebro with a pandas feed, no observers, cheat-on-close so a market order fills at the close of the
# bar that signalled it.


def run_backtrader(rows: int, workload: str, data: Path) -> dict:
    started = time.perf_counter()
    import backtrader as bt

    class Idle(bt.Strategy):
        def next(self) -> None:
            pass

    class Sma(bt.Strategy):
        def __init__(self) -> None:
            self.fast = bt.indicators.SimpleMovingAverage(self.data.close, period=FAST)
            self.slow = bt.indicators.SimpleMovingAverage(self.data.close, period=SLOW)
            self.fills = 0

        def notify_order(self, order) -> None:
            if order.status == order.Completed:
                self.fills += 1

        def next(self) -> None:
            if len(self) <= SLOW or len(self) == SLOW + rows:
                return  # the warm-up window (kestrelia's preloaded candles), and the last bar
            held = self.position.size
            if self.fast[0] > self.slow[0] and held == 0:
                self.buy(size=QUANTITY)
            elif self.fast[0] < self.slow[0] and held > 0:
                self.close()

    cerebro = bt.Cerebro(stdstats=False)
    cerebro.broker.set_cash(CAPITAL)
    cerebro.broker.set_coc(True)
    cerebro.adddata(bt.feeds.PandasData(dataname=read_frame(data)))
    cerebro.addstrategy(Sma if workload == "sma" else Idle)
    with Meter() as meter:
        strategy = cerebro.run()[0]
    return {"rows": rows, "rate": rows / meter.wall, "cpu_over_wall": meter.cpu / meter.wall,
            "fills": strategy.fills if workload == "sma" else None, "whole": time.perf_counter() - started}


# ---------------------------------------------------------------------------------------------------------------
# backtesting.py: trade_on_close; it takes whole units (a size below 1 is a share of equity), so it trades 1 unit,
# which changes no fill.


def run_backtesting(rows: int, workload: str, data: Path) -> dict:
    started = time.perf_counter()
    import pandas as pd
    from backtesting import Backtest, Strategy

    def sma(values, period):
        return pd.Series(values).rolling(period).mean()

    class Idle(Strategy):
        def init(self) -> None:
            pass

        def next(self) -> None:
            pass

    class Sma(Strategy):
        def init(self) -> None:
            self.fast = self.I(sma, self.data.Close, FAST)
            self.slow = self.I(sma, self.data.Close, SLOW)
            self.n_orders = 0

        def next(self) -> None:
            if len(self.data) <= SLOW or len(self.data) == SLOW + rows:
                return
            held = self.position.size
            if self.fast[-1] > self.slow[-1] and held == 0:
                self.buy(size=1)
                self.n_orders += 1
            elif self.fast[-1] < self.slow[-1] and held > 0:
                self.position.close()
                self.n_orders += 1

    frame = read_frame(data).rename(columns=str.capitalize)
    backtest = Backtest(frame, Sma if workload == "sma" else Idle, cash=CAPITAL, commission=0.0,
                        trade_on_close=True, exclusive_orders=False)
    with Meter() as meter:
        stats = backtest.run()
    fills = stats["_strategy"].n_orders if workload == "sma" else None
    return {"rows": rows, "rate": rows / meter.wall, "cpu_over_wall": meter.cpu / meter.wall, "fills": fills,
            "whole": time.perf_counter() - started}


# ---------------------------------------------------------------------------------------------------------------
# nautilus_trader: its low-level BacktestEngine with bars, built-in SMA indicators, logging bypassed.


def run_nautilus(rows: int, workload: str, data: Path) -> dict:
    started = time.perf_counter()
    from decimal import Decimal

    from nautilus_trader.backtest.engine import BacktestEngine, BacktestEngineConfig
    from nautilus_trader.config import LoggingConfig, StrategyConfig
    from nautilus_trader.indicators import SimpleMovingAverage
    from nautilus_trader.model.currencies import USDT
    from nautilus_trader.model.data import BarType
    from nautilus_trader.model.enums import AccountType, OmsType, OrderSide
    from nautilus_trader.model.identifiers import Venue
    from nautilus_trader.model.objects import Money
    from nautilus_trader.persistence.wranglers import BarDataWrangler
    from nautilus_trader.test_kit.providers import TestInstrumentProvider
    from nautilus_trader.trading.strategy import Strategy

    instrument = TestInstrumentProvider.btcusdt_binance()
    bar_type = BarType.from_str(f"{instrument.id}-1-MINUTE-LAST-EXTERNAL")

    class Config(StrategyConfig, frozen=True):
        sma: bool = False

    class Bench(Strategy):
        def __init__(self, config: Config) -> None:
            super().__init__(config)
            self.sma = config.sma
            self.fast = SimpleMovingAverage(FAST)
            self.slow = SimpleMovingAverage(SLOW)
            self.bars = 0
            self.fills = 0

        def on_start(self) -> None:
            if self.sma:
                self.register_indicator_for_bars(bar_type, self.fast)
                self.register_indicator_for_bars(bar_type, self.slow)
            self.subscribe_bars(bar_type)

        def on_order_filled(self, event) -> None:
            if self.cache.order(event.client_order_id).is_closed:  # bar volumes may fill an order in parts
                self.fills += 1

        def on_bar(self, bar) -> None:
            self.bars += 1
            if not self.sma or self.bars <= SLOW or self.bars == SLOW + rows or not self.slow.initialized:
                return
            flat = self.portfolio.is_flat(instrument.id)
            if self.fast.value > self.slow.value and flat:
                self.submit_order(self.order_factory.market(instrument.id, OrderSide.BUY,
                                                            instrument.make_qty(QUANTITY)))
            elif self.fast.value < self.slow.value and not flat:
                self.close_all_positions(instrument.id)

    engine = BacktestEngine(BacktestEngineConfig(logging=LoggingConfig(bypass_logging=True)))
    engine.add_venue(Venue("BINANCE"), oms_type=OmsType.NETTING, account_type=AccountType.MARGIN,
                     base_currency=None, starting_balances=[Money(Decimal(str(CAPITAL)), USDT)])
    engine.add_instrument(instrument)
    frame = read_frame(data)
    engine.add_data(BarDataWrangler(bar_type, instrument).process(frame))
    strategy = Bench(Config(sma=workload == "sma"))
    engine.add_strategy(strategy)
    with Meter() as meter:
        engine.run()
    whole = time.perf_counter() - started
    fills = strategy.fills if workload == "sma" else None
    engine.dispose()
    return {"rows": rows, "rate": rows / meter.wall, "cpu_over_wall": meter.cpu / meter.wall, "fills": fills,
            "whole": whole}


RUNNERS = {"kestrelia": run_kestrelia, "nautilus_trader": run_nautilus, "backtrader": run_backtrader,
           "backtesting.py": run_backtesting}
MODULES = {"kestrelia": "kestrelia", "nautilus_trader": "nautilus_trader", "backtrader": "backtrader",
           "backtesting.py": "backtesting"}


# ---------------------------------------------------------------------------------------------------------------
# The parent: candles, interleaved child processes, the table.


def peak_rss_mb() -> float:
    """The peak resident memory of this process's own image. Linux carries ru_maxrss across exec, so it would
    count what the parent held when it forked this child (a million candles, at 1,000,000 rows)."""
    try:
        with open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    import resource

    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def child(arguments: argparse.Namespace) -> int:
    result = RUNNERS[arguments.child](arguments.child_rows, arguments.workload, Path(arguments.data))
    # The engine's own process only: kestrelia's market-data stand-in runs in a process of its own, as the peers'
    # CSV reading has none.
    result["peak_mb"] = peak_rss_mb()
    print(json.dumps(result))
    return 0


def installed(engine: str, python: str) -> bool:
    probe = subprocess.run([python, "-c", f"import {MODULES[engine]}"], capture_output=True)
    return probe.returncode == 0


def run_child(python: str, engine: str, workload: str, rows: int, data: Path) -> dict | None:
    command = [python, str(Path(__file__).resolve()), "--child", engine, "--workload", workload,
               "--child-rows", str(rows), "--data", str(data)]
    done = subprocess.run(command, capture_output=True, text=True, cwd=ROOT)
    if done.returncode != 0:
        print(f"  {engine} {workload} failed:\n{done.stderr[-2000:]}", file=sys.stderr)
        return None
    return json.loads(done.stdout.strip().splitlines()[-1])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[100_000], help="candle counts to run")
    parser.add_argument("--runs", type=int, default=3, help="interleaved runs per engine and workload")
    parser.add_argument("--engines", nargs="+", default=list(ENGINES), choices=ENGINES)
    parser.add_argument("--workloads", nargs="+", default=list(WORKLOADS), choices=WORKLOADS)
    parser.add_argument("--peer-python", default=sys.executable, help="interpreter for the peers")
    parser.add_argument("--child", choices=ENGINES, help=argparse.SUPPRESS)
    parser.add_argument("--child-rows", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--workload", choices=WORKLOADS, help=argparse.SUPPRESS)
    parser.add_argument("--data", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.child:
        return child(arguments)

    pythons = {engine: sys.executable if engine == "kestrelia" else arguments.peer_python
               for engine in arguments.engines}
    engines = [engine for engine in arguments.engines if installed(engine, pythons[engine])]
    for missing in sorted(set(arguments.engines) - set(engines)):
        print(f"{missing}: not installed, skipped")
    failed_agreement = False
    with tempfile.TemporaryDirectory(prefix="backtest-peers-") as directory:
        for rows in arguments.rows:
            data = Path(directory) / f"candles-{rows}.csv"
            write_candles(rows, data)
            results: dict[tuple[str, str], list[dict]] = {}
            for run in range(arguments.runs):
                for workload in arguments.workloads:
                    for engine in engines:
                        outcome = run_child(pythons[engine], engine, workload, rows, data)
                        if outcome is not None:
                            results.setdefault((engine, workload), []).append(outcome)
                            print(f"  run {run + 1}: {engine:<16}{workload:<6}{outcome['rate']:>12,.0f} rows/s",
                                  file=sys.stderr)
            failed_agreement |= report(rows, arguments.workloads, engines, results, arguments.runs)
    return 2 if failed_agreement else 0


def report(rows: int, workloads: list[str], engines: list[str], results: dict, runs: int) -> bool:
    print(f"\n{rows:,} rows, median of {runs} interleaved runs; rows/s of the replay, ratio kestrelia / engine, "
          "CPU/wall, fills")
    header = f"{'workload':<8}" + "".join(f"{engine:>34}" for engine in engines)
    print(header)
    disagree = False
    for workload in workloads:
        cells, fills = [], set()
        ours = statistics.median(r["rate"] for r in results.get(("kestrelia", workload), [{"rate": 0.0}]))
        for engine in engines:
            outcomes = results.get((engine, workload))
            if not outcomes:
                cells.append(f"{'failed':>34}")
                continue
            rate = statistics.median(r["rate"] for r in outcomes)
            cpu = statistics.median(r["cpu_over_wall"] for r in outcomes)
            fill = outcomes[-1]["fills"]
            if fill is not None:
                fills.add(fill)
            ratio = ours / rate if rate else 0.0
            cells.append(f"{rate:>12,.0f} {ratio:>6.2f}x {cpu:>5.2f} {'' if fill is None else fill:>7}")
        print(f"{workload:<8}" + "".join(cells))
        if len(fills) > 1:
            print(f"  fills disagree across engines: {sorted(fills)}")
            disagree = True
    print(f"\nwhole run (setup and data loading to the last bar) in s and peak memory (RSS of the engine's process) in "
          "MB, each with its ratio engine / kestrelia (above 1: kestrelia takes less)")
    print(header)
    for workload in workloads:
        ours = results.get(("kestrelia", workload))
        our_whole = statistics.median(r["whole"] for r in ours) if ours else 0.0
        our_peak = statistics.median(r["peak_mb"] for r in ours) if ours else 0.0
        cells = []
        for engine in engines:
            outcomes = results.get((engine, workload))
            if not outcomes:
                cells.append(f"{'failed':>34}")
                continue
            whole = statistics.median(r["whole"] for r in outcomes)
            peak = statistics.median(r["peak_mb"] for r in outcomes)
            cells.append(f"{whole:>8.1f} {whole / our_whole if our_whole else 0.0:>5.2f}x "
                         f"{peak:>8,.0f} {peak / our_peak if our_peak else 0.0:>5.2f}x  ")
        print(f"{workload:<8}" + "".join(cells))
    return disagree


if __name__ == "__main__":
    sys.exit(main())
