"""Model values to and from the core and library records: enum mappings, record conversions, and core values
that Python has no name for, which raise instead of crashing."""
import gc
import json
from datetime import datetime, timezone

import pytest

import kestrelia
from kestrelia.models import (
    Direction,
    Environment,
    Exchange,
    ExchangePosition,
    Interval,
    OpenedTrade,
    Order,
    OrderParams,
    OrderResponse,
    OrderSide,
    OrderStatus,
    OrderType,
    OrderUpdate,
    PositionMargin,
    PositionSide,
    StopParams,
    Symbol,
    TimeInForce,
)

testing = kestrelia._testing
UTC = timezone.utc


def core_update(**changes):
    update = {
        "symbol": "BTC/USDT",
        "order_type": "Limit",
        "side": "Sell",
        "time_in_force": "PostOnly",
        "exchange_order_id": "ex-1",
        "order_time": "2024-01-01T00:00:00.123456789Z",
        "updated_time": "2024-01-01T00:00:01Z",
        "size": 2.0,
        "filled_size": 0.5,
        "remain_size": 1.5,
        "price": 100.25,
        "client_order_id": "cl-1",
        "status": "PartiallyFilled",
        "exchange": "zoomex_linear",
        "is_reduce_only": True,
        "is_hedge_mode": False,
    }
    update.update(changes)
    return testing.from_core("UnifiedOrderUpdate", json.dumps(update))


def core_position(**changes):
    position = {
        "symbol": "ETH/USDT",
        "quantity": 3.0,
        "value": 6000.0,
        "entry_price": 2000.0,
        "cumulative_realized_pnl": 12.5,
        "unrealized_pnl": -4.0,
        "liquidation_price": 1500.0,
        "position_side": "HedgeShort",
        "margin": "Isolated",
        "initial_margin": 600.0,
        "leverage": 10.0,
        "exchange": "okx_linear",
        "updated_time": "2024-01-01T00:00:00Z",
    }
    position.update(changes)
    return testing.from_core("UnifiedPosition", json.dumps(position))


def core_order(**changes):
    order = {
        "exchange_order_id": "1",
        "client_order_id": "c",
        "symbol": None,
        "time_in_force": None,
        "side": None,
        "order_type": None,
        "exchange": "gate_io_inverse",
        "price": None,
        "quantity": None,
        "is_reduce_only": None,
    }
    order.update(changes)
    return testing.from_core("UnifiedGetOrder", json.dumps(order))


# ---- enums ---------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("value", [v for v in vars(Exchange).values() if isinstance(v, Exchange)], ids=repr)
def test_every_exchange_goes_to_the_core_market_of_its_name_and_back(value):
    core = testing.to_core(value)
    assert core == repr(value)
    assert testing.from_core("Exchange", core) == value


@pytest.mark.parametrize(
    "value, core",
    [
        (Exchange.ZoomexLinear, '"zoomex_linear"'),
        (Environment.Testnet, '"testnet"'),
        (Environment.Demo, '"demo"'),
        (Environment.Mainnet, '"mainnet"'),
        (OrderSide.Sell, '"Sell"'),
        (OrderType.Market, '"Market"'),
        (OrderType.Limit, '"Limit"'),
        (OrderType.LimitMaker, '"LimitMaker"'),
        (OrderType.BlockTrade, '"BlockTrade"'),
        (OrderType.BlockTradeLimit, '"BlockTradeLimit"'),
        (TimeInForce.FOK, '"FOK"'),
        (TimeInForce.PostOnly, '"PostOnly"'),
        (Direction.Down, '"Down"'),
    ],
)
def test_enums_to_the_core(value, core):
    assert testing.to_core(value) == core


@pytest.mark.parametrize(
    "kind, core, value",
    [
        ("OrderType", '"Market"', OrderType.Market),
        ("OrderType", '{"StopMarket":{"trigger_direction":"Down","trigger_price":9.5}}', OrderType.Market),
        ("OrderType", '{"StopLimit":{"trigger_direction":"Up","trigger_price":1.5}}', OrderType.Limit),
        # A venue lists maker-only and block-trade orders among the open ones.
        ("OrderType", '"LimitMaker"', OrderType.LimitMaker),
        ("OrderType", '"BlockTrade"', OrderType.BlockTrade),
        ("OrderType", '"BlockTradeLimit"', OrderType.BlockTradeLimit),
        ("TimeInForce", '"IOC"', TimeInForce.IOC),
        ("OrderStatus", '"Rejected"', OrderStatus.Rejected),
        ("OrderStatus", '"CancelRejected"', OrderStatus.CancelRejected),
        ("OrderStatus", '"Untriggered"', OrderStatus.Untriggered),
        ("OrderStatus", '"Updated"', OrderStatus.Updated),
        ("Interval", '"OneMinute"', Interval.OneMinute),
        ("Interval", '"OneMonth"', Interval.OneMonth),
    ],
)
def test_enums_from_the_core(kind, core, value):
    assert testing.from_core(kind, core) == value


@pytest.mark.parametrize(
    "kind, core, message",
    [
        ("Exchange", '"bybit_option"', "The exchange bybit_option has no counterpart in kestrelia.models"),
        ("Exchange", '"paradigm_future_spread_dashboard"', "The exchange paradigm_future_spread_dashboard has no"),
        ("Exchange", '"gmex_spot"', "The exchange gmex_spot has no"),
        ("TimeInForce", '"UNKNOWN"', "The time in force UNKNOWN has no"),
        ("OrderStatus", '"UselessStatus"', "The order status UselessStatus has no"),
        ("Interval", '"Tick"', "The interval Tick has no"),
    ],
)
def test_core_values_without_a_python_name_raise(kind, core, message):
    with pytest.raises(Exception) as error:
        testing.from_core(kind, core)
    assert type(error.value) is Exception
    assert str(error.value).startswith(message)


# ---- records from the core -----------------------------------------------------------------------------------


def test_order_update_from_the_core():
    update = core_update(order_type={"StopLimit": {"trigger_direction": "Down", "trigger_price": 99.0}}, status="Rejected")
    assert isinstance(update, OrderUpdate)
    assert update.order_type == OrderType.Limit
    assert update.status == OrderStatus.Rejected and int(update.status) == 5
    assert update.exchange == Exchange.ZoomexLinear and int(update.exchange) == 15
    assert update.order_time == datetime(2024, 1, 1, 0, 0, 0, 123456, tzinfo=UTC)
    assert repr(update) == (
        '{"symbol":{"base":"BTC","quote":"USDT"},"orderType":"limit","side":"sell","timeInForce":"post_only",'
        '"exchangeOrderId":"ex-1","orderTime":"2024-01-01T00:00:00.123456789Z","updatedTime":"2024-01-01T00:00:01Z",'
        '"size":2.0,"filledSize":0.5,"remainSize":1.5,"price":100.25,"clientOrderId":"cl-1","status":"rejected",'
        '"exchange":"zoomex_linear","isReduceOnly":true,"isHedgeMode":false}'
    )


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"exchange": "bybit_copy_trade"}, "The exchange bybit_copy_trade has no"),
        ({"time_in_force": "UNKNOWN"}, "The time in force UNKNOWN has no"),
        ({"status": "UselessStatus"}, "The order status UselessStatus has no"),
    ],
)
def test_order_update_with_a_core_value_python_cannot_name(changes, message):
    with pytest.raises(Exception, match=f"^{message}"):
        core_update(**changes)


def test_order_response_from_the_core_drops_the_raw_reply():
    response = testing.from_core(
        "OrderResponse",
        '{"exchange":"bybit_linear","exchange_order_id":"123","client_order_id":"t-1","orig":{"retCode":0}}',
    )
    assert isinstance(response, OrderResponse)
    assert repr(response) == '{"exchange":"bybit_linear","exchangeOrderId":"123","clientOrderId":"t-1"}'
    with pytest.raises(Exception, match="^The exchange okx_option has no"):
        testing.from_core(
            "OrderResponse", '{"exchange":"okx_option","exchange_order_id":"1","client_order_id":"2","orig":null}'
        )


def test_exchange_position_from_the_core():
    position = core_position()
    assert isinstance(position, ExchangePosition)
    assert repr(position) == (
        '{"symbol":{"base":"ETH","quote":"USDT"},"quantity":3.0,"value":6000.0,"entryPrice":2000.0,'
        '"cumulativeRealizedPnl":12.5,"unrealizedPnl":-4.0,"liquidationPrice":1500.0,"positionSide":"hedge_short",'
        '"margin":"isolated","initialMargin":600.0,"leverage":10.0,"exchange":"okx_linear"}'
    )
    bare = core_position(margin=None, cumulative_realized_pnl=None, position_side="Closed", updated_time=None)
    assert bare.margin is None and bare.cumulative_realized_pnl is None and bare.position_side == PositionSide.Closed
    assert core_position(margin="Cross").margin == PositionMargin.Cross
    with pytest.raises(Exception, match="^The exchange mexc_linear has no"):
        core_position(exchange="mexc_linear")


def test_balance_from_the_core():
    balance = testing.from_core(
        "UnifiedBalance",
        '{"exchange":"kucoin_spot","coin":"USDT","wallet_balance":10.5,"available_balance":7.25,"margin_balance":3.0}',
    )
    assert repr(balance) == (
        '{"exchange":"kucoin_spot","coin":"USDT","walletBalance":10.5,"availableBalance":7.25,"initialMargin":null,'
        '"marginBalance":3.0,"maintenanceMargin":null}'
    )


def test_order_from_the_core():
    bare = core_order()
    assert isinstance(bare, Order)
    assert (bare.symbol, bare.time_in_force, bare.side, bare.order_type, bare.is_reduce_only) == (None,) * 5
    assert (bare.price, bare.quantity) == (0.0, 0.0)
    full = core_order(
        symbol="BTCUSDT",
        time_in_force="GTC",
        side="Buy",
        order_type={"StopMarket": {"trigger_direction": "Up", "trigger_price": 5.0}},
        price=101.5,
        quantity=0.25,
        is_reduce_only=False,
    )
    assert repr(full) == (
        '{"exchangeOrderId":"1","clientOrderId":"c","symbol":"BTCUSDT","timeInForce":"g_t_c","side":"buy",'
        '"orderType":"market","exchange":"gate_io_inverse","price":101.5,"quantity":0.25,"isReduceOnly":false}'
    )
    with pytest.raises(Exception, match="^The time in force UNKNOWN has no"):
        core_order(time_in_force="UNKNOWN")
    assert core_order(order_type="BlockTradeLimit").order_type == OrderType.BlockTradeLimit


# ---- to and from the library ---------------------------------------------------------------------------------


def test_symbol_through_the_core_pair():
    back = testing.symbol_through_core(Symbol("btc", "Üsdt"))
    assert (back.base, back.quote) == ("btc", "Üsdt")


def test_order_params_to_the_library():
    params = OrderParams(OrderSide.Sell, 2, Symbol("BTC", "USDT"), limit=100, stop=StopParams(99.5, Direction.Down))
    params.market_price = 101.0
    assert json.loads(testing.order_params_to_library(params)) == {
        "side": "Sell",
        "quantity": 2.0,
        "limit": 100.0,
        "stop": {"trigger_price": 99.5, "trigger_direction": "Down"},
        "reduce": False,
        "symbol": "BTC/USDT",
        "market_price": 101.0,
    }
    market = OrderParams(OrderSide.Buy, 1.0, Symbol("ETH", "USDT"), reduce=True)
    assert json.loads(testing.order_params_to_library(market))["stop"] is None


def test_active_orders_from_the_library():
    gc.collect()  # the two classes are in no module: a collection must not free them
    orders = testing.from_library(
        "ActiveOrders",
        '{"params":{"quantity":0.5,"take_profit":105.0,"stop_loss":null,"side":"Sell"},"client_order_id":"t-1"}',
    )
    assert isinstance(orders, list) and len(orders) == 1
    assert type(orders[0]).__name__ == "ActiveOrder" and type(orders[0].params).__name__ == "ActiveOrderParams"
    assert repr(orders[0]) == (
        '{"params":{"quantity":0.5,"takeProfit":105.0,"stopLoss":null,"side":"sell"},"clientOrderId":"t-1"}'
    )


def test_trade_from_the_library():
    trade = testing.from_library(
        "Trade",
        '{"quantity":2.0,"side":"Sell","entry_price":100.0,"entry_time":"2024-01-01T00:00:00.5Z","trade_type":"Close"}',
    )
    assert isinstance(trade, OpenedTrade)
    assert repr(trade) == '{"quantity":"2","side":"sell","entryPrice":"100","entryTime":"1704067200500000000"}'


def test_position_from_the_library():
    position = testing.from_library(
        "Position", '{"long":{"quantity":1.0,"avg_price":100.0},"short":{"quantity":0.5,"avg_price":90.0}}'
    )
    assert repr(position) == '{"long":{"quantity":1.0,"avgPrice":100.0},"short":{"quantity":0.5,"avgPrice":90.0}}'


def test_market_update_from_the_library():
    equity, available = testing.from_library(
        "MarketUpdate",
        '[{"value":1.5,"timestamp":"1970-01-01T00:00:01Z"},{"value":0.25,"timestamp":"1969-12-31T23:59:59.5Z"}]',
    )
    assert repr(equity) == '{"value":"1.5","timestamp":"1000000000"}'
    assert repr(available) == '{"value":"0.25","timestamp":"-500000000"}'
    assert available.timestamp == datetime(1969, 12, 31, 23, 59, 59, 500000, tzinfo=UTC)
