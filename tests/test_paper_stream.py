"""Paper runs against the market-data stand-in scripted to send what a real service may: rows without "confirm",
rows of topics the run did not subscribe to, repeated, late and missing candles, unreadable rows, forming
updates, a refused subscription. Each run ends when the stand-in sends its error object, with that error. A data
callback that outlives its time limit, the order of what fills tell and the exits a run takes back are tried in a
Backtest of the same candles too."""
from __future__ import annotations

import asyncio
import logging
import random
import time
from dataclasses import dataclass
from datetime import datetime, timezone
from pathlib import Path
from typing import Any, Iterator

import pytest

from kestrelia import _testing as testing
from kestrelia.models import Exchange, OrderParams, OrderSide, OrderStatus, RuntimeConfig, RuntimeMode, Symbol
from kestrelia.runtime import Runtime
from tests.fakes.datasource import (CANDLES_PATH, BackgroundDataSource, CloseConnection, Pause, Push, SendError,
                                   SendText)
from tests.test_runtime_callbacks import Quiet

TOPIC = "candles-1m-BTC/USDT-bybit_linear"
BTC = f"{TOPIC}|Normalized"
ETH = "candles-1m-ETH/USDT-bybit_linear|Normalized"
MINUTE = 60_000
# The stand-in's clock: its history holds the candles that closed by then, the last one starting a minute before.
NOW = 28_333_333 * MINUTE
KEY, SECRET = "data-key", "data-secret"
END = "end of the script"
ENDED = f"An error occurred while executing the runtime: [Runtime] The data service sent an error: {END}"


@pytest.fixture
def service(bybit_env, monkeypatch: pytest.MonkeyPatch) -> Iterator[BackgroundDataSource]:
    with BackgroundDataSource(api_key=KEY, api_secret=SECRET, clock=lambda: NOW) as fake:
        for name, value in fake.env.items():
            monkeypatch.setenv(name, value)
        yield fake


def paper_config(*topics: str, capital: float | None = None, data_count: int = 3, key: str = KEY) -> RuntimeConfig:
    config = RuntimeConfig(RuntimeMode.LiveTestnet, Exchange.BybitLinear, [], [t.removesuffix("|Normalized")
                                                                              for t in topics or (BTC,)],
                           False, 0, data_count=data_count, api_key=key, api_secret=SECRET,
                           **({} if capital is None else {"initial_capital": capital}))
    config.mode = RuntimeMode.Paper
    return config


def candle(start: int, close: float, *, volume: float = 1.0, low: float | None = None,
           confirm: str | None = "true") -> dict[str, str]:
    row = {"start": str(start), "open": str(close), "high": str(close), "low": str(close if low is None else low),
           "close": str(close), "volume": str(volume)}
    if confirm is not None:
        row["confirm"] = confirm
    return row


class Recorder:
    """Records each candle callback's window (closes, oldest first) and what a probe of the trader gave."""

    def __init__(self, probe: Any = None) -> None:
        self.windows: list[list[float]] = []
        self.probed: list[Any] = []
        self.data: list[str] = []
        self.trades: list[Any] = []
        self.probe = probe

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        self.windows.append([float(row["close"]) for row in rows[topic]])
        if self.probe is not None:
            self.probed.append(await self.probe(trader, symbol, len(self.windows)))

    async def on_datasource_interval(self, trader, topic, rows) -> None:
        self.data.append(topic)

    async def on_trade(self, trader, trade) -> None:
        self.trades.append(trade)

    async def on_init(self, trader) -> None: ...
    async def on_order_update(self, trader, update) -> None: ...
    async def on_market_update(self, trader, equity, available) -> None: ...
    async def on_active_order_interval(self, trader, orders) -> None: ...
    async def on_copy_trade_update(self, trader, update) -> None: ...
    async def on_backtest_complete(self, trader) -> None: ...


async def run(config: RuntimeConfig, strategy: Recorder, expected: str | None = None) -> None:
    """Runs until the stand-in's error object ends the run; `expected` is the error, when the test is about it."""
    runtime = await Runtime.connect(config, strategy)
    with pytest.raises(Exception) as ended:
        await asyncio.wait_for(runtime.start(), 30)
    if expected is not None:
        assert str(ended.value) == expected


def warnings(caplog: pytest.LogCaptureFixture) -> list[str]:
    return [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]


def history(service: BackgroundDataSource, topic: str = BTC, closes: tuple[float, ...] = (100, 101, 102)) -> None:
    """Candles of `topic` closing at NOW and the minutes before it, the last one closing at `closes[-1]`."""
    starts = range(NOW - len(closes) * MINUTE, NOW, MINUTE)
    service.set_rows(topic, [candle(start, close) for start, close in zip(starts, closes)])


def script(service: BackgroundDataSource, *rows: tuple[str, dict[str, str]] | Any) -> None:
    actions = [Push(*row) if isinstance(row, tuple) else row for row in rows]
    service.script_connection(*actions, SendError(END))


async def test_a_candle_row_without_confirm_is_a_closed_candle(service, caplog) -> None:
    history(service)
    script(service, (BTC, candle(NOW, 103, confirm=None)), (BTC, candle(NOW + MINUTE, 104, confirm=None)))

    async def buy(trader, symbol, _):
        await trader.open(symbol, OrderSide.Buy, 0.01)
        return (await trader.position(symbol)).long.quantity

    strategy = Recorder(buy)
    await run(paper_config(), strategy, ENDED)
    assert strategy.windows == [[101, 102, 103], [102, 103, 104]]
    assert strategy.data == []
    # Each market buy filled at once, on the price of the candle just closed.
    assert strategy.probed == [pytest.approx(0.01), pytest.approx(0.02)]


async def test_rows_of_topics_the_run_did_not_subscribe_to_are_skipped_with_a_warning(service, caplog) -> None:
    history(service)
    script(service, (ETH, candle(NOW, 2000)), (TOPIC, candle(NOW, 103)), ("funding|BTCUSDT|bybit|Normalized",
                                                                         {"start": str(NOW), "rate": "0.1"}),
           (BTC, candle(NOW, 103)))
    strategy = Recorder()
    await run(paper_config(), strategy)
    assert strategy.windows == [[101, 102, 103]]
    for topic in (ETH, TOPIC, "funding|BTCUSDT|bybit|Normalized"):
        assert f'[Runtime] Skipped a row of "{topic}": the run did not subscribe to that topic' in warnings(caplog)


async def test_each_candle_start_is_taken_once_and_in_order(service, caplog) -> None:
    history(service)
    # m4 comes once its gap has been asked of the history and given up.
    script(service, (BTC, candle(NOW, 103)), (BTC, candle(NOW, 103)), (BTC, candle(NOW + 2 * MINUTE, 105)),
           Pause(0.5), (BTC, candle(NOW + MINUTE, 104)))

    async def buy(trader, symbol, _):
        price = await trader.get_current_price(symbol)
        await trader.open(symbol, OrderSide.Buy, 0.01)
        return price

    strategy = Recorder(buy)
    await run(paper_config(), strategy)
    # m4 is missing from the stream and from the history: the run goes on from m5, and the late m4 is dropped.
    assert strategy.windows == [[101, 102, 103], [102, 103, 105]]
    assert strategy.probed == [103, 105]
    said = warnings(caplog)
    assert any(line.startswith(f'[Runtime] Skipped a repeated candle of "{BTC}"') for line in said), said
    assert any(line.startswith(f'[Runtime] Skipped a late candle of "{BTC}"') for line in said), said
    assert any(line.startswith(f'[Runtime] The stream of "{BTC}" skipped 1 candles') for line in said), said


async def test_a_gap_is_filled_from_the_history(service) -> None:
    # The service has m3 and m4, though the stream skipped them.
    service.set_rows(BTC, [candle(NOW + i * MINUTE, 103 + i) for i in range(-3, 2)])
    script(service, (BTC, candle(NOW + 2 * MINUTE, 105)))
    strategy = Recorder()
    await run(paper_config(), strategy)
    assert strategy.windows == [[101, 102, 103], [102, 103, 104], [103, 104, 105]]


async def test_unreadable_rows_are_skipped_naming_the_field_and_the_price_stays(service, caplog) -> None:
    history(service)
    script(service, (BTC, candle(NOW, 103)), (BTC, {**candle(NOW + MINUTE, 104), "close": "NaN"}),
           (BTC, {**candle(NOW + MINUTE, 104), "close": "-1"}), (BTC, {**candle(NOW + MINUTE, 104), "close": "abc"}),
           (BTC, {**candle(NOW + MINUTE, 104), "start": "-5"}),
           SendText(f'["{BTC}",{{"start":"{NOW + MINUTE}","close":104,"confirm":true}}]'), SendText("not json"),
           (BTC, candle(NOW + MINUTE, 104)))

    async def price(trader, symbol, _):
        return await trader.get_current_price(symbol)

    strategy = Recorder(price)
    await run(paper_config(), strategy)
    assert strategy.windows == [[101, 102, 103], [102, 103, 104]]
    assert strategy.probed == [103, 104]
    said = warnings(caplog)
    for field, value, why in (("close", "NaN", "is not a finite number"), ("close", "-1", "is not positive"),
                              ("close", "abc", "cannot be read: invalid float literal"),
                              ("start", "-5", "cannot be read: invalid digit found in string")):
        assert f'[Runtime] Skipped a row of "{BTC}": "{field}" "{value}" {why}' in said, said
    assert any(line.startswith(f'Skipped a row of "{BTC}": its field "close" is not a text') for line in said), said
    assert any(line.startswith("Skipped a message of the data service that is not JSON") for line in said), said


async def test_a_refused_subscription_ends_the_run_naming_the_cause(service) -> None:
    history(service)
    service.refuse_subscriptions(1)
    await run(paper_config(), Recorder(),
              "An error occurred while executing the runtime: "
              "[Runtime] The data service sent an error: invalid api key or secret")


async def test_a_refused_history_request_says_the_services_message(service) -> None:
    history(service)
    runtime = await Runtime.connect(paper_config(key="wrong-key"), Recorder())
    with pytest.raises(Exception) as ended:
        await asyncio.wait_for(runtime.start(), 30)
    assert "The data service refused the request: invalid api key or secret" in str(ended.value)
    assert "DatasourceError" not in str(ended.value)


async def test_paper_starts_with_the_configured_capital(service) -> None:
    history(service)
    script(service, (BTC, candle(NOW, 103)))

    async def balance(trader, symbol, _):
        return await trader.get_current_available_balance(symbol)

    strategy = Recorder(balance)
    await run(paper_config(capital=50_000.0), strategy)
    assert strategy.probed == [50_000.0]


async def test_every_pair_has_its_windows_price_before_the_first_callback(service) -> None:
    history(service)
    history(service, ETH, (2000, 2001, 2002))
    script(service, (BTC, candle(NOW, 103)))

    async def eth_price(trader, symbol, _):
        return await trader.get_current_price(Symbol("ETH", "USDT"))

    strategy = Recorder(eth_price)
    await run(paper_config(BTC, ETH), strategy)
    assert strategy.probed == [2002]


async def test_forming_updates_count_a_candles_volume_once(service) -> None:
    history(service)
    script(service, (BTC, candle(NOW, 103)),
           (BTC, candle(NOW + MINUTE, 104, volume=0.004, low=99, confirm="false")),
           (BTC, candle(NOW + MINUTE, 104, volume=0.008, low=99, confirm="false")),
           (BTC, candle(NOW + MINUTE, 104, volume=0.01, low=99)))

    async def rest_a_limit(trader, symbol, candles):
        if candles == 1:
            await trader.open(symbol, OrderSide.Buy, 0.03, limit=100.0)
        return (await trader.position(symbol)).long.quantity

    strategy = Recorder(rest_a_limit)
    await run(paper_config(), strategy)
    # The candle traded 0.01 in all: the order filled that much on it, over its forming updates and its close.
    assert strategy.probed == [0, pytest.approx(0.01)]


async def test_the_window_joins_the_stream(bybit_env, monkeypatch, caplog) -> None:
    # A service that reads its anchor as "started by" hands back the candle still forming, and re-sends the latest
    # closed candle on subscribe: the window holds closed candles only, and the stream goes on from them.
    for _ in range(3):  # a minute that turns during the run changes what is forming: try again
        minute = int(time.time() * 1000) // MINUTE * MINUTE
        with BackgroundDataSource(api_key=KEY, api_secret=SECRET, anchor="started") as service:
            for name, value in service.env.items():
                monkeypatch.setenv(name, value)
            service.set_rows(BTC, [candle(minute + i * MINUTE, 100 + i) for i in (-3, -1, -2, 0)])
            script(service, (BTC, candle(minute - MINUTE, 99)), (BTC, candle(minute, 100)))
            strategy = Recorder()
            await run(paper_config(), strategy)
        if int(time.time() * 1000) // MINUTE * MINUTE == minute:
            break
    assert strategy.windows == [[98, 99, 100]]
    assert f'[Runtime] Skipped a repeated candle of "{BTC}"' in " ".join(warnings(caplog))


async def test_a_longer_candle_moves_a_pair_whose_shorter_candle_is_missing(service) -> None:
    # The 1m candle closing at NOW + 2 minutes never comes; the 5m candle closing then moves BTC to its close, as
    # in a backtest of the same candles.
    five = "candles-5m-BTC/USDT-bybit_linear|Normalized"
    history(service)
    five_start = NOW - 3 * MINUTE  # on the 5-minute grid
    service.set_rows(five, [candle(five_start - 10 * MINUTE, 95), candle(five_start - 5 * MINUTE, 100)])
    script(service, (BTC, candle(NOW, 103)), (five, candle(five_start, 110)))

    async def price(trader, symbol, _):
        return await trader.get_current_price(symbol)

    strategy = Recorder(price)
    await run(paper_config(BTC, five), strategy)
    assert strategy.windows == [[101, 102, 103], [95, 100, 110]]
    assert strategy.probed == [103, 110]


async def test_every_candle_of_a_moment_reaches_the_trader_before_its_callbacks(service) -> None:
    # ETH's candle comes after BTC's of the same minute, and a 5m candle before the 1m one it closes with: each
    # callback finds every pair at that moment's prices, as in a backtest.
    five = "candles-5m-BTC/USDT-bybit_linear|Normalized"
    history(service)
    history(service, ETH, (2000, 2001, 2002))
    five_start = NOW - 3 * MINUTE
    service.set_rows(five, [candle(five_start - 10 * MINUTE, 95), candle(five_start - 5 * MINUTE, 100)])
    script(service, (BTC, candle(NOW, 103)), (ETH, candle(NOW, 2003)),
           (five, candle(five_start, 104)), (BTC, candle(NOW + MINUTE, 104)), (ETH, candle(NOW + MINUTE, 2004)))

    async def prices(trader, symbol, _):
        return [await trader.get_current_price(Symbol(base, "USDT")) for base in ("BTC", "ETH")]

    strategy = Recorder(prices)
    await run(paper_config(BTC, ETH, five), strategy)
    assert strategy.probed == [[103, 2003], [103, 2003], [104, 2004], [104, 2004], [104, 2004]]
    # In the topics' order within a moment, as a backtest calls them.
    assert strategy.windows == [[101, 102, 103], [2001, 2002, 2003], [102, 103, 104], [2002, 2003, 2004],
                                [95, 100, 104]]


async def test_a_moment_whose_other_candle_does_not_come_is_called_back_after_a_grace(service) -> None:
    history(service)
    history(service, ETH, (2000, 2001, 2002))
    script(service, (BTC, candle(NOW, 103)), Pause(3.0))

    async def eth_at(trader, symbol, _):
        return time.monotonic(), await trader.get_current_price(Symbol("ETH", "USDT"))

    strategy = Recorder(eth_at)
    began = time.monotonic()
    await run(paper_config(BTC, ETH), strategy)
    ((called_at, eth),) = strategy.probed
    assert eth == 2002
    assert 0.8 < called_at - began < 2.5


LIMIT = 0.5  # the data callbacks' time limit in the test below, in place of a minute


@pytest.fixture
def short_callback_limit() -> Iterator[float]:
    testing.set_callback_timeout(LIMIT)
    try:
        yield LIMIT
    finally:
        testing.set_callback_timeout(None)


class OverTime(Recorder):
    """Its first candle callback waits past the time limit and would then buy; each later one waits `later` and
    notes the position. Every callback notes how many of them are running at once."""

    def __init__(self, later: float) -> None:
        super().__init__()
        self.later = later
        self.running = 0
        self.most_running = 0
        self.cancelled = False
        self.updates: list[Any] = []

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        self.windows.append([float(row["close"]) for row in rows[topic]])
        self.running += 1
        self.most_running = max(self.most_running, self.running)
        try:
            if len(self.windows) == 1:
                try:
                    await asyncio.sleep(2 * LIMIT)
                except asyncio.CancelledError:
                    self.cancelled = True
                    raise
                await trader.open(symbol, OrderSide.Buy, 0.01)  # on a decision made from a candle long gone
            else:
                await asyncio.sleep(self.later)
                self.probed.append((await trader.position(symbol)).long.quantity)
        finally:
            self.running -= 1

    async def on_order_update(self, trader, update) -> None:
        self.updates.append(update)


@pytest.mark.parametrize("mode", [RuntimeMode.Paper, RuntimeMode.Backtest])
async def test_a_data_callback_past_its_time_limit_is_cancelled(service, short_callback_limit, caplog, tmp_path,
                                                               monkeypatch, mode) -> None:
    # Six candles closing a minute apart after the window's three: the first one's callback outlives the limit
    # while the later ones come (in Paper every quarter of a second, in a Backtest at once).
    closes = (100, 101, 102, 103, 104, 105, 106, 107, 108)
    starts = [NOW + (i - 3) * MINUTE for i in range(len(closes))]
    if mode == RuntimeMode.Paper:
        history(service)
        steps: list[Any] = []
        for start, close in zip(starts[3:], closes[3:]):
            steps += [(BTC, candle(start, close)), Pause(LIMIT / 2)]
        script(service, *steps, Pause(2 * LIMIT))
        strategy = OverTime(later=0.05)
        await run(paper_config(), strategy, ENDED)
    else:
        monkeypatch.chdir(tmp_path)
        service.set_rows(BTC, [candle(start, close) for start, close in zip(starts, closes)])
        config = RuntimeConfig(RuntimeMode.Backtest, Exchange.BybitLinear, [], [TOPIC], False, 3600,
                               start_time=datetime.fromtimestamp(starts[3] / 1000, timezone.utc),
                               end_time=datetime.fromtimestamp((starts[-1] + MINUTE) / 1000, timezone.utc),
                               data_count=3, initial_capital=10_000.0, api_key=KEY, api_secret=SECRET)
        strategy = OverTime(later=LIMIT / 3)
        await asyncio.wait_for((await Runtime.connect(config, strategy)).start(), 30)
    # Cancelled at the limit: its buy was never placed, and the run went on with each later candle, one callback
    # at a time.
    assert strategy.cancelled
    assert strategy.updates == []
    assert [window[-1] for window in strategy.windows] == list(closes[3:])
    assert strategy.probed == [0] * (len(closes) - 4)
    assert strategy.most_running == 1
    assert "datasource interval callback timed out!" in warnings(caplog)


@pytest.fixture
def ahead(bybit_env, monkeypatch: pytest.MonkeyPatch):
    """Starts a stand-in whose clock runs `seconds` ahead of the local one."""
    started: list[BackgroundDataSource] = []

    def start(seconds: float) -> BackgroundDataSource:
        fake = BackgroundDataSource(api_key=KEY, api_secret=SECRET,
                                    clock=lambda: time.time_ns() // 1_000_000 + int(seconds * 1000)).start()
        started.append(fake)
        for name, value in fake.env.items():
            monkeypatch.setenv(name, value)
        return fake

    yield start
    for fake in started:
        fake.stop()


class Stamped(Recorder):
    """Notes when each candle callback began, on the monotonic clock."""

    def __init__(self, probe: Any = None) -> None:
        super().__init__(probe)
        self.called_at: list[float] = []

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        self.called_at.append(time.monotonic())
        await super().on_candle_closed(trader, topic, symbol, rows)


async def test_a_candle_the_service_closed_by_its_clock_comes_within_the_clock_difference(ahead, caplog) -> None:
    # The stand-in's clock is 5 s ahead: the window's latest candle closes 2 s from now by the local clock, and
    # the service counts it closed already. It reaches the strategy once the local clock passes its close and
    # the grace, not a minute later when the next candle comes.
    service = ahead(5.0)
    close = time.time_ns() // 1_000_000 + 2_000
    service.set_rows(BTC, [candle(close - k * MINUTE, 100 + 4 - k) for k in (4, 3, 2, 1)])
    script(service, Pause(5.0))
    strategy = Stamped()
    began = time.monotonic()
    await run(paper_config(), strategy, ENDED)
    assert strategy.windows == [[101, 102, 103]]
    assert 1.5 < strategy.called_at[0] - began < 4.5


async def test_a_window_the_local_clock_empties_says_so_and_recovers_its_candles(ahead, caplog) -> None:
    # 200 s ahead: every candle the service gave closes after the local clock's now. The run says so, and the
    # candles come from the history once the stream's next candle shows they closed.
    service = ahead(200.0)
    close = time.time_ns() // 1_000_000 + 2_000
    service.set_rows(BTC, [candle(close + (k - 1) * MINUTE, 100 + k) for k in (0, 1, 2, 3, 4)])
    script(service, Pause(0.5), (BTC, candle(close + 3 * MINUTE, 104)), Pause(1.0))
    strategy = Recorder()
    await run(paper_config(), strategy, ENDED)
    assert f'[Runtime] The initial window of "{BTC}" holds 0 closed candles, fewer than the 3 asked for: the service ' \
           "gave 4 more that close after the local clock's now (still forming, or the service's clock is ahead), " \
           "taken once closed" \
        in warnings(caplog)
    assert strategy.windows == [[100], [100, 101], [100, 101, 102], [101, 102, 103], [102, 103, 104]]


@dataclass
class StampedPush:
    """Pushes a row and notes when it went, on the monotonic clock."""
    topic: str
    row: dict[str, str]
    sent: dict[int, list[float]]
    close: int

    async def run(self, conn: Any) -> None:
        # Noted before the bytes go: the run may take the row before this task is back.
        self.sent.setdefault(self.close, []).append(time.monotonic())
        await conn.push(self.topic, self.row)


async def test_twenty_pairs_in_random_order_each_moment_waits_for_its_last_row(service, capsys) -> None:
    # 22 pairs on 1m, each close's rows sent in a random order over 200 ms; one pair's candle is held back at the
    # first close and never sent, and at the second close it comes last, 100 ms after the others. At every close
    # the first callback runs after the last due row arrived (or the grace passed, at the close a pair missed),
    # and every callback finds every pair at that close's price.
    rng = random.Random(118)
    bases = ["BTC", "ETH", "ADA", "DOGE", "AVAX", "DOT", "LINK", "LTC", "BCH", "TRX", "ATOM", "NEAR", "APT", "ARB",
             "OP", "FIL", "ETC", "UNI", "AAVE", "INJ", "SUI", "SEI"]
    topics = [f"candles-1m-{base}/USDT-bybit_linear|Normalized" for base in bases]
    for topic in topics:
        history(service, topic)
    sent: dict[int, list[float]] = {}
    steps: list[Any] = []
    closes = (NOW + MINUTE, NOW + 2 * MINUTE, NOW + 3 * MINUTE)
    for n, close in enumerate(closes):
        order = [index for index in rng.sample(range(len(topics)), len(topics)) if index != 7]
        if n > 0:
            order.append(7)  # at the first close held back, never sent
        for index in order:
            if n == 1 and index == 7:
                steps.append(Pause(0.1))
            steps += [StampedPush(topics[index], candle(close - MINUTE, 103 + n), sent, close),
                      Pause(0.2 / len(topics))]
        steps.append(Pause(1.5))
    script(service, *steps)

    async def prices(trader, symbol, _):
        return time.monotonic(), [await trader.get_current_price(Symbol(base, "USDT")) for base in bases]

    strategy = Recorder(prices)
    await asyncio.wait_for(run(paper_config(*topics), strategy, ENDED), 60)
    assert len(strategy.probed) == 3 * len(topics) - 1
    callbacks = iter(strategy.probed)
    report = []
    for n, close in enumerate(closes):
        due = len(topics) - (n == 0)
        moment = [next(callbacks) for _ in range(due)]
        first = min(at for at, _ in moment)
        last_row = max(sent[close])
        report.append(f"close {n + 1}: last row at {(last_row - min(sent[close])) * 1000:.1f} ms, first callback "
                      f"{(first - last_row) * 1000:+.1f} ms after it")
        if n == 0:
            # Pair 7 never came: the moment waited the grace for it.
            assert first - last_row > 0.5
        else:
            assert first >= last_row
        for _, seen in moment:
            assert seen == [103 + n if (n, i) != (0, 7) else 102 for i in range(len(topics))]
    with capsys.disabled():
        print("\n" + "\n".join(report))


SOL = "candles-1m-SOL/USDT-bybit_linear|Normalized"
PAIRS = (("BTC", BTC, 100), ("ETH", ETH, 2000), ("SOL", SOL, 3000))


def prices_of(*bases: str) -> Any:
    async def probe(trader, symbol, _):
        return [await trader.get_current_price(Symbol(base, "USDT")) for base in bases]
    return probe


async def test_an_outage_of_every_pair_makes_one_moment_of_each_close_missed(service) -> None:
    # BTC, ETH and SOL all miss m4 and m5, which the history has; their m6 rows come 50 ms apart. Each missed close
    # is one moment, in close order, with every pair at its price then.
    for _, topic, base in PAIRS:
        service.set_rows(topic, [candle(NOW + i * MINUTE, base + 3 + i) for i in range(-3, 3)])
    script(service, *[(topic, candle(NOW, base + 3)) for _, topic, base in PAIRS], Pause(0.1),
           *[step for _, topic, base in PAIRS for step in ((topic, candle(NOW + 3 * MINUTE, base + 6)), Pause(0.05))],
           Pause(1.5))
    strategy = Recorder(prices_of("BTC", "ETH", "SOL"))
    await run(paper_config(BTC, ETH, SOL), strategy, ENDED)
    assert strategy.probed == [[100 + k, 2000 + k, 3000 + k] for k in (3, 4, 5, 6) for _ in PAIRS]
    assert strategy.windows == [[base + k - 2, base + k - 1, base + k] for k in (3, 4, 5, 6) for _, _, base in PAIRS]


async def test_a_gap_after_a_window_the_service_closed_ahead_makes_one_moment_a_close(ahead) -> None:
    # The service's clock is 150 s ahead: its window's last three candles close after the local clock's now, and
    # the stream's first rows are of the candle after them, which started by the service's clock. The three are
    # asked of the history; BTC's and ETH's candles of each close are one moment.
    service = ahead(150.0)
    first = time.time_ns() // 1_000_000 + 2_000 - MINUTE  # closes 58 s ago; the next three close after now
    for _, topic, base in PAIRS[:2]:
        service.set_rows(topic, [candle(first - MINUTE + k * MINUTE, base + k) for k in range(-2, 6)])
    script(service, Pause(0.3), *[step for _, topic, base in PAIRS[:2]
                                  for step in ((topic, candle(first - MINUTE + 4 * MINUTE, base + 4)), Pause(0.05))],
           Pause(1.5))
    strategy = Recorder(prices_of("BTC", "ETH"))
    await run(paper_config(BTC, ETH), strategy, ENDED)
    assert strategy.probed == [[100 + k, 2000 + k] for k in range(1, 5) for _ in (0, 1)]


async def test_candles_the_stream_brought_while_their_gap_failed_are_taken(service, caplog) -> None:
    # The stream skips from m3 to m8; every try of the history fails while a close frame ends the connection and
    # the next one replays m6..m9: only m4 and m5, which neither brought, are lost and named.
    caplog.set_level(logging.INFO)
    history(service)
    starts = {i: NOW + (i - 3) * MINUTE for i in range(3, 10)}
    script(service, (BTC, candle(starts[3], 103)), (BTC, candle(starts[8], 108)), CloseConnection(1001, "going away"))
    service.script_connection(*[Push(BTC, candle(starts[i], 100 + i)) for i in (6, 7, 8, 9)], Pause(5.5),
                              SendError(END))
    service.script_reply(None, path=CANDLES_PATH)  # the window's
    for _ in range(4):
        service.script_reply('{"_error":"upstream down"}', status=500, path=CANDLES_PATH, delay=0.1)
    strategy = Recorder()
    await run(paper_config(), strategy, ENDED)
    assert [window[-1] for window in strategy.windows] == [103, 106, 107, 108, 109]
    errors = [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
    assert any("the stream goes on without 2 of them" in line for line in errors), errors
    assert not any(line.startswith("[Runtime] Skipped a") for line in warnings(caplog)), warnings(caplog)
    said = [r.getMessage() for r in caplog.records]
    assert any(line.startswith("[Runtime] Reconnection 1: the service replayed 1 candles") for line in said), said


async def test_a_topic_never_streamed_is_asked_of_the_history_and_named(service, caplog) -> None:
    # ETH's history has its candles, but its stream never brings one: each close's moment waits the grace for it,
    # then its candle is asked of the history and called back on its own; after three closes a warning names it.
    for _, topic, base in PAIRS:
        service.set_rows(topic, [candle(NOW + i * MINUTE, base + 3 + i) for i in range(-3, 4)])
    steps: list[Any] = []
    for i in range(4):
        steps += [(BTC, candle(NOW + i * MINUTE, 103 + i)), (SOL, candle(NOW + i * MINUTE, 3003 + i)), Pause(1.6)]
    script(service, *steps)
    strategy = Recorder(prices_of("BTC", "ETH", "SOL"))
    await run(paper_config(BTC, ETH, SOL), strategy, ENDED)
    # BTC and SOL at each close, ETH's price then the previous close's; ETH's own callback after them.
    assert strategy.probed == [prices for k in range(3, 7) for prices in
                               ([100 + k, 2000 + k - 1, 3000 + k], [100 + k, 2000 + k - 1, 3000 + k],
                                [100 + k, 2000 + k, 3000 + k])]
    gaps = [r for r in service.requests if r.path == CANDLES_PATH][1:]
    assert len(gaps) == 4 and all(ETH in r.params["topics"] for r in gaps)
    named = [line for line in warnings(caplog) if ETH in line]
    assert named == [f'[Runtime] The stream of "{ETH}" has brought no candle for 3 closes in a row: each is asked '
                     "of the history once its moment's grace has passed"], named


async def test_a_history_that_refuses_the_key_is_asked_once(service, caplog) -> None:
    history(service)
    script(service, (BTC, candle(NOW + 2 * MINUTE, 105)), Pause(0.5))
    service.script_reply(None, path=CANDLES_PATH)  # the window's
    service.script_reply('{"_error":"invalid api key or secret"}', status=401, path=CANDLES_PATH)
    strategy = Recorder()
    await run(paper_config(), strategy, ENDED)
    assert strategy.windows == [[101, 102, 105]]
    assert len([r for r in service.requests if r.path == CANDLES_PATH]) == 2
    errors = [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
    assert f'[Runtime] The history refused the missing candles of "{BTC}": The data service refused the request: ' \
           "invalid api key or secret; the stream goes on without 2 of them: " in " ".join(errors), errors


class Told:
    """Notes every callback a fill can cause, in the order they come, with what a backtest and a Paper run of the
    same candles must agree on. Each pair's first candle rests a buy two below its close and buys at the close;
    its third closes the position, the resting buy filled or not."""

    def __init__(self) -> None:
        self.told: list[tuple] = []
        self.candles: dict[str, int] = {}

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        close = float(rows[topic][-1]["close"])
        self.told.append(("candle", symbol.base, close))
        seen = self.candles[symbol.base] = self.candles.get(symbol.base, 0) + 1
        if seen == 1:
            await trader.open(symbol, OrderSide.Buy, 0.01, limit=close - 2)
            await trader.open(symbol, OrderSide.Buy, 0.01)
        elif seen == 3:
            await trader.close(OrderSide.Buy, (await trader.position(symbol)).long.quantity, symbol)

    async def on_order_update(self, trader, update) -> None:
        self.told.append(("update", update.symbol.base, update.side, update.status, update.size, update.filled_size,
                          update.price))

    async def on_trade(self, trader, trade) -> None:
        self.told.append(("trade", trade.side, trade.quantity, trade.entry_price))

    async def on_init(self, trader) -> None: ...
    async def on_datasource_interval(self, trader, topic, rows) -> None: ...
    async def on_market_update(self, trader, equity, available) -> None: ...
    async def on_active_order_interval(self, trader, orders) -> None: ...
    async def on_copy_trade_update(self, trader, update) -> None: ...
    async def on_backtest_complete(self, trader) -> None: ...


async def backtest_of(service, tmp_path, monkeypatch, rows: dict[str, list[dict[str, str]]], start: int, end: int,
                      make: Any, data_count: int = 3) -> Any:
    """A backtest of each topic's closed `rows` from `start` to `end` (milliseconds), run in `tmp_path`; the
    strategy `make` builds."""
    monkeypatch.chdir(tmp_path)
    for topic, candles in rows.items():
        service.set_rows(topic, [row for row in candles if row.get("confirm") != "false"])
    config = RuntimeConfig(RuntimeMode.Backtest, Exchange.BybitLinear, [],
                           [topic.removesuffix("|Normalized") for topic in rows], False, 0,
                           start_time=datetime.fromtimestamp(start / 1000, timezone.utc),
                           end_time=datetime.fromtimestamp(end / 1000, timezone.utc),
                           data_count=data_count, initial_capital=10_000.0, api_key=KEY, api_secret=SECRET)
    strategy = make()
    await asyncio.wait_for((await Runtime.connect(config, strategy)).start(), 30)
    return strategy


async def pairs_in_paper_and_backtest(service, tmp_path, monkeypatch, rows: dict[str, list[dict[str, str]]],
                                      make: Any) -> tuple[Any, Any]:
    """Runs a strategy `make` builds over each topic's `rows` (the first three the window; the stream sends each
    minute's candles in the topics' order) in Paper, then in a backtest of the same candles, and gives both
    strategies."""
    starts = [int(row["start"]) for row in next(iter(rows.values()))]
    for topic, candles in rows.items():
        service.set_rows(topic, candles[:3])
    script(service, *[(topic, candles[i]) for i in range(3, len(starts)) for topic, candles in rows.items()])
    paper = make()
    await run(paper_config(*rows), paper, ENDED)

    backtest = await backtest_of(service, tmp_path, monkeypatch, rows, starts[3], starts[-1] + MINUTE, make)
    return paper, backtest


async def in_paper_and_backtest(service, tmp_path, monkeypatch, starts: list[int], rows: list[dict[str, str]],
                                make: Any) -> tuple[Any, Any]:
    """The same over BTC's `rows` alone."""
    return await pairs_in_paper_and_backtest(service, tmp_path, monkeypatch, {BTC: rows}, make)


def two_pairs(lows: dict[str, dict[int, float]]) -> dict[str, list[dict[str, str]]]:
    """Eight minutes of BTC (closing 100, 101, ...) and ETH (2000, 2001, ...), the first three the window; `lows`
    gives a candle, by its index, a low of its own."""
    closes = {BTC: range(100, 108), ETH: range(2000, 2008)}
    starts = [NOW + (i - 3) * MINUTE for i in range(8)]
    return {topic: [candle(start, close, low=lows.get(topic, {}).get(i)) for i, (start, close) in
                    enumerate(zip(starts, prices))] for topic, prices in closes.items()}


async def test_paper_tells_of_fills_in_the_order_a_backtest_of_the_same_candles_does(service, tmp_path,
                                                                                   monkeypatch) -> None:
    """Two pairs: each fill reaches on_trade and then on_order_update once every candle of its moment has reached
    the trader (or right after the call that made it), before the callbacks of its moment, in Paper as in a
    backtest."""
    # The second candle after the window reaches each resting buy.
    paper, backtest = await pairs_in_paper_and_backtest(service, tmp_path, monkeypatch,
                                                        two_pairs({BTC: {4: 99}, ETH: {4: 1999}}), Told)

    assert sum(1 for told in backtest.told if told[0] == "trade") == 6  # two buys and a close on each pair
    # The resting buys fill on the second candles, before either pair's callback of that moment, trade first.
    second = backtest.told.index(("candle", "BTC", 104.0))
    for price in (101.0, 2001.0):
        trade = backtest.told.index(("trade", OrderSide.Buy, 0.01, price))
        assert trade < second and backtest.told[trade + 1][0] == "update"
    assert paper.told == backtest.told


class OnTheOthersFill(Quiet):
    """Rests a BTC buy two below its first close; in the update of its fill, reads ETH's price and buys ETH at the
    market. Notes the price read and each ETH fill's price."""

    def __init__(self) -> None:
        self.read: list[float] = []
        self.eth_fills: list[float] = []
        self.btc_candles = 0

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        if symbol.base == "BTC":
            self.btc_candles += 1
            if self.btc_candles == 1:
                await trader.open(symbol, OrderSide.Buy, 0.01, limit=float(rows[topic][-1]["close"]) - 2)

    async def on_order_update(self, trader, update) -> None:
        eth = Symbol("ETH", "USDT")
        if update.symbol.base == "BTC" and update.filled_size > 0 and not self.read:
            self.read.append(await trader.get_current_price(eth))
            await trader.open(eth, OrderSide.Buy, 0.01)
        elif update.symbol.base == "ETH" and update.filled_size > 0:
            self.eth_fills.append(update.price)


async def test_a_fills_callback_finds_the_other_pair_at_its_moments_close(service, tmp_path, monkeypatch) -> None:
    """BTC's buy fills in the candle that closes with ETH's 2004 (sent after BTC's on the stream): the fill's
    update reads 2004, and the ETH market order placed there fills at 2004, in Paper as in a backtest; never at
    the 2003 ETH had left."""
    paper, backtest = await pairs_in_paper_and_backtest(service, tmp_path, monkeypatch, two_pairs({BTC: {4: 99}}),
                                                        OnTheOthersFill)
    for strategy in (paper, backtest):
        assert (strategy.read, strategy.eth_fills) == ([2004.0], [2004.0])


class Exits:
    """Buys 0.01 with a take-profit at 110 and a stop-loss at 90 on the first candle of the run, closes it with
    close() on the second where `close_at` says so, and notes every order update as (order, status, filled); an
    order is named by when it was first told of: the entry, its take-profit, its stop-loss, close()'s order."""

    ROLES = ("entry", "take-profit", "stop-loss", "close")

    def __init__(self, close_at: int | None) -> None:
        self.close_at = close_at
        self.candles = 0
        self.roles: dict[str, str] = {}
        self.told: list[tuple[str, OrderStatus, float]] = []

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        self.candles += 1
        if self.candles == 1:
            await trader.open(symbol, OrderSide.Buy, 0.01, take_profit=110, stop_loss=90)
        elif self.candles == self.close_at:
            await trader.close(OrderSide.Buy, (await trader.position(symbol)).long.quantity, symbol)

    def role_of(self, update) -> str:
        known = len(self.roles)
        return self.roles.setdefault(update.client_order_id,
                                     self.ROLES[known] if known < len(self.ROLES) else f"order {known + 1}")

    async def on_order_update(self, trader, update) -> None:
        self.told.append((self.role_of(update), update.status, update.filled_size))

    async def on_init(self, trader) -> None: ...
    async def on_trade(self, trader, trade) -> None: ...
    async def on_datasource_interval(self, trader, topic, rows) -> None: ...
    async def on_market_update(self, trader, equity, available) -> None: ...
    async def on_active_order_interval(self, trader, orders) -> None: ...
    async def on_copy_trade_update(self, trader, update) -> None: ...
    async def on_backtest_complete(self, trader) -> None: ...


PROTECTED = [("entry", OrderStatus.Created, 0), ("entry", OrderStatus.Created, 0.01),
             ("take-profit", OrderStatus.Created, 0), ("stop-loss", OrderStatus.Created, 0)]


@pytest.mark.parametrize("second, close_at, ending", [
    pytest.param((100, 100), 2, [("close", OrderStatus.Created, 0), ("close", OrderStatus.Created, 0.01),
                                 ("take-profit", OrderStatus.Cancelled, 0), ("stop-loss", OrderStatus.Cancelled, 0)],
                 id="close() takes the take-profit and the stop-loss"),
    pytest.param((100, 111), None,
                 [("take-profit", OrderStatus.Created, 0.01), ("stop-loss", OrderStatus.Cancelled, 0)],
                 id="a filled take-profit takes its stop-loss"),
    pytest.param((89, 100), None, [("stop-loss", OrderStatus.Created, 0), ("stop-loss", OrderStatus.Created, 0.01),
                                   ("take-profit", OrderStatus.Cancelled, 0)],
                 id="a filled stop-loss takes its take-profit"),
])
async def test_an_exit_taken_out_with_its_position_is_told_once_in_paper_as_in_a_backtest(
        service, tmp_path, monkeypatch, second, close_at, ending) -> None:
    """The exits the simulated trader withdraws (with the position they protect, or as their partner fills) reach
    on_order_update as Cancelled once, after the fill that ended them, in Paper as in a backtest of the same
    candles; the third candle, through both exits' prices, tells nothing more."""
    low, high = second
    starts = [NOW + (i - 3) * MINUTE for i in range(7)]
    shape = {4: (low, high), 5: (80, 120)}
    rows = []
    for i, start in enumerate(starts):
        row = candle(start, 100, volume=10)
        row["low"], row["high"] = (str(price) for price in shape.get(i, (100, 100)))
        rows.append(row)

    paper, backtest = await in_paper_and_backtest(service, tmp_path, monkeypatch, starts, rows,
                                                  lambda: Exits(close_at))

    assert backtest.told == PROTECTED + ending
    assert paper.told == backtest.told


class ExitsBesideAPosition(Exits):
    """Buys 0.01 at the market on the first candle of the run, then buys 0.01 more with a take-profit at 110 and a
    stop-loss at 90; notes every order update as Exits does."""

    ROLES = ("held", "entry", "take-profit", "stop-loss")

    def __init__(self) -> None:
        super().__init__(None)

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        self.candles += 1
        if self.candles == 1:
            await trader.open(symbol, OrderSide.Buy, 0.01)
            await trader.open(symbol, OrderSide.Buy, 0.01, take_profit=110, stop_loss=90)


async def test_an_entrys_exits_are_one_pair_beside_another_position_in_paper_as_in_a_backtest(
        service, tmp_path, monkeypatch) -> None:
    """The side holds the earlier buy beside the entry when a candle reaches both exits: the stop-loss fills
    first and takes the take-profit out, told Cancelled, in Paper as in a backtest of the same candles; the
    take-profit never fills on what the earlier buy left the side."""
    starts = [NOW + (i - 3) * MINUTE for i in range(6)]
    rows = [candle(start, 100, volume=10) for start in starts]
    rows[4]["low"], rows[4]["high"] = "89", "111"

    paper, backtest = await in_paper_and_backtest(service, tmp_path, monkeypatch, starts, rows, ExitsBesideAPosition)

    created = OrderStatus.Created
    assert backtest.told == [("held", created, 0), ("held", created, 0.01), ("entry", created, 0),
                             ("entry", created, 0.01), ("take-profit", created, 0), ("stop-loss", created, 0),
                             ("stop-loss", created, 0), ("stop-loss", created, 0.01),
                             ("take-profit", OrderStatus.Cancelled, 0)]
    assert paper.told == backtest.told


class Shrunk(Exits):
    """Buys 1.0 with a take-profit at 103 and a stop-loss at 95 on the first candle of the run, and on the second
    rests a reduce-only sell of half of it at 101; notes every order update as (order, status, size, filled,
    remain), the order named by when it was first told of, and the exchange order ids each order was told under."""

    ROLES = ("entry", "take-profit", "stop-loss", "reduce")

    def __init__(self) -> None:
        super().__init__(None)
        self.told: list[tuple[str, OrderStatus, float, float, float]] = []
        self.ids: dict[str, set[str]] = {}

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        self.candles += 1
        if self.candles == 1:
            await trader.open(symbol, OrderSide.Buy, 1.0, take_profit=103, stop_loss=95)
        elif self.candles == 2:
            await trader.order(OrderParams(OrderSide.Sell, 0.5, symbol, limit=101, reduce=True))

    async def on_order_update(self, trader, update) -> None:
        role = self.role_of(update)
        self.told.append((role, update.status, update.size, update.filled_size, update.remain_size))
        self.ids.setdefault(role, set()).add(update.exchange_order_id)


@pytest.mark.parametrize("shapes", [
    pytest.param({5: (101.5, 101, 104)}, id="the reduce-only sell and the take-profit fill in one candle"),
    pytest.param({5: (101.5, 101, 102), 6: (101.5, 101, 104)}, id="a candle apart"),
])
async def test_an_exit_shrunk_by_another_order_is_told_its_size_and_then_filled_in_paper_as_in_a_backtest(
        service, tmp_path, monkeypatch, shapes) -> None:
    """A reduce-only sell of half the long fills at the open (101.5): both exits are told their new size of 0.5
    with it, the take-profit then fills all it has left (remain 0.0) at 103 and its stop-loss goes, in Paper as
    in a backtest of the same candles; every order is told under one exchange order id."""
    starts = [NOW + (i - 3) * MINUTE for i in range(8)]
    rows = []
    for i, start in enumerate(starts):
        row = candle(start, 100, volume=10)
        if i in shapes:
            row["open"], row["low"], row["high"] = (str(price) for price in shapes[i])
            row["close"] = row["open"]
        rows.append(row)

    paper, backtest = await in_paper_and_backtest(service, tmp_path, monkeypatch, starts, rows, Shrunk)

    created = OrderStatus.Created
    assert backtest.told == [
        ("entry", created, 1.0, 0.0, 1.0), ("entry", created, 1.0, 1.0, 0.0),
        ("take-profit", created, 1.0, 0.0, 1.0), ("stop-loss", created, 1.0, 0.0, 1.0),
        ("reduce", created, 0.5, 0.0, 0.5), ("reduce", created, 0.5, 0.5, 0.0),
        ("take-profit", created, 0.5, 0.0, 0.5), ("stop-loss", created, 0.5, 0.0, 0.5),
        ("take-profit", created, 0.5, 0.5, 0.0), ("stop-loss", OrderStatus.Cancelled, 0.5, 0.0, 0.5),
    ]
    assert paper.told == backtest.told
    for strategy in (paper, backtest):
        assert all(len(ids) == 1 and "" not in ids for ids in strategy.ids.values()), strategy.ids


async def test_a_candle_topic_set_after_the_constructor_is_subscribed_by_its_full_name(service) -> None:
    history(service, ETH, (2000, 2001, 2002))
    script(service, (ETH, candle(NOW, 2003)))
    config = paper_config(BTC)
    config.candle_topics = [ETH.removesuffix("|Normalized")]
    strategy = Recorder()
    await run(config, strategy, ENDED)
    assert service.connections[0].topics == [ETH]
    assert strategy.windows == [[2001, 2002, 2003]]


@dataclass
class AfterHistoryRequests:
    """Sends nothing until the service has been asked `count` history requests (the window's is the first)."""
    fake: Any
    count: int

    async def run(self, conn: Any) -> None:
        await self.fake.wait_until(lambda: sum(r.path == CANDLES_PATH for r in self.fake.requests) >= self.count, 10,
                                   f"{self.count} history requests")


class LateBesideAFill(Quiet):
    """Rests a BTC buy at 102 on BTC's first candle; in the update of its fill, reads ETH's and SOL's prices and
    buys ETH at the market. Notes, in the order they come, each candle callback's (pair, close), the fill's reading
    and each ETH fill's price."""

    def __init__(self) -> None:
        self.told: list[tuple] = []
        self.placed = False

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        self.told.append(("candle", symbol.base, float(rows[topic][-1]["close"])))
        if symbol.base == "BTC" and not self.placed:
            self.placed = True
            await trader.open(symbol, OrderSide.Buy, 0.01, limit=102.0)

    async def on_order_update(self, trader, update) -> None:
        if update.symbol.base == "BTC" and update.filled_size > 0:
            read = []
            for base in ("ETH", "SOL"):
                try:
                    read.append(await trader.get_current_price(Symbol(base, "USDT")))
                except Exception:  # a pair the run does not trade
                    pass
            self.told.append(("fill", *read))
            await trader.open(Symbol("ETH", "USDT"), OrderSide.Buy, 0.01)
        elif update.symbol.base == "ETH" and update.filled_size > 0:
            self.told.append(("eth bought", update.price))


def moment(k: int, *bases: str, btc_low: float | None = None) -> list[tuple[str, dict[str, str]]]:
    """The candles of moment k (1, 2, ...: the first after the window) of `bases`; each closes at its base + 2 + k
    (BTC 100, ETH 2000, SOL 3000)."""
    return [(topic, candle(NOW + (k - 1) * MINUTE, first + 2 + k, low=btc_low if base == "BTC" else None))
            for base, topic, first in PAIRS if base in bases]


def after_the_fill(told: list[tuple], late: tuple) -> None:
    """The late candle's callback comes after the fill's callbacks and before those of the moment it came in."""
    fill = told.index(next(t for t in told if t[0] == "fill"))
    assert told.index(late) > fill + 1 and told[told.index(late) + 1] == ("candle", "BTC", 105.0), told


async def test_a_late_candle_of_an_earlier_moment_leaves_the_moment_under_way_held(service) -> None:
    """SOL's m2 misses its moment's grace and comes while m3 is held for ETH's and SOL's candles, after BTC's m3
    filled a resting buy: the fill's update reads ETH and SOL at m3's closes and the ETH buy placed there fills at
    ETH's m3 close, as a ledger applying each moment whole says; SOL's late m2 is called back after the fill."""
    for _, topic, first in PAIRS:
        history(service, topic, (first, first + 1, first + 2))
    script(service, *moment(1, "BTC", "ETH", "SOL"), *moment(2, "BTC", "ETH"),
           AfterHistoryRequests(service.fake, 2),  # SOL's m2, asked of the history once the grace has passed
           *moment(3, "BTC", btc_low=101), Pause(0.15), *moment(2, "SOL"), Pause(0.15), *moment(3, "ETH", "SOL"),
           Pause(1.5))
    strategy = LateBesideAFill()
    await run(paper_config(BTC, ETH, SOL), strategy, ENDED)
    assert ("fill", 2005.0, 3005.0) in strategy.told and ("eth bought", 2005.0) in strategy.told, strategy.told
    after_the_fill(strategy.told, ("candle", "SOL", 3004.0))


async def test_a_late_history_answer_leaves_the_moment_under_way_held(service) -> None:
    """ETH's m2 never comes on the stream; the history gives it late, while m3 is held for ETH's candle after
    BTC's m3 filled a resting buy: the fill's update reads ETH at its m3 close and the ETH buy fills there."""
    history(service)
    service.set_rows(ETH, [candle(NOW + i * MINUTE, 2003 + i) for i in range(-3, 2)])
    service.script_reply(None, path=CANDLES_PATH)  # the window's
    service.script_reply(None, path=CANDLES_PATH, delay=0.3)
    script(service, *moment(1, "BTC", "ETH"), *moment(2, "BTC"), AfterHistoryRequests(service.fake, 2),
           *moment(3, "BTC", btc_low=101), Pause(0.45), *moment(3, "ETH"), Pause(1.5))
    strategy = LateBesideAFill()
    await run(paper_config(BTC, ETH), strategy, ENDED)
    assert ("fill", 2005.0) in strategy.told and ("eth bought", 2005.0) in strategy.told, strategy.told
    after_the_fill(strategy.told, ("candle", "ETH", 2004.0))


FIVE = "candles-5m-BTC/USDT-bybit_linear|Normalized"


class RestsOnTheFifthMinute(Quiet):
    """Rests a buy of 0.005 at 99.6 in the callback of BTC's 1m candle that starts at `at`; notes each trade as
    (quantity, price, start)."""

    def __init__(self, at: int) -> None:
        self.at = at
        self.trades: list[tuple[float, float, int]] = []

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        if topic.startswith("candles-1m") and int(rows[topic][-1]["start"]) == self.at:
            await trader.open(symbol, OrderSide.Buy, 0.005, limit=99.6)

    async def on_trade(self, trader, trade) -> None:
        self.trades.append((trade.quantity, trade.entry_price, int(trade.entry_time.timestamp() * 1000)))


@pytest.mark.parametrize("longer_first", [True, False], ids=["the 5m first", "the 1m first"])
async def test_a_pairs_candles_of_one_close_reach_the_trader_shortest_first(service, tmp_path, monkeypatch,
                                                                          longer_first) -> None:
    """BTC on 1m and 5m: the 1m candle closing with the 5m one reaches 99 with a volume of 0.004, the 5m one with
    1.0. The resting buy of 0.005 at 99.6 fills 0.004 in the 1m candle and the rest at the next one's open, 99,
    whichever of the two came first: as a backtest of the same candles, and its ledger, fill it."""
    grid = NOW + 2 * MINUTE  # on the 5-minute grid
    flat = {"open": "100", "high": "100"}
    ones = [candle(NOW + i * MINUTE, 100, volume=10) for i in range(-3, 6)]
    ones.append({**candle(NOW + 6 * MINUTE, 99.5, volume=0.004, low=99), **flat})
    ones.append(candle(NOW + 7 * MINUTE, 99, volume=10))
    fives = [candle(grid - k * 5 * MINUTE, 100, volume=10) for k in (4, 3, 2, 1)]
    fives.append({**candle(grid, 99.5, volume=1.0, low=99), **flat})
    service.set_rows(BTC, ones[:3])
    service.set_rows(FIVE, fives[:3])
    pair = [(FIVE, fives[4]), Pause(0.1), (BTC, ones[9])] if longer_first else [(BTC, ones[9]), (FIVE, fives[4])]
    script(service, (BTC, ones[3]), (BTC, ones[4]), (FIVE, fives[3]), *[(BTC, row) for row in ones[5:9]], *pair,
           (BTC, ones[10]), Pause(0.3))
    paper = RestsOnTheFifthMinute(grid)
    await run(paper_config(BTC, FIVE), paper, ENDED)

    backtest = await backtest_of(service, tmp_path, monkeypatch, {BTC: ones, FIVE: fives}, grid, grid + 6 * MINUTE,
                                 lambda: RestsOnTheFifthMinute(grid), data_count=1)

    ledger = [(0.004, 99.6, NOW + 6 * MINUTE), (0.001, 99.0, NOW + 7 * MINUTE)]
    assert [(pytest.approx(q), p, t) for q, p, t in backtest.trades] == ledger
    assert paper.trades == backtest.trades


@dataclass
class Until:
    """Sends nothing until `predicate()` holds (a strategy's own task has acted), for at most ten seconds."""
    predicate: Any
    what: str

    async def run(self, conn: Any) -> None:
        async with asyncio.timeout(10):
            while not self.predicate():
                await asyncio.sleep(0.01)


@dataclass
class Minute:
    open: float
    high: float
    low: float
    close: float
    volume: float = 1000.0


def bar_row(start: int, bar: Minute, *, confirm: str = "true") -> dict[str, str]:
    return {"start": str(start), "open": str(bar.open), "high": str(bar.high), "low": str(bar.low),
            "close": str(bar.close), "volume": str(bar.volume), "confirm": confirm}


def merged(bars: list[Minute]) -> Minute:
    return Minute(bars[0].open, max(b.high for b in bars), min(b.low for b in bars), bars[-1].close,
                  round(sum(b.volume for b in bars), 6))


def forming_states(bar: Minute) -> list[Minute]:
    """Two states of a minute before it closes: halfway from its open to its close, then its whole range."""
    half = round((bar.open + bar.close) / 2, 1)
    return [Minute(bar.open, max(bar.open, half), min(bar.open, half), half, round(bar.volume / 3, 6)),
            Minute(bar.open, bar.high, bar.low, bar.close, round(bar.volume * 2 / 3, 6))]


class RestsEveryFewMinutes(Quiet):
    """BTC on 1m and 5m: in each 1m callback reads BTC's price, and every other callback rests a buy under the
    close or a sell over it, in turn; every fifth buys at the market. Notes each callback's (topic, close, price
    read) and each trade as (side, quantity, price, start)."""

    def __init__(self) -> None:
        self.told: list[tuple] = []
        self.trades: list[tuple] = []
        self.calls = 0

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        close = float(rows[topic][-1]["close"])
        self.told.append((topic, int(rows[topic][-1]["start"]), close, await trader.get_current_price(symbol)))
        if not topic.startswith("candles-1m"):
            return
        self.calls += 1
        if self.calls % 2 == 0:
            buy = self.calls % 4 == 0
            limit = round(close - 0.2 if buy else close + 0.2, 1)
            await trader.open(symbol, OrderSide.Buy if buy else OrderSide.Sell, 0.01, limit=limit)
        if self.calls % 5 == 0:
            await trader.open(symbol, OrderSide.Buy, 0.01)

    async def on_trade(self, trader, trade) -> None:
        self.trades.append((trade.side, trade.quantity, trade.entry_price, int(trade.entry_time.timestamp() * 1000)))


async def test_forming_rows_of_a_shorter_and_a_longer_interval_move_only_the_price(service, tmp_path,
                                                                                   monkeypatch) -> None:
    """BTC on 1m and 5m over 40 minutes, each minute's forming rows of both sent before it closes: no forming
    row closes a candle, so every 1m candle trades, every callback reads its candle's close and every fill is the
    one a backtest of the closed candles makes, at its price and with its stamp."""
    rng = random.Random(196)
    first = NOW - 23 * MINUTE  # the 5-minute grid: NOW - 3 minutes is on it
    price, bars = 100.0, []
    for _ in range(63):
        close = round(price + rng.choice((-0.3, -0.2, -0.1, 0.1, 0.2, 0.3)), 1)
        bars.append(Minute(price, round(max(price, close) + rng.choice((0, 0.1, 0.2)), 1),
                           round(min(price, close) - rng.choice((0, 0.1, 0.2)), 1), close))
        price = close
    start_of = lambda i: first + i * MINUTE  # noqa: E731
    ones = [bar_row(start_of(i), bar) for i, bar in enumerate(bars)]
    fives = [bar_row(start_of(i), merged(bars[i:i + 5])) for i in range(0, 60, 5)]
    streamed = range(23, 63)  # NOW to NOW + 40 minutes
    service.set_rows(BTC, ones[20:23])
    service.set_rows(FIVE, [row for row in fives if int(row["start"]) + 5 * MINUTE <= NOW][-3:])
    actions: list[Any] = []
    for i in streamed:
        five = (i // 5) * 5
        for state in forming_states(bars[i]):
            actions.append((BTC, bar_row(start_of(i), state, confirm="false")))
            actions.append((FIVE, bar_row(start_of(five), merged([*bars[five:i], state]), confirm="false")))
        actions.append((BTC, ones[i]))
        if i % 5 == 4:
            actions.append((FIVE, fives[i // 5]))
    script(service, *actions)
    paper = RestsEveryFewMinutes()
    await run(paper_config(BTC, FIVE), paper, ENDED)

    backtest = await backtest_of(service, tmp_path, monkeypatch, {BTC: ones, FIVE: fives}, NOW, NOW + 40 * MINUTE,
                                 RestsEveryFewMinutes)
    assert len(backtest.trades) > 20
    assert paper.trades == backtest.trades
    assert paper.told == backtest.told


class RestsEthFromATask(Quiet):
    """BTC and ETH on 1m: once ETH's first candle is called back, a task of the strategy's own waits until BTC's
    price reads `waits_for` (a forming row's, or its close) and then rests an ETH buy at 2002. Notes each ETH
    trade as (quantity, price, start), and the order_time each update of the buy is stamped with."""

    def __init__(self, waits_for: float) -> None:
        self.waits_for = waits_for
        self.task: asyncio.Task | None = None
        self.placed = False
        self.trades: list[tuple[float, float, int]] = []
        self.stamps: set[int] = set()

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        if symbol.base == "ETH" and self.task is None:
            self.task = asyncio.ensure_future(self.rest(trader))

    async def rest(self, trader) -> None:
        async with asyncio.timeout(10):
            while await trader.get_current_price(Symbol("BTC", "USDT")) != self.waits_for:
                await asyncio.sleep(0.01)
        await trader.open(Symbol("ETH", "USDT"), OrderSide.Buy, 0.01, limit=2002.0)
        self.placed = True

    async def on_trade(self, trader, trade) -> None:
        self.trades.append((trade.quantity, trade.entry_price, int(trade.entry_time.timestamp() * 1000)))

    async def on_order_update(self, trader, update) -> None:
        self.stamps.add(int(update.order_time.timestamp() * 1000))


@pytest.mark.parametrize("forming", [True, False], ids=["after BTC's forming row", "without it"])
async def test_an_order_placed_between_candles_trades_on_the_candle_under_way(service, forming) -> None:
    """ETH's buy at 2002 is placed between m1 and m2, after BTC's forming row of m2 or without one: either way
    it is stamped m1, the run's latest candle, and ETH's m2, which reaches 2001, fills it at 2002, stamped m2, as
    a ledger of the closed candles says; the forming row moves no clock and no stamp."""
    history(service)
    history(service, ETH, (2000, 2001, 2002))
    rows = [*moment(1, "BTC", "ETH")]
    if forming:
        rows.append((BTC, candle(NOW + MINUTE, 103.5, confirm="false")))
    strategy = RestsEthFromATask(103.5 if forming else 103.0)
    script(service, *rows, Until(lambda: strategy.placed, "the ETH buy"), *moment(2, "BTC"),
           (ETH, {**candle(NOW + MINUTE, 2004, low=2001), "open": "2004"}), *moment(3, "BTC", "ETH"))
    await run(paper_config(BTC, ETH), strategy, ENDED)
    assert strategy.trades == [(0.01, 2002.0, NOW + MINUTE)]
    assert strategy.stamps == {NOW}


class SlowFirstCallback(Quiet):
    """BTC and ETH on 1m: BTC's first callback takes `slow` seconds (a strategy that computes, or waits on a
    slow request); BTC's second reads ETH's price and buys ETH at the market. Notes the price read and the ETH
    fill's price."""

    def __init__(self, slow: float) -> None:
        self.slow = slow
        self.btc = 0
        self.told: list[tuple[str, float]] = []

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        if symbol.base != "BTC":
            return
        self.btc += 1
        if self.btc == 1:
            await asyncio.sleep(self.slow)
        elif self.btc == 2:
            eth = Symbol("ETH", "USDT")
            self.told.append(("read", await trader.get_current_price(eth)))
            await trader.open(eth, OrderSide.Buy, 0.01)

    async def on_order_update(self, trader, update) -> None:
        if update.symbol.base == "ETH" and update.filled_size > 0:
            self.told.append(("filled", update.price))


async def test_after_a_burst_a_slow_callback_leaves_the_next_moment_its_grace(service, tmp_path,
                                                                              monkeypatch) -> None:
    """BTC m1, BTC m2, ETH m1 and ETH m2 come 0.05 s apart, and BTC's m1 callback takes 1.5 s: m2's grace counts
    from the end of m1's callbacks, and ETH's m2, which came meanwhile, is taken before m2 is called back: BTC's
    m2 reads ETH at its m2 close, 2004, and the ETH market buy fills there, as in a backtest of the same
    candles."""
    for _, topic, first in PAIRS[:2]:
        history(service, topic, (first, first + 1, first + 2))
    (btc1, eth1), (btc2, eth2) = moment(1, "BTC", "ETH"), moment(2, "BTC", "ETH")
    script(service, btc1, Pause(0.05), btc2, Pause(0.05), eth1, Pause(0.05), eth2, *moment(3, "BTC", "ETH"))
    paper = SlowFirstCallback(1.5)
    await run(paper_config(BTC, ETH), paper, ENDED)

    rows = {topic: [candle(NOW + i * MINUTE, first + 3 + i) for i in range(-3, 3)] for _, topic, first in PAIRS[:2]}
    backtest = await backtest_of(service, tmp_path, monkeypatch, rows, NOW, NOW + 3 * MINUTE,
                                 lambda: SlowFirstCallback(0))
    assert backtest.told == [("read", 2004.0), ("filled", 2004.0)]
    assert paper.told == backtest.told


class ExitsOfAnEntry(Quiet):
    """BTC on 1m beside ETH on 5m: in the callback of BTC's candle from NOW, buys ETH at the market with a
    take-profit and a stop-loss. Notes each update of ETH as (order_time, updated_time, reduce-only), in
    milliseconds."""

    def __init__(self) -> None:
        self.told: list[tuple[int, int, bool]] = []

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        if symbol.base == "BTC" and int(rows[topic][-1]["start"]) == NOW:
            await trader.open(Symbol("ETH", "USDT"), OrderSide.Buy, 0.01, take_profit=2100.0, stop_loss=1900.0)

    async def on_order_update(self, trader, update) -> None:
        if update.symbol.base == "ETH":
            stamp = lambda t: int(t.timestamp() * 1000)  # noqa: E731
            self.told.append((stamp(update.order_time), stamp(update.updated_time), update.is_reduce_only))


ETH_FIVE = "candles-5m-ETH/USDT-bybit_linear|Normalized"


async def test_an_entrys_exits_are_stamped_when_placed_in_paper_as_in_a_backtest(service, tmp_path,
                                                                               monkeypatch) -> None:
    """ETH's latest candle started at m-8 when BTC's m0 callback buys it with exits: the entry and both exits
    are stamped m0, the run's latest candle, in Paper as in a backtest; never m-8."""
    btc = [candle(NOW + i * MINUTE, 100 + i) for i in range(-11, 3)]
    eth = [candle(NOW - 3 * MINUTE + k * 5 * MINUTE, 2000 + k) for k in (-3, -2, -1, 0)]
    service.set_rows(BTC, btc[8:11])
    service.set_rows(ETH_FIVE, eth[:3])
    script(service, (BTC, btc[11]), (BTC, btc[12]), (ETH_FIVE, eth[3]), (BTC, btc[13]))
    paper = ExitsOfAnEntry()
    await run(paper_config(BTC, ETH_FIVE), paper, ENDED)

    # Begun at ETH's candle from m-8, so that ETH has its price by m0, as the window gives it in Paper.
    backtest = await backtest_of(service, tmp_path, monkeypatch, {BTC: btc, ETH_FIVE: eth}, NOW - 8 * MINUTE,
                                 NOW + 3 * MINUTE, ExitsOfAnEntry)
    placed = {(order_time, reduce_only) for order_time, _, reduce_only in backtest.told}
    assert placed == {(NOW, False), (NOW, True)}, backtest.told
    assert paper.told == backtest.told


class RestsAtNinetyNine(Quiet):
    """Rests a buy of 0.01 at 99 in the callback of BTC's 1m candle from NOW. Notes each candle callback as
    (interval, start, BTC's price read) and each trade as (quantity, price, start)."""

    def __init__(self) -> None:
        self.told: list[tuple[str, int, float]] = []
        self.trades: list[tuple[float, float, int]] = []

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        start = int(rows[topic][-1]["start"])
        self.told.append((topic.split("-")[1], start, await trader.get_current_price(symbol)))
        if topic == TOPIC and start == NOW:
            await trader.open(symbol, OrderSide.Buy, 0.01, limit=99.0)

    async def on_trade(self, trader, trade) -> None:
        self.trades.append((trade.quantity, trade.entry_price, int(trade.entry_time.timestamp() * 1000)))


def at(minute: int) -> int:
    return NOW + minute * MINUTE


FLAT = Minute(100, 100, 100, 100)
ABOVE = Minute(100.5, 100.5, 100.5, 100.5)


@pytest.mark.parametrize("stream, history_only, fives, ledger, told", [
    # m1 reaches 98.5 and closes at 100, but comes after a forming row of m2 at 100.5.
    pytest.param([(BTC, bar_row(at(0), FLAT)), (BTC, bar_row(at(2), ABOVE, confirm="false")),
                  (BTC, bar_row(at(1), Minute(100, 100.5, 98.5, 100))), (BTC, bar_row(at(2), ABOVE)),
                  (BTC, bar_row(at(3), ABOVE))],
                 [], [],
                 [(0.01, 99.0, at(1))],
                 [("1m", at(0), 100.0), ("1m", at(1), 100.0), ("1m", at(2), 100.5), ("1m", at(3), 100.5)],
                 id="the next candle's forming row before a close sent late"),
    # The stream never brings m1: the history gives it once m2 has closed, after m2's forming row.
    pytest.param([(BTC, bar_row(at(0), FLAT)), (BTC, bar_row(at(2), ABOVE, confirm="false")),
                  (BTC, bar_row(at(2), ABOVE)), (BTC, bar_row(at(3), ABOVE))],
                 [bar_row(at(1), Minute(100, 100.5, 98.5, 100))], [],
                 [(0.01, 99.0, at(1))],
                 [("1m", at(0), 100.0), ("1m", at(1), 100.0), ("1m", at(2), 100.5), ("1m", at(3), 100.5)],
                 id="the next candle's forming row before a close fetched from the history"),
    # m1 forms at 100.2 and never closes; the 5m candle closing with it closes at 98: the pair crosses the gap
    # from m0's close to 98, and the buy fills at 99 on the candle standing for m1.
    pytest.param([(BTC, bar_row(at(0), FLAT)), (BTC, bar_row(at(1), Minute(100, 100.2, 100, 100.2), confirm="false")),
                  (FIVE, bar_row(at(-3), Minute(100, 100.2, 98, 98))), (BTC, bar_row(at(2), Minute(98, 98, 98, 98)))],
                 [], [bar_row(at(-3) - k * 5 * MINUTE, FLAT) for k in (3, 2, 1)],
                 [(0.01, 99.0, at(1))],
                 [("1m", at(0), 100.0), ("5m", at(-3), 98.0), ("1m", at(2), 98.0)],
                 id="a forming row of a missing candle before a gap"),
])
async def test_a_forming_row_never_stands_for_its_pairs_candle(service, tmp_path, monkeypatch, stream, history_only,
                                                               fives, ledger, told) -> None:
    """A forming row of the interval the pair trades on is a price: no close that comes after it is dropped as
    closing before it, and it keeps no longer candle from crossing a gap. Paper fills and reads what a backtest of
    the closed candles, and its ledger, do."""
    window = [bar_row(at(i), FLAT) for i in (-3, -2, -1)]
    service.set_rows(BTC, sorted(window + history_only, key=lambda row: int(row["start"])))
    topics = [BTC, FIVE] if fives else [BTC]
    if fives:
        service.set_rows(FIVE, fives)
    script(service, *stream)
    paper = RestsAtNinetyNine()
    await run(paper_config(*topics), paper, ENDED)

    closed = {BTC: window + history_only + [row for topic, row in stream if topic == BTC]}
    if fives:
        closed[FIVE] = fives + [row for topic, row in stream if topic == FIVE]
    closed = {topic: sorted(rows, key=lambda row: int(row["start"])) for topic, rows in closed.items()}
    backtest = await backtest_of(service, tmp_path, monkeypatch, closed, NOW, at(4), RestsAtNinetyNine)
    assert backtest.trades == ledger
    assert backtest.told == told
    assert paper.trades == backtest.trades
    assert paper.told == backtest.told


THREE = "candles-3m-BTC/USDT-bybit_linear|Normalized"
GRID = NOW + 2 * MINUTE  # on the 3-minute and the 5-minute grids


class BuysAtTheFiveMinuteClose(Quiet):
    """BTC on 3m and 5m: in the callback of the 5m candle from GRID, buys 0.01 at the market and rests buys of 0.01
    at 96 and at 94. Notes each candle callback as (interval, start, BTC's price read) and each trade as (price,
    start)."""

    def __init__(self) -> None:
        self.told: list[tuple[str, int, float]] = []
        self.trades: list[tuple[float, int]] = []

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        start = int(rows[topic][-1]["start"])
        self.told.append((topic.split("-")[1], start, await trader.get_current_price(symbol)))
        if topic == FIVE.removesuffix("|Normalized") and start == GRID:
            await trader.open(symbol, OrderSide.Buy, 0.01)
            for limit in (96.0, 94.0):
                await trader.open(symbol, OrderSide.Buy, 0.01, limit=limit)

    async def on_trade(self, trader, trade) -> None:
        self.trades.append((trade.entry_price, int(trade.entry_time.timestamp() * 1000)))


@pytest.mark.parametrize("threes, ledger, read_last", [
    # The 3m candle from GRID + 3 holds the 5m close (97) and dips to 90 before it: the buy at 96 fills on the move
    # from 97 to that candle's close, 95, at 96; the one at 94 never.
    pytest.param({3: Minute(99.5, 99.5, 90, 95), 6: Minute(95, 96.5, 95, 96)},
                 [(97.0, GRID), (96.0, GRID + 3 * MINUTE)], 96.0, id="the shorter candle present"),
    # That 3m candle is missing: the market buy fills at the 5m close all the same, and the limits trade on the
    # next 3m candle, whole.
    pytest.param({6: Minute(96.8, 97, 95.5, 96.5)}, [(97.0, GRID), (96.0, GRID + 6 * MINUTE)], 96.5,
                 id="the shorter candle missing"),
])
async def test_a_longer_close_inside_a_shorter_candle_is_the_pairs_price_and_trades_nothing(
        service, tmp_path, monkeypatch, threes, ledger, read_last) -> None:
    """BTC on 3m and 5m: the 5m candle from GRID closes at 97 inside a 3m candle. Its callback reads 97 and its
    market buy fills there: what fills at once, and what a callback reads, is the latest close, whichever
    interval's; no resting order trades on it, and what is placed there trades on what comes after it. In Paper as
    in a backtest of the same candles, and as their ledger says."""
    m = MINUTE
    three_window = [bar_row(GRID - k * 3 * m, FLAT) for k in (4, 3, 2)]
    five_window = [bar_row(GRID - k * 5 * m, FLAT) for k in (4, 3, 2)]
    threes = {0: Minute(100, 100, 99, 99.5), **threes}
    stream = [(THREE, bar_row(GRID - 3 * m, FLAT)), (FIVE, bar_row(GRID - 5 * m, FLAT)),
              (THREE, bar_row(GRID, threes[0])), (FIVE, bar_row(GRID, Minute(100, 100, 97, 97)))]
    stream += [(THREE, bar_row(GRID + k * m, bar)) for k, bar in sorted(threes.items()) if k > 0]
    service.set_rows(THREE, three_window)
    service.set_rows(FIVE, five_window)
    script(service, *stream)
    paper = BuysAtTheFiveMinuteClose()
    await run(paper_config(THREE, FIVE), paper, ENDED)

    closed = {THREE: three_window + [row for topic, row in stream if topic == THREE],
              FIVE: five_window + [row for topic, row in stream if topic == FIVE]}
    backtest = await backtest_of(service, tmp_path, monkeypatch, closed, NOW, GRID + 9 * m, BuysAtTheFiveMinuteClose)
    assert backtest.trades == ledger
    assert ("5m", GRID, 97.0) in backtest.told and backtest.told[-1] == ("3m", GRID + 6 * m, read_last)
    assert paper.trades == backtest.trades
    assert paper.told == backtest.told


class CalledBackAt(Quiet):
    """Notes when each candle callback of `topic` comes (time.monotonic())."""

    def __init__(self, topic: str) -> None:
        self.topic = topic.removesuffix("|Normalized")
        self.at: list[float] = []

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        if topic == self.topic:
            self.at.append(time.monotonic())


@dataclass
class SentAt:
    """Notes when the script gets here."""
    sent: list[float]

    async def run(self, conn: Any) -> None:
        self.sent.append(time.monotonic())


@dataclass
class AtMost:
    """Sends nothing until `predicate()` holds, for at most `seconds`; then goes on either way."""
    predicate: Any
    seconds: float

    async def run(self, conn: Any) -> None:
        deadline = time.monotonic() + self.seconds
        while not self.predicate() and time.monotonic() < deadline:
            await asyncio.sleep(0.01)


@pytest.mark.parametrize("topics, busy, silent, interval", [((BTC, FIVE), FIVE, BTC, 5), ((BTC, ETH), BTC, ETH, 1)],
                         ids=["the pair's shorter interval silent", "another pair silent"])
async def test_a_burst_with_a_silent_topic_drains_within_about_one_grace(service, topics, busy, silent,
                                                                         interval) -> None:
    """200 candles of one topic come at once, as a catch-up after a reconnection brings them, while another topic
    due at each of their closes brings nothing: the first moment waits its grace for the silent topic, and the
    moments after it, which came as long ago, wait no grace of their own for a topic that missed the moment
    before. Waiting one a moment would take 200."""
    count, step = 200, interval * MINUTE
    first = NOW - 3 * MINUTE if interval == 5 else NOW  # on the topic's grid, closing after the window
    service.set_rows(busy, [candle(first - k * step, 100) for k in (3, 2, 1)])
    history(service, silent)
    strategy = CalledBackAt(busy)
    sent: list[float] = []
    script(service, SentAt(sent), *[(busy, candle(first + k * step, 100 + k % 7)) for k in range(count)],
           AtMost(lambda: len(strategy.at) == count, 20))
    await run(paper_config(*topics), strategy, ENDED)
    assert len(strategy.at) == count
    # About one grace (a second), with room for a loaded machine.
    assert strategy.at[-1] - sent[0] < 6.0, strategy.at[-1] - sent[0]
