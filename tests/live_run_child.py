"""One live run in a process of its own, for tests/test_live_runtime.py.

Started as `python -m tests.live_run_child SETTINGS` (see tests/live_child.py); the outcome is one JSON line on
stdout.
"""
from __future__ import annotations

import asyncio
from typing import Any

from kestrelia.models import Direction, OrderParams, OrderSide, OrderStatus, StopParams
from kestrelia.runtime import Runtime
from tests.live_child import QuietStrategy, live_config, main, run_until_done


def refused_prices(trader: Any, symbol: Any) -> list[Any]:
    """Orders whose prices or quantities are none, and a close with nothing to close, each to be refused before
    anything reaches the exchange."""
    nan, inf = float("nan"), float("inf")
    return [
        trader.open(symbol, OrderSide.Buy, 0.01, limit=nan),
        trader.open(symbol, OrderSide.Buy, 0.01, limit=-29999.99),
        trader.open(symbol, OrderSide.Buy, 0.01, limit=0.0),
        trader.open(symbol, OrderSide.Buy, 0.01, limit=29999.99, take_profit=inf),
        trader.open(symbol, OrderSide.Buy, 0.01, stop_loss=-1.0),
        trader.order(OrderParams(OrderSide.Buy, 0.01, symbol, stop=StopParams(nan, Direction.Up))),
        trader.order(OrderParams(OrderSide.Buy, 0.01, symbol, market_price=nan)),
        trader.order(OrderParams(OrderSide.Buy, 0.01, symbol, limit=29999.99, market_price=-1.0)),
        trader.open(symbol, OrderSide.Buy, nan, limit=29999.99),
        trader.close(OrderSide.Buy, 0.01, symbol),
    ]


class Strategy(QuietStrategy):
    """Has orders with impossible prices refused, then places one limit order on the first closed candle, cancels it
    once the exchange reports it, and asks for the balance and the position meanwhile."""

    def __init__(self) -> None:
        self.outcome: dict[str, Any] = {"updates": []}
        self.done = asyncio.Event()
        self.placing = False

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        if self.placing:
            return
        self.placing = True
        self.outcome["refused"] = []
        for attempt in refused_prices(trader, symbol):
            try:
                await attempt
                self.outcome["refused"].append(None)
            except Exception as error:  # the refusal's text is the outcome
                self.outcome["refused"].append(str(error))
        # A price hint of the simulated trader is no field of the exchange's: it is never sent.
        placed = await trader.order(OrderParams(OrderSide.Buy, 0.0123456, symbol, limit=29999.99, market_price=1e300))
        self.outcome["placed"] = {"client_order_id": placed.client_order_id,
                                  "exchange_order_id": placed.exchange_order_id}
        try:
            self.outcome["balance"] = await trader.get_current_available_balance(symbol)
            position = await trader.position(symbol)
            self.outcome["position"] = [position.long.quantity, position.short.quantity]
        except Exception as error:  # queued behind a cancel the exchange holds past the call's limit, say
            self.outcome["position"] = ["failed", str(error)]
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
            try:
                cancelled = await trader.cancel(update.client_order_id, update.symbol)
            except Exception as error:  # the failure, by its kind and its text, is the outcome
                self.outcome["cancel_failed"] = [type(error).__name__, str(error)]
                return
            self.outcome["cancelled"] = cancelled.exchange_order_id
        elif update.status == OrderStatus.Cancelled:
            self._finish_when_complete()


async def run(settings: dict[str, Any]) -> dict[str, Any]:
    config = live_config(settings)
    strategy = Strategy()
    try:
        runtime = await Runtime.connect(config, strategy)
    except Exception as error:  # the construction's refusal is the outcome
        return {"error": str(error)}
    if settings.get("connect_only"):
        return {"connected": True}
    return await run_until_done(runtime, strategy, settings)


if __name__ == "__main__":
    main(run)
