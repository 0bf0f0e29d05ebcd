"""What `pip install .` builds: the module without the hooks the test suites drive, which construct classes
Python must not construct and reach into the bridge. Read from CMake's own description of a configured tree."""
from __future__ import annotations

import json
import shutil
import subprocess
import sys
import tomllib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TEST_HOOKS = {"bindings/python/src/bridge/test_module.cpp", "bindings/python/src/models/testing.cpp"}


def configured_module(build: Path, build_tests: str, *defines: str) -> dict:
    """The CMake file-API description of the extension module's target in a tree configured with the option
    and `defines` ("NAME=VALUE")."""
    query = build / ".cmake/api/v1/query/codemodel-v2"
    query.parent.mkdir(parents=True)
    query.touch()
    cmake = shutil.which("cmake")
    assert cmake, "cmake is not on PATH"
    configure = subprocess.run(
        [cmake, "-S", str(ROOT), "-B", str(build), "-G", "Ninja", f"-DKESTRELIA_BUILD_TESTS={build_tests}",
         f"-DPython_EXECUTABLE={sys.executable}", *(f"-D{define}" for define in defines)],
        capture_output=True, text=True, timeout=300)
    assert configure.returncode == 0, configure.stderr
    reply = build / ".cmake/api/v1/reply"
    index = json.loads(next(reply.glob("index-*.json")).read_text())
    codemodel = json.loads((reply / index["reply"]["codemodel-v2"]["jsonFile"]).read_text())
    target = next(t for t in codemodel["configurations"][0]["targets"] if t["name"] == "kestrelia_python")
    return json.loads((reply / target["jsonFile"]).read_text())


def test_pip_install_builds_the_module_without_test_hooks(tmp_path: Path) -> None:
    # `pip install .` configures with the defines of pyproject.toml.
    pyproject = tomllib.loads((ROOT / "pyproject.toml").read_text())
    assert pyproject["tool"]["scikit-build"]["cmake"]["define"]["KESTRELIA_BUILD_TESTS"] == "OFF"

    module = configured_module(tmp_path / "build", "OFF")
    sources = {source["path"] for source in module["sources"]}
    assert "bindings/python/src/lib.cpp" in sources
    assert not sources & TEST_HOOKS
    defines = compile_defines(module)
    assert "KESTRELIA_TEST_HOOKS" not in defines
    # Nor does it report the objects a user's program keeps alive past its teardown as leaked.
    assert "KESTRELIA_LEAK_WARNINGS" not in defines
    assert pyproject["tool"]["scikit-build"]["cmake"]["define"]["KESTRELIA_LEAK_WARNINGS"] == "OFF"


def compile_defines(module: dict) -> set[str]:
    return {define["define"] for group in module["compileGroups"] for define in group.get("defines", [])}


def test_the_test_build_reports_objects_left_alive_at_exit(tmp_path: Path) -> None:
    """scripts/test.sh fails when the interpreter of the test suites reports leaked instances: the module the
    tests use (scripts/build.sh) must report them."""
    build_script = (ROOT / "scripts/build.sh").read_text()
    assert '-Ccmake.define.KESTRELIA_LEAK_WARNINGS="${KESTRELIA_LEAK_WARNINGS:-ON}"' in build_script
    module = configured_module(tmp_path / "build", "ON", "KESTRELIA_LEAK_WARNINGS=ON")
    assert "KESTRELIA_LEAK_WARNINGS" in compile_defines(module)
