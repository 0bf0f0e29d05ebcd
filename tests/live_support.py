"""What the live-run tests share on the test's side: the fake Bybit accounts a run trades on, the key files and
environment a run is given, and the child process that runs it (tests/live_child.py)."""
from __future__ import annotations

import contextlib
import json
import queue
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Any, Iterator, Mapping, Sequence

import pytest

from tests.fakes.bybit import ENDPOINTS_VARIABLE, BackgroundBybit, FakeBybit
from tests.fakes.bybit_account import BybitAccount
from tests.fakes.datasource import BackgroundDataSource
from tests.fakes.management_service import FakeManagement

ROOT = Path(__file__).resolve().parents[1]
# The receive window the engine signs Bybit requests with; the accounts refuse any other, and any login to the
# private stream whose expiry is not a number.
RECV_WINDOW = "15000"
# How soon after Ctrl-C a run whose callback awaits has ended, its process included: the stop cancels what the
# callback awaits, so this is the stop's few steps and the process's exit, with room for loaded cores.
CALLBACK_STOP_S = 5.0
# How long a child run has to say it is ready (its first line): starting the interpreter, importing the module,
# connecting and fetching its window, on a loaded machine.
READY_S = 120.0
# How long a child run has to tell what came of what the test did to it (a stop, a fill): its stop's few steps on
# a loaded machine, well past every bound a test asserts.
OUTCOME_S = 60.0
# How long a killed child's pipes are read for its log: a process it started may hold them open after it.
KILLED_S = 10.0
LOG_HELD = "(its log could not be read: a process it started still holds it)"


def bybit_account(name: str, hosts: Sequence[str], api_key: str, api_secret: str):
    """A module-scoped fixture `name`: a fake Bybit on a thread of its own standing for the account of `hosts`'
    environment, which knows the one key `api_key`."""
    @pytest.fixture(scope="module", name=name)
    def account() -> Iterator[FakeBybit]:
        with BackgroundBybit(hosts=hosts, keys={api_key: api_secret}, recv_window=RECV_WINDOW,
                             numeric_expires=True) as fake:
            yield fake
    return account


def credential(api_key: str, api_secret: str, environment: str) -> dict[str, str]:
    """One Bybit linear credential as key files and the management service hold it."""
    return {"exchange": "bybit_linear", "api_key": api_key, "api_secret": api_secret, "environment": environment}


def key_file(directory: Path, credentials: Sequence[Mapping[str, str]], mode: int = 0o600) -> str:
    path = directory / "keys.json"
    path.write_text(json.dumps(list(credentials)))
    path.chmod(mode)
    return str(path)


def traffic(fake: FakeBybit) -> int:
    """Every call an account's fake has seen: instrument queries, signed requests, refusals and stream logins."""
    account = fake.account
    return len(fake.requests) + len(account.requests) + len(account.rejected) + len(account.logins)


def child_env(environ: Mapping[str, str], datasource: BackgroundDataSource, management: FakeManagement,
              accounts: Sequence[FakeBybit], **variables: str) -> dict[str, str]:
    """`environ` pointed at the fakes: the market data, the management service and Bybit's hosts of `accounts`."""
    return {**environ, **datasource.env, ENDPOINTS_VARIABLE: ",".join(account.endpoints for account in accounts),
            "MANAGEMENT_API_URL": management.address, **variables}


def child_command(module: str, settings: Mapping[str, Any]) -> list[str]:
    """The command line of a child run of `module` (run from ROOT) on `settings`."""
    return [sys.executable, "-m", module, json.dumps(dict(settings))]


@contextlib.contextmanager
def started(command: Sequence[str], **options: Any) -> Iterator["subprocess.Popen[str]"]:
    """`subprocess.Popen(command, text=True, **options)` for the block. A child still running as the block ends (an
    assertion failed, say) is killed: Popen's own end waits for the child however long it lives, so a failure
    inside the block would hold the suite on a child that waits forever."""
    with subprocess.Popen(command, text=True, **options) as child:
        try:
            yield child
        finally:
            if child.poll() is None:
                child.kill()
                child.wait(KILLED_S)


def run_child(module: str, settings: Mapping[str, Any], env: Mapping[str, str], cwd: Path,
              timeout: float) -> tuple[int, str, str]:
    """Runs `module` on `settings` to its end: its exit code, output and log. One that has not ended within
    `timeout` seconds fails the test (killed first)."""
    with started(child_command(module, settings), cwd=cwd, env=dict(env), stdout=subprocess.PIPE,
                 stderr=subprocess.PIPE) as child:
        output, errors = ended_within(child, timeout, f"{module} {settings.get('what', '')}")
    return child.returncode, output, errors


def ended_within(child: "subprocess.Popen[str]", within: float, what: str) -> tuple[str, str]:
    """The child's output and log once it has ended; one that has not within `within` seconds fails the test
    (killed first)."""
    try:
        return child.communicate(timeout=within)
    except subprocess.TimeoutExpired:
        child.kill()
        try:
            _, errors = child.communicate(timeout=KILLED_S)
        except subprocess.TimeoutExpired:  # a process of its own still holds the pipes
            errors = LOG_HELD
        pytest.fail(f"{what} did not end within {within} s:\n" + (errors or "")[-3000:])


def line_within(child: "subprocess.Popen[str]", within: float, what: str, log: Path | None = None,
                stream: str = "stdout") -> str:
    """The child's next line of output (of its log with `stream="stderr"`), or "" once it has ended without one. A
    child that writes no whole line within `within` seconds fails the test, killed first, with the end of its log
    (the file `log`, or what it wrote to its stderr pipe): a read with no bound would hold the whole suite on a
    child that waits forever."""
    source = getattr(child, stream)
    assert source is not None, f"{what}: its {stream} is not a pipe"
    lines: queue.Queue[str] = queue.Queue()
    reader = threading.Thread(target=lambda: lines.put(source.readline()), daemon=True)
    reader.start()
    try:
        return lines.get(timeout=within)
    except queue.Empty:
        pass
    child.kill()
    child.wait(KILLED_S)
    pytest.fail(f"{what} wrote no line within {within} s:\n" + log_tail(child, log))


def log_tail(child: "subprocess.Popen[str]", log: Path | None = None, size: int = 4000) -> str:
    """The end of a child's log: the file `log`, or, once it has ended, what its stderr pipe holds (read for
    KILLED_S at most)."""
    if log is not None:
        return log.read_text(errors="replace")[-size:]
    if child.stderr is None:
        return "(its log is not kept)"
    found: queue.Queue[str] = queue.Queue()
    threading.Thread(target=lambda: found.put(child.stderr.read()), daemon=True).start()
    try:
        return found.get(timeout=KILLED_S)[-size:]
    except queue.Empty:
        return LOG_HELD


def interrupt_once_ready(child: "subprocess.Popen[str]", within: float) -> tuple[float, str, str]:
    """Waits for the child's "ready", sends it SIGINT, and gives how long it took to end, its output after "ready"
    and its log. A child that has not ended `within` seconds of the signal fails the test (killed first)."""
    assert child.stdout is not None and child.stderr is not None
    first = line_within(child, READY_S, "the run")
    if first.strip() != "ready":
        child.kill()
        pytest.fail(f"the run said {first!r}, not ready:\n" + log_tail(child))
    child.send_signal(signal.SIGINT)
    sent = time.monotonic()
    output, errors = ended_within(child, within, "the run, sent Ctrl-C,")
    return time.monotonic() - sent, output, errors


@contextlib.contextmanager
def placing_unanswered(module: str, settings: Mapping[str, Any], env: Mapping[str, str], cwd: Path,
                       account: BybitAccount, api_key: str, log_path: Path,
                       stdin: bool = False) -> Iterator["subprocess.Popen[str]"]:
    """A child run of `module` on `settings` whose placements for `api_key` are answered 3 s late, logging to
    `log_path`: yielded once it says it is "placing" and its placement has reached `account`. A child still running
    as the block ends is killed, and the account answers as before."""
    account.unanswered_placements[api_key] = ["late"]
    account.late_answer_s = 3.0
    created_before = len(account.requests_to("/v5/order/create"))
    try:
        with log_path.open("w") as log_file:
            child = subprocess.Popen(child_command(module, settings), env=dict(env), cwd=cwd, text=True,
                                     stdin=subprocess.PIPE if stdin else None, stdout=subprocess.PIPE,
                                     stderr=log_file)
            try:
                assert child.stdout is not None
                placing = line_within(child, READY_S, f"{module} {settings.get('what', '')}", log_path)
                assert json.loads(placing or "{}").get("placing"), log_path.read_text()[-4000:]
                deadline = time.monotonic() + 30
                while not account.requests_to("/v5/order/create")[created_before:]:
                    assert time.monotonic() < deadline, log_path.read_text()[-4000:]
                    time.sleep(0.01)
                yield child
            finally:
                if child.poll() is None:
                    child.kill()
                    child.wait()
    finally:
        account.unanswered_placements.pop(api_key, None)
        account.late_answer_s = 15.0
