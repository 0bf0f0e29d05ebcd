"""One Live run that serves copy trading, in a process of its own, for tests/test_copy_trade_server.py.

The engine reads KESTRELIA_ENDPOINTS once per process, so the run gets a fresh interpreter whose environment points
Bybit's hosts at the test's fake. Argument: a JSON object with the run's settings. Logs go to stderr at debug level
(the test searches them for the bearer token). The run goes on until the test ends the process.
"""
from __future__ import annotations

import asyncio
import json
import logging
import os
import sys
from typing import Any

from kestrelia.models import Exchange, RuntimeConfig, RuntimeMode
from kestrelia.runtime import Runtime


class Strategy:
    """Trades nothing: the run only has to live while the test talks to its server."""

    async def on_init(self, trader: Any) -> None: ...
    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None: ...
    async def on_order_update(self, trader: Any, update: Any) -> None: ...
    async def on_trade(self, trader: Any, trade: Any) -> None: ...
    async def on_market_update(self, trader: Any, equity: Any, available_balance: Any) -> None: ...
    async def on_active_order_interval(self, trader: Any, active_orders: list) -> None: ...
    async def on_datasource_interval(self, trader: Any, topic: str, rows: Any) -> None: ...
    async def on_copy_trade_update(self, trader: Any, update: Any) -> None: ...
    async def on_backtest_complete(self, trader: Any) -> None: ...


async def run(spec: dict[str, Any]) -> None:
    config = RuntimeConfig(RuntimeMode.Live, Exchange.BybitLinear, [], [spec["topic"]], False, 0, data_count=2,
                           api_key=spec["datasource_key"], api_secret=spec["datasource_secret"],
                           exchange_keys=spec["exchange_keys"])
    runtime = await Runtime.connect(config, Strategy())
    print(json.dumps({"connected": True}), flush=True)
    try:
        await runtime.start()
    except Exception as error:
        print(json.dumps({"start_ended": str(error)}), flush=True)


def main() -> None:
    logging.basicConfig(level=logging.DEBUG, stream=sys.stderr, format="%(levelname)s %(name)s %(message)s")
    asyncio.new_event_loop().run_until_complete(run(json.loads(sys.argv[1])))
    sys.stderr.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
