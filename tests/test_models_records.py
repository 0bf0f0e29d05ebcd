"""The record classes of kestrelia.models: attributes, copies, constructors and their argument errors, JSON texts."""
import math
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

import pytest

import kestrelia
from kestrelia import models
from kestrelia.models import (
    Balance,
    Candle,
    CopyTradeUpdate,
    Direction,
    Environment,
    Exchange,
    ExchangeConfig,
    ExchangePosition,
    FloatWithTime,
    Interval,
    Level,
    LocalOrderBookUpdate,
    OpenedTrade,
    Order,
    OrderBookSubscriptionParams,
    OrderParams,
    OrderResponse,
    OrderSide,
    OrderSize,
    OrderSizeUnit,
    OrderType,
    OrderUpdate,
    Position,
    PositionData,
    StopParams,
    Symbol,
    TimeInForce,
    Trade,
)

testing = kestrelia._testing
UTC = timezone.utc
NEW_YEAR = datetime(2024, 1, 1, tzinfo=UTC)

REGISTERED = [
    "Exchange", "Environment", "OrderSide", "OrderType", "OrderStatus", "TimeInForce", "PositionSide",
    "PositionMargin", "Interval", "Direction", "RuntimeMode", "OrderSizeUnit", "ExchangeConfig",
    "OrderBookSubscriptionParams", "Symbol", "Candle", "Trade", "OrderResponse", "OrderUpdate", "Position",
    "PositionData", "ExchangePosition", "Balance", "Order", "Level", "LocalOrderBookUpdate", "OrderSize",
    "RuntimeConfig", "StopParams", "OrderParams", "OpenedTrade", "FloatWithTime", "CopyTradeUpdate",
]  # fmt: skip

WITHOUT_CONSTRUCTOR = [
    Candle, Trade, OrderResponse, OrderUpdate, Position, PositionData, ExchangePosition, Balance, Order, Level,
    LocalOrderBookUpdate, FloatWithTime, CopyTradeUpdate, testing.ActiveOrder, testing.ActiveOrderParams,
]  # fmt: skip


def active_order(quantity=0.5, take_profit=105.0, stop_loss=None, side=OrderSide.Buy, client_order_id="t-1"):
    order = testing.new_instance(testing.ActiveOrder)
    params = order.params
    params.quantity, params.take_profit, params.stop_loss, params.side = quantity, take_profit, stop_loss, side
    order.params = params
    order.client_order_id = client_order_id
    return order


def candle(**changes):
    c = testing.new_instance(Candle)
    c.start_time, c.end_time = NEW_YEAR, NEW_YEAR + timedelta(minutes=1)
    c.open, c.high, c.low, c.close, c.volume = 100.0, 101.5, 99.0, 100.5, 12.25
    c.trade_count, c.is_closed, c.symbol = 42, True, Symbol("BTC", "USDT")
    c.exchange, c.interval = Exchange.BybitLinear, Interval.OneMinute
    for name, value in changes.items():
        setattr(c, name, value)
    return c


# ---- the submodule -------------------------------------------------------------------------------------------


def test_the_submodule_offers_the_33_classes_in_order():
    names = [name for name in vars(models) if not name.startswith("__")]
    assert names == REGISTERED
    assert not hasattr(models, "ActiveOrder") and not hasattr(models, "ActiveOrderParams")


# ---- behaviour every record shares ---------------------------------------------------------------------------


@pytest.mark.parametrize("cls", WITHOUT_CONSTRUCTOR, ids=lambda cls: cls.__name__)
def test_classes_without_a_constructor(cls):
    with pytest.raises(TypeError, match="^No constructor defined$"):
        cls()
    with pytest.raises(TypeError, match="^No constructor defined$"):
        cls(1, x=2)


def test_records_are_closed_final_and_compared_by_identity():
    symbol = Symbol("BTC", "USDT")
    with pytest.raises(AttributeError):
        symbol.extra = 1
    assert not hasattr(symbol, "__dict__")
    with pytest.raises(TypeError):
        type("MySymbol", (Symbol,), {})
    other = Symbol("BTC", "USDT")
    assert symbol != other and repr(symbol) == repr(other)
    assert symbol == symbol
    with pytest.raises(TypeError):
        symbol < other  # noqa: B015
    assert hash(symbol) != hash(other)
    assert Symbol.__doc__ is None and type(symbol).__name__ == "Symbol"


def test_deleting_an_attribute_is_refused():
    symbol = Symbol("BTC", "USDT")
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del symbol.base
    assert symbol.base == "BTC"


def test_attribute_docs():
    assert Candle.open.__doc__ == "The opening price of the candle."
    assert Symbol.base.__doc__ == ""
    assert Order.time_in_force.__doc__.startswith("Time in force of the order.\n\nSee reference: https://")
    assert LocalOrderBookUpdate.depth.__doc__ == (
        "The depth level of the current local order book update.\n"
        "This is the number of bids and asks that are included in the update."
    )
    assert OrderParams.market_price.__doc__.splitlines() == [
        "This is only useful for backtest / paper trade where it allows the users",
        "to override the current market price.",
        "",
        "NOTE: Use with care because if this price is an obsurd value then it can",
        "      affect the performance to be very drifted from the actual expectation.",
    ]


def test_nested_records_and_enums_are_copies():
    order = active_order()
    params = order.params
    params.quantity = 9.0
    assert order.params.quantity == 0.5
    order.params = params
    params.quantity = 7.0
    assert order.params.quantity == 9.0
    first, second = order.params.side, order.params.side
    assert first == second == OrderSide.Buy and first is not second and first is not OrderSide.Buy


def test_float_fields_take_numbers():
    params = testing.new_instance(testing.ActiveOrderParams)
    params.quantity = 3
    assert params.quantity == 3.0 and isinstance(params.quantity, float)
    params.quantity = True
    assert params.quantity == 1.0
    params.quantity = float("nan")
    assert math.isnan(params.quantity)
    with pytest.raises(TypeError):
        params.quantity = "1.0"
    with pytest.raises(TypeError):
        params.quantity = None
    assert math.isnan(params.quantity)


def test_optional_float_prints_null_only_when_absent():
    order = active_order(take_profit=None, stop_loss=0)
    assert '"takeProfit":null,"stopLoss":0.0' in repr(order)
    order = active_order(quantity=float("nan"))
    assert '"quantity":null' in repr(order)


def test_flags_take_only_booleans():
    c = candle()
    with pytest.raises(TypeError):
        c.is_closed = 1
    c.is_closed = False
    assert c.is_closed is False


def test_enum_and_record_fields_name_the_expected_class():
    params = testing.new_instance(testing.ActiveOrderParams)
    with pytest.raises(TypeError, match=r"^'int' object cannot be converted to 'OrderSide'$"):
        params.side = 1
    with pytest.raises(TypeError, match=r"^'OrderType' object cannot be converted to 'OrderSide'$"):
        params.side = OrderType.Market
    with pytest.raises(TypeError, match=r"^'str' object cannot be converted to 'Symbol'$"):
        candle().symbol = "BTC/USDT"
    assert params.side == OrderSide.Buy


def test_a_conversion_that_reenters_the_record_fails_without_changing_it():
    params = testing.new_instance(testing.ActiveOrderParams)
    params.quantity = 2.0

    class Sneaky:
        def __float__(self):
            return params.quantity + 1

    with pytest.raises(RuntimeError):
        params.quantity = Sneaky()
    assert params.quantity == 2.0

    class Writer:
        def __float__(self):
            params.take_profit = 1.0
            return 5.0

    with pytest.raises(RuntimeError):
        params.quantity = Writer()
    assert params.quantity == 2.0 and params.take_profit is None


def test_json_text_of_strings_and_floats():
    symbol = Symbol('q"\\\n\t\x01é', "USDT")
    assert repr(symbol) == '{"base":"q\\"\\\\\\n\\t\\u0001é","quote":"USDT"}'
    assert str(symbol) == repr(symbol)
    level = testing.new_instance(Level)
    cases = [
        (1.0, "1.0"), (0.5, "0.5"), (100.0, "100.0"), (0.00001, "0.00001"), (123.456, "123.456"), (1e16, "1e16"),
        (2.5e17, "2.5e17"), (1e-6, "1e-6"), (1.5e-7, "1.5e-7"), (-0.0, "-0.0"), (0.0, "0.0"),
        (float("inf"), "null"), (float("-inf"), "null"), (float("nan"), "null"),
    ]  # fmt: skip
    for value, text in cases:
        level.price = value
        assert repr(level) == f'{{"price":{text},"quantity":0.0}}', value


# ---- ActiveOrder, ExchangeConfig, OrderBookSubscriptionParams, Symbol ----------------------------------------


def test_active_order_prints_its_params_while_the_params_alone_do_not():
    order = active_order()
    assert repr(order) == (
        '{"params":{"quantity":0.5,"takeProfit":105.0,"stopLoss":null,"side":"buy"},"clientOrderId":"t-1"}'
    )
    assert repr(order.params).startswith("<") and "ActiveOrderParams object at" in repr(order.params)


def test_exchange_config():
    config = ExchangeConfig(Exchange.BybitLinear, environment=Environment.Demo)
    assert repr(config) == '{"exchange":"bybit_linear","environment":"demo"}'
    with pytest.raises(TypeError, match=r"^argument 'exchange': 'str' object cannot be converted to 'Exchange'$"):
        ExchangeConfig("bybit_linear", Environment.Demo)


def test_order_book_subscription_params():
    assert repr(OrderBookSubscriptionParams(10)) == '{"depth":10,"speed":null,"extraParams":null}'
    params = OrderBookSubscriptionParams(5, 100, {"b": "2", "a": "1"})
    assert repr(params) == '{"depth":5,"speed":100,"extraParams":{"a":"1","b":"2"}}'
    extra = params.extra_params
    extra["c"] = "3"
    assert params.extra_params == {"a": "1", "b": "2"} and params.extra_params is not params.extra_params
    params.extra_params = None
    assert params.extra_params is None


def test_argument_errors_name_the_parameter_and_keep_the_cause():
    with pytest.raises(OverflowError) as negative:
        OrderBookSubscriptionParams(-1)
    assert "argument" not in str(negative.value)
    with pytest.raises(TypeError, match=r"^argument 'depth': ") as fractional:
        OrderBookSubscriptionParams(1.5)
    assert isinstance(fractional.value.__cause__, TypeError)
    assert str(fractional.value) == f"argument 'depth': {fractional.value.__cause__}"
    with pytest.raises(TypeError, match=r"^argument 'extra_params': "):
        OrderBookSubscriptionParams(5, extra_params={"a": 1})
    with pytest.raises(TypeError, match=r"^argument 'quote': 'int' object cannot be converted to 'str'$"):
        Symbol("BTC", 1)


@pytest.mark.parametrize(
    "call",
    [
        lambda: Symbol("BTC"),
        lambda: Symbol("BTC", "USDT", "x"),
        lambda: Symbol("BTC", "USDT", side="x"),
        lambda: Symbol("BTC", base="ETH"),
        lambda: OrderBookSubscriptionParams(),
    ],
)
def test_argument_count_errors(call):
    with pytest.raises(TypeError):
        call()


def test_symbol_text():
    assert repr(Symbol(base="BTC", quote="USDT")) == '{"base":"BTC","quote":"USDT"}'
    lossy = Symbol("a\ud800b", "USDT")
    assert lossy.base == "a\ufffdb"
    with pytest.raises(UnicodeEncodeError):
        lossy.base = "x\udfffy"
    assert lossy.base == "a\ufffdb"
    lossy.base = "ETH"
    assert lossy.base == "ETH"


# ---- market data ---------------------------------------------------------------------------------------------


def test_candle():
    c = candle()
    assert repr(c) == (
        '{"startTime":"2024-01-01T00:00:00Z","endTime":"2024-01-01T00:01:00Z","open":100.0,"high":101.5,'
        '"low":99.0,"close":100.5,"volume":12.25,"tradeCount":42,"isClosed":true,'
        '"symbol":{"base":"BTC","quote":"USDT"},"exchange":"bybit_linear","interval":"1m"}'
    )
    c.trade_count = None
    assert c.trade_count is None and '"tradeCount":null' in repr(c)
    c.trade_count = 7
    with pytest.raises(OverflowError):
        c.trade_count = -1
    assert c.trade_count == 7
    symbol = c.symbol
    symbol.base = "ETH"
    assert c.symbol.base == "BTC"


NAIVE = r"^Not an aware datetime: one without a time zone names no instant; give it one, such as " \
        r"tzinfo=datetime\.timezone\.utc$"


@pytest.mark.parametrize("given, instant", [
    (datetime(2024, 1, 1, 1, tzinfo=timezone(timedelta(hours=1))), "2024-01-01T00:00:00Z"),
    (datetime(2024, 1, 1, tzinfo=ZoneInfo("UTC")), "2024-01-01T00:00:00Z"),
    # Winter and summer time, and the hour summer time ends, whose fold tells its two readings apart.
    (datetime(2024, 1, 1, 1, tzinfo=ZoneInfo("Europe/Berlin")), "2024-01-01T00:00:00Z"),
    (datetime(2024, 7, 1, 2, 0, 0, 250000, tzinfo=ZoneInfo("Europe/Berlin")), "2024-07-01T00:00:00.250Z"),
    (datetime(2024, 10, 27, 2, 30, tzinfo=ZoneInfo("Europe/Berlin")), "2024-10-27T00:30:00Z"),
    (datetime(2024, 10, 27, 2, 30, fold=1, tzinfo=ZoneInfo("Europe/Berlin")), "2024-10-27T01:30:00Z"),
    (datetime(1, 1, 1, 0, 30, tzinfo=timezone(timedelta(minutes=-30))), "0001-01-01T01:00:00Z"),
    (datetime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=timezone(timedelta(microseconds=-1))),
     "1970-01-01T00:00:00Z"),
])
def test_an_aware_datetime_is_the_instant_it_names(given: datetime, instant: str):
    c = candle()
    c.start_time = given
    assert f'"startTime":"{instant}"' in repr(c)
    assert c.start_time == given.astimezone(UTC) and c.start_time.tzinfo == UTC


def test_timestamps_are_utc_datetimes():
    c = candle()
    assert c.start_time == NEW_YEAR and c.start_time.tzinfo == UTC
    with pytest.raises(TypeError, match=NAIVE):
        c.start_time = datetime(2024, 1, 1)
    assert c.start_time == NEW_YEAR
    with pytest.raises(TypeError):
        c.start_time = "2024-01-01T00:00:00Z"
    c.start_time = datetime(2024, 3, 1, 12, tzinfo=timezone(timedelta(0)))
    c.end_time = datetime(2024, 3, 1, 12, 0, 0, 250000, tzinfo=UTC)
    text = repr(c)
    assert '"startTime":"2024-03-01T12:00:00Z"' in text and '"endTime":"2024-03-01T12:00:00.250Z"' in text
    c.end_time = datetime(2024, 3, 1, 12, 0, 0, 1, tzinfo=UTC)
    assert '"endTime":"2024-03-01T12:00:00.000001Z"' in repr(c)
    for moment in (datetime(1, 1, 1, tzinfo=UTC), datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=UTC)):
        c.start_time = moment
        assert c.start_time == moment
    assert '"startTime":"9999-12-31T23:59:59.999999Z"' in repr(c)


def test_trade_writes_its_timestamp_as_nanoseconds():
    trade = testing.new_instance(Trade)
    trade.id, trade.price, trade.quantity, trade.symbol = "1", 100.0, 2.0, Symbol("BTC", "USDT")
    trade.timestamp = NEW_YEAR
    assert repr(trade) == (
        '{"id":"1","price":100.0,"quantity":2.0,"side":"buy","orderType":null,'
        '"symbol":{"base":"BTC","quote":"USDT"},"exchange":"binance_spot","timestamp":"1704067200000000000"}'
    )
    assert '"startTime":"2024-01-01T00:00:00Z"' in repr(candle(start_time=NEW_YEAR))


@pytest.mark.parametrize(
    "moment, text",
    [
        (datetime(1970, 1, 1, tzinfo=UTC), "0"),
        (datetime(1970, 1, 1, 0, 0, 1, tzinfo=UTC), "1000000000"),
        (datetime(1969, 12, 31, 23, 59, 59, 500000, tzinfo=UTC), "-500000000"),
        (datetime(1677, 9, 21, 0, 12, 43, 145225, tzinfo=UTC), "-9223372036854775000"),
        (datetime(2262, 4, 11, 23, 47, 16, 854775, tzinfo=UTC), "9223372036854775000"),
    ],
)
def test_nanosecond_texts(moment, text):
    update = testing.new_instance(FloatWithTime)
    update.timestamp = moment
    assert repr(update) == f'{{"value":"0","timestamp":"{text}"}}'


@pytest.mark.parametrize(
    "moment",
    [datetime(1, 1, 1, tzinfo=UTC), datetime(1677, 9, 21, tzinfo=UTC), datetime(2262, 4, 12, tzinfo=UTC)],
)
def test_a_time_without_a_nanosecond_count_fails_to_print_and_stays(moment):
    trade = testing.new_instance(Trade)
    trade.timestamp = moment
    with pytest.raises(Exception, match="^Failed to serialize Trade into JSON: ") as error:
        repr(trade)
    assert type(error.value) is Exception
    assert trade.timestamp == moment


# ---- orders and positions ------------------------------------------------------------------------------------


def test_order_response():
    response = testing.new_instance(OrderResponse)
    response.exchange, response.exchange_order_id, response.client_order_id = Exchange.BybitLinear, "123", "t-1"
    assert repr(response) == '{"exchange":"bybit_linear","exchangeOrderId":"123","clientOrderId":"t-1"}'


def test_position():
    position = testing.new_instance(Position)
    side = position.long
    side.quantity, side.avg_price = 1.0, 100.0
    position.long = side
    assert repr(position) == '{"long":{"quantity":1.0,"avgPrice":100.0},"short":{"quantity":0.0,"avgPrice":0.0}}'
    position.long.quantity = 5.0
    assert position.long.quantity == 1.0
    with pytest.raises(TypeError, match=r"^'Level' object cannot be converted to 'PositionData'$"):
        position.short = testing.new_instance(Level)


def test_exchange_position_without_margin_or_realised_profit():
    position = testing.new_instance(ExchangePosition)
    assert position.margin is None and position.cumulative_realized_pnl is None
    text = repr(position)
    assert '"cumulativeRealizedPnl":null' in text and '"margin":null' in text


# ---- account and order book ----------------------------------------------------------------------------------


def test_balance():
    balance = testing.new_instance(Balance)
    text = repr(balance)
    assert '"initialMargin":null,"marginBalance":null,"maintenanceMargin":null' in text
    with pytest.raises(TypeError):
        balance.wallet_balance = None


def test_order():
    order = testing.new_instance(Order)
    assert (order.time_in_force, order.side, order.order_type) == (None, None, None)
    assert '"timeInForce":null,"side":null,"orderType":null' in repr(order)
    order.side = OrderSide.Sell
    order.side = None
    assert order.side is None
    order.time_in_force = TimeInForce.IOC
    assert '"timeInForce":"i_o_c"' in repr(order)
    with pytest.raises(TypeError):
        order.price = None
    with pytest.raises(TypeError):
        order.is_reduce_only = 0
    order.is_reduce_only = True


def test_local_order_book_update():
    book = testing.new_instance(LocalOrderBookUpdate)
    assert '"bids":[]' in repr(book)
    first, second = testing.new_instance(Level), testing.new_instance(Level)
    first.price, first.quantity, second.price, second.quantity = 100.0, 1.0, 99.5, 2.0
    book.bids = (first, second)
    assert '"bids":[{"price":100.0,"quantity":1.0},{"price":99.5,"quantity":2.0}],' in repr(book)
    book.bids[0].price = 1.0
    first.price = 1.0
    assert book.bids[0].price == 100.0
    assert isinstance(book.bids, list) and book.bids is not book.bids
    with pytest.raises(TypeError):
        book.asks = "levels"
    with pytest.raises(TypeError, match=r"'Symbol' object cannot be converted to 'Level'"):
        book.asks = [first, Symbol("a", "b")]
    assert book.asks == []


def test_order_size():
    size = OrderSize(OrderSizeUnit.Quote, 1.0)
    assert repr(size) == '{"unit":"quote","value":1.0}'
    with pytest.raises(TypeError, match=r"^argument 'value': "):
        OrderSize(OrderSizeUnit.Quote, 1)
    size.value = 1
    assert size.value == 1.0 and isinstance(size.value, float)


# ---- strategy parameters -------------------------------------------------------------------------------------


def test_order_params_defaults():
    params = OrderParams(OrderSide.Buy, 1, Symbol("BTC", "USDT"))
    assert (params.quantity, params.limit, params.stop, params.reduce, params.market_price) == (1.0, None, None, False, None)
    assert repr(params) == (
        '{"side":"buy","quantity":1.0,"limit":null,"stop":null,"reduce":false,'
        '"symbol":{"base":"BTC","quote":"USDT"},"marketPrice":null}'
    )
    assert OrderParams(OrderSide.Buy, 1.0, Symbol("a", "b"), reduce=None).reduce is False
    with pytest.raises(TypeError, match=r"^argument 'reduce': "):
        OrderParams(OrderSide.Buy, 1.0, Symbol("a", "b"), reduce=1)
    with pytest.raises(TypeError, match=r"^argument 'symbol': 'tuple' object cannot be converted to 'Symbol'$"):
        OrderParams(OrderSide.Buy, 1.0, ("a", "b"))


def test_order_params_hold_their_stop_by_value():
    stop = StopParams(101, Direction.Down)
    assert stop.trigger_price == 101.0
    params = OrderParams(OrderSide.Sell, 2.0, Symbol("BTC", "USDT"), limit=100, stop=stop, reduce=True)
    assert '"limit":100.0,"stop":{"triggerPrice":101.0,"triggerDirection":"down"},"reduce":true' in repr(params)
    assert "StopParams object at" in repr(stop)
    stop.trigger_price = 5.0
    params.stop.trigger_price = 6.0
    assert params.stop.trigger_price == 101.0
    params.stop = StopParams(7.5, Direction.Up)
    assert params.stop.trigger_price == 7.5
    params.stop = None
    assert params.stop is None and '"stop":null' in repr(params)


def test_opened_trade_writes_numbers_as_texts():
    trade = OpenedTrade(2, OrderSide.Sell, 100, NEW_YEAR)
    assert repr(trade) == '{"quantity":"2","side":"sell","entryPrice":"100","entryTime":"1704067200000000000"}'
    trade.entry_price = 0.5
    assert '"entryPrice":"0.5"' in repr(trade)
    with pytest.raises(TypeError, match=r"^argument 'entry_time': " + NAIVE[1:]):
        OpenedTrade(2, OrderSide.Sell, 100, datetime(2024, 1, 1))


@pytest.mark.parametrize(
    "value, text",
    [
        (2.0, "2"), (0.1, "0.1"), (-3.25, "-3.25"), (1e21, "1000000000000000000000"), (1.5e-7, "0.00000015"),
        (-0.0, "-0"), (float("nan"), "NaN"), (float("inf"), "inf"), (float("-inf"), "-inf"),
    ],
)  # fmt: skip
def test_float_texts(value, text):
    update = testing.new_instance(FloatWithTime)
    update.value = value
    assert repr(update) == f'{{"value":"{text}","timestamp":"0"}}'


def test_float_with_time():
    update = testing.new_instance(FloatWithTime)
    update.value, update.timestamp = 1.5, datetime(1970, 1, 1, 0, 0, 1, tzinfo=UTC)
    assert repr(update) == '{"value":"1.5","timestamp":"1000000000"}'


# ---- copy-trade updates --------------------------------------------------------------------------------------


def float_with_time(value):
    update = testing.new_instance(FloatWithTime)
    update.value, update.timestamp = value, NEW_YEAR
    return update


def test_copy_trade_update():
    update = testing.new_instance(CopyTradeUpdate)
    update.user_id, update.copy_trade_id = "u-1", "c-1"
    update.trade_update = OpenedTrade(1, OrderSide.Buy, 10, NEW_YEAR)
    assert repr(update) == (
        '{"userId":"u-1","copyTradeId":"c-1","tradeUpdate":{"quantity":"1","side":"buy","entryPrice":"10",'
        '"entryTime":"1704067200000000000"},"marketUpdate":null}'
    )
    update.trade_update = None
    update.market_update = (float_with_time(100.0), float_with_time(40.0))
    assert repr(update) == (
        '{"userId":"u-1","copyTradeId":"c-1","tradeUpdate":null,"marketUpdate":[{"value":"100",'
        '"timestamp":"1704067200000000000"},{"value":"40","timestamp":"1704067200000000000"}]}'
    )
    first, second = update.market_update, update.market_update
    assert isinstance(first, tuple) and first is not second and first[0] is not second[0]
    assert (first[0].value, first[1].value) == (100.0, 40.0)


def test_copy_trade_update_refusals_keep_the_old_value():
    update = testing.new_instance(CopyTradeUpdate)
    update.market_update = (float_with_time(1.0), float_with_time(2.0))
    with pytest.raises(ValueError):
        update.market_update = (float_with_time(3.0),) * 3
    with pytest.raises(TypeError):
        update.market_update = [float_with_time(3.0), float_with_time(4.0)]
    with pytest.raises(TypeError):
        update.market_update = (float_with_time(3.0), 4.0)
    with pytest.raises(TypeError):
        update.trade_update = float_with_time(1.0)
    assert [item.value for item in update.market_update] == [1.0, 2.0]
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del update.user_id
