"""Watches the follower's own account in the README's copy-trading walk-through: the mainnet account of the stored
secret DEMO_FOLLOWER_SECRET_ID, with which the stand-ins' user follows examples/live_strategy.py --live. Prints the
follower's own copy of the strategy's next order as the follower places it and as it cancels it, then ends.

Against the stand-ins of scripts/live_stand_ins.py, which print every variable this needs.
"""
import asyncio
import os
import sys

from kestrelia.models import Environment, Exchange, OrderStatus
from kestrelia.trader import Trader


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
    trader = await Trader.connect(environment("DEMO_FOLLOWER_SECRET_ID"), environment("DEMO_ACCESS_TOKEN"),
                                  Exchange.BybitLinear, Environment.Mainnet, False)
    trader.subscribe_order_update()  # blocks until the account's private stream is open
    copy = None
    while True:
        # An update reaches only the listeners already waiting when it arrives: listen again at once.
        update = await asyncio.wait_for(trader.listen_order_update(), 30)
        if copy is None and update.status == OrderStatus.Created:
            copy = update.client_order_id
        if update.client_order_id == copy:
            print(f"the follower's own order {copy}: {status_text(update.status)}")
            if update.status == OrderStatus.Cancelled:
                return


if __name__ == "__main__":
    asyncio.run(main())
