"""A live run whose order stream goes away while its order rests, for tests/test_live_runtime.py.

Started as `python -m tests.live_outage_child SETTINGS`. The strategy places one limit order (reduce-only when the
setting "reduce" says so) on the first closed candle and prints {"created": <exchange order id>} once the exchange reports it, and {"update": <status>} for each
later update; the test may fill the order meanwhile, then cuts the stream, changes the order on the account and
lets the stream back in. The run ends once the strategy has heard of the order's change (of the status the setting
"until" names, when given), and of its fills, with one JSON line on stdout: the updates, trades and position the
strategy saw.
"""
from __future__ import annotations

import asyncio
import json
from typing import Any

from kestrelia.models import OrderParams, OrderSide, OrderStatus
from kestrelia.runtime import Runtime
from tests.live_child import QuietStrategy, live_config, main, run_until_done

STATUSES = ("Created", "PartiallyFilled", "Filled", "Cancelled", "PartiallyFilledCancelled", "Rejected")


class Strategy(QuietStrategy):
    def __init__(self, until: str | None, reduce: bool = False) -> None:
        self.until = until
        self.reduce = reduce
        self.outcome: dict[str, Any] = {"updates": [], "trades": []}
        self.done = asyncio.Event()
        self.placing = False
        self.changed: Any = None  # the first update after Created

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        if not self.placing:
            self.placing = True
            await trader.order(OrderParams(OrderSide.Buy, 0.02, symbol, limit=29999.9, reduce=self.reduce))

    async def on_order_update(self, trader: Any, update: Any) -> None:
        status = next(name for name in STATUSES if getattr(OrderStatus, name) == update.status)
        self.outcome["updates"].append({"status": status, "filled": update.filled_size, "price": update.price})
        if update.status == OrderStatus.Created:
            print(json.dumps({"created": update.exchange_order_id}), flush=True)
            return
        print(json.dumps({"update": status}), flush=True)
        if self.until is None or status == self.until:
            self.changed = update
            await self._finish_when_told(trader)

    async def on_trade(self, trader: Any, trade: Any) -> None:
        self.outcome["trades"].append({"quantity": trade.quantity, "price": trade.entry_price})
        await self._finish_when_told(trader)

    async def _finish_when_told(self, trader: Any) -> None:
        """Done once the order's change has come and the trades of everything it filled."""
        traded = sum(trade["quantity"] for trade in self.outcome["trades"])
        if self.changed is None or traded < self.changed.filled_size - 1e-12:
            return
        position = await trader.position(self.changed.symbol)
        self.outcome["position"] = [position.long.quantity, position.short.quantity]
        self.outcome["entry_price"] = position.long.avg_price
        self.done.set()


async def run(settings: dict[str, Any]) -> dict[str, Any]:
    strategy = Strategy(settings.get("until"), settings.get("reduce", False))
    try:
        runtime = await Runtime.connect(live_config(settings), strategy)
    except Exception as error:  # the construction's refusal is the outcome
        return {"error": str(error)}
    return await run_until_done(runtime, strategy, settings)


if __name__ == "__main__":
    main(run)
