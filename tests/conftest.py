"""Shared fixtures of the pytest suites."""
import signal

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


def pytest_sessionstart(session) -> None:
    # A test command started as a script's job ("&", as a CI runner or nohup may) inherits SIGINT ignored, and so
    # would every child the suite starts: the Ctrl-C tests, which stand for a program at a terminal, would test
    # one that never hears Ctrl-C. Python's own handler is what a terminal's program has.
    if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
