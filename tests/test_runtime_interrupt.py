"""Ctrl-C during a backtest: whenever it comes, the process ends in order, never by a crash: start() returns
without an error (the run stopped), or, where Python heard it first, the way Python ends on an uncaught
KeyboardInterrupt. Each run is a child process (tests/interrupt_child.py)."""
from __future__ import annotations

import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import kestrelia.runtime
from tests.live_support import (CALLBACK_STOP_S, READY_S, child_env, ended_within, interrupt_once_ready,
                                line_within, log_tail, run_child, started)
# The live-run fixtures, taken by name: a Paper run's market data, the accounts and the management service.
from tests.test_live_runtime import (DATASOURCE_KEY, DATASOURCE_SECRET, TOPIC, datasource,  # noqa: F401
                                     management, mainnet, testnet)

pytestmark = pytest.mark.skipif(getattr(kestrelia.runtime, "Runtime", None) is None,
                                reason="this build has no kestrelia.runtime.Runtime yet")

ROOT = Path(__file__).resolve().parents[1]
RUNS = 40
BATCH = 8


def interrupt_one(index: int, env: dict[str, str], settings: dict[str, object], cwd: Path) -> tuple[int, str]:
    """Runs one child and interrupts it `index`-dependent milliseconds into its replay (0 to 390 ms, spread so
    that the signal lands at every point of a candle: in Python's sleep, in the native step between two)."""
    command = [sys.executable, "-m", "tests.interrupt_child", json.dumps({**settings, "seed": index})]
    with started(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as child:
        first = line_within(child, READY_S, "the backtest")
        if first.strip() == "ready":
            time.sleep((index * 37 % 40) / 100 + (index % 3) / 1000)  # the varied moment is the test's subject
            child.send_signal(signal.SIGINT)
        try:
            _, errors = child.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            child.kill()
            return -signal.SIGKILL, "did not end within 60 s of the interrupt\n" + log_tail(child)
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
    with started(command, cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as child:
        assert line_within(child, READY_S, "the backtest").strip() == "ready", log_tail(child)
        time.sleep(0.1)
        child.send_signal(signal.SIGINT)
        output, errors = ended_within(child, 60, "the backtest, sent Ctrl-C,")
    assert child.returncode == 0, errors[-3000:]
    assert "returned" in output
    records = json.loads((tmp_path / "performance.json").read_text())
    assert [record["id"] for record in records] != ["an older run"]
    assert len(records) == 1, records  # the first pass; the second never finished
    assert [trade["side"] for trades in records[0]["trades"].values() for trade in trades] == ["Buy"]
    assert 'The backtest was stopped; "performance.json" holds the passes that finished: 1' in errors


def test_ctrl_c_stops_a_backtest_whose_callbacks_compute_without_awaiting(background_datasource, bybit,
                                                                          tmp_path: Path) -> None:
    """Each candle computes for 10 ms without awaiting, over a day of candles: Ctrl-C lets the callback under way
    finish and calls no further one; start() returns without an error, and the passes that finished (none) are
    written. Before, the replay went on through every candle of the day, the loop never free to hear the stop."""
    env = {**os.environ, **background_datasource.env, **bybit.env, "PYTHONPATH": str(ROOT)}
    settings = {"datasource_key": background_datasource.api_key,
                "datasource_secret": background_datasource.api_secret, "busy_ms": 10, "minutes": 1440}
    command = [sys.executable, "-m", "tests.interrupt_child", json.dumps(settings)]
    with started(command, cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as child:
        assert line_within(child, READY_S, "the backtest").strip() == "ready", log_tail(child)
        time.sleep(0.3)  # some candles into the replay: where the signal lands is no matter
        child.send_signal(signal.SIGINT)
        output, errors = ended_within(child, 60, "the backtest, sent Ctrl-C,")
    assert child.returncode == 0, errors[-3000:]
    lines = output.splitlines()
    assert lines[0] == "returned", output
    counted = json.loads(lines[1])
    # The engine counts the interrupt in its signal handler and hears it on another thread a moment later: a
    # callback may begin in between, none after.
    assert counted["after_interrupt"] <= 2, counted
    assert counted["calls"] < 1440 / 2, counted
    assert 'The backtest was stopped; "performance.json" holds the passes that finished: 0' in errors
    assert json.loads((tmp_path / "performance.json").read_text()) == []


class SilentService:
    """A market-data service that accepts each connection, reads what it is sent and never answers."""

    def __init__(self) -> None:
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.asked = threading.Event()
        self.held: list[socket.socket] = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.listener.getsockname()[1]}"

    def serve(self) -> None:
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(connection)
            if connection.recv(65536):
                self.asked.set()

    def close(self) -> None:
        self.listener.close()
        for connection in self.held:
            connection.close()


@pytest.mark.parametrize("data_count", [5, 0], ids=["initial window", "replay's candles"])
def test_ctrl_c_during_a_fetch_that_never_answers_ends_the_run_at_once(bybit, tmp_path: Path,
                                                                      data_count: int) -> None:
    """The market-data service takes the candle request and answers nothing: Ctrl-C ends the fetch at once, and
    start() returns without an error, the run having run nothing and written nothing. Before, start() waited out
    the request's 120 s time limit and then raised its time-out."""
    service = SilentService()
    try:
        env = {**os.environ, **bybit.env, "PYTHONPATH": str(ROOT), "DATASOURCE_RESTFUL_HOST": service.url,
               "DATASOURCE_WS_URL": service.url.replace("http", "ws")}
        settings = {"datasource_key": "data-key", "datasource_secret": "data-secret", "data_count": data_count}
        command = [sys.executable, "-m", "tests.interrupt_child", json.dumps(settings)]
        with started(command, cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as child:
            assert service.asked.wait(30), "the run never asked for its candles"
            child.send_signal(signal.SIGINT)
            output, errors = ended_within(child, 20, "the run, sent Ctrl-C,")
    finally:
        service.close()
    assert child.returncode == 0, errors[-3000:]
    assert output.splitlines() == ["returned"], output
    assert "Received SIGINT, shutting down..." in errors
    assert "The backtest was stopped" not in errors
    assert not (tmp_path / "performance.json").exists()


@pytest.mark.parametrize("init", ["forever", "sleep"])
def test_ctrl_c_during_an_on_init_that_awaits_ends_the_run(background_datasource, bybit, tmp_path: Path,
                                                            init: str) -> None:
    """on_init awaits an event nobody sets, or sleeps 30 s: Ctrl-C ends it there, start() returns without an error,
    and the run, which ran nothing, asks for no candles and writes nothing. Before, on_init was awaited apart from
    the run's stop: start() never returned, or only once the 30 s had passed."""
    env = {**os.environ, **background_datasource.env, **bybit.env, "PYTHONPATH": str(ROOT)}
    settings = {"datasource_key": background_datasource.api_key,
                "datasource_secret": background_datasource.api_secret, "init": init}
    asked_before = len(background_datasource.requests)
    command = [sys.executable, "-m", "tests.interrupt_child", json.dumps(settings)]
    with started(command, cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as child:
        took, output, errors = interrupt_once_ready(child, within=40)
    assert child.returncode == 0, errors[-3000:]
    assert took < CALLBACK_STOP_S, (took, errors[-3000:])
    assert output.splitlines() == ["returned"], output
    assert "Received SIGINT, shutting down..." in errors
    assert "Traceback" not in errors, errors[-3000:]
    assert len(background_datasource.requests) == asked_before
    assert not (tmp_path / "performance.json").exists()


def sigint_child(settings: dict[str, object], env: dict[str, str], cwd: Path,
                 timeout: float = 240) -> tuple[int, str, str]:
    """Runs tests/sigint_child.py on `settings` to its end: its exit code, output and log."""
    return run_child("tests.sigint_child", settings, env, cwd, timeout)


@pytest.mark.parametrize(("how", "raised"), [("cancel", "cancelled"), ("timeout", "timed out")])
def test_a_cancellation_during_a_ctrl_c_stop_is_raised_under_a_handler_of_the_programs(
        background_datasource, bybit, tmp_path: Path, how: str, raised: str) -> None:
    """A program with a SIGINT handler of its own that cancels nothing: Ctrl-C lands in a backtest's candle, which
    computes on, and then the program cancels start() (task.cancel(), or its asyncio.timeout running out) while the
    run stops. start() raises that cancellation (CancelledError, TimeoutError) once the run has ended. Before, it
    was taken back as if it were asyncio.run's answer to the Ctrl-C, and start() returned None."""
    env = {**os.environ, **background_datasource.env, **bybit.env, "PYTHONPATH": str(ROOT)}
    settings = {"what": "cancel_during_stop", "how": how, "datasource_key": background_datasource.api_key,
                "datasource_secret": background_datasource.api_secret}
    command = [sys.executable, "-m", "tests.sigint_child", json.dumps(settings)]
    with started(command, cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as child:
        _, output, errors = interrupt_once_ready(child, within=40)
    assert child.returncode == 0, errors[-3000:]
    assert output.splitlines() == [raised], (output, errors[-3000:])
    assert "Received SIGINT, shutting down..." in errors


@pytest.mark.parametrize("mode", ["Backtest", "Paper"])
def test_a_ctrl_c_at_each_of_a_runs_first_turns_stops_it_with_sigint_ignored(
        mode: str, tmp_path: Path, testnet, mainnet, management, datasource) -> None:
    """SIGINT ignored (a job a script started with "&"), where only the engine hears Ctrl-C: one runtime run 40
    times, each run sent Ctrl-C 1 to 40 loop turns after its start(), before it has opened. Every run stops at
    once. Before, the run's watcher subscribed only as the run opened: a Ctrl-C before that, counted, reached no one
    (or, before any run had taken SIGINT, was ignored), and the run went on."""
    env = child_env({**os.environ, "PYTHONPATH": str(ROOT)}, datasource, management, [testnet, mainnet])
    settings = {"what": "turns", "mode": mode, "topic": TOPIC, "datasource_key": DATASOURCE_KEY,
                "datasource_secret": DATASOURCE_SECRET}
    code, output, errors = sigint_child(settings, env, tmp_path)
    assert code == 0, errors[-3000:]
    # A run of a day's candles, or a Paper run, that ended within the bound was stopped: nothing else ends it.
    assert json.loads(output.splitlines()[-1]) == {"lost": []}, errors[-3000:]


@pytest.mark.parametrize("disposition", ["default", "ignored"])
def test_a_program_has_its_sigint_disposition_back_after_a_run(background_datasource, bybit, tmp_path: Path,
                                                                disposition: str) -> None:
    """A program that set SIGINT to its default (Ctrl-C ends it) or to "ignore" runs one backtest to its end: then
    the kernel holds the program's disposition again. Ctrl-C ends the first as it would have before the run (killed
    by SIGINT); a child the second starts then ignores SIGINT, and so does the program. Before, the engine's
    handler stayed: the first survived Ctrl-C, the second's children took SIGINT's default."""
    env = {**os.environ, **background_datasource.env, **bybit.env, "PYTHONPATH": str(ROOT)}
    settings = {"what": "after_run", "disposition": disposition, "datasource_key": background_datasource.api_key,
                "datasource_secret": background_datasource.api_secret}
    code, output, errors = sigint_child(settings, env, tmp_path, timeout=60)
    lines = output.splitlines()
    ignored = disposition == "ignored"
    assert json.loads(lines[0]) == {"caught": False, "ignored": ignored, "child_ignores": ignored}, errors[-3000:]
    if ignored:
        assert (code, lines[1:]) == (0, ["survived"]), errors[-3000:]
    else:
        assert (code, lines[1:]) == (-signal.SIGINT, []), errors[-3000:]
