"""One live run in a process of its own, for tests/test_live_runtime.py.

The engine reads KESTRELIA_ENDPOINTS once per process, so each live run gets a fresh interpreter whose environment
points Bybit's hosts at the test's fake. Argument: a JSON object with the run's settings. Logs go to stderr at
debug level (the test searches them for secrets); the outcome is one JSON line on stdout.
"""
from __future__ import annotations

import asyncio
import json
import logging
import os
import sys
from typing import Any

from kestrelia.models import Exchange, OrderSide, OrderStatus, RuntimeConfig, RuntimeMode
from kestrelia.runtime import Runtime


class Strategy:
    """Places one limit order on the first closed candle, cancels it once the exchange reports it, and asks for the
    balance and the position meanwhile."""

    def __init__(self) -> None:
        self.outcome: dict[str, Any] = {"updates": []}
        self.done = asyncio.Event()
        self.placing = False

    async def on_init(self, trader: Any) -> None: ...

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        if self.placing:
            return
        self.placing = True
        placed = await trader.open(symbol, OrderSide.Buy, 0.0123456, limit=29999.99)
        self.outcome["placed"] = {"client_order_id": placed.client_order_id,
                                  "exchange_order_id": placed.exchange_order_id}
        self.outcome["balance"] = await trader.get_current_available_balance(symbol)
        position = await trader.position(symbol)
        self.outcome["position"] = [position.long.quantity, position.short.quantity]
        self._finish_when_complete()

    def _finish_when_complete(self) -> None:
        if "position" in self.outcome and any(u["status"] == "Cancelled" for u in self.outcome["updates"]):
            self.done.set()

    async def on_order_update(self, trader: Any, update: Any) -> None:
        status = next(name for name in ("Created", "Cancelled", "Filled", "Rejected", "PartiallyFilled")
                      if getattr(OrderStatus, name) == update.status)
        self.outcome["updates"].append({"status": status, "client_order_id": update.client_order_id,
                                        "symbol": f"{update.symbol.base}/{update.symbol.quote}",
                                        "size": update.size, "price": update.price})
        if update.status == OrderStatus.Created:
            cancelled = await trader.cancel(update.client_order_id, update.symbol)
            self.outcome["cancelled"] = cancelled.exchange_order_id
        elif update.status == OrderStatus.Cancelled:
            self._finish_when_complete()

    async def on_trade(self, trader: Any, trade: Any) -> None: ...
    async def on_market_update(self, trader: Any, equity: Any, available_balance: Any) -> None: ...
    async def on_active_order_interval(self, trader: Any, active_orders: list) -> None: ...
    async def on_datasource_interval(self, trader: Any, topic: str, rows: Any) -> None: ...
    async def on_copy_trade_update(self, trader: Any, update: Any) -> None: ...
    async def on_backtest_complete(self, trader: Any) -> None: ...


async def run(settings: dict[str, Any]) -> dict[str, Any]:
    options = {key: settings[key] for key in ("exchange_keys", "secret_id", "access_token") if key in settings}
    config = RuntimeConfig(RuntimeMode.Live if settings["mode"] == "Live" else RuntimeMode.LiveTestnet,
                           Exchange.BybitLinear, [], [settings["topic"]], False, 0, data_count=2,
                           api_key=settings["datasource_key"], api_secret=settings["datasource_secret"], **options)
    strategy = Strategy()
    try:
        runtime = await Runtime.connect(config, strategy)
    except Exception as error:  # the construction's refusal is the outcome
        return {"error": str(error)}
    if settings.get("connect_only"):
        return {"connected": True}
    started = asyncio.ensure_future(runtime.start())
    finished = asyncio.ensure_future(strategy.done.wait())
    done, _ = await asyncio.wait({started, finished}, timeout=settings.get("timeout", 60),
                                 return_when=asyncio.FIRST_COMPLETED)
    if started in done:
        strategy.outcome["start_ended"] = repr(started.exception())
    elif finished not in done:
        strategy.outcome["timed_out"] = True
    return strategy.outcome


def main() -> None:
    logging.basicConfig(level=logging.DEBUG, stream=sys.stderr, format="%(levelname)s %(name)s %(message)s")
    loop = asyncio.new_event_loop()
    result = loop.run_until_complete(run(json.loads(sys.argv[1])))
    print(json.dumps(result), flush=True)
    sys.stderr.flush()
    # The run's network tasks are not ended by a live run's own means (only SIGINT ends it): leave at once.
    os._exit(0)


if __name__ == "__main__":
    main()
