"""Local stand-in for one Bybit v5 linear trading account: the signed REST calls a live trader makes and the
private websocket stream with its order topics.

Every signed REST request is checked as Bybit checks it: the API key must be known, the timestamp must lie
within the receive window (server time - window <= timestamp < server time + 1s), and X-BAPI-SIGN must be the
HMAC-SHA256, under the key's secret, of timestamp + key + receive window + payload (the raw JSON body of a POST,
the raw query string of a GET), recomputed here. An account made with `recv_window` also refuses any other
window, so that a test sees the one the engine sends. The private stream wants {"op":"auth","args":[key, expires,
signature]} with `expires` in the future and signature = HMAC-SHA256(secret, "GET/realtime" + expires) before it
accepts a subscription, and answers pings with pongs. Each signed call counts in its key's window on its route as
Bybit counts it: past the route's documented limit in any second (`ROUTE_LIMITS`, raised for a key in
`raised_limits` where Bybit raises it) it is refused with 10006 "Too many visits!", and every answer on a limited
route tells the limit in X-Bapi-Limit. `expires` is a number, as Bybit's own examples send it; an
account made with `numeric_expires=False` also takes a string of digits.

Placing and cancelling an order change the account's book and publish the order's new state on the "order" and
"order.linear" topics, as Bybit does; so does a fill a test makes (`fill`). A cancel (one order or all of them)
takes a partly filled order too, as Bybit's does: it ends "Cancelled" with what it filled kept and nothing left
("leavesQty" 0); a cancel-all cancels 500 orders at most, as Bybit's futures one does, and leaves the rest open.
GET /v5/order/realtime lists the open orders (New, PartiallyFilled) and GET /v5/order/history the closed ones,
each only the one "orderId" (else "orderLinkId") names when it names one. Bybit's history may trail
("the data returned from this endpoint may delay", v5 "Get Order History"): an account with `history_lag` seconds
lists an order there only that long after it ended, and until then neither query lists it. An account told to
`refuse_logins` refuses every private-stream login, as Bybit does a revoked key's, while its REST calls go on, and
one with a key in `logins_refused` refuses that key's logins alone (a venue's stream side refusing an account for a
while, its REST answering);
`refuse_next_order[key]` is the refusal the next placement signed with that key gets, other keys placing as before.
`lose_answers[(key, path)]` loses the answers of the next placements or cancels (path "/v5/order/create",
"/v5/order/cancel" or "/v5/order/cancel-all") signed with that key, one entry each, after the request took effect:
"late" answers `late_answer` seconds late, 10000 and 10016 are Bybit's "Server Timeout" and "Server error" (its back
end may have acted on the request, v5 "Error Codes"), 504 is a gateway's "Gateway Time-out" page, and "drop" closes
the connection without an answer. A key in `failing_queries` has
its order queries (GET /v5/order/realtime and /v5/order/history) answered 503 while the rest of its calls go on;
one in `held_queries` has those that name an order by its client id ("orderLinkId") held that many seconds before
they are answered, as a back end that took a placement and cannot tell of it yet.
A key taken down (`take_down`) stands for an account whose exchange is down: every REST call made with it is
answered 503 Service Unavailable (plain text, as a venue's gateway sends it) and every stream login with it is
refused, its open streams cut, until it is brought up again (`bring_up`); `reset_streams` only cuts them once. A key
in `rest_down` has its REST calls answered so while its streams stay up (an outage of the venue's REST alone).
Every refusal, of whatever kind, is kept in `rejected`. `FakeBybit` (bybit.py) serves
all of this next to its instrument list, one account per server.

Bybit's answers take time and its stream is not ordered against them: `answer_delay` makes the answers of one key
late (a follower's account answering in 50-100 ms, say), `stream_first` sends an order's stream update before or
after the answer of the request that changed it, and `on_placed` lets a test act on an order as the exchange would
before its placement is answered (cancel it, fill it). `unanswered_placements[key]` lists how the next placements
signed with that key are answered once the order is taken: "504" (the gateway's 504 Gateway Timeout, plain text, the
order standing all the same) or "late" (the answer comes `late_answer_s` seconds later, past the caller's limit).
An order link id the account holds already is refused (110072), as Bybit refuses it.

The book (`orders`, an `OrderBook`) is kept by account and client id as well as by order id, and the streams by the
key logged in on them, so that the stand-in keeps up with hundreds of accounts at once: each look-up, placement and
update reads its own account's orders and streams alone. `answer_times` holds how long the stand-in took itself over
each signed request (the waits it plays on purpose left out). An update for a stream being cut is dropped, and the
request that made it is answered all the same.
"""
from __future__ import annotations

import asyncio
import collections
import contextvars
import hashlib
import hmac
import itertools
import json
import random
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Awaitable, Callable

from aiohttp import WSMsgType, web

PRIVATE_PATH = "/v5/private"
CATEGORY = "linear"
FIXTURES = Path(__file__).resolve().parents[2] / "exchanges" / "tests" / "fixtures" / "bybit"

# retCodes of Bybit v5.
PARAMETER_ERROR = 10001
TIMESTAMP_ERROR = 10002
INVALID_KEY = 10003
SIGN_ERROR = 10004
RATE_LIMITED = 10006
ORDER_NOT_FOUND = 110001
SERVER_TIMEOUT = 10000
SERVER_ERROR = 10016
# The texts Bybit answers its own time-outs with.
LOST_ANSWER_TEXTS = {SERVER_TIMEOUT: "Server Timeout", SERVER_ERROR: "Server error"}
GATEWAY_TIMEOUT_PAGE = "<html><head><title>504 Gateway Time-out</title></head><body><h1>504 Gateway Time-out</h1>" \
                       "</body></html>"
ORDER_QUERIES = ("/v5/order/realtime", "/v5/order/history")
# Bybit's limits on one account's calls to each route, per rolling second (its "Rate Limit Rules", API Rate Limit
# Table, UTA2.0 Pro, linear), and whether the account can have them raised ("upgradable"): told in the X-Bapi-Limit
# header of each answer, and past them a call is refused with 10006 "Too many visits!".
ROUTE_LIMITS: dict[str, tuple[int, bool]] = {
    "/v5/order/create": (10, True), "/v5/order/amend": (10, True), "/v5/order/cancel": (10, True),
    "/v5/order/cancel-all": (10, True), "/v5/order/realtime": (50, False), "/v5/order/history": (50, False),
    "/v5/execution/list": (50, False), "/v5/position/list": (50, False), "/v5/account/wallet-balance": (50, False),
    "/v5/account/info": (50, False), "/v5/account/fee-rate": (5, False),
}
DUPLICATE_LINK_ID = 110072  # "OrderLinkedID is duplicate" (https://bybit-exchange.github.io/docs/v5/error)


# The stream updates a request made while it is handled, when they go out after its answer (see `stream_first`).
_HELD_UPDATES: contextvars.ContextVar[list[dict[str, Any]] | None] = contextvars.ContextVar("held_updates",
                                                                                           default=None)
# The seconds a request's answer was held on purpose (`_play`), told apart from the time the stand-in took itself.
_PLAYED: contextvars.ContextVar[list[float] | None] = contextvars.ContextVar("played_waits", default=None)


async def _play(seconds: float) -> None:
    """Holds the answer under way `seconds` on purpose: a venue's latency, a held or late answer, played."""
    played = _PLAYED.get()
    if played is not None:
        played[0] += seconds
    await asyncio.sleep(seconds)

# What GET /v5/order/realtime lists by default; GET /v5/order/history keeps the rest.
OPEN_STATUSES = ("New", "PartiallyFilled", "Untriggered")
# What a cancel takes: an order not filled through, whatever it filled so far.
CANCELLABLE = ("New", "PartiallyFilled", "Untriggered")
# The most orders one linear cancel-all cancels, the others left open (v5 "Cancel All Orders").
CANCEL_ALL_MOST = 500


def _decimal(value: float) -> str:
    """A quantity or price as Bybit writes it: plain decimals, no exponent, no trailing zeros."""
    text = f"{value:.10f}".rstrip("0")
    return text + "0" if text.endswith(".") else text


def envelope(result: Any, ret_code: int = 0, ret_msg: str = "OK") -> dict[str, Any]:
    return {"retCode": ret_code, "retMsg": ret_msg, "result": result if result is not None else {},
            "retExtInfo": {}, "time": int(time.time() * 1000)}


def sign(secret: str, text: str) -> str:
    return hmac.new(secret.encode(), text.encode(), hashlib.sha256).hexdigest()


def now_ms() -> int:
    return int(time.time() * 1000)


@dataclass
class SignedRequest:
    """One REST request the account accepted, as it arrived (header names in lower case), and when: the system's
    monotonic clock, which a child process reads as well."""
    method: str
    path: str
    api_key: str
    query: dict[str, str]
    body: dict[str, Any]
    headers: dict[str, str]
    received_at: float = field(default_factory=time.monotonic)


@dataclass
class PrivateConnection:
    socket: web.WebSocketResponse
    conn_id: str
    transport: asyncio.BaseTransport | None = None
    api_key: str | None = None
    topics: set[str] = field(default_factory=set)
    sent: list[dict[str, Any]] = field(default_factory=list)


def order_record(order: dict[str, Any]) -> dict[str, Any]:
    """An order as GET /v5/order/realtime lists it and as the private stream reports it (the stream adds
    "category")."""
    return {
        "orderId": order["orderId"], "orderLinkId": order["orderLinkId"], "blockTradeId": "",
        "symbol": order["symbol"], "price": order["price"], "qty": order["qty"], "side": order["side"],
        "isLeverage": "", "positionIdx": order["positionIdx"], "orderStatus": order["orderStatus"],
        "cancelType": "UNKNOWN", "rejectReason": "EC_NoError", "avgPrice": order.get("avgPrice", ""),
        "leavesQty": order["leavesQty"], "leavesValue": "0", "cumExecQty": order.get("cumExecQty", "0"),
        "cumExecValue": order.get("cumExecValue", "0"), "cumExecFee": "0", "timeInForce": order["timeInForce"], "orderType": order["orderType"],
        "stopOrderType": "", "orderIv": "", "triggerPrice": "0.00", "takeProfit": "", "stopLoss": "",
        "tpTriggerBy": "", "slTriggerBy": "", "triggerDirection": 0, "triggerBy": "", "lastPriceOnCreated": "",
        "reduceOnly": order["reduceOnly"], "closeOnTrigger": False, "smpType": "None", "smpGroup": 0,
        "smpOrderId": "", "createdTime": str(order["createdTime"]), "updatedTime": str(order["updatedTime"]),
    }


def position_record(symbol: str, side: str, size: str, avg_price: str, *, position_idx: int = 0,
                    unrealised_pnl: str = "0", cum_realised_pnl: str = "0", leverage: str = "10") -> dict[str, Any]:
    """One position as GET /v5/position/list lists it."""
    return {
        "positionIdx": position_idx, "riskId": 1, "riskLimitValue": "2000000", "symbol": symbol, "side": side,
        "size": size, "avgPrice": avg_price, "positionValue": str(float(size) * float(avg_price)), "tradeMode": 0,
        "positionStatus": "Normal", "autoAddMargin": 0, "adlRankIndicator": 2, "leverage": leverage,
        "positionBalance": "0", "markPrice": avg_price, "liqPrice": "", "bustPrice": "", "positionMM": "0",
        "positionIM": "0", "tpslMode": "Full", "takeProfit": "0.00", "stopLoss": "0.00", "trailingStop": "0.00",
        "unrealisedPnl": unrealised_pnl, "curRealisedPnl": "0", "cumRealisedPnl": cum_realised_pnl, "seq": 1,
        "isReduceOnly": False, "mmrSysUpdateTime": "", "leverageSysUpdatedTime": "", "sessionAvgPrice": "",
        "createdTime": "1676538056258", "updatedTime": "1697673600012",
    }


def unified_wallet(coins: dict[str, float]) -> dict[str, Any]:
    """What GET /v5/account/wallet-balance answers (its "result") for a unified account in cross margin that holds
    `coins` (name: amount, each worth 1 USD: stablecoins), with no position and no open order: every figure of a
    coin is a number, as Bybit sends a coin the account holds, and the account-wide figures in USD are their sum.
    "availableToWithdraw" is empty, as Bybit sends it for a unified account, which documents the available balance
    as the account's "totalAvailableBalance" (totalMarginBalance - totalInitialMargin) instead."""
    total = f"{sum(coins.values()):.8f}"
    records = [{"coin": coin, "equity": f"{amount:.8f}", "usdValue": f"{amount:.8f}", "walletBalance": f"{amount:.8f}",
                "locked": "0", "spotHedgingQty": "0", "borrowAmount": "0", "availableToWithdraw": "",
                "availableToBorrow": "", "accruedInterest": "0", "totalOrderIM": "0", "totalPositionIM": "0",
                "totalPositionMM": "0", "unrealisedPnl": "0", "cumRealisedPnl": "0", "bonus": "0",
                "marginCollateral": True, "collateralSwitch": True} for coin, amount in coins.items()]
    return {"list": [{"accountType": "UNIFIED", "accountLTV": "", "accountIMRate": "0", "accountMMRate": "0",
                      "totalEquity": total, "totalWalletBalance": total, "totalMarginBalance": total,
                      "totalAvailableBalance": total, "totalPerpUPL": "0", "totalInitialMargin": "0",
                      "totalMaintenanceMargin": "0", "coin": records}]}


class OrderBook(dict):
    """The account's orders by exchange id, as a dict, and beside it by the key that placed each (its "apiKey",
    None for an order a test put in without one) and by client id ("orderLinkId"), kept whatever way an order comes
    in or leaves: a look-up by one account reads that account's orders alone, and one by client id a single entry,
    however many orders hundreds of followers' accounts hold. An order's key and client id are read when it comes
    in, as the exchange fixes them at placement; its status is read where asked, so that a test may change it by
    hand."""

    def __init__(self) -> None:
        super().__init__()
        self._seq = itertools.count()
        self._order_of: dict[str, int] = {}  # exchange id -> when it came in, to list several keys in book order
        self._of_key: dict[str | None, dict[str, dict[str, Any]]] = {}
        self._by_link: dict[tuple[str | None, str], dict[str, dict[str, Any]]] = {}

    def _index(self, order_id: str, order: dict[str, Any]) -> None:
        self._of_key.setdefault(order.get("apiKey"), {})[order_id] = order
        self._by_link.setdefault((order.get("apiKey"), order.get("orderLinkId")), {})[order_id] = order

    def _unindex(self, order_id: str) -> None:
        order = super().get(order_id)
        if order is None:
            return
        for index, key in ((self._of_key, order.get("apiKey")),
                           (self._by_link, (order.get("apiKey"), order.get("orderLinkId")))):
            entries = index.get(key)
            if entries is not None:
                entries.pop(order_id, None)
                if not entries:
                    del index[key]

    def __setitem__(self, order_id: str, order: dict[str, Any]) -> None:
        replaced = order_id in self
        self._unindex(order_id)
        self._order_of.setdefault(order_id, next(self._seq))
        super().__setitem__(order_id, order)
        self._index(order_id, order)
        if replaced:
            # A replaced order keeps its place in the book, as a dict's key does: its entries go back there.
            for index, key in ((self._of_key, order.get("apiKey")),
                               (self._by_link, (order.get("apiKey"), order.get("orderLinkId")))):
                index[key] = dict(sorted(index[key].items(), key=lambda entry: self._order_of[entry[0]]))

    def __delitem__(self, order_id: str) -> None:
        self._unindex(order_id)
        super().__delitem__(order_id)
        self._order_of.pop(order_id, None)

    _absent = object()

    def pop(self, order_id: str, default: Any = _absent) -> Any:
        if order_id in self:
            order = self[order_id]
            del self[order_id]
            return order
        if default is OrderBook._absent:
            raise KeyError(order_id)
        return default

    def popitem(self) -> tuple[str, dict[str, Any]]:
        order_id = next(reversed(self))
        return order_id, self.pop(order_id)

    def setdefault(self, order_id: str, default: Any = None) -> Any:
        if order_id not in self:
            self[order_id] = default
        return self[order_id]

    def update(self, *others: Any, **orders: Any) -> None:
        for order_id, order in dict(*others, **orders).items():
            self[order_id] = order

    def __ior__(self, others: Any) -> OrderBook:
        self.update(others)
        return self

    def clear(self) -> None:
        super().clear()
        self._order_of.clear()
        self._of_key.clear()
        self._by_link.clear()

    def _in_book_order(self, *groups: dict[str, dict[str, Any]] | None) -> list[dict[str, Any]]:
        present = [g for g in groups if g]
        if len(present) <= 1:
            return list(present[0].values()) if present else []
        return [o for _, o in sorted((item for g in present for item in g.items()),
                                     key=lambda item: self._order_of[item[0]])]

    def placed_by(self, api_key: str | None) -> list[dict[str, Any]]:
        """The orders `api_key` placed, in the order they came in."""
        return list(self._of_key.get(api_key, {}).values())

    def owned_by(self, api_key: str | None) -> list[dict[str, Any]]:
        """The orders `api_key` may list and cancel: its own and those of no key, in the order they came in."""
        if api_key is None:
            return self.placed_by(None)
        return self._in_book_order(self._of_key.get(api_key), self._of_key.get(None))

    def owned_with_link(self, api_key: str | None, link_id: Any) -> list[dict[str, Any]]:
        """The orders of `owned_by` whose client id is `link_id`, in the order they came in."""
        if api_key is None:
            return list(self._by_link.get((None, link_id), {}).values())
        return self._in_book_order(self._by_link.get((api_key, link_id)), self._by_link.get((None, link_id)))


class BybitAccount:
    """The account's keys, orders and positions, and the routes that serve them. Each key is an account of its own
    for orders: an order belongs to the key that placed it (its "apiKey"), and another key neither lists, cancels nor
    hears of it. An order a test put in `orders` without a key belongs to every key."""

    def __init__(self, *, recv_window: str | None = None, numeric_expires: bool = True) -> None:
        self.keys: dict[str, str] = {}
        # The one receive window requests may carry; None takes any, as Bybit does.
        self.recv_window = recv_window
        self.numeric_expires = numeric_expires
        self.orders = OrderBook()
        self.positions: list[dict[str, Any]] = []
        self.unified_margin_status = 4
        self.requests: list[SignedRequest] = []
        # How long the stand-in itself took over each signed request it answered, in seconds: from when its handler
        # began to its answer, the waits it played on purpose left out (see `FakeBybit.lag_report`).
        self.answer_times: list[float] = []
        self.rejected: list[tuple[str, int, str]] = []  # path, retCode, retMsg of refused requests
        # What GET /v5/account/wallet-balance lists ("result"), of which it answers the coins asked for: Bybit's own
        # reply, as the connector's tests replay it, unless a test sets another (`unified_wallet`).
        self.wallet: dict[str, Any] = json.loads((FIXTURES / "http_get_account_wallet_balance.json").read_text())[
            "result"]
        self.connections: list[PrivateConnection] = []
        # The connections logged in with each key, so that an order's update reaches its account's streams without
        # a look at every other account's.
        self._streams_of: dict[str, list[PrivateConnection]] = {}
        self.logins: list[bool] = []  # the verdict on each private-stream login
        self.subscriptions: list[list[str]] = []  # the topics of each accepted subscription
        # Per API key, a refusal the next order placement signed with it gets instead of being accepted:
        # (retCode, retMsg).
        self.refuse_next_order: dict[str, tuple[int, str]] = {}
        # Per API key, how many of the next cancels signed with it are refused with Bybit's rate limit (10006), the
        # order left as it was.
        self.refuse_cancels: dict[str, int] = {}
        # The API keys whose open-order lists (a query that names no order) write each order's price "NaN", as a
        # venue adding a form may; a look-up of one order by its id or client id still reads.
        self.unreadable_lists: set[str] = set()
        # How long after an order ended GET /v5/order/history lists it, in seconds.
        self.history_lag = 0.0
        self.refuse_logins = False
        self.logins_refused: set[str] = set()
        # The keys whose exchange is down (see `take_down`), and those whose REST alone is.
        self.down: set[str] = set()
        self.rest_down: set[str] = set()
        # How long the account takes to answer a signed request of each key, in seconds: a number, or a (low, high)
        # range drawn from for each request. The request takes effect at once; only its answer is late.
        self.answer_delay: dict[str, float | tuple[float, float]] = {}
        # The keys whose exchange is frozen (see `freeze`).
        self.frozen: set[str] = set()
        # Whether an order's stream update goes out before the REST answer of the request that made it (True) or
        # after it (False). Bybit promises neither order; a request's own changes are published in the order made.
        self.stream_first = True
        # Awaited with each order placed, before the placement is answered.
        self.on_placed: Callable[[dict[str, Any]], Awaitable[None]] | None = None
        # Per (API key, path), how the answers of the next requests there are lost once they took effect: "late",
        # SERVER_TIMEOUT, SERVER_ERROR or 504, one entry per request.
        self.lose_answers: dict[tuple[str, str], list[str | int]] = {}
        self.late_answer = 11.0  # seconds: past the engine's 10 s limit on a call
        self.failing_queries: set[str] = set()
        self.held_queries: dict[str, float] = {}
        # Per API key, how the next placements are answered after their order is taken: "504" or "late".
        self.unanswered_placements: dict[str, list[str]] = {}
        self.late_answer_s = 15.0
        # Per API key, the limit its account had raised to on each route Bybit raises on request (the order calls).
        self.raised_limits: dict[str, int] = {}
        # The window the route limits count in: Bybit's second, which a test may lengthen to make a burst certain.
        self.route_window_s = 1.0
        self._calls: dict[tuple[str, str], collections.deque[float]] = {}
        self._ids = itertools.count(1)
        self._subscribed = asyncio.Condition()
        self._loop: asyncio.AbstractEventLoop | None = None  # the one serving the streams

    def add_key(self, api_key: str, api_secret: str) -> None:
        self.keys[api_key] = api_secret

    def reset(self) -> None:
        self.orders.clear()
        self.positions.clear()
        self.requests.clear()
        self.answer_times.clear()
        self.rejected.clear()
        self.logins.clear()
        self.subscriptions.clear()
        self.refuse_next_order.clear()
        self.refuse_cancels.clear()
        self.unreadable_lists.clear()
        self.history_lag = 0.0
        self.refuse_logins = False
        self.logins_refused.clear()
        self.down.clear()
        self.rest_down.clear()
        self.answer_delay.clear()
        self.frozen.clear()
        self.stream_first = True
        self.on_placed = None
        self.lose_answers.clear()
        self.late_answer = 11.0
        self.failing_queries.clear()
        self.held_queries.clear()
        self.unanswered_placements.clear()
        self.raised_limits.clear()
        self.route_window_s = 1.0
        self._calls.clear()

    def _route_limit(self, api_key: str, path: str) -> int | None:
        """The account's limit on `path` a second; None for a route Bybit does not limit per account."""
        if path not in ROUTE_LIMITS:
            return None
        limit, upgradable = ROUTE_LIMITS[path]
        return self.raised_limits.get(api_key, limit) if upgradable else limit

    def _past_limit(self, api_key: str, path: str, limit: int) -> bool:
        now = time.monotonic()
        calls = self._calls.setdefault((api_key, path), collections.deque())
        while calls and calls[0] <= now - self.route_window_s:
            calls.popleft()
        calls.append(now)
        return len(calls) > limit

    def _limit_headers(self, api_key: str, path: str, limit: int) -> dict[str, str]:
        """What Bybit tells with every answer of a limited route ("Rate Limit Rules"): the limit, what is left of it
        in the window, and when the window has room again if nothing is left (the current time otherwise), in Unix
        milliseconds."""
        calls = self._calls.get((api_key, path), collections.deque())
        left = max(0, limit - len(calls))
        reset = now_ms() if left > 0 or not calls else int((calls[-limit] + 1.0 - time.monotonic()) * 1000) + now_ms()
        return {"X-Bapi-Limit": str(limit), "X-Bapi-Limit-Status": str(left),
                "X-Bapi-Limit-Reset-Timestamp": str(reset)}

    def requests_to(self, path: str) -> list[SignedRequest]:
        return [r for r in self.requests if r.path == path]

    # ---- REST ------------------------------------------------------------------------------------------------

    def add_routes(self, app: web.Application) -> None:
        app.router.add_get("/v5/account/info", self._signed(self._account_info))
        app.router.add_get("/v5/order/realtime", self._signed(self._open_orders))
        app.router.add_get("/v5/order/history", self._signed(self._order_history))
        app.router.add_get("/v5/position/list", self._signed(self._position_list))
        app.router.add_get("/v5/account/wallet-balance", self._signed(self._wallet_balance))
        app.router.add_post("/v5/order/create", self._signed(self._create))
        app.router.add_post("/v5/order/cancel", self._signed(self._cancel))
        app.router.add_post("/v5/order/cancel-all", self._signed(self._cancel_all))
        app.router.add_get(PRIVATE_PATH, self._private_stream)

    def _refuse(self, path: str, ret_code: int, ret_msg: str) -> web.Response:
        self.rejected.append((path, ret_code, ret_msg))
        return web.json_response(envelope({}, ret_code, ret_msg))

    async def unknown_route(self, request: web.Request) -> web.Response:
        """Bybit's answer to a path it does not serve; kept among the refusals so a test sees the stray call."""
        self.rejected.append((request.path, 404, f"no route {request.method} {request.path}"))
        return web.Response(status=404, text="Not Found")

    def take_down(self, api_key: str) -> None:
        """The exchange of `api_key` goes down: its REST calls are answered 503 and its streams cut and refused. May
        be called from any thread."""
        self.down.add(api_key)
        if self._loop is not None:
            self._loop.call_soon_threadsafe(self._cut, api_key)

    def _cut(self, api_key: str) -> None:
        for connection in list(self.connections):
            if connection.api_key == api_key and connection.transport is not None:
                connection.transport.abort()

    def bring_up(self, api_key: str) -> None:
        self.down.discard(api_key)

    def reset_streams(self, api_key: str) -> None:
        """Every stream connection logged in with `api_key` is reset once, without a close frame; its next logins
        are taken as before. May be called from any thread."""
        if self._loop is not None:
            self._loop.call_soon_threadsafe(self._cut, api_key)

    def freeze(self, api_key: str) -> None:
        """The exchange of `api_key` freezes: it takes each signed request (which takes effect) and holds its answer
        until `thaw`. May be called from any thread."""
        self.frozen.add(api_key)

    def thaw(self, api_key: str) -> None:
        self.frozen.discard(api_key)

    async def check_signature(self, request: web.Request) -> tuple[str, str] | web.Response:
        """Bybit's checks of a signed request: (API key, raw body) when it passes, else the refusal to send."""
        api_key = request.headers.get("X-BAPI-API-KEY", "")
        if api_key in self.down or api_key in self.rest_down:
            self.rejected.append((request.path, 503, "Service Unavailable"))
            return web.Response(status=503, text="Service Unavailable")
        timestamp = request.headers.get("X-BAPI-TIMESTAMP", "")
        recv_window = request.headers.get("X-BAPI-RECV-WINDOW", "5000")
        signature = request.headers.get("X-BAPI-SIGN", "")
        secret = self.keys.get(api_key)
        if secret is None:
            return self._refuse(request.path, INVALID_KEY, "API key is invalid.")
        try:
            stamp, window = int(timestamp), int(recv_window)
        except ValueError:
            return self._refuse(request.path, TIMESTAMP_ERROR, "invalid timestamp or recv_window")
        if self.recv_window is not None and recv_window != self.recv_window:
            return self._refuse(request.path, TIMESTAMP_ERROR, f"recv_window {recv_window} is not the expected one")
        if not stamp - 1000 <= now_ms() < stamp + window:
            return self._refuse(request.path, TIMESTAMP_ERROR,
                                "invalid request, please check your server timestamp or recv_window param")
        raw_body = await request.text() if request.method == "POST" else ""
        payload = raw_body if request.method == "POST" else request.query_string
        expected = sign(secret, f"{timestamp}{api_key}{recv_window}{payload}")
        if not hmac.compare_digest(expected, signature):
            return self._refuse(request.path, SIGN_ERROR, "error sign! origin_string[...]")
        return api_key, raw_body

    def _signed(self, handler):
        async def timed(request: web.Request) -> web.Response:
            began = time.monotonic()
            played = _PLAYED.set([0.0])
            try:
                return await checked(request)
            finally:
                self.answer_times.append(time.monotonic() - began - (_PLAYED.get() or [0.0])[0])
                _PLAYED.reset(played)

        async def checked(request: web.Request) -> web.Response:
            verdict = await self.check_signature(request)
            if isinstance(verdict, web.Response):
                return verdict
            api_key, raw_body = verdict
            if request.method == "POST" and request.headers.get("Content-Type") != "application/json":
                return self._refuse(request.path, PARAMETER_ERROR, "params error: content type")
            body = json.loads(raw_body) if raw_body else {}
            signed = SignedRequest(request.method, request.path, api_key, dict(request.query), body,
                                   {name.lower(): value for name, value in request.headers.items()})
            self.requests.append(signed)
            limit = self._route_limit(api_key, request.path)
            if limit is not None and self._past_limit(api_key, request.path, limit):
                self.rejected.append((request.path, RATE_LIMITED, "Too many visits!"))
                return web.json_response(envelope({}, RATE_LIMITED, "Too many visits!"),
                                         headers=self._limit_headers(api_key, request.path, limit))
            if request.path in ORDER_QUERIES and api_key in self.failing_queries:
                self.rejected.append((request.path, 503, "Service Unavailable"))
                return web.Response(status=503, text="Service Unavailable")
            if request.path in ORDER_QUERIES and "orderLinkId" in request.query and api_key in self.held_queries:
                await _play(self.held_queries[api_key])  # a query held past the caller's limit
            held = _HELD_UPDATES.set(None if self.stream_first else [])
            try:
                reply = await handler(signed)
                updates = _HELD_UPDATES.get()
            finally:
                _HELD_UPDATES.reset(held)
            if reply["retCode"] != 0:
                self.rejected.append((request.path, reply["retCode"], reply["retMsg"]))
            lost = self._lost_answer(api_key, request.path)
            if lost == "late":
                await _play(self.late_answer)  # the answer comes after the caller gave up
            elif lost == "drop":
                self.rejected.append((request.path, "drop", "connection closed after the request"))
                request.transport.abort()
                return web.Response(status=204)  # never reaches the caller: its connection is gone
            elif lost == 504:
                self.rejected.append((request.path, 504, "Gateway Time-out"))
                return web.Response(status=504, text=GATEWAY_TIMEOUT_PAGE, content_type="text/html")
            elif lost is not None:
                reply = envelope({}, lost, LOST_ANSWER_TEXTS[lost])
                self.rejected.append((request.path, lost, reply["retMsg"]))
            ways = self.unanswered_placements.get(api_key)
            if request.path == "/v5/order/create" and reply["retCode"] == 0 and ways:
                way = ways.pop(0)
                if way == "504":
                    return web.Response(status=504, text="Gateway Timeout")
                await _play(self.late_answer_s)  # the answer the caller gave up on
            await self._answer_delay(api_key)
            told = self._limit_headers(api_key, request.path, limit) if limit is not None else None
            if reply["retCode"] == RATE_LIMITED and told is not None:
                # A refusal of the account's own: its window is counted from now, as Bybit's is.
                told["X-Bapi-Limit-Reset-Timestamp"] = str(now_ms() + 1000)
            if not updates:
                return web.json_response(reply, headers=told)
            response = web.json_response(reply, headers=told)
            await response.prepare(request)
            await response.write_eof()
            for order in updates:
                await self.publish_order(order)
            return response
        return timed

    def _lost_answer(self, api_key: str, path: str) -> str | int | None:
        losses = self.lose_answers.get((api_key, path))
        return losses.pop(0) if losses else None

    async def _answer_delay(self, api_key: str) -> None:
        while api_key in self.frozen:
            await _play(0.05)  # a frozen exchange, until the test thaws it
        delay = self.answer_delay.get(api_key)
        if isinstance(delay, tuple):
            delay = random.uniform(*delay)
        if delay:
            await _play(delay)  # the venue's latency

    async def _account_info(self, request: SignedRequest) -> dict[str, Any]:
        return envelope({"marginMode": "REGULAR_MARGIN", "updatedTime": str(now_ms()),
                         "unifiedMarginStatus": self.unified_margin_status, "dcpStatus": "OFF", "timeWindow": 10,
                         "smpGroup": 0, "isMasterTrader": False, "spotHedgingStatus": "OFF"})

    async def _open_orders(self, request: SignedRequest) -> dict[str, Any]:
        query = request.query
        if query.get("category") != CATEGORY:
            return envelope({}, PARAMETER_ERROR, "params error: category")
        if not {"symbol", "baseCoin", "settleCoin"} & query.keys():
            return envelope({}, PARAMETER_ERROR, "Symbol, baseCoin or settleCoin is required")
        return self._listed(request.api_key, query, open_orders=True)

    async def _order_history(self, request: SignedRequest) -> dict[str, Any]:
        if request.query.get("category") != CATEGORY:
            return envelope({}, PARAMETER_ERROR, "params error: category")
        return self._listed(request.api_key, request.query, open_orders=False)

    def _listed(self, api_key: str, query: dict[str, str], *, open_orders: bool) -> dict[str, Any]:
        """The account's open or closed orders a query names: "orderId" first, as Bybit ranks them, then
        "orderLinkId", then "symbol". A closed order reaches the history `history_lag` seconds after it ended."""
        settled = time.monotonic() - self.history_lag
        if "orderId" in query:
            named = self.orders.get(query["orderId"])
            chosen = [named] if named is not None and self.owns(api_key, named) else []
        elif "orderLinkId" in query:
            chosen = self.orders.owned_with_link(api_key, query["orderLinkId"])
        else:
            chosen = self.orders.owned_by(api_key)
            if "symbol" in query:
                chosen = [o for o in chosen if o["symbol"] == query["symbol"]]
        chosen = [o for o in chosen if (o["orderStatus"] in OPEN_STATUSES) == open_orders
                  and (open_orders or o.get("endedAt", 0.0) <= settled)]
        records = [order_record(o) for o in chosen]
        if api_key in self.unreadable_lists and not {"orderId", "orderLinkId"} & query.keys():
            records = [{**record, "price": "NaN"} for record in records]
        return envelope({"list": records, "nextPageCursor": "", "category": CATEGORY})

    async def _wallet_balance(self, request: SignedRequest) -> dict[str, Any]:
        if request.query.get("accountType") not in ("UNIFIED", "CONTRACT"):
            return envelope({}, PARAMETER_ERROR, "params error: accountType")
        # "coin": one name, or several separated by commas ("USDT,USDC"); without it, every coin held.
        asked = set(request.query["coin"].split(",")) if request.query.get("coin") else None
        accounts = [{**account, "coin": [c for c in account.get("coin", []) if asked is None or c["coin"] in asked]}
                    for account in self.wallet["list"]]
        return envelope({**self.wallet, "list": accounts})

    async def _position_list(self, request: SignedRequest) -> dict[str, Any]:
        query = request.query
        if query.get("category") != CATEGORY:
            return envelope({}, PARAMETER_ERROR, "params error: category")
        if "symbol" not in query and "settleCoin" not in query:
            return envelope({}, PARAMETER_ERROR, "Symbol or settleCoin is required")
        chosen = self.positions
        if "symbol" in query:
            chosen = [p for p in chosen if p["symbol"] == query["symbol"]]
        return envelope({"list": chosen, "nextPageCursor": "", "category": CATEGORY})

    async def _create(self, request: SignedRequest) -> dict[str, Any]:
        body = request.body
        if body.get("category") != CATEGORY:
            return envelope({}, PARAMETER_ERROR, "params error: category")
        for key in ("symbol", "side", "orderType", "qty"):
            if key not in body:
                return envelope({}, PARAMETER_ERROR, f"params error: {key} is required")
        refusal = self.refuse_next_order.pop(request.api_key, None)
        if refusal is not None:
            code, message = refusal
            return envelope({}, code, message)
        if body.get("orderLinkId") and self.orders.owned_with_link(request.api_key, body["orderLinkId"]):
            return envelope({}, DUPLICATE_LINK_ID, "OrderLinkedID is duplicate")
        order_id = f"order-{next(self._ids)}"
        link_id = body.get("orderLinkId") or f"link-{order_id}"
        stamp = now_ms()
        order = {"orderId": order_id, "orderLinkId": link_id, "symbol": body["symbol"],
                 "price": body.get("price", "0"), "qty": body["qty"], "side": body["side"],
                 "positionIdx": int(body.get("positionIdx", 0)), "orderStatus": "New", "leavesQty": body["qty"],
                 "timeInForce": body.get("timeInForce", "GTC"), "orderType": body["orderType"],
                 "reduceOnly": bool(body.get("reduceOnly", False)), "createdTime": stamp, "updatedTime": stamp,
                 "apiKey": request.api_key}
        self.orders[order_id] = order
        await self.publish_order(order)
        if self.on_placed is not None:
            await self.on_placed(order)
        return envelope({"orderId": order_id, "orderLinkId": link_id})

    @staticmethod
    def owns(api_key: str | None, order: dict[str, Any]) -> bool:
        return order.get("apiKey") in (None, api_key)

    def open_orders_of(self, api_key: str) -> list[dict[str, Any]]:
        """The orders of `api_key` still open (New or PartiallyFilled)."""
        return [o for o in self.orders.placed_by(api_key) if o["orderStatus"] in ("New", "PartiallyFilled")]

    def _find(self, api_key: str, body: dict[str, Any]) -> dict[str, Any] | None:
        if "orderId" in body:
            order = self.orders.get(body["orderId"])
            return order if order is not None and self.owns(api_key, order) else None
        return next(iter(self.orders.owned_with_link(api_key, body.get("orderLinkId"))), None)

    async def _cancel(self, request: SignedRequest) -> dict[str, Any]:
        body = request.body
        if body.get("category") != CATEGORY or "symbol" not in body:
            return envelope({}, PARAMETER_ERROR, "params error: category and symbol are required")
        if self.refuse_cancels.get(request.api_key, 0) > 0:
            self.refuse_cancels[request.api_key] -= 1
            return envelope({}, RATE_LIMITED, "Too many visits!")
        order = self._find(request.api_key, body)
        if order is None or order["symbol"] != body["symbol"] or order["orderStatus"] not in CANCELLABLE:
            return envelope({}, ORDER_NOT_FOUND, "order not exists or too late to cancel")
        self._end_cancelled(order)
        await self.publish_order(order)
        return envelope({"orderId": order["orderId"], "orderLinkId": order["orderLinkId"]})

    @staticmethod
    def _end_cancelled(order: dict[str, Any]) -> None:
        """A linear order cancelled, partly filled or not: "Cancelled" with its fills kept and nothing left
        (Bybit's "PartiallyFilledCanceled" is spot's alone)."""
        order["orderStatus"] = "Cancelled"
        order["leavesQty"] = "0"
        order["updatedTime"] = now_ms()
        order["endedAt"] = time.monotonic()

    async def fill(self, order_id: str, quantity: str, price: str) -> None:
        """The market takes `quantity` more of the order at `price`: Bybit's record of it then says how much is
        filled, at what average, and whether it is filled through, and the stream tells of it to whoever listens."""
        order = self.orders[order_id]
        filled = float(order.get("cumExecQty", "0")) + float(quantity)
        value = float(order.get("cumExecValue", "0")) + float(quantity) * float(price)
        order["cumExecQty"] = _decimal(filled)
        order["cumExecValue"] = _decimal(value)
        order["avgPrice"] = _decimal(value / filled)
        order["leavesQty"] = _decimal(float(order["qty"]) - filled)
        order["orderStatus"] = "Filled" if float(order["leavesQty"]) <= 0 else "PartiallyFilled"
        order["updatedTime"] = now_ms()
        if order["orderStatus"] == "Filled":
            order["endedAt"] = time.monotonic()
        await self.publish_order(order)

    async def cancel(self, order_id: str) -> None:
        """The order is cancelled on the exchange's side (by the user elsewhere, say), what it filled kept."""
        self._end_cancelled(self.orders[order_id])
        await self.publish_order(self.orders[order_id])

    async def drop_private_connections(self) -> None:
        """Every private-stream connection ends at once, without a close frame."""
        for connection in list(self.connections):
            if connection.transport is not None:
                connection.transport.abort()

    async def _cancel_all(self, request: SignedRequest) -> dict[str, Any]:
        body = request.body
        if body.get("category") != CATEGORY:
            return envelope({}, PARAMETER_ERROR, "params error: category")
        cancelled = []
        for order in self.orders.owned_by(request.api_key):
            if len(cancelled) == CANCEL_ALL_MOST:
                break
            if order["orderStatus"] in CANCELLABLE and order["symbol"] == body.get("symbol", order["symbol"]):
                self._end_cancelled(order)
                cancelled.append({"orderId": order["orderId"], "orderLinkId": order["orderLinkId"]})
                await self.publish_order(order)
        return envelope({"list": cancelled, "success": "1"})

    # ---- private stream --------------------------------------------------------------------------------------

    async def _private_stream(self, request: web.Request) -> web.WebSocketResponse:
        self._loop = asyncio.get_running_loop()
        socket = web.WebSocketResponse()
        await socket.prepare(request)
        connection = PrivateConnection(socket, conn_id=f"conn-{next(self._ids)}", transport=request.transport)
        self.connections.append(connection)
        try:
            async for frame in socket:
                if frame.type != WSMsgType.TEXT:
                    continue
                await self._operation(connection, json.loads(frame.data))
        finally:
            self.connections.remove(connection)
            self._logged_out(connection)
        return socket

    def _logged_out(self, connection: PrivateConnection) -> None:
        streams = self._streams_of.get(connection.api_key or "")
        if streams is not None and connection in streams:
            streams.remove(connection)

    async def _reply(self, connection: PrivateConnection, message: dict[str, Any]) -> None:
        connection.sent.append(message)
        await connection.socket.send_str(json.dumps(message))

    async def _operation(self, connection: PrivateConnection, message: dict[str, Any]) -> None:
        op = message.get("op")
        reply = {"op": op, "conn_id": connection.conn_id}
        if op == "ping":
            await self._reply(connection, {"op": "pong", "args": [str(now_ms())], "conn_id": connection.conn_id})
        elif op == "auth":
            args = message.get("args")
            ok = False
            if (not self.refuse_logins and isinstance(args, list) and len(args) == 3 and args[0] in self.keys
                    and args[0] not in self.down and args[0] not in self.logins_refused):
                api_key, expires, signature = args
                ok = (self._expires_valid(expires) and isinstance(signature, str)
                      and hmac.compare_digest(sign(self.keys[api_key], f"GET/realtime{expires}"), signature))
            self.logins.append(ok)
            if ok:
                self._logged_out(connection)
                connection.api_key = args[0]
                self._streams_of.setdefault(connection.api_key, []).append(connection)
            await self._reply(connection, {**reply, "success": ok, "ret_msg": "" if ok else "Request not authorized"})
        elif op == "subscribe":
            if connection.api_key is None:
                await self._reply(connection, {**reply, "success": False, "ret_msg": "Request not authorized"})
                return
            topics = list(message.get("args") or [])
            self.subscriptions.append(topics)
            connection.topics.update(topics)
            await self._reply(connection, {**reply, "success": True, "ret_msg": ""})
            async with self._subscribed:
                self._subscribed.notify_all()
        elif op == "unsubscribe" and connection.api_key is not None:
            connection.topics.difference_update(message.get("args") or [])
            await self._reply(connection, {**reply, "success": True, "ret_msg": ""})
        else:
            await self._reply(connection, {**reply, "success": False, "ret_msg": f"unknown op {op}"})

    def _expires_valid(self, expires: Any) -> bool:
        if isinstance(expires, bool):
            return False
        if isinstance(expires, str) and not self.numeric_expires and expires.isdigit():
            expires = int(expires)
        return isinstance(expires, int) and expires > now_ms()

    def subscribers(self, topic: str) -> list[PrivateConnection]:
        return [c for c in self.connections if c.api_key is not None and topic in c.topics]

    async def wait_for_subscribers(self, topic: str, count: int = 1, timeout: float = 10) -> None:
        async with self._subscribed:
            await asyncio.wait_for(self._subscribed.wait_for(lambda: len(self.subscribers(topic)) >= count), timeout)

    async def publish(self, topic: str, records: list[dict[str, Any]], api_key: str | None = None) -> None:
        """One data frame of `records` to every connection subscribed to `topic` or to its category form (logged in
        with `api_key`, when one is given)."""
        frame = json.dumps({"id": f"frame-{next(self._ids)}", "topic": topic, "creationTime": now_ms(),
                            "data": records})
        for connection in list(self.connections if api_key is None else self._streams_of.get(api_key, [])):
            if connection.api_key is not None and topic in connection.topics and api_key in (None, connection.api_key):
                try:
                    await connection.socket.send_str(frame)
                except ConnectionResetError:
                    # A stream being cut (an outage, a reset) hears no more, and the request that made the update
                    # is answered all the same: the exchange does not fail a placement for a listener it lost.
                    continue

    async def publish_order(self, order: dict[str, Any]) -> None:
        held = _HELD_UPDATES.get()
        if held is not None:
            held.append(dict(order))  # as it stands now: the request may change it again before it answers
            return
        record = {"category": CATEGORY, **order_record(order)}
        await self.publish("order", [record], order.get("apiKey"))
        await self.publish("order.linear", [record], order.get("apiKey"))
