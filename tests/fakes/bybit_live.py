"""Local stand-in for a Bybit linear account: the signed v5 REST calls a live trader makes and the private stream.

REST requests must carry the account's key and Bybit's signature (hex HMAC-SHA256 under the secret of timestamp,
key, receive window and the query or body), recomputed here; a request that fails a check gets Bybit's own error
envelope. The private stream at /v5/private checks the login signature ("GET/realtime" + expires) before it
answers the subscription. Every order placed or cancelled through REST is echoed on the stream as Bybit does, as
an "order.linear" record ("New", then "Cancelled"), to every logged-in connection that subscribed to it.
The engine reaches it through KESTRELIA_ENDPOINTS entries for the hosts of its environment (`endpoints`).
"""
from __future__ import annotations

import asyncio
import hashlib
import hmac
import json
import threading
import time
import uuid
from pathlib import Path
from typing import Any

from aiohttp import WSMsgType, web

from .bybit import DEFAULT_INSTRUMENTS, FakeBybit, envelope

ENDPOINTS_VARIABLE = "KESTRELIA_ENDPOINTS"
MAINNET_HOSTS = ("api.bybit.com", "stream.bybit.com")
TESTNET_HOSTS = ("api-testnet.bybit.com", "stream-testnet.bybit.com")
FIXTURES = Path(__file__).resolve().parents[2] / "exchanges" / "tests" / "fixtures" / "bybit"
RECV_WINDOW = "15000"


def _fixture(name: str) -> dict[str, Any]:
    return json.loads((FIXTURES / name).read_text())


def order_record(order: dict[str, Any], status: str) -> dict[str, Any]:
    """One record of the "order.linear" topic for an order placed through REST, with every field Bybit sends."""
    now = str(int(time.time() * 1000))
    return {
        "category": "linear", "orderId": order["orderId"], "orderLinkId": order.get("orderLinkId", ""),
        "isLeverage": "", "blockTradeId": "", "symbol": order["symbol"], "price": order.get("price", "0"),
        "qty": order["qty"], "side": order["side"], "positionIdx": int(order.get("positionIdx", 0)),
        "orderStatus": status, "cancelType": "UNKNOWN", "rejectReason": "EC_NoError", "avgPrice": "",
        "leavesQty": order["qty"], "leavesValue": "0", "cumExecQty": "0", "cumExecValue": "0", "cumExecFee": "0",
        "timeInForce": order.get("timeInForce", "GTC"), "orderType": order["orderType"], "stopOrderType": "",
        "orderIv": "", "triggerPrice": "0.00", "takeProfit": "", "stopLoss": "", "tpTriggerBy": "",
        "slTriggerBy": "", "triggerDirection": 0, "triggerBy": "", "lastPriceOnCreated": "", "reduceOnly": False,
        "closeOnTrigger": False, "smpType": "None", "smpGroup": 0, "smpOrderId": "", "createdTime": now,
        "updatedTime": now,
    }


class FakeBybitAccount:
    """The account's REST service and private stream on one port, on the current event loop."""

    def __init__(self, api_key: str, api_secret: str, *, testnet: bool = True, position_index: int = 0,
                 host: str = "127.0.0.1") -> None:
        self.api_key = api_key
        self.api_secret = api_secret
        self.position_index = position_index
        self.hosts = TESTNET_HOSTS if testnet else MAINNET_HOSTS
        self.requests: list[dict[str, Any]] = []   # every REST request: method, path, query, headers, body
        self.refused: list[str] = []               # why requests were refused
        self.orders: dict[str, dict[str, Any]] = {}  # by orderLinkId
        self.logins: list[bool] = []               # the verdict on each private-stream login
        self.subscriptions: list[list[str]] = []
        self._instruments = FakeBybit(DEFAULT_INSTRUMENTS)
        self._streams: list[web.WebSocketResponse] = []
        self._host = host
        self._runner: web.AppRunner | None = None
        self.port: int | None = None

    @property
    def endpoints(self) -> str:
        """This account's entries of KESTRELIA_ENDPOINTS: its environment's REST and stream hosts."""
        url = f"http://{self._host}:{self.port}"
        return ",".join(f"{host}={url}" for host in self.hosts)

    # -- checks ---------------------------------------------------------------------------------------------------

    def _error(self, code: int, message: str) -> web.Response:
        self.refused.append(message)
        return web.json_response(envelope({}, code, message))

    def _check_signature(self, request: web.Request, payload: str) -> web.Response | None:
        key = request.headers.get("X-BAPI-API-KEY", "")
        timestamp = request.headers.get("X-BAPI-TIMESTAMP", "")
        window = request.headers.get("X-BAPI-RECV-WINDOW", "")
        if key != self.api_key:
            return self._error(10003, "API key is invalid.")
        if not timestamp.isdigit() or window != RECV_WINDOW or abs(int(timestamp) - time.time() * 1000) > int(window):
            return self._error(10002, "invalid request, please check your server timestamp or recv_window param")
        expected = hmac.new(self.api_secret.encode(), (timestamp + key + window + payload).encode(),
                            hashlib.sha256).hexdigest()
        if not hmac.compare_digest(request.headers.get("X-BAPI-SIGN", ""), expected):
            return self._error(10004, "error sign!")
        return None

    async def _record(self, request: web.Request) -> tuple[dict[str, Any], str]:
        body = await request.text()
        entry = {"method": request.method, "path": request.path, "query": dict(request.query),
                 "headers": {k.lower(): v for k, v in request.headers.items()}, "body": body}
        self.requests.append(entry)
        return entry, request.query_string if request.method == "GET" else body

    # -- REST -------------------------------------------------------------------------------------------------------

    async def _rest(self, request: web.Request) -> web.StreamResponse:
        if request.path == "/v5/private":
            return await self._stream(request)
        entry, payload = await self._record(request)
        public = request.path.startswith("/v5/market/") and "X-BAPI-API-KEY" not in request.headers
        if not public and (refusal := self._check_signature(request, payload)):
            return refusal
        route = (request.method, request.path)
        if route == ("GET", "/v5/market/instruments-info"):
            return web.json_response(self._instruments.answer(dict(request.query)))
        if route == ("GET", "/v5/account/info"):
            return web.json_response(_fixture("http_get_account_info.json"))
        if route == ("GET", "/v5/position/list"):
            if request.query.get("category") != "linear":
                return self._error(10001, "params error: category")
            reply = _fixture("http_get_position_list_linear.json")
            for record in reply["result"]["list"]:
                record["positionIdx"] = self.position_index
                record["symbol"] = request.query.get("symbol", record["symbol"])
            return web.json_response(reply)
        if route == ("GET", "/v5/account/wallet-balance"):
            return web.json_response(_fixture("http_get_account_wallet_balance.json"))
        if route == ("GET", "/v5/order/realtime"):
            return web.json_response(_fixture("http_get_order_realtime.json"))
        if route == ("POST", "/v5/order/create"):
            order = json.loads(entry["body"])
            if order.get("category") != "linear":
                return self._error(10001, "params error: category")
            order["orderId"] = str(uuid.uuid4())
            self.orders[order.get("orderLinkId", order["orderId"])] = order
            await self._publish(order_record(order, "New"))
            return web.json_response(envelope({"orderId": order["orderId"], "orderLinkId": order.get("orderLinkId", "")}))
        if route == ("POST", "/v5/order/cancel"):
            ask = json.loads(entry["body"])
            order = self.orders.get(ask.get("orderLinkId", "")) or next(
                (o for o in self.orders.values() if o["orderId"] == ask.get("orderId")), None)
            if order is None:
                return self._error(110001, "order not exists or too late to cancel")
            await self._publish(order_record(order, "Cancelled"))
            return web.json_response(envelope({"orderId": order["orderId"], "orderLinkId": order.get("orderLinkId", "")}))
        return self._error(10001, f"unknown route {request.method} {request.path}")

    # -- private stream ---------------------------------------------------------------------------------------------

    def _login_valid(self, args: Any) -> bool:
        if not isinstance(args, list) or len(args) != 3:
            return False
        key, expires, signature = args
        if key != self.api_key or not isinstance(expires, int) or expires <= time.time() * 1000:
            return False
        expected = hmac.new(self.api_secret.encode(), f"GET/realtime{expires}".encode(), hashlib.sha256).hexdigest()
        return isinstance(signature, str) and hmac.compare_digest(signature, expected)

    async def _stream(self, request: web.Request) -> web.WebSocketResponse:
        ws = web.WebSocketResponse()
        await ws.prepare(request)
        logged_in = False
        conn_id = str(uuid.uuid4())
        async for message in ws:
            if message.type != WSMsgType.TEXT:
                continue
            frame = json.loads(message.data)
            op = frame.get("op")
            if op == "auth":
                logged_in = self._login_valid(frame.get("args"))
                self.logins.append(logged_in)
                await ws.send_json({"success": logged_in, "ret_msg": "" if logged_in else "Invalid sign",
                                    "op": "auth", "conn_id": conn_id})
            elif op == "subscribe":
                if logged_in:
                    self.subscriptions.append(list(frame.get("args", [])))
                    self._streams.append(ws)
                await ws.send_json({"success": logged_in, "ret_msg": "" if logged_in else "Request not authorized",
                                    "op": "subscribe", "conn_id": conn_id})
            elif op == "ping":
                await ws.send_json({"op": "pong", "args": [str(int(time.time() * 1000))], "conn_id": conn_id})
        if ws in self._streams:
            self._streams.remove(ws)
        return ws

    async def _publish(self, record: dict[str, Any]) -> None:
        frame = {"id": str(uuid.uuid4()), "topic": "order.linear", "creationTime": int(time.time() * 1000),
                 "data": [record]}
        for ws in list(self._streams):
            if not ws.closed:
                await ws.send_json(frame)

    # -- lifecycle --------------------------------------------------------------------------------------------------

    async def start(self) -> FakeBybitAccount:
        app = web.Application()
        app.router.add_route("*", "/{tail:.*}", self._rest)
        self._runner = web.AppRunner(app, access_log=None)
        await self._runner.setup()
        site = web.TCPSite(self._runner, self._host, 0)
        await site.start()
        self.port = self._runner.addresses[0][1]
        return self

    async def stop(self) -> None:
        for ws in list(self._streams):
            await ws.close()
        if self._runner is not None:
            await self._runner.cleanup()
            self._runner = None


class BackgroundBybitAccount:
    """A `FakeBybitAccount` on its own event loop in a daemon thread; its records are read from the test's thread."""

    def __init__(self, api_key: str, api_secret: str, **options: Any) -> None:
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, name="fake-bybit-account", daemon=True)
        self._args = (api_key, api_secret)
        self._options = options
        self.fake: FakeBybitAccount | None = None

    def __enter__(self) -> FakeBybitAccount:
        self._thread.start()
        fake = FakeBybitAccount(*self._args, **self._options)
        self.fake = asyncio.run_coroutine_threadsafe(fake.start(), self._loop).result(30)
        return self.fake

    def __exit__(self, *exc: object) -> None:
        if self.fake is not None:
            asyncio.run_coroutine_threadsafe(self.fake.stop(), self._loop).result(30)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join()
        self._loop.close()
