"""pytest fixtures that start the fake market-data service and the fake Bybit and point the engine's environment
at them."""
from __future__ import annotations

from typing import AsyncIterator, Iterator

import pytest
import pytest_asyncio

from .bybit import BackgroundBybit, FakeBybit
from .datasource import BackgroundDataSource, FakeDataSource, TlsMaterial


@pytest.fixture
def datasource_tls(tmp_path_factory: pytest.TempPathFactory) -> TlsMaterial:
    return TlsMaterial(tmp_path_factory.mktemp("datasource-tls"))


@pytest_asyncio.fixture
async def datasource() -> AsyncIterator[FakeDataSource]:
    """The fake over plain http/ws on the test's own event loop."""
    async with FakeDataSource() as fake:
        yield fake


@pytest_asyncio.fixture
async def datasource_https(datasource_tls: TlsMaterial) -> AsyncIterator[FakeDataSource]:
    """The fake over https/wss; its `env` carries SSL_CERT_FILE for the throw-away CA."""
    async with FakeDataSource(tls=datasource_tls) as fake:
        yield fake


@pytest.fixture
def datasource_env(datasource: FakeDataSource, monkeypatch: pytest.MonkeyPatch) -> dict[str, str]:
    """Exports DATASOURCE_RESTFUL_HOST and DATASOURCE_WS_URL for `datasource`; returns what it exported."""
    for name, value in datasource.env.items():
        monkeypatch.setenv(name, value)
    return datasource.env


@pytest.fixture
def background_datasource() -> Iterator[BackgroundDataSource]:
    """The fake on a thread of its own, for tests that drive the native module synchronously."""
    with BackgroundDataSource() as fake:
        yield fake


@pytest.fixture
def background_datasource_env(background_datasource: BackgroundDataSource,
                              monkeypatch: pytest.MonkeyPatch) -> dict[str, str]:
    env = background_datasource.env
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    return env


@pytest.fixture(scope="session")
def bybit() -> Iterator[FakeBybit]:
    """Bybit's linear instrument list on a thread of its own, so native code may block the test's loop.

    One for the whole session: the engine reads KESTRELIA_ENDPOINTS once per process, so every test must see
    the same address.
    """
    with BackgroundBybit() as fake:
        yield fake


@pytest.fixture
def bybit_env(bybit: FakeBybit, monkeypatch: pytest.MonkeyPatch) -> dict[str, str]:
    """Exports KESTRELIA_ENDPOINTS=api.bybit.com=http://127.0.0.1:PORT for `bybit`; returns what it exported."""
    for name, value in bybit.env.items():
        monkeypatch.setenv(name, value)
    return bybit.env
