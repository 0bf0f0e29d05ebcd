"""The copy-trading server of a Live run, driven over HTTP on loopback from Python: its public routes, bearer tokens
made with PyJWT (an implementation independent of the engine's) and refused when forged, and a follower built
from the user's stored secret on the fake Bybit account.

The run is a process of its own (tests/copy_trade_child.py, run by `python -m` from the repository's root); its
logs, at debug level, must never hold the token.
"""
from __future__ import annotations

import asyncio
import base64
import hashlib
import hmac
import json
import os
import re
import signal
import subprocess
import time
import urllib.error
import urllib.request
from pathlib import Path
from typing import Any, Callable, Iterator

import jwt
import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

from scripts.live_stand_ins import LiveCandles
from tests.fakes.bybit import ENDPOINTS_VARIABLE, MAINNET_HOSTS, BackgroundBybit, FakeBybit
from tests.fakes.bybit_account import BybitAccount
from tests.fakes.datasource import BackgroundDataSource
from tests.fakes.door import Door
from tests.fakes.management_service import FakeManagement, exchange_secret
from tests.live_support import RECV_WINDOW, ROOT, bybit_account, child_command, child_env, credential, key_file

TOPIC = "candles-1m-BTC/USDT-bybit_linear"
KEY, SECRET = "mainnet-key-C1", "mainnet-secret-R5t8Y2"
DATASOURCE_KEY, DATASOURCE_SECRET = "data-key", "data-secret-P4w7"
ISSUER = "https://kestrelia-test.eu.auth0.com/"
FOLLOWER_SECRET_ID = "follower-secret-1"
CHILD = "tests.copy_trade_child"
CREDENTIAL = credential(KEY, SECRET, "mainnet")

PRIVATE_KEY = rsa.generate_private_key(public_exponent=65537, key_size=2048)
PUBLIC_PEM = PRIVATE_KEY.public_key().public_bytes(serialization.Encoding.PEM,
                                                   serialization.PublicFormat.SubjectPublicKeyInfo).decode()
# Tokens are signed as the module is imported, so they must outlive any run of the suite, however slow: a day.
TOKEN_LIFETIME_S = 86_400
TOKEN = jwt.encode({"iss": ISSUER, "sub": "user-7", "exp": int(time.time()) + TOKEN_LIFETIME_S}, PRIVATE_KEY,
                   algorithm="RS256")


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unsigned(header: dict[str, Any], claims: dict[str, Any]) -> str:
    return b64url(json.dumps(header).encode()) + "." + b64url(json.dumps(claims).encode())


CLAIMS = {"iss": ISSUER, "sub": "user-7", "exp": int(time.time()) + TOKEN_LIFETIME_S}
HS256_PART = unsigned({"alg": "HS256", "typ": "JWT"}, CLAIMS)
FORGED = {
    "expired": jwt.encode({**CLAIMS, "exp": int(time.time()) - 60}, PRIVATE_KEY, algorithm="RS256"),
    "another issuer": jwt.encode({**CLAIMS, "iss": "https://evil.example/"}, PRIVATE_KEY, algorithm="RS256"),
    "another key": jwt.encode(CLAIMS, rsa.generate_private_key(public_exponent=65537, key_size=2048),
                              algorithm="RS256"),
    "RS512": jwt.encode(CLAIMS, PRIVATE_KEY, algorithm="RS512"),
    "none": unsigned({"alg": "none"}, CLAIMS) + ".",
    "HS256 keyed with the public key": HS256_PART + "." + b64url(
        hmac.new(PUBLIC_PEM.encode(), HS256_PART.encode(), hashlib.sha256).digest()),
}


mainnet = bybit_account("mainnet", MAINNET_HOSTS, KEY, SECRET)


@pytest.fixture(scope="module")
def management() -> Iterator[FakeManagement]:
    with FakeManagement(TOKEN, [exchange_secret(FOLLOWER_SECRET_ID, CREDENTIAL)]) as fake:
        yield fake


@pytest.fixture(scope="module")
def datasource() -> Iterator[BackgroundDataSource]:
    with BackgroundDataSource(api_key=DATASOURCE_KEY, api_secret=DATASOURCE_SECRET) as fake:
        yield fake


def answer(port: int, method: str, path: str, body: dict[str, Any] | None = None,
           token: str | None = None) -> tuple[int, dict[str, str], str]:
    """The status, headers and body of one request to the run's server."""
    data = json.dumps(body).encode() if body is not None else None
    headers = {"Content-Type": "application/json"} if data else {}
    if token is not None:
        headers["Authorization"] = f"Bearer {token}"
    try:
        with urllib.request.urlopen(urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data,
                                                           headers=headers, method=method), timeout=30) as reply:
            return reply.status, dict(reply.headers), reply.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read().decode()


def request(port: int, method: str, path: str, body: dict[str, Any] | None = None,
            token: str | None = None) -> tuple[int, str]:
    status, _, text = answer(port, method, path, body, token)
    return status, text


LISTENING = "Kestrelia Runtime Server listening on 127.0.0.1:"


def start_run(settings: dict[str, Any], env: dict[str, str], log_path: Path,
              descriptors: int | None = None) -> subprocess.Popen[str]:
    """Starts a run that binds a free port of its own (KESTRELIA_SERVER_BIND "127.0.0.1:0": a port found free here
    may be taken by the time the run binds it) and logs into `log_path` (a pipe nobody reads meanwhile would fill and
    stop it). With `descriptors`, the run's process may open that many file descriptors, its hard limit as well as
    its soft one. The limit is set by a command the run is exec'ed from, never by Python code run between fork and
    exec: this process serves gRPC (the management stand-in), and a child forked while gRPC's threads run may abort
    in gRPC's fork handlers before it ever execs."""
    command = child_command(CHILD, settings)
    if descriptors is not None:
        command = ["prlimit", f"--nofile={descriptors}:{descriptors}", "--", *command]
    with open(log_path, "w") as log:
        return subprocess.Popen(command, env={**env, "KESTRELIA_SERVER_BIND": "127.0.0.1:0"},
                                stdout=subprocess.DEVNULL, stderr=log, text=True, cwd=ROOT)


def wait_until_serving(child: subprocess.Popen[str], log_path: Path, limit_s: float = 60.0) -> int:
    """The port the run logged it listens on, once its server answers there."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        assert child.poll() is None, f"the run ended before it served: {log_path.read_text()[-4000:]}"
        ports = re.findall(re.escape(LISTENING) + r"(\d+)", log_path.read_text())
        try:
            if ports and request(int(ports[0]), "GET", "/ping") == (200, "pong"):
                return int(ports[0])
        except OSError:
            pass
        time.sleep(0.05)  # the run is still starting: polling its log and its port until the deadline
    raise AssertionError("the copy-trading server never answered")


def test_a_live_run_serves_followers_behind_rs256_tokens(tmp_path: Path, mainnet: FakeBybit,
                                                        management: FakeManagement,
                                                        datasource: BackgroundDataSource) -> None:
    env = child_env(os.environ, datasource, management, [mainnet], AUTH0_DOMAIN=ISSUER, AUTH0_PUBLIC_KEY=PUBLIC_PEM)
    settings = {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET,
                "exchange_keys": key_file(tmp_path, [CREDENTIAL])}
    log_path = tmp_path / "run.log"
    child = start_run(settings, env, log_path)
    try:
        port = wait_until_serving(child, log_path)
        status, specs = request(port, "GET", "/specs")
        assert status == 200 and json.loads(specs)["info"]["title"] == "Kestrelia Runtime Server"

        follow = {"copy_trade_id": "copy-7", "secret_id": FOLLOWER_SECRET_ID, "stop_loss": 0.2}
        for name, forged in FORGED.items():
            status, body = request(port, "POST", "/followers", follow, forged)
            assert status == 401, (name, body)
        assert management.calls == []

        # Ids that would forge lines of the operator's log are refused before anything is asked.
        forging = {**follow, "copy_trade_id": "x\n2026-01-01 00:00:00,000 ERROR kestrelia.server: FORGED LINE"}
        assert request(port, "POST", "/followers", forging, TOKEN)[0] == 400
        assert management.calls == []

        # Well signed for a user the management service does not know: that service refuses the caller's token.
        stranger = jwt.encode({**CLAIMS, "sub": "user-8"}, PRIVATE_KEY, algorithm="RS256")
        status, body = request(port, "POST", "/followers", follow, stranger)
        assert status == 401, body
        management.calls.clear()

        status, body = request(port, "POST", "/followers", follow, TOKEN)
        assert (status, json.loads(body)) == (201, {"user_id": "user-7", "copy_trade_id": "copy-7", "stop_loss": 0.2})
        assert management.calls == [f"Token {TOKEN}"]
        assert mainnet.account.requests_to("/v5/account/wallet-balance")
        assert request(port, "POST", "/followers", follow, TOKEN)[0] == 409
        assert request(port, "DELETE", "/followers", token=TOKEN)[0] == 200
        assert request(port, "DELETE", "/followers", token=TOKEN)[0] == 404
    finally:
        child.kill()
        child.wait(timeout=30)
    log = log_path.read_text()
    assert LISTENING in log
    assert "FORGED" not in log
    refusals = [line for line in log.splitlines() if "user-8" in line]
    assert refusals and not any(line.startswith("ERROR ") for line in refusals), refusals
    assert TOKEN not in log and TOKEN.split(".")[2] not in log


def test_a_follower_cancels_its_own_order_when_the_leader_cancels(tmp_path: Path) -> None:
    """A leader placing a limit every third candle and cancelling it on the next, and a follower with an account of
    its own: the follower places its own orders and cancels each when the leader cancels the one it answers, so once
    the leader holds no order, neither does the follower."""
    follower_key, follower_secret = "follower-key-F2", "follower-secret-Q8"
    follower_credential = credential(follower_key, follower_secret, "mainnet")
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, follower_key: follower_secret},
                         recv_window=RECV_WINDOW) as bybit, \
            FakeManagement(TOKEN, [exchange_secret(FOLLOWER_SECRET_ID, follower_credential)]) as management, \
            BackgroundDataSource(api_key=DATASOURCE_KEY, api_secret=DATASOURCE_SECRET) as datasource:
        datasource.fake.after_subscribe = [LiveCandles(datasource.fake, 0.3)]
        env = child_env(os.environ, datasource, management, [bybit], AUTH0_DOMAIN=ISSUER,
                        AUTH0_PUBLIC_KEY=PUBLIC_PEM)
        settings = {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET,
                    "exchange_keys": key_file(tmp_path, [CREDENTIAL]), "churn": True}
        log_path = tmp_path / "run.log"
        child = start_run(settings, env, log_path)
        try:
            port = wait_until_serving(child, log_path)
            follow = {"copy_trade_id": "copy-7", "secret_id": FOLLOWER_SECRET_ID, "stop_loss": 0.9}
            assert request(port, "POST", "/followers", follow, TOKEN)[0] == 201

            def placed(api_key: str) -> list[dict[str, Any]]:
                return [o for o in bybit.account.orders.values() if o.get("apiKey") == api_key]

            # Three of the leader's placements answered by the follower's own, then a moment when the leader
            # holds no order: the follower holds none either (before, every order of the follower stayed open).
            deadline = time.monotonic() + 60
            while len(placed(follower_key)) < 3:
                assert time.monotonic() < deadline and child.poll() is None, "the follower placed no orders"
                time.sleep(0.05)  # polling the fake's records: they have no event to wait on
            settled = False
            while not settled:
                assert time.monotonic() < deadline, (
                    f"the follower holds {len(bybit.account.open_orders_of(follower_key))} open orders "
                    f"while the leader holds {len(bybit.account.open_orders_of(KEY))}")
                settled = not bybit.account.open_orders_of(KEY) and not bybit.account.open_orders_of(follower_key)
                time.sleep(0.05)
            cancelled = [o for o in placed(follower_key) if o["orderStatus"] == "Cancelled"]
            assert len(cancelled) >= 2, placed(follower_key)
            # The follower's orders are its own: none of the leader's was cancelled by the follower's key.
            assert all(r.api_key == follower_key for r in bybit.account.requests_to("/v5/order/cancel")
                       if r.body.get("orderLinkId") in {o["orderLinkId"] for o in placed(follower_key)})
        finally:
            child.kill()
            child.wait(timeout=30)
    assert "Refused" not in log_path.read_text()


FOLLOWER_KEY, FOLLOWER_API_SECRET = "follower-key-F2", "follower-secret-Q8"
MARK_QTY = "0.02"  # the burst's last order, which the leader keeps


def append_steps(script: Path, *steps: dict[str, float]) -> None:
    """Appends steps to a leader's script, one JSON line each (see tests/copy_trade_child.py)."""
    with open(script, "a") as lines:
        for step in steps:
            lines.write(json.dumps(step) + "\n")


def open_quantities(account: BybitAccount, api_key: str) -> list[str]:
    """The quantities of the orders `api_key` holds open on `account`, sorted."""
    return sorted(o["qty"] for o in account.open_orders_of(api_key))


class CopyTradingRun:
    """A Live run whose strategy places a burst of limits once `trigger` exists (see tests/copy_trade_child.py), on
    a fake Bybit holding the leader's account and one follower's, and that follower created over HTTP."""

    def __init__(self, tmp_path: Path, bybit: FakeBybit, orders: int = 0, cancel: bool = True,
                 mark: bool = False, script: bool = False) -> None:
        self.tmp_path = tmp_path
        self.bybit = bybit
        self.trigger = tmp_path / "go"
        self.script = tmp_path / "script.jsonl"
        self.settings = {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET,
                         "exchange_keys": key_file(tmp_path, [CREDENTIAL])}
        if script:
            self.settings["script"] = str(self.script)
        else:
            self.settings["burst"] = {"orders": orders, "trigger": str(self.trigger), "cancel": cancel, "mark": mark}
        self.child: subprocess.Popen[str] | None = None
        self.port = 0
        # Where the run reaches each host, when not the fake directly (KESTRELIA_ENDPOINTS).
        self.endpoints: str | None = None
        # Called once the run serves, just before the follower is created.
        self.before_follow: Callable[[], None] | None = None

    def tell(self, *steps: dict[str, float]) -> None:
        """Appends steps to the leader's script (see tests/copy_trade_child.py)."""
        append_steps(self.script, *steps)
        self.log = ""

    def placed(self, api_key: str) -> list[dict[str, Any]]:
        return [o for o in list(self.bybit.account.orders.values()) if o.get("apiKey") == api_key]

    def lines_logged(self, text: str) -> list[str]:
        """The lines of the run's log file so far that hold `text`. A record the engine writes on one of its own
        threads reaches Python's logging a moment later: a test ends the run once the lines it counts are there,
        never once the exchange shows what followed them (a run killed at once never writes what it had queued)."""
        return [line for line in (self.tmp_path / "run.log").read_text().splitlines() if text in line]

    def wait_logged(self, text: str, limit_s: float = 30) -> None:
        """Waits until the run's log file holds `text`. The engine hands each record written on one of its own
        threads to Python's logging a moment later, so a line written before an answer over HTTP may reach the file
        after that answer, and a run ended at once would never write it."""
        log = self.tmp_path / "run.log"
        deadline = time.monotonic() + limit_s
        while text not in log.read_text():
            assert self.child is not None and self.child.poll() is None, (
                f"the run ended before it logged {text!r}: {log.read_text()[-4000:]}")
            assert time.monotonic() < deadline, f"the run never logged {text!r}"
            time.sleep(0.05)  # polling the run's log file: it has no event to wait on

    def stop_follower(self, how: str, logged: str) -> None:
        """Deletes the follower ("deleted"), once its run has logged `logged` (the run is ended as soon as the test's
        step holds, so its line has to reach the log file first), or stops the run with SIGINT ("stopped")."""
        if how == "deleted":
            assert request(self.port, "DELETE", "/followers", token=TOKEN)[0] == 200
            self.wait_logged(logged)
        else:
            assert self.child is not None
            self.child.send_signal(signal.SIGINT)
            self.child.wait(timeout=30)

    def run(self, until: Any, limit_s: float = 90, ends: bool = False) -> None:
        """Starts the run, creates the follower, sets the burst off and polls `until()` until it holds; the run must
        not end meanwhile, unless `ends`."""
        follower = credential(FOLLOWER_KEY, FOLLOWER_API_SECRET, "mainnet")
        with FakeManagement(TOKEN, [exchange_secret(FOLLOWER_SECRET_ID, follower)]) as management, \
                BackgroundDataSource(api_key=DATASOURCE_KEY, api_secret=DATASOURCE_SECRET) as datasource:
            datasource.fake.after_subscribe = [LiveCandles(datasource.fake, 0.2)]
            env = child_env(os.environ, datasource, management, [self.bybit], AUTH0_DOMAIN=ISSUER,
                            AUTH0_PUBLIC_KEY=PUBLIC_PEM)
            if self.endpoints is not None:
                env[ENDPOINTS_VARIABLE] = self.endpoints
            # The run logs at debug level.
            log_path = self.tmp_path / "run.log"
            child = self.child = start_run(self.settings, env, log_path)
            try:
                port = self.port = wait_until_serving(child, log_path)
                if self.before_follow is not None:
                    self.before_follow()
                follow = {"copy_trade_id": "copy-7", "secret_id": FOLLOWER_SECRET_ID, "stop_loss": 0.9}
                assert request(port, "POST", "/followers", follow, TOKEN)[0] == 201
                self.trigger.touch()
                deadline = time.monotonic() + limit_s
                while not until():
                    assert ends or child.poll() is None, "the run ended"
                    assert time.monotonic() < deadline, (
                        f"the follower placed {len(self.placed(FOLLOWER_KEY))} orders and holds "
                        f"{len(self.bybit.account.open_orders_of(FOLLOWER_KEY))} open; the leader placed "
                        f"{len(self.placed(KEY))} and holds {len(self.bybit.account.open_orders_of(KEY))}")
                    time.sleep(0.05)  # polling the fake's records: they have no event to wait on
            finally:
                child.kill()
                child.wait(timeout=30)
                self.log = log_path.read_text()


def in_line(run: CopyTradingRun, orders: int) -> Any:
    """Whether the leader made its burst and the follower answered each placement and holds nothing open."""
    return lambda: (len(run.placed(KEY)) == orders and len(run.placed(FOLLOWER_KEY)) == orders
                    and not run.bybit.account.open_orders_of(KEY)
                    and not run.bybit.account.open_orders_of(FOLLOWER_KEY))


def test_a_slow_follower_copies_no_order_the_leader_ended_and_cancels_each_copy_it_made(tmp_path: Path) -> None:
    """A leader placing 100 limits one after another and then cancelling them, then one more it keeps, and a
    follower whose exchange answers in 50-100 ms: the follower replays every request in order, places no copy of an
    order it already knows the leader ended (before, it placed all 100, most of them after the leader's had ended,
    each a live order that could fill, and cancelled them at once), cancels each copy it made, and copies the last
    order."""
    orders = 100
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit:
        bybit.account.answer_delay[FOLLOWER_KEY] = (0.05, 0.1)
        # The leader's account had its limits raised: its burst is as fast as the exchange lets it be.
        bybit.account.raised_limits[KEY] = 400
        run = CopyTradingRun(tmp_path, bybit, orders, mark=True)

        def caught_up() -> bool:
            return any(o["qty"] == MARK_QTY for o in run.placed(FOLLOWER_KEY))
        run.run(caught_up)
        leader = sorted((o for o in run.placed(KEY) if o["qty"] != MARK_QTY), key=lambda o: o["createdTime"])
        copies = sorted((o for o in run.placed(FOLLOWER_KEY) if o["qty"] != MARK_QTY), key=lambda o: o["createdTime"])
        assert len(leader) == orders
        assert all(o["orderStatus"] == "Cancelled" for o in leader + copies)
        passed_over = r"The leader's order (\S+) (?:ended unfilled|was cancelled by the leader) before follower user-7"
        skipped = set(re.findall(passed_over, run.log))
        copied = [o for o in leader if o["orderLinkId"] not in skipped]
        assert len(copied) == len(copies), (len(copied), len(copies))
        # A copy the follower placed once the end of the leader's order had had time to reach the server (its
        # order stream, the runtime and the server take a few milliseconds on loopback).
        placed_after_the_end = [own for own, theirs in zip(copies, copied)
                                if own["createdTime"] > theirs["updatedTime"] + 100]
        assert placed_after_the_end == []
        assert len(copies) < orders / 2
        # Each of the follower's copies got one cancel, with the follower's key.
        cancels = [r for r in bybit.account.requests_to("/v5/order/cancel") if r.api_key == FOLLOWER_KEY]
        assert len(cancels) == len(copies)
    assert "lagged" not in run.log
    assert "fell behind" not in run.log


def test_a_followers_cancel_refused_by_the_rate_limit_is_tried_again(tmp_path: Path) -> None:
    """The follower's exchange refuses its first two cancels with its rate limit (10006): each is tried again after a
    growing wait, and the follower ends holding nothing the leader does not (before, one refusal left the copy
    open for good, with a warning). Whichever copies the two refusals meet, and however the tries fall against the
    exchange's hold that each refusal starts, each refusal is one refused try and the only one: a cancel the hold
    keeps back unsent waits it out and is no try (before, on busy cores, such cancels counted as refused tries, and
    a copy's fourth said so in an error line)."""
    orders = 3
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit:
        bybit.account.refuse_cancels[FOLLOWER_KEY] = 2
        run = CopyTradingRun(tmp_path, bybit, orders)
        refused = "could not cancel its order"

        def cancels() -> list[Any]:
            return [r for r in bybit.account.requests_to("/v5/order/cancel") if r.api_key == FOLLOWER_KEY]
        # Every copy the follower made got its cancel, and two more were sent in place of the refused ones; the run
        # goes on until the line of each refusal is there too.
        run.run(lambda: (len(run.placed(KEY)) == orders and run.placed(FOLLOWER_KEY)
                         and not bybit.account.open_orders_of(KEY) and not bybit.account.open_orders_of(FOLLOWER_KEY)
                         and len(cancels()) == len(run.placed(FOLLOWER_KEY)) + 2
                         and len(run.lines_logged(refused)) >= 2))
        assert all(o["orderStatus"] == "Cancelled" for o in run.placed(FOLLOWER_KEY))
    told = [line for line in run.log.splitlines() if refused in line]
    assert len(told) == 2 and all("it tries again in" in line for line in told), told
    assert "ERROR kestrelia.server" not in run.log


def test_a_followers_copy_its_own_open_order_list_leaves_out_is_looked_up_and_cancelled(tmp_path: Path) -> None:
    """The follower's first cancel of its copy is refused (10006), so the cancel is owed; its open-order list writes
    the copy's price "NaN" (a look-up of that one order reads). The list that left the copy out proves nothing: the
    copy is looked up on its own and cancelled (before, it was taken for gone, and stayed New on the account)."""
    orders = 1
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit:
        bybit.account.refuse_cancels[FOLLOWER_KEY] = 1
        bybit.account.unreadable_lists.add(FOLLOWER_KEY)
        run = CopyTradingRun(tmp_path, bybit, orders)

        def cancels() -> list[Any]:
            return [r for r in bybit.account.requests_to("/v5/order/cancel") if r.api_key == FOLLOWER_KEY]
        run.run(lambda: (len(run.placed(KEY)) == orders and run.placed(FOLLOWER_KEY)
                         and not bybit.account.open_orders_of(KEY) and not bybit.account.open_orders_of(FOLLOWER_KEY)
                         and len(cancels()) == 2))
        assert all(o["orderStatus"] == "Cancelled" for o in run.placed(FOLLOWER_KEY))
    assert "cannot tell from its open orders whether its order" in run.log
    assert "among its open orders: nothing is left to cancel" not in run.log
    assert "ERROR kestrelia.server" not in run.log


@pytest.mark.parametrize("stream_first", [True, False])
def test_a_leaders_order_the_exchange_ends_before_its_answer_takes_the_followers_along(
        tmp_path: Path, stream_first: bool) -> None:
    """The exchange cancels each of the leader's orders at once, and the leader's answers come late: the order
    stream tells the leader's end before (or after) the placement's answer. The follower's copies are cancelled
    all the same (before, with the stream first, they stayed open and paired for the follower's life)."""
    orders = 3
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit:
        async def cancel_the_leaders(order: dict[str, Any]) -> None:
            if order["apiKey"] == KEY:
                await bybit.account.cancel(order["orderId"])

        bybit.account.answer_delay[KEY] = 0.3
        bybit.account.stream_first = stream_first
        bybit.account.on_placed = cancel_the_leaders
        run = CopyTradingRun(tmp_path, bybit, orders, cancel=False)
        ended = "ended unfilled: follower user-7 cancels its order"
        # Each copy's line is written before its cancel is sent, and reaches the log file a moment later: the run
        # goes on until the lines are there too.
        run.run(lambda: in_line(run, orders)() and len(run.lines_logged(ended)) >= orders)
        assert all(o["orderStatus"] == "Cancelled" for o in run.placed(FOLLOWER_KEY))
    told = [line for line in run.log.splitlines() if ended in line]
    assert len(told) == orders, told


@pytest.mark.parametrize("back_after_s", [2.0, None])
def test_the_leaders_burst_rides_out_an_outage_of_its_account_or_ends_the_run_saying_why(
        tmp_path: Path, back_after_s: float | None) -> None:
    """The leader's account goes down after its second placement of five (503 to every call). Back 2 s later, the
    burst tries the refused placement again and goes on: five orders, each cancelled, then the last one. Never back,
    the burst gives up after its retries, and the run ends with its failure, told, and status 1. Before, the first
    refusal ended the burst in silence, and the run went on for ever without its last order."""
    orders = 5
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit:
        placed = 0

        async def down_after_the_second(order: dict[str, Any]) -> None:
            nonlocal placed
            placed += order["apiKey"] == KEY
            if order["apiKey"] == KEY and placed == 2:
                bybit.account.take_down(KEY)
                if back_after_s is not None:
                    asyncio.get_running_loop().call_later(back_after_s, bybit.account.bring_up, KEY)

        bybit.account.on_placed = down_after_the_second
        run = CopyTradingRun(tmp_path, bybit, orders, mark=True)
        run.settings["burst"]["retry_s"] = 5
        if back_after_s is not None:
            run.run(lambda: any(o["qty"] == MARK_QTY for o in run.placed(KEY)))
            leader = [o for o in run.placed(KEY) if o["qty"] != MARK_QTY]
            assert len(leader) == orders and all(o["orderStatus"] == "Cancelled" for o in leader)
            assert "placement 3 of 5 refused, tried again in 0.5s" in run.log
            return
        run.run(lambda: run.child is not None and run.child.poll() is not None, ends=True)
        assert run.child is not None and run.child.returncode == 1
        assert len(run.placed(KEY)) == 2
    assert re.search(r"The strategy ends the run: the burst failed: placement 3 of 5 refused for 5s: .+", run.log)
    assert "start() ended: stopped, the strategy having failed" in run.log


def test_a_follower_order_filled_before_it_is_paired_is_cancelled_once_at_most(tmp_path: Path) -> None:
    """The follower's exchange fills each of its orders at once and tells so on the stream before the placement's
    answer; the leader then cancels its own: an order of the follower's gets one cancel at most (the stream may
    tell the follower it is over in time for none), never the two it got before, each refused with 110001."""
    orders = 3
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit:
        async def fill_the_followers(order: dict[str, Any]) -> None:
            if order["apiKey"] == FOLLOWER_KEY:
                await bybit.account.fill(order["orderId"], order["qty"], order["price"])

        bybit.account.answer_delay[FOLLOWER_KEY] = 0.2
        bybit.account.on_placed = fill_the_followers
        run = CopyTradingRun(tmp_path, bybit, orders, mark=True)
        # The follower copied the leader's placement after its cancels: it has replayed the cancels too. (Of the
        # orders the leader had cancelled by the time the follower came to them it places no copy.)
        run.run(lambda: any(o["qty"] == MARK_QTY for o in run.placed(FOLLOWER_KEY)))
        copies = run.placed(FOLLOWER_KEY)
        assert all(o["orderStatus"] == "Filled" for o in copies)
        cancelled = [r.body.get("orderLinkId") for r in bybit.account.requests_to("/v5/order/cancel")
                     if r.api_key == FOLLOWER_KEY]
        assert len(cancelled) == len(set(cancelled)) <= len(copies) - 1, cancelled


def copied(run: CopyTradingRun, qty: str) -> list[dict[str, Any]]:
    return [o for o in run.placed(FOLLOWER_KEY) if o["qty"] == qty]


def leaders(run: CopyTradingRun, qty: str) -> list[dict[str, Any]]:
    return [o for o in run.placed(KEY) if o["qty"] == qty]


def refused_while_down(bybit: FakeBybit, path: str) -> int:
    return sum(1 for refused in bybit.account.rejected if refused[:2] == (path, 503))


def test_a_follower_catches_up_with_what_it_owes_once_its_exchange_is_back(tmp_path: Path) -> None:
    """The follower's exchange goes down (REST 503, stream logins refused) while the leader cancels order A, places
    B, which stays open, and places and cancels C. Once the exchange is back, the follower's copy of A is cancelled
    and B is copied, C is not, and nothing of the follower's is open that the leader's is not. Before, the copy of A
    stayed open (three retries failed, and the re-read after the outage brought nothing), and B was never copied."""
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit:
        run = CopyTradingRun(tmp_path, bybit, script=True)
        phase = {"now": "copy A", "down_at": 0.0}

        def step() -> bool:
            account = bybit.account
            if phase["now"] == "copy A":
                run.tell({"open": 0.01})
                phase["now"] = "wait A"
            elif phase["now"] == "wait A" and copied(run, "0.01"):
                account.take_down(FOLLOWER_KEY)
                run.tell({"cancel": 0.01}, {"open": 0.03}, {"open": 0.05}, {"cancel": 0.05})
                phase.update(now="down", down_at=time.monotonic())
            elif phase["now"] == "down":
                # The cancel and the copy of B refused, three tries of what the follower owes, and some time gone:
                # up again. Each try ends at its first answer, the read of the open orders, which finds the
                # exchange away: the cancel and the copy wait for it to be back.
                tries = refused_while_down(bybit, "/v5/order/realtime")
                if (refused_while_down(bybit, "/v5/order/cancel") >= 1 and tries >= 3
                        and refused_while_down(bybit, "/v5/order/create") >= 1
                        and time.monotonic() - phase["down_at"] > 5):
                    account.bring_up(FOLLOWER_KEY)
                    phase["now"] = "up"
            elif phase["now"] == "up":
                return open_quantities(account, FOLLOWER_KEY) == ["0.03"] and [o["orderStatus"] for o in leaders(run, "0.03")] == ["New"]
            return False
        run.run(step, limit_s=120)
        assert [o["orderStatus"] for o in copied(run, "0.01")] == ["Cancelled"]
        assert [o["orderStatus"] for o in leaders(run, "0.05")] == ["Cancelled"]
        assert copied(run, "0.05") == []
    assert "could not cancel its order" in run.log and "could not place its copy" in run.log
    assert "it is cancelled again at the next update" not in run.log


@pytest.mark.parametrize("refusing", ["logins", "connections"])
def test_a_follower_created_while_its_stream_is_refused_follows_its_updates_once_it_connects(
        tmp_path: Path, refusing: str) -> None:
    """The follower is created while its order stream cannot connect, its REST answering: its account's stream
    refuses its logins ("logins"), or the stream host refuses every connection ("connections"; the leader's stream,
    open already, stays up). It is answered 201, and the leader's order is copied meanwhile and filled on the
    follower's account, which its stream cannot tell. At least 3 s on, once the copy has filled, the refusals end:
    the follower's stream connects within seconds on its reconnections, and the strategy is told the copy's trade.
    Before, the follower was kept without its stream for good: it never connected, and the fill was never told."""
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit, Door(bybit.port) as door:
        async def fill_the_followers(order: dict[str, Any]) -> None:
            if order["apiKey"] == FOLLOWER_KEY:
                await bybit.account.fill(order["orderId"], order["qty"], order["price"])

        bybit.account.on_placed = fill_the_followers
        run = CopyTradingRun(tmp_path, bybit, script=True)
        stream_host = MAINNET_HOSTS[1]
        run.endpoints = ",".join([f"{stream_host}=http://127.0.0.1:{door.port}",
                                  *(entry for entry in bybit.endpoints.split(",")
                                    if not entry.startswith(f"{stream_host}="))])

        def streams_of(api_key: str) -> list[Any]:
            return [c for c in list(bybit.account.connections) if c.api_key == api_key and c.topics]

        def refuse() -> None:
            if refusing == "logins":
                bybit.account.logins_refused.add(FOLLOWER_KEY)
                return
            deadline = time.monotonic() + 30
            while not streams_of(KEY):
                assert time.monotonic() < deadline, "the leader's order stream never subscribed"
                time.sleep(0.05)  # polling the fake's connections: they have no event to wait on
            door.refuse()
        run.before_follow = refuse
        phase: dict[str, Any] = {"now": "copy"}
        traded = "copy trade of user-7: 0.01"

        def step() -> bool:
            if phase["now"] == "copy":
                run.tell({"open": 0.01})
                phase.update(now="filling", refused_at=time.monotonic())
            elif (phase["now"] == "filling" and [o["orderStatus"] for o in copied(run, "0.01")] == ["Filled"]
                  and time.monotonic() - phase["refused_at"] >= 3):
                assert streams_of(FOLLOWER_KEY) == [] and not run.lines_logged(traded)
                bybit.account.logins_refused.discard(FOLLOWER_KEY)
                door.release()
                phase.update(now="back", back_at=time.monotonic())
            elif phase["now"] == "back" and streams_of(FOLLOWER_KEY) and "connected_s" not in phase:
                phase["connected_s"] = time.monotonic() - phase["back_at"]
            return "connected_s" in phase and bool(run.lines_logged(traded))
        run.run(step, limit_s=60)
        assert phase["connected_s"] < 20, phase
        assert len(run.lines_logged(traded)) == 1, run.lines_logged("copy trade of")
    assert "follows its orders' updates once its order stream connects" in run.log
    assert "are followed without their updates" not in run.log


BUDGET = re.compile(r"Serving at most (\d+) followers.* at (\d+) each")
FOLLOWER_BUDGET, FOLLOWER_IDLE = 3, 2  # at its most: two REST connections and its stream; idle: one and its stream
TCP_STATES = {"01", "02"}  # established, and a dial under way (SYN sent): each holds its descriptor


def connections_of(pid: int, port: int) -> list[int]:
    """The client ports of the TCP connections process `pid` holds open (or is dialling) to `port` on loopback, read
    from its descriptors and the kernel's socket table."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue  # closed meanwhile
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = []
    for table in ("tcp", "tcp6"):
        with open(f"/proc/{pid}/net/{table}") as rows:
            for row in list(rows)[1:]:
                fields = row.split()
                if fields[3] in TCP_STATES and fields[9] in inodes and int(fields[2].rsplit(":", 1)[1], 16) == port:
                    ports.append(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def held_by(pid: int, bybit: FakeBybit, api_key: str) -> tuple[int, int, int]:
    """The REST connections and the streams process `pid` holds to the fake for `api_key`, and those it holds there
    that have carried nothing yet (nobody's, so far)."""
    owners = bybit.keys_by_port()
    rest = streams = unknown = 0
    for port in connections_of(pid, bybit.port or 0):
        kind, key = owners.get(port, ("", ""))
        if not kind:
            unknown += 1
        elif key == api_key:
            rest += kind == "rest"
            streams += kind == "stream"
    return rest, streams, unknown


@pytest.mark.parametrize("outage", ["rest", "account", "venue"])
def test_a_follower_holds_no_more_than_its_budget_after_each_kind_of_catch_up(tmp_path: Path, outage: str) -> None:
    """The follower copies order A; then its exchange goes away (its REST alone, answered 503 while its stream stays
    up; its whole account, the stream cut and refused; or the whole venue, the leader's account too). The leader
    cancels A and places B, during the outage of the follower's account alone and once the venue is back after the
    venue's. Once the follower is back in line (A's copy cancelled, B copied), it holds at most its budget of
    descriptors at every sample, as the server counted it, and within a few seconds its idle figure: one REST
    connection and its stream. Before, its three REST clients kept a pool each, and it held three REST connections
    and its stream for 90 s after a catch-up, one more than the three the server admitted it at."""
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit:
        run = CopyTradingRun(tmp_path, bybit, script=True)
        phase: dict[str, Any] = {"now": "copy A", "samples": []}
        keys = [FOLLOWER_KEY, KEY] if outage == "venue" else [FOLLOWER_KEY]

        def down(on: bool) -> None:
            for key in keys:
                if outage == "rest":
                    (bybit.account.rest_down.add if on else bybit.account.rest_down.discard)(key)
                else:
                    (bybit.account.take_down if on else bybit.account.bring_up)(key)

        def step() -> bool:
            assert run.child is not None
            if phase["now"] == "copy A":
                run.tell({"open": 0.01})
                phase["now"] = "wait A"
            elif phase["now"] == "wait A" and copied(run, "0.01"):
                down(True)
                if outage != "venue":
                    run.tell({"cancel": 0.01}, {"open": 0.03})
                phase.update(now="down", down_at=time.monotonic())
            elif phase["now"] == "down" and time.monotonic() - phase["down_at"] > 4:
                down(False)
                if outage == "venue":
                    run.tell({"cancel": 0.01}, {"open": 0.03})
                phase["now"] = "up"
            elif phase["now"] == "up":
                # Back in line, its stream logged in again (a stream cut in the outage redials on its own back-off).
                if (open_quantities(bybit.account, FOLLOWER_KEY) == ["0.03"] and [o["orderStatus"] for o in leaders(run, "0.03")] == ["New"]
                        and held_by(run.child.pid, bybit, FOLLOWER_KEY)[1] == 1):
                    phase.update(now="caught up", caught_up_at=time.monotonic())
            elif phase["now"] == "caught up":
                held = held_by(run.child.pid, bybit, FOLLOWER_KEY)
                phase["samples"].append((round(time.monotonic() - phase["caught_up_at"], 2), held))
                return time.monotonic() - phase["caught_up_at"] > 10
            return False
        run.run(step, limit_s=120)
        budget = BUDGET.findall(run.log)
        assert budget and int(budget[0][1]) == FOLLOWER_BUDGET, budget
        samples = phase["samples"]
        assert all(rest + streams <= FOLLOWER_BUDGET and rest <= FOLLOWER_BUDGET - 1 for _, (rest, streams, _) in
                   samples), samples
        # Back to its idle figure within seconds of catching up (the pool closes a spare connection idle 2 s).
        settled = [held[:2] for at, held in samples if at >= 8]
        assert settled and all(held == (FOLLOWER_IDLE - 1, 1) for held in settled), samples
        assert [o["orderStatus"] for o in copied(run, "0.01")] == ["Cancelled"]


CANCEL_FAILED = "tests.copy_trade_child cancel of "  # the script's line for a cancel of the strategy's that failed


def test_bybits_address_ban_holds_every_request_of_the_run_instead_of_going_on_into_it(tmp_path: Path) -> None:
    """The follower has copied 20 orders when Bybit bans the run's address ("403, access too frequent") for 10 s, and
    the leader cancels all 20 meanwhile. Bybit bans for at least 10 minutes ("terminate all HTTP sessions and wait"):
    the run sends nothing more to it, within the ban nor after it, the strategy's cancels and the follower's failing
    at once as a rate limit, not sent, and one error line says the address is banned and until when; the follower's
    cancels stay owed. Before, the follower alone sent 94 requests into the ban (cancels and look-ups, each refused
    as an unknown answer), and the leader's cancels failed as "Type: Unknown"."""
    orders = 20
    quantities = [round(0.011 + i * 0.001, 3) for i in range(orders)]
    ban_s = 10.0
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit:
        run = CopyTradingRun(tmp_path, bybit, script=True)
        phase = {"now": "copy", "banned_at": 0.0}

        def step() -> bool:
            if phase["now"] == "copy":
                run.tell(*({"open": qty} for qty in quantities))
                phase["now"] = "copied"
            elif phase["now"] == "copied" and len(run.bybit.account.open_orders_of(FOLLOWER_KEY)) == orders:
                bybit.ban(ban_s)
                phase.update(now="banned", banned_at=time.monotonic())
                run.tell(*({"cancel": qty} for qty in quantities))
            elif phase["now"] == "banned":
                # Every cancel of the strategy's told failed, and the ban over and some time gone: whatever would
                # have gone on into it, or after it, would have arrived by now.
                return ((tmp_path / "run.log").read_text().count(CANCEL_FAILED) == orders
                        and time.monotonic() - phase["banned_at"] > ban_s + 3)
            return False
        run.run(step, limit_s=120)
        banned_at = phase["banned_at"]
        into_the_ban = bybit.arrivals_between(banned_at, banned_at + ban_s, FOLLOWER_KEY)
        after_it = bybit.arrivals_between(banned_at + ban_s, time.monotonic())
        everyone = bybit.arrivals_between(banned_at, time.monotonic())
        # At most what was on its way when the first 403 came back.
        assert into_the_ban <= 2, into_the_ban
        assert everyone <= 3, everyone
        assert after_it == 0, after_it
        assert len(bybit.account.open_orders_of(FOLLOWER_KEY)) == orders
    failed = [line for line in run.log.splitlines() if CANCEL_FAILED in line]
    assert len(failed) == orders, failed
    assert all("RateLimit" in line for line in failed), failed
    assert all("Type: Unknown" not in line for line in failed), failed
    assert sum("not sent" in line for line in failed) >= orders - 1, failed
    banned = [line for line in run.log.splitlines()
              if line.startswith("ERROR zt_core.client.rest.exchange_client") and "banned this address until" in line]
    assert len(banned) == 1, banned
    assert "access too frequent" in banned[0] and "for 600s" in banned[0], banned[0]
    assert "could not cancel its order" in run.log


@pytest.mark.parametrize("how", ["deleted", "stopped"])
def test_a_follower_that_stops_while_it_owes_a_cancel_names_the_order_left_open(tmp_path: Path, how: str) -> None:
    """The follower's exchange is down while the leader cancels order A; the follower is deleted (or the run stopped
    with SIGINT) while the cancel waits for its next try: it gives the cancel a last try, and, the exchange still
    down, one error line names the copy left open and says nothing more is done. Before, the log promised a cancel
    that never came."""
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit:
        run = CopyTradingRun(tmp_path, bybit, script=True)
        # A program shaped as the README's, where Ctrl-C lets the run stop before the program goes on.
        run.settings["asyncio_run"] = True
        phase = {"now": "copy A"}

        def step() -> bool:
            account = bybit.account
            if phase["now"] == "copy A":
                run.tell({"open": 0.01})
                phase["now"] = "wait A"
            elif phase["now"] == "wait A" and copied(run, "0.01"):
                account.take_down(FOLLOWER_KEY)
                run.tell({"cancel": 0.01})
                phase["now"] = "down"
            elif phase["now"] == "down" and refused_while_down(bybit, "/v5/order/cancel") >= 1:
                sent = refused_while_down(bybit, "/v5/order/cancel")
                run.stop_follower(how, "stopped while it owed a cancel of its order")
                phase.update(now="stopped", sent=sent)
                return True
            return False
        run.run(step, limit_s=90)
        # One last try, no more.
        assert refused_while_down(bybit, "/v5/order/cancel") == phase["sent"] + 1
        assert [o["orderStatus"] for o in copied(run, "0.01")] == ["New"]
        own = copied(run, "0.01")[0]["orderLinkId"]
    left_open = [line for line in run.log.splitlines() if "stopped while it owed a cancel of its order" in line]
    assert len(left_open) == 1 and left_open[0].startswith("ERROR ") and own in left_open[0], left_open
    assert "that order stays open on the follower's account, and nothing more is done about it" in left_open[0]


@pytest.mark.parametrize("first, second", [("ctrl-c", "ctrl-c"), ("ctrl-c", "task.cancel()"),
                                           ("ctrl-c to a job", "task.cancel()"), ("task.cancel()", "task.cancel()")])
def test_a_cancellation_during_a_stop_ends_start_only_once_the_run_has_stopped(tmp_path: Path, first: str,
                                                                              second: str) -> None:
    """The follower's copy stands, its exchange freezes (it takes requests and answers none) and the leader cancels,
    so the follower's cancel is on the wire. Ctrl-C, and 0.5 s later a second Ctrl-C (or the program cancelling the
    task of its start()), in a program shaped as the README's or in a job that Python hears no Ctrl-C in, or the
    program cancelling that task twice: start() raises CancelledError only once the run has stopped, its copy-trade
    server last, after the follower's stop gave the cancel on the wire its time, within the stop's bound. Before,
    start() raised at once (in the job, returned without an error), and a program ending with it cut the
    follower's stop short."""
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit:
        run = CopyTradingRun(tmp_path, bybit, script=True)
        run.settings["asyncio_run"] = True
        run.settings["cancel_on_usr1"] = "task.cancel()" in (first, second)
        run.settings["sigint"] = "ignored" if first == "ctrl-c to a job" else "default"
        signals = {"ctrl-c": signal.SIGINT, "ctrl-c to a job": signal.SIGINT, "task.cancel()": signal.SIGUSR1}
        phase: dict[str, Any] = {"now": "copy A"}

        def follower_cancels() -> int:
            return sum(1 for r in bybit.account.requests_to("/v5/order/cancel") if r.api_key == FOLLOWER_KEY)

        def step() -> bool:
            if phase["now"] == "copy A":
                run.tell({"open": 0.01})
                phase["now"] = "wait A"
            elif phase["now"] == "wait A" and copied(run, "0.01"):
                bybit.account.freeze(FOLLOWER_KEY)
                run.tell({"cancel": 0.01})
                phase["now"] = "frozen"
            elif phase["now"] == "frozen" and follower_cancels() >= 1:
                assert run.child is not None
                run.child.send_signal(signals[first])
                began = time.monotonic()
                # Once the run has taken the first: two signals that come together are one, for the system as
                # for Python.
                if first != "task.cancel()":
                    run.wait_logged("Received SIGINT, shutting down...")
                log = tmp_path / "run.log"
                time.sleep(0.5)  # the second signal's moment is the test's subject
                # The cancel's own 10 s run from when it was sent: a test held up that long finds the stop over.
                assert "Shutting down server..." not in log.read_text(), "the stop ended before the second signal"
                run.child.send_signal(signals[second])
                run.child.wait(timeout=60)
                phase.update(now="ended", took=time.monotonic() - began)
                return True
            return False
        try:
            run.run(step, limit_s=90)
        finally:
            bybit.account.thaw(FOLLOWER_KEY)  # the answers it holds go out, and the fake can stop
        own = copied(run, "0.01")[0]["orderLinkId"]
    lines = run.log.splitlines()
    ended = [i for i, line in enumerate(lines) if "start() ended: " in line]
    # The server ends once its followers have stopped.
    server_ended = [i for i, line in enumerate(lines) if "Shutting down server..." in line]
    assert ended and "start() ended: raised CancelledError" in lines[ended[0]], lines[-20:]
    assert server_ended and server_ended[0] < ended[0], lines[-20:]
    assert any(own in line for line in lines[:ended[0]] if "/v5/order/cancel" in line)
    assert phase["took"] < 30, phase


def test_a_follower_stopped_while_its_cancel_gets_no_answer_names_that_order_as_of_unknown_fate(
        tmp_path: Path) -> None:
    """The follower's exchange freezes (it takes requests and answers none) and the leader cancels, so the
    follower's cancel of its copy is on the wire; its order stream tells nothing of that cancel either. One Ctrl-C:
    the cancel runs out of time during the stop, and the stop's last try gets no answer. Nothing claims the cancel
    done; one error line names the copy and says it may or may not still stand."""
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit:
        run = CopyTradingRun(tmp_path, bybit, script=True)
        run.settings["asyncio_run"] = True
        phase = {"now": "copy A"}

        def follower_cancels() -> int:
            return sum(1 for r in bybit.account.requests_to("/v5/order/cancel") if r.api_key == FOLLOWER_KEY)

        def step() -> bool:
            if phase["now"] == "copy A":
                run.tell({"open": 0.01})
                phase["now"] = "wait A"
            elif phase["now"] == "wait A" and copied(run, "0.01"):
                # A request's changes reach the stream after its answer, which the freeze holds back.
                bybit.account.stream_first = False
                bybit.account.freeze(FOLLOWER_KEY)
                run.tell({"cancel": 0.01})
                phase["now"] = "frozen"
            elif phase["now"] == "frozen" and follower_cancels() >= 1:
                assert run.child is not None
                run.child.send_signal(signal.SIGINT)
                run.child.wait(timeout=60)
                return True
            return False
        try:
            run.run(step, limit_s=90)
        finally:
            bybit.account.thaw(FOLLOWER_KEY)
        # The cancel on the wire, and one last try.
        assert follower_cancels() == 2
        own = copied(run, "0.01")[0]["orderLinkId"]
    named = [line for line in run.log.splitlines() if "kestrelia.server" in line and own in line]
    left_open = [line for line in named if "stopped while it owed a cancel of its order" in line]
    assert len(left_open) == 1 and left_open[0].startswith("ERROR "), named
    assert "may or may not still stand on the follower's account" in left_open[0]
    assert not [line for line in named if "stopped and cancelled" in line or "no longer open" in line], named


@pytest.mark.parametrize("how", ["deleted", "stopped"])
def test_a_follower_stopped_while_its_copy_waits_for_the_pace_sends_no_copy_and_names_it(tmp_path: Path,
                                                                                         how: str) -> None:
    """The follower's account tells a limit of one placement a second, and the leader places A and then B at once:
    the follower copies A, and its copy of B waits in the pace when the follower is deleted (or the run stopped with
    SIGINT). The copy of B is never sent, and the follower's last lines name it as a copy it did not place. Before,
    it was placed on the follower's account half a second after the deletion, and then cancelled."""
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit:
        bybit.account.raised_limits[FOLLOWER_KEY] = 1
        run = CopyTradingRun(tmp_path, bybit, script=True)
        run.settings["asyncio_run"] = True
        phase = {"now": "start"}

        def follower_creates() -> list[Any]:
            return [r for r in bybit.account.requests_to("/v5/order/create") if r.api_key == FOLLOWER_KEY]

        def placed_lines(qty: str) -> int:
            return (tmp_path / "run.log").read_text().count(f"[PLACED ORDER] available_balance: 10000, Trade {{ "
                                                            f"quantity: {qty},")

        def step() -> bool:
            if phase["now"] == "start":
                run.tell({"open": 0.01}, {"open": 0.03})
                phase["now"] = "copying"
            elif phase["now"] == "copying" and placed_lines("0.01") == 2 and placed_lines("0.03") == 1:
                # The leader placed A and B, and the follower's copy of A is answered: its copy of B is its next
                # step, and waits a second in the pace.
                phase["stopped_at"] = time.monotonic()
                run.stop_follower(how, "stopped before it could place its copy of")
                phase["now"] = "stopped"
                return True
            return False
        run.run(step, limit_s=90)
        # What the pace would have let go by now, had the copy still been waiting for it.
        deadline = phase["stopped_at"] + 1.5
        while time.monotonic() < deadline:
            time.sleep(0.05)  # the time the copy of B would have gone in; nothing to wait on but the clock
        assert [r.body["qty"] for r in follower_creates()] == ["0.01"], follower_creates()
        assert not [r for r in bybit.account.requests_to("/v5/order/cancel") if r.api_key == FOLLOWER_KEY]
    named = [line for line in run.log.splitlines() if "stopped before it could place its copy of" in line]
    assert len(named) == 1 and "no copy is placed" in named[0], named


def test_a_follower_deleted_while_its_copy_dials_is_answered_at_once_and_sends_no_copy(tmp_path: Path) -> None:
    """The REST host is behind a door. The leader places A and the follower copies it; once both have their answer
    the door closes the follower's connections and opens no new one (a venue far away or under load), and the leader
    places B on the connection it holds. The follower's copy of B dials, and the follower is deleted during the dial:
    `DELETE /followers` answers within 2 s and the copy never reaches the exchange. Before, the deletion waited for
    the dial, up to the copy's 10 s."""
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit, Door(bybit.port) as door:
        run = CopyTradingRun(tmp_path, bybit, script=True)
        rest_host = MAINNET_HOSTS[0]
        run.endpoints = ",".join([f"{rest_host}=http://127.0.0.1:{door.port}",
                                  *(entry for entry in bybit.endpoints.split(",")
                                    if not entry.startswith(f"{rest_host}="))])
        phase: dict[str, Any] = {"now": "start"}

        def creates(api_key: str, qty: str) -> list[Any]:
            return [r for r in bybit.account.requests_to("/v5/order/create")
                    if r.api_key == api_key and r.body.get("qty") == qty]

        def step() -> bool:
            if phase["now"] == "start":
                run.tell({"open": 0.01})
                phase["now"] = "copying A"
            elif phase["now"] == "copying A" and creates(KEY, "0.01") and creates(FOLLOWER_KEY, "0.01") and len(
                    [line for line in run.lines_logged("[PLACED ORDER]") if "quantity: 0.01," in line]) == 2:
                # Both placements answered: a door closed on the copy's answer would leave its fate open, and the
                # deletion would rightly look it up (through the held door) before it answers.
                door.hold(carrying=FOLLOWER_KEY.encode())
                run.tell({"open": 0.03})
                phase["now"] = "copying B"
            elif phase["now"] == "copying B" and creates(KEY, "0.03") and door.dialling():
                started = time.monotonic()
                phase["status"] = request(run.port, "DELETE", "/followers", token=TOKEN)[0]
                phase["took"] = time.monotonic() - started
                return True
            return False
        run.run(step, limit_s=60)
        assert phase.get("status") == 200, phase
        assert phase["took"] < 2, (phase, run.log[-4000:])
        assert creates(FOLLOWER_KEY, "0.03") == [], run.log[-4000:]


def test_followers_past_what_the_descriptors_allow_are_refused_and_the_run_goes_on(tmp_path: Path) -> None:
    """A run that may open 256 file descriptors and lets 200 followers in: users follow one by one until the server
    says it is full. Each creation past the descriptors' room is answered 503 with Retry-After and keeps nothing (a
    deletion makes room for one more), the server still answers, the strategy's own order still goes out, and the
    process lives. Every creation asks the management service through one channel. Before, each creation opened a
    channel of its own, and the 80th found no descriptor for it: gRPC aborted the process (SIGABRT), taking the
    strategy and every follower with it."""
    users = [jwt.encode({"iss": ISSUER, "sub": f"user-{n}", "exp": int(time.time()) + 3600}, PRIVATE_KEY,
                        algorithm="RS256") for n in range(200)]
    follower = credential(FOLLOWER_KEY, FOLLOWER_API_SECRET, "mainnet")
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, FOLLOWER_KEY: FOLLOWER_API_SECRET},
                         recv_window=RECV_WINDOW) as bybit, \
            FakeManagement(TOKEN, [exchange_secret(FOLLOWER_SECRET_ID, follower)], more_tokens=users) as management, \
            BackgroundDataSource(api_key=DATASOURCE_KEY, api_secret=DATASOURCE_SECRET) as datasource:
        datasource.fake.after_subscribe = [LiveCandles(datasource.fake, 0.2)]
        env = child_env(os.environ, datasource, management, [bybit], AUTH0_DOMAIN=ISSUER,
                        AUTH0_PUBLIC_KEY=PUBLIC_PEM, KESTRELIA_SERVER_MAX_FOLLOWERS="200")
        script = tmp_path / "script.jsonl"
        settings = {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET,
                    "exchange_keys": key_file(tmp_path, [CREDENTIAL]), "script": str(script)}
        log_path = tmp_path / "run.log"
        child = start_run(settings, env, log_path, descriptors=256)
        try:
            port = wait_until_serving(child, log_path)
            follow = {"copy_trade_id": "copy-7", "secret_id": FOLLOWER_SECRET_ID, "stop_loss": 0.9}
            created = 0
            refusals: list[tuple[int, dict[str, str], str]] = []
            for token in users:
                try:
                    status, headers, body = answer(port, "POST", "/followers", follow, token)
                except OSError as error:
                    pytest.fail(f"creation {created + 1} got no answer ({error}), the run "
                                f"{'ended' if child.poll() is not None else 'lives'}: {log_path.read_text()[-3000:]}")
                if status == 201:
                    assert not refusals, "a creation went through after one was refused for want of room"
                    created += 1
                else:
                    refusals.append((status, headers, body))
                    if len(refusals) == 3:
                        break
            assert refusals, f"all {created} creations went through"
            room = re.findall(r"Serving at most (\d+) followers of the 200 asked for", log_path.read_text())
            assert room and created == int(room[0]) > 0, (created, room)
            for status, headers, body in refusals:
                assert status == 503, (status, body)
                assert int(headers["Retry-After"]) >= 1, headers
                assert json.loads(body) == {"error": f"This server already serves its limit of {created} followers"}
            # Nothing of the refused creations was kept: one follower leaving makes room for one more.
            assert request(port, "DELETE", "/followers", token=users[0])[0] == 200
            assert request(port, "POST", "/followers", follow, users[created + 1])[0] == 201
            assert request(port, "POST", "/followers", follow, users[created + 2])[0] == 503

            assert request(port, "GET", "/ping") == (200, "pong")
            script.write_text(json.dumps({"open": 0.01}) + "\n")
            deadline = time.monotonic() + 30
            while not [o for o in bybit.account.orders.values() if o.get("apiKey") == KEY]:
                assert child.poll() is None, f"the run ended: {log_path.read_text()[-3000:]}"
                assert time.monotonic() < deadline, "the strategy's own order never went out"
                time.sleep(0.05)  # polling the fake's records: they have no event to wait on
            assert child.poll() is None
        finally:
            child.kill()
            child.wait(timeout=30)
        assert len(set(management.peers)) == 1, sorted(set(management.peers))


def test_many_followers_at_a_low_descriptor_limit_ride_out_outages_of_their_rest(tmp_path: Path) -> None:
    """A run that may open 400 file descriptors with as many followers (each of its own account) as the server admits
    for them (about 100), all their REST going down twice (503, their streams up) while the leader cancels its order
    and places the next. Each time, every follower catches up (cancels its copy of the order that ended, copies the
    new one), the run never reaches its limit, and every step of the leader's runs. Before, each follower held three
    REST connections and its stream after catching up, one more than the server admitted it at: the run reached its
    limit ("Too many open files"), the followers' requests and the leader's own code among those refused."""
    limit, most = 400, 130
    users = [jwt.encode({"iss": ISSUER, "sub": f"user-{n}", "exp": int(time.time()) + 3600}, PRIVATE_KEY,
                        algorithm="RS256") for n in range(most)]
    keys = {f"many-follower-key-{n}": f"many-follower-secret-{n}" for n in range(most)}
    stored = [exchange_secret(f"secret-{n}", credential(key, secret, "mainnet"))
              for n, (key, secret) in enumerate(keys.items())]
    with BackgroundBybit(hosts=MAINNET_HOSTS, keys={KEY: SECRET, **keys}, recv_window=RECV_WINDOW) as bybit, \
            FakeManagement(users[0], stored, more_tokens=users[1:]) as management, \
            BackgroundDataSource(api_key=DATASOURCE_KEY, api_secret=DATASOURCE_SECRET) as datasource:
        datasource.fake.after_subscribe = [LiveCandles(datasource.fake, 0.2)]
        env = child_env(os.environ, datasource, management, [bybit], AUTH0_DOMAIN=ISSUER,
                        AUTH0_PUBLIC_KEY=PUBLIC_PEM, KESTRELIA_SERVER_MAX_FOLLOWERS=str(most),
                        KESTRELIA_SERVER_MAX_CONNECTIONS="16")
        script = tmp_path / "script.jsonl"
        settings = {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET,
                    "exchange_keys": key_file(tmp_path, [CREDENTIAL]), "script": str(script)}
        log_path = tmp_path / "run.log"
        child = start_run(settings, env, log_path, descriptors=limit)
        most_held = 0

        def holding(api_key: str) -> list[str]:
            return open_quantities(bybit.account, api_key)

        def wait_for(what: str, condition: Any, limit_s: float = 90) -> None:
            nonlocal most_held
            deadline = time.monotonic() + limit_s
            while not condition():
                assert child.poll() is None, f"the run ended: {log_path.read_text()[-3000:]}"
                most_held = max(most_held, len(os.listdir(f"/proc/{child.pid}/fd")))
                assert time.monotonic() < deadline, f"{what}: {log_path.read_text()[-3000:]}"
                time.sleep(0.1)  # polling the fake's records and the run's descriptors: no event to wait on
            most_held = max(most_held, len(os.listdir(f"/proc/{child.pid}/fd")))

        try:
            port = wait_until_serving(child, log_path)
            room = BUDGET.findall(log_path.read_text())
            assert room and int(room[0][1]) == FOLLOWER_BUDGET, room
            # As many as the descriptors leave room for, and enough that a fourth each would overrun what the run keeps.
            followers = list(keys)[:int(room[0][0])]
            assert 90 <= len(followers) < most, room
            for n in range(len(followers)):
                body = {"copy_trade_id": f"copy-{n}", "secret_id": f"secret-{n}", "stop_loss": 0.9}
                assert request(port, "POST", "/followers", body, users[n])[0] == 201, n
            append_steps(script, {"open": 0.01})
            wait_for("the followers copied the first order", lambda: all(holding(k) == ["0.01"] for k in followers))
            for ended, placed in (("0.01", "0.03"), ("0.03", "0.05")):
                bybit.account.rest_down.update(followers)
                append_steps(script, {"cancel": float(ended)}, {"open": float(placed)})
                wait_for("the leader's steps during the outage", lambda: holding(KEY) == [placed])
                down_at = time.monotonic()
                wait_for("four seconds of the outage", lambda: time.monotonic() - down_at > 4)
                bybit.account.rest_down.clear()
                wait_for(f"every follower back in line with {placed}",
                         lambda: all(holding(k) == [placed] for k in followers), limit_s=120)
            # What the catch-up opened is closed within seconds: the run holds about two a follower again.
            wait_for("the followers back at their idle figure",
                     lambda: len(os.listdir(f"/proc/{child.pid}/fd")) < limit - len(followers))
        finally:
            child.kill()
            child.wait(timeout=30)
        log = log_path.read_text()
        refused = [line for line in log.splitlines() if "Too many open files" in line or "no file descriptors" in line]
        assert not refused, (len(refused), refused[:3])
        assert most_held < limit, most_held
        assert [o["orderStatus"] for o in bybit.account.orders.placed_by(KEY)] == ["Cancelled", "Cancelled", "New"]
        for key in followers:
            copies = sorted(o["qty"] for o in bybit.account.orders.placed_by(key))
            assert copies == ["0.01", "0.03", "0.05"], (key, copies)  # none placed twice
        assert CANCEL_FAILED not in log
