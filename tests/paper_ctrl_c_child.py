"""A program shaped as the README's example, on a Paper run: `asyncio.run(main())`, `await runtime.start()`, then
a line of its own. Prints "ready" once the first candle reached the strategy (the test then sends Ctrl-C) and
"after start" once start() returned. Started as `python -m tests.paper_ctrl_c_child SETTINGS` (see
tests/live_child.py) with Python's own SIGINT handler, as at a terminal. The setting "how" starts the run
otherwise: "task" as `asyncio.create_task(runtime.start())`, awaited; "group" as a TaskGroup's task, printing
"group ended" after the group and, from inside the group, "run ended" once the run's task has ended without an
error. With "init" ("forever" or "sleep"), on_init prints "ready" and then waits (tests/interrupt_child.py's
init_waits).
"""
from __future__ import annotations

import asyncio
import json
import signal
import sys
from typing import Any

from kestrelia.models import RuntimeMode
from kestrelia.runtime import Runtime
from tests.interrupt_child import InitWaits
from tests.live_child import QuietStrategy, live_config


class Ready(QuietStrategy):
    def __init__(self) -> None:
        self.announced = False

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        if not self.announced:
            self.announced = True
            print("ready", flush=True)


async def main(settings: dict[str, Any]) -> None:
    config = live_config(settings)
    config.mode = RuntimeMode.Paper
    strategy = InitWaits(settings["init"]) if "init" in settings else Ready()
    runtime = await Runtime.connect(config, strategy)
    how = settings.get("how", "await")
    if how == "await":
        await runtime.start()
    elif how == "task":
        await asyncio.create_task(runtime.start())
    else:
        async with asyncio.TaskGroup() as group:
            run = group.create_task(runtime.start())
            run.add_done_callback(lambda done: done.cancelled() or done.exception() or print("run ended", flush=True))
        print("group ended", flush=True)
    print("after start", flush=True)


if __name__ == "__main__":
    # As at a terminal, whatever the suite was started under: a job a script started with "&" ignores SIGINT, and
    # so would this child, whose asyncio.run then never hears Ctrl-C.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    asyncio.run(main(json.loads(sys.argv[1])))
