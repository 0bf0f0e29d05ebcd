"""One Live run that serves copy trading, in a process of its own, for tests/test_copy_trade_server.py.

Started as `python -m tests.copy_trade_child SETTINGS` (see tests/live_child.py). The run goes on until the test
ends the process; the test searches its log for the bearer token.
"""
from __future__ import annotations

import json
from typing import Any

from kestrelia.runtime import Runtime
from tests.live_child import QuietStrategy, live_config, main


async def run(settings: dict[str, Any]) -> None:
    # The strategy trades nothing: the run only has to live while the test talks to its server.
    runtime = await Runtime.connect(live_config(settings), QuietStrategy())
    print(json.dumps({"connected": True}), flush=True)
    try:
        await runtime.start()
    except Exception as error:
        print(json.dumps({"start_ended": str(error)}), flush=True)


if __name__ == "__main__":
    main(run)
