"""A strategy's burst of requests on a Live run against the fake Bybit account, in a process of its own
(tests/live_burst_child.py): the run and its fakes are those of tests/test_live_runtime.py."""
from __future__ import annotations

import contextlib
import json
import os
import signal
import subprocess
from pathlib import Path
from typing import Iterator

import pytest

from tests.fakes.bybit import FakeBybit
from tests.fakes.datasource import BackgroundDataSource, Pause, PushAtSubscription
from tests.fakes.management_service import FakeManagement
from tests.live_support import (CALLBACK_STOP_S, READY_S, ROOT, child_command, child_env, ended_within,
                                interrupt_once_ready, line_within, log_tail, started)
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
    # An account whose limits were raised: the run paces its calls by what the exchange tells of them.
    mainnet.account.raised_limits[MAINNET_KEY] = 400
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


def burst_child(settings: dict, tmp_path: Path, mainnet: FakeBybit, management: FakeManagement,
                datasource: BackgroundDataSource, testnet: FakeBybit, *, candles: int = 0) -> tuple[dict, str]:
    """Runs tests/live_burst_child.py on `settings` and returns its outcome and its log. With `candles`, that many
    more closed candles follow the two its subscription gets, one every 1.5 s from 2.5 s after it subscribed."""
    env = child_env(os.environ, datasource, management, [testnet, mainnet], KESTRELIA_SERVER_BIND="127.0.0.1:0")
    settings = {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET,
                "exchange_keys": keys(tmp_path, "mainnet"), **settings}
    if candles:
        first = datasource.after_subscribe
        topic = first[-1].topic
        later = [(Pause(2.5 if step == 0 else 1.5), PushAtSubscription(topic, len(first) + step))
                 for step in range(candles)]
        datasource.script_connection(*first, *(action for pair in later for action in pair))
    with started(child_command("tests.live_burst_child", settings), env=env, stdout=subprocess.PIPE,
                 stderr=subprocess.PIPE, cwd=ROOT) as child:
        out, err = ended_within(child, 120, "the burst run")
    assert child.returncode == 0, err[-4000:]
    lines = [line for line in out.splitlines() if line.startswith("{")]
    assert lines, out + err[-4000:]
    return json.loads(lines[-1]), err


def test_a_call_that_gave_up_is_never_sent_and_a_burst_started_as_a_task_never_ends_the_run(
        tmp_path: Path, testnet: FakeBybit, mainnet: FakeBybit, management: FakeManagement,
        datasource: BackgroundDataSource) -> None:
    """300 opens at once from a task of the strategy's own while candles keep coming, the exchange answering each
    in 60 ms: about 160 fit in the 10 s the callers wait. Those whose callers gave up before they were sent are
    taken back and never reach the exchange ("not sent"); one being sent says so, and its order reaches
    on_order_update. The runtime's candles and order updates never wait behind the burst: the run goes on."""
    count = 300
    # An account whose limits were raised: the run paces its calls by what the exchange tells of them.
    mainnet.account.raised_limits[MAINNET_KEY] = 400
    created_before = len(mainnet.account.requests_to("/v5/order/create"))
    mainnet.account.answer_delay[MAINNET_KEY] = 0.06
    try:
        outcome, log = burst_child({"count": count, "as_task": True, "timeout": 90}, tmp_path, mainnet,
                                   management, datasource, testnet, candles=3)
    finally:
        mainnet.account.answer_delay.pop(MAINNET_KEY, None)
    assert "timed_out" not in outcome and "start_ended" not in outcome, (outcome, log[-4000:])
    assert "(Update request " not in log and "(HandleOrderUpdate request " not in log, log[-4000:]
    assert outcome["candles_during_burst"] > 0
    created = [request.body["orderLinkId"] for request in
               mainnet.account.requests_to("/v5/order/create")[created_before:]]
    # A call served when its time ran out may hear of it from its own request first ("request not sent: its call's
    # time limit ... ran out before it left"), the same instant as from its caller's wait: either way not sent.
    unsent = [failure for failure in outcome["failed"] if ": not sent, " in failure or "request not sent: " in failure]
    sent = [failure for failure in outcome["failed"] if ": sent before its caller gave up" in failure]
    assert len(unsent) + len(sent) == len(outcome["failed"]), sorted(
        {failure for failure in outcome["failed"] if failure not in unsent and failure not in sent})[:5]
    assert unsent, "the burst fitted in the time limit: nothing was shown"
    assert len(created) == len(outcome["placed"]) + len(sent) == count - len(unsent)
    # Every order the exchange took is one the strategy knows: answered, or told through its updates.
    assert set(created) <= set(outcome["placed"]) | set(outcome["updated"])
    forget_orders(mainnet, created)


def test_an_order_update_behind_a_call_served_past_the_limit_reaches_the_books_before_the_strategy(
        tmp_path: Path, testnet: FakeBybit, mainnet: FakeBybit, management: FakeManagement,
        datasource: BackgroundDataSource) -> None:
    """The strategy's limit cut to 0.3 s and the exchange answering a placement in 1 s, having filled the order
    and told so on its stream at once: the open() gives up while it is still being served, and the order's updates
    wait behind it, past the limit. They are never withdrawn: the trader books the fill before the strategy hears
    of it, so position() in on_order_update holds it."""
    account = mainnet.account

    async def fill_at_once(order: dict) -> None:
        await account.fill(order["orderId"], order["qty"], order["price"])

    kept = account.stream_first, account.on_placed
    account.answer_delay[MAINNET_KEY] = 1.0
    account.stream_first, account.on_placed = True, fill_at_once
    try:
        settings = {"count": 1, "as_task": True, "timeout": 30, "response_limit": 0.3, "settle": 4}
        outcome, log = burst_child(settings, tmp_path, mainnet, management, datasource, testnet)
    finally:
        account.answer_delay.pop(MAINNET_KEY, None)
        account.stream_first, account.on_placed = kept
    assert "timed_out" not in outcome and "start_ended" not in outcome, (outcome, log[-4000:])
    (failure,) = outcome["failed"]
    assert ": sent before its caller gave up" in failure, failure
    assert "(HandleOrderUpdate request " not in log and "(Update request " not in log, log[-4000:]
    (filled, quantity), = outcome["books"]
    assert quantity == pytest.approx(0.01), outcome["books"]


@contextlib.contextmanager
def told_limit(account: FakeBybit, placements: int) -> Iterator[None]:
    """The account's limit on placements a second, told in every answer (X-Bapi-Limit), for the block's length."""
    kept = account.account.raised_limits.get(MAINNET_KEY)
    account.account.raised_limits[MAINNET_KEY] = placements
    try:
        yield
    finally:
        if kept is None:
            account.account.raised_limits.pop(MAINNET_KEY, None)
        else:
            account.account.raised_limits[MAINNET_KEY] = kept


def forget_orders(account: FakeBybit, client_ids: list[str]) -> None:
    """Takes the orders a test left open out of the account, so that no later test meets them."""
    for order in account.account.open_orders_of(MAINNET_KEY):
        if order.get("orderLinkId") in client_ids:
            account.account.orders.pop(order["orderId"], None)


def test_a_stop_fails_every_call_not_yet_sent_and_sends_nothing_more(
        tmp_path: Path, testnet: FakeBybit, mainnet: FakeBybit, management: FakeManagement,
        datasource: BackgroundDataSource) -> None:
    """The same burst, SIGINT once 20 orders were answered: start() returns, every call not yet sent fails at once
    with "channel closed", the exchange receives at most the one being sent, and an open() made after start()
    returned fails at once."""
    created_before = len(mainnet.account.requests_to("/v5/order/create"))
    mainnet.account.answer_delay[MAINNET_KEY] = 0.06
    try:
        outcome, log = burst_child({"count": 300, "as_task": True, "interrupt_after": 20}, tmp_path, mainnet,
                                   management, datasource, testnet)
    finally:
        mainnet.account.answer_delay.pop(MAINNET_KEY, None)
    created = mainnet.account.requests_to("/v5/order/create")[created_before:]
    assert outcome["answered_at_stop"] >= 20
    # The one being sent when the run stopped, and one whose answer was still on its way to its task.
    assert len(created) <= outcome["answered_at_stop"] + 2, (len(created), outcome["answered_at_stop"])
    assert len(created) == outcome["answered"] == len(outcome["placed"])
    stopped = "channel closed: the run has stopped, and the strategy's requests are no longer served"
    assert outcome["failed"] and all(stopped in failure and ": not sent)" in failure
                                     for failure in outcome["failed"]), outcome["failed"][:3]
    assert stopped in outcome["open_after_stop"], outcome["open_after_stop"]
    assert outcome["open_after_stop_seconds"] < 1
    forget_orders(mainnet, outcome["placed"])  # left open, as a stopped run leaves them


@pytest.mark.parametrize("stop", ["sigint", "cancel"])
def test_a_stop_ends_the_wait_of_a_call_the_pace_holds_and_nothing_reaches_the_exchange_after_start_ends(
        tmp_path: Path, testnet: FakeBybit, mainnet: FakeBybit, management: FakeManagement,
        datasource: BackgroundDataSource, stop: str) -> None:
    """An account that tells a limit of one placement a second, five opens at once, and a stop (Ctrl-C, or the task
    of start() cancelled) once the first is answered, while the second waits for its turn in the pace: that call
    fails "not sent" at once with the rest, start() ends without waiting the second out, and nothing reaches the
    exchange after it ended. Before, start() ended at once and the call held by the pace was sent a second later,
    its caller told it was placed."""
    with told_limit(mainnet, 1):
        created_before = len(mainnet.account.requests_to("/v5/order/create"))
        outcome, log = burst_child({"count": 5, "as_task": True, "interrupt_after": 1, "stop": stop}, tmp_path,
                                   mainnet, management, datasource, testnet)
    created = mainnet.account.requests_to("/v5/order/create")[created_before:]
    assert [request.body["orderLinkId"] for request in created] == outcome["placed"], (outcome, log[-4000:])
    assert len(created) == outcome["answered_at_stop"] == 1, outcome
    assert all(request.received_at < outcome["start_returned_at"] for request in created)
    # Well before the pace would have let the second one go.
    assert outcome["start_returned_at"] - outcome["stopped_at"] < 0.8, outcome
    stopped = "channel closed: the run has stopped, and the strategy's requests are no longer served"
    assert len(outcome["failed"]) == 4 and all(stopped in failure and ": not sent)" in failure
                                               for failure in outcome["failed"]), outcome["failed"]
    assert stopped in outcome["open_after_stop"], outcome["open_after_stop"]
    forget_orders(mainnet, outcome["placed"])


def test_a_call_the_pace_would_hold_past_its_callers_time_limit_fails_unsent_at_once(
        tmp_path: Path, testnet: FakeBybit, mainnet: FakeBybit, management: FakeManagement,
        datasource: BackgroundDataSource) -> None:
    """The strategy's time limit cut to 0.5 s, an account that tells a limit of one placement a second, and four
    opens at once: the first is placed, and each of the others, which the pace would hold past its caller's limit,
    fails "not sent" and never reaches the exchange. Before, the second was taken into the pace, its caller told at
    0.5 s that it was "sent before its caller gave up" (an OutcomeUnknownError) while it still waited there, and it
    was sent at 1 s."""
    created_before = len(mainnet.account.requests_to("/v5/order/create"))
    settings = {"count": 4, "as_task": True, "timeout": 30, "response_limit": 0.5, "settle": 2}
    with told_limit(mainnet, 1):
        outcome, log = burst_child(settings, tmp_path, mainnet, management, datasource, testnet)
    assert "timed_out" not in outcome and "start_ended" not in outcome, (outcome, log[-4000:])
    created = [request.body["orderLinkId"] for request in
               mainnet.account.requests_to("/v5/order/create")[created_before:]]
    assert created == outcome["placed"] and len(created) == 1, (created, outcome)
    assert len(outcome["failed"]) == 3 and all("not sent" in failure and "sent before" not in failure
                                               for failure in outcome["failed"]), outcome["failed"]
    forget_orders(mainnet, created)


@pytest.mark.parametrize("how", ["await", "task", "group"])
def test_ctrl_c_ends_start_of_a_paper_run_under_asyncio_run_without_an_error(
        how: str, testnet: FakeBybit, mainnet: FakeBybit, management: FakeManagement,
        datasource: BackgroundDataSource) -> None:
    """A program shaped as the README's (`asyncio.run(main())`, `await runtime.start()`, or start() run as a task
    of its own that main awaits, or a TaskGroup's task) in Paper mode, stopped by Ctrl-C: start() returns, the
    line after it runs, and nothing is raised or printed as a traceback. The Ctrl-C is the run's alone: the group,
    whose main task asyncio.run no longer cancels for it, ends once its run has."""
    env = child_env(os.environ, datasource, management, [testnet, mainnet])
    settings = {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET,
                "how": how}
    with started(child_command("tests.paper_ctrl_c_child", settings), env=env, stdout=subprocess.PIPE,
                 stderr=subprocess.PIPE, cwd=ROOT) as child:
        first = line_within(child, READY_S, "the Paper run")
        assert first.strip() == "ready", first + log_tail(child)
        child.send_signal(signal.SIGINT)
        out, err = ended_within(child, 30, "the Paper run, sent Ctrl-C,")
    if how == "group":
        assert "run ended" in out and "group ended" in out, (out, err[-4000:])
    assert child.returncode == 0, err[-4000:]
    assert "after start" in out, (out, err[-4000:])
    for word in ("Traceback", "CancelledError", "KeyboardInterrupt"):
        assert word not in err, err[-4000:]


@pytest.mark.parametrize("init", ["forever", "sleep"])
def test_ctrl_c_during_an_on_init_that_awaits_ends_a_paper_run(
        init: str, testnet: FakeBybit, mainnet: FakeBybit, management: FakeManagement,
        datasource: BackgroundDataSource) -> None:
    """A Paper run whose on_init awaits an event nobody sets, or sleeps 30 s: Ctrl-C ends it there, as it ends any
    other callback, and start() returns without an error, the run having subscribed to nothing. Before, on_init was
    awaited apart from the run's stop: start() never returned, or only once the 30 s had passed."""
    env = child_env(os.environ, datasource, management, [testnet, mainnet])
    settings = {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET,
                "init": init}
    connections_before = datasource.connection_count
    with started(child_command("tests.paper_ctrl_c_child", settings), env=env, stdout=subprocess.PIPE,
                 stderr=subprocess.PIPE, cwd=ROOT) as child:
        took, out, err = interrupt_once_ready(child, within=40)
    assert child.returncode == 0, err[-4000:]
    assert took < CALLBACK_STOP_S, (took, err[-4000:])
    assert "after start" in out, (out, err[-4000:])
    assert "Traceback" not in err and "CancelledError" not in err, err[-4000:]
    assert datasource.connection_count == connections_before
