"""Shared fixtures of the pytest suites."""
import signal

import pytest

from tests.fakes.fixtures import (  # noqa: F401  (imported to register the fixtures)
    background_datasource,
    background_datasource_env,
    bybit,
    bybit_env,
    datasource,
    datasource_env,
    datasource_https,
    datasource_tls,
)

# Whether the session found SIGINT ignored and gave itself Python's own handler.
_SIGINT_IGNORED = pytest.StashKey[bool]()


def pytest_sessionstart(session) -> None:
    # A test command started as a script's job ("&", as a CI runner or nohup may) inherits SIGINT ignored, and so
    # would every child the suite starts: the Ctrl-C tests, which stand for a program at a terminal, would test
    # one that never hears Ctrl-C. Python's own handler is what a terminal's program has.
    if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
        session.config.stash[_SIGINT_IGNORED] = True


def pytest_sessionfinish(session, exitstatus) -> None:
    # Given back as the session ends: what runs after it in this process finds SIGINT as it was started with.
    if session.config.stash.get(_SIGINT_IGNORED, False):
        signal.signal(signal.SIGINT, signal.SIG_IGN)
