"""A strategy's burst of requests on a Live run against the fake Bybit account, in a process of its own
(tests/live_burst_child.py): the run and its fakes are those of tests/test_live_runtime.py."""
from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

from tests.fakes.bybit import FakeBybit
from tests.fakes.datasource import BackgroundDataSource
from tests.fakes.management_service import FakeManagement
from tests.live_support import ROOT, child_command, child_env
# The module's fixtures, taken by name: the same accounts, management service and market data.
from tests.test_live_runtime import (DATASOURCE_KEY, DATASOURCE_SECRET, MAINNET_KEY, TOPIC, datasource,  # noqa: F401
                                     keys, mainnet, management, testnet)


def test_a_burst_of_orders_is_served_whole_and_in_the_order_asked(tmp_path: Path, testnet: FakeBybit,
                                                                   mainnet: FakeBybit, management: FakeManagement,
                                                                   datasource: BackgroundDataSource) -> None:
    """300 opens at once, more than the requests the handler's queue holds, on a Live run (whose copy-trade server
    watches every request), then as many cancels at once: every one is served and answered, none times out, the
    exchange receives them in the order asked, and no order is left open."""
    count = 300
    created_before = len(mainnet.account.requests_to("/v5/order/create"))
    env = child_env(os.environ, datasource, management, [testnet, mainnet], KESTRELIA_SERVER_BIND="127.0.0.1:0")
    settings = {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET,
                "exchange_keys": keys(tmp_path, "mainnet"), "count": count}
    child = subprocess.run(child_command("tests.live_burst_child", settings), env=env, capture_output=True,
                           text=True, timeout=120, cwd=ROOT)
    assert child.returncode == 0, child.stderr[-4000:]
    outcome = json.loads([line for line in child.stdout.splitlines() if line.startswith("{")][-1])
    assert "timed_out" not in outcome and "start_ended" not in outcome, (outcome, child.stderr[-4000:])
    assert outcome["failed"] == [] and outcome["cancel_failed"] == [], outcome
    assert len(outcome["placed"]) == count
    # The strategy's own requests never lag (the copy-trade server's view of them is its own matter).
    assert "kestrelia.runtime Strategy request channel was lagged" not in child.stderr, child.stderr[-4000:]
    created = mainnet.account.requests_to("/v5/order/create")[created_before:]
    prices = [round((outcome["top"] - float(request.body["price"])) * 10) for request in created]
    assert prices == list(range(count))
    assert [request.body["orderLinkId"] for request in created] == outcome["placed"]
    still_open = {order.get("orderLinkId") for order in mainnet.account.open_orders_of(MAINNET_KEY)}
    assert still_open.isdisjoint(outcome["placed"])
