"""A Live run of the README's example strategy against the stand-ins whose candle callback keeps an order request
in flight (it places and cancels orders until it is stopped), for Ctrl-C in the foreground: Python's own SIGINT
handler is in place, and asyncio cancels every task, the callback's included, while the engine stops the run.
Prints "busy" once the first order is placed, and "stopped by Ctrl-C" on the line after start(); how the process
ends is the test's subject."""
import asyncio
import logging
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))

from live_strategy import OneOrder, live_config  # noqa: E402

from kestrelia.models import OrderSide  # noqa: E402
from kestrelia.runtime import Runtime  # noqa: E402


class Busy(OneOrder):
    async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
        below = round(float(rows[topic][-1]["close"]) / 2, 1)
        while True:
            placed = await trader.open(symbol, OrderSide.Buy, 0.01, limit=below)
            if not self.candles:
                self.candles = 1
                print("busy", flush=True)
            await trader.cancel(placed.client_order_id, symbol)

    async def on_order_update(self, trader, update) -> None: ...


async def main() -> None:
    runtime = await Runtime.connect(live_config(), Busy(stop=False))
    # Ctrl-C ends start() without an error: asyncio.run's cancellation of this task is taken back.
    await runtime.start()
    print("stopped by Ctrl-C")


if __name__ == "__main__":
    # As the example does: the engine's lines on stdout, so stderr holds only what the interpreter itself says.
    logging.basicConfig(stream=sys.stdout, level=logging.WARNING, format="%(levelname)s %(name)s: %(message)s")
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        print("interrupted: KeyboardInterrupt")
