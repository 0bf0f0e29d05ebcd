"""In-process fakes of the services the engine talks to, for the pytest suites and the demo.

Names are loaded on first use, so that `python -m tests.fakes.datasource` runs its module only once.
"""
from __future__ import annotations

import importlib
from typing import Any

_EXPORTS = {
    "datasource": (
        "API_KEY_HEADER", "API_SECRET_HEADER", "CANDLES_PATH", "DATA_PATH", "BackgroundDataSource",
        "CloseConnection", "Drop", "FakeDataSource", "Ping", "Push", "PushAtSubscription", "RecordedRequest",
        "SendBinary", "SendError", "SendText", "TlsMaterial", "WsConnection", "expected_candles_query",
        "expected_data_query",
    ),
    "candles": ("CandleGenerator", "CandleTopic", "load_candle_file", "parse_candle_topic"),
}
_MODULE_OF = {name: module for module, names in _EXPORTS.items() for name in names}
__all__ = sorted(_MODULE_OF)


def __getattr__(name: str) -> Any:
    module = _MODULE_OF.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return getattr(importlib.import_module(f"{__name__}.{module}"), name)
