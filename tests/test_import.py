"""The module imports as one extension with its three submodules registered."""
import sys

import pytest

import kestrelia


def test_submodules_are_registered():
    import kestrelia.models
    import kestrelia.runtime
    import kestrelia.trader

    for name in ("models", "trader", "runtime"):
        module = sys.modules[f"kestrelia.{name}"]
        assert module is getattr(kestrelia, name)
        assert module.__name__ == f"kestrelia.{name}"


def test_single_extension_module():
    assert kestrelia.__file__.endswith(".so")


def test_classes_python_cannot_construct_refuse_with_one_text():
    from kestrelia.runtime import DataSourceResult, StrategyTrader

    for cls in (StrategyTrader, DataSourceResult, kestrelia._PythonCall, kestrelia._NativeCallback):
        for args, kwargs in (((), {}), ((1,), {"x": 2})):
            with pytest.raises(TypeError) as raised:
                cls(*args, **kwargs)
            assert str(raised.value) == "No constructor defined", cls.__name__
