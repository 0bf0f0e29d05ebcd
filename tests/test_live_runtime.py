"""Live and LiveTestnet runs end to end: a Python strategy on the live trader against a fake Bybit account (signed
REST and the private order stream), the market-data fake and a fake management service.

Each run is a process of its own (tests/live_run_child.py, run by `python -m` from the repository's root), since
the engine reads KESTRELIA_ENDPOINTS once per process; its logs, at debug level, must never hold a secret.
"""
from __future__ import annotations

import json
import os
import queue
import signal
import subprocess
import threading
import time
from pathlib import Path
from typing import Any, Iterator

import pytest

from tests.fakes.bybit import ENDPOINTS_VARIABLE, MAINNET_HOSTS, TESTNET_HOSTS, FakeBybit
from tests.fakes.datasource import BackgroundDataSource, PushAtSubscription
from tests.fakes.door import Door
from tests.fakes.management_service import FakeManagement, exchange_secret
from tests.live_support import (OUTCOME_S, READY_S, ROOT, bybit_account, child_command, child_env, key_file,
                                line_within, traffic)
from tests.live_support import credential as stored_credential

TOPIC = "candles-1m-BTC/USDT-bybit_linear"
TESTNET_KEY, TESTNET_SECRET = "testnet-key-4F", "testnet-secret-Q7v9X2"
MAINNET_KEY, MAINNET_SECRET = "mainnet-key-8H", "mainnet-secret-K3p5W1"
TOKEN = "user-token-Z8r2M4"
SECRET_ID = "secret-0001"
DATASOURCE_KEY, DATASOURCE_SECRET = "data-key", "data-secret-N6t3"
BROKER = "broker-xyz"
SECRETS = (TESTNET_SECRET, MAINNET_SECRET, TOKEN, DATASOURCE_SECRET)
CHILD = "tests.live_run_child"


def credential(environment: str) -> dict[str, str]:
    key, secret = (TESTNET_KEY, TESTNET_SECRET) if environment == "testnet" else (MAINNET_KEY, MAINNET_SECRET)
    return stored_credential(key, secret, environment)


testnet = bybit_account("testnet", TESTNET_HOSTS, TESTNET_KEY, TESTNET_SECRET)
mainnet = bybit_account("mainnet", MAINNET_HOSTS, MAINNET_KEY, MAINNET_SECRET)


@pytest.fixture(scope="module")
def management() -> Iterator[FakeManagement]:
    stored = [exchange_secret("another-secret", credential("testnet")),
              exchange_secret(SECRET_ID, credential("mainnet")),
              exchange_secret(SECRET_ID, credential("testnet"))]
    with FakeManagement(TOKEN, stored) as fake:
        yield fake


@pytest.fixture(scope="module")
def datasource() -> Iterator[BackgroundDataSource]:
    with BackgroundDataSource(api_key=DATASOURCE_KEY, api_secret=DATASOURCE_SECRET) as fake:
        # Two closed candles of the minute a run subscribes in as soon as it does: the first makes the strategy
        # trade.
        fake.after_subscribe = [PushAtSubscription(f"{TOPIC}|Normalized", step) for step in (0, 1)]
        yield fake


def keys(tmp_path: Path, *environments: str, mode: int = 0o600) -> str:
    return key_file(tmp_path, [credential(environment) for environment in environments], mode)


def run(settings: dict[str, Any], testnet: FakeBybit, mainnet: FakeBybit, management: FakeManagement,
        datasource: BackgroundDataSource) -> tuple[dict[str, Any], str]:
    """Runs one live run in a child process; returns its outcome and its log."""
    # A Live run binds its copy-trading server's port as it connects: a free one, never the shared default.
    env = child_env(os.environ, datasource, management, [testnet, mainnet], BYBIT_BROKER_CODE=BROKER,
                    KESTRELIA_SERVER_BIND="127.0.0.1:0")
    settings = {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET, **settings}
    child = subprocess.run(child_command(CHILD, settings), env=env, capture_output=True, text=True, timeout=120,
                           cwd=ROOT)
    assert child.returncode == 0, child.stderr[-4000:]
    lines = [line for line in child.stdout.splitlines() if line.startswith("{")]
    assert lines, child.stdout + child.stderr[-4000:]
    return json.loads(lines[-1]), child.stderr


def assert_no_secret(log: str) -> None:
    for secret in SECRETS:
        assert secret not in log


@pytest.mark.parametrize("source", ["key file", "stored secret"])
def test_live_testnet_run_trades_through_the_exchange(source: str, tmp_path: Path, testnet: FakeBybit,
                                                      mainnet: FakeBybit, management: FakeManagement,
                                                      datasource: BackgroundDataSource) -> None:
    settings: dict[str, Any] = {"mode": "LiveTestnet"}
    if source == "key file":
        settings["exchange_keys"] = keys(tmp_path, "testnet")
    else:
        settings.update(secret_id=SECRET_ID, access_token=TOKEN)
    placed_before = len(testnet.account.requests_to("/v5/order/create"))
    management_calls = len(management.calls)

    outcome, log = run(settings, testnet, mainnet, management, datasource)

    assert "error" not in outcome and "timed_out" not in outcome, (outcome, log[-4000:])
    # Orders whose prices are no prices were refused with the argument named, and never sent (one order was); a
    # bad price hint as the simulated trader refuses it, a quantity that has no decimal form, and a close with
    # nothing to close as in any other mode.
    assert outcome["refused"] == ["Failed strategy order: " + text for text in (
        "The limit is invalid: NaN, limit must be a finite number above 0",
        "The limit is invalid: -29999.99, limit must be a finite number above 0",
        "The limit is invalid: 0.0, limit must be a finite number above 0",
        "The take_profit is invalid: inf, take_profit must be a finite number above 0",
        "The stop_loss is invalid: -1.0, stop_loss must be a finite number above 0",
        "The trigger_price is invalid: NaN, trigger_price must be a finite number above 0",
        "Order market_price must be a finite number not below zero, got NaN",
        "Order market_price must be a finite number not below zero, got -1",
        "The quantity is invalid: NaN, quantity must be finite and greater than: 0.0")] + [
        "Failed close order: Attempted call to strategy.close() with no position to close."]
    client_order_id = outcome["placed"]["client_order_id"]
    assert client_order_id
    # The exchange's reports of the order reached the strategy's callback, in order, and the cancel went out.
    assert [(u["status"], u["client_order_id"], u["symbol"]) for u in outcome["updates"]] == [
        ("Created", client_order_id, "BTC/USDT"), ("Cancelled", client_order_id, "BTC/USDT")]
    assert outcome["updates"][0]["size"] == 0.012
    assert outcome["cancelled"] == outcome["placed"]["exchange_order_id"]
    assert isinstance(outcome["balance"], float)
    assert outcome["position"] == [0.0, 0.0]

    created = testnet.account.requests_to("/v5/order/create")[placed_before:]
    assert len(created) == 1
    body = created[0].body
    assert (body["qty"], body["price"], body["orderLinkId"]) == ("0.012", "29999.9", client_order_id)
    assert "market_price" not in body  # the simulated trader's price hint went with the order, but not out
    assert created[0].headers.get("referer") == BROKER
    cancel = testnet.account.requests_to("/v5/order/cancel")[-1]
    assert cancel.body["orderLinkId"] == client_order_id
    account = testnet.account
    assert account.rejected == [] and all(account.logins) and ["order.linear"] in account.subscriptions
    assert not mainnet.account.requests_to("/v5/order/create")
    if source == "key file":
        assert len(management.calls) == management_calls  # a key file is all a run needs
    else:
        assert management.calls[-1] == f"Token {TOKEN}"
        # The key is named by its last four characters only.
        assert (f"Found an exchange secret with id {SECRET_ID} for bybit_linear(testnet) with API key: "
                f"***{TESTNET_KEY[-4:]}\n") in log
    assert "Subscribed to bybit_linear(testnet)'s private order updates" in log
    assert_no_secret(log)


def test_live_run_is_built_on_the_mainnet_account(tmp_path: Path, testnet: FakeBybit, mainnet: FakeBybit,
                                                  management: FakeManagement,
                                                  datasource: BackgroundDataSource) -> None:
    testnet_before = traffic(testnet)
    outcome, log = run({"mode": "Live", "exchange_keys": keys(tmp_path, "mainnet"), "connect_only": True},
                       testnet, mainnet, management, datasource)
    assert outcome == {"connected": True}, log[-4000:]
    assert mainnet.account.requests_to("/v5/account/info")
    assert traffic(testnet) == testnet_before
    assert_no_secret(log)

    outcome, log = run({"mode": "Live", "secret_id": SECRET_ID, "access_token": TOKEN, "connect_only": True},
                       testnet, mainnet, management, datasource)
    assert outcome == {"connected": True}, log[-4000:]
    assert f"for bybit_linear(mainnet) with API key: ***{MAINNET_KEY[-4:]}\n" in log
    assert_no_secret(log)


@pytest.mark.parametrize("mode, callback, awaited", [
    ("LiveTestnet", "on_candle_closed", "event"),
    ("Live", "on_init", "future"),
])
def test_a_callback_awaiting_what_only_it_holds_goes_on_after_the_collector_ran(
        mode: str, callback: str, awaited: str, tmp_path: Path, testnet: FakeBybit, mainnet: FakeBybit,
        management: FakeManagement, datasource: BackgroundDataSource) -> None:
    settings = {"mode": mode, "exchange_keys": keys(tmp_path, "testnet" if mode == "LiveTestnet" else "mainnet"),
                "callback": callback, "awaited": awaited, "timeout": 30}
    env = child_env(os.environ, datasource, management, [testnet, mainnet], KESTRELIA_SERVER_BIND="127.0.0.1:0")
    settings = {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET, **settings}
    child = subprocess.run(child_command("tests.waits_alone_child", settings), env=env, capture_output=True,
                           text=True, timeout=120, cwd=ROOT)
    assert child.returncode == 0, child.stderr[-4000:]
    outcome = json.loads(child.stdout.splitlines()[-1])
    assert outcome["candles"] >= 1 and outcome["resumed"] == outcome["calls"] == 1, (outcome, child.stderr[-4000:])
    assert not [line for line in child.stderr.splitlines() if line.startswith("ERROR")], child.stderr[-4000:]


REFUSALS = [
    ("a testnet key in a Live run", {"mode": "Live", "keys": ["testnet"]},
     "Conflicting environment in retrieved api keys", "Provided api key for Testnet when attempting to run Live Trade."),
    ("two keys", {"mode": "LiveTestnet", "keys": ["testnet", "testnet"]}, "Provided more than one key",
     "Only one exchange is supported for exchange-keys from json feature as of right now."),
    ("a key file others can read", {"mode": "LiveTestnet", "keys": ["testnet"], "file_mode": 0o644},
     "Exchange key file ", "is accessible by other users"),
    ("a wrong access token", {"mode": "LiveTestnet", "secret_id": SECRET_ID, "access_token": "not-the-token"},
     "Failed to fetch secrets from management api: ", None),
    ("an unknown secret id", {"mode": "LiveTestnet", "secret_id": "secret-0002", "access_token": TOKEN},
     "Secret for BybitLinear(Testnet) was not registered", "Secret for BybitLinear(Testnet) was not registered"),
    ("no key file and no token", {"mode": "Live"},
     "No exchange credential was given: the configuration names no exchange key file (exchange_keys) and no access "
     "token (access_token), so the management service was not asked", None),
    ("a token without a secret id", {"mode": "Live", "secret_id": "", "access_token": TOKEN},
     "names no exchange key file (exchange_keys) and no stored secret (secret_id)", None),
    ("a secret id in another letter case", {"mode": "LiveTestnet", "secret_id": SECRET_ID.upper(), "access_token": TOKEN},
     "Secret for BybitLinear(Testnet) was not registered", None),
]


@pytest.mark.parametrize("name, case, error, log_line", REFUSALS, ids=[case[0] for case in REFUSALS])
def test_live_run_refusals(name: str, case: dict[str, Any], error: str, log_line: str | None, tmp_path: Path,
                           testnet: FakeBybit, mainnet: FakeBybit, management: FakeManagement,
                           datasource: BackgroundDataSource) -> None:
    settings: dict[str, Any] = {"mode": case["mode"], "connect_only": True}
    if "keys" in case:
        settings["exchange_keys"] = keys(tmp_path, *case["keys"], mode=case.get("file_mode", 0o600))
    elif "secret_id" in case:
        settings.update(secret_id=case["secret_id"], access_token=case["access_token"])
    management_calls = len(management.calls)
    outcome, log = run(settings, testnet, mainnet, management, datasource)
    assert outcome.get("error", "").find(error) >= 0, outcome
    if not (case.get("secret_id") and case.get("access_token")):
        assert len(management.calls) == management_calls  # nothing to ask the service with: it is not asked
    if log_line is not None:
        assert log_line in log
    assert_no_secret(log)
    assert "not-the-token" not in log


# How the cancel's answer is lost, whether the order queries fail too, and the words of the OutcomeUnknownError the
# strategy gets (None: the cancel is answered, looked up).
LOST_CANCELS = [
    (10000, False, None),
    (504, False, None),
    (10016, True, "whether the order was cancelled is unknown"),
    # Past the 10 s the strategy's call may take: the call gives up on the cancel still being looked up, and so
    # cannot tell how it went.
    ("late", False, "sent before its caller gave up, and served without it"),
]


@pytest.mark.parametrize(("loss", "queries_fail", "unknown"), LOST_CANCELS,
                         ids=["server-timeout", "gateway-timeout", "server-error-queries-failing", "late"])
def test_a_strategys_cancel_whose_answer_is_lost_is_looked_up(loss: Any, queries_fail: bool, unknown: str | None,
                                                               tmp_path: Path, testnet: FakeBybit,
                                                               mainnet: FakeBybit, management: FakeManagement,
                                                               datasource: BackgroundDataSource) -> None:
    """The exchange cancels the strategy's order and the cancel's answer is lost: `cancel()` answers once the order
    is looked up, cancelled; when nobody can tell, it fails with OutcomeUnknownError, never with a plain refusal.
    Sent once."""
    account = testnet.account
    cancels_before = len(account.requests_to("/v5/order/cancel"))
    account.lose_answers[(TESTNET_KEY, "/v5/order/cancel")] = [loss]
    if queries_fail:
        account.failing_queries.add(TESTNET_KEY)
    try:
        outcome, log = run({"mode": "LiveTestnet", "exchange_keys": keys(tmp_path, "testnet")}, testnet, mainnet,
                           management, datasource)
    finally:
        account.lose_answers.clear()
        account.failing_queries.discard(TESTNET_KEY)

    assert "error" not in outcome and "timed_out" not in outcome, (sorted(outcome), outcome.get("cancel_failed"))
    assert len(account.requests_to("/v5/order/cancel")) == cancels_before + 1
    order = account.orders[outcome["placed"]["exchange_order_id"]]
    assert order["orderStatus"] == "Cancelled"
    if unknown is not None:
        kind, text = outcome["cancel_failed"]
        assert kind == "OutcomeUnknownError", text
        assert text.startswith("Failed cancel order: ") and unknown in text, text
    else:
        assert "cancel_failed" not in outcome, outcome
        assert outcome["cancelled"] == order["orderId"]
    assert_no_secret(log)


def looks_for(account: Any, link_id: str) -> list[Any]:
    """The order queries that asked for the order of client id `link_id`."""
    return [r for r in account.requests if r.path in ("/v5/order/realtime", "/v5/order/history")
            and r.query.get("orderLinkId") == link_id]


def test_a_stop_ends_the_look_ups_of_a_placement_whose_answer_is_lost(tmp_path: Path, testnet: FakeBybit,
                                                                      mainnet: FakeBybit, management: FakeManagement,
                                                                      datasource: BackgroundDataSource) -> None:
    """The exchange takes the strategy's placement, answers "Server Timeout" and holds its order queries past 10 s;
    Ctrl-C comes once the first look-up has left. That look-up gets its answer (the engine's 10 s on a call end it),
    no other leaves, `start()` returns within the stop's bound, and the run's last lines name the order's unknown
    fate. Before, the look-ups went on after the stop, and `start()` returned some 30 s after it."""
    account = testnet.account
    account.lose_answers[(TESTNET_KEY, "/v5/order/create")] = [10000]
    account.held_queries[TESTNET_KEY] = 12.0
    env = child_env(os.environ, datasource, management, [testnet, mainnet], KESTRELIA_SERVER_BIND="127.0.0.1:0")
    settings = {"mode": "LiveTestnet", "exchange_keys": keys(tmp_path, "testnet"), "topic": TOPIC,
                "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET}
    log_path = tmp_path / "child.log"
    # The account is the module's: the placements of the tests before this one are on it too.
    created_before = len(account.requests_to("/v5/order/create"))
    try:
        with log_path.open("w") as log_file:
            child = subprocess.Popen(child_command("tests.live_stop_child", settings), env=env, cwd=ROOT, text=True,
                                     stdout=subprocess.PIPE, stderr=log_file)
            try:
                placing = line_within(child, READY_S, "the live run", log_path)
                assert json.loads(placing or "{}").get("placing"), log_path.read_text()[-4000:]
                deadline = time.monotonic() + 30
                while not (creates := account.requests_to("/v5/order/create")[created_before:]) or not looks_for(
                        account, creates[-1].body["orderLinkId"]):
                    assert time.monotonic() < deadline, log_path.read_text()[-4000:]
                    time.sleep(0.01)
                link_id = creates[-1].body["orderLinkId"]
                child.send_signal(signal.SIGINT)
                stopped = time.monotonic()
                outcome = json.loads(line_within(child, OUTCOME_S, "the stopped run", log_path) or "{}")
                took = time.monotonic() - stopped
                assert child.wait(timeout=60) == 0
            finally:
                if child.poll() is None:
                    child.kill()
                    child.wait()
    finally:
        account.lose_answers.clear()
        account.held_queries.pop(TESTNET_KEY, None)

    log = log_path.read_text()
    assert took < 15, (took, log[-4000:])
    assert len(looks_for(account, link_id)) == 1, [(r.path, r.query) for r in looks_for(account, link_id)]
    assert "placed" not in outcome, outcome
    unknown = ("whether the order was placed is unknown: the trader stopped looking for order "
               f'"{link_id}" (the run stopped)')
    assert any(line.startswith("ERROR kestrelia.trader") and line.endswith(unknown) for line in log.splitlines()), \
        log[-4000:]
    assert_no_secret(log)


def test_an_order_a_callback_makes_after_ctrl_c_is_refused_on_one_cpu(tmp_path: Path, testnet: FakeBybit,
                                                                        mainnet: FakeBybit, management: FakeManagement,
                                                                        datasource: BackgroundDataSource) -> None:
    """The candle's callback computes without awaiting, Ctrl-C comes meanwhile, and the callback then places an
    order. On one CPU the run's own thread, computing, holds off the loop that hears the stop: the order went out
    and filled, and `open()` returned. The stop refuses the strategy's calls the moment it is set: nothing reaches
    the exchange, and `open()` fails saying the run stopped."""
    account = testnet.account
    env = child_env(os.environ, datasource, management, [testnet, mainnet], KESTRELIA_SERVER_BIND="127.0.0.1:0")
    settings = {"mode": "LiveTestnet", "exchange_keys": keys(tmp_path, "testnet"), "topic": TOPIC,
                "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET, "compute": 1.5}
    log_path = tmp_path / "child.log"
    created_before = len(account.requests_to("/v5/order/create"))
    # Pinned by the command it is exec'ed from: no Python code runs between fork and exec in a process that serves
    # gRPC (the management stand-in), whose fork handlers may abort such a child.
    one_cpu = max(os.sched_getaffinity(0))
    command = ["taskset", "-c", str(one_cpu), *child_command("tests.live_stop_child", settings)]
    with log_path.open("w") as log_file:
        child = subprocess.Popen(command, env=env, cwd=ROOT, text=True, stdout=subprocess.PIPE, stderr=log_file)
        try:
            computing = line_within(child, READY_S, "the live run", log_path)
            assert json.loads(computing or "{}").get("computing"), log_path.read_text()[-4000:]
            child.send_signal(signal.SIGINT)
            outcome = json.loads(line_within(child, OUTCOME_S, "the stopped run", log_path) or "{}")
            assert child.wait(timeout=60) == 0
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()

    log = log_path.read_text()
    assert "Received SIGINT, shutting down..." in log, log[-4000:]
    assert account.requests_to("/v5/order/create")[created_before:] == [], log[-4000:]
    kind, text = outcome.get("failed", (None, repr(outcome)))
    assert "the run has stopped" in text and "not sent" in text, (kind, text)
    assert_no_secret(log)


def env_behind(door: Door, host: str, testnet: FakeBybit, mainnet: FakeBybit, datasource: BackgroundDataSource,
               management: FakeManagement) -> dict[str, str]:
    """A live child's environment with the testnet's `host` reached through `door`, every other host as served."""
    endpoints = ",".join([f"{host}=http://127.0.0.1:{door.port}",
                          *(entry for entry in testnet.endpoints.split(",") if not entry.startswith(f"{host}="))])
    return {**child_env(os.environ, datasource, management, [testnet, mainnet], KESTRELIA_SERVER_BIND="127.0.0.1:0"),
            ENDPOINTS_VARIABLE: ",".join([endpoints, mainnet.endpoints])}


def test_ctrl_c_during_a_placements_slow_dial_ends_the_run_at_once_with_nothing_sent(
        tmp_path: Path, testnet: FakeBybit, mainnet: FakeBybit, management: FakeManagement,
        datasource: BackgroundDataSource) -> None:
    """The account's REST host is behind a door that, once the candle's callback is computing, opens no connection
    (a venue far away or under load): the placement the callback then makes dials, and Ctrl-C comes during the
    dial. `start()` returns at once, the call is told the run stopped before its request left, and nothing reaches
    the exchange. Before, the dial ran on until the call's 10 s ended it, and `start()` returned that late."""
    account = testnet.account
    with Door(testnet.port) as door:
        env = env_behind(door, TESTNET_HOSTS[0], testnet, mainnet, datasource, management)
        settings = {"mode": "LiveTestnet", "exchange_keys": keys(tmp_path, "testnet"), "topic": TOPIC,
                    "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET, "compute": 1.0}
        log_path = tmp_path / "child.log"
        created_before = len(account.requests_to("/v5/order/create"))
        with log_path.open("w") as log_file:
            child = subprocess.Popen(child_command("tests.live_stop_child", settings), env=env, cwd=ROOT, text=True,
                                     stdout=subprocess.PIPE, stderr=log_file)
            try:
                computing = line_within(child, READY_S, "the live run", log_path)
                assert json.loads(computing or "{}").get("computing"), log_path.read_text()[-4000:]
                door.hold()
                assert door.wait_for_dial(), log_path.read_text()[-4000:]
                child.send_signal(signal.SIGINT)
                stopped = time.monotonic()
                outcome = json.loads(line_within(child, OUTCOME_S, "the stopped run", log_path) or "{}")
                took = time.monotonic() - stopped
                assert child.wait(timeout=60) == 0
            finally:
                if child.poll() is None:
                    child.kill()
                    child.wait()

    log = log_path.read_text()
    assert took < 2, (took, log[-4000:])
    # The stop cancels the callback's await too, so the call's failure is told by the run's log.
    assert "placed" not in outcome, outcome
    assert "request not sent: the run stopped before it left" in log, log[-4000:]
    assert account.requests_to("/v5/order/create")[created_before:] == [], log[-4000:]
    assert_no_secret(log)


def test_a_stopped_live_runs_order_stream_is_closed_and_never_dialled_again(tmp_path: Path, testnet: FakeBybit,
                                                                             mainnet: FakeBybit,
                                                                             management: FakeManagement,
                                                                             datasource: BackgroundDataSource) -> None:
    """Ctrl-C ends the run while its `Runtime` lives on. Before, the private order stream stayed connected, and when
    the venue dropped it, it was dialled again a second later, logged in and subscribed. The runtime's next run
    opens it again, and its stop closes it too."""
    account = testnet.account

    def streams() -> list[Any]:
        return [c for c in account.connections if c.api_key == TESTNET_KEY]

    env = child_env(os.environ, datasource, management, [testnet, mainnet], KESTRELIA_SERVER_BIND="127.0.0.1:0")
    settings = {"mode": "LiveTestnet", "exchange_keys": keys(tmp_path, "testnet"), "topic": TOPIC,
                "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET}
    log_path = tmp_path / "child.log"

    lines: queue.Queue[str] = queue.Queue()

    def told(what: str) -> None:
        try:
            line = lines.get(timeout=60)
        except queue.Empty:
            line = "{}"
        assert json.loads(line or "{}").get(what), (what, log_path.read_text()[-4000:])

    def stop_and_watch() -> None:
        child.send_signal(signal.SIGINT)
        told("stopped")
        logins = len(account.logins)
        deadline = time.monotonic() + 10
        while streams():
            assert time.monotonic() < deadline, "the stopped run's order stream is still connected"
            time.sleep(0.01)
        # Past the stream's first wait before dialling again (1 s): nothing of the stopped run dials.
        quiet_until = time.monotonic() + 2
        while time.monotonic() < quiet_until:
            assert not streams() and len(account.logins) == logins, log_path.read_text()[-4000:]
            time.sleep(0.05)

    with log_path.open("w") as log_file:
        child = subprocess.Popen(child_command("tests.live_stopped_child", settings), env=env, cwd=ROOT, text=True,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log_file)
        threading.Thread(target=lambda: [lines.put(line) for line in child.stdout], daemon=True).start()
        try:
            told("running")
            assert streams(), "the run had no order stream to stop"
            stop_and_watch()
            child.stdin.write("again\n")
            child.stdin.flush()
            told("running")
            assert streams(), "the next run did not open the order stream again"
            stop_and_watch()
            child.stdin.write("exit\n")
            child.stdin.flush()
            assert child.wait(timeout=60) == 0
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
    assert_no_secret(log_path.read_text())


@pytest.mark.parametrize("stop", ["sigint", "cancel"])
def test_a_restarted_live_run_stopped_while_its_order_stream_dials_ends_at_once_and_never_logs_in(
        stop: str, tmp_path: Path, testnet: FakeBybit, mainnet: FakeBybit, management: FakeManagement,
        datasource: BackgroundDataSource) -> None:
    """The first start is stopped by its caller; the stream host then takes no connection, and the same `Runtime`
    is started again: Ctrl-C, or task.cancel(), while its order stream's dial waits ends `start()` at once, and when
    the host takes connections again nothing of the stopped run logs in. Before, Ctrl-C was logged at once and
    `start()` raised 30 s later, the dial's connect limit; a host back within it saw the stopped run log in."""
    account = testnet.account
    with Door(testnet.port) as door:
        env = env_behind(door, TESTNET_HOSTS[1], testnet, mainnet, datasource, management)
        settings = {"mode": "LiveTestnet", "exchange_keys": keys(tmp_path, "testnet"), "topic": TOPIC,
                    "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET}
        log_path = tmp_path / "child.log"
        lines: queue.Queue[str] = queue.Queue()

        def told(what: str, within: float = 60) -> None:
            try:
                line = lines.get(timeout=within)
            except queue.Empty:
                line = "{}"
            assert json.loads(line or "{}").get(what), (what, log_path.read_text()[-4000:])

        def say(line: str) -> None:
            child.stdin.write(line + "\n")
            child.stdin.flush()

        with log_path.open("w") as log_file:
            child = subprocess.Popen(child_command("tests.live_reopen_child", settings), env=env, cwd=ROOT,
                                     text=True, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log_file)
            threading.Thread(target=lambda: [lines.put(line) for line in child.stdout], daemon=True).start()
            try:
                told("running")
                say("cancel")
                told("stopped")
                door.hold()
                say("again")
                assert door.wait_for_dial(), log_path.read_text()[-4000:]
                logins = len(account.logins)
                if stop == "sigint":
                    child.send_signal(signal.SIGINT)
                else:
                    say("cancel")
                stopped = time.monotonic()
                told("stopped", within=40)
                took = time.monotonic() - stopped
                door.release()
                # Past the next tries of a dial still waiting (its SYN again 1 s and 3 s after the first).
                quiet_until = time.monotonic() + 4
                while time.monotonic() < quiet_until:
                    assert len(account.logins) == logins, log_path.read_text()[-4000:]
                    time.sleep(0.05)
                say("exit")
                assert child.wait(timeout=60) == 0
            finally:
                if child.poll() is None:
                    child.kill()
                    child.wait()

    log = log_path.read_text()
    assert took < 2, (took, log[-4000:])
    assert "Failed to open the trader's order stream again" not in log, log[-4000:]
    assert_no_secret(log)


# What the account does to the resting order while the order stream is away: its fills (quantity, price), then
# whether it is cancelled; and the status and filled quantity the strategy must then hear of.
OUTAGES = [
    ("filled", [("0.02", "29999.9")], False, "Filled", 0.02),
    ("partially filled", [("0.01", "29999.9")], False, "PartiallyFilled", 0.01),
    ("cancelled", [], True, "Cancelled", 0.0),
]


def run_through_outage(settings: dict[str, Any], testnet: FakeBybit, management: FakeManagement,
                       datasource: BackgroundDataSource, mainnet: FakeBybit, log_path: Path, *,
                       before: list[tuple[str, str]], fills: list[tuple[str, str]], cancelled: bool) -> dict[str, Any]:
    """The README's outage in a child run (tests/live_outage_child.py): once the order rests, the account fills it
    `before` (and the strategy hears of each fill), then the stream's logins are refused while the account fills it
    by `fills` and cancels it if told, and the stream logs in again. Returns the child's outcome and the order's id."""
    account = testnet.account
    env = child_env(os.environ, datasource, management, [testnet, mainnet])
    with log_path.open("w") as log_file:
        child = subprocess.Popen(child_command("tests.live_outage_child", settings), env=env, cwd=ROOT, text=True,
                                 stdout=subprocess.PIPE, stderr=log_file)
        try:
            created = json.loads(line_within(child, READY_S, "the outage run", log_path) or "{}")
            assert "created" in created, log_path.read_text()[-4000:]
            order_id = created["created"]

            async def fill_before() -> None:
                for quantity, price in before:
                    await account.fill(order_id, quantity, price)
            testnet.call(fill_before())
            for _ in before:  # each fill heard of before the stream goes
                update = line_within(child, OUTCOME_S, "the outage run", log_path)
                assert "update" in json.loads(update or "{}"), log_path.read_text()[-4000:]
            refused_before = account.logins.count(False)

            async def cut() -> None:
                account.refuse_logins = True
                await account.drop_private_connections()
            testnet.call(cut())
            deadline = time.monotonic() + 30
            while account.logins.count(False) == refused_before:
                assert time.monotonic() < deadline, "the order stream never tried to log in again"
                time.sleep(0.01)

            async def change() -> None:
                for quantity, price in fills:
                    await account.fill(order_id, quantity, price)
                if cancelled:
                    await account.cancel(order_id)
                account.refuse_logins = False
            testnet.call(change())
            outcome: dict[str, Any] = {}
            while line := line_within(child, OUTCOME_S, "the outage run", log_path):
                outcome = json.loads(line)
                if "update" not in outcome:
                    break
            assert child.wait(timeout=60) == 0
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
    return {**outcome, "order_id": order_id}


def outage_settings(tmp_path: Path, **extra: Any) -> dict[str, Any]:
    return {"mode": "LiveTestnet", "exchange_keys": keys(tmp_path, "testnet"), "topic": TOPIC,
            "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET, **extra}


@pytest.mark.parametrize("name, fills, cancelled, status, filled", OUTAGES, ids=[case[0] for case in OUTAGES])
def test_what_the_order_stream_missed_while_away_reaches_the_strategy(
        name: str, fills: list[tuple[str, str]], cancelled: bool, status: str, filled: float, tmp_path: Path,
        testnet: FakeBybit, mainnet: FakeBybit, management: FakeManagement,
        datasource: BackgroundDataSource) -> None:
    """The README's outage: the stream's logins are refused while the order rests, the order changes on the account,
    and the stream logs in again; the strategy hears of the change, its trade and its position as the account has
    them."""
    log_path = tmp_path / "child.log"
    outcome = run_through_outage(outage_settings(tmp_path), testnet, management, datasource, mainnet, log_path,
                                 before=[], fills=fills, cancelled=cancelled)
    order_id = outcome["order_id"]
    log = log_path.read_text()
    assert "timed_out" not in outcome and "position" in outcome, (outcome, log[-4000:])
    assert [(u["status"], u["filled"]) for u in outcome["updates"]] == [("Created", 0.0), (status, filled)]
    assert [t["quantity"] for t in outcome["trades"]] == ([filled] if filled else [])
    assert outcome["position"] == [pytest.approx(filled), 0.0]
    assert "The bybit_linear(testnet) order stream is connected to the exchange again" in log
    reread = [line for line in log.splitlines() if "open orders of bybit_linear(testnet)" in line]
    assert ("INFO kestrelia.trader.exchange_trader Read 1 of the 1 open orders of bybit_linear(testnet) again; "
            "updates the order stream missed: 1") in reread, reread
    asked = [r.query for r in testnet.account.requests_to("/v5/order/realtime") if r.query.get("orderId") == order_id]
    assert asked == [{"category": "linear", "orderId": order_id, "symbol": "BTCUSDT"}]
    assert_no_secret(log)


def test_each_fill_is_booked_at_its_own_price(tmp_path: Path, testnet: FakeBybit, mainnet: FakeBybit,
                                             management: FakeManagement, datasource: BackgroundDataSource) -> None:
    """An order filled 0.01 at 29000, heard of over the stream, then 0.01 more at 29990 while the stream is away:
    Bybit's record then reads an average of 29495, yet each trade is booked at its own fill's price, and the position
    holds what the account holds."""
    log_path = tmp_path / "child.log"
    outcome = run_through_outage(outage_settings(tmp_path, until="Filled"), testnet, management, datasource, mainnet,
                                 log_path, before=[("0.01", "29000")], fills=[("0.01", "29990")], cancelled=False)
    assert "timed_out" not in outcome and "position" in outcome, (outcome, log_path.read_text()[-4000:])
    assert [(u["status"], u["filled"], u["price"]) for u in outcome["updates"]] == [
        ("Created", 0.0, 29999.9), ("PartiallyFilled", 0.01, 29000.0), ("Filled", 0.02, 29495.0)]
    assert [(t["quantity"], t["price"]) for t in outcome["trades"]] == [(0.01, 29000.0), (0.01, 29990.0)]
    assert outcome["position"] == [pytest.approx(0.02), 0.0]
    assert outcome["entry_price"] == pytest.approx(29495.0)


def test_a_partial_fill_of_a_reduce_only_order_counts_at_once(tmp_path: Path, testnet: FakeBybit, mainnet: FakeBybit,
                                                              management: FakeManagement,
                                                              datasource: BackgroundDataSource) -> None:
    """A reduce-only limit order of 0.02 filled 0.01 while the stream is away, read back once it logs in again: the
    exchange reduced the position by that fill, so it reaches `on_trade` and `position()` counts it at once, before
    the order ends (before, nothing came until the order ended)."""
    log_path = tmp_path / "child.log"
    outcome = run_through_outage(outage_settings(tmp_path, reduce=True, timeout=20), testnet, management,
                                 datasource, mainnet, log_path, before=[], fills=[("0.01", "29000")], cancelled=False)
    assert "timed_out" not in outcome and "position" in outcome, (outcome, log_path.read_text()[-4000:])
    assert [(u["status"], u["filled"]) for u in outcome["updates"]] == [("Created", 0.0), ("PartiallyFilled", 0.01)]
    assert [(t["quantity"], t["price"]) for t in outcome["trades"]] == [(0.01, 29000.0)]
    assert outcome["position"] == [pytest.approx(0.01), 0.0]


def test_an_order_the_history_lists_late_is_read_back(tmp_path: Path, testnet: FakeBybit, mainnet: FakeBybit,
                                                      management: FakeManagement,
                                                      datasource: BackgroundDataSource) -> None:
    """Bybit's order history may trail an order's end: an order cancelled while the stream is away, which no query
    lists for a while after, is asked for again until the history has it, and its cancel reaches the strategy."""
    log_path = tmp_path / "child.log"
    testnet.account.history_lag = 2.5
    try:
        outcome = run_through_outage(outage_settings(tmp_path, timeout=40), testnet, management, datasource, mainnet,
                                     log_path, before=[], fills=[], cancelled=True)
    finally:
        testnet.account.history_lag = 0.0
    log = log_path.read_text()
    assert "timed_out" not in outcome and "position" in outcome, (outcome, log[-4000:])
    assert [u["status"] for u in outcome["updates"]] == ["Created", "Cancelled"]
    asked = [r for r in testnet.account.requests_to("/v5/order/history") if r.query.get("orderId") == outcome["order_id"]]
    assert len(asked) > 1
    assert "no longer followed" not in log
    assert "ERROR kestrelia.trader" not in log
