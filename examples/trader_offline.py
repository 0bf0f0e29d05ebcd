"""Trades an account directly with kestrelia.trader.Trader: listens for order updates first, places a limit order
far below the market, waits for the exchange's report of it, then cancels it.

Against the stand-ins of scripts/live_stand_ins.py, which print every variable this needs: MANAGEMENT_API_URL
and KESTRELIA_ENDPOINTS, and the stored secret's id and the user's token as DEMO_SECRET_ID and DEMO_ACCESS_TOKEN.
"""
import asyncio
import os
import sys

from kestrelia.models import Environment, Exchange, OrderSide, OrderStatus, OrderType, Symbol, TimeInForce
from kestrelia.trader import Trader

BTC = Symbol("BTC", "USDT")


def status_text(status: OrderStatus) -> str:
    """An order status as a user reads it ("created"): str() gives its JSON form, with the quotes."""
    return str(status).strip('"')


def environment(name: str) -> str:
    """A variable the stand-ins' lines set; without it the program ends saying so rather than with a KeyError."""
    value = os.environ.get(name)
    if value is None:
        sys.exit(f"{name} is not set: start scripts/live_stand_ins.py from the repository root and load the lines "
                 "it prints (set -a; . build/stand-ins/live.env; set +a), as the README shows")
    return value


async def main() -> None:
    trader = await Trader.connect(environment("DEMO_SECRET_ID"), environment("DEMO_ACCESS_TOKEN"),
                                  Exchange.BybitLinear, Environment.Testnet, False)
    trader.subscribe_order_update()  # blocks until the account's private stream is open

    # An update reaches only the listeners already waiting when it arrives: listen first, then act.
    created = trader.listen_order_update()
    placed = await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 20000.0,
                                      False, False, False, client_order_id="readme-1")
    update = await asyncio.wait_for(created, 10)
    print(f"placed {update.client_order_id}: {status_text(update.status)}")

    cancelled = trader.listen_order_update()
    await trader.cancel_order(BTC, exchange_order_id=placed.exchange_order_id)
    print(f"cancelled {placed.exchange_order_id}: {status_text((await asyncio.wait_for(cancelled, 10)).status)}")
    print(f"open orders left: {len(await trader.get_open_orders(BTC))}")


if __name__ == "__main__":
    asyncio.run(main())
