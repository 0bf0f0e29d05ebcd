"""The fake Bybit: the instrument list (envelope, paging by cursor, refusals) and the account's own checks of
signed requests and of the private stream's login, which the trader and live-run tests rely on to fail when the
engine signs wrongly."""
from __future__ import annotations

import asyncio
import json
import time
import urllib.request
from typing import Any
from urllib.parse import urlencode

import aiohttp
import pytest

from tests.fakes.bybit import DEFAULT_INSTRUMENTS, INSTRUMENTS_PATH, PARAMETER_ERROR, TESTNET_HOSTS, FakeBybit
from tests.fakes.bybit_account import INVALID_KEY, SIGN_ERROR, TIMESTAMP_ERROR, sign


def fetch(fake: FakeBybit, **query: str) -> dict:
    with urllib.request.urlopen(f"{fake.base_url}{INSTRUMENTS_PATH}?{urlencode(query)}", timeout=10) as reply:
        return json.load(reply)


def test_walks_every_page_by_cursor(bybit: FakeBybit) -> None:
    symbols, cursor, pages = [], "", 0
    while True:
        reply = fetch(bybit, category="linear", limit="3", **({"cursor": cursor} if cursor else {}))
        assert (reply["retCode"], reply["retMsg"], reply["retExtInfo"]) == (0, "OK", {})
        assert reply["result"]["category"] == "linear"
        symbols += [i["symbol"] for i in reply["result"]["list"]]
        pages += 1
        cursor = reply["result"]["nextPageCursor"]
        if not cursor:
            break
    assert pages == -(-len(DEFAULT_INSTRUMENTS) // 3) > 1
    assert symbols == [i["symbol"] for i in DEFAULT_INSTRUMENTS]


def test_env_names_every_bybit_host(bybit: FakeBybit, bybit_env: dict[str, str]) -> None:
    address = f"http://127.0.0.1:{bybit.port}"
    assert bybit_env == {"KESTRELIA_ENDPOINTS": f"api.bybit.com={address},api-testnet.bybit.com={address},"
                                                f"stream.bybit.com={address},stream-testnet.bybit.com={address}"}


@pytest.mark.parametrize("query", [
    {"category": "spot"},
    {"category": "linear", "limit": "0"},
    {"category": "linear", "limit": "1001"},
    {"category": "linear", "cursor": "not-a-cursor"},
])
def test_refuses_bad_parameters(bybit: FakeBybit, query: dict[str, str]) -> None:
    reply = fetch(bybit, **query)
    assert reply["retCode"] == PARAMETER_ERROR
    assert reply["retMsg"].startswith("params error")


def test_single_symbol(bybit: FakeBybit) -> None:
    reply = fetch(bybit, category="linear", symbol="ETHUSDT")
    assert [i["symbol"] for i in reply["result"]["list"]] == ["ETHUSDT"]
    assert reply["result"]["nextPageCursor"] == ""


KEY, SECRET = "account-key", "account-secret"
ORDER = {"category": "linear", "symbol": "BTCUSDT", "side": "Buy", "orderType": "Limit", "qty": "0.01",
         "price": "100", "orderLinkId": "link-1"}


def signed_headers(payload: str, *, key: str = KEY, secret: str = SECRET, window: str = "15000",
                   skew_ms: int = 0) -> dict[str, str]:
    stamp = str(int(time.time() * 1000) + skew_ms)
    return {"X-BAPI-API-KEY": key, "X-BAPI-TIMESTAMP": stamp, "X-BAPI-RECV-WINDOW": window,
            "X-BAPI-SIGN": sign(secret, stamp + key + window + payload), "Content-Type": "application/json"}


@pytest.mark.parametrize(("case", "headers", "ret_code"), [
    ("accepted", {}, 0),
    ("unknown key", {"key": "someone-else"}, INVALID_KEY),
    ("another secret", {"secret": "not-the-secret"}, SIGN_ERROR),
    ("another window", {"window": "5000"}, TIMESTAMP_ERROR),
    ("stamp older than the window", {"skew_ms": -20_000}, TIMESTAMP_ERROR),
    ("stamp ahead of the server", {"skew_ms": 5_000}, TIMESTAMP_ERROR),
])
async def test_account_checks_every_signed_request(case: str, headers: dict[str, Any], ret_code: int) -> None:
    async with FakeBybit(hosts=TESTNET_HOSTS, keys={KEY: SECRET}, recv_window="15000") as fake, \
            aiohttp.ClientSession() as http:
        body = json.dumps(ORDER)
        async with http.post(f"{fake.base_url}/v5/order/create", data=body,
                             headers=signed_headers(body, **headers)) as reply:
            assert (await reply.json())["retCode"] == ret_code
        # Signed queries are signed over the raw query string.
        query = "category=linear&symbol=BTCUSDT"
        async with http.get(f"{fake.base_url}/v5/order/realtime?{query}",
                            headers=signed_headers(query, **headers)) as reply:
            assert (await reply.json())["retCode"] == ret_code
        assert len(fake.account.requests_to("/v5/order/create")) == (ret_code == 0)
        assert [code for _, code, _ in fake.account.rejected] == ([] if ret_code == 0 else [ret_code] * 2)


@pytest.mark.parametrize("numeric_expires", [True, False])
async def test_private_stream_takes_topics_only_after_a_verified_login(numeric_expires: bool) -> None:
    async with FakeBybit(hosts=TESTNET_HOSTS, keys={KEY: SECRET}, numeric_expires=numeric_expires) as fake, \
            aiohttp.ClientSession() as http, http.ws_connect(f"{fake.base_url}/v5/private") as stream:
        async def ask(op: str, *args: Any) -> bool:
            await stream.send_json({"op": op, "args": list(args)})
            return (await stream.receive_json(timeout=10))["success"]

        expires = int(time.time() * 1000) + 10_000
        assert not await ask("subscribe", "order.linear")
        assert not await ask("auth", KEY, expires, sign("not-the-secret", f"GET/realtime{expires}"))
        assert not await ask("auth", KEY, expires - 20_000, sign(SECRET, f"GET/realtime{expires - 20_000}"))
        assert not await ask("auth", "someone-else", expires, sign(SECRET, f"GET/realtime{expires}"))
        assert not await ask("subscribe", "order.linear")
        assert fake.account.subscribers("order.linear") == []
        # The expiry as a string of digits: refused only by an account that wants a number.
        assert await ask("auth", KEY, str(expires), sign(SECRET, f"GET/realtime{expires}")) != numeric_expires
        assert await ask("auth", KEY, expires, sign(SECRET, f"GET/realtime{expires}"))
        assert await ask("subscribe", "order.linear")
        assert fake.account.logins == [False, False, False, not numeric_expires, True]
        assert fake.account.subscriptions == [["order.linear"]]

        body = json.dumps(ORDER)
        async with http.post(f"{fake.base_url}/v5/order/create", data=body, headers=signed_headers(body)) as reply:
            order_id = (await reply.json())["result"]["orderId"]
        frame = await stream.receive_json(timeout=10)
        assert frame["topic"] == "order.linear"
        assert [(r["orderId"], r["orderStatus"]) for r in frame["data"]] == [(order_id, "New")]


async def test_account_cancels_partly_filled_orders_lags_its_history_and_refuses_per_key() -> None:
    """What Bybit documents and the live tests lean on: a cancel (one or all) takes a partly filled order, keeping
    its fills and leaving nothing ("leavesQty" 0); the history may trail an order's end; a refusal set for one key
    hits that key's next placement only; a key's cancels may be refused with the rate limit."""
    other_key, other_secret = "other-key", "other-secret"
    async with FakeBybit(hosts=TESTNET_HOSTS, keys={KEY: SECRET, other_key: other_secret}) as fake, \
            aiohttp.ClientSession() as http:
        async def post(path: str, body: dict[str, Any], key: str = KEY, secret: str = SECRET) -> dict[str, Any]:
            text = json.dumps(body)
            async with http.post(f"{fake.base_url}{path}", data=text,
                                 headers=signed_headers(text, key=key, secret=secret)) as reply:
                return await reply.json()

        async def listed(path: str, **query: str) -> list[dict[str, Any]]:
            text = urlencode({"category": "linear", "symbol": "BTCUSDT", **query})
            async with http.get(f"{fake.base_url}{path}?{text}", headers=signed_headers(text)) as reply:
                return (await reply.json())["result"]["list"]

        fake.account.refuse_next_order[other_key] = (110007, "ab not enough for new order")
        placed = [(await post("/v5/order/create", {**ORDER, "orderLinkId": f"link-{n}"}))["result"]["orderId"]
                  for n in range(2)]
        refused = await post("/v5/order/create", ORDER, other_key, other_secret)
        assert refused["retCode"] == 110007
        assert (await post("/v5/order/create", ORDER, other_key, other_secret))["retCode"] == 0

        fake.account.history_lag = 0.3
        for order_id in placed:
            await fake.account.fill(order_id, "0.004", "100")
        # A key's cancels refused with the rate limit leave the order as it was.
        fake.account.refuse_cancels[KEY] = 1
        limited = await post("/v5/order/cancel", {"category": "linear", "symbol": "BTCUSDT", "orderId": placed[0]})
        assert (limited["retCode"], limited["retMsg"]) == (10006, "Too many visits!")
        assert fake.account.orders[placed[0]]["orderStatus"] == "PartiallyFilled"
        cancelled = await post("/v5/order/cancel", {"category": "linear", "symbol": "BTCUSDT", "orderId": placed[0]})
        assert cancelled["retCode"] == 0
        assert (await post("/v5/order/cancel-all", {"category": "linear", "symbol": "BTCUSDT"}))["result"]["list"] == [
            {"orderId": placed[1], "orderLinkId": "link-1"}]
        # Ended, and not in the history yet: neither query lists them, by id or by client id.
        assert await listed("/v5/order/realtime", orderId=placed[0]) == []
        assert await listed("/v5/order/history", orderLinkId="link-1") == []
        # Each order reaches the history its own lag after its own cancel: wait for both, not for the first.
        deadline = time.monotonic() + 5
        while len(history := await listed("/v5/order/history")) < len(placed):
            assert time.monotonic() < deadline, f"the history never listed every cancelled order: {history}"
            await asyncio.sleep(0.02)
        assert [(o["orderId"], o["orderStatus"], o["cumExecQty"], o["leavesQty"]) for o in history] == [
            (order_id, "Cancelled", "0.004", "0") for order_id in placed]


async def test_refuses_each_route_past_its_documented_limit_and_counts_stream_connections() -> None:
    """Each route holds one account to the figure Bybit documents for it (50 order look-ups, 10 placements in a
    second), tells it in X-Bapi-Limit, and raises it only where Bybit raises it (the order calls); every stream
    connection attempt counts for its address."""
    async with FakeBybit(hosts=TESTNET_HOSTS, keys={KEY: SECRET}) as fake, aiohttp.ClientSession() as http:
        # The window is lengthened so that a burst counts in one however slowly the machine sends it.
        fake.account.route_window_s = 60.0
        fake.account.raised_limits[KEY] = 12

        async def ret_codes(path: str, count: int) -> list[tuple[int, str | None]]:
            async def one(n: int) -> tuple[int, str | None]:
                if path == "/v5/order/realtime":
                    query = urlencode({"category": "linear", "symbol": "BTCUSDT", "orderLinkId": f"l-{n}"})
                    request = http.get(f"{fake.base_url}{path}?{query}", headers=signed_headers(query))
                else:
                    body = json.dumps({**ORDER, "orderLinkId": f"l-{n}"})
                    request = http.post(f"{fake.base_url}{path}", data=body, headers=signed_headers(body))
                async with request as reply:
                    return (await reply.json())["retCode"], reply.headers.get("X-Bapi-Limit")
            return list(await asyncio.gather(*(one(n) for n in range(count))))

        looked_up = await ret_codes("/v5/order/realtime", 51)
        assert sorted(code for code, _ in looked_up) == [0] * 50 + [10006]
        assert {told for code, told in looked_up if code == 0} == {"50"}
        placed = await ret_codes("/v5/order/create", 13)
        assert sorted(code for code, _ in placed) == [0] * 12 + [10006]
        assert {told for code, told in placed if code == 0} == {"12"}

        for _ in range(3):
            async with http.ws_connect(f"{fake.base_url}/v5/private"):
                pass
        assert fake.most_stream_connections(300.0) == 3


@pytest.mark.parametrize("stream_first", [True, False])
async def test_answers_late_for_a_slow_key_and_orders_stream_and_answer_as_told(stream_first: bool) -> None:
    """A key told to answer late gets its answer that late while another key's comes at once, and an order's stream
    update comes before or after the answer of the placement that made it, as the account is told."""
    slow, slow_secret = "slow-key", "slow-secret"
    async with FakeBybit(hosts=TESTNET_HOSTS, keys={KEY: SECRET, slow: slow_secret}) as fake, \
            aiohttp.ClientSession() as http, http.ws_connect(f"{fake.base_url}/v5/private") as stream:
        expires = int(time.time() * 1000) + 10_000
        await stream.send_json({"op": "auth", "args": [slow, expires, sign(slow_secret, f"GET/realtime{expires}")]})
        await stream.receive_json(timeout=10)
        await stream.send_json({"op": "subscribe", "args": ["order.linear"]})
        await stream.receive_json(timeout=10)
        fake.account.answer_delay[slow] = 0.3
        fake.account.stream_first = stream_first
        arrived: list[str] = []

        async def place(key: str, secret: str) -> None:
            body = json.dumps({**ORDER, "orderLinkId": f"link-{key}"})
            async with http.post(f"{fake.base_url}/v5/order/create", data=body,
                                 headers=signed_headers(body, key=key, secret=secret)) as reply:
                assert (await reply.json())["retCode"] == 0
            arrived.append(f"answer {key}")

        async def hear() -> None:
            frame = await stream.receive_json(timeout=10)
            arrived.append(f"stream {frame['data'][0]['orderLinkId']}")

        started = time.monotonic()
        await asyncio.gather(place(slow, slow_secret), hear(), place(KEY, SECRET))
        assert time.monotonic() - started >= 0.3
        # The other key's answer does not wait; the slow key's update comes before its answer only when told so.
        assert arrived.index(f"answer {KEY}") < arrived.index(f"answer {slow}")
        assert (arrived.index(f"stream link-{slow}") < arrived.index(f"answer {slow}")) == stream_first


async def test_the_book_reads_one_accounts_orders_however_a_test_edits_it() -> None:
    """The book is looked up by account and by client id, not scanned: what each key lists, finds by client id and
    refuses as a duplicate stays what it was when every look-up read the whole book, also for orders a test puts
    in (one of no key belongs to every key, in the book's order) or takes out by hand."""
    other_key, other_secret = "other-key", "other-secret"
    async with FakeBybit(hosts=TESTNET_HOSTS, keys={KEY: SECRET, other_key: other_secret}) as fake, \
            aiohttp.ClientSession() as http:
        async def call(method: str, path: str, key: str = KEY, secret: str = SECRET, **fields: str) -> dict[str, Any]:
            if method == "GET":
                text = urlencode({"category": "linear", **fields})
                request = http.get(f"{fake.base_url}{path}?{text}", headers=signed_headers(text, key=key, secret=secret))
            else:
                text = json.dumps({"category": "linear", "symbol": "BTCUSDT", **fields})
                request = http.post(f"{fake.base_url}{path}", data=text,
                                    headers=signed_headers(text, key=key, secret=secret))
            async with request as reply:
                return await reply.json()

        def links(reply: dict[str, Any]) -> list[str]:
            return [o["orderLinkId"] for o in reply["result"]["list"]]

        first = (await call("POST", "/v5/order/create", **{**ORDER, "orderLinkId": "a"}))["result"]["orderId"]
        # An order of no key, put in by hand between two of KEY's.
        fake.account.orders["by-hand"] = {**{k: v for k, v in fake.account.orders[first].items() if k != "apiKey"},
                                          "orderId": "by-hand", "orderLinkId": "shared"}
        await call("POST", "/v5/order/create", **{**ORDER, "orderLinkId": "b"})
        await call("POST", "/v5/order/create", other_key, other_secret, **{**ORDER, "orderLinkId": "a"})
        cases = [
            (KEY, {"symbol": "BTCUSDT"}, ["a", "shared", "b"]),
            (other_key, {"symbol": "BTCUSDT"}, ["shared", "a"]),
            (KEY, {"symbol": "BTCUSDT", "orderLinkId": "a"}, ["a"]),
            (other_key, {"symbol": "BTCUSDT", "orderLinkId": "shared"}, ["shared"]),
            (other_key, {"symbol": "BTCUSDT", "orderId": first}, []),
            (KEY, {"settleCoin": "USDT", "symbol": "ETHUSDT"}, []),
        ]
        for key, query, listed in cases:
            secret = SECRET if key == KEY else other_secret
            assert links(await call("GET", "/v5/order/realtime", key, secret, **query)) == listed, (key, query)
        duplicate = await call("POST", "/v5/order/create", other_key, other_secret, **{**ORDER, "orderLinkId": "shared"})
        assert duplicate["retCode"] == 110072
        # Taken out by hand: neither listed nor found by its client id any more, and its id free again.
        fake.account.orders.pop(first)
        assert links(await call("GET", "/v5/order/realtime", **{"symbol": "BTCUSDT"})) == ["shared", "b"]
        gone = await call("POST", "/v5/order/cancel", **{"orderLinkId": "a"})
        assert gone["retCode"] == 110001
        assert (await call("POST", "/v5/order/create", **{**ORDER, "orderLinkId": "a"}))["retCode"] == 0
        assert [o["orderLinkId"] for o in fake.account.open_orders_of(KEY)] == ["b", "a"]
        cancelled = await call("POST", "/v5/order/cancel-all", other_key, other_secret)
        assert [o["orderLinkId"] for o in cancelled["result"]["list"]] == ["shared", "a"]
        assert links(await call("GET", "/v5/order/history", other_key, other_secret, orderLinkId="shared")) == ["shared"]


async def test_an_update_for_a_stream_being_cut_is_dropped_and_fails_nothing() -> None:
    """An order's update published while one of its account's streams is being cut (an outage, a reset) reaches the
    others and raises nothing, so that the request that made it is answered: before, the placement whose update
    met a closing stream was answered 500, its order taken all the same."""
    async with FakeBybit(hosts=TESTNET_HOSTS, keys={KEY: SECRET}) as fake, aiohttp.ClientSession() as http, \
            http.ws_connect(f"{fake.base_url}/v5/private") as cut, \
            http.ws_connect(f"{fake.base_url}/v5/private") as kept:
        expires = int(time.time() * 1000) + 10_000
        for stream in (cut, kept):
            await stream.send_json({"op": "auth", "args": [KEY, expires, sign(SECRET, f"GET/realtime{expires}")]})
            await stream.receive_json(timeout=10)
            await stream.send_json({"op": "subscribe", "args": ["order.linear"]})
            await stream.receive_json(timeout=10)
        await fake.account.wait_for_subscribers("order.linear", 2)
        first = fake.account.subscribers("order.linear")[0]
        assert first.transport is not None
        first.transport.abort()
        await fake.account.publish("order.linear", [{"orderLinkId": "heard"}], KEY)
        frame = await kept.receive_json(timeout=10)
        assert frame["data"] == [{"orderLinkId": "heard"}]
