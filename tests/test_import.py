"""The module imports as one extension with its three submodules registered."""
import sys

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
