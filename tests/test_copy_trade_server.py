"""The copy-trading server of a Live run, driven over HTTP on loopback from Python: its public routes, bearer tokens
made with PyJWT (an implementation independent of the engine's) and refused when forged, and a follower built
from the user's stored secret on the fake Bybit account.

The run is a process of its own (tests/copy_trade_child.py, run by `python -m` from the repository's root); its
logs, at debug level, must never hold the token.
"""
from __future__ import annotations

import base64
import hashlib
import hmac
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request
from pathlib import Path
from typing import Any, Iterator

import jwt
import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

from scripts.live_stand_ins import LiveCandles
from tests.fakes.bybit import MAINNET_HOSTS, BackgroundBybit, FakeBybit
from tests.fakes.datasource import BackgroundDataSource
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
TOKEN = jwt.encode({"iss": ISSUER, "sub": "user-7", "exp": int(time.time()) + 3600}, PRIVATE_KEY, algorithm="RS256")


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unsigned(header: dict[str, Any], claims: dict[str, Any]) -> str:
    return b64url(json.dumps(header).encode()) + "." + b64url(json.dumps(claims).encode())


CLAIMS = {"iss": ISSUER, "sub": "user-7", "exp": int(time.time()) + 3600}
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


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def request(port: int, method: str, path: str, body: dict[str, Any] | None = None,
            token: str | None = None) -> tuple[int, str]:
    data = json.dumps(body).encode() if body is not None else None
    headers = {"Content-Type": "application/json"} if data else {}
    if token is not None:
        headers["Authorization"] = f"Bearer {token}"
    try:
        with urllib.request.urlopen(urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data,
                                                           headers=headers, method=method), timeout=30) as reply:
            return reply.status, reply.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def wait_until_serving(port: int, child: subprocess.Popen[str], limit_s: float = 60.0) -> None:
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        assert child.poll() is None, child.communicate()[1][-4000:]
        try:
            if request(port, "GET", "/ping") == (200, "pong"):
                return
        except OSError:
            time.sleep(0.05)  # the run is still starting: poll again until the deadline
    raise AssertionError("the copy-trading server never answered")


def test_a_live_run_serves_followers_behind_rs256_tokens(tmp_path: Path, mainnet: FakeBybit,
                                                        management: FakeManagement,
                                                        datasource: BackgroundDataSource) -> None:
    port = free_port()
    env = child_env(os.environ, datasource, management, [mainnet], AUTH0_DOMAIN=ISSUER, AUTH0_PUBLIC_KEY=PUBLIC_PEM,
                    KESTRELIA_SERVER_BIND=f"127.0.0.1:{port}")
    settings = {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET,
                "exchange_keys": key_file(tmp_path, [CREDENTIAL])}
    child = subprocess.Popen(child_command(CHILD, settings), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, cwd=ROOT)
    try:
        wait_until_serving(port, child)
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
        _, log = child.communicate(timeout=30)
    assert "Kestrelia Runtime Server listening on 127.0.0.1:" in log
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
        port = free_port()
        env = child_env(os.environ, datasource, management, [bybit], AUTH0_DOMAIN=ISSUER,
                        AUTH0_PUBLIC_KEY=PUBLIC_PEM, KESTRELIA_SERVER_BIND=f"127.0.0.1:{port}")
        settings = {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET,
                    "exchange_keys": key_file(tmp_path, [CREDENTIAL]), "churn": True}
        child = subprocess.Popen(child_command(CHILD, settings), env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, cwd=ROOT)
        try:
            wait_until_serving(port, child)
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
            _, log = child.communicate(timeout=30)
    assert "Refused" not in log
