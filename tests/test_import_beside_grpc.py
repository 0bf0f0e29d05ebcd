"""The module in a process whose gRPC and protobuf came first: a program that serves gRPC with generated messages,
and so holds other copies of the protobuf runtime, imports kestrelia and uses it (tests/grpc_first_child.py)."""
from __future__ import annotations

import json
import os
import shutil
import subprocess
from pathlib import Path

import kestrelia
from tests.fakes.bybit import FakeBybit
from tests.live_support import run_child

ROOT = Path(__file__).resolve().parents[1]
API_KEY = "served-first-key-0c8d"
API_SECRET = "served-first-secret-7b51e2"


def test_a_program_serving_grpc_before_the_import_trades_through_the_module(
        bybit: FakeBybit, bybit_env: dict[str, str], tmp_path: Path) -> None:
    """The child serves the management service's stand-in (grpcio, with the messages grpc_tools compiles in that
    process) and then imports kestrelia: a Trader connects with the secret that service holds and lists the
    account's open orders. Before, the import aborted (SIGABRT in the system protobuf's InitProtobufDefaultsSlow):
    the module's protobuf, Debian's shared library, took the other copy's process-wide (GNU unique) objects for
    its own and locked a mutex of another layout."""

    async def with_key() -> None:
        bybit.account.reset()
        bybit.account.add_key(API_KEY, API_SECRET)

    bybit.call(with_key())
    env = {**os.environ, **bybit_env, "PYTHONPATH": str(ROOT)}
    code, output, errors = run_child("tests.grpc_first_child", {"api_key": API_KEY, "api_secret": API_SECRET},
                                     env, tmp_path, timeout=120)
    assert code == 0, (code, errors[-3000:])
    found = json.loads(output.splitlines()[-1])
    assert found == {"orders": [], "calls": ["Token served-first-token-41c2"],
                     "models": ['{"base":"ETH","quote":"USDT"}', '"bybit_linear"']}, (found, errors[-3000:])


def test_the_module_exports_its_entry_point_alone_and_loads_no_shared_protobuf() -> None:
    """What makes the module's copies its own, read from its dynamic section: the only symbol it defines for
    others is PyInit_kestrelia, and no libprotobuf is among the libraries it needs. Before, it needed Debian's
    libprotobuf.so.32 and exported 1,460 symbols, 77 of them GNU unique (Asio's service ids and call stacks), which
    another module carrying its own copy of those headers would have shared."""
    readelf = shutil.which("readelf")
    assert readelf, "readelf (binutils) is not on PATH"
    module = kestrelia.__file__

    def read(*options: str) -> list[str]:
        run = subprocess.run([readelf, "-W", *options, module], capture_output=True, text=True, check=True,
                             timeout=60)
        return run.stdout.splitlines()

    exported = {fields[7] for fields in (line.split() for line in read("--dyn-syms"))
                if len(fields) >= 8 and fields[4] in ("GLOBAL", "WEAK", "UNIQUE") and fields[6] != "UND"}
    assert exported == {"PyInit_kestrelia"}, sorted(exported)[:20]
    needed = [line for line in read("--dynamic") if "(NEEDED)" in line]
    assert needed and not [line for line in needed if "libprotobuf" in line], needed
