"""One Live run that serves copy trading, in a process of its own, for tests/test_copy_trade_server.py.

Started as `python -m tests.copy_trade_child SETTINGS` (see tests/live_child.py). The run goes on until the test
ends the process; the test searches its log for the bearer token. With "churn" in the settings, the strategy places
a limit buy far below the market on the first candle of every three and cancels it on the next, printing one JSON
line per candle. With "burst" ({"orders": N, "trigger": PATH}), once the file PATH exists it places N such limits one
after another and then cancels them one after another (unless "cancel" is false), places one more (of 0.02, to be
told from the others) when "mark" is true, and prints one JSON line with the time each half took. With "script"
(a path), the strategy follows the JSON lines the test appends to that file, one candle at a time: {"open": QTY}
places a limit buy of QTY far below the market and {"cancel": QTY} cancels the order placed with that quantity (a
cancel that fails is logged, "cancel of QTY failed: …", and the script goes on).
With "cancel_on_usr1", start() runs as a task that SIGUSR1 cancels. How start() ended is logged last ("start()
ended: ...", logger tests.copy_trade_child).
"""
from __future__ import annotations

import asyncio
import json
import logging
import os
import signal
import time
from typing import Any

from kestrelia.models import OrderSide
from kestrelia.runtime import Runtime
from tests.live_child import QuietStrategy, live_config, main


class Churn(QuietStrategy):
    def __init__(self) -> None:
        self.candles = 0
        self.order_id: str | None = None

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        self.candles += 1
        if self.candles % 3 == 1:
            below = round(float(rows[topic][-1]["close"]) / 2, 1)
            self.order_id = (await trader.open(symbol, OrderSide.Buy, 0.01, limit=below)).client_order_id
        elif self.candles % 3 == 2 and self.order_id is not None:
            await trader.cancel(self.order_id, symbol)
            self.order_id = None
        print(json.dumps({"candle": self.candles}), flush=True)


class Burst(QuietStrategy):
    def __init__(self, orders: int, trigger: str, cancel: bool, mark: bool) -> None:
        self.orders = orders
        self.mark = mark
        self.trigger = trigger
        self.cancel = cancel
        self.started = False

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        if self.started or not os.path.exists(self.trigger):
            return
        self.started = True
        # A task of its own: the candle callback returns at once, as the run's later candles want.
        self.task = asyncio.ensure_future(self.burst(trader, symbol, round(float(rows[topic][-1]["close"]) / 2, 1)))

    async def burst(self, trader: Any, symbol: Any, below: float) -> None:
        began = time.monotonic()
        ids = [(await trader.open(symbol, OrderSide.Buy, 0.01, limit=below)).client_order_id
               for _ in range(self.orders)]
        placed = time.monotonic()
        refused = 0
        for order_id in ids if self.cancel else []:
            try:
                await trader.cancel(order_id, symbol)
            except Exception:  # an order the exchange ended on its side meanwhile
                refused += 1
        if self.mark:
            await trader.open(symbol, OrderSide.Buy, 0.02, limit=below)
        print(json.dumps({"burst": {"orders": self.orders, "placed_s": round(placed - began, 3),
                                    "cancelled_s": round(time.monotonic() - placed, 3),
                                    "cancels_refused": refused}}), flush=True)


class Script(QuietStrategy):
    def __init__(self, path: str) -> None:
        self.path = path
        self.done = 0
        self.orders: dict[float, str] = {}

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        try:
            with open(self.path) as script:
                lines = [json.loads(line) for line in script if line.strip()]
        except FileNotFoundError:
            return
        for step in lines[self.done:]:
            self.done += 1
            if "open" in step:
                below = round(float(rows[topic][-1]["close"]) / 2, 1)
                placed = await trader.open(symbol, OrderSide.Buy, step["open"], limit=below)
                self.orders[step["open"]] = placed.client_order_id
            elif "cancel" in step:
                try:
                    await trader.cancel(self.orders[step["cancel"]], symbol)
                except Exception as error:  # told, and the script goes on with its next step
                    logging.getLogger("tests.copy_trade_child").warning("cancel of %s failed: %s", step["cancel"],
                                                                        error)


async def run(settings: dict[str, Any]) -> None:
    # The quiet strategy trades nothing: the run only has to live while the test talks to its server.
    strategy: QuietStrategy = QuietStrategy()
    if settings.get("churn"):
        strategy = Churn()
    elif "script" in settings:
        strategy = Script(settings["script"])
    elif "burst" in settings:
        burst = settings["burst"]
        strategy = Burst(burst["orders"], burst["trigger"], burst.get("cancel", True), burst.get("mark", False))
    runtime = await Runtime.connect(live_config(settings), strategy)
    print(json.dumps({"connected": True}), flush=True)
    ended = "returned"
    try:
        if settings.get("cancel_on_usr1"):
            started = asyncio.ensure_future(runtime.start())
            asyncio.get_running_loop().add_signal_handler(signal.SIGUSR1, started.cancel)
            await started
        else:
            await runtime.start()
    except Exception as error:
        ended = f"raised {error!r}"
        print(json.dumps({"start_ended": str(error)}), flush=True)
    except BaseException as error:
        ended = f"raised {type(error).__name__}"
        raise
    finally:
        logging.getLogger("tests.copy_trade_child").warning("start() ended: %s", ended)


if __name__ == "__main__":
    main(run)
