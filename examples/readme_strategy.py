"""Buys a one-minute dip of BTC/USDT with a take-profit and a stop-loss: the README's strategy, as a whole file.

Backtests 2024-01-01 to 2024-01-04 against the market-data service that DATASOURCE_RESTFUL_HOST names, with the
data-service keys of DATASOURCE_API_KEY and DATASOURCE_API_SECRET ("demo" and "demo", as the bundled stand-in
expects them by default). The README tells how to start the stand-ins; scripts/demo.sh does it for its own example.
"""
import asyncio
import os
from datetime import datetime, timezone

from kestrelia.models import (
    CopyTradeUpdate,
    Exchange,
    FloatWithTime,
    OpenedTrade,
    OrderSide,
    OrderUpdate,
    RuntimeConfig,
    RuntimeMode,
    Symbol,
)
from kestrelia.runtime import Runtime, StrategyTrader

# The candle topic as you write it: "candles", the interval, BASE/QUOTE and the exchange. The runtime asks the
# market-data service for it as "candles-1m-BTC/USDT-bybit_linear|Normalized".
TOPIC = "candles-1m-BTC/USDT-bybit_linear"


class BuyTheDip:
    """Every callback is a coroutine that gets the StrategyTrader first; define all nine."""

    def __init__(self) -> None:
        self.candles = 0
        self.entries = 0
        self.fills: list[OpenedTrade] = []
        self.realised = 0.0  # profit or loss of the closed round trips, in USDT

    async def on_init(self, trader: StrategyTrader) -> None:
        print(f"backtesting {TOPIC} from {trader.config.start_time:%Y-%m-%d} to {trader.config.end_time:%Y-%m-%d}")

    # rows: topic -> the last `data_count` candles (every one of the run when it is 0), oldest first, each a dict
    # of text values ("start", "open", "high", "low", "close", "volume", ...).
    async def on_candle_closed(self, trader: StrategyTrader, topic: str, symbol: Symbol,
                               rows: dict[str, list[dict[str, str]]]) -> None:
        self.candles += 1
        candles = rows[topic]
        if len(candles) < 2:
            return
        close, previous = float(candles[-1]["close"]), float(candles[-2]["close"])
        if close >= 0.9978 * previous:
            return
        position = await trader.position(symbol)
        if position.long.quantity == 0:
            # A market order; take_profit and stop_loss are prices, not distances.
            await trader.open(symbol, OrderSide.Buy, 0.01, take_profit=round(close * 1.004, 1),
                              stop_loss=round(close * 0.996, 1))
            self.entries += 1

    async def on_trade(self, trader: StrategyTrader, trade: OpenedTrade) -> None:
        self.fills.append(trade)
        if trade.side == OrderSide.Sell:  # the take-profit or the stop-loss of the last entry
            entry = next(fill for fill in reversed(self.fills) if fill.side == OrderSide.Buy)
            self.realised += (trade.entry_price - entry.entry_price) * trade.quantity
        side = "buy " if trade.side == OrderSide.Buy else "sell"
        print(f"{trade.entry_time:%Y-%m-%d %H:%M} {side} {trade.quantity} BTC at {trade.entry_price}")

    async def on_order_update(self, trader: StrategyTrader, update: OrderUpdate) -> None: ...
    async def on_market_update(self, trader: StrategyTrader, equity: FloatWithTime,
                               available_balance: FloatWithTime) -> None: ...
    async def on_active_order_interval(self, trader: StrategyTrader, active_orders: list) -> None: ...
    async def on_datasource_interval(self, trader: StrategyTrader, topic: str,
                                     rows: dict[str, list[dict[str, str]]]) -> None: ...
    async def on_copy_trade_update(self, trader: StrategyTrader, update: CopyTradeUpdate) -> None: ...

    async def on_backtest_complete(self, trader: StrategyTrader) -> None:
        print(f"{self.candles} candles, {self.entries} entries, {len(self.fills)} fills, "
              f"realised {self.realised:+.2f} USDT")


async def main() -> None:
    utc = timezone.utc
    config = RuntimeConfig(
        RuntimeMode.Backtest, Exchange.BybitLinear,
        [],       # data-service topics ("a|b|c" shapes), if any
        [TOPIC],  # candle topics
        False,    # hedge mode
        60,       # minutes between on_active_order_interval calls
        start_time=datetime(2024, 1, 1, tzinfo=utc), end_time=datetime(2024, 1, 4, tzinfo=utc),
        data_count=2, initial_capital=10_000.0,
        api_key=os.environ.get("DATASOURCE_API_KEY", "demo"),
        api_secret=os.environ.get("DATASOURCE_API_SECRET", "demo"),
    )
    runtime = await Runtime.connect(config, BuyTheDip())
    await runtime.start()  # returns when the backtest ends; performance.json is in the working directory


if __name__ == "__main__":
    asyncio.run(main())
