"""What the child processes of the live-run tests share: a strategy whose callbacks do nothing, the run's
configuration from the settings the test passed, and the process's start and end.

The engine reads KESTRELIA_ENDPOINTS once per process, so each live run gets a fresh interpreter whose environment
points Bybit's hosts at the test's fakes. Argument: a JSON object with the run's settings. Logs go to stderr at
debug level (the tests search them for secrets); an outcome, when the run has one, is one JSON line on stdout.
"""
from __future__ import annotations

import asyncio
import json
import logging
import os
import signal
import sys
from typing import Any, Awaitable, Callable

from kestrelia.models import Exchange, RuntimeConfig, RuntimeMode

CREDENTIAL_SETTINGS = ("exchange_keys", "secret_id", "access_token")


class QuietStrategy:
    """Every callback a runtime calls, each doing nothing; a child's strategy overrides those it needs."""

    async def on_init(self, trader: Any) -> None: ...
    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None: ...
    async def on_order_update(self, trader: Any, update: Any) -> None: ...
    async def on_trade(self, trader: Any, trade: Any) -> None: ...
    async def on_market_update(self, trader: Any, equity: Any, available_balance: Any) -> None: ...
    async def on_active_order_interval(self, trader: Any, active_orders: list) -> None: ...
    async def on_datasource_interval(self, trader: Any, topic: str, rows: Any) -> None: ...
    async def on_copy_trade_update(self, trader: Any, update: Any) -> None: ...
    async def on_backtest_complete(self, trader: Any) -> None: ...


def live_config(settings: dict[str, Any]) -> RuntimeConfig:
    """A Live run (LiveTestnet when "mode" says so) of Bybit linear on `settings["topic"]`, with the market-data
    keys and whichever exchange credential the settings carry."""
    mode = RuntimeMode.LiveTestnet if settings.get("mode") == "LiveTestnet" else RuntimeMode.Live
    credential = {key: settings[key] for key in CREDENTIAL_SETTINGS if key in settings}
    return RuntimeConfig(mode, Exchange.BybitLinear, [], [settings["topic"]], False, 0, data_count=2,
                         api_key=settings["datasource_key"], api_secret=settings["datasource_secret"], **credential)


async def run_until_done(runtime: Any, strategy: Any, settings: dict[str, Any]) -> dict[str, Any]:
    """Runs `runtime` until `strategy.done` is set, its start ends or the settings' "timeout" (60 s) passes, and
    returns `strategy.outcome` with "start_ended" or "timed_out" where the run did not end by the strategy."""
    started = asyncio.ensure_future(runtime.start())
    finished = asyncio.ensure_future(strategy.done.wait())
    done, _ = await asyncio.wait({started, finished}, timeout=settings.get("timeout", 60),
                                 return_when=asyncio.FIRST_COMPLETED)
    if started in done:
        strategy.outcome["start_ended"] = repr(started.exception())
    elif finished not in done:
        strategy.outcome["timed_out"] = True
    return strategy.outcome


def main(run: Callable[[dict[str, Any]], Awaitable[dict[str, Any] | None]]) -> None:
    """Runs `run` on the settings of the command line and prints its outcome, if any. With the setting
    "asyncio_run", under `asyncio.run` as the README's programs are, where Ctrl-C ends `await runtime.start()` once
    the run has stopped; otherwise on a loop of its own, where Ctrl-C raises KeyboardInterrupt at once."""
    logging.basicConfig(level=logging.DEBUG, stream=sys.stderr, format="%(levelname)s %(name)s %(message)s")
    settings = json.loads(sys.argv[1])
    # With "sigint": "default", as a program run at a terminal, which hears Ctrl-C (examples/live_strategy.py puts
    # that handler in place itself); with "ignored", as a job a script started with "&". Otherwise as the test was.
    if settings.get("sigint") == "default":
        signal.signal(signal.SIGINT, signal.default_int_handler)
    elif settings.get("sigint") == "ignored":
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    if settings.get("asyncio_run"):
        outcome = asyncio.run(run(settings))
    else:
        outcome = asyncio.new_event_loop().run_until_complete(run(settings))
    if outcome is not None:
        print(json.dumps(outcome), flush=True)
    sys.stderr.flush()
    # The run's network tasks are not ended by a live run's own means (only SIGINT ends it): leave at once.
    os._exit(0)
