"""A program that serves gRPC before it imports kestrelia, for tests/test_import_beside_grpc.py. Started as
`python -m tests.grpc_first_child SETTINGS` (a JSON object: the Bybit key the management service holds as a
stored secret, "api_key" and "api_secret"; Bybit's address comes from KESTRELIA_ENDPOINTS). It serves the
management service's stand-in (tests/fakes/management_service.py: grpcio serving the messages that grpc_tools,
loaded in this process, compiles from the service's schema), with its logging set up and `ssl` imported as a
trading program has them, and only then imports kestrelia: it connects a Trader
with the secret its own service holds, lists the account's open orders and builds a few models. Prints, as the
last JSON line, the orders, the authorization each management call carried and the models' texts."""
from __future__ import annotations

import asyncio
import json
import logging
import ssl  # noqa: F401 - as a program that reaches anything over HTTPS has, before it serves
import sys
from typing import Any

from tests.fakes.management_service import FakeManagement, exchange_secret

TOKEN = "served-first-token-41c2"
SECRET_ID = "secret-served-first"


async def trade_through(service: FakeManagement) -> dict[str, Any]:
    from kestrelia.models import Environment, Exchange, Symbol
    from kestrelia.trader import Trader

    trader = await Trader.connect(SECRET_ID, TOKEN, Exchange.BybitLinear, Environment.Testnet, False,
                                  api_url=service.address)
    orders = await trader.get_open_orders(Symbol("BTC", "USDT"))
    return {"orders": [str(order) for order in orders], "calls": list(service.calls),
            "models": [str(Symbol("ETH", "USDT")), str(Exchange.BybitLinear)]}


def main(settings: dict[str, Any]) -> dict[str, Any]:
    stored = exchange_secret(SECRET_ID, {"exchange": "bybit_linear", "api_key": settings["api_key"],
                                         "api_secret": settings["api_secret"], "environment": "testnet"})
    with FakeManagement(TOKEN, [stored]) as service:
        assert "kestrelia" not in sys.modules
        return asyncio.run(trade_through(service))


if __name__ == "__main__":
    logging.basicConfig(level=logging.INFO, stream=sys.stderr, format="%(levelname)s %(name)s %(message)s")
    print(json.dumps(main(json.loads(sys.argv[1]))), flush=True)
