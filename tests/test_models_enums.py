"""The twelve enum classes of kestrelia.models: integers, JSON texts, equality, hashing and what they refuse."""
import re
import struct

import pytest

from kestrelia import models
from kestrelia.models import (
    Direction,
    Environment,
    Exchange,
    Interval,
    OrderSide,
    OrderSizeUnit,
    OrderStatus,
    OrderType,
    PositionMargin,
    PositionSide,
    RuntimeMode,
    TimeInForce,
)

ENUMS = [
    Exchange,
    Environment,
    OrderSide,
    OrderType,
    OrderStatus,
    TimeInForce,
    PositionSide,
    PositionMargin,
    Interval,
    Direction,
    RuntimeMode,
    OrderSizeUnit,
]


def values(cls):
    return [(name, value) for name, value in vars(cls).items() if isinstance(value, cls)]


def snake_case(name):
    return re.sub(r"(?<!^)([A-Z])", r"_\1", name).lower()


def siphash13_zero_keys(message: bytes) -> int:
    """Reference SipHash-1-3 with both keys zero."""
    mask = (1 << 64) - 1

    def rotl(x, b):
        return ((x << b) | (x >> (64 - b))) & mask

    v = [0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573]

    def sip_round():
        v[0] = (v[0] + v[1]) & mask
        v[1] = rotl(v[1], 13) ^ v[0]
        v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & mask
        v[3] = rotl(v[3], 16) ^ v[2]
        v[0] = (v[0] + v[3]) & mask
        v[3] = rotl(v[3], 21) ^ v[0]
        v[2] = (v[2] + v[1]) & mask
        v[1] = rotl(v[1], 17) ^ v[2]
        v[2] = rotl(v[2], 32)

    tail = len(message) % 8
    for i in range(0, len(message) - tail, 8):
        (m,) = struct.unpack("<Q", message[i : i + 8])
        v[3] ^= m
        sip_round()
        v[0] ^= m
    last = (len(message) & 0xFF) << 56
    for i, byte in enumerate(message[len(message) - tail :]):
        last |= byte << (8 * i)
    v[3] ^= last
    sip_round()
    v[0] ^= last
    v[2] ^= 0xFF
    for _ in range(3):
        sip_round()
    result = v[0] ^ v[1] ^ v[2] ^ v[3]
    return result - (1 << 64) if result >= 1 << 63 else result


def test_integers_follow_the_class_order_and_texts_follow_the_names():
    for cls in ENUMS:
        members = values(cls)
        assert [int(value) for _, value in members] == list(range(len(members))), cls.__name__
        if cls is not Interval:
            assert [repr(value) for _, value in members] == [f'"{snake_case(n)}"' for n, _ in members]


@pytest.mark.parametrize(
    "value, integer, text",
    [
        (Exchange.BinanceSpot, 0, "binance_spot"),
        (Exchange.BybitLinear, 4, "bybit_linear"),
        (Exchange.GateIoSpot, 12, "gate_io_spot"),
        (Exchange.ZoomexInverse, 16, "zoomex_inverse"),
        (Environment.Testnet, 0, "testnet"),
        (Environment.Mainnet, 2, "mainnet"),
        (OrderStatus.Rejected, 5, "rejected"),
        (OrderStatus.Untriggered, 7, "untriggered"),
        (OrderStatus.ReplaceRejected, 12, "replace_rejected"),
        (TimeInForce.GTC, 0, "g_t_c"),
        (TimeInForce.PostOnly, 3, "post_only"),
        (Interval.OneMinute, 0, "1m"),
        (Interval.TwelveHour, 9, "12h"),
        (Interval.OneWeek, 12, "1W"),
        (Interval.OneMonth, 13, "1M"),
        (RuntimeMode.LiveTestnet, 3, "live_testnet"),
        (OrderSizeUnit.Percentage, 2, "percentage"),
        (PositionSide.HedgeShort, 4, "hedge_short"),
    ],
)
def test_representative_values(value, integer, text):
    assert int(value) == integer
    assert repr(value) == f'"{text}"'
    assert str(value) == repr(value)


def test_the_counts_of_values():
    counts = {cls.__name__: len(values(cls)) for cls in ENUMS}
    assert counts == {
        "Exchange": 17,
        "Environment": 3,
        "OrderSide": 2,
        "OrderType": 5,
        "OrderStatus": 13,
        "TimeInForce": 4,
        "PositionSide": 5,
        "PositionMargin": 2,
        "Interval": 14,
        "Direction": 2,
        "RuntimeMode": 4,
        "OrderSizeUnit": 3,
    }


class Index:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


class BrokenIndex:
    def __index__(self):
        raise RuntimeError("no index today")


def test_equality_with_integers_and_same_class_values():
    assert OrderSide.Sell == 1
    assert 1 == OrderSide.Sell
    assert OrderSide.Sell == True  # noqa: E712  (a bool is an integer here)
    assert OrderSide.Sell == Index(1)
    assert Exchange.BybitLinear == 4 and Exchange.BybitLinear != 5
    assert Exchange.BybitLinear == Exchange.BybitLinear
    assert Exchange.BybitLinear != Exchange.BybitSpot
    assert not (Exchange.BybitLinear != 4)


@pytest.mark.parametrize("other", [0.0, "1m", OrderType.Market, 2**70, -(2**70), None, BrokenIndex(), [0]])
def test_equality_declines_everything_else(other):
    assert Interval.OneMinute != other
    assert not (Interval.OneMinute == other)


def test_values_of_two_classes_differ_although_their_integers_match():
    assert OrderSide.Buy != OrderType.Market
    assert int(OrderSide.Buy) == int(OrderType.Market)


def test_ordering_is_not_supported():
    with pytest.raises(TypeError):
        OrderSide.Buy < OrderSide.Sell  # noqa: B015
    with pytest.raises(TypeError):
        Interval.OneMinute >= 0  # noqa: B015


def test_only_interval_is_hashable():
    for cls in ENUMS:
        first = values(cls)[0][1]
        if cls is Interval:
            continue
        with pytest.raises(TypeError):
            hash(first)
        with pytest.raises(TypeError):
            {first}  # noqa: B018


def test_interval_hash_is_siphash13_of_the_integer_bytes():
    for _, value in values(Interval):
        assert hash(value) == siphash13_zero_keys(struct.pack("<Q", int(value)))


def test_interval_keys_a_dictionary_but_not_for_plain_integers():
    table = {Interval.OneMinute: "a", Interval.OneHour: "b"}
    assert table[models.Interval.OneMinute] == "a"
    assert 0 not in table
    assert hash(Interval.OneMinute) != hash(0)


def test_class_attributes_are_made_once():
    assert Exchange.BybitLinear is Exchange.BybitLinear


def test_truth_and_index():
    assert bool(OrderSide.Buy) is True
    with pytest.raises(TypeError):
        [1, 2][OrderSide.Sell]
    with pytest.raises(TypeError):
        float(OrderSide.Sell)


@pytest.mark.parametrize("cls", ENUMS, ids=lambda cls: cls.__name__)
def test_no_constructor_and_no_subclass(cls):
    with pytest.raises(TypeError, match="^No constructor defined$"):
        cls()
    with pytest.raises(TypeError, match="^No constructor defined$"):
        cls(0)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_values_are_immutable():
    value = OrderSide.Buy
    with pytest.raises(AttributeError):
        value.extra = 1
    assert value == 0
