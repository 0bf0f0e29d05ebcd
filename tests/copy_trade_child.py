"""One Live run that serves copy trading, in a process of its own, for tests/test_copy_trade_server.py.

Started as `python -m tests.copy_trade_child SETTINGS` (see tests/live_child.py). The run goes on until the test
ends the process; the test searches its log for the bearer token. With "churn" in the settings, the strategy places
a limit buy far below the market on the first candle of every three and cancels it on the next, printing one JSON
line per candle. With "burst" ({"orders": N, "trigger": PATH}), once the file PATH exists it places N such limits one
after another and then cancels them one after another (unless "cancel" is false), places one more (of 0.02, to be
told from the others) when "mark" is true, and prints one JSON line with the time each half took; a placement or
cancel the exchange refuses plainly (its outage) is tried again for up to "retry_s" seconds (60), and a burst that
fails for good stops the run and ends the process with status 1, its failure on stdout ({"burst_failed": …}) and in
the log ("The strategy ends the run: …"). With "script"
(a path), the strategy follows the JSON lines the test appends to that file, one candle at a time: {"open": QTY}
places a limit buy of QTY far below the market and {"cancel": QTY} cancels the order placed with that quantity (a
cancel that fails is logged, "cancel of QTY failed: …", and the script goes on); each follower's trade the run tells
it of is logged, "copy trade of USER: QTY".
With "cancel_on_usr1", start() runs as a task that SIGUSR1 cancels. How start() ended is logged last ("start()
ended: ...", logger tests.copy_trade_child).
"""
from __future__ import annotations

import asyncio
import json
import logging
import os
import signal
import sys
import time
from typing import Any, Awaitable, Callable

from kestrelia.models import OrderSide
from kestrelia.runtime import Runtime
from kestrelia.trader import OutcomeUnknownError
from tests.live_child import QuietStrategy, live_config, main

# Bybit's refusal of a cancel whose order is not open (ended meanwhile): an answer, not an outage.
ORDER_NOT_FOUND = "110001"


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
    """Places its limits as a strategy that means to hold them would: a placement or a cancel the exchange refuses
    plainly (a 503 while it is down, say) is tried again after 0.5, 1, 2 … seconds, at most 5 apart, for up to
    `retry_s` seconds; one whose outcome is unknown is never sent again. A burst that fails for good sets `failed`,
    which ends the run (see `run`)."""

    def __init__(self, orders: int, trigger: str, cancel: bool, mark: bool, retry_s: float) -> None:
        self.orders = orders
        self.mark = mark
        self.trigger = trigger
        self.cancel = cancel
        self.retry_s = retry_s
        self.started = False
        self.retries = 0
        self.failed: asyncio.Future[str] = asyncio.get_running_loop().create_future()

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        if self.started or not os.path.exists(self.trigger):
            return
        self.started = True
        # A task of its own: the candle callback returns at once, as the run's later candles want. Its end is
        # watched, so that a burst that fails ends the run instead of leaving it waiting for what never comes.
        self.task = asyncio.ensure_future(self.burst(trader, symbol, round(float(rows[topic][-1]["close"]) / 2, 1)))
        self.task.add_done_callback(self.ended)

    def ended(self, task: asyncio.Future[None]) -> None:
        if self.failed.done():
            return
        if task.cancelled():
            self.failed.set_result("the burst was cancelled")
        elif task.exception() is not None:
            self.failed.set_result(f"the burst failed: {task.exception()}")

    async def tried(self, what: str, call: Callable[[], Awaitable[Any]]) -> Any:
        """`call()`, tried again while the exchange refuses it plainly, for up to `retry_s` seconds; an answer that
        the order is not there (one the exchange ended meanwhile) is final."""
        deadline = time.monotonic() + self.retry_s
        pause = 0.5
        while True:
            try:
                return await call()
            except OutcomeUnknownError:
                raise  # the exchange may have taken it: never sent again
            except Exception as error:
                if ORDER_NOT_FOUND in str(error):
                    raise
                if time.monotonic() + pause > deadline:
                    raise RuntimeError(f"{what} refused for {self.retry_s:g}s: {error}") from error
                self.retries += 1
                logging.getLogger("tests.copy_trade_child").warning("%s refused, tried again in %gs: %s", what,
                                                                    pause, error)
            await asyncio.sleep(pause)  # the back-off before the next try
            pause = min(pause * 2, 5.0)

    async def burst(self, trader: Any, symbol: Any, below: float) -> None:
        began = time.monotonic()
        ids = []
        for n in range(self.orders):
            placed = await self.tried(f"placement {n + 1} of {self.orders}",
                                      lambda: trader.open(symbol, OrderSide.Buy, 0.01, limit=below))
            ids.append(placed.client_order_id)
        placed_at = time.monotonic()
        refused = 0
        for n, order_id in enumerate(ids if self.cancel else []):
            try:
                await self.tried(f"cancel {n + 1} of {self.orders}", lambda: trader.cancel(order_id, symbol))
            except OutcomeUnknownError:
                refused += 1  # the cancel's answer was lost: the order is left as the exchange has it
            except Exception as error:
                if ORDER_NOT_FOUND not in str(error):
                    raise
                refused += 1  # an order the exchange ended on its side meanwhile
        if self.mark:
            await self.tried("the last placement", lambda: trader.open(symbol, OrderSide.Buy, 0.02, limit=below))
        print(json.dumps({"burst": {"orders": self.orders, "placed_s": round(placed_at - began, 3),
                                    "cancelled_s": round(time.monotonic() - placed_at, 3),
                                    "cancels_refused": refused, "retries": self.retries}}), flush=True)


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

    async def on_copy_trade_update(self, trader: Any, update: Any) -> None:
        if update.trade_update is not None:
            logging.getLogger("tests.copy_trade_child").info("copy trade of %s: %g", update.user_id,
                                                             update.trade_update.quantity)


async def until_the_burst_fails(runtime: Runtime, strategy: Burst) -> str | None:
    """Runs `runtime` until its start ends, or until the strategy's burst fails: then the run is stopped (as its
    caller cancels it), the failure told in the log and on stdout, and returned."""
    started = asyncio.ensure_future(runtime.start())
    await asyncio.wait({started, strategy.failed}, return_when=asyncio.FIRST_COMPLETED)
    if not strategy.failed.done():
        await started
        return None
    failure = strategy.failed.result()
    logging.getLogger("tests.copy_trade_child").error("The strategy ends the run: %s", failure)
    print(json.dumps({"burst_failed": failure}), flush=True)
    started.cancel()
    await asyncio.wait({started}, timeout=30)  # the stop takes its followers' last tries with it, bounded
    return failure


async def run(settings: dict[str, Any]) -> None:
    # The quiet strategy trades nothing: the run only has to live while the test talks to its server.
    strategy: QuietStrategy = QuietStrategy()
    if settings.get("churn"):
        strategy = Churn()
    elif "script" in settings:
        strategy = Script(settings["script"])
    elif "burst" in settings:
        burst = settings["burst"]
        strategy = Burst(burst["orders"], burst["trigger"], burst.get("cancel", True), burst.get("mark", False),
                         burst.get("retry_s", 60.0))
    runtime = await Runtime.connect(live_config(settings), strategy)
    print(json.dumps({"connected": True}), flush=True)
    ended = "returned"
    failure = None
    try:
        if settings.get("cancel_on_usr1"):
            started = asyncio.ensure_future(runtime.start())
            asyncio.get_running_loop().add_signal_handler(signal.SIGUSR1, started.cancel)
            await started
        elif isinstance(strategy, Burst):
            failure = await until_the_burst_fails(runtime, strategy)
            ended = "returned" if failure is None else f"stopped, the strategy having failed: {failure}"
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
    if failure is not None:
        sys.stderr.flush()
        os._exit(1)  # a strategy that failed fails its process, leaving the run's network threads behind at once


if __name__ == "__main__":
    main(run)
