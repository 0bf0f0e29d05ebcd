"""Shared fixtures of the pytest suites."""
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
