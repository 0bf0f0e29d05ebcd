"""Runs a strategy on live candles: LiveTestnet by default, trading the account of the key file DEMO_EXCHANGE_KEYS
on the exchange's testnet, or Paper with --paper, trading the simulated account (no key file: the market-data
service is all it needs). On the first closed candle it
places a limit buy far below the market, on the third it cancels it, and then the program stops the run.

With --live it is a Live run on the mainnet account of the stored secret DEMO_SECRET_ID (fetched with
DEMO_ACCESS_TOKEN), which also serves copy trading: that run trades on, an order placed and cancelled every three
candles, until Ctrl-C (SIGINT), so followers can join and copy it.

Against the stand-ins of scripts/live_stand_ins.py, which print every variable this needs (the market-data
service's address and keys, KESTRELIA_ENDPOINTS, DEMO_EXCHANGE_KEYS, the management service and the sign-in of
the copy-trading server).
"""
import signal

# A Ctrl-C (SIGINT) while Python imports the modules below is held and acted on once they are in, so that no
# import is cut in half; run_until_ctrl_c below then puts Python's own handler in place. A job that a script starts
# with "&" inherits SIGINT ignored, so Python would not hear it at all before the engine takes SIGINT over.
_early_interrupts: list[int] = []
if __name__ == "__main__":
    signal.signal(signal.SIGINT, lambda signum, frame: _early_interrupts.append(signum))

import asyncio  # noqa: E402
import contextlib  # noqa: E402
import inspect  # noqa: E402
import logging  # noqa: E402
import os  # noqa: E402
import sys  # noqa: E402
from collections.abc import Coroutine  # noqa: E402
from typing import Any  # noqa: E402

from kestrelia.models import Exchange, OrderSide, OrderStatus, RuntimeConfig, RuntimeMode  # noqa: E402
from kestrelia.runtime import Runtime, StrategyTrader  # noqa: E402

TOPIC = "candles-1m-BTC/USDT-bybit_linear"


def candles_text(count: int) -> str:
    return f"{count} candle" if count == 1 else f"{count} candles"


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
        # A run that stops does so after its one order; one that goes on places and cancels one every three candles.
        step = self.candles if self.stop else (self.candles - 1) % 3 + 1
        if step == 1:
            # Half the last close: a buy limit above the market would fill at once, as on an exchange.
            below = round(float(rows[topic][-1]["close"]) / 2, 1)
            placed = await trader.open(symbol, OrderSide.Buy, 0.01, limit=below)
            self.order_id = placed.client_order_id
            print(f"candle {self.candles}: placed {self.order_id}")
        elif step == 3:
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


def environment(name: str) -> str:
    """A variable the stand-ins' lines set; without it the program ends saying so rather than with a KeyError."""
    value = os.environ.get(name)
    if value is None:
        sys.exit(f"{name} is not set: start scripts/live_stand_ins.py from the repository root and load the lines "
                 "it prints (set -a; . build/stand-ins/live.env; set +a), as the README shows")
    return value


def live_config() -> RuntimeConfig:
    """A Live run on the account of the stored secret, which serves copy trading."""
    return RuntimeConfig(
        RuntimeMode.Live, Exchange.BybitLinear, [], [TOPIC], False, 60, data_count=2,
        api_key=os.environ.get("DATASOURCE_API_KEY", "demo"),
        api_secret=os.environ.get("DATASOURCE_API_SECRET", "demo"),
        secret_id=environment("DEMO_SECRET_ID"), access_token=environment("DEMO_ACCESS_TOKEN"),
    )


async def main(strategy: "OneOrder", paper: bool, live: bool) -> None:
    if live:
        config = live_config()
    else:
        # A Paper run trades the simulated account and reads no exchange key: the market-data service is all it
        # needs from outside, so its key is what it asks for.
        config = RuntimeConfig(
            RuntimeMode.LiveTestnet, Exchange.BybitLinear, [], [TOPIC], False, 60, data_count=2,
            api_key=environment("DATASOURCE_API_KEY") if paper else os.environ.get("DATASOURCE_API_KEY", "demo"),
            api_secret=os.environ.get("DATASOURCE_API_SECRET", "demo"),
            exchange_keys=None if paper else environment("DEMO_EXCHANGE_KEYS"),
        )
    if paper:
        config.mode = RuntimeMode.Paper  # the constructor refuses Paper; the setter takes it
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
        # Not cancelled: it had returned by itself, which a live run's start() does only once Ctrl-C, the run's
        # alone, stopped it.
        by_ctrl_c = True
    except asyncio.CancelledError:
        by_ctrl_c = False
    print(f"stopped by Ctrl-C after {candles_text(strategy.candles)}" if by_ctrl_c
          else f"stopped after {candles_text(strategy.candles)}")


def run_until_ctrl_c(work: Coroutine[Any, Any, None]) -> bool:
    """Runs `work` as asyncio.run does; True when Ctrl-C stopped it. The loop is made, and `work`, while a Ctrl-C is
    still held: a KeyboardInterrupt raised in the middle of asyncio's own set-up would leave it half made."""
    # Python 3.10 has no Runner: its asyncio.run makes the loop after Ctrl-C raises, as before.
    with asyncio.Runner() if sys.version_info >= (3, 11) else contextlib.nullcontext() as runner:
        # From here on a Ctrl-C raises KeyboardInterrupt (and asyncio cancels the run's tasks), as at a terminal.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        try:
            if _early_interrupts:
                raise KeyboardInterrupt
            runner.run(work) if runner is not None else asyncio.run(work)
        except KeyboardInterrupt:
            if inspect.getcoroutinestate(work) == inspect.CORO_CREATED:
                work.close()  # interrupted before it began: nothing of it ran
            return True
    return False


if __name__ == "__main__":
    live = "--live" in sys.argv[1:]
    strategy = OneOrder(stop=not live)
    # The engine's warnings and errors beside the example's own lines, each with its level and logger.
    logging.basicConfig(stream=sys.stdout, level=logging.WARNING, format="%(levelname)s %(name)s: %(message)s")
    if run_until_ctrl_c(main(strategy, "--paper" in sys.argv[1:], live)):
        print(f"stopped by Ctrl-C after {candles_text(strategy.candles)}")
