"""RuntimeConfig: the constructor's checks and messages, the setters (unchecked but for the numeric settings), the
text form and the conversion into the library configuration."""
import json
import subprocess
import sys
import textwrap
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

import pytest

import kestrelia
from kestrelia.models import Exchange, RuntimeConfig, RuntimeMode

testing = kestrelia._testing
UTC = timezone.utc
START = datetime(2024, 1, 1, tzinfo=UTC)
END = datetime(2024, 2, 1, 12, 30, tzinfo=UTC)

FORM = " A candle topic reads candles-<interval>-BASE/QUOTE-<exchange>, as candles-1m-BTC/USDT-bybit."
INTERVALS = "1m, 3m, 5m, 15m, 30m, 1h, 2h, 4h, 6h, 12h, 1d, 3d, 1w, 1M"


def config(mode=RuntimeMode.Backtest, datasource_topics=(), candle_topics=("candles-1m-BTC/USDT-bybit",),
           active_order_interval=5, **kwargs):
    return RuntimeConfig(mode, Exchange.BybitLinear, list(datasource_topics), list(candle_topics), False,
                         active_order_interval, **kwargs)


def backtest(**kwargs):
    return config(start_time=START, end_time=END, data_count=100, **kwargs)


def to_library(cfg):
    converted = testing.runtime_config_to_library(cfg)
    converted["params"] = json.loads(converted["params"])
    return converted


def test_defaults_and_normalised_topics():
    cfg = config(datasource_topics=["a|b|c"], candle_topics=["candles-1m-BTC/USDT-bybit", "CANDLES-1m-ETH/USDT-okx"])
    assert cfg.datasource_topics == ["a|b|c|Normalized"]
    assert cfg.candle_topics == ["candles-1m-BTC/USDT-bybit|Normalized", "CANDLES-1m-ETH/USDT-okx|Normalized"]
    assert (cfg.api_key, cfg.api_secret, cfg.permutation_id, cfg.initial_capital) == (
        "none",
        "none",
        "default_permutation",
        10000.0,
    )
    assert (cfg.exchange_keys, cfg.start_time, cfg.end_time, cfg.data_count, cfg.secret_id, cfg.access_token) == (
        None,
    ) * 6
    assert cfg.mode == RuntimeMode.Backtest and cfg.exchange == Exchange.BybitLinear
    assert config(candle_topics=[]).candle_topics == []


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"mode": RuntimeMode.Paper}, "Invalid mode passed in. Runtime currently does not support Paper mode"),
        (
            {"candle_topics": ["trades-1m-BTC/USDT-bybit"]},
            'Irrelevant topic passed in for candle topic: trades-1m-BTC/USDT-bybit: its kind is "trades", not "candles".'
            + FORM,
        ),
        (
            {"candle_topics": ["candles-1m-BTCUSDT-bybit"]},
            "Invalid topic passed in for candle topic: candles-1m-BTCUSDT-bybit: its pair BTCUSDT is not BASE/QUOTE." + FORM,
        ),
        (
            {"candle_topics": ["candles-1m-BTC/USDT"]},
            "Invalid topic passed in for candle topic: candles-1m-BTC/USDT. Perhaps exchange was not specified?" + FORM,
        ),
        (
            {"candle_topics": ["candles-1m-BTC/USDT-bybit", "x-y"]},
            "Invalid topic passed in for candle topic: x-y. Perhaps exchange was not specified?" + FORM,
        ),
        ({"datasource_topics": ["a|b"]}, "Invalid topic passed in for datasource topic: a|b."),
        ({"api_key": "k"}, "Api key passed in without Api secret or vice versa!"),
        ({"api_secret": "s"}, "Api key passed in without Api secret or vice versa!"),
        # The first failing step decides: the mode before the topics, the topics before the keys.
        (
            {"mode": RuntimeMode.Paper, "datasource_topics": ["a"], "api_key": "k"},
            "Invalid mode passed in. Runtime currently does not support Paper mode",
        ),
        (
            {"datasource_topics": ["a"], "candle_topics": ["x-1m-A/B-c"]},
            'Irrelevant topic passed in for candle topic: x-1m-A/B-c: its kind is "x", not "candles".' + FORM,
        ),
        ({"datasource_topics": ["a"], "api_key": "k"}, "Invalid topic passed in for datasource topic: a."),
        # A topic given twice is refused where it is given: its second copy failed the run at start before, with
        # "Could not retrieve topic from data_map".
        (
            {"candle_topics": ["candles-1m-BTC/USDT-bybit", "candles-5m-BTC/USDT-bybit", "candles-1m-BTC/USDT-bybit"]},
            '`candle_topics` lists "candles-1m-BTC/USDT-bybit" twice: give each topic once',
        ),
        (
            {"datasource_topics": ["funding|BTCUSDT|bybit", "funding|BTCUSDT|bybit"]},
            '`datasource_topics` lists "funding|BTCUSDT|bybit" twice: give each topic once',
        ),
        (
            {"candle_topics": ["candles-1m-BTC/USDT-bybit|x|y"], "datasource_topics": ["candles-1m-BTC/USDT-bybit|x|y"]},
            '`datasource_topics` lists "candles-1m-BTC/USDT-bybit|x|y", which `candle_topics` lists too: give each '
            "topic once",
        ),
    ],
)
def test_constructor_refusals(kwargs, message):
    with pytest.raises(Exception) as error:
        config(**kwargs)
    assert type(error.value) is Exception
    assert str(error.value) == message


def test_key_and_secret_given_together():
    cfg = config(api_key="k", api_secret="s", permutation_id="p-1", exchange_keys="keys.json", secret_id="sec")
    assert (cfg.api_key, cfg.api_secret, cfg.permutation_id, cfg.exchange_keys, cfg.secret_id) == (
        "k",
        "s",
        "p-1",
        "keys.json",
        "sec",
    )


def test_argument_types():
    with pytest.raises(TypeError, match=r"^argument 'mode': 'Exchange' object cannot be converted to 'RuntimeMode'$"):
        RuntimeConfig(Exchange.BybitLinear, Exchange.BybitLinear, [], [], False, 1)
    with pytest.raises(TypeError, match=r"^argument 'datasource_topics': "):
        RuntimeConfig(RuntimeMode.Backtest, Exchange.BybitLinear, "a|b|c", [], False, 1)
    with pytest.raises(TypeError, match=r"^argument 'candle_topics': "):
        RuntimeConfig(RuntimeMode.Backtest, Exchange.BybitLinear, [], [1], False, 1)
    with pytest.raises(TypeError, match=r"^argument 'hedge_mode': "):
        RuntimeConfig(RuntimeMode.Backtest, Exchange.BybitLinear, [], [], 0, 1)
    with pytest.raises(TypeError, match=r"^argument 'initial_capital': "):
        config(initial_capital=10000)
    for name in ("start_time", "end_time"):
        with pytest.raises(TypeError, match=rf"^argument '{name}': Not an aware datetime: one without a time zone "
                                            r"names no instant; give it one, such as tzinfo=datetime\.timezone\.utc$"):
            config(**{name: datetime(2024, 1, 1)})
    # Aware in any zone, each is the instant it names.
    berlin = config(start_time=datetime(2024, 1, 1, 1, tzinfo=ZoneInfo("Europe/Berlin")),
                    end_time=datetime(2024, 1, 1, 2, tzinfo=timezone(timedelta(hours=2))))
    assert berlin.start_time == START and berlin.end_time == START
    assert berlin.start_time.tzinfo == UTC
    with pytest.raises(TypeError, match=r"^argument 'api_key': "):
        config(api_key=1, api_secret="s")
    with pytest.raises(TypeError):
        RuntimeConfig(RuntimeMode.Backtest, Exchange.BybitLinear, [], [], False)
    assert config(data_count=0).data_count == 0 and config(data_count=65535).data_count == 65535
    assert config(initial_capital=None).initial_capital == 10000.0


def make(**kwargs):
    arguments = dict(mode=RuntimeMode.Backtest, exchange=Exchange.BybitLinear, datasource_topics=[], candle_topics=[],
                     hedge_mode=False, active_order_interval=5)
    return RuntimeConfig(**(arguments | kwargs))


@pytest.mark.parametrize("name, value", [
    ("permutation_id", "\udcff"),
    ("api_key", "\udcff"),
    ("exchange_keys", "\udcff"),
    ("secret_id", "\udcff"),
    ("access_token", "\udcff"),
    ("candle_topics", ["\udcff"]),
    ("datasource_topics", ("\udcff",)),
])  # fmt: skip
def test_a_text_with_no_utf8_form_is_refused_naming_its_argument(name, value):
    with pytest.raises(ValueError) as refused:
        make(**{name: value}, api_secret="s")
    assert type(refused.value) is ValueError
    assert str(refused.value) == (f"argument '{name}': 'utf-8' codec can't encode character '\\udcff' in position 0: "
                                  "surrogates not allowed")
    assert isinstance(refused.value.__cause__, UnicodeEncodeError)


# Each case runs in a child interpreter of its own: what fails here may end the process, not just the test.
CHILD = """
    import resource
    from kestrelia.models import Exchange, RuntimeConfig, RuntimeMode

    class LyingList(list):
        def __len__(self):
            return 10**12

    def make(**kwargs):
        arguments = dict(mode=RuntimeMode.Backtest, exchange=Exchange.BybitLinear, datasource_topics=[],
                         candle_topics=[], hedge_mode=False, active_order_interval=5)
        return RuntimeConfig(**(arguments | kwargs))

    def limit_memory_to(more):
        # The address space this process holds now and `more` bytes: a bigger C++ copy of its values fails.
        with open("/proc/self/status") as status:
            size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (size + more, resource.getrlimit(resource.RLIMIT_AS)[1]))

    cfg = make()
    big = "x" * (32 << 20)
    try:
        {statement}
    except BaseException as error:
        print(type(error).__name__)
        print(error)
    else:
        print("nothing raised")
"""


def raised_in_a_child(statement):
    """The type name and text of what `statement` raised in a new interpreter, which must end normally."""
    code = textwrap.dedent(CHILD).replace("{statement}", statement)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, f"the child ended with {done.returncode}: {done.stderr[-3000:]}"
    kind, _, text = done.stdout.partition("\n")
    return kind, text.rstrip("\n")


TOLD = "1000000000000"


@pytest.mark.parametrize("statement, kind, text", [
    # A length is what the object says, not what it holds: room is made as items are read.
    ("make(candle_topics=range(10**12))", "TypeError", "argument 'candle_topics': 'int' object cannot be converted to 'str'"),
    ("make(datasource_topics=LyingList(['a|b|c']))", "TypeError",
     f"argument 'datasource_topics': 'LyingList' object has no item 1 though its len() is {TOLD}"),
    ("make(candle_topics=LyingList())", "TypeError",
     f"argument 'candle_topics': 'LyingList' object has no item 0 though its len() is {TOLD}"),
    ("cfg.datasource_topics = range(2**62)", "TypeError", "'int' object cannot be converted to 'str'"),
    ("cfg.candle_topics = LyingList(['candles-1m-BTC/USDT-bybit'])", "TypeError",
     f"'LyingList' object has no item 1 though its len() is {TOLD}"),
    # A list that truly outgrows the memory left: 64 copies of 32 MiB where 512 MiB remain.
    ("limit_memory_to(512 << 20); make(datasource_topics=[big] * 64)", "MemoryError",
     "argument 'datasource_topics': out of memory"),
    ("limit_memory_to(512 << 20); cfg.candle_topics = [big] * 64", "MemoryError", ""),
])  # fmt: skip
def test_a_topic_list_of_any_told_length_is_refused_with_a_python_error(statement, kind, text):
    assert raised_in_a_child(statement) == (kind, text)


def test_keyword_arguments_in_any_order():
    cfg = RuntimeConfig(
        access_token="tok",
        active_order_interval=525600,
        hedge_mode=True,
        candle_topics=(),
        datasource_topics=("x|y|z",),
        exchange=Exchange.OkxSpot,
        mode=RuntimeMode.LiveTestnet,
    )
    assert cfg.access_token == "tok" and cfg.active_order_interval == 525600 and cfg.hedge_mode is True


CAPITAL = "a finite number of at least 0"
DATA_COUNT = "a whole number from 0 to 65535"
INTERVAL = "a whole number of minutes from 0 (no calls) to 525600 (a year)"


@pytest.mark.parametrize(
    "name, value, must_be, shown",
    [
        ("initial_capital", -100.0, CAPITAL, "-100.0"),
        ("initial_capital", -0.5, CAPITAL, "-0.5"),
        ("initial_capital", float("nan"), CAPITAL, "nan"),
        ("initial_capital", float("inf"), CAPITAL, "inf"),
        ("initial_capital", float("-inf"), CAPITAL, "-inf"),
        ("data_count", -5, DATA_COUNT, "-5"),
        ("data_count", 65536, DATA_COUNT, "65536"),
        ("data_count", 70_000, DATA_COUNT, "70000"),
        ("data_count", 10**30, DATA_COUNT, str(10**30)),
        ("active_order_interval", -1, INTERVAL, "-1"),
        ("active_order_interval", 525601, INTERVAL, "525601"),
        ("active_order_interval", 2**64 - 1, INTERVAL, str(2**64 - 1)),
    ],
)  # fmt: skip
def test_a_setting_that_is_no_sound_value_is_refused_where_it_is_given(name, value, must_be, shown):
    message = f"`{name}` must be {must_be}, not {shown}"
    with pytest.raises(ValueError) as given:
        config(**{name: value})
    assert str(given.value) == message
    cfg = config(initial_capital=5.0, data_count=7)
    with pytest.raises(ValueError) as stored:
        setattr(cfg, name, value)
    assert str(stored.value) == message
    assert (cfg.initial_capital, cfg.data_count, cfg.active_order_interval) == (5.0, 7, 5)


def test_the_bounds_of_the_numeric_settings_are_sound():
    cfg = config(initial_capital=0.0, data_count=65535, active_order_interval=525600)
    assert (cfg.initial_capital, cfg.data_count, cfg.active_order_interval) == (0.0, 65535, 525600)
    cfg.initial_capital, cfg.data_count, cfg.active_order_interval = 1e12, 0, 0
    assert (cfg.initial_capital, cfg.data_count, cfg.active_order_interval) == (1e12, 0, 0)
    # What is no number at all stays the type error it was.
    with pytest.raises(TypeError, match=r"^argument 'data_count': "):
        config(data_count=2.0)
    with pytest.raises(TypeError):
        cfg.active_order_interval = "5"


def test_setters_store_without_checks():
    cfg = config()
    cfg.candle_topics = ["anything"]
    cfg.datasource_topics = ("a",)
    cfg.mode = RuntimeMode.Paper
    cfg.initial_capital = 10000
    cfg.start_time = START
    assert cfg.candle_topics == ["anything|Normalized"] and cfg.datasource_topics == ["a|Normalized"]
    assert cfg.mode == RuntimeMode.Paper
    assert cfg.initial_capital == 10000.0 and isinstance(cfg.initial_capital, float)
    assert cfg.start_time == START and cfg.start_time.tzinfo == UTC
    topics = cfg.candle_topics
    topics.append("more")
    assert cfg.candle_topics == ["anything|Normalized"]
    with pytest.raises(TypeError):
        cfg.candle_topics = "candles-1m-BTC/USDT-bybit"
    cfg.data_count = None
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del cfg.mode


def test_text_form():
    cfg = backtest(secret_id="sec", access_token="tok", exchange_keys="k.json")
    assert repr(cfg) == (
        '{"exchange":"bybit_linear","datasourceTopics":[],"initialCapital":10000.0,'
        '"candleTopics":["candles-1m-BTC/USDT-bybit|Normalized"],"activeOrderInterval":5,"apiKey":"none",'
        '"apiSecret":"none","permutationId":"default_permutation","hedgeMode":false,"exchangeKeys":"k.json",'
        '"startTime":"2024-01-01T00:00:00Z","endTime":"2024-02-01T12:30:00Z","dataCount":100,"secretId":"sec"}'
    )
    assert "tok" not in repr(cfg) and "mode" not in repr(cfg)


def test_text_form_masks_the_data_service_secret():
    cfg = backtest(api_key="data-key", api_secret="s3cr3t-value")
    assert '"apiKey":"data-key","apiSecret":"***","permutationId"' in repr(cfg)
    cfg.api_secret = "changed-s3cr3t"
    assert "s3cr3t" not in repr(cfg)
    assert cfg.api_secret == "changed-s3cr3t"  # the attribute itself still reads the value


def test_docs():
    assert RuntimeConfig.permutation_id.__doc__ == "First permutation id"
    assert RuntimeConfig.mode.__doc__ == ""
    assert RuntimeConfig.data_count.__doc__ == "candle_length is required when `mode` is [`RuntimeMode.Live`]"


# ---- conversion into the library configuration ---------------------------------------------------------------


def test_backtest_conversion():
    cfg = backtest(api_key="k", api_secret="s", permutation_id="p")
    cfg.hedge_mode = True
    converted = to_library(cfg)
    assert converted["mode"] == "Backtest" and converted["notification"] is False
    assert converted["params"] == {
        "exchange": "bybit_linear",
        "datasource_topics": [],
        "candle_topics": ["candles-1m-BTC/USDT-bybit|Normalized"],
        "start_date": "2024-01-01T00:00:00Z",
        "end_date": "2024-02-01T12:30:00Z",
        "initial_capital": 10000.0,
        "data_count": 100,
        "hedge_mode": True,
        "active_order_interval": 5,
        "api_key": "k",
        "api_secret": "s",
        "permutation_id": "p",
    }
    assert "secret_id" not in converted


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"start_time": None, "end_time": None, "data_count": None}, "`start_time` is required when `mode` is RuntimeMode.Backtest"),
        ({"end_time": None, "data_count": None}, "`end_time` is required when `mode` is RuntimeMode.Backtest"),
        ({"initial_capital": None, "data_count": None}, "Initial capital must be given in backtests"),
        ({"data_count": None}, "`data_count` is required when `mode` is RuntimeMode.Backtest"),
    ],
)  # fmt: skip
def test_backtest_conversion_errors_in_order(changes, message):
    cfg = backtest()
    for name, value in changes.items():
        setattr(cfg, name, value)
    with pytest.raises(Exception) as error:
        testing.runtime_config_to_library(cfg)
    assert str(error.value) == message


@pytest.mark.parametrize("mode, name", [(RuntimeMode.Live, "Live"), (RuntimeMode.LiveTestnet, "LiveTestnet")])
def test_live_conversion(mode, name):
    cfg = config(mode=mode, data_count=50, exchange_keys="keys.json", api_key="k", api_secret="s")
    converted = to_library(cfg)
    assert converted["mode"] == name
    assert converted["params"] == {
        "exchange": "bybit_linear",
        "hedge_mode": False,
        "datasource_topics": [],
        "candle_topics": ["candles-1m-BTC/USDT-bybit|Normalized"],
        "data_count": 50,
        "active_order_interval": 5,
        "exchange_keys_path": "keys.json",
        "api_key": "k",
        "api_secret": "s",
    }
    assert (converted["secret_id"], converted["access_token"]) == ("", "")
    cfg.secret_id, cfg.access_token = "sec", "tok"
    converted = to_library(cfg)
    assert (converted["secret_id"], converted["access_token"]) == ("sec", "tok")


def test_paper_set_after_construction_converts_into_paper():
    cfg = config()
    cfg.mode = RuntimeMode.Paper
    with pytest.raises(Exception, match=r"^`data_count` is required when `mode` is RuntimeMode.Backtest$"):
        testing.runtime_config_to_library(cfg)
    cfg.data_count = 10
    converted = to_library(cfg)
    assert converted["mode"] == "Paper" and "secret_id" not in converted
    assert converted["params"]["data_count"] == 10


def test_live_conversion_needs_data_count_only():
    cfg = config(mode=RuntimeMode.Live)
    with pytest.raises(Exception, match=r"^`data_count` is required when `mode` is RuntimeMode.Backtest$"):
        testing.runtime_config_to_library(cfg)


@pytest.mark.parametrize(
    "name, moment",
    [
        ("start_time", datetime(1, 1, 1, tzinfo=UTC)),
        ("end_time", datetime(2262, 4, 12, tzinfo=UTC)),
    ],
)
def test_backtest_dates_outside_the_engine_range_fail_the_conversion(name, moment):
    cfg = backtest()
    setattr(cfg, name, moment)
    with pytest.raises(Exception) as error:
        testing.runtime_config_to_library(cfg)
    assert str(error.value).startswith(f"`{name}` lies outside the supported range ")


def test_the_conversion_works_on_a_copy():
    cfg = backtest()
    testing.runtime_config_to_library(cfg)
    assert cfg.candle_topics == ["candles-1m-BTC/USDT-bybit|Normalized"] and cfg.api_key == "none"


@pytest.mark.parametrize(
    "topic, message",
    [
        ("candles-1m", "Invalid topic passed in for candle topic: candles-1m. Perhaps exchange was not specified?" + FORM),
        # Quoted as written, without the ending the setter keeps once.
        ("candles-1m-BTCUSDT-bybit|Normalized", "Invalid topic passed in for candle topic: candles-1m-BTCUSDT-bybit: its pair BTCUSDT is not BASE/QUOTE." + FORM),
        ("", "Invalid topic passed in for candle topic: . Perhaps exchange was not specified?" + FORM),
        ("trades-1m-BTC/USDT-bybit", 'Irrelevant topic passed in for candle topic: trades-1m-BTC/USDT-bybit: its kind is "trades", not "candles".' + FORM),
        ("candle-1m-BTC/USDT-bybit", 'Irrelevant topic passed in for candle topic: candle-1m-BTC/USDT-bybit: its kind is "candle", not "candles".' + FORM),
        ("candles-1min-BTC/USDT-bybit", "Invalid topic passed in for candle topic: candles-1min-BTC/USDT-bybit: 1min is not an interval; the intervals are " + INTERVALS + "." + FORM),
        ("candles-2m-BTC/USDT-bybit", "Invalid topic passed in for candle topic: candles-2m-BTC/USDT-bybit: 2m is not an interval; the intervals are " + INTERVALS + "." + FORM),
    ],
)  # fmt: skip
@pytest.mark.parametrize("mode", [RuntimeMode.Backtest, RuntimeMode.Paper, RuntimeMode.Live])
def test_a_malformed_candle_topic_stored_by_a_setter_fails_the_conversion(mode, topic, message):
    cfg = backtest()
    cfg.mode = mode
    cfg.candle_topics = ["candles-1m-ETH/USDT-okx", topic]
    with pytest.raises(Exception) as error:
        testing.runtime_config_to_library(cfg)
    assert str(error.value) == message
    cfg.candle_topics = ["candles-1m-ETH/USDT-okx"]
    assert to_library(cfg)["params"]["candle_topics"] == ["candles-1m-ETH/USDT-okx|Normalized"]


def test_every_way_a_topic_enters_completes_it_once():
    """The constructor and both setters end a topic with "|Normalized" once: given with it, or read back and given
    again, it stays the one name the service serves; its two spellings are one topic."""
    cfg = config(candle_topics=["candles-1m-BTC/USDT-bybit|Normalized"], datasource_topics=["a|b|c"])
    assert cfg.candle_topics == ["candles-1m-BTC/USDT-bybit|Normalized"]
    cfg.candle_topics = cfg.candle_topics + ["candles-5m-BTC/USDT-bybit"]
    cfg.datasource_topics = cfg.datasource_topics + ["d|e|f|Normalized"]
    assert cfg.candle_topics == ["candles-1m-BTC/USDT-bybit|Normalized", "candles-5m-BTC/USDT-bybit|Normalized"]
    assert cfg.datasource_topics == ["a|b|c|Normalized", "d|e|f|Normalized"]
    with pytest.raises(Exception, match='^`candle_topics` lists "candles-1m-BTC/USDT-bybit" twice: give each topic '
                                        'once$'):
        config(candle_topics=["candles-1m-BTC/USDT-bybit", "candles-1m-BTC/USDT-bybit|Normalized"])
