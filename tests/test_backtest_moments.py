"""Backtests of pairs whose candles close together or inside one another, against a ledger written from the
README's rules: a moment's candles all reach the trader before its first callback, fill callbacks included; an
order placed inside a longer candle trades on its close alone, after what the candle reached before it; no pair
has a price before its first candle."""
from __future__ import annotations

import json
import random
from dataclasses import dataclass
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest

from kestrelia.models import (Direction, Exchange, OrderParams, OrderSide, RuntimeConfig, RuntimeMode, StopParams,
                              Symbol)
from kestrelia.runtime import Runtime
from tests.fakes.candles import load_candle_file
from tests.test_runtime_callbacks import Quiet

START = datetime(2024, 1, 1, tzinfo=timezone.utc)
START_MS = int(START.timestamp() * 1000)
MINUTE = 60_000
BTC_1M = "candles-1m-BTC/USDT-bybit_linear"
ETH_1M = "candles-1m-ETH/USDT-bybit_linear"
ETH_3M = "candles-3m-ETH/USDT-bybit_linear"
FUNDING = "funding|BTCUSDT|bybit"
BTC, ETH = Symbol("BTC", "USDT"), Symbol("ETH", "USDT")


@dataclass
class Bar:
    open: float
    high: float
    low: float
    close: float
    volume: float = 1000.0

    def row(self, minute: int) -> dict[str, str]:
        return {"start": str(START_MS + minute * MINUTE), "open": str(self.open), "high": str(self.high),
                "low": str(self.low), "close": str(self.close), "volume": str(self.volume)}


@pytest.fixture
def service(background_datasource, background_datasource_env, bybit_env, tmp_path: Path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # performance.json lands in the working directory
    return background_datasource


def backtest(service, topics: list[str], minutes: int, data: list[str] = ()) -> RuntimeConfig:
    return RuntimeConfig(RuntimeMode.Backtest, Exchange.BybitLinear, list(data), topics, False, 0,
                         start_time=START, end_time=START + timedelta(minutes=minutes), data_count=1,
                         initial_capital=1_000_000.0, api_key=service.api_key, api_secret=service.api_secret)


def walk(rng: random.Random, minutes: int, price: float, digits: int) -> list[Bar]:
    """A minute table from minute -1 (the window's) on: each minute opens at the last close."""
    bars = []
    for _ in range(minutes + 1):
        close = round(price * (1 + rng.gauss(0, 0.002)), digits)
        high = round(max(price, close) * (1 + 0.001 * rng.random()), digits)
        low = round(min(price, close) * (1 - 0.001 * rng.random()), digits)
        bars.append(Bar(price, high, low, close))
        price = close
    return bars


class TradesEthOnBtcFills(Quiet):
    """Keeps one BTC limit order resting, a buy 0.1% under the close and a sell 0.1% over it in turn, placed from
    BTC's callback; in the update of each BTC fill, reads ETH's price and trades 0.1 ETH at the market the same
    way."""

    def __init__(self) -> None:
        self.resting: str | None = None
        self.placed = 0
        self.btc_fills: list[float] = []
        self.read: list[float] = []
        self.eth_fills: list[float] = []

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        if symbol.base != "BTC" or self.resting is not None:
            return
        close = float(rows[topic][-1]["close"])
        buy = self.placed % 2 == 0
        limit = round(close * (0.999 if buy else 1.001), 1)
        self.placed += 1
        placed = await trader.open(symbol, OrderSide.Buy if buy else OrderSide.Sell, 0.01, limit=limit)
        self.resting = placed.client_order_id

    async def on_order_update(self, trader, update) -> None:
        if update.symbol.base == "ETH" and update.filled_size > 0:
            self.eth_fills.append(update.price)
        if update.client_order_id != self.resting or update.filled_size < update.size:
            return
        self.resting = None
        self.btc_fills.append(update.price)
        self.read.append(await trader.get_current_price(ETH))
        await trader.open(ETH, update.side, 0.1)


def ledger(btc: list[Bar], eth: list[Bar]) -> tuple[list[float], list[float]]:
    """The BTC fills and the ETH price each one's update finds, candle by candle: a moment's candles all apply
    before its callbacks, so ETH stands at the close of the candle that closes with BTC's fill."""
    resting: tuple[bool, float] | None = None
    placed = 0
    btc_fills, read = [], []
    for b, e in zip(btc[1:], eth[1:]):
        if resting is not None:
            buy, limit = resting
            if buy and b.low <= limit:
                btc_fills.append(min(b.open, limit))
            elif not buy and b.high >= limit:
                btc_fills.append(max(b.open, limit))
            if len(btc_fills) > len(read):
                read.append(e.close)
                resting = None
        if resting is None:
            buy = placed % 2 == 0
            resting = (buy, round(b.close * (0.999 if buy else 1.001), 1))
            placed += 1
    return btc_fills, read


async def test_a_strategy_trading_one_pair_on_the_others_fills_matches_a_ledger_of_whole_moments(service) -> None:
    minutes = 300
    rng = random.Random(185)
    btc, eth = walk(rng, minutes, 40_000.0, 1), walk(rng, minutes, 2_000.0, 2)
    service.set_rows(f"{BTC_1M}|Normalized", [bar.row(m - 1) for m, bar in enumerate(btc)])
    service.set_rows(f"{ETH_1M}|Normalized", [bar.row(m - 1) for m, bar in enumerate(eth)])
    strategy = TradesEthOnBtcFills()
    await (await Runtime.connect(backtest(service, [BTC_1M, ETH_1M], minutes), strategy)).start()

    btc_fills, read = ledger(btc, eth)
    assert len(btc_fills) > 20
    assert strategy.btc_fills == btc_fills
    assert strategy.read == read
    assert strategy.eth_fills == read  # each ETH market order fills at the price its callback read


class InsideTheCandle(Quiet):
    """ETH on 3m beside BTC on 1m: rests an ETH buy at 49 from ETH's callback at 3:00 (unless `resting` is False),
    and places an order from BTC's callback at 5:00 (stamped 4:00, the run's latest candle), inside ETH's candle of
    3:00 to 6:00: a buy limit at 49.8, or a sell stop falling to 49.6. Notes each ETH fill as (order, price,
    quantity), each trade's minute, and the minutes each update of the inside order was stamped with (placed,
    updated)."""

    def __init__(self, inside: str, resting: bool = True) -> None:
        self.inside = inside
        self.resting = resting
        self.names: dict[str, str] = {}
        self.fills: list[tuple[str, float, float]] = []
        self.stamps: list[int] = []
        self.inside_times: list[tuple[int, int]] = []

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        closes_at = (int(rows[topic][-1]["start"]) - START_MS) // MINUTE + (3 if symbol.base == "ETH" else 1)
        if (symbol.base, closes_at) == ("ETH", 3) and self.resting:
            self.names[(await trader.open(ETH, OrderSide.Buy, 1.0, limit=49.0)).client_order_id] = "resting"
        elif (symbol.base, closes_at) == ("BTC", 5):
            placed = (await trader.open(ETH, OrderSide.Buy, 1.0, limit=49.8) if self.inside == "limit" else
                      await trader.order(OrderParams(OrderSide.Sell, 1.0, ETH, stop=StopParams(49.6, Direction.Down))))
            self.names[placed.client_order_id] = "inside"

    async def on_order_update(self, trader, update) -> None:
        name = self.names.get(update.client_order_id)
        if name == "inside":
            self.inside_times.append((minute_of(update.order_time), minute_of(update.updated_time)))
        if name is not None and update.filled_size > 0:
            self.fills.append((name, update.price, update.filled_size))

    async def on_trade(self, trader, trade) -> None:
        self.stamps.append(minute_of(trade.entry_time))


def minute_of(stamp: datetime) -> int:
    return int((stamp - START).total_seconds()) // 60


@pytest.mark.parametrize("inside, resting, volume, stamps", [
    pytest.param("limit", True, 1.0, [3, 6],
                 id="the resting buy takes the candle's whole volume; the other fills on the next candle"),
    pytest.param("limit", True, 2.0, [3, 4], id="both fill, the resting one first, neither before its order"),
    pytest.param("stop", True, 1.0, [3, 6],
                 id="a stop placed inside the candle triggers on its close, after the limit"),
    pytest.param("stop", True, 2.0, [3, 4], id="a stop placed inside the candle fills after the resting limit"),
    pytest.param("stop", False, 2.0, [4], id="a stop placed inside the candle, alone, fills no earlier than its order"),
    pytest.param("limit", False, 2.0, [4], id="a limit placed inside the candle, alone, the same"),
])
async def test_an_order_placed_inside_a_candle_fills_on_its_close_after_what_the_candle_reached(
        service, inside, resting, volume, stamps) -> None:
    """ETH's candle of 3:00 to 6:00 opens at 50, reaches 48 and closes at 49.5: the buy resting at 49 since 3:00
    fills at its limit in the candle's limits' turn, stamped with the candle; the order placed at 4:00 can trade
    only on the close, so in the close's turn, at 49.5, with what volume the first left, and is stamped no
    earlier than its order, nor than the fill before it: a stop triggered there keeps the time it was placed, in
    its updates as in its fill."""
    service.set_rows(f"{BTC_1M}|Normalized", [Bar(100, 100, 100, 100).row(m) for m in range(-1, 9)])
    service.set_rows(f"{ETH_3M}|Normalized", [Bar(50, 50, 50, 50).row(-3), Bar(50, 50, 50, 50).row(0),
                                              Bar(50, 50, 48, 49.5, volume).row(3), Bar(49.5, 49.5, 49.5, 49.5).row(6)])
    strategy = InsideTheCandle(inside, resting)
    await (await Runtime.connect(backtest(service, [BTC_1M, ETH_3M], 9), strategy)).start()
    assert strategy.fills == [("resting", 49.0, 1.0)] * resting + [("inside", 49.5, 1.0)]
    assert strategy.stamps == stamps
    assert strategy.inside_times and all(placed == 4 and updated >= placed
                                         for placed, updated in strategy.inside_times), strategy.inside_times
    # performance.json books the same fills, in the order they were made.
    (record,) = json.loads(Path("performance.json").read_text())
    booked = [(int(trade["time"]) - START_MS) // MINUTE for trade in record["trades"]["ETH/USDT"]]
    assert booked == stamps


class PricesBeforeTheFirstCandle(Quiet):
    """Reads BTC's price and tries to buy it in on_init and at each datasource row; asks for a second pass."""

    def __init__(self) -> None:
        self.told: list[tuple[str, str]] = []
        self.passes = 0

    async def probe(self, trader, where: str) -> None:
        for attempt in (lambda: trader.get_current_price(BTC), lambda: trader.open(BTC, OrderSide.Buy, 0.01),
                        lambda: trader.open(BTC, OrderSide.Buy, 0.01, limit=90.0)):
            try:
                self.told.append((where, f"answered {await attempt()}"))
            except Exception as refused:
                self.told.append((where, str(refused)))

    async def on_init(self, trader) -> None:
        await self.probe(trader, "init")

    async def on_datasource_interval(self, trader, topic, rows) -> None:
        await self.probe(trader, f"pass {self.passes + 1}")

    async def on_backtest_complete(self, trader) -> None:
        self.passes += 1
        if self.passes == 1:
            await trader.continue_permutations("second")


async def test_no_pair_has_a_price_before_its_first_candle(service) -> None:
    """In on_init and at the datasource rows before BTC's first candle, in either pass, BTC's price is an error,
    and so is an order of it, each saying why."""
    service.set_rows(f"{BTC_1M}|Normalized", [Bar(100, 100, 100, 100).row(m) for m in range(2, 5)])
    service.set_rows(f"{FUNDING}|Normalized", [{"start": str(START_MS + m * MINUTE), "rate": "0.1"} for m in (0, 1)])
    strategy = PricesBeforeTheFirstCandle()
    config = backtest(service, [BTC_1M], 5, [FUNDING])
    config.data_count = 0
    await (await Runtime.connect(config, strategy)).start()

    no_price = "No price for BTC/USDT yet: no candle of it has come; a pair has a price from its first candle on"
    no_order = ("No order of BTC/USDT can be placed before its first candle: no candle of it has come, so it has "
                "no price to trade at")
    expected = [(where, told) for where in ("init", "pass 1", "pass 1", "pass 2", "pass 2")
                for told in (no_price, no_price, no_order)]
    assert [where for where, _ in strategy.told] == [where for where, _ in expected]
    for (where, told), (_, ending) in zip(strategy.told, expected):
        assert told.endswith(ending), (where, told)


class RestsOnTheShorter(Quiet):
    """BTC on a shorter and a longer interval that do not nest, named by their lengths in `unit` minutes: rests a
    buy of 0.01 at 99 from the shorter candle's callback that starts at `at`; notes each trade as (quantity,
    price, start) and BTC's price in each longer callback by the close of its candle, in units."""

    def __init__(self, shorter: str, unit: int, at: int) -> None:
        self.shorter = shorter
        self.unit = unit
        self.at = at
        self.trades: list[tuple[float, float, int]] = []
        self.longer_reads: list[tuple[int, float]] = []

    def units(self, stamp_ms: int) -> int:
        return (stamp_ms - START_MS) // (self.unit * MINUTE)

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        start = int(rows[topic][-1]["start"])
        if topic.startswith(f"candles-{self.shorter}-"):
            if self.units(start) == self.at:
                await trader.open(BTC, OrderSide.Buy, 0.01, limit=99.0)
        else:
            self.longer_reads.append((self.units(start), await trader.get_current_price(BTC)))

    async def on_trade(self, trader, trade) -> None:
        self.trades.append((trade.quantity, trade.entry_price, self.units(int(trade.entry_time.timestamp() * 1000))))


FLAT = Bar(100, 100, 100, 100)


@pytest.mark.parametrize("names, unit, shorter, longer, at, fill_at, longer_reads", [
    # The 5m candle from minute 5 reaches 98.8 and closes there at minute 10, inside the 3m candle from minute 9,
    # which reaches 98.5; the 3m candle from minute 6 never comes under 100.
    pytest.param(("3m", "5m"), 1,
                 {-3: FLAT, 0: FLAT, 3: FLAT, 6: Bar(100, 100.5, 100, 100.2), 9: Bar(100.2, 100.2, 98.5, 99.2),
                  12: Bar(99.2, 99.2, 99.2, 99.2)},
                 {-5: FLAT, 0: FLAT, 5: Bar(100, 100.5, 98.8, 98.8), 10: Bar(99, 99.2, 99, 99.2)},
                 3, 9, [(0, 100.0), (5, 98.8), (10, 99.2)], id="3m and 5m"),
    # Two and three hours to a unit: the 6h candle from 12:00 reaches 98.8 and closes there at 18:00, inside the 4h
    # candle from 16:00.
    pytest.param(("4h", "6h"), 120,
                 {-2: FLAT, 0: FLAT, 2: FLAT, 4: FLAT, 6: FLAT, 8: Bar(100, 100, 98.5, 99.2),
                  10: Bar(99.2, 99.2, 99.2, 99.2)},
                 {-3: FLAT, 0: FLAT, 3: FLAT, 6: Bar(100, 100, 98.8, 98.8), 9: Bar(99, 99.2, 99, 99.2)},
                 2, 8, [(0, 100.0), (3, 100.0), (6, 98.8), (9, 99.2)], id="4h and 6h, as 2m and 3m"),
])
async def test_a_longer_close_inside_a_shorter_candle_trades_nothing_until_that_candle_closes(
        service, names, unit, shorter, longer, at, fill_at, longer_reads) -> None:
    """No shorter candle is missing, so the longer candle crosses no gap: the pair trades on its shorter
    interval, and the buy resting at 99 fills on the shorter candle that holds the longer one's close, stamped
    with it, never inside the shorter candle before it, which never came under 100. The longer callbacks read
    the latest close, whichever interval's: the longer close is the pair's price."""
    topics = [f"candles-{name}-BTC/USDT-bybit_linear" for name in names]
    for topic, table in zip(topics, (shorter, longer)):
        service.set_rows(f"{topic}|Normalized", [bar.row(k * unit) for k, bar in sorted(table.items())])
    strategy = RestsOnTheShorter(names[0], unit, at)
    ends = max(k for k in longer) + (max(longer) - sorted(longer)[-2])
    await (await Runtime.connect(backtest(service, topics, ends * unit), strategy)).start()
    assert strategy.trades == [(0.01, 99.0, fill_at)]
    assert strategy.longer_reads == longer_reads


class EntriesWithExits(Quiet):
    """BTC on 1m beside ETH on 3m: in BTC's callback of the candle from 4:00 (the run's latest candle), inside
    ETH's candle of 3:00 to 6:00, opens at the market on ETH and on BTC, each with a take-profit and a
    stop-loss, and a limit entry on ETH that fills on that candle's close. Notes, by order, each update's
    order_time in minutes, and each entry's fill minute."""

    def __init__(self) -> None:
        self.names: dict[str, str] = {}
        self.placed: dict[str, set[int]] = {}
        self.filled: dict[str, int] = {}

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        if symbol.base != "BTC" or minute_of(datetime.fromtimestamp(int(rows[topic][-1]["start"]) / 1000,
                                                                    timezone.utc)) != 4:
            return
        for name, pair, limit, take_profit, stop_loss in (("eth market", ETH, None, 60.0, 40.0),
                                                          ("btc market", BTC, None, 120.0, 80.0),
                                                          ("eth limit", ETH, 49.8, 60.0, 40.0)):
            placed = await trader.open(pair, OrderSide.Buy, 0.1, limit=limit, take_profit=take_profit,
                                       stop_loss=stop_loss)
            self.names[placed.client_order_id] = name

    async def on_order_update(self, trader, update) -> None:
        name = self.names.get(update.client_order_id)
        if name is None:
            name = f"exit of {update.symbol.base}"
        self.placed.setdefault(name, set()).add(minute_of(update.order_time))
        if name in self.names.values() and update.filled_size > 0:
            self.filled.setdefault(name, minute_of(update.updated_time))


async def test_an_entrys_exits_are_stamped_when_they_are_placed_never_before_their_entry(service) -> None:
    """The exits of an entry are placed as it fills: stamped with the run's latest candle then, never with
    their pair's older candle, so no update of an exit is stamped before its entry's."""
    service.set_rows(f"{BTC_1M}|Normalized", [Bar(100, 100, 100, 100).row(m) for m in range(-1, 9)])
    service.set_rows(f"{ETH_3M}|Normalized", [Bar(50, 50, 50, 50).row(-3), Bar(50, 50, 50, 50).row(0),
                                              Bar(50, 50, 49, 49.5).row(3), Bar(49.5, 49.5, 49.5, 49.5).row(6)])
    strategy = EntriesWithExits()
    await (await Runtime.connect(backtest(service, [BTC_1M, ETH_3M], 9), strategy)).start()
    assert strategy.filled == {"eth market": 4, "btc market": 4, "eth limit": 4}
    assert {name: strategy.placed[name] for name in strategy.names.values()} == {
        "eth market": {4}, "btc market": {4}, "eth limit": {4}}
    # Four exits on ETH, placed as its entries filled: the market one at 4:00, the limit one on the close of the
    # candle from 3:00, once the run stood at the candle from 5:00.
    assert strategy.placed["exit of BTC"] == {4}
    assert strategy.placed["exit of ETH"] == {4, 5}, strategy.placed


ETH_5M = "candles-5m-ETH/USDT-bybit_linear"


class RestsEthInsideItsCandle(Quiet):
    """In BTC's callback of the candle from 8:00, inside ETH's 5m candle from 5:00, rests an ETH buy at 1995.
    Notes each candle callback as (pair, minute) and each trade as (price, minute)."""

    def __init__(self) -> None:
        self.told: list[tuple[str, int]] = []
        self.trades: list[tuple[float, int]] = []

    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        minute = minute_of(datetime.fromtimestamp(int(rows[topic][-1]["start"]) / 1000, timezone.utc))
        self.told.append((symbol.base, minute))
        if symbol.base == "BTC" and minute == 8:
            await trader.open(ETH, OrderSide.Buy, 0.01, limit=1995.0)

    async def on_trade(self, trader, trade) -> None:
        self.trades.append((trade.entry_price, minute_of(trade.entry_time)))


def candle_file(path: Path, confirm: object) -> Path:
    """BTC on 1m and ETH on 5m from minute -5 to 10, every row with `confirm` as the file spells it (CSV: a cell's
    text, blank included; JSON: a value), or without the field when it is None. ETH's candle from 5:00 dips to
    1990 and closes at 2000."""
    rows = {f"{BTC_1M}|Normalized": [Bar(100, 100, 100, 100).row(m) for m in range(-5, 10)],
            f"{ETH_5M}|Normalized": [Bar(2000, 2000, 2000, 2000).row(-5), Bar(2000, 2000, 2000, 2000).row(0),
                                     Bar(2000, 2000, 1990, 2000).row(5)]}
    if path.suffix == ".csv":
        fields = ["topic", "start", "open", "high", "low", "close", "volume"] + ([] if confirm is None else ["confirm"])
        lines = [",".join(fields)]
        for topic, table in rows.items():
            for row in table:
                lines.append(",".join([topic, *(row[f] for f in fields[1:7])] + ([] if confirm is None else [confirm])))
        path.write_text("\n".join(lines) + "\n")
    else:
        path.write_text(json.dumps({topic: [row if confirm is None else {**row, "confirm": confirm} for row in table]
                                    for topic, table in rows.items()}))
    return path


@pytest.mark.parametrize("kind, confirm", [("csv", None), ("csv", "true"), ("csv", "false"), ("csv", "1"),
                                           ("csv", "0"), ("csv", ""), ("csv", "False"), ("json", True),
                                           ("json", False), ("json", 1), ("json", 0), ("json", "maybe")])
async def test_a_stored_row_is_a_closed_candle_however_its_file_spells_confirm(service, tmp_path, kind,
                                                                              confirm) -> None:
    """A candle file read through the README's loader replays every row as a closed candle, in the replay and in
    the trader alike, whatever its "confirm" says: the ETH buy placed inside ETH's candle from 5:00 trades on
    its close alone, and that candle's low, which came before the buy, fills nothing."""
    for topic, rows in load_candle_file(candle_file(tmp_path / f"candles.{kind}", confirm)).items():
        service.set_rows(topic, rows)
    strategy = RestsEthInsideItsCandle()
    await (await Runtime.connect(backtest(service, [BTC_1M, ETH_5M], 10), strategy)).start()
    assert strategy.told == [("BTC", m) for m in range(0, 5)] + [("ETH", 0)] + [("BTC", m) for m in range(5, 10)] + [
        ("ETH", 5)]
    assert strategy.trades == []
