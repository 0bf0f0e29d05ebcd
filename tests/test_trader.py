"""kestrelia.trader.Trader against the fake Bybit linear account and the fake management service: connecting with
a stored credential, placing, cancelling and listing orders and positions, the order-update stream, the refusals
and error texts, and logs that never carry a secret."""
from __future__ import annotations

import asyncio
import gc
import json
import logging
import re
import time
from pathlib import Path
from typing import Any, Iterator

import pytest

from kestrelia.models import (
    Environment, Exchange, ExchangePosition, Order, OrderResponse, OrderSide, OrderStatus, OrderType, OrderUpdate,
    Symbol, TimeInForce,
)
from kestrelia.trader import OutcomeUnknownError, Trader
from tests.fakes.bybit import FakeBybit
from tests.fakes.bybit_account import order_record, position_record
from tests.fakes.management_service import FakeManagement, exchange_secret

BYBIT_FIXTURES = Path(__file__).resolve().parent.parent / "exchanges" / "tests" / "fixtures" / "bybit"

API_KEY = "trader-key-5b2e"
API_SECRET = "trader-secret-9f3c0a7d"
TOKEN = "access-token-7d1e44"
SECRET_ID = "secret-1"
OTHER_SECRET = "other-secret-66aa"
SECRETS_NOT_TO_LOG = (API_SECRET, TOKEN, OTHER_SECRET)
BTC = Symbol("BTC", "USDT")
ADDRESS_VARIABLE = "MANAGEMENT_API_URL"
NOT_SUBSCRIBED = "Have not subscribed to {0} update yet, make sure to call `subscribe_{0}_update` first"


@pytest.fixture(scope="module")
def management() -> Iterator[FakeManagement]:
    def stored(secret_id: str, exchange: str, api_key: str, api_secret: str, environment: str):
        return exchange_secret(secret_id, {"exchange": exchange, "api_key": api_key, "api_secret": api_secret,
                                           "environment": environment})

    secrets = [
        stored(SECRET_ID, "bybit_linear", API_KEY, API_SECRET, "testnet"),
        stored(SECRET_ID, "binance_linear", "binance-key", OTHER_SECRET, "testnet"),
        stored("secret-2", "bybit_linear", "someone-else", OTHER_SECRET, "mainnet"),
    ]
    with FakeManagement(TOKEN, secrets) as fake:
        yield fake


@pytest.fixture
def account(bybit: FakeBybit, bybit_env, management: FakeManagement, monkeypatch: pytest.MonkeyPatch):
    monkeypatch.setenv(ADDRESS_VARIABLE, management.address)

    async def fresh() -> None:
        bybit.account.reset()
        bybit.account.add_key(API_KEY, API_SECRET)

    bybit.call(fresh())
    return bybit.account


@pytest.fixture
def caplog_all(caplog: pytest.LogCaptureFixture) -> pytest.LogCaptureFixture:
    caplog.set_level(logging.INFO)
    return caplog


def no_secret_in(caplog: pytest.LogCaptureFixture) -> None:
    for record in caplog.records:
        text = record.getMessage()
        for secret in SECRETS_NOT_TO_LOG:
            assert secret not in text, f"{record.name} logged a secret: {text}"


async def connect(**overrides: Any) -> Trader:
    arguments = dict(secret_id=SECRET_ID, access_token=TOKEN, exchange=Exchange.BybitLinear,
                     environment=Environment.Testnet, hedge_mode=False)
    arguments.update(overrides)
    return await Trader.connect(**arguments)


async def on_fake(bybit: FakeBybit, coroutine) -> Any:
    """Runs `coroutine` on the fake's loop without blocking this test's loop."""
    return await asyncio.wrap_future(asyncio.run_coroutine_threadsafe(coroutine, bybit.loop))


def test_connect_made_outside_a_running_loop_starts_under_asyncio_run(account) -> None:
    connecting = Trader.connect(SECRET_ID, TOKEN, Exchange.BybitLinear, Environment.Testnet, False)
    assert asyncio.iscoroutine(connecting)
    trader = asyncio.run(connecting)
    assert isinstance(trader, Trader)
    assert asyncio.run(trader.get_open_orders(BTC)) == []


async def test_trader_is_made_only_by_connect() -> None:
    with pytest.raises(Exception, match="^call the 'connect' static method to initialise this class, the "
                                        "constructor is not meant to be used.$") as refused:
        Trader()
    assert type(refused.value) is Exception
    with pytest.raises(TypeError):
        Trader(1)


@pytest.mark.parametrize(("method", "signature"), [
    ("connect", "connect(secret_id, access_token, exchange, environment, hedge_mode, api_url=...)"),
    ("cancel_all_orders", "cancel_all_orders(self, symbol, extra_params=...)"),
    ("cancel_order", "cancel_order(self, symbol=..., exchange_order_id=..., client_order_id=..., extra_params=...)"),
    ("listen_wallet_update", "listen_wallet_update(self)"),
])
def test_published_signatures_mark_the_optional_parameters(method: str, signature: str) -> None:
    assert getattr(Trader, method).__doc__.splitlines()[0] == signature


async def test_connect_fetches_the_stored_credential_with_the_token_and_signs_with_it(
        account, management: FakeManagement, caplog_all) -> None:
    calls_before = len(management.calls)
    trader = await connect()
    assert isinstance(trader, Trader)
    assert management.calls[calls_before:] == [f"Token {TOKEN}"]
    # The live trader read the account with the stored key, every request signed with its secret.
    assert account.requests_to("/v5/account/info")
    assert {r.api_key for r in account.requests} == {API_KEY}
    assert not account.rejected
    no_secret_in(caplog_all)
    assert API_SECRET not in repr(trader)


@pytest.mark.parametrize(
    ("overrides", "unset_url", "text"),
    [
        ({}, True, "`MANAGEMENT_API_URL` must be defined in the environment for using Trader"),
        ({"access_token": "wrong-token"}, False, "Failed to fetch secrets from management api: "),
        ({"exchange": Exchange.OkxLinear}, False, "Secret for OkxLinear(Testnet) was not registered"),
        ({"environment": Environment.Mainnet}, False, "Secret for BybitLinear(Mainnet) was not registered"),
        ({"secret_id": "secret-2"}, False, "Secret for BybitLinear(Testnet) was not registered"),
    ],
    ids=["no-address", "refused-token", "other-exchange", "other-environment",
         "other-secret-id"],
)
async def test_connect_failures_carry_the_prefix(account, monkeypatch, caplog_all, overrides, unset_url,
                                                 text) -> None:
    if unset_url:
        monkeypatch.delenv(ADDRESS_VARIABLE)
    with pytest.raises(Exception) as failed:
        await connect(**overrides)
    assert type(failed.value) is Exception
    assert str(failed.value).startswith("Failed creating a Trader: " + text), str(failed.value)
    no_secret_in(caplog_all)


async def test_connect_api_url_replaces_the_variable(account, management: FakeManagement, monkeypatch) -> None:
    monkeypatch.setenv(ADDRESS_VARIABLE, "no address at all")
    with pytest.raises(Exception, match="^Failed creating a Trader: Failed connecting to management api: "):
        await connect()
    assert isinstance(await connect(api_url=management.address), Trader)
    # The variable is only the default: an address given is enough on its own.
    monkeypatch.delenv(ADDRESS_VARIABLE)
    calls_before = len(management.calls)
    assert isinstance(await connect(api_url=management.address), Trader)
    assert management.calls[calls_before:] == [f"Token {TOKEN}"]


async def test_connect_reports_a_refused_exchange_key(account, bybit: FakeBybit) -> None:
    async def forget() -> None:
        account.keys.clear()

    await on_fake(bybit, forget())
    with pytest.raises(Exception, match="^Failed creating a Trader: .*API key is invalid"):
        await connect()


async def test_place_order_sends_the_values_unchanged(account, caplog_all) -> None:
    trader = await connect()
    response = await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.0123456, 60000.123456,
                                        False, False, False, client_order_id="my-order-1")
    assert isinstance(response, OrderResponse)
    assert response.exchange == Exchange.BybitLinear
    assert response.client_order_id == "my-order-1"
    assert response.exchange_order_id.startswith("order-")
    sent = account.requests_to("/v5/order/create")[-1].body
    assert sent["symbol"] == "BTCUSDT" and sent["side"] == "Buy" and sent["orderType"] == "Limit"
    assert sent["orderLinkId"] == "my-order-1" and sent["timeInForce"] == "GTC"
    # Never cut to the instrument's decimals, and no broker code added.
    assert float(sent["price"]) == 60000.123456
    assert "Referer" not in sent
    no_secret_in(caplog_all)


async def test_place_order_starts_without_being_awaited(account) -> None:
    trader = await connect()
    pending = trader.place_order(BTC, OrderSide.Sell, OrderType.Market, TimeInForce.IOC, 0.01, 0.0, True, False,
                                 False)
    del pending
    deadline = asyncio.get_running_loop().time() + 10
    while not account.requests_to("/v5/order/create"):
        assert asyncio.get_running_loop().time() < deadline, "the order was never sent"
        await asyncio.sleep(0.01)
    assert account.requests_to("/v5/order/create")[0].body["reduceOnly"] is True


async def test_a_burst_on_one_trader_reaches_the_exchange_in_the_order_it_was_made(account) -> None:
    """45 placements at once on one Trader, five bursts in a row, against Bybit's 10 placements a second (9 paced):
    each burst is placed whole over five turns of the account's window, and no placement reaches the exchange a
    turn after one made later (those of one turn leave together, on connections of their own, in any order among
    themselves). Before, each call took its place in the pace's line as its own thread got there, and in most
    bursts some were placed one to four turns after placements made after them."""
    count, turn_s = 45, 1.0
    trader = await connect()
    for burst in range(5):
        before = len(account.requests_to("/v5/order/create"))
        links = [f"burst-{burst}-{i}" for i in range(count)]
        await asyncio.gather(*(trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01,
                                                  50000.0 - i, False, False, False, client_order_id=link)
                               for i, link in enumerate(links)))
        arrived = {request.body["orderLinkId"]: request.received_at
                   for request in account.requests_to("/v5/order/create")[before:]}
        assert sorted(arrived) == sorted(links)
        passed = [(earlier, later) for i, earlier in enumerate(links) for later in links[i + 1:]
                  if arrived[earlier] > arrived[later] + turn_s / 2]
        assert not passed, f"burst {burst}: placed a turn after one made later: {passed[:5]}"


async def test_place_order_refusal_is_the_connector_text_and_not_logged(account, caplog_all) -> None:
    trader = await connect()
    account.refuse_next_order[API_KEY] = (110007, "ab not enough for new order")
    with pytest.raises(Exception) as refused:
        await trader.place_order(BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.01, 0.0, False, False,
                                 False, extra_params={"orderFilter": "Order"})
    assert type(refused.value) is Exception
    assert str(refused.value).startswith("An error occurred while calling the exchange's rest API: ")
    assert "ab not enough for new order" in str(refused.value)
    # The connector reports the exchange's refusal in its own log; the trader adds no record of its own.
    assert not [r for r in caplog_all.records if r.name.startswith("kestrelia.trader") and r.levelno >= logging.ERROR]


@pytest.mark.parametrize(("order_type", "price", "text"), [
    (OrderType.Limit, float("nan"), "The price is invalid: NaN, price must be a finite number above 0"),
    (OrderType.Limit, float("inf"), "The price is invalid: inf, price must be a finite number above 0"),
    (OrderType.Limit, -50000.0, "The price is invalid: -50000.0, price must be a finite number above 0"),
    (OrderType.Limit, 0.0, "The price is invalid: 0.0, price must be a finite number above 0"),
    (OrderType.Market, float("nan"), "The price is invalid: NaN, price must be a finite number not below 0"),
    (OrderType.Market, -1.0, "The price is invalid: -1.0, price must be a finite number not below 0"),
], ids=["limit-nan", "limit-inf", "limit-negative", "limit-zero", "market-nan", "market-negative"])
async def test_place_order_refuses_a_price_that_is_no_price_before_signing(account, order_type, price, text) -> None:
    trader = await connect()
    sent_before = len(account.requests)
    with pytest.raises(Exception) as refused:
        await trader.place_order(BTC, OrderSide.Buy, order_type, TimeInForce.GTC, 0.01, price, False, False, False)
    assert type(refused.value) is Exception
    assert str(refused.value) == text
    assert len(account.requests) == sent_before


@pytest.mark.parametrize("quantity", [float("nan"), float("inf"), -0.01, 0.0], ids=["nan", "inf", "negative", "zero"])
async def test_place_order_refuses_a_quantity_that_is_no_quantity_before_signing(account, quantity) -> None:
    trader = await connect()
    sent_before = len(account.requests)
    with pytest.raises(Exception) as refused:
        await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, quantity, 50000.0, False,
                                 False, False)
    # Nothing reached the exchange, so the text does not say it was called.
    assert str(refused.value).startswith("The quantity is invalid: "), str(refused.value)
    assert len(account.requests) == sent_before


async def test_cancel_order_chooses_the_exchange_id_and_refuses_without_one(account) -> None:
    trader = await connect()
    first = await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 50000.0, False,
                                     False, False, client_order_id="first")
    second = await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 50001.0, False,
                                      False, False, client_order_id="second")
    sent_before = len(account.requests)
    with pytest.raises(Exception, match="^either one of exchange_order_id or client_order_id must be specified$"):
        trader.cancel_order(BTC)
    assert len(account.requests) == sent_before

    # Both ids given: the exchange id wins (the client id names the other order).
    cancelled = await trader.cancel_order(BTC, exchange_order_id=first.exchange_order_id, client_order_id="second")
    assert cancelled.exchange_order_id == first.exchange_order_id
    body = account.requests_to("/v5/order/cancel")[-1].body
    assert body["orderId"] == first.exchange_order_id and "orderLinkId" not in body

    cancelled = await trader.cancel_order(symbol=BTC, client_order_id="second")
    assert cancelled.exchange_order_id == second.exchange_order_id
    assert account.requests_to("/v5/order/cancel")[-1].body["orderLinkId"] == "second"

    with pytest.raises(Exception, match="^An error occurred while calling the exchange's rest API: .*order not exists"):
        await trader.cancel_order(BTC, exchange_order_id=first.exchange_order_id)


# How the stand-in loses an answer once the order call took effect: 11 s late (past the 10 s limit on a call),
# Bybit's "Server Timeout" (10000) and "Server error" (10016), and a gateway's 504.
LOST_ANSWERS = ["late", 10000, 10016, 504]
LOST_IDS = ["late", "server-timeout", "server-error", "gateway-timeout"]


def lost_answer_lines(caplog: pytest.LogCaptureFixture, call: str) -> list[str]:
    return [r.getMessage() for r in caplog.records
            if r.name == "kestrelia.trader.exchange_trader" and r.getMessage().startswith(f"[{call}] The ")]


@pytest.mark.parametrize("loss", LOST_ANSWERS, ids=LOST_IDS)
async def test_a_placement_whose_answer_is_lost_is_looked_up_before_it_is_answered(account, loss,
                                                                                   caplog_all) -> None:
    """The exchange takes the order and its answer is lost: the Trader asks for the order by its client id and
    answers placed, once. Told failed, a user who placed again would hold the order twice. An order placed without
    a client id gets one, so that it can be asked for."""
    trader = await connect()
    account.lose_answers[(API_KEY, "/v5/order/create")] = [loss]
    link_id = None if loss == 10000 else "lost-1"
    placed = await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 50000.0, False,
                                      False, False, client_order_id=link_id)
    [sent] = account.requests_to("/v5/order/create")
    assert placed.client_order_id == sent.body["orderLinkId"] == (link_id or placed.client_order_id)
    assert placed.client_order_id
    [order] = account.orders.values()
    assert (order["orderId"], order["orderStatus"]) == (placed.exchange_order_id, "New")
    assert account.requests_to("/v5/order/realtime")[0].query["orderLinkId"] == placed.client_order_id
    [line] = lost_answer_lines(caplog_all, "PLACE_ORDER")
    assert line.endswith(f'the exchange lists it as order "{placed.exchange_order_id}": it is placed'), line
    no_secret_in(caplog_all)


async def test_a_placement_nobody_can_tell_of_fails_of_unknown_outcome(account) -> None:
    """Answered "Server error" while the order queries fail: nobody knows whether the order stands, and the
    failure says so by its kind, OutcomeUnknownError, not only in words."""
    trader = await connect()
    account.lose_answers[(API_KEY, "/v5/order/create")] = [10016]
    account.failing_queries.add(API_KEY)
    with pytest.raises(OutcomeUnknownError) as unknown:
        await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 50000.0, False, False,
                                 False, client_order_id="lost-2")
    assert isinstance(unknown.value, Exception)
    text = str(unknown.value)
    assert "Server error" in text and 'whether the order was placed is unknown: the exchange could not be asked for ' \
                                      'order "lost-2"' in text, text
    assert len(account.requests_to("/v5/order/create")) == 1
    assert len(account.requests_to("/v5/order/realtime")) == 3  # at once, after 1 s and after 2 s more


@pytest.mark.parametrize("loss", LOST_ANSWERS, ids=LOST_IDS)
async def test_a_cancel_whose_answer_is_lost_is_looked_up_before_it_is_answered(account, loss, caplog_all) -> None:
    """The exchange cancels the order and the cancel's answer is lost: the Trader asks for the order and answers
    cancelled, instead of failing for an order that is gone."""
    trader = await connect()
    placed = await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 50000.0, False,
                                      False, False, client_order_id="to-cancel")
    account.lose_answers[(API_KEY, "/v5/order/cancel")] = [loss]
    cancelled = await trader.cancel_order(BTC, client_order_id="to-cancel")
    assert (cancelled.exchange_order_id, cancelled.client_order_id) == (placed.exchange_order_id, "to-cancel")
    assert account.orders[placed.exchange_order_id]["orderStatus"] == "Cancelled"
    assert len(account.requests_to("/v5/order/cancel")) == 1
    [line] = lost_answer_lines(caplog_all, "CANCEL_ORDER")
    assert line.endswith("the exchange lists it as Cancelled: it is cancelled"), line


async def test_a_cancel_nobody_can_tell_of_fails_of_unknown_outcome(account) -> None:
    trader = await connect()
    placed = await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 50000.0, False,
                                      False, False)
    account.lose_answers[(API_KEY, "/v5/order/cancel")] = [504]
    account.failing_queries.add(API_KEY)
    with pytest.raises(OutcomeUnknownError) as unknown:
        await trader.cancel_order(BTC, exchange_order_id=placed.exchange_order_id)
    text = str(unknown.value)
    assert "Gateway Time-out" in text and "whether the order was cancelled is unknown" in text, text
    assert len(account.requests_to("/v5/order/cancel")) == 1


@pytest.mark.parametrize("loss", [*LOST_ANSWERS, "drop"], ids=[*LOST_IDS, "connection-dropped"])
async def test_a_cancel_all_whose_answer_is_lost_reads_the_open_orders_back(account, loss, caplog_all) -> None:
    """The exchange cancels both orders and the cancel-all's answer is lost: the Trader reads the open orders back
    and answers cancelled, sent once, instead of failing for orders that are gone."""
    trader = await connect()
    for price in (50000.0, 50100.0):
        await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, price, False, False,
                                 False)
    account.lose_answers[(API_KEY, "/v5/order/cancel-all")] = [loss]
    assert await trader.cancel_all_orders(BTC) is None
    assert [order["orderStatus"] for order in account.orders.values()] == ["Cancelled", "Cancelled"]
    assert len(account.requests_to("/v5/order/cancel-all")) == 1
    [line] = lost_answer_lines(caplog_all, "CANCEL_ALL_ORDERS")
    assert line.endswith("the exchange lists none open: they are cancelled"), line


async def test_a_cancel_all_nobody_can_tell_of_fails_of_unknown_outcome(account) -> None:
    trader = await connect()
    await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 50000.0, False, False, False)
    account.lose_answers[(API_KEY, "/v5/order/cancel-all")] = [10000]
    account.failing_queries.add(API_KEY)
    with pytest.raises(OutcomeUnknownError) as unknown:
        await trader.cancel_all_orders(BTC)
    text = str(unknown.value)
    assert "Server Timeout" in text and "whether the orders were cancelled is unknown" in text, text
    assert len(account.requests_to("/v5/order/cancel-all")) == 1


@pytest.mark.parametrize(("open_orders", "calls", "left"), [(600, 2, 0), (5001, 10, 1)],
                         ids=["past-the-cap", "past-ten-full-answers"])
async def test_a_cancel_all_past_bybits_cap_asks_again_and_tells_what_it_left(account, open_orders, calls,
                                                                             left) -> None:
    """Bybit cancels 500 futures orders a call at most: the cancel-all asks again while an answer is that full, and
    after ten such answers fails, telling how many it cancelled and that more may still be open."""
    trader = await connect()
    placed = await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 50000.0, False,
                                      False, False)
    first = account.orders[placed.exchange_order_id]
    for n in range(1, open_orders):
        account.orders[f"copy-{n}"] = {**first, "orderId": f"copy-{n}", "orderLinkId": f"copy-{n}"}
    if left == 0:
        assert await trader.cancel_all_orders(BTC) is None
    else:
        with pytest.raises(Exception) as failed:
            await trader.cancel_all_orders(BTC)
        assert type(failed.value) is Exception  # told failed, not of unknown outcome
        assert str(failed.value).endswith(
            "Cancel all order: 5000 order(s) were cancelled, the last 10 calls each answered as full as the 500 "
            "Bybit cancels at most a call: more may still be open"), str(failed.value)
    assert len(account.requests_to("/v5/order/cancel-all")) == calls
    assert sum(order["orderStatus"] == "New" for order in account.orders.values()) == left


async def test_open_orders_and_cancel_all(account, caplog_all) -> None:
    trader = await connect()
    assert await trader.get_open_orders(BTC) == []
    for price in (50000.0, 50100.0):
        await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, price, False, False,
                                 False)
    orders = await trader.get_open_orders(BTC)
    assert [type(o) for o in orders] == [Order, Order]
    assert [o.price for o in orders] == [50000.0, 50100.0]
    assert len(await trader.get_open_orders()) == 2
    assert "symbol" not in account.requests_to("/v5/order/realtime")[-1].query

    assert await trader.cancel_all_orders(BTC, extra_params={"settleCoin": "USDT"}) is None
    assert account.requests_to("/v5/order/cancel-all")[-1].body == {"category": "linear", "symbol": "BTCUSDT",
                                                                    "settleCoin": "USDT"}
    assert await trader.get_open_orders(BTC) == []
    no_secret_in(caplog_all)


async def test_an_open_order_python_cannot_name_is_left_out_with_a_warning(account, bybit: FakeBybit,
                                                                          caplog_all) -> None:
    trader = await connect()
    first = await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 50000.0, False,
                                     False, False)
    second = await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 50100.0, False,
                                      False, False)

    async def unnamed() -> None:
        account.orders[first.exchange_order_id]["timeInForce"] = "UNKNOWN"

    await on_fake(bybit, unnamed())
    orders = await trader.get_open_orders(BTC)
    assert [o.exchange_order_id for o in orders] == [second.exchange_order_id]
    warnings = [r.getMessage() for r in caplog_all.records if r.levelno == logging.WARNING]
    assert any(first.exchange_order_id in text and "BTCUSDT" in text and "The time in force UNKNOWN has no" in text
               for text in warnings), warnings
    # The order Python cannot name stays among those the list left out: it is not known to have ended.
    [left] = orders.left_out
    assert (left.order_id, left.client_id, left.symbol) == (first.exchange_order_id, first.client_order_id, "BTCUSDT")
    assert "The time in force UNKNOWN has no" in left.why
    assert orders.still_open(order_id=first.exchange_order_id) is None


async def test_open_orders_keep_what_the_list_left_out(account, bybit: FakeBybit, caplog_all) -> None:
    """The account's list writes one order's price "NaN": the list still equals the orders that read, and keeps
    the one it left out, so a strategy reconciling with it never takes that order for one that ended."""
    trader = await connect()
    placed = [await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, price, False,
                                       False, False, client_order_id=f"mine-{n}")
              for n, price in enumerate((50000.0, 50100.0, 50200.0))]
    listed, unreadable, ended = placed
    await trader.cancel_order(BTC, exchange_order_id=ended.exchange_order_id)

    clean = await trader.get_open_orders(BTC)
    assert isinstance(clean, list) and clean.complete and clean.left_out == ()
    assert [o.exchange_order_id for o in clean] == [listed.exchange_order_id, unreadable.exchange_order_id]
    assert clean.still_open(order_id=ended.exchange_order_id) is False

    async def unreadable_price() -> None:
        account.orders[unreadable.exchange_order_id]["price"] = "NaN"

    await on_fake(bybit, unreadable_price())
    orders = await trader.get_open_orders(BTC)
    assert [type(o) for o in orders] == [Order]
    assert [(o.exchange_order_id, o.client_order_id, o.price) for o in orders] == [
        (listed.exchange_order_id, "mine-0", 50000.0)]
    assert not orders.complete
    [left] = orders.left_out
    assert (left.order_id, left.client_id, left.symbol) == (unreadable.exchange_order_id, "mine-1", "BTCUSDT")
    assert left.why.startswith('its "price" does not read'), left.why
    assert unreadable.exchange_order_id in repr(left)
    # Asked by either id: a listed order is open, one the list may have left out is not known, one whose ids the
    # record left out names otherwise is not open.
    cases = [
        ({"order_id": listed.exchange_order_id}, True),
        ({"client_id": "mine-0"}, True),
        ({"order_id": unreadable.exchange_order_id}, None),
        ({"client_id": "mine-1"}, None),
        ({"order_id": ended.exchange_order_id}, False),
        ({"client_id": "mine-2"}, False),
    ]
    for key, open_by_the_list in cases:
        assert orders.still_open(**key) is open_by_the_list, key
    with pytest.raises(Exception, match="^either one of order_id or client_id must be specified$"):
        orders.still_open()
    # The warning the list gave for it stands as before.
    assert any(r.levelno == logging.WARNING and f'Open order "{unreadable.exchange_order_id}" of "BTCUSDT" left out'
               in r.getMessage() for r in caplog_all.records)


async def test_open_positions_convert_and_errors_are_logged_then_raised(account, bybit: FakeBybit,
                                                                        caplog_all) -> None:
    trader = await connect()

    async def hold() -> None:
        account.positions.append(position_record("BTCUSDT", "Buy", "0.015", "60120.5", unrealised_pnl="1.5"))

    await on_fake(bybit, hold())
    positions = await trader.get_open_positions(BTC)
    assert [type(p) for p in positions] == [ExchangePosition]
    assert (positions[0].symbol.base, positions[0].symbol.quote) == ("BTC", "USDT")
    assert positions[0].quantity == pytest.approx(0.015)
    assert positions[0].entry_price == pytest.approx(60120.5)
    assert positions[0].unrealized_pnl == pytest.approx(1.5)

    # Bybit wants a symbol or a settle coin here: without a symbol the connector names the settle coin.
    positions = await trader.get_open_positions()
    assert len(positions) == 1
    assert isinstance(positions, list) and positions.complete and positions.left_out == ()
    assert account.requests_to("/v5/position/list")[-1].query.get("settleCoin") == "USDT"
    positions = await trader.get_open_positions(extra_params={"settleCoin": "USDT"})
    assert len(positions) == 1

    # A position of a contract the connector has not loaded is left out with a warning, and the list keeps it:
    # the account is not known to hold nothing of ZZZUSDT. The others still count. Before, the list came back bare.
    async def hold_unknown() -> None:
        account.positions.append(position_record("ZZZUSDT", "Buy", "10", "0.5"))

    await on_fake(bybit, hold_unknown())
    positions = await trader.get_open_positions()
    assert len(positions) == 1 and not positions.complete
    [unknown] = positions.left_out
    assert (unknown.symbol, unknown.why) == ("ZZZUSDT", "its symbol is not among the instruments loaded")
    assert "ZZZUSDT" in repr(unknown)
    assert any(r.levelno == logging.WARNING and 'Position of unknown symbol "ZZZUSDT" left out' in r.getMessage()
               for r in caplog_all.records)

    # A record the connector cannot convert: the account's list leaves it out with a warning naming it and why,
    # and keeps it, the others returned; the symbol's own position logs its error, then raises it.
    async def hold_unreadable() -> None:
        account.positions.append(position_record("BTCUSDT", "Sell", "1", "60000", position_idx=7))

    await on_fake(bybit, hold_unreadable())
    positions = await trader.get_open_positions()
    assert len(positions) == 1
    assert [(p.symbol, "invalid position index: 7" in p.why) for p in positions.left_out] == [
        ("ZZZUSDT", False), ("BTCUSDT", True)]
    assert any(r.levelno == logging.WARNING and 'Position of "BTCUSDT" left out' in r.getMessage()
               and "invalid position index: 7" in r.getMessage() for r in caplog_all.records)
    with pytest.raises(Exception) as failed:
        await trader.get_open_positions(BTC)
    text = str(failed.value)
    assert text.startswith("An error occurred while calling the exchange's rest API: ")
    assert "invalid position index: 7" in text
    assert any(r.levelno == logging.ERROR and "invalid position index: 7" in r.getMessage()
               for r in caplog_all.records)
    no_secret_in(caplog_all)


async def test_arguments_are_checked_in_the_call(account) -> None:
    trader = await connect()
    with pytest.raises(TypeError, match="symbol"):
        trader.place_order("BTCUSDT", OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 1.0, False, False,
                           False)
    with pytest.raises(TypeError):
        trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 1.0, 1, False, False)
    with pytest.raises(TypeError):
        trader.cancel_all_orders()
    with pytest.raises(TypeError):
        trader.get_open_orders(BTC, extra_params={"limit": 5})
    with pytest.raises(TypeError, match="exchange"):
        Trader.connect(SECRET_ID, TOKEN, "bybit_linear", Environment.Testnet, False)
    with pytest.raises(TypeError):
        Trader.connect(SECRET_ID, TOKEN, Exchange.BybitLinear, Environment.Testnet, "yes")


async def test_a_text_with_no_utf8_form_is_refused_naming_its_argument(account) -> None:
    trader = await connect()
    orders = await trader.get_open_orders(BTC)
    bad = "\udcff"
    order = (BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 1.0, False, False, False)
    cases = [
        ("secret_id", lambda: Trader.connect(bad, TOKEN, Exchange.BybitLinear, Environment.Testnet, False)),
        ("access_token", lambda: Trader.connect(SECRET_ID, bad, Exchange.BybitLinear, Environment.Testnet, False)),
        ("api_url", lambda: Trader.connect(SECRET_ID, TOKEN, Exchange.BybitLinear, Environment.Testnet, False, bad)),
        ("client_order_id", lambda: trader.place_order(*order, client_order_id=bad)),
        ("extra_params", lambda: trader.place_order(*order, extra_params={bad: "1"})),
        ("exchange_order_id", lambda: trader.cancel_order(BTC, exchange_order_id=bad)),
        ("client_order_id", lambda: trader.cancel_order(BTC, client_order_id=bad)),
        ("extra_params", lambda: trader.cancel_order(BTC, "1", extra_params={"a": bad})),
        ("extra_params", lambda: trader.cancel_all_orders(BTC, extra_params={"a": bad})),
        ("extra_params", lambda: trader.get_open_orders(BTC, extra_params={"a": bad})),
        ("extra_params", lambda: trader.get_open_positions(BTC, extra_params={bad: "1"})),
        ("order_id", lambda: orders.still_open(order_id=bad)),
        ("client_id", lambda: orders.still_open(client_id=bad)),
    ]
    requests = len(account.requests)
    for name, call in cases:
        with pytest.raises(ValueError) as refused:
            call()
        assert type(refused.value) is ValueError, name
        assert str(refused.value) == (f"argument '{name}': 'utf-8' codec can't encode character '\\udcff' in "
                                      "position 0: surrogates not allowed")
        assert isinstance(refused.value.__cause__, UnicodeEncodeError)
    assert len(account.requests) == requests  # refused in the call, nothing sent


async def test_streams_refuse_to_listen_before_subscribing(account) -> None:
    trader = await connect()
    for kind in ("order", "position", "wallet"):
        with pytest.raises(Exception) as refused:
            getattr(trader, f"listen_{kind}_update")()
        assert type(refused.value) is Exception
        assert str(refused.value) == NOT_SUBSCRIBED.format(kind)


async def test_order_updates_reach_every_pending_listener_converted(account, bybit: FakeBybit,
                                                                    caplog_all) -> None:
    trader = await connect()
    # The fake answers the stream's handshake from a Python thread of its own: the blocking subscribe returns
    # only because it lets go of the interpreter lock while it waits.
    trader.subscribe_order_update()
    await on_fake(bybit, account.wait_for_subscribers("order.linear"))
    connection = account.subscribers("order.linear")[0]
    assert connection.api_key == API_KEY

    first, second = trader.listen_order_update(), trader.listen_order_update()
    placed = await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.PostOnly, 0.01, 50000.0,
                                      False, True, False, client_order_id="streamed")
    one, other = await asyncio.wait_for(asyncio.gather(first, second), 10)
    for update in (one, other):
        assert isinstance(update, OrderUpdate)
        assert update.exchange_order_id == placed.exchange_order_id
        assert update.client_order_id == "streamed"
        assert update.status == OrderStatus.Created
        assert (update.symbol.base, update.symbol.quote) == ("BTC", "USDT")
        assert update.side == OrderSide.Buy and update.order_type == OrderType.Limit
        assert update.size == pytest.approx(0.01) and update.remain_size == pytest.approx(0.01)
        assert update.exchange == Exchange.BybitLinear

    # One stream per trader: a second subscription adds no connection, and an update arrives once per listener.
    trader.subscribe_order_update()
    assert len(account.subscribers("order.linear")) == 1
    listening = trader.listen_order_update()
    await trader.cancel_order(BTC, exchange_order_id=placed.exchange_order_id)
    cancelled = await asyncio.wait_for(listening, 10)
    assert cancelled.status == OrderStatus.Cancelled
    no_secret_in(caplog_all)


async def test_position_and_wallet_updates_arrive_from_the_accounts_private_stream(account, bybit: FakeBybit,
                                                                                    caplog_all) -> None:
    trader = await connect()
    for kind in ("position", "wallet"):
        with pytest.raises(Exception, match=f"^Have not subscribed to {kind} update yet"):
            getattr(trader, f"listen_{kind}_update")()
    trader.subscribe_position_update()
    trader.subscribe_wallet_update()
    await on_fake(bybit, account.wait_for_subscribers("position"))
    await on_fake(bybit, account.wait_for_subscribers("wallet"))
    assert all(c.api_key == API_KEY for c in account.subscribers("position") + account.subscribers("wallet"))

    positions, wallet = trader.listen_position_update(), trader.listen_wallet_update()
    # Bybit's own push frames, as the connector's tests replay them.
    for kind in ("position", "wallet"):
        frame = json.loads((BYBIT_FIXTURES / f"ws_{kind}.json").read_text())
        await on_fake(bybit, account.publish(kind, frame["data"]))
    listed, balances = await asyncio.wait_for(asyncio.gather(positions, wallet), 10)
    short = [p for p in listed if (p.symbol.base, p.symbol.quote) == ("ETH", "USDT")]
    assert len(short) == 1 and short[0].quantity == pytest.approx(0.5)
    assert [b.coin for b in balances] == ["BTC"]
    no_secret_in(caplog_all)


async def test_dropping_the_trader_closes_its_order_stream(account, bybit: FakeBybit) -> None:
    trader = await connect()
    trader.subscribe_order_update()
    await on_fake(bybit, account.wait_for_subscribers("order.linear"))
    pending = trader.listen_order_update()
    del trader
    gc.collect()
    deadline = asyncio.get_running_loop().time() + 10
    while account.subscribers("order.linear"):
        assert asyncio.get_running_loop().time() < deadline, "the private stream outlived its trader"
        await asyncio.sleep(0.01)
    with pytest.raises(Exception, match="^Failed to receive order update: channel closed$"):
        await asyncio.wait_for(pending, 10)


async def test_an_update_for_an_unlisted_instrument_still_arrives_with_its_pair(account, bybit: FakeBybit,
                                                                                caplog_all) -> None:
    """The trader trades no pairs of its own: updates of any instrument are converted, none is dropped."""
    trader = await connect()
    trader.subscribe_order_update()
    await on_fake(bybit, account.wait_for_subscribers("order.linear"))
    listening = trader.listen_order_update()
    stamp = int(time.time() * 1000)
    order = {"orderId": "foreign-1", "orderLinkId": "", "symbol": "FOOUSDT", "price": "1.5", "qty": "20",
             "side": "Sell", "positionIdx": 0, "orderStatus": "Filled", "leavesQty": "0", "cumExecQty": "20",
             "timeInForce": "IOC", "orderType": "Market", "reduceOnly": False, "createdTime": stamp,
             "updatedTime": stamp}
    await on_fake(bybit, account.publish("order.linear", [{"category": "linear", **order_record(order)}]))
    update = await asyncio.wait_for(listening, 10)
    assert (update.symbol.base, update.symbol.quote) == ("FOO", "USDT")
    assert update.status == OrderStatus.Filled and update.size == 20.0 and update.filled_size == 20.0
    assert any(r.levelno == logging.WARNING and "FOOUSDT" in r.getMessage() for r in caplog_all.records)


async def test_traders_dropped_while_their_stream_reads_go_quietly(account, bybit: FakeBybit) -> None:
    """Each drop cancels a read in progress on the stream's own strand; none may touch what the drop freed."""
    for _ in range(40):
        trader = await connect()
        trader.subscribe_order_update()
        pending = trader.listen_order_update()
        del trader
        with pytest.raises(Exception, match="^Failed to receive order update: channel closed$"):
            await asyncio.wait_for(pending, 10)



async def test_a_trader_closed_normally_logs_no_failure(account, bybit: FakeBybit, caplog_all) -> None:
    """Replacing a subscription and dropping the Trader are normal ends: nothing is logged as a warning or error."""
    trader = await connect()
    trader.subscribe_order_update()
    trader.subscribe_position_update()
    trader.subscribe_wallet_update()
    for topic in ("order.linear", "position", "wallet"):
        await on_fake(bybit, account.wait_for_subscribers(topic))
    first = len(caplog_all.records)

    # The replaced subscription's forwarding ends with the next update, which only the new one still wants.
    trader.subscribe_order_update()
    listening = trader.listen_order_update()
    await trader.place_order(BTC, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, 0.01, 50000.0, False, False,
                             False, client_order_id="replaced")
    assert (await asyncio.wait_for(listening, 10)).client_order_id == "replaced"

    del trader
    gc.collect()
    deadline = asyncio.get_running_loop().time() + 10
    while account.connections:
        assert asyncio.get_running_loop().time() < deadline, "a private stream outlived its trader"
        await asyncio.sleep(0.01)
    loud = [f"{r.levelname} {r.name}: {r.getMessage()}" for r in caplog_all.records[first:]
            if r.levelno >= logging.WARNING]
    assert loud == []


# Each stream's outage is told by the trader in two lines; at warning level and above, the rest of what an outage
# writes are the lines whose texts and levels the connectors fix: the transports' ends of a connection (a frame
# whose send the crash cut short among them), the reconnection attempts, and the re-sends of a request made while the
# exchange is away.
OUTAGE_STARTED = "The bybit_linear(testnet) {} stream lost its connection to the exchange; reconnecting until it is back"
OUTAGE_ENDED = "The bybit_linear(testnet) {} stream is connected to the exchange again"
CONNECTOR_LINES = [
    ("bybit.ws.client", logging.ERROR, r"Connection closed unexpectedly"),
    ("bybit.ws.client", logging.WARNING, r"Connection closed.*|Websocket sender task has been exited"),
    ("bybit.ws.client.private", logging.WARNING, r"(Reconnecting|Reconnected) to ws://.*\.\.\.|Try again in \d+ second"),
    ("bybit.ws.client.private", logging.ERROR, r"Failed to reconnect: .*"),
    ("zt_core.client.ws.exchange_client", logging.ERROR,
     r"\[bybit-linear_v5-websocket-private\]"
     r"(: Failed to (receive message from|send message to) the websocket stream: .*"
     r"| \(establish\) Failed to connect to the websocket server at ws://.*)"),
    ("zt_core.client.rest.exchange_client", logging.WARNING,
     r"REQUEST: \[get_open_orders\] (Failed to send request: .*|\d retries remaining)"),
    ("kestrelia.utils", logging.ERROR, r"An error occurred while calling the exchange's rest API: .*"),
]


async def until_logged(caplog: pytest.LogCaptureFixture, condition, what: str, timeout: float = 15) -> None:
    deadline = asyncio.get_running_loop().time() + timeout
    while not condition([(r.levelno, r.getMessage()) for r in caplog.records]):
        assert asyncio.get_running_loop().time() < deadline, f"never logged: {what}"
        await asyncio.sleep(0.01)


async def test_an_outage_of_the_exchange_is_told_once_per_stream(account, bybit: FakeBybit, caplog_all) -> None:
    """The exchange goes away as a killed process does, for a few reconnection attempts, and comes back."""
    gc.collect()  # earlier tests' traders, whose streams would tell of the outage too
    deadline = asyncio.get_running_loop().time() + 10
    while account.connections:
        assert asyncio.get_running_loop().time() < deadline, "an earlier trader's stream is still open"
        await asyncio.sleep(0.01)
    trader = await connect()
    for kind in ("order", "position", "wallet"):
        getattr(trader, f"subscribe_{kind}_update")()
    for topic in ("order.linear", "position", "wallet"):
        await on_fake(bybit, account.wait_for_subscribers(topic))
    first = len(caplog_all.records)

    await on_fake(bybit, bybit.crash())
    try:
        with pytest.raises(Exception, match="Unable to send GET request"):
            await trader.get_open_orders(BTC)
        # Every stream has tried to come back and failed at least once.
        def each_failed(lines) -> bool:
            account_streams = sum("Failed to connect to the websocket server" in text for _, text in lines)
            return account_streams >= 2 and any(text.startswith("Failed to reconnect") for _, text in lines)
        await until_logged(caplog_all, each_failed, "failed reconnections")
    finally:
        await on_fake(bybit, bybit.start())
    ends = {OUTAGE_ENDED.format(kind) for kind in ("order", "position", "wallet")}
    await until_logged(caplog_all, lambda lines: ends <= {text for _, text in lines}, "the ends of the outage")

    records = caplog_all.records[first:]
    for kind in ("order", "position", "wallet"):
        assert [(r.name, r.levelno) for r in records if r.getMessage() == OUTAGE_STARTED.format(kind)] == [
            ("kestrelia.trader.exchange_trader", logging.WARNING)], kind
        assert [(r.name, r.levelno) for r in records if r.getMessage() == OUTAGE_ENDED.format(kind)] == [
            ("kestrelia.trader.exchange_trader", logging.INFO)], kind
    starts = {OUTAGE_STARTED.format(kind) for kind in ("order", "position", "wallet")}
    loud = [f"{r.levelname} {r.name}: {r.getMessage()}" for r in records
            if r.levelno >= logging.WARNING and r.getMessage() not in starts
            and not any(r.name == name and r.levelno == level and re.fullmatch(pattern, r.getMessage())
                        for name, level, pattern in CONNECTOR_LINES)]
    assert loud == []
    no_secret_in(caplog_all)


async def test_a_login_refused_after_an_outage_is_reported_and_retried_until_accepted(
        account, bybit: FakeBybit, caplog_all) -> None:
    """The exchange comes back knowing another key: each stream reports the refusal and tries again on its
    schedule, and none says it is connected again before the exchange takes its key once more."""
    gc.collect()
    deadline = asyncio.get_running_loop().time() + 10
    while account.connections:
        assert asyncio.get_running_loop().time() < deadline, "an earlier trader's stream is still open"
        await asyncio.sleep(0.01)
    trader = await connect()
    for kind in ("order", "position", "wallet"):
        getattr(trader, f"subscribe_{kind}_update")()
    for topic in ("order.linear", "position", "wallet"):
        await on_fake(bybit, account.wait_for_subscribers(topic))
    first = len(caplog_all.records)

    async def keys(*pairs: tuple[str, str]) -> None:
        account.keys.clear()
        for api_key, api_secret in pairs:
            account.add_key(api_key, api_secret)

    await on_fake(bybit, bybit.crash())
    await on_fake(bybit, keys(("another-key", "another-secret")))
    await on_fake(bybit, bybit.start())
    account_stream_refused = "[bybit-linear_v5-websocket-private] Failed to reconnect: Authentication failed: "

    def each_refused_twice(lines) -> bool:
        account_streams = sum(text.startswith(account_stream_refused) for _, text in lines)
        order_stream = sum(text == "Failed to reconnect: Authentication failed: Request not authorized"
                           for _, text in lines)
        return account_streams >= 4 and order_stream >= 2
    await until_logged(caplog_all, each_refused_twice, "the refused logins", timeout=30)
    refused = [r for r in caplog_all.records[first:] if r.getMessage().startswith(account_stream_refused)]
    assert {(r.name, r.levelno) for r in refused} == {("zt_core.client.ws.exchange_client", logging.ERROR)}
    assert '"success": false' in refused[0].getMessage() or '"success":false' in refused[0].getMessage()
    ended = {OUTAGE_ENDED.format(kind) for kind in ("order", "position", "wallet")}
    assert not ended & {r.getMessage() for r in caplog_all.records[first:]}

    await on_fake(bybit, keys((API_KEY, API_SECRET)))
    await until_logged(caplog_all, lambda lines: ended <= {text for _, text in lines}, "the ends of the outage",
                       timeout=90)
    for topic in ("order.linear", "position", "wallet"):
        await on_fake(bybit, account.wait_for_subscribers(topic))
    records = caplog_all.records[first:]
    for kind in ("order", "position", "wallet"):
        assert [r.levelno for r in records if r.getMessage() == OUTAGE_ENDED.format(kind)] == [logging.INFO], kind
    no_secret_in(caplog_all)
