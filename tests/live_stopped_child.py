"""A Live run that Ctrl-C stops, whose `Runtime` then lives on until the test says so, for tests/test_live_runtime.py.

Started as `python -m tests.live_stopped_child SETTINGS` (see tests/live_child.py). It prints {"running": true} at
its first closed candle, {"stopped": true} once `start()` has returned, and then reads a line on stdin: "again"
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
    def __init__(self) -> None:
        self.told = False

    async def on_candle_closed(self, trader: Any, topic: str, symbol: Any, rows: Any) -> None:
        if not self.told:
            self.told = True
            print(json.dumps({"running": True}), flush=True)


async def run(settings: dict[str, Any]) -> None:
    running = Running()
    runtime = await Runtime.connect(live_config(settings), running)
    # The engine takes SIGINT as the run's stop; Python is told to let it be.
    signal.signal(signal.SIGINT, lambda signum, frame: None)
    while True:
        await runtime.start()
        print(json.dumps({"stopped": True}), flush=True)
        # The runtime, its trader with it, lives on while the loop runs whatever the stopped run left behind.
        told = await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
        if told.strip() != "again":
            return
        running.told = False


if __name__ == "__main__":
    main(run)
