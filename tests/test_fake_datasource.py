"""The fake market-data service itself: what it accepts, what it refuses and what it sends, seen by plain clients."""
from __future__ import annotations

import asyncio
import json
import os
import signal
import ssl
import subprocess
import sys
import urllib.request
from pathlib import Path

import aiohttp
import pytest
import yarl
from websockets.asyncio.client import connect
from websockets.exceptions import ConnectionClosed, InvalidStatus
from websockets.sync.client import connect as connect_sync

from tests.fakes import (
    API_KEY_HEADER,
    API_SECRET_HEADER,
    CANDLES_PATH,
    DATA_PATH,
    BackgroundDataSource,
    CloseConnection,
    Drop,
    FakeDataSource,
    Push,
    PushAtSubscription,
    expected_candles_query,
    expected_data_query,
)
from tests.live_support import line_within, started

CANDLES_1M = "candles-1m-BTC/USDT-bybit_linear|Normalized"
CANDLES_1H = "candles-1h-ETH/USDT-bybit_linear|Normalized"
FUNDING = "funding|BTCUSDT|bybit|Normalized"
MINUTE = 60_000
ANCHOR = 1_704_067_200_000  # 2024-01-01T00:00:00Z, on every grid up to a day
# How long the command-line service has to print a line it owes (its address, a warning).
SERVICE_S = 30.0


def credentials(fake: FakeDataSource) -> dict[str, str]:
    return {API_KEY_HEADER: fake.api_key, API_SECRET_HEADER: fake.api_secret}


def subscription(fake: FakeDataSource, topics: list[str]) -> str:
    return json.dumps({"api_key": fake.api_key, "api_secret": fake.api_secret, "topics": topics},
                      separators=(",", ":"))


async def get(fake: FakeDataSource, path_and_query: str, headers: dict[str, str] | None = None) -> tuple[int, dict]:
    async with aiohttp.ClientSession() as session:
        headers = credentials(fake) if headers is None else headers
        url = yarl.URL(fake.restful_host + path_and_query, encoded=True)  # sent byte for byte
        async with session.get(url, headers=headers) as response:
            return response.status, json.loads(await response.text())


# -- historical retrieval -----------------------------------------------------------------------------------------


async def test_candle_windows_are_anchored_and_reproducible(datasource: FakeDataSource) -> None:
    query = expected_candles_query([CANDLES_1M, CANDLES_1H], 3, ANCHOR)
    status, body = await get(datasource, f"{CANDLES_PATH}?{query}")

    assert status == 200
    assert list(body) == [CANDLES_1M, CANDLES_1H]
    minutes, hours = body[CANDLES_1M], body[CANDLES_1H]
    assert [int(row["start"]) for row in minutes] == [ANCHOR - 3 * MINUTE, ANCHOR - 2 * MINUTE, ANCHOR - MINUTE]
    assert int(hours[-1]["end"]) == ANCHOR
    for earlier, later in zip(minutes, minutes[1:]):
        assert later["open"] == earlier["close"]
    for row in minutes + hours:
        assert all(isinstance(value, str) for value in row.values())
        assert row["confirm"] == "true"
        assert float(row["low"]) <= min(float(row["open"]), float(row["close"]))
        assert float(row["high"]) >= max(float(row["open"]), float(row["close"]))

    # A later, overlapping window agrees row for row, so the initial window and the replay join up.
    _, later = await get(datasource, f"{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 2, ANCHOR + MINUTE)}")
    assert later[CANDLES_1M][0] == minutes[-1]

    first = datasource.requests[0]
    assert (first.method, first.path, first.raw_query) == ("GET", CANDLES_PATH, query)
    assert first.params["count"] == "3" and first.params["start"] == str(ANCHOR)
    assert first.header(API_KEY_HEADER) == datasource.api_key
    assert first.header(API_SECRET_HEADER) == datasource.api_secret


async def test_window_without_start_ends_at_the_clock() -> None:
    async with FakeDataSource(clock=lambda: ANCHOR + 30_000) as fake:
        _, body = await get(fake, f"{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 2)}")
    # The candle still forming at the clock's time is not part of the window.
    assert [int(row["start"]) for row in body[CANDLES_1M]] == [ANCHOR - 2 * MINUTE, ANCHOR - MINUTE]


async def test_given_rows_are_windowed_or_served_as_given(datasource: FakeDataSource) -> None:
    rows = [{"start": ANCHOR + i * MINUTE, "close": 100 + i, "volume": 1.5, "confirm": "true"} for i in range(5)]
    datasource.set_rows(CANDLES_1M, rows)
    _, body = await get(datasource, f"{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 2, ANCHOR + 4 * MINUTE)}")
    assert body == {CANDLES_1M: [
        {"start": str(ANCHOR + 2 * MINUTE), "close": "102", "volume": "1.5", "confirm": "true"},
        {"start": str(ANCHOR + 3 * MINUTE), "close": "103", "volume": "1.5", "confirm": "true"},
    ]}
    _, body = await get(datasource, f"{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 0, ANCHOR)}")
    assert body == {CANDLES_1M: []}

    datasource.set_rows(CANDLES_1M, [{"close": "1"}], anchored=False)
    _, body = await get(datasource, f"{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 7, ANCHOR)}")
    assert body == {CANDLES_1M: [{"close": "1"}]}

    datasource.set_rows(FUNDING, [{"start": "5", "rate": "0.0001"}])
    status, body = await get(datasource, f"{DATA_PATH}?{expected_data_query([FUNDING])}")
    assert (status, body) == (200, {FUNDING: [{"start": "5", "rate": "0.0001"}]})
    assert datasource.requests[-1].raw_query == "topics=%5B%22funding%7CBTCUSDT%7Cbybit%7CNormalized%22%5D"


@pytest.mark.parametrize(
    ("path_and_query", "headers", "status", "error"),
    [
        (f"{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 1)}", {API_SECRET_HEADER: "s"}, 401,
         "missing header x-kestrelia-api-key"),
        (f"{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 1)}", {API_KEY_HEADER: "k", API_SECRET_HEADER: "s"},
         401, "invalid api key or secret"),
        (f"{CANDLES_PATH}?{expected_data_query([CANDLES_1M])}", None, 400, "missing query parameter: count"),
        (f"{CANDLES_PATH}?count=1&{expected_data_query([CANDLES_1M])}", None, 400,
         "query parameters out of order: count,topics (expected topics,count)"),
        (f"{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 1)}&count=2", None, 400,
         "repeated query parameter: count"),
        (f"{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 1)}&limit=2", None, 400,
         "unknown query parameter: limit"),
        (f"{CANDLES_PATH}?{expected_data_query([CANDLES_1M])}&count=-1", None, 400, "invalid count: -1"),
        (f"{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 1)}&start=1.5", None, 400, "invalid start: 1.5"),
        (f"{CANDLES_PATH}?topics=BTC&count=1", None, 400, "invalid topics: expected a JSON array of strings, got BTC"),
        (f"{CANDLES_PATH}?{expected_candles_query([FUNDING], 1)}", None, 400, f"not a candle topic: {FUNDING}"),
        (f"{CANDLES_PATH}?{expected_candles_query(['candles-2d-BTC/USDT-bybit'], 1)}", None, 400,
         "invalid interval in topic: candles-2d-BTC/USDT-bybit"),
        (f"{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 100_001)}", None, 400,
         "count 100001 exceeds the limit of 100000"),
        (f"{DATA_PATH}?{expected_candles_query([FUNDING], 1)}", None, 400, "unknown query parameter: count"),
        (f"{DATA_PATH}?{expected_data_query([CANDLES_1M])}", None, 400, f"not a datasource topic: {CANDLES_1M}"),
        (f"{DATA_PATH}?{expected_data_query([FUNDING])}", None, 400, f"unknown topic: {FUNDING}"),
        (f"/{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 1)}", None, 404,
         f"no such endpoint: GET /{CANDLES_PATH}"),
    ],
)
async def test_refusals_are_error_objects(datasource: FakeDataSource, path_and_query: str,
                                          headers: dict[str, str] | None, status: int, error: str) -> None:
    assert await get(datasource, path_and_query, headers) == (status, {"_error": error})
    assert len(datasource.requests) == 1


async def test_unknown_candle_topic_without_a_seed() -> None:
    async with FakeDataSource(seed=None) as fake:
        assert await get(fake, f"{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 1)}") == (
            400, {"_error": f"unknown topic: {CANDLES_1M}"})


async def test_scripted_reply_replaces_one_matching_request(datasource: FakeDataSource) -> None:
    datasource.script_reply("<html>bad gateway</html>", status=502, content_type="text/html", path=DATA_PATH)
    query = f"{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 1, ANCHOR)}"
    assert (await get(datasource, query))[0] == 200  # another path: not consumed
    async with aiohttp.ClientSession() as session:
        async with session.get(f"{datasource.restful_host}{DATA_PATH}?topics=x") as response:
            assert (response.status, await response.text()) == (502, "<html>bad gateway</html>")
    assert datasource.requests[-1].status == 502


async def test_https_with_the_exported_ca(datasource_https: FakeDataSource, monkeypatch: pytest.MonkeyPatch) -> None:
    env = datasource_https.env
    assert env["DATASOURCE_RESTFUL_HOST"].startswith("https://127.0.0.1:")
    assert env["DATASOURCE_WS_URL"].startswith("wss://127.0.0.1:")
    monkeypatch.setenv("SSL_CERT_FILE", env["SSL_CERT_FILE"])
    context = ssl.create_default_context()  # OpenSSL's default paths: what the engine trusts too
    async with aiohttp.ClientSession() as session:
        url = f"{env['DATASOURCE_RESTFUL_HOST']}{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 1, ANCHOR)}"
        async with session.get(url, headers=credentials(datasource_https), ssl=context) as response:
            assert response.status == 200
    async with connect(env["DATASOURCE_WS_URL"], ssl=context) as ws:
        await ws.send(subscription(datasource_https, [CANDLES_1M]))
        await datasource_https.wait_for_subscription()


# -- live stream ------------------------------------------------------------------------------------------------


async def test_subscription_and_frames(datasource: FakeDataSource, datasource_env: dict[str, str]) -> None:
    assert datasource_env == {"DATASOURCE_RESTFUL_HOST": datasource.restful_host,
                              "DATASOURCE_WS_URL": datasource.ws_url}
    assert os.environ["DATASOURCE_WS_URL"] == datasource.ws_url
    assert datasource.ws_url.startswith("ws://") and datasource.ws_url.count("/") == 2  # no path

    async with connect(datasource.ws_url) as ws:
        text = subscription(datasource, [CANDLES_1M, FUNDING])
        await ws.send(text)
        conn = await datasource.wait_for_subscription()
        assert conn.subscription_text == text and conn.topics == [CANDLES_1M, FUNDING]

        forming = datasource.candle(CANDLES_1M, ANCHOR, confirm=False)
        assert await datasource.push(CANDLES_1M, forming) == 1
        assert await datasource.push(CANDLES_1M, datasource.candle(CANDLES_1M, ANCHOR), binary=True) == 1
        assert await datasource.push(CANDLES_1H, datasource.candle(CANDLES_1H, ANCHOR)) == 0  # not subscribed
        await conn.send_error("rate limited")
        await conn.send_error("rate limited", as_array=True)

        assert json.loads(await ws.recv()) == [CANDLES_1M, forming]
        binary = await ws.recv()
        assert isinstance(binary, bytes) and json.loads(binary)[1]["confirm"] == "true"
        assert json.loads(await ws.recv()) == {"_error": "rate limited"}
        assert json.loads(await ws.recv()) == ["rate limited"]

        await ws.send("later message")
        await datasource.wait_until(lambda: conn.messages == ["later message"])


@pytest.mark.parametrize(
    ("message", "error"),
    [
        ('{"api_key":"k","api_secret":"s","topics":[]}', "invalid api key or secret"),
        ('{"api_key":"k","topics":[]}', "invalid subscription: expected an object with api_key, api_secret and topics"),
        ('{"api_key":"k","api_secret":"s","topics":["BTC"]}',
         "invalid subscription: not a candle or datasource topic: BTC"),
        ("subscribe", "invalid subscription: Expecting value: line 1 column 1 (char 0)"),
    ],
)
async def test_refused_subscription_gets_an_error_then_a_close(datasource: FakeDataSource, message: str,
                                                               error: str) -> None:
    async with connect(datasource.ws_url) as ws:
        await ws.send(message)
        assert json.loads(await ws.recv()) == {"_error": error}
        with pytest.raises(ConnectionClosed) as closed:
            await ws.recv()
    assert (closed.value.rcvd.code, closed.value.rcvd.reason) == (1008, error)
    assert datasource.connections[0].subscription is None
    assert datasource.subscribed_connections() == []


async def test_pings_both_ways(datasource: FakeDataSource) -> None:
    async with connect(datasource.ws_url, ping_interval=None) as ws:
        await ws.send(subscription(datasource, [CANDLES_1M]))
        conn = await datasource.wait_for_subscription()
        await conn.ping(b"abc")
        await datasource.wait_until(lambda: conn.pongs == [b"abc"])  # this client echoes the payload
        pong = await ws.ping(b"xyz")
        await pong
        assert conn.pings == [b"xyz"]


async def test_rows_pushed_at_subscription_are_stamped_from_the_minute_it_subscribed_in() -> None:
    # The script is set once; each subscription gets candles of the minute it subscribed in, three minutes apart
    # here: a run that subscribes late never gets rows older than the window it fetched.
    now = [ANCHOR + 30_000]
    async with FakeDataSource(seed=1, clock=lambda: now[0]) as fake:
        fake.after_subscribe = [PushAtSubscription(CANDLES_1M, 0), PushAtSubscription(CANDLES_1M, 1, confirm=False)]
        for minutes_later in (0, 3):
            now[0] = ANCHOR + 30_000 + minutes_later * MINUTE
            async with connect(fake.ws_url) as ws:
                await ws.send(subscription(fake, [CANDLES_1M]))
                pushed = [json.loads(await asyncio.wait_for(ws.recv(), 10)) for _ in range(2)]
            minute = ANCHOR + minutes_later * MINUTE
            assert pushed == [[CANDLES_1M, fake.candle(CANDLES_1M, minute)],
                              [CANDLES_1M, fake.candle(CANDLES_1M, minute + MINUTE, confirm=False)]]


async def test_close_drop_and_reconnection(datasource: FakeDataSource) -> None:
    topic_row = datasource.candle(CANDLES_1M, ANCHOR)
    datasource.script_connection(Push(CANDLES_1M, topic_row), CloseConnection(4000, "maintenance"))
    datasource.script_connection(Drop(abort=False))
    datasource.after_subscribe = [Push(CANDLES_1M, topic_row)]

    async with connect(datasource.ws_url) as ws:
        await ws.send(subscription(datasource, [CANDLES_1M]))
        assert json.loads(await ws.recv()) == [CANDLES_1M, topic_row]
        with pytest.raises(ConnectionClosed) as closed:
            await ws.recv()
        assert (closed.value.rcvd.code, closed.value.rcvd.reason) == (4000, "maintenance")

    async with connect(datasource.ws_url) as ws:  # orderly TCP close, no close frame
        await ws.send(subscription(datasource, [CANDLES_1M]))
        with pytest.raises(ConnectionClosed) as closed:
            await ws.recv()
        assert closed.value.rcvd is None

    async with connect(datasource.ws_url) as ws:  # the default script again; then an abrupt drop
        await ws.send(subscription(datasource, [CANDLES_1M]))
        assert json.loads(await ws.recv()) == [CANDLES_1M, topic_row]
        assert await datasource.broadcast(Drop()) == 1
        with pytest.raises(ConnectionClosed) as closed:
            await ws.recv()
        assert closed.value.rcvd is None

    assert datasource.connection_count == 3
    assert [conn.closed for conn in datasource.connections] == [True, True, True]
    assert datasource.connections[0].close_frame == (4000, "maintenance")  # the client's echo


async def test_refused_upgrades(datasource: FakeDataSource) -> None:
    datasource.refuse_upgrades(1, status=503)
    datasource.refuse_upgrades(1, status=404, body=b"no such stream")
    with pytest.raises(InvalidStatus) as refused:
        await connect(datasource.ws_url)
    assert (refused.value.response.status_code, refused.value.response.body) == (503, b"")
    with pytest.raises(InvalidStatus) as refused:
        await connect(datasource.ws_url)
    assert (refused.value.response.status_code, refused.value.response.body) == (404, b"no such stream")
    async with connect(datasource.ws_url):
        pass
    assert (datasource.rejected_upgrades, datasource.connection_count) == (2, 1)


# -- running outside the test's loop ----------------------------------------------------------------------------


def test_background_thread_serves_blocking_clients(background_datasource: BackgroundDataSource,
                                                   background_datasource_env: dict[str, str]) -> None:
    fake = background_datasource
    request = urllib.request.Request(
        f"{background_datasource_env['DATASOURCE_RESTFUL_HOST']}{CANDLES_PATH}?"
        f"{expected_candles_query([CANDLES_1M], 2, ANCHOR)}",
        headers={API_KEY_HEADER: fake.api_key, API_SECRET_HEADER: fake.api_secret},
    )
    with urllib.request.urlopen(request) as response:
        assert len(json.loads(response.read())[CANDLES_1M]) == 2
    assert [r.path for r in fake.requests] == [CANDLES_PATH]

    with connect_sync(background_datasource_env["DATASOURCE_WS_URL"]) as ws:
        ws.send(json.dumps({"api_key": fake.api_key, "api_secret": fake.api_secret, "topics": [CANDLES_1M]}))
        fake.wait_for_subscription()
        row = fake.candle(CANDLES_1M, ANCHOR)
        assert fake.push(CANDLES_1M, row) == 1
        assert json.loads(ws.recv(timeout=5)) == [CANDLES_1M, row]
        fake.after_subscribe = [Drop()]
    assert fake.after_subscribe == [Drop()]


@pytest.mark.parametrize("kind", ["json", "csv"])
def test_command_line_serves_a_candle_file(tmp_path: Path, kind: str) -> None:
    starts = [ANCHOR - 2 * MINUTE, ANCHOR - MINUTE]
    if kind == "json":
        path = tmp_path / "candles.json"
        path.write_text(json.dumps({CANDLES_1M: [
            {"start": s, "open": 1.5, "high": 2, "low": 1, "close": 1.75, "volume": 3, "confirm": True} for s in starts
        ]}))
    else:
        path = tmp_path / "candles.csv"
        path.write_text("topic,start,open,high,low,close,volume,confirm\n"
                        + "".join(f"{CANDLES_1M},{s},1.5,2,1,1.75,3,true\n" for s in starts))
    command = [sys.executable, "-m", "tests.fakes.datasource", "--candles", str(path), "--api-key", "demo-key",
               "--api-secret", "demo-secret", "--live-period", "0"]
    with started(command, stdout=subprocess.PIPE, cwd=Path(__file__).parent.parent) as service:
        try:
            env = dict(line_within(service, SERVICE_S, "the service").strip().split("=", 1) for _ in range(2))
            request = urllib.request.Request(
                f"{env['DATASOURCE_RESTFUL_HOST']}{CANDLES_PATH}?{expected_candles_query([CANDLES_1M], 5, ANCHOR)}",
                headers={API_KEY_HEADER: "demo-key", API_SECRET_HEADER: "demo-secret"},
            )
            with urllib.request.urlopen(request, timeout=10) as response:
                rows = json.loads(response.read())[CANDLES_1M]
            assert [row["start"] for row in rows] == [str(s) for s in starts]
            assert rows[0] == {"start": str(starts[0]), "open": "1.5", "high": "2", "low": "1", "close": "1.75",
                               "volume": "3", "confirm": "true"}

            with connect_sync(env["DATASOURCE_WS_URL"]) as ws:  # a live subscription replays the file's rows
                ws.send(json.dumps({"api_key": "demo-key", "api_secret": "demo-secret", "topics": [CANDLES_1M]}))
                assert [json.loads(ws.recv(timeout=10)) for _ in starts] == [[CANDLES_1M, row] for row in rows]
        finally:
            service.send_signal(signal.SIGTERM)
            assert service.wait(timeout=10) == 0


def test_command_line_warns_when_live_subscriptions_get_no_rows() -> None:
    command = [sys.executable, "-m", "tests.fakes.datasource", "--seed", "1", "--any-credentials",
               "--live-period", "-1"]
    with started(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                 cwd=Path(__file__).parent.parent) as service:
        try:
            assert line_within(service, SERVICE_S, "the service", stream="stderr").startswith(
                "datasource: warning: --live-period -1: live subscriptions get no rows")
            env = dict(line_within(service, SERVICE_S, "the service").strip().split("=", 1) for _ in range(2))
            with connect_sync(env["DATASOURCE_WS_URL"]) as ws:
                ws.send(json.dumps({"api_key": "k", "api_secret": "s", "topics": [CANDLES_1M]}))
                warning = line_within(service, SERVICE_S, "the service", stream="stderr")
            assert warning.startswith(f"datasource: warning: live subscription to {CANDLES_1M} gets no rows")
        finally:
            service.send_signal(signal.SIGTERM)
            assert service.wait(timeout=10) == 0
