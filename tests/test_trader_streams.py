"""The listen side of kestrelia.trader.Trader's three update streams, fed through the test hook: who gets which
update, what a closed stream does, and that an update Python cannot represent fails its listener instead of
vanishing."""
from __future__ import annotations

import asyncio
import json
import logging

import pytest

from kestrelia import _testing as testing
from kestrelia.models import Balance, Exchange, ExchangePosition, OrderStatus, OrderUpdate
from kestrelia.trader import Trader


def order_update(order_id: str, **changes) -> str:
    update = {
        "symbol": "BTC/USDT", "order_type": "Limit", "side": "Buy", "time_in_force": "GTC",
        "exchange_order_id": order_id, "order_time": "2024-01-01T00:00:00Z", "updated_time": "2024-01-01T00:00:01Z",
        "size": 2.0, "filled_size": 0.5, "remain_size": 1.5, "price": 100.25, "client_order_id": f"c-{order_id}",
        "status": "PartiallyFilled", "exchange": "bybit_linear", "is_reduce_only": False, "is_hedge_mode": False,
    }
    update.update(changes)
    return json.dumps(update)


def positions(*quantities: float, exchange: str = "bybit_linear") -> str:
    return json.dumps([{
        "symbol": "ETH/USDT", "quantity": quantity, "value": 2000.0 * quantity, "entry_price": 2000.0,
        "cumulative_realized_pnl": None, "unrealized_pnl": 0.0, "liquidation_price": 1500.0,
        "position_side": "OneWayLong",
        "margin": "Cross", "initial_margin": 200.0, "leverage": 10.0, "exchange": exchange, "updated_time": None,
    } for quantity in quantities])


def balances(*coins: str) -> str:
    return json.dumps([{"exchange": "bybit_linear", "coin": coin, "wallet_balance": 10.0, "available_balance": 7.0}
                       for coin in coins])


async def settled(future, timeout: float = 10):
    return await asyncio.wait_for(future, timeout)


async def test_order_updates_go_to_every_pending_listener_and_are_not_kept() -> None:
    trader, feeds = testing.trader_streams()
    assert isinstance(trader, Trader)
    feeds.send_order_update(order_update("early"))  # nobody listens: never delivered
    first, second = trader.listen_order_update(), trader.listen_order_update()
    feeds.send_order_update(order_update("1"))
    one, other = await settled(asyncio.gather(first, second))
    for update in (one, other):
        assert isinstance(update, OrderUpdate)
        assert update.exchange_order_id == "1"
        assert (update.symbol.base, update.symbol.quote) == ("BTC", "USDT")
        assert update.status == OrderStatus.PartiallyFilled
    feeds.send_order_update(order_update("between"))
    later = trader.listen_order_update()
    feeds.send_order_update(order_update("2"))
    assert (await settled(later)).exchange_order_id == "2"


async def test_an_order_update_python_cannot_name_fails_its_listener_and_the_stream_goes_on() -> None:
    trader, feeds = testing.trader_streams()
    listening = trader.listen_order_update()
    feeds.send_order_update(order_update("x", exchange="mexc_linear"))
    with pytest.raises(Exception, match="^Failed to receive order update: cannot convert the update: .*mexc_linear"):
        await settled(listening)
    listening = trader.listen_order_update()
    feeds.send_order_update(order_update("y"))
    assert (await settled(listening)).exchange == Exchange.BybitLinear


async def test_a_closed_order_channel_fails_every_listener() -> None:
    trader, feeds = testing.trader_streams()
    listening = trader.listen_order_update()
    feeds.close_orders()
    for pending in (listening, trader.listen_order_update()):
        with pytest.raises(Exception) as failed:
            await settled(pending)
        assert type(failed.value) is Exception
        assert str(failed.value) == "Failed to receive order update: channel closed"


async def test_position_and_wallet_updates_each_reach_one_listener_in_order() -> None:
    trader, feeds = testing.trader_streams()
    # Two updates while nobody listens wait in the queue for the next two listeners.
    feeds.send_balances(balances("USDT"))
    feeds.send_balances(balances("BTC", "ETH"))
    got = [await settled(trader.listen_wallet_update()), await settled(trader.listen_wallet_update())]
    assert [[b.coin for b in update] for update in got] == [["USDT"], ["BTC", "ETH"]]
    assert all(isinstance(b, Balance) for update in got for b in update)

    # Two pending listeners get two different updates; an empty list is an update too.
    waiting = [trader.listen_position_update(), trader.listen_position_update()]
    feeds.send_positions(positions(1.0, 2.0))
    feeds.send_positions(positions())
    got = await settled(asyncio.gather(*waiting))
    assert sorted([[p.quantity for p in update] for update in got]) == [[], [1.0, 2.0]]
    assert all(isinstance(p, ExchangePosition) for update in got for p in update)


async def test_a_closed_queue_fails_at_once_after_what_it_still_holds() -> None:
    trader, feeds = testing.trader_streams()
    feeds.send_positions(positions(3.0))
    feeds.close_positions()
    feeds.close_balances()
    assert [p.quantity for p in await settled(trader.listen_position_update())] == [3.0]
    for _ in range(2):
        with pytest.raises(Exception) as failed:
            await settled(trader.listen_position_update(), 2)
        assert str(failed.value) == "Failed to receive position update"
    with pytest.raises(Exception, match="^Failed to receive wallet update$"):
        await settled(trader.listen_wallet_update(), 2)


async def test_a_cancelled_listener_loses_no_update() -> None:
    trader, feeds = testing.trader_streams()
    # The update may reach the cancelled listener's native side before the cancellation does: it must then go
    # to the next listener rather than vanish with the cancelled future.
    abandoned = trader.listen_position_update()
    abandoned.cancel()
    following = trader.listen_position_update()
    feeds.send_positions(positions(5.0))
    feeds.send_positions(positions(6.0))
    assert [p.quantity for p in await settled(following)] == [5.0]
    assert [p.quantity for p in await settled(trader.listen_position_update())] == [6.0]


async def test_a_position_python_cannot_name_fails_its_listener_with_the_reason() -> None:
    trader, feeds = testing.trader_streams()
    feeds.send_positions(positions(1.0, exchange="mexc_linear"))
    with pytest.raises(Exception, match="^Failed to receive position update: cannot convert the update: "):
        await settled(trader.listen_position_update())


async def test_subscribing_from_a_runtime_thread_is_refused_instead_of_blocking_it() -> None:
    """A log handler runs on the thread that logged; from a runtime thread a subscription would wait on itself."""
    from kestrelia import _bridge_test as bridge_test

    trader, _ = testing.trader_streams()
    refusals: list[str] = []

    class Subscribing(logging.Handler):
        def emit(self, record: logging.LogRecord) -> None:
            try:
                trader.subscribe_wallet_update()
            except Exception as refused:  # noqa: BLE001
                refusals.append(str(refused))

    logger = logging.getLogger("kestrelia.trader.subscribing")
    handler = Subscribing()
    logger.addHandler(handler)
    logger.setLevel(logging.INFO)
    try:
        assert await settled(bridge_test.log_from_worker("info", "kestrelia::trader::subscribing", "hello"))
    finally:
        logger.removeHandler(handler)
        logger.setLevel(logging.NOTSET)
    assert refusals == ["Failed to subscribe to wallet update: called from a thread of the asynchronous runtime, "
                        "which the wait would block"]
