"""A Ctrl-C is one decision, made once as start() is called: while a run holds SIGINT it is the run's stop, heard by
the callbacks, the replay and what writes the passes at one moment, never a failure of the run, and never a
cancellation asyncio.run makes of it. Whatever the run took (SIGINT, the Runtime's turn) is given back on every
way out. Each program is a child process (tests/ctrl_c_shapes_child.py)."""
from __future__ import annotations

import asyncio
import json
import os
import runpy
import signal
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any, Iterator

import pytest

import kestrelia.runtime
from tests.fakes.datasource import BackgroundDataSource, PushAtSubscription
from tests.live_support import OUTCOME_S, child_env, line_within, placing_unanswered, run_child
# The live-run fixtures, taken by name: the accounts and the management service.
from tests.test_live_runtime import (DATASOURCE_KEY, DATASOURCE_SECRET, TESTNET_KEY, TOPIC, keys,  # noqa: F401
                                     management, mainnet, testnet)

pytestmark = pytest.mark.skipif(getattr(kestrelia.runtime, "Runtime", None) is None,
                                reason="this build has no kestrelia.runtime.Runtime yet")

ROOT = Path(__file__).resolve().parents[1]
RUN_AWAITABLE = ROOT / "bindings" / "python" / "src" / "runtime" / "run_awaitable.py"
MINUTES = 6  # a pass's candles, one trade each (the child's MINUTES)


def shapes_child(settings: dict[str, Any], env: dict[str, str], cwd: Path, timeout: float = 120) -> dict[str, Any]:
    """Runs tests/ctrl_c_shapes_child.py on `settings`, which must exit 0: what it printed last, and its log."""
    code, output, errors = run_child("tests.ctrl_c_shapes_child", settings, env, cwd, timeout)
    assert code == 0, (settings, errors[-3000:])
    lines = output.splitlines()
    assert lines, (settings, errors[-3000:])
    return {**json.loads(lines[-1]), "log": errors}


@pytest.fixture
def backtest_env(background_datasource, bybit) -> tuple[dict[str, str], dict[str, str]]:
    env = {**os.environ, **background_datasource.env, **bybit.env, "PYTHONPATH": str(ROOT)}
    return env, {"datasource_key": background_datasource.api_key,
                 "datasource_secret": background_datasource.api_secret}


@pytest.fixture(scope="module")
def candles() -> Iterator[BackgroundDataSource]:
    """Market data whose stream brings, as a run subscribes, two closed candles of the minute it subscribes in and
    then 300 updates of the candle forming after them: a run stopped at its first candle leaves the feed rows to
    hand the trader as the stop comes."""
    with BackgroundDataSource(api_key=DATASOURCE_KEY, api_secret=DATASOURCE_SECRET) as fake:
        normalized = f"{TOPIC}|Normalized"
        closed = [PushAtSubscription(normalized, step) for step in (0, 1)]
        fake.after_subscribe = closed + [PushAtSubscription(normalized, 2, confirm=False)] * 300
        yield fake


@pytest.fixture
def paper_env(testnet, mainnet, management, candles: BackgroundDataSource  # noqa: F811
              ) -> tuple[dict[str, str], dict[str, str]]:
    env = child_env({**os.environ, "PYTHONPATH": str(ROOT)}, candles, management, [testnet, mainnet])
    return env, {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET}


# Where the Ctrl-C comes, and how many passes had finished by then: a pass is finished once its last candle's
# callback has returned and its record is made, before on_backtest_complete.
STOPS = [([1, 1], 0), ([1, 3], 0), ([1, MINUTES], 0), ([1, "complete"], 1), ([2, 1], 1), ([2, MINUTES], 1),
         ([2, "complete"], 2), ([3, 4], 2)]


@pytest.mark.parametrize("sigint", ["ignored", "handler"])
def test_an_engine_only_ctrl_c_at_each_callbacks_end_writes_only_the_passes_that_finished(
        backtest_env, tmp_path: Path, sigint: str) -> None:
    """Only the engine hears Ctrl-C (SIGINT ignored, or a handler of the program's that does nothing), and it
    comes as a callback of a three-pass backtest returns: performance.json holds each pass that finished, whole
    (a trade for each of its candles), and none that the stop cut short. Before, the callbacks skipped on the
    Ctrl-C at once while the replay went on to the watcher's stop, and a pass cut short was written as finished
    (pass 1 with 5 of its 6 trades, pass 2 with none)."""
    env, keys = backtest_env
    cases = [(at, finished, tries) for at, finished in STOPS for tries in range(2)]

    def one(case: tuple[list[Any], int, int]) -> tuple[list[Any], int, dict[str, Any]]:
        at, finished, attempt = case
        cwd = tmp_path / f"{at[0]}-{at[1]}-{attempt}"
        cwd.mkdir()
        return at, finished, shapes_child({"what": "passes", "sigint": sigint, "at": at, **keys}, env, cwd)

    with ThreadPoolExecutor(max_workers=4) as pool:
        for at, finished, found in pool.map(one, cases):
            assert found["trades"] == [MINUTES] * finished, (at, found["trades"], found["log"][-3000:])


@pytest.mark.parametrize("sigint", ["ignored", "handler"])
def test_a_paper_runs_ctrl_c_ends_start_without_an_error(paper_env, tmp_path: Path, sigint: str) -> None:
    """200 Paper runs of one runtime, each stopped by a Ctrl-C only the engine hears, as the first candle's
    callback returns or a few loop turns after: each start() returns. Before, the stop refused the feed's update
    of the next candle, and that refusal was raised as the run's failure ("channel closed: the run has
    stopped ... not sent") now and then."""
    env, keys = paper_env
    found = shapes_child({"what": "paper_runs", "sigint": sigint, "runs": 200, **keys}, env, tmp_path, timeout=240)
    assert found["raised"] == [], found["log"][-3000:]


def test_a_ctrl_c_at_each_point_of_starts_first_steps_is_the_runs_or_the_programs(backtest_env,
                                                                                     tmp_path: Path) -> None:
    """Under asyncio.run, a process of its own sends Ctrl-C 0 to 200 us after the program reaches
    `await runtime.start()`: one the engine counted stopped the run, and start() returned; one that came before the
    run took SIGINT is the program's, which asyncio.run answers by cancelling the main task, and start() raised
    CancelledError. Before, a Ctrl-C landing between the run's watch and the awaitable's reading of asyncio's count
    was taken for neither: start() raised CancelledError although the run had counted it."""
    env, keys = backtest_env
    found = shapes_child({"what": "first_steps", "tries": 105, **keys}, env, tmp_path, timeout=240)
    wrong = [entry for entry in found["tries"]
             if entry not in (["returned", True], ["CancelledError", False]) and not ended_before_its_ctrl_c(entry)]
    assert wrong == [], (wrong, found["log"][-3000:])
    assert ["returned", True] in found["tries"]


def ended_before_its_ctrl_c(entry: list[Any]) -> bool:
    """A try whose run had ended, every candle called back, before its Ctrl-C was sent (a sender held off that
    long by a machine short of memory): it tested nothing, and is no fault. That Ctrl-C is the program's, and what
    Python makes of it is Python's (a KeyboardInterrupt raised in a finalizer is only printed). A start() that
    returned with no Ctrl-C counted is a fault in every other case: one the engine counted too late to stop its
    run, or one that stopped the run uncounted."""
    return (entry[:2] == ["returned", False] and entry[2]["ended_before_it_was_sent"]
            and entry[2]["candles"] == 1440)


def test_a_ctrl_c_another_thread_takes_as_the_run_ends_is_the_runs_alone(backtest_env, tmp_path: Path) -> None:
    """A kernel timer sends SIGINT to another thread of the program 0 to 3 ms after `await runtime.start()` of a
    600-minute backtest, each try its own asyncio.run: the handler runs beside the loop's thread, which hears the
    stop, ends the run and lets go of its claim meanwhile. A Ctrl-C the engine counted stopped the run and
    start() returned, asyncio.run with it; one before the run took SIGINT is the program's (CancelledError).
    Before, the run's end between the handler's count and its reading of the claim passed the same Ctrl-C on to
    asyncio, and KeyboardInterrupt came out of asyncio.run after start() had returned (some 6 in 1,600 tries; the
    InterruptHub test forces that interleaving in C++ every time)."""
    env, keys_ = backtest_env
    found = shapes_child({"what": "timed_ctrl_c", "tries": 400, **keys_}, env, tmp_path, timeout=240)
    wrong = [entry for entry in found["tries"] if entry not in (["returned", True], ["CancelledError", False])]
    assert wrong == [], (wrong, found["log"][-3000:])
    assert ["returned", True] in found["tries"]


def test_a_refused_start_during_a_lasting_stop_leaves_the_next_ctrl_c_the_programs(
        tmp_path: Path, testnet, mainnet, management, candles: BackgroundDataSource) -> None:  # noqa: F811
    """A LiveTestnet run under asyncio.run is stopped by Ctrl-C while its order waits 3 s for its answer; a second
    start() 0.2 s later is refused ("called more than once"), and a second Ctrl-C 1 s after the first is asyncio's,
    as the README says: start() raises CancelledError once the run has ended. Before, the refused call had claimed
    that Ctrl-C for a run of its own before its refusal was known: the engine counted it, asyncio never heard it,
    and start() returned."""
    account = testnet.account
    env = child_env({**os.environ, "PYTHONPATH": str(ROOT)}, candles, management, [testnet, mainnet],
                    KESTRELIA_SERVER_BIND="127.0.0.1:0")
    settings = {"what": "refused_in_stop", "mode": "LiveTestnet", "exchange_keys": keys(tmp_path, "testnet"),
                "topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET}
    log_path = tmp_path / "child.log"
    with placing_unanswered("tests.ctrl_c_shapes_child", settings, env, tmp_path, account, TESTNET_KEY,
                            log_path) as child:
        assert child.stdout is not None
        child.send_signal(signal.SIGINT)
        first = time.monotonic()
        refused = json.loads(line_within(child, OUTCOME_S, "the stopping run", log_path) or "{}")
        time.sleep(max(0.0, first + 1.0 - time.monotonic()))  # the scenario's second Ctrl-C, 1 s on
        child.send_signal(signal.SIGINT)
        outcome = json.loads(line_within(child, OUTCOME_S, "the stopping run", log_path) or "{}")
        assert child.wait(timeout=60) == 0, log_path.read_text()[-4000:]
    log = log_path.read_text()
    assert "called more than once" in (refused.get("refused") or ""), (refused, log[-4000:])
    assert outcome == {"start": "CancelledError"}, (outcome, log[-4000:])


@pytest.mark.parametrize("how", ["await", "task"])
@pytest.mark.parametrize("mode", ["Backtest", "Paper"])
def test_three_ctrl_c_stopped_runs_under_one_asyncio_run_each_return(request, tmp_path: Path, mode: str,
                                                                     how: str) -> None:
    """A program shaped as the README's starts its Runtime three times under one asyncio.run, each run stopped by
    Ctrl-C: each start() returns, and the task is never left cancelling. Before, asyncio counted the first run's
    Ctrl-C as its own: the second start() raised CancelledError, or asyncio.run ended with KeyboardInterrupt."""
    env, keys = request.getfixturevalue("paper_env" if mode == "Paper" else "backtest_env")
    found = shapes_child({"what": "three_runs", "mode": mode, "how": how, **keys}, env, tmp_path)
    assert found["runs"] == [["returned", 0]] * 3, found["log"][-3000:]


@pytest.mark.parametrize("how", ["self", "sigterm"])
def test_a_cancellation_asked_in_the_step_that_awaits_start_is_raised(backtest_env, tmp_path: Path,
                                                                      how: str) -> None:
    """A task cancels itself, or a SIGTERM handler cancels the main task, just before `await runtime.start()`: the
    run stops before any candle and start() raises CancelledError. Before, the cancellation was counted as one
    that came before the await: start() returned, and the program went on."""
    env, keys = backtest_env
    found = shapes_child({"what": "cancel_first", "how": how, **keys}, env, tmp_path)
    assert (found["start"], found["candles"]) == ("CancelledError", 0), found["log"][-3000:]


def test_a_refused_start_leaves_sigint_the_programs(backtest_env, tmp_path: Path) -> None:
    """A program that ignores SIGINT calls start() a second time while a run goes, and keeps the refusal's error:
    after the run, and after asyncio.run, SIGINT is ignored again, and a child started then ignores it. Before,
    the refused call's stop held SIGINT for as long as its error lived."""
    env, keys = backtest_env
    found = shapes_child({"what": "refused", **keys}, env, tmp_path)
    del found["log"]
    assert found == {"refused": True, "caught_after_run": False, "caught_after_asyncio_run": False,
                     "child_ignores": True}


@pytest.mark.parametrize("mode", ["Backtest", "Paper"])
def test_a_run_whose_loop_closed_lets_its_runtime_start_on_a_new_loop(request, tmp_path: Path, mode: str) -> None:
    """A program that ignores SIGINT runs a run as a task of a loop that runs for a second and is closed under it:
    the run ends with its loop, and the same Runtime starts under asyncio.run, is stopped by Ctrl-C and returns,
    SIGINT ignored again after it. Before, the first run lived on, holding SIGINT and the Runtime: the second
    start() was refused."""
    env, keys = request.getfixturevalue("paper_env" if mode == "Paper" else "backtest_env")
    found = shapes_child({"what": "closed_loop", "mode": mode, "sigint": "ignored", **keys}, env, tmp_path)
    assert (found["second"], found["caught_after"]) == ("returned", False), found["log"][-3000:]


@pytest.mark.parametrize("mode", ["Backtest", "Paper"])
def test_ten_runs_on_loops_closed_under_awaiting_callbacks_leave_no_strategy_and_no_descriptor(
        request, tmp_path: Path, mode: str) -> None:
    """Ten runs, each a task of a loop of its own closed after 0.3 s while a callback awaits (2 ms at each candle
    of a backtest, 5 s at a Paper run's first): the loop's close ends the run and its callbacks as a stop does,
    and after gc.collect() no strategy is alive and no descriptor is open beyond what a finished run leaves.
    Before, the task of the awaiting callback, held by the engine and never ended, kept its strategy and the
    loop's eventfd for the life of the process: 10 strategies alive and 9 or more descriptors more."""
    env, keys_ = request.getfixturevalue("paper_env" if mode == "Paper" else "backtest_env")
    found = shapes_child({"what": "closed_loops", "mode": mode, **keys_}, env, tmp_path)
    assert (found["alive"], found["extra_descriptors"]) == (0, 0), (found, found["log"][-3000:])


@pytest.fixture(scope="module")
def run_awaitable() -> dict[str, Any]:
    return runpy.run_path(str(RUN_AWAITABLE))


def test_only_asyncio_runs_own_handler_has_the_runs_ctrl_c_kept_from_it(run_awaitable: dict[str, Any]) -> None:
    ctrl_c_is_the_runs = run_awaitable["ctrl_c_is_the_runs"]

    async def under_a_handler_of_the_programs() -> bool:
        previous = signal.signal(signal.SIGINT, lambda signum, frame: None)
        try:
            return ctrl_c_is_the_runs()
        finally:
            signal.signal(signal.SIGINT, previous)

    async def as_it_is() -> bool:
        return ctrl_c_is_the_runs()

    assert asyncio.run(as_it_is()) is (sys.version_info >= (3, 11))
    assert asyncio.run(under_a_handler_of_the_programs()) is False
    assert ctrl_c_is_the_runs() is False  # no asyncio.run at all


def test_a_cancelled_start_sends_the_stop_at_once_and_raises_once_the_run_has_ended(
        run_awaitable: dict[str, Any]) -> None:
    """The task is cancelled twice (a task.cancel(), then a time limit): the stop is sent in the first cancel()
    call, and CancelledError is raised only once the run's end has come, not at either cancellation."""
    async def main() -> list[str]:
        loop = asyncio.get_running_loop()
        happened: list[str] = []
        run_future, end = loop.create_future(), loop.create_future()
        awaitable = run_awaitable["Run"](run_future, lambda: end, lambda: happened.append("stop"))

        async def start() -> None:
            await awaitable

        task = asyncio.ensure_future(start())
        await asyncio.sleep(0)
        task.cancel()
        happened.append(f"cancelled, {'stop' in happened}")
        await asyncio.sleep(0)
        task.cancel()
        await asyncio.sleep(0)
        happened.append(f"waiting: {not task.done()}, run future cancelled: {run_future.cancelled()}")
        end.set_result(None)
        try:
            await task
        except asyncio.CancelledError:
            happened.append("raised")
        return happened

    assert asyncio.run(main()) == ["stop", "cancelled, True", "waiting: True, run future cancelled: True", "raised"]


def test_the_run_awaitable_passes_pyflakes() -> None:
    """The awaitable is Python the module compiles in: linted as Python."""
    checked = subprocess.run([sys.executable, "-m", "pyflakes", str(RUN_AWAITABLE)], capture_output=True, timeout=120,
                             text=True)
    assert checked.returncode == 0, checked.stdout + checked.stderr
