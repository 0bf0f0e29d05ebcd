"""One Live run that serves copy trading, in a process of its own, for tests/test_copy_trade_server.py.

Started as `python -m tests.copy_trade_child SETTINGS` (see tests/live_child.py). The run goes on until the test
ends the process; the test searches its log for the bearer token. With "churn" in the settings, the strategy places
a limit buy far below the market on the first candle of every three and cancels it on the next, printing one JSON
line per candle.
"""
from __future__ import annotations

import json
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


async def run(settings: dict[str, Any]) -> None:
    # The quiet strategy trades nothing: the run only has to live while the test talks to its server.
    strategy = Churn() if settings.get("churn") else QuietStrategy()
    runtime = await Runtime.connect(live_config(settings), strategy)
    print(json.dumps({"connected": True}), flush=True)
    try:
        await runtime.start()
    except Exception as error:
        print(json.dumps({"start_ended": str(error)}), flush=True)


if __name__ == "__main__":
    main(run)
