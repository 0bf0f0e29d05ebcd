"""Writes the sample candles the demo backtests: three days of BTC/USDT 1m candles on Bybit linear.

The path is a seeded random walk with a slow drift, so the file is the same on every machine.
Run from the repository root: `python examples/make_candles.py` (rewrites examples/btc_usdt_1m.csv).
"""
from __future__ import annotations

import argparse
import csv
import random
from decimal import ROUND_HALF_EVEN, Decimal
from pathlib import Path

TOPIC = "candles-1m-BTC/USDT-bybit_linear|Normalized"
MINUTE_MS = 60_000
FIRST_START_MS = 1_704_067_200_000  # 2024-01-01T00:00:00Z
COLUMNS = ("start", "end", "interval", "open", "high", "low", "close", "volume", "turnover", "confirm")
TICK = Decimal("0.10")   # Bybit's BTCUSDT tick size
QTY = Decimal("0.001")   # and its quantity step


def on_grid(value: float, step: Decimal) -> Decimal:
    return (Decimal(repr(value)) / step).quantize(Decimal(1), rounding=ROUND_HALF_EVEN) * step


def candles(count: int, seed: int, first_price: float) -> list[dict[str, str]]:
    rng = random.Random(seed)
    rows, price = [], first_price
    for index in range(count):
        start = FIRST_START_MS + index * MINUTE_MS
        # Regimes of a few hours with their own drift give the moving averages something to cross on.
        drift = 0.00012 * (1 if (index // 240) % 3 != 1 else -1.6)
        close = price * (1 + drift + rng.gauss(0, 0.0009))
        open_, close_ = on_grid(price, TICK), on_grid(close, TICK)
        high = max(open_, close_) + on_grid(abs(rng.gauss(0, 0.0004)) * close, TICK)
        low = min(open_, close_) - on_grid(abs(rng.gauss(0, 0.0004)) * close, TICK)
        volume = on_grid(rng.uniform(5, 120), QTY)
        rows.append({
            "start": str(start), "end": str(start + MINUTE_MS), "interval": "1m",
            "open": str(open_), "high": str(high), "low": str(low), "close": str(close_),
            "volume": str(volume), "turnover": str((volume * close_).quantize(Decimal("0.0001"))),
            "confirm": "true",
        })
        price = close
    return rows


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=4320, help="number of 1m candles (default: three days)")
    parser.add_argument("--seed", type=int, default=20240101)
    parser.add_argument("--first-price", type=float, default=42_000.0)
    parser.add_argument("--out", type=Path, default=Path(__file__).with_name("btc_usdt_1m.csv"))
    arguments = parser.parse_args()
    with arguments.out.open("w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=COLUMNS, lineterminator="\n")
        writer.writeheader()
        writer.writerows(candles(arguments.count, arguments.seed, arguments.first_price))


if __name__ == "__main__":
    main()
