"""A Live run that Ctrl-C stops, whose `Runtime` then lives on until the test says so, for tests/test_live_runtime.py.

Started as `python -m tests.live_stopped_child SETTINGS` (see tests/live_child.py). It prints {"running": true} in
each run's `on_init`, {"stopped": true} once `start()` has returned, and then reads a line on stdin: "again"
starts the same runtime once more, anything else ends the process.
"""
from __future__ import annotations

import asyncio
import json
import signal
import sys
from typing import Any

from kestrelia.runtime import Runtime
from tests.live_child import QuietStrategy, live_config, main


class Running(QuietStrategy):
    # Told in on_init: a later run of the same runtime skips the candles the first one took.
    async def on_init(self, trader: Any) -> None:
        print(json.dumps({"running": True}), flush=True)


async def run(settings: dict[str, Any]) -> None:
    runtime = await Runtime.connect(live_config(settings), Running())
    # The engine takes SIGINT as the run's stop; Python is told to let it be.
    signal.signal(signal.SIGINT, lambda signum, frame: None)
    while True:
        await runtime.start()
        print(json.dumps({"stopped": True}), flush=True)
        # The runtime, its trader with it, lives on while the loop runs whatever the stopped run left behind.
        told = await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
        if told.strip() != "again":
            return


if __name__ == "__main__":
    main(run)
