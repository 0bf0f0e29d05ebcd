"""A Live run started again and again on one `Runtime`, each start stopped by Ctrl-C or by its caller, for
tests/test_live_runtime.py. Started as `python -m tests.live_reopen_child SETTINGS` (see tests/live_child.py). It
prints {"running": true} in each run's `on_init` and {"stopped": true} once a `start()` has ended, however it ended;
on stdin, "cancel" cancels the `start()` under way (task.cancel()), "again" starts the runtime once more, and
anything else ends the process. SIGINT is the engine's: Python is told to let it be.
"""
from __future__ import annotations

import asyncio
import json
import signal
import sys
import threading
from typing import Any

from kestrelia.runtime import Runtime
from tests.live_child import QuietStrategy, live_config, main


class Running(QuietStrategy):
    async def on_init(self, trader: Any) -> None:
        print(json.dumps({"running": True}), flush=True)


async def run(settings: dict[str, Any]) -> None:
    loop = asyncio.get_running_loop()
    told: asyncio.Queue[str] = asyncio.Queue()
    threading.Thread(target=lambda: [loop.call_soon_threadsafe(told.put_nowait, line.strip())
                                     for line in sys.stdin], daemon=True).start()
    runtime = await Runtime.connect(live_config(settings), Running())
    signal.signal(signal.SIGINT, lambda signum, frame: None)
    while True:
        started = asyncio.ensure_future(runtime.start())
        command = asyncio.ensure_future(told.get())
        await asyncio.wait({started, command}, return_when=asyncio.FIRST_COMPLETED)
        if command.done() and command.result() == "cancel":
            started.cancel()
        await asyncio.wait({started})
        print(json.dumps({"stopped": True}), flush=True)
        line = await command
        if line == "cancel":
            line = await told.get()
        if line != "again":
            return


if __name__ == "__main__":
    main(run)
