#!/usr/bin/env bash
# Builds and installs the kestrelia module into .venv. The C++ libraries, their tests and the module share one
# CMake build tree (build/), so an unchanged tree rebuilds nothing and the tests never compile code twice. Unlike
# `pip install .`, this module reports its objects still alive when the interpreter exits (scripts/test.sh checks).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source "$root/scripts/ccache_env.sh"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
.venv/bin/python -m pip install -q --no-build-isolation --no-deps \
  -Cbuild-dir=build/cmake \
  -Ccmake.define.KESTRELIA_BUILD_TESTS="${KESTRELIA_BUILD_TESTS:-ON}" \
  -Ccmake.define.KESTRELIA_LEAK_WARNINGS="${KESTRELIA_LEAK_WARNINGS:-ON}" \
  -Ccmake.build-type="${KESTRELIA_BUILD_TYPE:-Release}" \
  .
