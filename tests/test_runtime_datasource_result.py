"""kestrelia.runtime.DataSourceResult: made empty from Python, and says so each time it is read."""
import pytest

from kestrelia.runtime import DataSourceResult


def test_new_result_has_no_candles_every_time() -> None:
    result = DataSourceResult.new()
    for _ in range(2):
        with pytest.raises(Exception, match="^No candles found$") as raised:
            result.candles()
        assert type(raised.value) is Exception


def test_new_gives_distinct_objects_and_there_is_no_constructor() -> None:
    assert DataSourceResult.new() is not DataSourceResult.new()
    with pytest.raises(TypeError, match="(?i)no constructor defined"):
        DataSourceResult()
