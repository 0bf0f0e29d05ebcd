"""Ctrl-C during a backtest: whenever it comes, the process ends in order, never by a crash: start() returns
without an error (the run stopped), or, where Python heard it first, the way Python ends on an uncaught
KeyboardInterrupt. Each run is a child process (tests/interrupt_child.py)."""
from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import kestrelia.runtime

pytestmark = pytest.mark.skipif(getattr(kestrelia.runtime, "Runtime", None) is None,
                                reason="this build has no kestrelia.runtime.Runtime yet")

ROOT = Path(__file__).resolve().parents[1]
RUNS = 40
BATCH = 8


def interrupt_one(index: int, env: dict[str, str], settings: dict[str, object], cwd: Path) -> tuple[int, str]:
    """Runs one child and interrupts it `index`-dependent milliseconds into its replay (0 to 390 ms, spread so
    that the signal lands at every point of a candle: in Python's sleep, in the native step between two)."""
    command = [sys.executable, "-m", "tests.interrupt_child", json.dumps({**settings, "seed": index})]
    with subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True) as child:
        assert child.stdout is not None
        first = child.stdout.readline()
        if first.strip() == "ready":
            time.sleep((index * 37 % 40) / 100 + (index % 3) / 1000)  # the varied moment is the test's subject
            child.send_signal(signal.SIGINT)
        try:
            _, errors = child.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            child.kill()
            _, errors = child.communicate()
            return -signal.SIGKILL, "did not end within 60 s of the interrupt\n" + errors
        return child.returncode, errors


def test_ctrl_c_during_a_backtest_never_crashes(background_datasource, bybit, tmp_path: Path) -> None:
    env = {**os.environ, **background_datasource.env, **bybit.env, "PYTHONPATH": str(ROOT)}
    settings = {"datasource_key": background_datasource.api_key,
                "datasource_secret": background_datasource.api_secret}
    with ThreadPoolExecutor(max_workers=BATCH) as pool:
        # A run the signal misses writes performance.json into its working directory.
        outcomes = list(pool.map(lambda i: interrupt_one(i, env, settings, tmp_path), range(RUNS)))
    for index, (code, errors) in enumerate(outcomes):
        # Python ends an uncaught KeyboardInterrupt by re-raising SIGINT on itself; a run the signal stopped, or
        # missed (already finished), exits 0. Anything else (SIGSEGV, SIGABRT, a hang) is a fault.
        interrupted = code == -signal.SIGINT and "KeyboardInterrupt" in errors
        assert code == 0 or interrupted, f"run {index} ended with {code}:\n{errors[-3000:]}"


def test_ctrl_c_in_a_backtests_second_pass_writes_the_first(background_datasource, bybit, tmp_path: Path) -> None:
    """Stopped in its second pass, a backtest keeps its finished first pass in performance.json, says so, and
    leaves no older file looking like its own; start() returns without an error."""
    env = {**os.environ, **background_datasource.env, **bybit.env, "PYTHONPATH": str(ROOT)}
    settings = {"datasource_key": background_datasource.api_key,
                "datasource_secret": background_datasource.api_secret, "seed": 7, "ready_pass": 2}
    (tmp_path / "performance.json").write_text('[{"id": "an older run"}]')
    command = [sys.executable, "-m", "tests.interrupt_child", json.dumps(settings)]
    with subprocess.Popen(command, cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True) as child:
        assert child.stdout is not None
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.1)
        child.send_signal(signal.SIGINT)
        output, errors = child.communicate(timeout=60)
    assert child.returncode == 0, errors[-3000:]
    assert "returned" in output
    records = json.loads((tmp_path / "performance.json").read_text())
    assert [record["id"] for record in records] != ["an older run"]
    assert len(records) == 1, records  # the first pass; the second never finished
    assert [trade["side"] for trades in records[0]["trades"].values() for trade in trades] == ["Buy"]
    assert 'The backtest was stopped; "performance.json" holds the passes that finished: 1' in errors
