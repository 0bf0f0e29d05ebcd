"""Backtests run from Python against the local stand-ins: callbacks and their arguments, orders through
StrategyTrader, performance.json and the error texts of Runtime and StrategyTrader."""
from __future__ import annotations

import asyncio
import contextvars
import functools
import json
import logging
import os
import re
import types
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest

import kestrelia.runtime
from tests.fakes.datasource import CANDLES_PATH, BackgroundDataSource
from kestrelia.models import (
    Direction,
    Exchange,
    FloatWithTime,
    OpenedTrade,
    OrderParams,
    OrderSide,
    OrderStatus,
    OrderType,
    Position,
    RuntimeConfig,
    RuntimeMode,
    StopParams,
    Symbol,
)

Runtime = getattr(kestrelia.runtime, "Runtime", None)
StrategyTrader = getattr(kestrelia.runtime, "StrategyTrader", None)
pytestmark = pytest.mark.skipif(Runtime is None, reason="this build has no kestrelia.runtime.Runtime yet")

TOPIC = "candles-1m-BTC/USDT-bybit_linear"
START = datetime(2024, 1, 1, tzinfo=timezone.utc)
MINUTES = 30
BTC = ("BTC", "USDT")


@pytest.fixture
def config(background_datasource, background_datasource_env, bybit_env, tmp_path: Path, monkeypatch) -> RuntimeConfig:
    monkeypatch.chdir(tmp_path)  # performance.json lands in the working directory
    return RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], [TOPIC], False, 3600,
        start_time=START, end_time=START + timedelta(minutes=MINUTES), data_count=5, initial_capital=10_000.0,
        api_key=background_datasource.api_key, api_secret=background_datasource.api_secret,
    )


class Recorder:
    """Records every callback with its arguments; buys once on the third candle and closes on the sixth."""

    def __init__(self) -> None:
        self.calls: list[tuple[str, tuple]] = []
        self.orders: list = []

    async def _record(self, name: str, *args) -> None:
        self.calls.append((name, args))

    async def on_init(self, trader):
        await self._record("on_init", trader)

    async def on_candle_closed(self, trader, topic, symbol, rows):
        await self._record("on_candle_closed", trader, topic, symbol, rows)
        candles = sum(1 for name, _ in self.calls if name == "on_candle_closed")
        if candles == 3:
            self.orders.append(await trader.open(symbol, OrderSide.Buy, 0.01))
        elif candles == 6:
            position = await trader.position(symbol)
            self.orders.append(position)
            await trader.close(OrderSide.Buy, position.long.quantity, symbol)

    async def on_order_update(self, trader, update):
        await self._record("on_order_update", trader, update)

    async def on_trade(self, trader, trade):
        await self._record("on_trade", trader, trade)

    async def on_market_update(self, trader, equity, available):
        await self._record("on_market_update", trader, equity, available)

    async def on_active_order_interval(self, trader, orders):
        await self._record("on_active_order_interval", trader, orders)

    async def on_datasource_interval(self, trader, topic, rows):
        await self._record("on_datasource_interval", trader, topic, rows)

    async def on_copy_trade_update(self, trader, update):
        await self._record("on_copy_trade_update", trader, update)

    async def on_backtest_complete(self, trader):
        await self._record("on_backtest_complete", trader)

    def named(self, name: str) -> list[tuple]:
        return [args for called, args in self.calls if called == name]


async def test_backtest_calls_back_trades_and_writes_performance(config: RuntimeConfig) -> None:
    strategy = Recorder()
    runtime = await Runtime.connect(config, strategy)
    assert isinstance(runtime, Runtime)
    assert await runtime.start() is None

    names = [name for name, _ in strategy.calls]
    assert names[0] == "on_init"
    assert names[-1] == "on_backtest_complete", f"the last callbacks: {names[-6:]}"
    assert len(strategy.named("on_backtest_complete")) == 1
    for name, args in strategy.calls:
        assert isinstance(args[0], StrategyTrader), name
        assert args[0].config.candle_topics == config.candle_topics

    candles = strategy.named("on_candle_closed")
    assert len(candles) >= MINUTES - 1
    for _, topic, symbol, rows in candles:
        assert topic == TOPIC
        assert isinstance(symbol, Symbol) and (symbol.base, symbol.quote) == BTC
        assert set(rows) == {TOPIC}
        assert 1 <= len(rows[TOPIC]) <= 5
        assert all(isinstance(k, str) and isinstance(v, str) for row in rows[TOPIC] for k, v in row.items())
    starts = [int(rows[TOPIC][-1]["start"]) for *_, rows in candles]
    assert starts == sorted(starts)

    opened, position = strategy.orders
    assert isinstance(position, Position) and position.long.quantity == pytest.approx(0.01)
    trades = strategy.named("on_trade")
    assert trades and all(isinstance(trade, OpenedTrade) for _, trade in trades)
    assert trades[0][1].side == OrderSide.Buy and trades[0][1].quantity == pytest.approx(0.01)
    for _, equity, available in strategy.named("on_market_update"):
        assert isinstance(equity, FloatWithTime) and isinstance(available, FloatWithTime)

    (record,) = json.loads(Path("performance.json").read_text())
    assert record["initial_capital"] == 10_000.0
    assert record["symbols"] == ["BTC/USDT"]
    sides = [trade["side"] for trade in record["trades"]["BTC/USDT"]]
    assert sides[:2] == ["Buy", "Sell"]


@pytest.mark.parametrize("anchor", ["closed", "started"])
async def test_a_backtest_replays_the_candles_that_close_in_its_period(
        anchor: str, bybit_env, tmp_path: Path, monkeypatch) -> None:
    # Whether the service's window holds the candles closed by its anchor or started by it, a run to 00:04:30
    # replays the four candles that close by then, from the one that starts at 00:00, and none that closes later.
    monkeypatch.chdir(tmp_path)
    with BackgroundDataSource(anchor=anchor) as fake:
        for name, value in fake.env.items():
            monkeypatch.setenv(name, value)
        config = RuntimeConfig(
            RuntimeMode.Backtest, Exchange.BybitLinear, [], [TOPIC], False, 3600,
            start_time=START, end_time=START + timedelta(minutes=4, seconds=30), data_count=2,
            initial_capital=10_000.0, api_key=fake.api_key, api_secret=fake.api_secret,
        )
        strategy = Recorder()
        runtime = await Runtime.connect(config, strategy)
        assert await runtime.start() is None
    first = int(START.timestamp() * 1000)
    candles = strategy.named("on_candle_closed")
    assert [int(rows[TOPIC][-1]["start"]) for *_, rows in candles] == [first + i * 60_000 for i in range(4)]
    # The window before the first candle holds the two that closed by the start.
    assert [int(row["start"]) for row in candles[0][3][TOPIC]] == [first - 60_000, first]


@pytest.mark.parametrize("anchor", ["closed", "started"])
async def test_a_month_backtest_counts_calendar_months(anchor: str, bybit_env, tmp_path: Path, monkeypatch) -> None:
    # February 2024 has 29 days: its candle, which closes on March 1st, is the run's one candle.
    monkeypatch.chdir(tmp_path)
    topic = "candles-1M-BTC/USDT-bybit_linear"
    starts = [int(datetime(2024, month, 1, tzinfo=timezone.utc).timestamp() * 1000) for month in (1, 2, 3)]
    with BackgroundDataSource(anchor=anchor, seed=None) as fake:
        fake.set_rows(f"{topic}|Normalized", [
            {"start": start, "open": close, "high": close, "low": close, "close": close, "volume": 1}
            for start, close in zip(starts, (100, 101, 102))])
        for name, value in fake.env.items():
            monkeypatch.setenv(name, value)
        config = RuntimeConfig(
            RuntimeMode.Backtest, Exchange.BybitLinear, [], [topic], False, 3600,
            start_time=datetime(2024, 2, 1, tzinfo=timezone.utc), end_time=datetime(2024, 3, 1, tzinfo=timezone.utc),
            data_count=1, initial_capital=10_000.0, api_key=fake.api_key, api_secret=fake.api_secret,
        )
        strategy = Recorder()
        runtime = await Runtime.connect(config, strategy)
        assert await runtime.start() is None
    assert [rows[topic][-1]["close"] for *_, rows in strategy.named("on_candle_closed")] == ["101"]


async def test_each_callback_gets_a_new_trader_with_an_independent_config(config: RuntimeConfig) -> None:
    strategy = Recorder()
    await (await Runtime.connect(config, strategy)).start()
    first, second = (args[0] for args in strategy.named("on_candle_closed")[:2])
    assert first is not second
    mine = first.config
    assert mine is not first.config
    mine.data_count = 99
    assert first.config.data_count == 5


async def test_runtime_refuses_direct_construction_and_bad_configs(config: RuntimeConfig) -> None:
    with pytest.raises(Exception, match="^call the 'connect' static method to initialise this class, the "
                                        "constructor is not meant to be used.$"):
        Runtime()
    with pytest.raises(TypeError):
        StrategyTrader()
    config.data_count = None
    with pytest.raises(Exception, match="^Failed to parse config: `data_count` is required when `mode` is "
                                        "RuntimeMode.Backtest$"):
        Runtime.connect(config, Recorder())  # raises from the call itself, before any awaiting


def strategy_without(*names: str):
    """A strategy with every method of Recorder but `names` (a typo such as `on_candle_close` leaves one out)."""
    methods = {name: getattr(Recorder, name) for name in dir(Recorder) if name.startswith(("on_", "_record"))}
    for name in names:
        methods.pop(name)
    return type("Partial", (), {**methods, "calls": []})()


@pytest.mark.parametrize("mode, missing, message", [
    (RuntimeMode.Backtest, ("on_candle_closed", "on_backtest_complete"),
     "The strategy has no `on_candle_closed`, `on_backtest_complete` methods, which a Backtest run calls"),
    (RuntimeMode.Paper, ("on_trade",), "The strategy has no `on_trade` method, which a Paper run calls"),
])
async def test_connect_refuses_a_strategy_without_a_method_the_run_calls(config: RuntimeConfig, mode, missing,
                                                                         message) -> None:
    config.mode = mode
    with pytest.raises(Exception, match="^" + re.escape(message + ": define every callback the run calls (those it "
                                                        "does not use as `async def ...: ...`)") + "$"):
        Runtime.connect(config, strategy_without(*missing))  # raises from the call itself, before anything is asked


def strategy_with(without: tuple[str, ...] = (), **attributes):
    """A strategy with every method of Recorder but `without`, `attributes` set over them."""
    strategy = strategy_without(*without)
    for name, value in attributes.items():
        setattr(strategy, name, value)
    return strategy


class Callable:
    async def __call__(self, *args) -> None: ...


DEFINE_EVERY = ": define every callback the run calls (those it does not use as `async def ...: ...`)"


@pytest.mark.parametrize("strategy, message", [
    (strategy_with(on_trade=None), "The strategy's `on_trade` is None, not a method, which a Backtest run calls"
                                   + DEFINE_EVERY),
    (strategy_with(on_trade=None, on_backtest_complete=5),
     "The strategy's `on_trade` is None, `on_backtest_complete` is a `int`: not methods, which a Backtest run calls"
     + DEFINE_EVERY),
    (strategy_with(on_candle_closed="later", on_init=None, on_trade=Callable()),
     "The strategy's `on_init` is None, `on_candle_closed` is a `str`: not methods, which a Backtest run calls"
     + DEFINE_EVERY),
    (strategy_with(without=("on_trade",), on_backtest_complete=None),
     "The strategy has no `on_trade` method, which a Backtest run calls; its `on_backtest_complete` is None, not a "
     "method" + DEFINE_EVERY),
    (Recorder, "The strategy is the class `Recorder`, not an instance of it, and its `on_init` is a method of its "
               "instances: pass an instance, `Recorder()`"),
])
async def test_connect_refuses_callbacks_that_cannot_be_called(config: RuntimeConfig, strategy, message) -> None:
    with pytest.raises(Exception, match="^" + re.escape(message) + "$"):
        Runtime.connect(config, strategy)


class WithoutInstance:
    """A class that is a strategy as it is: its callbacks need no instance."""

    calls: list = []

    @staticmethod
    async def on_init(trader):
        WithoutInstance.calls.append("on_init")

    @classmethod
    async def on_candle_closed(cls, trader, topic, symbol, rows):
        cls.calls.append("on_candle_closed")

    on_order_update = on_trade = on_backtest_complete = on_active_order_interval = on_market_update = staticmethod(
        lambda *args: asyncio.sleep(0))


class Dynamic:
    """Callbacks found through __getattr__."""

    def __getattr__(self, name: str):
        if name.startswith("on_"):
            return Callable()
        raise AttributeError(name)


async def test_connect_takes_every_callable_shape_of_a_callback(config: RuntimeConfig) -> None:
    quiet = functools.partial(asyncio.sleep, 0)
    for strategy in (WithoutInstance, Dynamic(), strategy_with(on_trade=Callable(), on_order_update=lambda *a: quiet()),
                     types.SimpleNamespace(**{name: Callable() for name in dir(Recorder) if name.startswith("on_")})):
        await Runtime.connect(config, strategy)
    assert await (await Runtime.connect(config, WithoutInstance)).start() is None
    assert WithoutInstance.calls[0] == "on_init" and "on_candle_closed" in WithoutInstance.calls


async def test_connect_asks_only_for_the_methods_the_run_calls(config: RuntimeConfig) -> None:
    # No datasource topic, and a backtest has no market or copy-trade updates: those three are never called.
    runtime = await Runtime.connect(config, strategy_without("on_datasource_interval", "on_market_update",
                                                             "on_copy_trade_update"))
    assert await runtime.start() is None


INVERSE = [(Exchange.BybitInverse, "bybit_inverse"), (Exchange.BinanceInverse, "binance_inverse"),
           (Exchange.OkxInverse, "okx_inverse"), (Exchange.KucoinInverse, "kucoin_inverse"),
           (Exchange.GateIoInverse, "gate_io_inverse"), (Exchange.ZoomexInverse, "zoomex_inverse")]


@pytest.mark.parametrize("exchange, name", INVERSE)
@pytest.mark.parametrize("pair", ["BTC/USD", "BTC/USDT"])
async def test_a_backtest_on_an_inverse_market_is_refused_saying_why(config: RuntimeConfig, exchange, name,
                                                                     pair) -> None:
    """Simulated on Bybit's linear rules, an inverse market's quantity (USD there) would count as coins."""
    config.exchange = exchange
    config.candle_topics = [f"candles-1m-{pair}-{name}"]
    with pytest.raises(Exception, match=re.escape(
            "Backtest and Paper runs simulate every market on Bybit's linear instrument rules, counting quantities "
            f"in the base coin; {name} is an inverse market, which counts them in USD (coin-settled "
            "contracts), and is not simulated: backtest the pair on a linear or spot market") + "$"):
        await Runtime.connect(config, Recorder())
    assert not Path("performance.json").exists()


async def test_a_pair_bybits_linear_list_lacks_is_refused_naming_the_list(config: RuntimeConfig) -> None:
    config.candle_topics = ["candles-1m-BTC/USD-bybit_linear"]
    with pytest.raises(Exception, match="Backtest and Paper runs simulate BTC/USD of bybit_linear on Bybit's linear "
                                        "instrument rules; BTCUSD is not listed there$"):
        await Runtime.connect(config, Recorder())


async def test_on_init_error_ends_the_run_with_its_text(config: RuntimeConfig) -> None:
    class Failing(Recorder):
        async def on_init(self, trader):
            raise ValueError("no capital today")

    runtime = await Runtime.connect(config, Failing())
    with pytest.raises(Exception, match="^An error occurred while executing the runtime: .*An error occurred while "
                                        "calling Python's `on_init` handler: ValueError: no capital today") as ended:
        await runtime.start()
    # As the README says: the class Exception itself, the callback's own exception as its cause.
    assert type(ended.value) is Exception
    assert type(ended.value.__cause__) is ValueError and str(ended.value.__cause__) == "no capital today"
    assert ended.value.__cause__.__traceback__ is not None


async def test_a_callback_error_text_with_no_utf8_form_is_kept_escaped(config: RuntimeConfig, caplog) -> None:
    class Failing(Recorder):
        async def on_init(self, trader):
            raise ValueError("no capital \udcff today")

    runtime = await Runtime.connect(config, Failing())
    with caplog.at_level(logging.ERROR), pytest.raises(Exception) as ended:
        await runtime.start()
    assert str(ended.value).endswith("`on_init` handler: ValueError: no capital \\udcff today")
    assert any("ValueError: no capital \\udcff today" in message for message in caplog.messages)


async def test_a_backtest_that_fails_before_its_first_pass_leaves_no_older_file(config: RuntimeConfig,
                                                                                caplog) -> None:
    """Refused for a topic the service does not know, or by its on_init: performance.json holds no pass, where an
    older run's file stood."""
    class Failing(Recorder):
        async def on_init(self, trader):
            raise ValueError("no capital today")

    for strategy, topics in ((Recorder(), ["funding|BTCUSDT|bybit"]), (Failing(), [])):
        Path("performance.json").write_text('[{"id": "an older run"}]')
        config.datasource_topics = topics
        runtime = await Runtime.connect(config, strategy)
        with caplog.at_level(logging.ERROR), pytest.raises(Exception):
            await runtime.start()
        assert json.loads(Path("performance.json").read_text()) == []
        assert any(message.startswith("[Runtime] The backtest failed before its first pass (") and
                   message.endswith('"performance.json" holds no pass: []') for message in caplog.messages)
        caplog.clear()


class RestingRules(Recorder):
    """Rests a buy limit, a buy stop-market and a buy stop-limit beside a long, then closes the long."""

    def __init__(self) -> None:
        super().__init__()
        self.balances: list[float] = []
        self.refusal = ""
        self.names: dict[str, str] = {}

    async def on_candle_closed(self, trader, topic, symbol, rows):
        await self._record("on_candle_closed", trader, topic, symbol, rows)
        candles = len(self.named("on_candle_closed"))
        if candles == 1:
            await trader.open(symbol, OrderSide.Buy, 0.1)
            self.balances.append(await trader.get_current_available_balance(symbol))
            placed = {"limit": OrderParams(OrderSide.Buy, 0.1, symbol, limit=90),
                      "stop-market": OrderParams(OrderSide.Buy, 0.1, symbol, stop=StopParams(110, Direction.Up)),
                      "stop-limit": OrderParams(OrderSide.Buy, 0.1, symbol, limit=106,
                                                stop=StopParams(105, Direction.Up))}
            for name, params in placed.items():
                self.names[(await trader.order(params)).client_order_id] = name
                self.balances.append(await trader.get_current_available_balance(symbol))
            try:
                await trader.order(OrderParams(OrderSide.Buy, 0.1, symbol, stop=StopParams(99, Direction.Up)))
            except Exception as refused:
                self.refusal = str(refused)
        elif candles == 4:
            await trader.close(OrderSide.Buy, (await trader.position(symbol)).long.quantity, symbol)
            self.balances.append(await trader.get_current_available_balance(symbol))


async def test_resting_orders_hold_trigger_and_leave_as_the_readme_says(background_datasource, config) -> None:
    """What the README says of resting orders in a backtest: each holds its value (a limit at its price, a
    stop-market at the close it was placed at, a stop-limit at its limit); a stop on the wrong side of the price
    is refused; a stop's update before it triggers shows its own kind and that price; a triggered stop-limit rests
    as a limit from the next candle; close() of the whole position takes the other orders out, each told with a
    Cancelled update, and gives back what they held."""
    def row(minute: int, high: float = 100.0) -> dict[str, str]:
        start = int((START + timedelta(minutes=minute)).timestamp() * 1000)
        return {"start": str(start), "open": "100", "high": str(high), "low": "100", "close": "100", "volume": "10"}

    # The second candle reaches the stop-limit's trigger and its limit; only the third may fill it.
    background_datasource.set_rows(f"{TOPIC}|Normalized",
                                   [row(m) for m in range(-3, 0)] + [row(0), row(1, 107.0), row(2, 107.0)] +
                                   [row(m) for m in range(3, 8)])
    config.end_time = START + timedelta(minutes=8)
    strategy = RestingRules()
    await (await Runtime.connect(config, strategy)).start()

    assert strategy.balances == pytest.approx([9990.0, 9981.0, 9971.0, 9960.4, 10_000.0])
    assert strategy.refusal.endswith("Invalid stop order: expect Rising, but trigger price 99 <= current price 100")
    updates = [update for (update,) in (args[1:] for args in strategy.named("on_order_update"))]
    by_id: dict[str, list] = {}
    for update in updates:
        by_id.setdefault(strategy.names.get(update.client_order_id), []).append(
            (update.order_type, update.status, update.price, update.filled_size))
    assert by_id["limit"] == [(OrderType.Limit, OrderStatus.Created, 90, 0),
                              (OrderType.Limit, OrderStatus.Cancelled, 90, 0)]
    assert by_id["stop-market"] == [(OrderType.Market, OrderStatus.Created, 100, 0),
                                    (OrderType.Market, OrderStatus.Cancelled, 100, 0)]
    # Announced, then triggered on the second candle, then filled on the third at its open, better than its limit.
    assert by_id["stop-limit"] == [(OrderType.Limit, OrderStatus.Created, 106, 0),
                                   (OrderType.Limit, OrderStatus.Created, 106, 0),
                                   (OrderType.Limit, OrderStatus.Created, 100, 0.1)]
    fills = [trade for (trade,) in (args[1:] for args in strategy.named("on_trade"))]
    second = int((START + timedelta(minutes=2)).timestamp())
    assert [(t.side, t.quantity, int(t.entry_time.timestamp())) for t in fills][1] == (OrderSide.Buy, 0.1, second)


async def test_a_second_concurrent_start_is_refused(config: RuntimeConfig) -> None:
    runtime = await Runtime.connect(config, Recorder())
    outcomes = await asyncio.gather(runtime.start(), runtime.start(), return_exceptions=True)
    # Both runs are spawned at once: either may take the lock.
    refused = [outcome for outcome in outcomes if outcome is not None]
    assert outcomes.count(None) == 1 and len(refused) == 1
    assert type(refused[0]) is Exception
    assert str(refused[0]) == ("Failed to acquire mutex lock, Runtime.start() is called more than once: "
                               "operation would block")
    assert await runtime.start() is None  # the lock is free again once the run has ended


async def test_start_is_a_coroutine_that_runs_once_awaited_or_scheduled(config: RuntimeConfig) -> None:
    """start() made and never awaited starts nothing; run in the background as asyncio's documentation shows
    (create_task, a TaskGroup's create_task, ensure_future) it runs whole, once per start."""
    strategy = Recorder()
    runtime = await Runtime.connect(config, strategy)
    made = runtime.start()
    assert asyncio.iscoroutine(made)
    await asyncio.sleep(0.3)
    assert strategy.calls == [], "a start() nobody awaited began the run"
    made.close()

    task = asyncio.create_task(runtime.start())
    assert await task is None
    async with asyncio.TaskGroup() as group:
        grouped = group.create_task(runtime.start())
    assert grouped.result() is None
    assert await asyncio.ensure_future(runtime.start()) is None
    assert len(strategy.named("on_init")) == 3 and strategy.named("on_backtest_complete")


async def test_strategy_trader_error_texts(config: RuntimeConfig) -> None:
    seen: dict[str, object] = {}

    class Probing(Recorder):
        async def on_candle_closed(self, trader, topic, symbol, rows):
            if seen:
                return
            for name, call in {
                "open": lambda: trader.open(symbol, OrderSide.Buy, -1.0),
                "close": lambda: trader.close(OrderSide.Buy, 1.0, Symbol("NOPE", "USDT")),
            }.items():
                try:
                    await call()
                except Exception as failure:  # noqa: BLE001 - the text is what is checked
                    seen[name] = failure
            try:
                trader.cancel(123, symbol)
            except TypeError as failure:
                seen["cancel"] = failure
            seen["price"] = await trader.get_current_price(symbol)

    await (await Runtime.connect(config, Probing())).start()
    assert type(seen["open"]) is Exception and str(seen["open"]).startswith("Failed strategy order: ")
    assert type(seen["close"]) is Exception and str(seen["close"]).startswith("Failed close order: ")
    assert isinstance(seen["cancel"], TypeError)
    assert isinstance(seen["price"], float) and seen["price"] > 0


class StrWithNoUtf8Form:
    def __str__(self) -> str:
        return "fast=\udcff"


async def test_strategy_trader_refuses_a_text_with_no_utf8_form_naming_its_argument(config: RuntimeConfig) -> None:
    seen: dict[str, object] = {}

    class Probing(Recorder):
        async def on_candle_closed(self, trader, topic, symbol, rows):
            if seen:
                return
            for name, call in {
                "permutation_params": lambda: trader.continue_permutations("p1", "\udcff"),
                "permutation_params of an object": lambda: trader.continue_permutations("p1", StrWithNoUtf8Form()),
                "permutation_id": lambda: trader.continue_permutations("\udcff"),
                "id": lambda: trader.cancel("\udcff", symbol),
            }.items():
                try:
                    seen[name] = call()
                except Exception as failure:  # noqa: BLE001 - the refusal is what is checked
                    seen[name] = failure

    await (await Runtime.connect(config, Probing())).start()
    for name, position in (("permutation_params", 0), ("permutation_params of an object", 5), ("permutation_id", 0),
                           ("id", 0)):
        refused = seen[name]
        assert type(refused) is ValueError, (name, refused)
        assert str(refused) == (f"argument '{name.split()[0]}': 'utf-8' codec can't encode character '\\udcff' in "
                                f"position {position}: surrogates not allowed")
        assert isinstance(refused.__cause__, UnicodeEncodeError)


candle_tag = contextvars.ContextVar("candle_tag", default=None)


async def test_backtest_callbacks_run_as_tasks_do_whether_or_not_they_wait(
    config: RuntimeConfig, caplog: pytest.LogCaptureFixture
) -> None:
    # A callback that never waits runs without a task of its own: it must still find a current task (so that
    # asyncio.timeout works), get its own copy of the context, and, when it does wait, go on where it stopped,
    # with what it set, and fail the same way.
    seen: list[tuple] = []

    class Probing(Recorder):
        async def on_candle_closed(self, trader, topic, symbol, rows):
            candle = len(seen)
            inherited = candle_tag.get()
            candle_tag.set(candle)
            async with asyncio.timeout(5):
                current = asyncio.current_task()
            if candle % 2:
                await asyncio.sleep(0)
            seen.append((inherited, current is not None, candle_tag.get()))
            if candle in (3, 4):
                raise ValueError(f"candle {candle}")

    await (await Runtime.connect(config, Probing())).start()
    assert len(seen) >= MINUTES - 1
    assert seen == [(None, True, candle) for candle in range(len(seen))]
    prefix = "An error occurred while calling Python's `on_candle_closed` handler: ValueError: candle"
    errors = [r.getMessage() for r in caplog.records if r.name == "kestrelia.utils" and r.levelno >= logging.ERROR]
    assert errors == [f"{prefix} 3", f"{prefix} 4"]


async def test_trader_requests_of_a_backtest_are_answered_on_the_loop_at_once(config: RuntimeConfig) -> None:
    # A backtest runs on the loop that awaits start(): a request to its simulated trader is served before the
    # method returns, in the order the requests were made, and a coroutine that really waits holds up the replay.
    seen: list[tuple] = []

    class Probing(Recorder):
        async def on_candle_closed(self, trader, topic, symbol, rows):
            candles = len(seen) + 1
            if candles == 2:
                opening = trader.open(symbol, OrderSide.Buy, 0.01)
                position = trader.position(symbol)
                seen.append((opening.done(), position.done(), (await position).long.quantity))
                await opening
                return
            before = trader.position(symbol)
            seen.append((before.done(), (await before).long.quantity))
            await asyncio.sleep(0.001)

    await (await Runtime.connect(config, Probing())).start()
    assert seen[0] == (True, 0.0)
    assert seen[1] == (True, True, pytest.approx(0.01))
    assert all(entry == (True, pytest.approx(0.01)) for entry in seen[2:])
    assert len(seen) >= MINUTES - 1


class Sequence(Recorder):
    """Writes down the candles and the trader's events in the order they reach it; places a market order on the
    fifth candle and a buy limit far above the market on the seventh."""

    def __init__(self) -> None:
        super().__init__()
        self.seen: list[tuple] = []
        self.opens: list[float] = []

    async def on_candle_closed(self, trader, topic, symbol, rows):
        self.seen.append(("candle", len(self.opens) + 1))
        self.opens.append(float(rows[topic][-1]["open"]))
        if len(self.opens) == 5:
            await trader.open(symbol, OrderSide.Buy, 0.01)
        elif len(self.opens) == 7:
            close = float(rows[topic][-1]["close"])
            await trader.open(symbol, OrderSide.Buy, 0.01, limit=round(close * 1.2, 1))

    async def on_order_update(self, trader, update):
        self.seen.append(("update", update.filled_size, update.price, update.status))

    async def on_trade(self, trader, trade):
        self.seen.append(("trade", trade.quantity, trade.entry_price))


async def test_a_rows_trader_events_reach_the_strategy_before_the_next_row(config: RuntimeConfig) -> None:
    from kestrelia.models import OrderStatus

    strategy = Sequence()
    await (await Runtime.connect(config, strategy)).start()
    seen = strategy.seen
    at = seen.index(("candle", 5))
    market_fill = seen[at + 1:at + 5]
    # The order's report, its trade, then the report of the fill, all before the next candle; every report is
    # Created, the sizes telling a fill from the order.
    assert [event[0] for event in market_fill] == ["update", "trade", "update", "candle"]
    assert market_fill[0][1] == 0.0 and market_fill[2][1] == pytest.approx(0.01)
    assert market_fill[1][1] == pytest.approx(0.01) and market_fill[1][2] == market_fill[2][2]
    assert market_fill[3] == ("candle", 6)
    assert all(event[3] == OrderStatus.Created for event in seen if event[0] == "update")

    # The limit rests through the seventh candle and fills at the eighth's open (the market is far below its
    # price), before the eighth's callback.
    at = seen.index(("candle", 7))
    resting, trade, filled, eighth = seen[at + 1:at + 5]
    assert resting[:2] == ("update", 0.0) and resting[2] > strategy.opens[7]
    assert trade == ("trade", pytest.approx(0.01), strategy.opens[7])
    assert filled[:3] == ("update", pytest.approx(0.01), strategy.opens[7])
    assert eighth == ("candle", 8)


async def test_a_run_whose_events_outnumber_a_channel_completes(
    background_datasource, background_datasource_env, bybit_env, tmp_path: Path, monkeypatch
) -> None:
    # Each candle opens and closes a position: two reports and a trade per order, so over the run more order
    # updates than the 65,536 the trader's channel keeps.
    monkeypatch.chdir(tmp_path)
    candles = 17_000
    config = RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], [TOPIC], False, 3600,
        start_time=START, end_time=START + timedelta(minutes=candles), data_count=1, initial_capital=10_000.0,
        api_key=background_datasource.api_key, api_secret=background_datasource.api_secret,
    )

    class RoundTrips(Recorder):
        def __init__(self) -> None:
            super().__init__()
            self.candles = self.updates = self.trades = 0
            self.late = 0  # events of an earlier candle that came after a later candle's callback began

        async def on_candle_closed(self, trader, topic, symbol, rows):
            self.late += self.updates + self.trades != 6 * self.candles
            self.candles += 1
            await trader.open(symbol, OrderSide.Buy, 0.01)
            await trader.close(OrderSide.Buy, 0.01, symbol)

        async def on_order_update(self, trader, update):
            self.updates += 1

        async def on_trade(self, trader, trade):
            self.trades += 1

    strategy = RoundTrips()
    assert await (await Runtime.connect(config, strategy)).start() is None
    assert strategy.candles >= candles - 1
    assert (strategy.updates, strategy.trades) == (4 * strategy.candles, 2 * strategy.candles)
    assert strategy.updates > 65_536
    assert strategy.late == 0


async def test_open_refuses_what_it_cannot_pay_for_or_protect_before_anything_is_placed(config: RuntimeConfig) -> None:
    seen: dict[str, object] = {}

    class Probing(Recorder):
        async def on_candle_closed(self, trader, topic, symbol, rows):
            if seen:
                return
            for name, call in {
                "too large": lambda: trader.open(symbol, OrderSide.Buy, 100.0),
                # BTCUSDT's instrument takes at most 100: the simulator refuses what the live market would.
                "beyond the lot": lambda: trader.open(symbol, OrderSide.Buy, 100.001),
                "take_profit": lambda: trader.open(symbol, OrderSide.Buy, 0.01, take_profit=float("nan")),
                "stop_loss": lambda: trader.open(symbol, OrderSide.Buy, 0.01, stop_loss=float("inf")),
            }.items():
                try:
                    await call()
                except Exception as failure:  # noqa: BLE001 - the text is what is checked
                    seen[name] = str(failure)
            seen["position"] = (await trader.position(symbol)).long.quantity
            seen["balance"] = await trader.get_current_available_balance(symbol)

    strategy = Probing()
    await (await Runtime.connect(config, strategy)).start()
    assert re.fullmatch(r"Failed strategy order: Insufficient available balance: the order's value [0-9.]+ "
                        r"\(100 at [0-9.]+\) exceeds the available balance 10000", seen["too large"])
    assert seen["beyond the lot"] == ("Failed strategy order: The quantity is invalid: 100.001, quantity must be within: "
                                      "0.001, and: 100.0")
    assert seen["take_profit"] == "Failed strategy order: The take_profit is invalid: NaN, take_profit must be a finite number above 0"
    assert seen["stop_loss"] == "Failed strategy order: The stop_loss is invalid: inf, stop_loss must be a finite number above 0"
    assert (seen["position"], seen["balance"]) == (0.0, 10_000.0)
    assert not strategy.named("on_order_update") and not strategy.named("on_trade")


class HeldInTheSecondPass(Recorder):
    """Buys once in the first pass and asks for a second, whose first candle waits until the run is stopped."""

    def __init__(self) -> None:
        super().__init__()
        self.second_pass = asyncio.Event()

    async def on_candle_closed(self, trader, topic, symbol, rows):
        if not self.named("on_backtest_complete"):
            if not self.orders:
                self.orders.append(await trader.open(symbol, OrderSide.Buy, 0.01))
            return
        self.second_pass.set()
        await asyncio.Event().wait()

    async def on_backtest_complete(self, trader):
        await self._record("on_backtest_complete", trader)
        if len(self.named("on_backtest_complete")) == 1:
            await trader.continue_permutations("second-pass")


async def stop_by_cancelling(runtime, strategy: HeldInTheSecondPass) -> None:
    task = asyncio.create_task(runtime.start())
    await strategy.second_pass.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task


async def stop_by_timeout(runtime, strategy: HeldInTheSecondPass) -> None:
    async def expire_in_the_second_pass(deadline: asyncio.Timeout) -> None:
        await strategy.second_pass.wait()
        deadline.reschedule(asyncio.get_running_loop().time())

    with pytest.raises(TimeoutError):
        async with asyncio.timeout(None) as deadline:
            expiring = asyncio.create_task(expire_in_the_second_pass(deadline))
            await runtime.start()
    await expiring


async def stop_by_wait_for(runtime, strategy: HeldInTheSecondPass) -> None:
    # The first pass takes a fraction of a second; the second never ends by itself.
    with pytest.raises(TimeoutError):
        await asyncio.wait_for(runtime.start(), timeout=4)
    assert strategy.second_pass.is_set(), "the first pass had not finished when the time ran out"


@pytest.mark.parametrize("stop", [stop_by_cancelling, stop_by_timeout, stop_by_wait_for])
async def test_a_backtest_stopped_by_its_caller_writes_the_finished_passes(config: RuntimeConfig, caplog, stop) -> None:
    """The README's other ways to stop a run keep what Ctrl-C keeps: stopped in its second pass, a backtest writes
    its first to performance.json, in place of an older run's file, says so as Ctrl-C's stop does, and the caller
    goes on once that is done."""
    Path("performance.json").write_text('[{"id": "an older run"}]')
    strategy = HeldInTheSecondPass()
    runtime = await Runtime.connect(config, strategy)
    with caplog.at_level(logging.WARNING):
        await stop(runtime, strategy)
    (record,) = json.loads(Path("performance.json").read_text())
    assert [trade["side"] for trades in record["trades"].values() for trade in trades] == ["Buy"]
    said = '[Runtime] The backtest was stopped; "performance.json" holds the passes that finished: 1'
    assert said in caplog.messages


class NeverWaiting(Recorder):
    """Computes in every candle's callback without awaiting anything. Its hundredth candle calls `stop`, if set;
    each candle called back once the run was to stop (`deadline`, in the loop's time) is counted."""

    def __init__(self) -> None:
        super().__init__()
        self.stop = None
        self.deadline = float("inf")
        self.candles = 0
        self.late = 0

    async def on_candle_closed(self, trader, topic, symbol, rows):
        self.candles += 1
        if self.candles == 100 and self.stop is not None:
            self.stop()
            self.deadline = asyncio.get_running_loop().time()
        elif asyncio.get_running_loop().time() > self.deadline:
            self.late += 1
        sum(range(20_000))


async def cancel_never_waiting(runtime, strategy: NeverWaiting) -> None:
    task = asyncio.create_task(runtime.start())
    strategy.stop = lambda: asyncio.get_running_loop().call_soon(task.cancel)
    with pytest.raises(asyncio.CancelledError):
        await task


async def time_out_never_waiting(runtime, strategy: NeverWaiting) -> None:
    with pytest.raises(TimeoutError):
        async with asyncio.timeout(None) as deadline:
            strategy.stop = lambda: deadline.reschedule(asyncio.get_running_loop().time())
            await runtime.start()


async def wait_for_never_waiting(runtime, strategy: NeverWaiting) -> None:
    limit = 2.0
    strategy.deadline = asyncio.get_running_loop().time() + limit
    with pytest.raises(TimeoutError):
        await asyncio.wait_for(runtime.start(), timeout=limit)


@pytest.mark.parametrize("stop", [cancel_never_waiting, time_out_never_waiting, wait_for_never_waiting])
async def test_a_caller_stops_a_backtest_whose_callbacks_never_wait(config: RuntimeConfig, caplog, stop) -> None:
    """A callback that ends without awaiting runs at once, back to back with the next: the caller's cancellation
    or time limit still reaches the run in between two of them, as Ctrl-C does, and the pass it cut short is not
    written."""
    days = 15
    config = RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], [TOPIC], False, 3600, start_time=START,
        end_time=START + timedelta(days=days), data_count=5, initial_capital=10_000.0,
        api_key=config.api_key, api_secret=config.api_secret,
    )
    Path("performance.json").write_text('[{"id": "an older run"}]')
    strategy = NeverWaiting()
    runtime = await Runtime.connect(config, strategy)
    with caplog.at_level(logging.WARNING):
        await stop(runtime, strategy)
    # The stop may be heard at the very next callback: the hundredth, which sent it, may be the last.
    assert strategy.candles >= 100, "the run was stopped before the candle that stops it"
    assert json.loads(Path("performance.json").read_text()) == []
    said = '[Runtime] The backtest was stopped; "performance.json" holds the passes that finished: 0'
    assert said in caplog.messages
    candles = days * 24 * 60
    assert strategy.late < candles // 10, f"{strategy.late} of {candles} candles were called back after the stop"


@pytest.mark.parametrize("host, message", [
    ("", 'DATASOURCE_RESTFUL_HOST is set to "", which names no address: set it to your service\'s address, or unset '
         "it to use https://api.data.kestrelia.io"),
    ("127.0.0.1:8000", 'DATASOURCE_RESTFUL_HOST "127.0.0.1:8000" has no scheme: write it as https://127.0.0.1:8000, '
                       "or http://127.0.0.1:8000 for a service on this machine"),
])
async def test_a_market_data_address_that_cannot_be_one_is_named_with_its_variable(config: RuntimeConfig, monkeypatch,
                                                                                  host: str, message: str) -> None:
    monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", host)
    runtime = await Runtime.connect(config, Recorder())
    with pytest.raises(Exception, match=re.escape(message) + "$"):
        await runtime.start()


async def test_a_market_data_address_may_end_with_a_slash(config: RuntimeConfig, monkeypatch) -> None:
    """The path is joined with one "/": the service answers no "//historical_candles_normalized"."""
    monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", os.environ["DATASOURCE_RESTFUL_HOST"] + "/")
    strategy = Recorder()
    assert await (await Runtime.connect(config, strategy)).start() is None
    assert strategy.named("on_candle_closed")


@pytest.mark.parametrize("port", ["wrapped", "99999", "0"])
async def test_a_market_data_port_that_is_no_port_is_refused_before_anything_is_sent(
        config: RuntimeConfig, background_datasource: BackgroundDataSource, monkeypatch, port: str) -> None:
    """Past 65535 the service's own port plus 65536 reached the service itself, and 99999 failed as "failed to
    connect to 127.0.0.1:34463", a port nobody wrote: each is refused naming the variable and its value."""
    if port == "wrapped":
        port = str(background_datasource.http_port + 65536)
    host = f"http://127.0.0.1:{port}"
    monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", host)
    asked_before = len(background_datasource.requests)
    runtime = await Runtime.connect(config, Recorder())
    message = (f'DATASOURCE_RESTFUL_HOST "{host}" has the port "{port}", which is no port: a port is a whole number '
               "from 1 to 65535")
    with pytest.raises(Exception, match=re.escape(message) + "$"):
        await runtime.start()
    assert len(background_datasource.requests) == asked_before


@pytest.mark.parametrize("body, content_type, told", [
    ("<html><body>Welcome</body></html>", "text/html",
     "does not read as rows by topic: expected value at line 1 column 1; it reads: \"<html><body>Welcome</body></html>\""),
    (b"\x1f\x8b\x08\x00", "application/octet-stream", "does not read as rows by topic: expected value at line 1 column 1"),
    ('[{"start": "1704067200000"}]', "application/json",
     "does not read as rows by topic: invalid type: sequence, expected a map at line 1 column 0"),
    ('{"candles-1m-ETH/USDT-bybit_linear|Normalized": []}', "application/json",
     'holds no rows for it (it holds "candles-1m-ETH/USDT-bybit_linear|Normalized")'),
])
async def test_an_answer_of_the_market_data_service_that_cannot_be_used_names_the_service_and_the_topic(
        config: RuntimeConfig, background_datasource: BackgroundDataSource, body, content_type: str,
        told: str) -> None:
    """A 200 answer that does not read failed with the JSON reader's words alone ("expected value at line 1
    column 1"), and one lacking its topic with "Failed to index returned data: Could not index returned data."."""
    background_datasource.script_reply(None, path=CANDLES_PATH)  # the initial window's
    background_datasource.script_reply(body, content_type=content_type, path=CANDLES_PATH)
    runtime = await Runtime.connect(config, Recorder())
    with pytest.raises(Exception) as failed:
        await runtime.start()
    assert f"data service's answer for \"{TOPIC}|Normalized\" {told}" in str(failed.value), str(failed.value)


async def test_a_topic_given_twice_is_refused_before_the_run_starts(config: RuntimeConfig) -> None:
    """Set after the constructor, a topic given twice is refused by Runtime.connect, and the last run's
    performance.json stays. Before, its second copy failed the run with "Could not retrieve topic from data_map"
    and the file was written over."""
    Path("performance.json").write_text('[{"id": "an older run"}]')
    config.candle_topics = [TOPIC, TOPIC]
    with pytest.raises(Exception, match="lists .*candles-1m-BTC/USDT-bybit_linear.* twice: give each topic once"):
        await Runtime.connect(config, Recorder())
    assert json.loads(Path("performance.json").read_text()) == [{"id": "an older run"}]


async def test_topics_set_after_the_constructor_are_asked_for_by_their_full_name(background_datasource,
                                                                                  config: RuntimeConfig) -> None:
    """The setters complete a topic as the constructor does, so the service is asked for the name it serves and
    every candle is called back; and a topic given again through a setter, under its other spelling, is one topic
    given twice."""
    eth, funding = "candles-1m-ETH/USDT-bybit_linear", "funding|ETHUSDT|bybit"
    start = int(START.timestamp() * 1000)
    background_datasource.set_rows(f"{funding}|Normalized", [{"start": str(start), "rate": "0.1"}])
    config.candle_topics = [eth]
    config.datasource_topics = [funding]
    strategy = Recorder()
    await (await Runtime.connect(config, strategy)).start()
    asked = [json.loads(request.params["topics"]) for request in background_datasource.requests]
    assert asked[-2:] == [[f"{eth}|Normalized"], [f"{funding}|Normalized"]]
    assert len(strategy.named("on_candle_closed")) == MINUTES
    assert len(strategy.named("on_datasource_interval")) == 1

    config.candle_topics = [TOPIC]
    config.datasource_topics = [f"{TOPIC}|Normalized"]
    with pytest.raises(Exception, match="`datasource_topics` lists .*, which `candle_topics` lists too"):
        await Runtime.connect(config, Recorder())


def with_hedge_mode(config: RuntimeConfig, hedge_mode: bool) -> RuntimeConfig:
    return RuntimeConfig(
        config.mode, config.exchange, config.datasource_topics, config.candle_topics, hedge_mode,
        config.active_order_interval, start_time=config.start_time, end_time=config.end_time,
        data_count=config.data_count, initial_capital=config.initial_capital, api_key=config.api_key,
        api_secret=config.api_secret,
    )


class BothSides(Recorder):
    """Buys 0.01, then sells 0.01 two candles later: in hedge mode the run then holds both sides, in one-way mode
    the sale closes the purchase. Every candle's callback reads the position."""

    def __init__(self) -> None:
        super().__init__()
        self.positions: list[tuple[float, float]] = []
        self.fills: list[tuple] = []

    async def on_candle_closed(self, trader, topic, symbol, rows):
        candles = len(self.positions) + 1
        if candles == 3:
            await trader.open(symbol, OrderSide.Buy, 0.01)
        elif candles == 5:
            await trader.open(symbol, OrderSide.Sell, 0.01)
        position = await trader.position(symbol)
        self.positions.append((position.long.quantity, position.short.quantity))

    async def on_trade(self, trader, trade):
        self.fills.append((trade.side, trade.quantity, trade.entry_price, trade.entry_time))

    def seen(self) -> tuple:
        return self.positions, self.fills


async def both_sides_alone(config: RuntimeConfig, hedge_mode: bool) -> tuple:
    strategy = BothSides()
    await (await Runtime.connect(with_hedge_mode(config, hedge_mode), strategy)).start()
    return strategy.seen()


async def one_after_the_other(hedged, one_way) -> None:
    await hedged.start()
    await one_way.start()


async def at_once(hedged, one_way) -> None:
    await asyncio.gather(hedged.start(), one_way.start())


@pytest.mark.parametrize("run", [one_after_the_other, at_once])
async def test_each_runtime_trades_in_its_own_hedge_mode(config: RuntimeConfig, run) -> None:
    """A hedge-mode and a one-way runtime of one process, connected before either starts, each trade as when
    it runs alone."""
    alone = {hedge_mode: await both_sides_alone(config, hedge_mode) for hedge_mode in (True, False)}
    assert alone[True][0][-1] == (pytest.approx(0.01), pytest.approx(0.01))
    assert alone[False][0][-1] == (0.0, 0.0)

    hedged, one_way = BothSides(), BothSides()
    hedged_runtime = await Runtime.connect(with_hedge_mode(config, True), hedged)
    one_way_runtime = await Runtime.connect(with_hedge_mode(config, False), one_way)
    await run(hedged_runtime, one_way_runtime)
    assert hedged.seen() == alone[True]
    assert one_way.seen() == alone[False]


class Passes(Recorder):
    """Buys on each pass's third candle and closes on its sixth; asks for `passes` passes in all. Where given,
    `asked` is set once it asked for another pass and `hold` is awaited after that, `hold_complete` is awaited as
    each pass's on_backtest_complete begins and `complete` set as it ends: two runs so meet where one has asked for
    a pass and the other ends one."""

    def __init__(self, passes: int, *, asked: asyncio.Event | None = None, hold: asyncio.Event | None = None,
                 hold_complete: asyncio.Event | None = None, complete: asyncio.Event | None = None) -> None:
        super().__init__()
        self.passes = passes
        self.asked, self.hold, self.hold_complete, self.complete = asked, hold, hold_complete, complete
        self.candles: list[int] = [0]
        self.fills: list[list[tuple]] = [[]]

    async def on_candle_closed(self, trader, topic, symbol, rows):
        self.candles[-1] += 1
        if self.candles[-1] == 3:
            await trader.open(symbol, OrderSide.Buy, 0.01)
        elif self.candles[-1] == 6:
            await trader.close(OrderSide.Buy, 0.01, symbol)

    async def on_trade(self, trader, trade):
        self.fills[-1].append((trade.side, trade.quantity, trade.entry_price, trade.entry_time))

    async def on_backtest_complete(self, trader):
        if self.hold_complete is not None:
            await self.hold_complete.wait()
        if len(self.candles) < self.passes:
            await trader.continue_permutations(f"pass-{len(self.candles) + 1}", {"pass": len(self.candles) + 1})
            if self.asked is not None:
                self.asked.set()
            if self.hold is not None:
                await self.hold.wait()
        if self.complete is not None:
            self.complete.set()
        self.candles.append(0)
        self.fills.append([])

    def seen(self) -> tuple:
        return self.candles, self.fills


async def test_two_backtests_at_once_each_replay_the_passes_they_ask_for(config: RuntimeConfig) -> None:
    """One backtest asks for a second pass and waits in its on_backtest_complete until another, of one pass,
    has ended its pass: each still replays its own passes, as when it runs alone."""
    alone = {}
    for passes in (2, 1):
        strategy = Passes(passes)
        await (await Runtime.connect(config, strategy)).start()
        alone[passes] = strategy.seen()
        assert [record["id"] for record in json.loads(Path("performance.json").read_text())] == (
            ["default_permutation", "pass-2"][:passes])
    assert len(alone[2][0]) == 3 and len(alone[1][0]) == 2  # each pass's end opens an empty next count
    assert alone[2][1][0] and alone[2][1][1] == alone[2][1][0]

    asked, other_complete = asyncio.Event(), asyncio.Event()
    two = Passes(2, asked=asked, hold=other_complete)
    one = Passes(1, hold_complete=asked, complete=other_complete)
    two_runtime = await Runtime.connect(config, two)
    one_runtime = await Runtime.connect(config, one)
    await asyncio.wait_for(asyncio.gather(two_runtime.start(), one_runtime.start()), timeout=60)
    assert two.seen() == alone[2]
    assert one.seen() == alone[1]


class AsksDuringAPass(Passes):
    """Asks for another pass once per name in `names`, in `on_init` or in the first pass's fourth candle, never in
    on_backtest_complete."""

    def __init__(self, where: str, names: list[str]) -> None:
        super().__init__(1)
        self.where, self.names = where, names

    async def ask(self, trader) -> None:
        for name in self.names:
            await trader.continue_permutations(name, {"name": name})

    async def on_init(self, trader):
        if self.where == "on_init":
            await self.ask(trader)

    async def on_candle_closed(self, trader, topic, symbol, rows):
        await super().on_candle_closed(trader, topic, symbol, rows)
        if self.where == "candle" and len(self.candles) == 1 and self.candles[0] == 4:
            await self.ask(trader)


@pytest.mark.parametrize("where, names", [
    ("candle", ["mid-pass"]),
    ("candle", ["first", "last"]),  # the last request before the next pass names it
    ("on_init", ["before-the-first"]),
])
async def test_a_pass_asked_for_during_a_pass_is_the_next_one_and_each_pass_keeps_its_own_record(
        config: RuntimeConfig, where: str, names: list[str]) -> None:
    strategy = AsksDuringAPass(where, names)
    await asyncio.wait_for((await Runtime.connect(config, strategy)).start(), timeout=60)
    candles, fills = strategy.seen()
    assert len(candles) == 3 and candles[0] == candles[1] >= 6  # one more pass, however many requests
    assert fills[0] and fills[1] == fills[0]
    records = json.loads(Path("performance.json").read_text())
    assert [(record["id"], record["params"]) for record in records] == [
        ("default_permutation", None), (names[-1], str({"name": names[-1]}))]
    assert records[0]["trades"]["BTC/USDT"] and records[1]["trades"] == records[0]["trades"]
