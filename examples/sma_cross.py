"""A moving-average crossover strategy on BTC/USDT, backtested through kestrelia's Python API.

Goes long a fixed quantity when the fast average of the closes crosses above the slow one and closes the long when
it crosses back below. `python examples/sma_cross.py --help` lists the settings; scripts/demo.sh runs it against the
bundled sample candles.
"""
from __future__ import annotations

import argparse
import asyncio
import os
from datetime import datetime, timezone
from pathlib import Path

from kestrelia.models import Exchange, OrderSide, OrderStatus, RuntimeConfig, RuntimeMode, Symbol
from kestrelia.runtime import Runtime, StrategyTrader

from performance_summary import summarize

TOPIC = "candles-1m-BTC/USDT-bybit_linear"


class SmaCross:
    """Every callback is a coroutine taking the `StrategyTrader` first; the runtime calls only those it needs."""

    def __init__(self, fast: int, slow: int, quantity: float) -> None:
        if not 0 < fast < slow:
            raise ValueError("need 0 < fast < slow")
        self.fast, self.slow, self.quantity = fast, slow, quantity
        self.candles = 0
        self.held = 0.0  # BTC held at the last close
        # The available balance, what is held at the last close and what resting orders hold back, at the last close.
        self.equity: float | None = None
        # What each resting opening order holds back of the balance (its size left at the price it was placed at),
        # and that price, by client order id: a buy the candle's volume cut short rests for the next candle.
        self.resting: dict[str, float] = {}
        self.placed_at: dict[str, float] = {}
        self.final_balance: float | None = None
        self.symbol: Symbol | None = None

    async def on_init(self, trader: StrategyTrader) -> None:
        config = trader.config
        self.final_balance = config.initial_capital
        print(f"sma_cross: {config.mode} on {config.exchange}, fast={self.fast} slow={self.slow}")

    async def on_candle_closed(self, trader: StrategyTrader, topic: str, symbol: Symbol,
                               rows: dict[str, list[dict[str, str]]]) -> None:
        self.candles += 1
        self.symbol = symbol
        closes = [float(row["close"]) for row in rows.get(topic, [])]
        if len(closes) >= self.slow:
            await self.trade(trader, symbol, sum(closes[-self.fast:]) / self.fast, sum(closes[-self.slow:]) / self.slow)
        # A simulated run sends no market updates: the equity is worked out here, at every close, from what the
        # account holds now (a resting order may have filled since the last order).
        if closes:
            self.held = (await trader.position(symbol)).long.quantity
            self.final_balance = await trader.get_current_available_balance(symbol)
            self.equity = self.final_balance + self.held * closes[-1] + sum(self.resting.values())

    async def trade(self, trader: StrategyTrader, symbol: Symbol, fast: float, slow: float) -> None:
        held = (await trader.position(symbol)).long.quantity
        if fast > slow and held == 0:
            await trader.open(symbol, OrderSide.Buy, self.quantity)
        elif fast < slow and held > 0:
            await trader.close(OrderSide.Buy, held, symbol)

    async def on_order_update(self, trader, update) -> None:
        # An opening order holds its size left at the price it was placed at (its first update's) until it has
        # filled or left; a reduce-only one holds nothing.
        if update.is_reduce_only:
            return
        placed_at = self.placed_at.setdefault(update.client_order_id, update.price)
        if update.status == OrderStatus.Created and update.remain_size > 0:
            self.resting[update.client_order_id] = update.remain_size * placed_at
        else:
            self.resting.pop(update.client_order_id, None)
            self.placed_at.pop(update.client_order_id, None)

    async def on_backtest_complete(self, trader: StrategyTrader) -> None:
        # By now the simulated trader has filed this pass's trades and reset its balance for a next pass, so the
        # balance worth reporting is the one read at the last close.
        print(f"backtest complete after {self.candles} candles")

    # The other callbacks this strategy does not use (a backtest never calls on_market_update).
    async def on_market_update(self, trader, equity, available_balance) -> None: ...
    async def on_trade(self, trader, trade) -> None: ...
    async def on_active_order_interval(self, trader, orders) -> None: ...
    async def on_datasource_interval(self, trader, topic, rows) -> None: ...
    async def on_copy_trade_update(self, trader, update) -> None: ...


def utc(text: str) -> datetime:
    return datetime.fromisoformat(text).replace(tzinfo=timezone.utc)


async def backtest(arguments: argparse.Namespace) -> SmaCross:
    strategy = SmaCross(arguments.fast, arguments.slow, arguments.quantity)
    config = RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear, [], [TOPIC], False, 60,
        start_time=utc(arguments.start), end_time=utc(arguments.end), data_count=arguments.slow,
        initial_capital=arguments.capital,
        api_key=os.environ.get("DATASOURCE_API_KEY", "demo"),
        api_secret=os.environ.get("DATASOURCE_API_SECRET", "demo"),
    )
    runtime = await Runtime.connect(config, strategy)
    await runtime.start()
    return strategy


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--start", default="2024-01-01T00:00:00", help="first candle time, UTC")
    parser.add_argument("--end", default="2024-01-04T00:00:00", help="end of the backtest, UTC")
    parser.add_argument("--fast", type=int, default=20)
    parser.add_argument("--slow", type=int, default=60)
    parser.add_argument("--quantity", type=float, default=0.01, help="BTC per entry")
    parser.add_argument("--capital", type=float, default=10_000.0, help="initial capital in USDT")
    arguments = parser.parse_args()
    strategy = asyncio.run(backtest(arguments))
    print(f"candles seen: {strategy.candles}")
    print(summarize(Path("performance.json"), final_balance=strategy.final_balance, equity=strategy.equity))


if __name__ == "__main__":
    main()
