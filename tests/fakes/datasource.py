"""Local stand-in for the market-data service: historical rows over HTTP(S) and a live websocket stream.

Tests run it in-process (`FakeDataSource`, async) or on a thread of its own (`BackgroundDataSource`); the demo runs
it from the command line: `python -m tests.fakes.datasource --port 8500 --candles examples/candles.json ...`.
"""
from __future__ import annotations

import argparse
import asyncio
import http
import inspect
import json
import re
import secrets
import signal
import socket
import ssl
import sys
import tempfile
import threading
import time
from collections import deque
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Awaitable, Callable, Iterable, Mapping, Sequence

import trustme
from aiohttp import web
from websockets.datastructures import Headers
from websockets.frames import OP_BINARY, OP_CLOSE, OP_CONT, OP_PING, OP_PONG, OP_TEXT, Close, Frame
from websockets.http11 import Request, Response
from websockets.protocol import OPEN
from websockets.server import ServerProtocol

from .candles import (
    CandleGenerator,
    CandleTopic,
    Row,
    check_rows_have_start,
    is_datasource_topic,
    load_candle_file,
    parse_candle_topic,
    text_row,
)

CANDLES_PATH = "/historical_candles_normalized"
DATA_PATH = "/historical_data_normalized"
API_KEY_HEADER = "x-kestrelia-api-key"
API_SECRET_HEADER = "x-kestrelia-api-secret"
SUBSCRIPTION_MEMBERS = ("api_key", "api_secret", "topics")
CREDENTIALS_REFUSED = "invalid api key or secret"
# Close code of a refused subscription (policy violation), sent after the error object.
SUBSCRIPTION_REFUSED_CLOSE = 1008

_UNSIGNED = re.compile(r"[0-9]+")
_SIGNED = re.compile(r"-?[0-9]+")
_FORM_SAFE = frozenset(b"*-._0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")


def compact_json(value: object) -> str:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def error_body(message: str) -> str:
    return compact_json({"_error": message})


def form_encode(text: str) -> str:
    """application/x-www-form-urlencoded: bytes outside [*-._0-9A-Za-z] percent-encoded, blanks as "+"."""
    out = []
    for byte in text.encode():
        if byte in _FORM_SAFE:
            out.append(chr(byte))
        elif byte == 0x20:
            out.append("+")
        else:
            out.append(f"%{byte:02X}")
    return "".join(out)


def expected_candles_query(topics: Sequence[str], count: int, start_ms: int | None = None) -> str:
    """The exact query string the engine sends for a candle retrieval, for byte-level assertions."""
    query = f"topics={form_encode(compact_json(list(topics)))}&count={count}"
    return query if start_ms is None else f"{query}&start={start_ms}"


def expected_data_query(topics: Sequence[str]) -> str:
    return f"topics={form_encode(compact_json(list(topics)))}"


class QueryError(ValueError):
    """A request the service refuses; its text becomes the `_error` reply."""


@dataclass
class RecordedRequest:
    method: str
    path: str
    raw_query: str
    query: list[tuple[str, str]]
    headers: list[tuple[str, str]]
    status: int = 0
    reply: str = ""

    def header(self, name: str) -> str | None:
        values = [value for key, value in self.headers if key.lower() == name.lower()]
        return values[-1] if values else None

    @property
    def params(self) -> dict[str, str]:
        return dict(self.query)


@dataclass
class ScriptedReply:
    """A reply given instead of the normal one to the next matching request, whatever that request holds, after
    `delay` seconds (other requests are answered meanwhile). A `body` of None gives the normal reply, late."""

    body: str | bytes | None
    status: int = 200
    content_type: str = "application/json"
    path: str | None = None
    delay: float = 0.0


class TlsMaterial:
    """A throw-away CA and a server certificate for 127.0.0.1 and localhost.

    `ca_file` is the PEM to export as SSL_CERT_FILE so that OpenSSL in the engine trusts the fake.
    """

    def __init__(self, directory: str | Path) -> None:
        self._ca = trustme.CA()
        self._cert = self._ca.issue_cert("127.0.0.1", "localhost")
        self.ca_file = Path(directory) / "datasource-ca.pem"
        self._ca.cert_pem.write_to_path(str(self.ca_file))

    def server_context(self) -> ssl.SSLContext:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        self._cert.configure_cert(context)
        return context

    def client_context(self) -> ssl.SSLContext:
        context = ssl.create_default_context()
        self._ca.configure_trust(context)
        return context


# ---------------------------------------------------------------------------------------------------------------
# Websocket connections and the actions a test scripts on them


class WsConnection:
    """One accepted websocket connection, with everything the client sent on it."""

    def __init__(self, owner: FakeDataSource, index: int, request: Request, reader: asyncio.StreamReader,
                 writer: asyncio.StreamWriter, protocol: ServerProtocol) -> None:
        self.index = index
        self.path = request.path
        self.request_headers = list(request.headers.raw_items())
        self.subscription_text: str | None = None
        self.subscription: dict[str, Any] | None = None
        # The fake's clock when the subscription was accepted: what rows made for it are stamped from.
        self.subscribed_ms: int | None = None
        self.refused: str | None = None
        self.messages: list[str | bytes] = []  # client messages after the subscription
        self.pings: list[bytes] = []
        self.pongs: list[bytes] = []
        self.close_frame: tuple[int, str] | None = None  # the client's close frame, if it sent one
        self.closed = False
        self._owner = owner
        self._reader = reader
        self._writer = writer
        self._protocol = protocol
        self._fragments: list[bytes] = []
        self._fragment_opcode = OP_TEXT
        self._closed_event = asyncio.Event()
        self._close_timer: asyncio.TimerHandle | None = None
        self.tasks: set[asyncio.Task[Any]] = set()

    @property
    def topics(self) -> list[str]:
        return list(self.subscription["topics"]) if self.subscription else []

    @property
    def is_open(self) -> bool:
        return not self.closed and self._protocol.state is OPEN

    async def push(self, topic: str, row: Mapping[str, object], *, binary: bool = False) -> None:
        payload = compact_json([topic, text_row(row)])
        await (self.send_binary(payload.encode()) if binary else self.send_text(payload))

    async def send_text(self, text: str) -> None:
        await self._send(lambda: self._protocol.send_text(text.encode()))

    async def send_binary(self, data: bytes) -> None:
        await self._send(lambda: self._protocol.send_binary(data))

    async def send_error(self, message: str, *, as_array: bool = False) -> None:
        """The service's error object; `as_array` sends its other accepted form, a one-string array."""
        await self.send_text(compact_json([message]) if as_array else error_body(message))

    async def ping(self, payload: bytes = b"") -> None:
        await self._send(lambda: self._protocol.send_ping(payload))

    async def close(self, code: int | None = 1000, reason: str = "", *, timeout: float = 5.0) -> None:
        """Starts the closing handshake; the TCP connection goes once the client answers or `timeout` passes."""
        await self._send(lambda: self._protocol.send_close(code, reason))
        self._close_timer = asyncio.get_running_loop().call_later(timeout, self._writer.transport.abort)

    async def drop(self, *, abort: bool = True) -> None:
        """Ends the connection without a close frame: a reset when `abort`, else an orderly TCP close."""
        if self.closed:
            return
        if abort:
            self._writer.transport.abort()
        else:
            self._writer.close()
        await self.wait_closed()

    async def wait_closed(self, timeout: float = 5.0) -> None:
        async with asyncio.timeout(timeout):
            await self._closed_event.wait()

    async def _send(self, emit: Callable[[], None]) -> None:
        if not self.is_open:
            raise ConnectionError(f"websocket connection {self.index} is closed")
        emit()
        await self._flush()

    async def _flush(self) -> None:
        for data in self._protocol.data_to_send():
            if data:
                self._writer.write(data)
            else:  # the protocol is done with the connection: as the server we close TCP first
                self._writer.close()
        try:
            await self._writer.drain()
        except (ConnectionError, ssl.SSLError):
            pass

    async def _serve(self, first_events: list[Any]) -> None:
        try:
            await self._handle_events(first_events)
            while not self._reader.at_eof():
                data = await self._reader.read(65536)
                if not data:
                    self._protocol.receive_eof()
                    await self._flush()
                    break
                self._protocol.receive_data(data)
                await self._handle_events(self._protocol.events_received())
                await self._flush()
        except (ConnectionError, ssl.SSLError):
            pass
        finally:
            self._finish()

    def _finish(self) -> None:
        self.closed = True
        if self._close_timer is not None:
            self._close_timer.cancel()
        self._writer.close()
        for task in self.tasks:
            task.cancel()
        self._closed_event.set()
        self._owner._changed()

    async def _handle_events(self, events: Iterable[Any]) -> None:
        for frame in events:
            if not isinstance(frame, Frame):
                continue
            if frame.opcode in (OP_TEXT, OP_BINARY):
                self._fragment_opcode = frame.opcode
                self._fragments = [frame.data]
            elif frame.opcode is OP_CONT:
                self._fragments.append(frame.data)
            elif frame.opcode is OP_PING:
                self.pings.append(frame.data)  # the protocol has queued the pong already
            elif frame.opcode is OP_PONG:
                self.pongs.append(frame.data)
            elif frame.opcode is OP_CLOSE:
                close = Close.parse(frame.data)
                self.close_frame = (close.code, close.reason)
            if frame.opcode in (OP_TEXT, OP_BINARY, OP_CONT) and frame.fin:
                data = b"".join(self._fragments)
                message = data.decode(errors="replace") if self._fragment_opcode is OP_TEXT else data
                await self._owner._on_message(self, message)
            self._owner._changed()


@dataclass
class Push:
    topic: str
    row: Mapping[str, object]
    binary: bool = False

    async def run(self, conn: WsConnection) -> None:
        await conn.push(self.topic, self.row, binary=self.binary)


@dataclass
class SendText:
    text: str

    async def run(self, conn: WsConnection) -> None:
        await conn.send_text(self.text)


@dataclass
class SendBinary:
    data: bytes

    async def run(self, conn: WsConnection) -> None:
        await conn.send_binary(self.data)


@dataclass
class SendError:
    message: str
    as_array: bool = False

    async def run(self, conn: WsConnection) -> None:
        await conn.send_error(self.message, as_array=self.as_array)


@dataclass
class Ping:
    payload: bytes = b""

    async def run(self, conn: WsConnection) -> None:
        await conn.ping(self.payload)


@dataclass
class CloseConnection:
    code: int | None = 1000
    reason: str = ""

    async def run(self, conn: WsConnection) -> None:
        await conn.close(self.code, self.reason)


@dataclass
class Pause:
    """Sends nothing for a while: a candle held back, a stream silent for longer than a window."""
    seconds: float

    async def run(self, conn: WsConnection) -> None:
        await asyncio.sleep(self.seconds)


@dataclass
class Drop:
    abort: bool = True

    async def run(self, conn: WsConnection) -> None:
        await conn.drop(abort=self.abort)


@dataclass
class PushAtSubscription:
    """The generated candle of `topic` `step` intervals after the one under way when the connection subscribed,
    closed unless `confirm` is False. Rows of "now" are made as a run subscribes, never as a test or a module
    begins: a run that subscribes minutes later (a slow machine) would find rows made earlier inside the window it
    fetched, and skip every one of them."""
    topic: str
    step: int = 0
    confirm: bool = True

    async def run(self, conn: WsConnection) -> None:
        assert conn.subscribed_ms is not None, "run only on a connection whose subscription was accepted"
        interval_ms = parse_candle_topic(self.topic).interval_ms
        start = (conn.subscribed_ms // interval_ms + self.step) * interval_ms
        await conn.push(self.topic, conn._owner.candle(self.topic, start, confirm=self.confirm))


Action = Push | SendText | SendBinary | SendError | Ping | CloseConnection | Drop | Pause | PushAtSubscription


@dataclass
class _StoredRows:
    rows: list[Row]
    anchored: bool
    # Each row as JSON, made when the rows are stored (as a real service holds its history ready): a reply of a
    # large history is then a join, not a dump of every row.
    texts: list[str] = field(init=False)

    def __post_init__(self) -> None:
        self.texts = [compact_json(row) for row in self.rows]

    def reply_texts(self, topic: CandleTopic, anchor_ms: int, count: int, *, started: bool = False) -> list[str]:
        """The JSON of the rows a request gets when anchored: the latest `count` that closed (or started) by the
        anchor, a month's candle closing with its calendar month; else every row."""
        texts = self.texts
        if not self.anchored:
            return texts
        if count <= 0:
            return []
        known = [i for i, row in enumerate(self.rows)
                 if (int(row["start"]) if started else topic.close_of(int(row["start"]))) <= anchor_ms]
        return [texts[i] for i in known[-count:]]


# ---------------------------------------------------------------------------------------------------------------
# The service


class FakeDataSource:
    """The market-data service on 127.0.0.1: HTTP(S) retrieval on `http_port`, the websocket on `ws_port`.

    Candle topics without rows of their own are served from a `CandleGenerator` (pass `seed=None` to serve only
    the rows given with `set_rows`). A candle window holds the `count` latest candles that closed at or before
    "start" (or the clock's now when "start" is absent), oldest first; with `anchor="started"` those that started
    at or before it, as a service may read its anchor (the latest of them may close after it). Every method runs
    on the fake's loop.
    """

    def __init__(self, *, api_key: str | None = None, api_secret: str | None = None, check_credentials: bool = True,
                 seed: int | None = 0, tls: TlsMaterial | None = None, host: str = "127.0.0.1", http_port: int = 0,
                 ws_port: int = 0, clock: Callable[[], int] | None = None, max_count: int = 100_000,
                 live_feed_period: float | None = None, anchor: str = "closed",
                 warn: Callable[[str], None] | None = None) -> None:
        if anchor not in ("closed", "started"):
            raise ValueError(f"anchor must be 'closed' or 'started', not {anchor!r}")
        self.anchor = anchor
        self.api_key = api_key if api_key is not None else f"key-{secrets.token_hex(8)}"
        self.api_secret = api_secret if api_secret is not None else secrets.token_hex(16)
        self.check_credentials = check_credentials
        self.generator = CandleGenerator(seed) if seed is not None else None
        self.tls = tls
        self.host = host
        self.clock = clock or (lambda: time.time_ns() // 1_000_000)
        self.max_count = max_count
        # The most candles of a topic one reply holds (the latest of those asked for), as a service pages.
        self.page_limit: int | None = None
        self.live_feed_period = live_feed_period
        # Told when a live subscription will get no rows at all (the command line prints it to stderr).
        self.warn = warn
        self.requests: list[RecordedRequest] = []
        self.connections: list[WsConnection] = []
        self.rejected_upgrades = 0
        self.after_subscribe: list[Action] = []
        self._wanted_ports = (http_port, ws_port)
        self._rows: dict[str, _StoredRows] = {}
        self._scripted_replies: deque[ScriptedReply] = deque()
        self._scripted_connections: deque[list[Action]] = deque()
        self._upgrade_refusals: deque[tuple[int, bytes]] = deque()
        self._subscription_refusals: deque[str] = deque()
        self._waiters: list[asyncio.Future[None]] = []
        self._runner: web.AppRunner | None = None
        self._ws_server: asyncio.Server | None = None
        self._ws_tasks: set[asyncio.Task[Any]] = set()
        self.http_port = 0
        self.ws_port = 0

    # -- lifecycle --------------------------------------------------------------------------------------------

    async def start(self) -> FakeDataSource:
        context = self.tls.server_context() if self.tls else None
        app = web.Application()
        app.router.add_get(CANDLES_PATH, self._handle_candles)
        app.router.add_get(DATA_PATH, self._handle_data)
        app.router.add_route("*", "/{tail:.*}", self._handle_unknown)
        self._runner = web.AppRunner(app, access_log=None)
        await self._runner.setup()
        http_sock = _listen(self.host, self._wanted_ports[0])
        self.http_port = http_sock.getsockname()[1]
        await web.SockSite(self._runner, http_sock, ssl_context=context).start()
        ws_sock = _listen(self.host, self._wanted_ports[1])
        self.ws_port = ws_sock.getsockname()[1]
        self._ws_server = await asyncio.start_server(self._accept_ws, sock=ws_sock, ssl=context)
        return self

    async def stop(self) -> None:
        if self._ws_server is not None:
            self._ws_server.close()
            for conn in self.connections:
                if not conn.closed:
                    conn._writer.transport.abort()
            for task in list(self._ws_tasks):
                task.cancel()
            await asyncio.gather(*self._ws_tasks, return_exceptions=True)
            await self._ws_server.wait_closed()
            self._ws_server = None
        if self._runner is not None:
            await self._runner.cleanup()
            self._runner = None

    async def __aenter__(self) -> FakeDataSource:
        return await self.start()

    async def __aexit__(self, *exc: object) -> None:
        await self.stop()

    # -- endpoints --------------------------------------------------------------------------------------------

    @property
    def restful_host(self) -> str:
        return f"{'https' if self.tls else 'http'}://{self.host}:{self.http_port}"

    @property
    def ws_url(self) -> str:
        return f"{'wss' if self.tls else 'ws'}://{self.host}:{self.ws_port}"

    @property
    def env(self) -> dict[str, str]:
        """The environment that points the engine at this fake (and makes it trust the fake's certificate)."""
        values = {"DATASOURCE_RESTFUL_HOST": self.restful_host, "DATASOURCE_WS_URL": self.ws_url}
        if self.tls:
            values["SSL_CERT_FILE"] = str(self.tls.ca_file)
        return values

    # -- data and scripts -------------------------------------------------------------------------------------

    def set_rows(self, topic: str, rows: Iterable[Mapping[str, object]], *, anchored: bool = True) -> None:
        """Serves these rows for `topic` in place of generated ones.

        Candle rows are windowed by start/count when `anchored` (each then needs a numeric "start"); with
        `anchored=False` every request gets exactly these rows, malformed ones included.
        """
        text_rows = [text_row(row) for row in rows]
        if anchored and topic.startswith("candles-"):
            parse_candle_topic(topic)
            check_rows_have_start(topic, text_rows)
        self._rows[topic] = _StoredRows(text_rows, anchored)

    def candle(self, topic: str, start_ms: int, *, confirm: bool = True) -> Row:
        """The generated candle of `topic` starting at `start_ms`, as a row to push or to compare with."""
        if self.generator is None:
            raise RuntimeError("this fake was made without a seed")
        return self.generator.candle(parse_candle_topic(topic), start_ms, confirm=confirm)

    def script_reply(self, body: str | bytes | Mapping[str, Any] | list[Any] | None, *, status: int = 200,
                     content_type: str = "application/json", path: str | None = None, delay: float = 0.0) -> None:
        """The next request of `path` (any, when None) gets this reply; `body=None` with a `delay`: the usual
        reply, late (and `body=None` alone lets one request through, to script the one after it)."""
        if body is not None and not isinstance(body, (str, bytes)):
            body = compact_json(body)
        self._scripted_replies.append(ScriptedReply(body, status, content_type, path, delay))

    def script_connection(self, *actions: Action) -> None:
        """Actions for the next accepted subscription only, in place of `after_subscribe`."""
        self._scripted_connections.append(list(actions))

    def refuse_subscriptions(self, count: int = 1, reason: str = CREDENTIALS_REFUSED) -> None:
        """Refuses the next `count` subscriptions, whatever they hold, as the service refuses a bad key: the error
        object with `reason`, then a close frame (the key may have been revoked between two connections)."""
        self._subscription_refusals.extend([reason] * count)

    def refuse_upgrades(self, count: int = 1, *, status: int = 503, body: bytes = b"") -> None:
        """Answers the next `count` websocket upgrades with `status` (not 101) and `body`, then closes."""
        self._upgrade_refusals.extend([(status, body)] * count)

    async def push(self, topic: str, row: Mapping[str, object], *, binary: bool = False) -> int:
        """Sends [topic, row] on every open connection subscribed to `topic`; returns how many got it."""
        return await self._run_on([conn for conn in self.subscribed_connections() if topic in conn.topics],
                                  Push(topic, row, binary))

    async def broadcast(self, action: Action) -> int:
        """Runs `action` on every open connection with an accepted subscription, whatever its topics."""
        return await self._run_on(self.subscribed_connections(), action)

    async def _run_on(self, targets: list[WsConnection], action: Action) -> int:
        reached = 0
        for conn in targets:
            try:
                await action.run(conn)
                reached += 1
            except ConnectionError:  # the client left meanwhile, as it may at any time
                pass
        return reached

    def subscribed_connections(self) -> list[WsConnection]:
        return [conn for conn in self.connections if conn.is_open and conn.subscription is not None]

    @property
    def connection_count(self) -> int:
        return len(self.connections)

    # -- waiting ----------------------------------------------------------------------------------------------

    async def wait_until(self, predicate: Callable[[], bool], timeout: float = 5.0, what: str = "condition") -> None:
        """Waits until `predicate()` holds; it is checked again after every request, frame and connection event."""
        try:
            async with asyncio.timeout(timeout):
                while not predicate():
                    waiter = asyncio.get_running_loop().create_future()
                    self._waiters.append(waiter)
                    await waiter
        except TimeoutError:
            raise TimeoutError(f"fake datasource: {what} not reached within {timeout}s") from None

    async def wait_for_requests(self, count: int, timeout: float = 5.0) -> list[RecordedRequest]:
        await self.wait_until(lambda: len(self.requests) >= count, timeout, f"{count} HTTP requests")
        return self.requests[:count]

    async def wait_for_connections(self, count: int, timeout: float = 5.0) -> list[WsConnection]:
        await self.wait_until(lambda: len(self.connections) >= count, timeout, f"{count} websocket connections")
        return self.connections[:count]

    async def wait_for_subscription(self, index: int = -1, timeout: float = 5.0) -> WsConnection:
        """The connection at `index` (default: the latest) once it has sent its subscription message."""
        def ready() -> bool:
            try:
                conn = self.connections[index]
            except IndexError:
                return False
            return conn.subscription_text is not None
        await self.wait_until(ready, timeout, f"subscription on connection {index}")
        return self.connections[index]

    def _changed(self) -> None:
        waiters, self._waiters = self._waiters, []
        for waiter in waiters:
            if not waiter.done():
                waiter.set_result(None)

    # -- HTTP -------------------------------------------------------------------------------------------------

    async def _handle_candles(self, request: web.Request) -> web.Response:
        return await self._respond(request, self._candles_reply)

    async def _handle_data(self, request: web.Request) -> web.Response:
        return await self._respond(request, self._data_reply)

    async def _handle_unknown(self, request: web.Request) -> web.Response:
        """Recorded like the rest, so that a test sees the wrong path or method the engine used."""
        def refuse(_: list[tuple[str, str]]) -> str:
            raise QueryError(f"no such endpoint: {request.method} {request.path}")
        return await self._respond(request, refuse, not_found=True)

    async def _respond(self, request: web.Request, build: Callable[[list[tuple[str, str]]], str], *,
                       not_found: bool = False) -> web.Response:
        query = list(request.query.items())
        raw_query = request.raw_path.partition("?")[2]
        record = RecordedRequest(request.method, request.path, raw_query, query,
                                 list(request.headers.items()))
        self.requests.append(record)
        self._changed()  # a wait for the request is over as it comes, not once it is answered (a late reply)
        scripted = self._take_scripted(request.path)
        if scripted is not None and scripted.delay > 0:
            await asyncio.sleep(scripted.delay)
        if scripted is not None and scripted.body is not None:
            record.status = scripted.status
            body = scripted.body if isinstance(scripted.body, bytes) else scripted.body.encode()
            record.reply = body.decode(errors="replace")
            self._changed()
            return web.Response(status=scripted.status, body=body, headers={"Content-Type": scripted.content_type})
        try:
            self._check_headers(request)
        except QueryError as refusal:
            record.status, record.reply = 401, error_body(str(refusal))
        else:
            try:
                record.status, record.reply = 200, build(query)
            except QueryError as refusal:
                record.status, record.reply = 404 if not_found else 400, error_body(str(refusal))
        self._changed()
        return web.Response(status=record.status, text=record.reply, content_type="application/json")

    def _take_scripted(self, path: str) -> ScriptedReply | None:
        for reply in self._scripted_replies:
            if reply.path in (None, path):
                self._scripted_replies.remove(reply)
                return reply
        return None

    def _check_headers(self, request: web.Request) -> None:
        for name in (API_KEY_HEADER, API_SECRET_HEADER):
            values = request.headers.getall(name, [])
            if not values:
                raise QueryError(f"missing header {name}")
            if len(values) > 1:
                raise QueryError(f"repeated header {name}")
        if self.check_credentials and (request.headers[API_KEY_HEADER] != self.api_key
                                       or request.headers[API_SECRET_HEADER] != self.api_secret):
            raise QueryError(CREDENTIALS_REFUSED)

    def _candles_reply(self, query: list[tuple[str, str]]) -> str:
        params = _check_parameters(query, required=("topics", "count"), optional=("start",))
        topics = _parse_topics(params["topics"])
        count = _parse_integer("count", params["count"], _UNSIGNED, 0, 2**64 - 1)
        anchor = (_parse_integer("start", params["start"], _SIGNED, -(2**63), 2**63 - 1)
                  if "start" in params else self.clock())
        started = self.anchor == "started"
        # The reply is written as compact_json would write {topic: rows, ...}, from each row's JSON.
        reply: dict[str, list[str]] = {}
        for topic in topics:
            try:
                candle_topic = parse_candle_topic(topic)
            except ValueError as refusal:
                raise QueryError(str(refusal)) from None
            stored = self._rows.get(topic)
            if stored is not None:
                reply[topic] = stored.reply_texts(candle_topic, anchor, count, started=started)
                if self.page_limit is not None and stored.anchored:
                    reply[topic] = reply[topic][-self.page_limit:] if self.page_limit > 0 else []
            elif self.generator is not None:
                if count > self.max_count:  # bounds the work of generating, not the service's own limit
                    raise QueryError(f"count {count} exceeds the limit of {self.max_count}")
                reply[topic] = [compact_json(row)
                                for row in self.generator.window(candle_topic, anchor, count, started=started)]
            else:
                raise QueryError(f"unknown topic: {topic}")
        return "{" + ",".join(f"{compact_json(topic)}:[{','.join(rows)}]" for topic, rows in reply.items()) + "}"

    def _data_reply(self, query: list[tuple[str, str]]) -> str:
        params = _check_parameters(query, required=("topics",), optional=())
        reply: dict[str, list[Row]] = {}
        for topic in _parse_topics(params["topics"]):
            if not is_datasource_topic(topic):
                raise QueryError(f"not a datasource topic: {topic}")
            stored = self._rows.get(topic)
            if stored is None:
                raise QueryError(f"unknown topic: {topic}")
            reply[topic] = stored.rows
        return compact_json(reply)

    # -- websocket --------------------------------------------------------------------------------------------

    async def _accept_ws(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        task = asyncio.current_task()
        assert task is not None
        self._ws_tasks.add(task)
        try:
            await self._run_ws(reader, writer)
        finally:
            self._ws_tasks.discard(task)

    async def _run_ws(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        protocol = ServerProtocol(max_size=2**22)
        events: list[Any] = []
        try:
            while not events and not protocol.close_expected():  # close_expected: not an HTTP request at all
                data = await reader.read(65536)
                if not data:
                    break
                protocol.receive_data(data)
                events = protocol.events_received()
        except (ConnectionError, ssl.SSLError):
            pass
        if not events:
            writer.close()
            return
        request = events[0]
        if self._upgrade_refusals:
            status, body = self._upgrade_refusals.popleft()
            headers = Headers([("Connection", "close"), ("Content-Length", str(len(body)))])
            response = Response(status, http.HTTPStatus(status).phrase, headers, body)
            self.rejected_upgrades += 1
        else:
            response = protocol.accept(request)
        protocol.send_response(response)
        if response.status_code != 101:
            for data in protocol.data_to_send():
                writer.write(data)
            writer.close()
            self._changed()
            return
        conn = WsConnection(self, len(self.connections), request, reader, writer, protocol)
        self.connections.append(conn)
        await conn._flush()
        self._changed()
        await conn._serve(events[1:])

    async def _on_message(self, conn: WsConnection, message: str | bytes) -> None:
        if conn.subscription_text is not None or conn.refused is not None:
            conn.messages.append(message)
            return
        if isinstance(message, bytes):
            conn.subscription_text = message.decode(errors="replace")
            return await self._refuse_subscription(conn, "the subscription must be a text message")
        conn.subscription_text = message
        try:
            subscription = _parse_subscription(message)
        except QueryError as refusal:
            return await self._refuse_subscription(conn, str(refusal))
        if self.check_credentials and (subscription["api_key"] != self.api_key
                                       or subscription["api_secret"] != self.api_secret):
            return await self._refuse_subscription(conn, CREDENTIALS_REFUSED)
        if self._subscription_refusals:
            return await self._refuse_subscription(conn, self._subscription_refusals.popleft())
        conn.subscription = subscription
        conn.subscribed_ms = self.clock()
        actions = self._scripted_connections.popleft() if self._scripted_connections else list(self.after_subscribe)
        if actions:
            conn.tasks.add(asyncio.create_task(self._run_actions(conn, actions)))
        if self.live_feed_period is not None:
            conn.tasks.add(asyncio.create_task(self._live_feed(conn, self.live_feed_period)))
        if self.warn is not None and not actions:
            self._warn_if_silent(conn)

    def _warn_if_silent(self, conn: WsConnection) -> None:
        if self.live_feed_period is None:
            self.warn(f"live subscription to {', '.join(conn.topics)} gets no rows: the live feed is off "
                      "(--live-period is negative), so a Paper or Live run sees no candles")
            return
        silent = [topic for topic in conn.topics if not self._rows.get(topic) or not self._rows[topic].rows]
        if silent:
            self.warn(f"live subscription gets no rows for {', '.join(silent)}: no rows are stored for "
                      "them (--candles, --topic)")

    async def _refuse_subscription(self, conn: WsConnection, reason: str) -> None:
        conn.refused = reason
        await conn.send_error(reason)
        await conn.close(SUBSCRIPTION_REFUSED_CLOSE, reason)

    async def _run_actions(self, conn: WsConnection, actions: list[Action]) -> None:
        try:
            for action in actions:
                await action.run(conn)
        except ConnectionError:
            pass

    async def _live_feed(self, conn: WsConnection, period: float) -> None:
        """Replays the stored rows of the subscribed topics as live rows, merged by "start", one per `period`. The
        rows go as stored: a candle row without "confirm" (as own candle files hold them) is a closed candle."""
        pending = [(topic, row) for topic in conn.topics if topic in self._rows for row in self._rows[topic].rows]
        pending.sort(key=lambda item: int(item[1]["start"]) if item[1].get("start", "").isdigit() else 0)
        try:
            for topic, row in pending:
                await asyncio.sleep(period)
                await conn.push(topic, row)
        except ConnectionError:
            pass


def _listen(host: str, port: int) -> socket.socket:
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    sock.listen(128)
    sock.setblocking(False)
    return sock


def _check_parameters(query: list[tuple[str, str]], *, required: tuple[str, ...],
                      optional: tuple[str, ...]) -> dict[str, str]:
    names = [name for name, _ in query]
    for name in names:
        if name not in required + optional:
            raise QueryError(f"unknown query parameter: {name}")
        if names.count(name) > 1:
            raise QueryError(f"repeated query parameter: {name}")
    for name in required:
        if name not in names:
            raise QueryError(f"missing query parameter: {name}")
    order = [name for name in required + optional if name in names]
    if names != order:
        raise QueryError(f"query parameters out of order: {','.join(names)} (expected {','.join(order)})")
    return dict(query)


def _parse_topics(text: str) -> list[str]:
    try:
        topics = json.loads(text)
    except json.JSONDecodeError:
        topics = None
    if not isinstance(topics, list) or not all(isinstance(topic, str) for topic in topics):
        raise QueryError(f"invalid topics: expected a JSON array of strings, got {text}")
    return topics


def _parse_integer(name: str, text: str, shape: re.Pattern[str], low: int, high: int) -> int:
    if not shape.fullmatch(text) or not low <= int(text) <= high:
        raise QueryError(f"invalid {name}: {text}")
    return int(text)


def _parse_subscription(text: str) -> dict[str, Any]:
    try:
        subscription = json.loads(text, object_pairs_hook=_refuse_repeated_members)
    except (json.JSONDecodeError, QueryError) as refusal:
        raise QueryError(f"invalid subscription: {refusal}") from None
    if not isinstance(subscription, dict) or sorted(subscription) != list(SUBSCRIPTION_MEMBERS):
        raise QueryError("invalid subscription: expected an object with api_key, api_secret and topics")
    if not isinstance(subscription["api_key"], str) or not isinstance(subscription["api_secret"], str):
        raise QueryError("invalid subscription: api_key and api_secret must be strings")
    topics = subscription["topics"]
    if not isinstance(topics, list) or not all(isinstance(topic, str) for topic in topics):
        raise QueryError("invalid subscription: topics must be an array of strings")
    for topic in topics:
        if topic.startswith("candles-"):
            try:
                parse_candle_topic(topic)
            except ValueError as refusal:
                raise QueryError(f"invalid subscription: {refusal}") from None
        elif not is_datasource_topic(topic):
            raise QueryError(f"invalid subscription: not a candle or datasource topic: {topic}")
    return subscription


def _refuse_repeated_members(pairs: list[tuple[str, Any]]) -> dict[str, Any]:
    names = [name for name, _ in pairs]
    if len(set(names)) != len(names):
        raise QueryError("repeated member")
    return dict(pairs)


# ---------------------------------------------------------------------------------------------------------------
# Running the fake on a thread of its own


class BackgroundDataSource:
    """A `FakeDataSource` on its own event loop in a daemon thread, for tests that block on the native module.

    Every attribute of the fake is reachable here: methods run on the fake's loop and return their result
    (coroutines are awaited there), and values such as `requests` or `connections` come back as snapshots.
    A connection's own coroutines go through `run`: `background.run(connection.ping(b"x"))`.
    """

    def __init__(self, **options: Any) -> None:
        self._options = options
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, name="fake-datasource", daemon=True)
        self.fake: FakeDataSource | None = None

    def start(self) -> BackgroundDataSource:
        self._thread.start()
        self.fake = self.run(FakeDataSource(**self._options).start())
        return self

    def stop(self) -> None:
        if self.fake is not None:
            self.run(self.fake.stop())
            self.fake = None
        if self._thread.is_alive():
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join()
        self._loop.close()

    def __enter__(self) -> BackgroundDataSource:
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def run(self, work: Awaitable[Any] | Callable[[], Any], timeout: float = 60.0) -> Any:
        """Runs a coroutine, or a plain function, on the fake's loop and returns its result."""
        async def call() -> Any:
            result = work() if callable(work) else await work
            return await result if inspect.isawaitable(result) else result
        return asyncio.run_coroutine_threadsafe(call(), self._loop).result(timeout)

    def __setattr__(self, name: str, value: Any) -> None:
        if name in ("_options", "_loop", "_thread", "fake"):
            object.__setattr__(self, name, value)
        else:
            self.run(lambda: setattr(self.fake, name, value))

    def __getattr__(self, name: str) -> Any:
        fake = self.__dict__.get("fake")
        if fake is None:
            raise AttributeError(name)
        value = self.run(lambda: getattr(fake, name))
        if callable(value):
            return lambda *args, **kwargs: self.run(lambda: value(*args, **kwargs))
        return list(value) if isinstance(value, list) else value


# ---------------------------------------------------------------------------------------------------------------
# Command line: the demo's local service


def _parse_arguments(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m tests.fakes.datasource",
        description="Serve candles from a file as a local market-data service (HTTP retrieval and a websocket).",
    )
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="HTTP port (0: any free port)")
    parser.add_argument("--ws-port", type=int, default=None,
                        help="websocket port (default: the HTTP port + 1, or any free port when --port is 0)")
    parser.add_argument("--candles", type=Path, help="JSON (topic -> rows) or CSV (with a topic column) file")
    parser.add_argument("--topic", help="topic of the file's rows when the file does not name it")
    parser.add_argument("--api-key", help="data-service key the engine must send")
    parser.add_argument("--api-secret", help="data-service secret the engine must send")
    parser.add_argument("--any-credentials", action="store_true", help="accept any key and secret")
    parser.add_argument("--seed", type=int, default=None,
                        help="also generate candles for candle topics the file does not hold")
    parser.add_argument("--live-period", type=float, default=1.0,
                        help="seconds between replayed rows on a live subscription (negative: no replay); a "
                             "row without \"confirm\" goes as a closed candle")
    parser.add_argument("--tls", action="store_true", help="serve https/wss with a fresh CA (its PEM is printed)")
    parser.add_argument("--anchor", choices=("closed", "started"), default="closed",
                        help="a candle window holds the candles that closed (or started) by its anchor")
    arguments = parser.parse_args(argv)
    if not arguments.any_credentials and (arguments.api_key is None or arguments.api_secret is None):
        parser.error("give --api-key and --api-secret (or --any-credentials)")
    if arguments.candles is None and arguments.seed is None:
        parser.error("give --candles, --seed or both")
    if arguments.ws_port is None:
        arguments.ws_port = arguments.port + 1 if arguments.port else 0
    return arguments


def _warn(text: str) -> None:
    print(f"datasource: warning: {text}", file=sys.stderr, flush=True)


async def _serve(arguments: argparse.Namespace) -> None:
    with tempfile.TemporaryDirectory(prefix="datasource-") as directory:
        fake = FakeDataSource(
            api_key=arguments.api_key or "", api_secret=arguments.api_secret or "",
            check_credentials=not arguments.any_credentials, seed=arguments.seed,
            tls=TlsMaterial(directory) if arguments.tls else None, host=arguments.host, http_port=arguments.port,
            ws_port=arguments.ws_port, live_feed_period=arguments.live_period if arguments.live_period >= 0 else None,
            anchor=arguments.anchor, warn=_warn,
        )
        if arguments.live_period < 0:
            _warn(f"--live-period {arguments.live_period:g}: live subscriptions get no rows, so a Paper or Live run "
                  "sees no candles (backtests are served as usual)")
        if arguments.candles is not None:
            for topic, rows in load_candle_file(arguments.candles, arguments.topic).items():
                fake.set_rows(topic, rows)
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for signum in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(signum, stop.set)
        async with fake:
            for name, value in fake.env.items():
                print(f"{name}={value}", flush=True)
            await stop.wait()


def main(argv: Sequence[str] | None = None) -> int:
    arguments = _parse_arguments(argv)
    try:
        asyncio.run(_serve(arguments))
    except (OSError, ValueError) as failure:
        print(f"datasource: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
