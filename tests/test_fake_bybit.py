"""The fake Bybit instrument list: envelope, paging by cursor, refusals."""
from __future__ import annotations

import json
import urllib.request
from urllib.parse import urlencode

import pytest

from tests.fakes.bybit import DEFAULT_INSTRUMENTS, INSTRUMENTS_PATH, PARAMETER_ERROR, FakeBybit


def fetch(fake: FakeBybit, **query: str) -> dict:
    with urllib.request.urlopen(f"{fake.base_url}{INSTRUMENTS_PATH}?{urlencode(query)}", timeout=10) as reply:
        return json.load(reply)


def test_walks_every_page_by_cursor(bybit: FakeBybit) -> None:
    symbols, cursor, pages = [], "", 0
    while True:
        reply = fetch(bybit, category="linear", limit="3", **({"cursor": cursor} if cursor else {}))
        assert (reply["retCode"], reply["retMsg"], reply["retExtInfo"]) == (0, "OK", {})
        assert reply["result"]["category"] == "linear"
        symbols += [i["symbol"] for i in reply["result"]["list"]]
        pages += 1
        cursor = reply["result"]["nextPageCursor"]
        if not cursor:
            break
    assert pages == 2
    assert symbols == [i["symbol"] for i in DEFAULT_INSTRUMENTS]


def test_env_names_every_bybit_host(bybit: FakeBybit, bybit_env: dict[str, str]) -> None:
    address = f"http://127.0.0.1:{bybit.port}"
    assert bybit_env == {"KESTRELIA_ENDPOINTS": f"api.bybit.com={address},api-testnet.bybit.com={address},"
                                                f"stream.bybit.com={address},stream-testnet.bybit.com={address}"}


@pytest.mark.parametrize("query", [
    {"category": "spot"},
    {"category": "linear", "limit": "0"},
    {"category": "linear", "limit": "1001"},
    {"category": "linear", "cursor": "not-a-cursor"},
])
def test_refuses_bad_parameters(bybit: FakeBybit, query: dict[str, str]) -> None:
    reply = fetch(bybit, **query)
    assert reply["retCode"] == PARAMETER_ERROR
    assert reply["retMsg"].startswith("params error")


def test_single_symbol(bybit: FakeBybit) -> None:
    reply = fetch(bybit, category="linear", symbol="ETHUSDT")
    assert [i["symbol"] for i in reply["result"]["list"]] == ["ETHUSDT"]
    assert reply["result"]["nextPageCursor"] == ""
