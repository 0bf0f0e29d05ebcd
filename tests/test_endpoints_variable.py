"""KESTRELIA_ENDPOINTS as a Python user meets it: an entry that does not read fails Runtime.connect and
Trader.connect at their start, naming the variable and the entry, and nothing reaches any host. The engine reads
the variable once per process, so each case runs in an interpreter of its own."""
from __future__ import annotations

import os
import socket
import subprocess
import sys
import textwrap

import pytest

CHILD = """
import asyncio, sys
from datetime import datetime, timedelta, timezone
from kestrelia.models import Environment, Exchange, RuntimeConfig, RuntimeMode
from kestrelia.runtime import Runtime
from kestrelia.trader import Trader

class Idle:
    async def on_init(self, trader): ...
    async def on_candle_closed(self, trader, topic, symbol, rows): ...
    async def on_order_update(self, trader, update): ...
    async def on_trade(self, trader, trade): ...
    async def on_backtest_complete(self, trader): ...

async def main():
    start = datetime(2024, 1, 1, tzinfo=timezone.utc)
    config = RuntimeConfig(RuntimeMode.Backtest, Exchange.BybitLinear, [], ["candles-1m-BTC/USDT-bybit_linear"], False,
                           0, start_time=start, end_time=start + timedelta(minutes=5), data_count=2,
                           initial_capital=1000.0)
    for name, connecting in [
        ("Runtime.connect", lambda: Runtime.connect(config, Idle())),
        ("Trader.connect", lambda: Trader.connect("secret-1", "token-1", Exchange.BybitLinear, Environment.Testnet,
                                                  False, api_url=sys.argv[1])),
    ]:
        try:
            await connecting()
            print(name, "connected")
        except Exception as error:
            print(name, type(error).__name__, error)

asyncio.run(main())
"""


@pytest.fixture
def listener():
    """A port that counts who connects to it: every address the run could reach leads here."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        sock.listen(16)
        sock.setblocking(False)
        yield sock


def no_connection(sock: socket.socket) -> bool:
    try:
        sock.accept()[0].close()
    except BlockingIOError:
        return True
    return False


@pytest.mark.parametrize(
    "entry, refusal",
    [
        ("api.bybit.com:http://127.0.0.1:{port}",
         '"api.bybit.com:http://127.0.0.1:{port}", which has no "=" between its host and its target'),
        ("api.bybit.com=127.0.0.1:{port}",
         '"api.bybit.com=127.0.0.1:{port}", whose target "127.0.0.1:{port}" has no scheme '
         "(write it as http://127.0.0.1:{port})"),
    ],
)  # fmt: skip
def test_an_entry_that_does_not_read_fails_the_run_at_its_start(listener, entry, refusal, tmp_path):
    port = listener.getsockname()[1]
    address = f"http://127.0.0.1:{port}"
    env = {**os.environ, "KESTRELIA_ENDPOINTS": f"api-testnet.bybit.com={address},{entry.format(port=port)}",
           "DATASOURCE_RESTFUL_HOST": address, "MANAGEMENT_API_URL": address}
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), address], env=env, capture_output=True,
                         text=True, timeout=120, cwd=tmp_path)
    told = (f"KESTRELIA_ENDPOINTS holds an entry that does not read, so nothing is sent: {refusal.format(port=port)} "
            "(each entry is host=scheme://address:port, such as api.bybit.com=http://127.0.0.1:41234)")
    assert run.stdout.splitlines() == [
        f"Runtime.connect Exception Failed to create a runtime: {told}",
        f"Trader.connect Exception Failed creating a Trader: {told}",
    ], run.stderr
    assert no_connection(listener)
