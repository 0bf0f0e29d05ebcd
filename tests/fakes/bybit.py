"""Local stand-in for Bybit: the public instrument list, the one Bybit call a backtest makes, and one linear
trading account (signed REST calls and the private stream, bybit_account.py).

Serves GET /v5/market/instruments-info for category=linear in Bybit's v5 envelope (retCode, retMsg, result,
retExtInfo, time), one page of `limit` instruments at a time with an opaque `nextPageCursor`. The list is public:
the engine signs every request, with whatever key its run has (a backtest's may be none), and a request signed
with a key the account knows is checked as any signed one. The engine reaches it through KESTRELIA_ENDPOINTS, which
`env` carries: by default the mainnet and testnet REST and stream hosts all lead here; a fake made with
`hosts=TESTNET_HOSTS` or `MAINNET_HOSTS` stands for the account of one environment only, so that tests can tell
which one a run reached. Command line (the demo): `python -m tests.fakes.bybit --port 8600`.
"""
from __future__ import annotations

import argparse
import asyncio
import base64
import collections
import signal
import sys
import threading
import time
from typing import Any, Mapping, Sequence

from aiohttp import web

from .bybit_account import BybitAccount

INSTRUMENTS_PATH = "/v5/market/instruments-info"
ENDPOINTS_VARIABLE = "KESTRELIA_ENDPOINTS"
BYBIT_HOST = "api.bybit.com"
# The hosts a connector or a stream of each environment reaches.
MAINNET_HOSTS = (BYBIT_HOST, "stream.bybit.com")
TESTNET_HOSTS = ("api-testnet.bybit.com", "stream-testnet.bybit.com")
BYBIT_HOSTS = (BYBIT_HOST, "api-testnet.bybit.com", "stream.bybit.com", "stream-testnet.bybit.com")
# Bybit's own page limits for this call.
DEFAULT_PAGE_SIZE = 500
MAX_PAGE_SIZE = 1000
# retCode Bybit uses for a refused request parameter.
PARAMETER_ERROR = 10001

Instrument = dict[str, Any]


def linear_instrument(base: str, quote: str, *, tick_size: str, qty_step: str, min_qty: str, max_qty: str,
                      price_scale: int, min_notional: str = "5") -> Instrument:
    """One perpetual as Bybit lists it, with every field the engine reads."""
    return {
        "symbol": f"{base}{quote}",
        "contractType": "LinearPerpetual",
        "status": "Trading",
        "baseCoin": base,
        "quoteCoin": quote,
        "launchTime": "1585526400000",
        "deliveryTime": "0",
        "deliveryFeeRate": "",
        "priceScale": str(price_scale),
        "leverageFilter": {"minLeverage": "1", "maxLeverage": "100.00", "leverageStep": "0.01"},
        "priceFilter": {"minPrice": tick_size, "maxPrice": "1999999.80", "tickSize": tick_size},
        "lotSizeFilter": {
            "maxOrderQty": max_qty,
            "minOrderQty": min_qty,
            "qtyStep": qty_step,
            "postOnlyMaxOrderQty": max_qty,
            "maxMktOrderQty": max_qty,
            "minNotionalValue": min_notional,
        },
        "unifiedMarginTrade": True,
        "fundingInterval": 480,
        "settleCoin": quote,
        "copyTrading": "both",
        "upperFundingRate": "0.00375",
        "lowerFundingRate": "-0.00375",
    }


DEFAULT_INSTRUMENTS: tuple[Instrument, ...] = (
    linear_instrument("BTC", "USDT", tick_size="0.10", qty_step="0.001", min_qty="0.001", max_qty="100.000",
                      price_scale=2),
    linear_instrument("ETH", "USDT", tick_size="0.01", qty_step="0.01", min_qty="0.01", max_qty="1000.00",
                      price_scale=2),
    linear_instrument("SOL", "USDT", tick_size="0.010", qty_step="0.1", min_qty="0.1", max_qty="10000.0",
                      price_scale=3),
    linear_instrument("XRP", "USDT", tick_size="0.0001", qty_step="1", min_qty="1", max_qty="1000000",
                      price_scale=4),
    # Enough pairs for a run of twenty and more topics.
    *(linear_instrument(base, "USDT", tick_size="0.001", qty_step="0.1", min_qty="0.1", max_qty="100000.0",
                        price_scale=3)
      for base in ("ADA", "DOGE", "AVAX", "DOT", "LINK", "LTC", "BCH", "TRX", "ATOM", "NEAR", "APT", "ARB", "OP",
                   "FIL", "ETC", "UNI", "AAVE", "INJ", "SUI", "SEI")),
)


def _cursor(offset: int) -> str:
    return base64.urlsafe_b64encode(f"offset:{offset}".encode()).decode()


def _offset(cursor: str) -> int | None:
    try:
        kind, _, value = base64.urlsafe_b64decode(cursor.encode()).decode().partition(":")
        offset = int(value)
    except (ValueError, UnicodeDecodeError):
        return None
    return offset if kind == "offset" and offset >= 0 else None


def _most_in_window(times: Sequence[float], window_s: float) -> int:
    """The most of `times` (in order) that fall in any `window_s` seconds."""
    most, start = 0, 0
    for end, t in enumerate(times):
        while times[start] <= t - window_s:
            start += 1
        most = max(most, end - start + 1)
    return most


def envelope(result: dict[str, Any], ret_code: int = 0, ret_msg: str = "OK") -> dict[str, Any]:
    return {"retCode": ret_code, "retMsg": ret_msg, "result": result, "retExtInfo": {},
            "time": int(time.time() * 1000)}


class FakeBybit:
    """The instrument list and one account (`account`, knowing `keys`: API key -> secret) on the current event loop;
    `requests` records each instrument query it answered. `recv_window` makes the account stricter than Bybit, and
    `numeric_expires=False` more lenient (see bybit_account.py).

    Every REST request is counted per client address as Bybit counts it: past `ip_limit` in any `ip_window_s`
    seconds it answers "403, access too frequent" and goes on refusing that address for `ban_s` seconds (`ban`
    bans every address at once). `arrivals` holds (monotonic time, API key or "", path) of every REST request,
    refused or not; `banned` the 403s. Every stream connection attempt (an upgrade request) is counted per address
    too, in `stream_arrivals` (monotonic time, address): Bybit allows 500 of them in any 5 minutes from one address
    ("Rate Limit Rules", Websocket IP limit), and `most_stream_connections` tells the most any address made in a
    window. It documents no answer to one past them, and none is played. `lag_report` tells whether the fake kept up
    with what it was asked: how late its loop ran and how long it took over each answer itself."""

    IP_LIMIT = 600
    IP_WINDOW_S = 5.0
    BAN_S = 600.0
    LAG_TICK_S = 0.05

    def __init__(self, instruments: Sequence[Instrument] = DEFAULT_INSTRUMENTS, *, host: str = "127.0.0.1",
                 port: int = 0, hosts: Sequence[str] = BYBIT_HOSTS, keys: Mapping[str, str] | None = None,
                 recv_window: str | None = None, numeric_expires: bool = True) -> None:
        self.instruments = list(instruments)
        self.requests: list[dict[str, str]] = []
        self.hosts = tuple(hosts)
        self.account = BybitAccount(recv_window=recv_window, numeric_expires=numeric_expires)
        for api_key, api_secret in (keys or {}).items():
            self.account.add_key(api_key, api_secret)
        self.loop: asyncio.AbstractEventLoop | None = None
        self._host = host
        self._port = port
        self._runner: web.AppRunner | None = None
        self.port: int | None = None
        self.ip_limit, self.ip_window_s, self.ban_s = self.IP_LIMIT, self.IP_WINDOW_S, self.BAN_S
        self.arrivals: list[tuple[float, str, str]] = []
        self.stream_arrivals: list[tuple[float, str]] = []
        # The API key of the last REST request on each connection, by the client's port (see `keys_by_port`).
        self.rest_keys: dict[int, str] = {}
        self.banned = 0
        self._window: dict[str, collections.deque[float]] = {}
        self._banned_until: dict[str, float] = {}
        self._everyone_banned_until = 0.0
        # How late the fake's loop came back to each timer of LAG_TICK_S, in seconds (see `lag_report`).
        self.loop_lags: list[float] = []
        self._lag_watch: asyncio.Task[None] | None = None

    @web.middleware
    async def _ip_limit(self, request: web.Request, handler: Any) -> web.StreamResponse:
        now = time.monotonic()
        address = request.remote or ""
        if request.headers.get("Upgrade", "").lower() == "websocket":
            self.stream_arrivals.append((now, address))
            return await handler(request)
        self.arrivals.append((now, request.headers.get("X-BAPI-API-KEY", ""), request.path))
        if request.transport is not None and (peer := request.transport.get_extra_info("peername")):
            self.rest_keys[peer[1]] = request.headers.get("X-BAPI-API-KEY", "")
        window = self._window.setdefault(address, collections.deque())
        window.append(now)
        while window and window[0] <= now - self.ip_window_s:
            window.popleft()
        if len(window) > self.ip_limit:
            self._banned_until[address] = now + self.ban_s
        if max(self._banned_until.get(address, 0.0), self._everyone_banned_until) > now:
            self.banned += 1
            return web.Response(status=403, text="access too frequent")
        return await handler(request)

    def keys_by_port(self) -> dict[int, tuple[str, str]]:
        """Whose each connection is, by the client's port: ("rest", the key of its last request) or ("stream", the
        key logged in on it). A connection that has carried nothing yet is not among them. Ports are reused: a
        caller looks up only the connections it finds open."""
        owners = {port: ("rest", key) for port, key in list(self.rest_keys.items())}
        for connection in list(self.account.connections):
            peer = connection.transport.get_extra_info("peername") if connection.transport is not None else None
            if peer and connection.api_key:
                owners[peer[1]] = ("stream", connection.api_key)
        return owners

    def ban(self, seconds: float) -> None:
        """From now on, every REST request is answered "403, access too frequent" for `seconds`, whatever its
        address, as a ban Bybit put on it. May be called from any thread."""
        self._everyone_banned_until = time.monotonic() + seconds

    def arrivals_between(self, start: float, end: float, api_key: str | None = None) -> int:
        """How many REST requests (of `api_key`, all when None) arrived from `start` to `end` (monotonic times)."""
        return sum(1 for t, key, _ in list(self.arrivals) if start <= t <= end and (api_key is None or key == api_key))

    def most_in_window(self, window_s: float, api_key: str | None = None,
                       paths: Sequence[str] | None = None) -> int:
        """The most requests that arrived in any `window_s` seconds, of `api_key` (all when None) to `paths` (any when
        None)."""
        return _most_in_window([t for t, key, path in list(self.arrivals)
                                if (api_key is None or key == api_key) and (paths is None or path in paths)], window_s)

    def most_of_each_key(self, window_s: float, paths: Sequence[str] | None = None) -> dict[str, int]:
        """Per API key, the most of its requests to `paths` (any when None) that arrived in any `window_s` seconds:
        `most_in_window` for every key at once, the arrivals read once."""
        times: dict[str, list[float]] = {}
        for t, key, path in list(self.arrivals):
            if paths is None or path in paths:
                times.setdefault(key, []).append(t)
        return {key: _most_in_window(of_key, window_s) for key, of_key in times.items()}

    def most_stream_connections(self, window_s: float) -> int:
        """The most stream connection attempts one address made in any `window_s` seconds."""
        most = 0
        for address in {a for _, a in list(self.stream_arrivals)}:
            most = max(most, _most_in_window([t for t, a in list(self.stream_arrivals) if a == address], window_s))
        return most

    async def _watch_lag(self) -> None:
        """Notes how late the loop comes back to a timer: whatever held it (the fake's own work, or another thread of
        its process holding the interpreter) held every answer and stream update under way as long."""
        loop = asyncio.get_running_loop()
        while True:
            due = loop.time() + self.LAG_TICK_S
            await asyncio.sleep(self.LAG_TICK_S)  # the tick the lateness is measured against
            self.loop_lags.append(max(0.0, loop.time() - due))

    def lag_report(self) -> dict[str, float | int]:
        """Whether the fake kept up with its load, so that a run's figures are the engine's and not the fake's: how
        late its loop came back to its timers (at most, and at the 99th percentile), and how long it took itself
        over the signed requests it answered (the waits it plays on purpose left out)."""
        lags, own = sorted(self.loop_lags), sorted(self.account.answer_times)

        def at(values: list[float], rank: float) -> float:
            return round(values[min(len(values) - 1, int(rank * len(values)))], 3) if values else 0.0
        return {"loop_lag_max_s": at(lags, 1.0), "loop_lag_p99_s": at(lags, 0.99),
                "answer_own_max_s": at(own, 1.0), "answer_own_p99_s": at(own, 0.99), "answers": len(own)}

    @property
    def base_url(self) -> str:
        return f"http://{self._host}:{self.port}"

    @property
    def endpoints(self) -> str:
        """This fake's entries of KESTRELIA_ENDPOINTS: every host it stands for leads to it."""
        return ",".join(f"{host}={self.base_url}" for host in self.hosts)

    @property
    def env(self) -> dict[str, str]:
        return {ENDPOINTS_VARIABLE: self.endpoints}

    def call(self, coroutine: Any, timeout: float = 30) -> Any:
        """Runs `coroutine` on the fake's own loop from another thread and returns its result."""
        assert self.loop is not None
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    def answer(self, query: dict[str, str]) -> dict[str, Any]:
        """The reply to one query, as Bybit would give it."""
        if query.get("category") != "linear":
            return envelope({}, PARAMETER_ERROR, "params error: category only support linear")
        try:
            limit = int(query.get("limit", DEFAULT_PAGE_SIZE))
        except ValueError:
            return envelope({}, PARAMETER_ERROR, "params error: limit invalid")
        if not 1 <= limit <= MAX_PAGE_SIZE:
            return envelope({}, PARAMETER_ERROR, "params error: limit invalid")
        chosen = self.instruments
        if "symbol" in query:
            chosen = [i for i in chosen if i["symbol"] == query["symbol"]]
        offset = 0
        if query.get("cursor"):
            parsed = _offset(query["cursor"])
            if parsed is None:
                return envelope({}, PARAMETER_ERROR, "params error: cursor invalid")
            offset = parsed
        page = chosen[offset:offset + limit]
        following = offset + len(page)
        return envelope({"category": "linear", "list": page,
                         "nextPageCursor": _cursor(following) if following < len(chosen) else ""})

    async def _handle(self, request: web.Request) -> web.Response:
        if request.headers.get("X-BAPI-API-KEY") in self.account.keys:
            verdict = await self.account.check_signature(request)
            if isinstance(verdict, web.Response):
                return verdict
        query = dict(request.query)
        self.requests.append(query)
        return web.json_response(self.answer(query))

    async def start(self) -> FakeBybit:
        app = web.Application(middlewares=[self._ip_limit])
        app.router.add_get(INSTRUMENTS_PATH, self._handle)
        self.account.add_routes(app)
        app.router.add_route("*", "/{tail:.*}", self.account.unknown_route)
        self.loop = asyncio.get_running_loop()
        self._runner = web.AppRunner(app, access_log=None)
        await self._runner.setup()
        site = web.TCPSite(self._runner, self._host, self._port)
        await site.start()
        self.port = self._runner.addresses[0][1]
        self._lag_watch = asyncio.ensure_future(self._watch_lag())
        return self

    async def stop(self) -> None:
        if self._lag_watch is not None:
            watch, self._lag_watch = self._lag_watch, None
            watch.cancel()
            await asyncio.wait([watch])
        if self._runner is not None:
            await self._runner.cleanup()
            self._runner = None

    async def crash(self) -> None:
        """Stops as a killed process does: every stream connection is reset without a close frame and the port
        refuses connections, until `start` binds the same address again."""
        for connection in list(self.account.connections):
            if connection.transport is not None:
                connection.transport.abort()
        await self.stop()
        self._port = self.port or 0

    async def __aenter__(self) -> FakeBybit:
        return await self.start()

    async def __aexit__(self, *exc: object) -> None:
        await self.stop()


class BackgroundBybit:
    """A `FakeBybit` on its own event loop in a daemon thread, for code that blocks the test's loop."""

    def __init__(self, **options: Any) -> None:
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, name="fake-bybit", daemon=True)
        self._options = options
        self.fake: FakeBybit | None = None

    def __enter__(self) -> FakeBybit:
        self._thread.start()
        self.fake = asyncio.run_coroutine_threadsafe(FakeBybit(**self._options).start(), self._loop).result(30)
        return self.fake

    def __exit__(self, *exc: object) -> None:
        if self.fake is not None:
            asyncio.run_coroutine_threadsafe(self.fake.stop(), self._loop).result(30)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join()
        self._loop.close()


async def _serve(host: str, port: int) -> None:
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(signum, stop.set)
    async with FakeBybit(host=host, port=port) as fake:
        for name, value in fake.env.items():
            print(f"{name}={value}", flush=True)
        await stop.wait()


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m tests.fakes.bybit",
                                     description="Serve Bybit's linear instrument list on a local port.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="port (0: any free port)")
    arguments = parser.parse_args(argv)
    try:
        asyncio.run(_serve(arguments.host, arguments.port))
    except OSError as failure:
        print(f"bybit: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
