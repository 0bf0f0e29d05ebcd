"""pytest fixtures that start the fake market-data service and point the engine's environment at it."""
from __future__ import annotations

from typing import AsyncIterator, Iterator

import pytest
import pytest_asyncio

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
