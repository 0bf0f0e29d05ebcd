"""A run's end, however early it comes, lets go of what the run made; a loop's close ends a run as a stop does, with
no line that reads as the strategy's error; and the runtime's next run after a cancelled one is claimed by one
start() alone. Each program is a child process (tests/run_ends_child.py)."""
from __future__ import annotations

import json
import os
import socket
from pathlib import Path
from typing import Any

import pytest

import kestrelia.runtime
from tests.live_support import OUTCOME_S, child_env, line_within, placing_unanswered, run_child
# The live-run fixtures, taken by name: the accounts, the management service and the market data.
from tests.test_live_runtime import (DATASOURCE_KEY, DATASOURCE_SECRET, TESTNET_KEY, TOPIC, keys,  # noqa: F401
                                     datasource, management, mainnet, testnet)
from tests.test_runtime_ctrl_c_shapes import backtest_env, candles, paper_env  # noqa: F401

pytestmark = pytest.mark.skipif(getattr(kestrelia.runtime, "Runtime", None) is None,
                                reason="this build has no kestrelia.runtime.Runtime yet")

ROOT = Path(__file__).resolve().parents[1]
# What one run kept before: a subscription's channel of 65,535 order updates, about 13 MB.
KEPT_BY_ONE_RUN = 13_000_000


def ends_child(settings: dict[str, Any], env: dict[str, str], cwd: Path, timeout: float = 240) -> dict[str, Any]:
    """Runs tests/run_ends_child.py on `settings`, which must exit 0: what it printed last, and its log."""
    code, output, errors = run_child("tests.run_ends_child", settings, env, cwd, timeout)
    assert code == 0, (settings, errors[-3000:])
    lines = output.splitlines()
    assert lines, (settings, errors[-3000:])
    return {**json.loads(lines[-1]), "log": errors}


def refused_port() -> int:
    """A port of 127.0.0.1 that nobody listens on: bound for a moment, then let go."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def error_lines(log: str) -> list[str]:
    """The log's ERROR lines, but for asyncio's word on the program's own start() task, which it left pending on
    the loop it closed ("Task was destroyed but it is pending!", the task named on the line after)."""
    lines = log.splitlines()
    return [line for line, after in zip(lines, lines[1:] + [""]) if line.startswith(("ERROR", "CRITICAL"))
            and not (line == "ERROR asyncio Task was destroyed but it is pending!" and "coro=<Runtime.start()" in after)]


EARLY_ENDS = [("LiveTestnet", "on_init", "Exception"), ("LiveTestnet", "refused_stream", "Exception"),
              ("LiveTestnet", "cancel", "CancelledError"), ("Live", "on_init", "Exception"),
              ("Live", "cancel", "CancelledError")]


@pytest.mark.parametrize("mode, how, ended", EARLY_ENDS, ids=["-".join(case[:2]) for case in EARLY_ENDS])
def test_starts_that_end_before_the_first_candle_keep_no_memory(
        tmp_path: Path, testnet, mainnet, management, datasource, mode: str, how: str,  # noqa: F811
        ended: str) -> None:
    """A hundred and ten starts of one Live or LiveTestnet Runtime, each ending before its first candle (on_init
    raising, the market-data stream refused, start() cancelled while on_init awaits): malloc holds what it held
    after the first ten, within a run's worth, and SIGINT is the program's after them. Before, each start after
    the first subscribed to the trader's order updates without reading them and left the subscription's
    65,535-slot channel and its forwarding task behind: 13 MB more a run."""
    env = child_env({**os.environ, "PYTHONPATH": str(ROOT)}, datasource, management, [testnet, mainnet],
                    KESTRELIA_SERVER_BIND="127.0.0.1:0")
    if how == "refused_stream":
        env["DATASOURCE_WS_URL"] = f"ws://127.0.0.1:{refused_port()}"
    runs = 110
    settings = {"what": "early_ends", "mode": mode, "how": how, "runs": runs, "warm": 10,
                "bound": 20 * KEPT_BY_ONE_RUN,
                "exchange_keys": keys(tmp_path, "testnet" if mode == "LiveTestnet" else "mainnet"),
                "topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET}
    found = ends_child(settings, env, tmp_path)
    grown = found["held_last"] - found["held_warm"]
    assert grown < 2 * KEPT_BY_ONE_RUN, (grown, found["runs"], found["log"][-3000:])
    assert (found["outcomes"], found["candles"], found["caught_after"]) == ({ended: runs}, 0, False), (
        found["outcomes"], found["log"][-3000:])


@pytest.mark.parametrize("mode, where", [("Backtest", "candle"), ("Backtest", "on_init"), ("Backtest", "thread"),
                                         ("Paper", "candle")])
def test_a_loop_closed_under_an_awaiting_callback_logs_no_strategy_error(
        request, tmp_path: Path, mode: str, where: str) -> None:
    """Forty runs, each a task of a loop of its own closed while a callback sleeps (a candle's, or on_init), on the
    main thread or on a thread that runs and closes its loop: no ERROR line, and no strategy is kept. Before, the
    calls the close ended reached their waiters with an error that said neither "cancelled" nor "given up", and
    were logged as the strategy's failures ("An error occurred while calling Python's `on_candle_closed` handler:
    CancelledError: ") in one run of 40 up to most of them."""
    env, keys_ = request.getfixturevalue("paper_env" if mode == "Paper" else "backtest_env")
    found = ends_child({"what": "closed_loops", "mode": mode, "where": where, "runs": 40, **keys_}, env, tmp_path)
    assert error_lines(found["log"]) == [] and found["alive"] == 0, (found["alive"], error_lines(found["log"])[:5])


@pytest.mark.parametrize("how", ["together", "apart"])
def test_of_the_starts_made_during_a_cancelled_runs_stop_one_waits_and_the_others_are_refused(
        tmp_path: Path, testnet, mainnet, management, candles, how: str) -> None:  # noqa: F811
    """A LiveTestnet run is cancelled while its order waits 3 s for its answer; during its stop start() is called
    four times, in one step or one step apart: the first call waits for the run's end and then runs (its on_init
    comes, once), the three others are refused at once, and SIGINT is the program's afterwards. Before, every
    call was taken as the one after a cancelled run: none was refused, and each became a run."""
    account = testnet.account
    env = child_env({**os.environ, "PYTHONPATH": str(ROOT)}, candles, management, [testnet, mainnet],
                    KESTRELIA_SERVER_BIND="127.0.0.1:0")
    settings = {"what": "starts_in_stop", "how": how, "mode": "LiveTestnet",
                "exchange_keys": keys(tmp_path, "testnet"), "topic": TOPIC, "datasource_key": DATASOURCE_KEY,
                "datasource_secret": DATASOURCE_SECRET}
    log_path = tmp_path / "child.log"
    with placing_unanswered("tests.run_ends_child", settings, env, tmp_path, account, TESTNET_KEY, log_path,
                            stdin=True) as child:
        assert child.stdin is not None and child.stdout is not None
        child.stdin.write("cancel\n")
        child.stdin.flush()
        found = json.loads(line_within(child, OUTCOME_S, "the cancelled run", log_path) or "{}")
        assert child.wait(timeout=60) == 0, log_path.read_text()[-4000:]
    log = log_path.read_text()
    assert found.get("stopping"), (found, log[-4000:])
    assert (found["first"], found["later"], found["inits"], found["caught_after"]) == (
        "CancelledError", ["CancelledError", "refused", "refused", "refused"], 1, False), (found, log[-4000:])


@pytest.mark.parametrize("mode", ["Backtest", "LiveTestnet"])
def test_a_start_made_in_the_step_that_cancels_a_run_waits_for_its_end_and_runs(
        request, tmp_path: Path, mode: str) -> None:
    """A run is cancelled while its on_init awaits, and in that same step two start() calls are made as tasks and
    a third is awaited: the awaited one waits for the run's end and then runs (its on_init comes, and ends it by
    raising), the two tasks are refused, and SIGINT is the program's afterwards. Before, the awaited call was
    refused as a second start() ("called more than once"): the cancelled run was seen as cancelled only once its
    own task had resumed, a step later."""
    if mode == "Backtest":
        env, settings = request.getfixturevalue("backtest_env")
    else:
        env = child_env({**os.environ, "PYTHONPATH": str(ROOT)}, request.getfixturevalue("candles"),
                        request.getfixturevalue("management"),
                        [request.getfixturevalue("testnet"), request.getfixturevalue("mainnet")],
                        KESTRELIA_SERVER_BIND="127.0.0.1:0")
        settings = {"exchange_keys": keys(tmp_path, "testnet"), "topic": TOPIC, "datasource_key": DATASOURCE_KEY,
                    "datasource_secret": DATASOURCE_SECRET}
    found = ends_child({"what": "start_at_cancel", "mode": mode, **settings}, env, tmp_path, timeout=120)
    assert (found["first"], found["awaited"], found["others"], found["inits"], found["caught_after"]) == (
        "CancelledError", "Exception", ["refused", "refused"], 2, False), (found, found["log"][-3000:])
