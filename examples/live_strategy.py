"""Runs a strategy on live candles: LiveTestnet by default, trading the account of the key file DEMO_EXCHANGE_KEYS
on the exchange's testnet, or Paper with --paper, trading the simulated account. On the first closed candle it
places a limit buy far below the market, on the third it cancels it, and then the program stops the run.

With --live it is a Live run on the mainnet account of the stored secret DEMO_SECRET_ID (fetched with
DEMO_ACCESS_TOKEN), which also serves copy trading: that run goes on until Ctrl-C (SIGINT), so followers can join.

Against the stand-ins of scripts/live_stand_ins.py, which print every variable this needs (the market-data
service's address and keys, KESTRELIA_ENDPOINTS, DEMO_EXCHANGE_KEYS, the management service and the sign-in of
the copy-trading server).
"""
import asyncio
import logging
import os
import sys

from kestrelia.models import Exchange, OrderSide, OrderStatus, RuntimeConfig, RuntimeMode
from kestrelia.runtime import Runtime, StrategyTrader

TOPIC = "candles-1m-BTC/USDT-bybit_linear"


def status_text(status: OrderStatus) -> str:
    """An order status as a user reads it ("created"): str() gives its JSON form, with the quotes."""
    return str(status).strip('"')


class OneOrder:
    def __init__(self, stop: bool = True) -> None:
        self.candles = 0
        self.order_id: str | None = None
        self.stop = stop
        self.done = asyncio.Event()

    async def on_candle_closed(self, trader: StrategyTrader, topic, symbol, rows) -> None:
        self.candles += 1
        if self.candles == 1:
            # Half the last close: a buy limit above the market would fill at once, as on an exchange.
            below = round(float(rows[topic][-1]["close"]) / 2, 1)
            placed = await trader.open(symbol, OrderSide.Buy, 0.01, limit=below)
            self.order_id = placed.client_order_id
            print(f"candle {self.candles}: placed {self.order_id}")
        elif self.candles == 3:
            await trader.cancel(self.order_id, symbol)
            print(f"candle {self.candles}: cancelled {self.order_id}")
            if self.stop:
                self.done.set()

    async def on_order_update(self, trader, update) -> None:
        print(f"order update: {update.client_order_id} {status_text(update.status)}")

    async def on_init(self, trader) -> None: ...
    async def on_trade(self, trader, trade) -> None: ...
    async def on_market_update(self, trader, equity, available_balance) -> None: ...
    async def on_active_order_interval(self, trader, active_orders) -> None: ...
    async def on_datasource_interval(self, trader, topic, rows) -> None: ...
    async def on_copy_trade_update(self, trader, update) -> None: ...
    async def on_backtest_complete(self, trader) -> None: ...


def live_config() -> RuntimeConfig:
    """A Live run on the account of the stored secret, which serves copy trading."""
    return RuntimeConfig(
        RuntimeMode.Live, Exchange.BybitLinear, [], [TOPIC], False, 60, data_count=2,
        api_key=os.environ.get("DATASOURCE_API_KEY", "demo"),
        api_secret=os.environ.get("DATASOURCE_API_SECRET", "demo"),
        secret_id=os.environ["DEMO_SECRET_ID"], access_token=os.environ["DEMO_ACCESS_TOKEN"],
    )


async def main(paper: bool, live: bool) -> None:
    if live:
        config = live_config()
    else:
        config = RuntimeConfig(
            RuntimeMode.LiveTestnet, Exchange.BybitLinear, [], [TOPIC], False, 60, data_count=2,
            api_key=os.environ.get("DATASOURCE_API_KEY", "demo"),
            api_secret=os.environ.get("DATASOURCE_API_SECRET", "demo"),
            exchange_keys=os.environ["DEMO_EXCHANGE_KEYS"],
        )
    if paper:
        config.mode = RuntimeMode.Paper  # the constructor refuses Paper; the setter takes it
    strategy = OneOrder(stop=not live)
    runtime = await Runtime.connect(config, strategy)
    if live:
        print("serving copy trading until Ctrl-C", flush=True)
    # A live or paper run goes on until it is stopped: by Ctrl-C (SIGINT), which ends start(), or by cancelling
    # start()'s awaitable once the strategy is done.
    run = asyncio.ensure_future(runtime.start())
    done = asyncio.ensure_future(strategy.done.wait())
    await asyncio.wait([run, done], return_when=asyncio.FIRST_COMPLETED)
    done.cancel()
    run.cancel()
    try:
        await run  # raises what ended the run, if it failed
    except asyncio.CancelledError:
        pass
    print(f"stopped after {strategy.candles} candles")


if __name__ == "__main__":
    # The engine's warnings and errors beside the example's own lines, each with its level and logger.
    logging.basicConfig(stream=sys.stdout, level=logging.WARNING, format="%(levelname)s %(name)s: %(message)s")
    try:
        asyncio.run(main("--paper" in sys.argv[1:], "--live" in sys.argv[1:]))
    except KeyboardInterrupt:
        print("stopped by Ctrl-C")
