"""Topic shapes, deterministic candle generation and candle files for the fake market-data service.

Generated candles depend only on (seed, topic, start time), so any window the engine asks for is reproducible
and two overlapping windows agree row for row.
"""
from __future__ import annotations

import calendar
import csv
import hashlib
import json
import math
from dataclasses import dataclass
from datetime import date, timedelta
from pathlib import Path
from typing import Iterable, Mapping

# Every interval text the engine's topic parser accepts, with its length; a tick topic is sized like a minute.
INTERVAL_MS: dict[str, int] = {
    "tick": 60_000,
    **dict.fromkeys(("1", "1m"), 60_000),
    **dict.fromkeys(("3", "3m"), 180_000),
    **dict.fromkeys(("5", "5m"), 300_000),
    **dict.fromkeys(("15", "15m"), 900_000),
    **dict.fromkeys(("30", "30m"), 1_800_000),
    **dict.fromkeys(("60", "1h"), 3_600_000),
    **dict.fromkeys(("120", "2h"), 7_200_000),
    **dict.fromkeys(("240", "4h"), 14_400_000),
    **dict.fromkeys(("360", "6h"), 21_600_000),
    **dict.fromkeys(("720", "12h"), 43_200_000),
    **dict.fromkeys(("D", "d", "1D", "1d"), 86_400_000),
    **dict.fromkeys(("3D", "3d"), 259_200_000),
    **dict.fromkeys(("W", "w", "1W", "1w"), 604_800_000),
    **dict.fromkeys(("M", "m", "1M"), 2_592_000_000),
}

Row = dict[str, str]


@dataclass(frozen=True)
class CandleTopic:
    """A candle topic such as "candles-1m-BTC/USDT-bybit_linear|Normalized", taken apart."""

    topic: str
    interval: str
    interval_ms: int
    base: str
    quote: str
    exchange: str

    @property
    def series_key(self) -> str:
        """The topic without its "|" suffix: the same series whether or not "|Normalized" was appended."""
        return self.topic.split("|", 1)[0]

    def close_of(self, start_ms: int) -> int:
        """When a candle of this topic that starts at `start_ms` closes: a month's at the same day and time of the
        next calendar month (its last day, where that month is shorter), any other after its fixed length."""
        if INTERVAL_MS.get(self.interval) != INTERVAL_MS["1M"]:
            return start_ms + self.interval_ms
        day_ms = 86_400_000
        days, time_of_day = divmod(start_ms, day_ms)
        year, month, day = _civil(days)
        year, month = (year + 1, 1) if month == 12 else (year, month + 1)
        day = min(day, calendar.monthrange(year, month)[1])
        return _days_from_civil(year, month, day) * day_ms + time_of_day


_EPOCH = date(1970, 1, 1)


def _civil(days: int) -> tuple[int, int, int]:
    """The (year, month, day) of a count of days since 1970-01-01."""
    day = _EPOCH + timedelta(days=days)
    return day.year, day.month, day.day


def _days_from_civil(year: int, month: int, day: int) -> int:
    return (date(year, month, day) - _EPOCH).days


def parse_candle_topic(topic: str) -> CandleTopic:
    """Reads a candle topic: "candles", an interval, a BASE/QUOTE symbol and the exchange, joined by "-"."""
    parts = topic.split("-")
    if len(parts) < 4 or parts[0] != "candles":
        raise ValueError(f"not a candle topic: {topic}")
    interval_ms = INTERVAL_MS.get(parts[1])
    if interval_ms is None:
        raise ValueError(f"invalid interval in topic: {topic}")
    symbol = parts[2].split("/")
    if len(symbol) != 2 or not all(symbol):
        raise ValueError(f"invalid symbol in topic: {topic}")
    exchange = "-".join(parts[3:])
    if not exchange:
        raise ValueError(f"missing exchange in topic: {topic}")
    return CandleTopic(topic, parts[1], interval_ms, symbol[0], symbol[1], exchange)


def is_datasource_topic(topic: str) -> bool:
    """A datasource topic has at least three non-empty parts joined by "|"."""
    parts = topic.split("|")
    return len(parts) >= 3 and all(parts)


def window_starts(interval_ms: int, anchor_ms: int, count: int) -> list[int]:
    """Start times of the `count` latest candles that closed at or before `anchor_ms`, oldest first.

    Candle times never go below the epoch: a window reaching back past it is shorter.
    """
    last = (anchor_ms // interval_ms - 1) * interval_ms
    if count <= 0 or last < 0:
        return []
    first = max(last - (count - 1) * interval_ms, 0)
    return list(range(first, last + 1, interval_ms))


def select_window(rows: list[Row], topic: CandleTopic, anchor_ms: int, count: int, *,
                  started: bool = False) -> list[Row]:
    """The last `count` of the given rows whose candle closed at or before `anchor_ms` (started, with `started`)."""
    if count <= 0:
        return []
    known = [row for row in rows
             if (int(row["start"]) if started else topic.close_of(int(row["start"]))) <= anchor_ms]
    return known[-count:]


def _format_fixed(units: int, decimals: int) -> str:
    sign = "-" if units < 0 else ""
    whole, frac = divmod(abs(units), 10**decimals)
    return f"{sign}{whole}.{frac:0{decimals}d}"


class CandleGenerator:
    """Candles of a smooth, seeded price path: two slow waves plus per-candle noise, prices in cents.

    Each candle opens at the previous candle's close, so a series has no gaps, and high/low always bracket
    open and close.
    """

    def __init__(self, seed: int) -> None:
        self.seed = seed
        self._shapes: dict[CandleTopic, tuple[float, float, float]] = {}

    def _noise(self, key: str, index: int) -> tuple[float, float, float, float]:
        digest = hashlib.blake2b(f"{self.seed}|{key}|{index}".encode(), digest_size=16).digest()
        return tuple(int.from_bytes(digest[i : i + 4], "little") / 2**32 for i in range(0, 16, 4))  # type: ignore[return-value]

    def _shape(self, topic: CandleTopic) -> tuple[float, float, float]:
        """Base price (per symbol) and the phases of the two waves (per series)."""
        shape = self._shapes.get(topic)
        if shape is None:
            base = 50.0 + 950.0 * self._noise(f"{topic.base}/{topic.quote}", -1)[0]
            phase = self._noise(topic.series_key, -2)
            shape = self._shapes[topic] = (base, phase[0], phase[1])
        return shape

    def _close_cents(self, topic: CandleTopic, index: int, noise: float) -> int:
        base, phase_slow, phase_fast = self._shape(topic)
        level = base * math.exp(
            0.08 * math.sin(2 * math.pi * (index / 480 + phase_slow))
            + 0.03 * math.sin(2 * math.pi * (index / 55 + phase_fast))
            + 0.004 * (noise - 0.5)
        )
        return max(round(level * 100), 1)

    def _series(self, topic: CandleTopic, first_index: int, last_index: int) -> list[Row]:
        noises = [self._noise(topic.series_key, index) for index in range(first_index - 1, last_index + 1)]
        closes = [self._close_cents(topic, first_index - 1 + k, noise[0]) for k, noise in enumerate(noises)]
        rows = []
        for k, index in enumerate(range(first_index, last_index + 1), start=1):
            open_, close = closes[k - 1], closes[k]
            _, u_high, u_low, u_volume = noises[k]
            spread = max(close // 500, 1)
            high = max(open_, close) + int(u_high * spread)
            low = max(min(open_, close) - int(u_low * spread), 1)
            volume = 5_000 + int(u_volume * 200_000)  # in units of 0.0001
            start = index * topic.interval_ms
            rows.append({
                "start": str(start),
                "end": str(start + topic.interval_ms),
                "interval": topic.interval,
                "open": _format_fixed(open_, 2),
                "high": _format_fixed(high, 2),
                "low": _format_fixed(low, 2),
                "close": _format_fixed(close, 2),
                "volume": _format_fixed(volume, 4),
                "turnover": _format_fixed(volume * close, 6),
                "confirm": "true",
            })
        return rows

    def candle(self, topic: CandleTopic, start_ms: int, *, confirm: bool = True) -> Row:
        if start_ms % topic.interval_ms or start_ms < 0:
            raise ValueError(f"{start_ms} is not on the {topic.interval} grid")
        index = start_ms // topic.interval_ms
        row = self._series(topic, index, index)[0]
        row["confirm"] = "true" if confirm else "false"
        return row

    def window(self, topic: CandleTopic, anchor_ms: int, count: int, *, started: bool = False) -> list[Row]:
        """The `count` latest candles that closed at or before `anchor_ms` (started, with `started`)."""
        starts = window_starts(topic.interval_ms, anchor_ms + (topic.interval_ms if started else 0), count)
        if not starts:
            return []
        return self._series(topic, starts[0] // topic.interval_ms, starts[-1] // topic.interval_ms)


def text_value(value: object) -> str:
    """The service sends every field as a JSON string; numbers and flags given by tests become their text."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return str(value)
    raise TypeError(f"row values must be text or numbers, not {type(value).__name__}")


def text_row(row: Mapping[str, object]) -> Row:
    return {str(name): text_value(value) for name, value in row.items()}


def load_candle_file(path: str | Path, topic: str | None = None) -> dict[str, list[Row]]:
    """Reads candles by topic from a file.

    - JSON: an object from topic to a list of row objects (the service's own reply shape), or a list of row
      objects for the single `topic`.
    - CSV: a header line of field names; a "topic" column names each row's topic, else all rows belong to `topic`.
    Numbers become their text; rows keep the file's order.
    """
    path = Path(path)
    if path.suffix.lower() == ".csv":
        with path.open(newline="", encoding="utf-8") as handle:
            records = list(csv.DictReader(handle))
        by_topic: dict[str, list[Row]] = {}
        for record in records:
            row_topic = record.pop("topic", None) or topic
            if not row_topic:
                raise ValueError(f"{path}: rows without a topic column need --topic")
            by_topic.setdefault(row_topic, []).append(text_row(record))
        return by_topic
    data = json.loads(path.read_text(encoding="utf-8"))
    if isinstance(data, list):
        if not topic:
            raise ValueError(f"{path}: a list of rows needs --topic")
        data = {topic: data}
    if not isinstance(data, dict) or not all(isinstance(rows, list) for rows in data.values()):
        raise ValueError(f"{path}: expected an object from topic to a list of rows")
    return {name: [text_row(row) for row in rows] for name, rows in data.items()}


def check_rows_have_start(topic: str, rows: Iterable[Row]) -> None:
    for row in rows:
        start = row.get("start", "")
        if not (start.isascii() and start.isdigit()):
            raise ValueError(f"{topic}: every candle row needs a whole-millisecond \"start\", got {start!r}")
