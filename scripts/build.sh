#!/usr/bin/env bash
# Builds and installs the kestrelia module into .venv. The C++ libraries, their tests and the module share one
# CMake build tree (build/), so an unchanged tree rebuilds nothing and the tests never compile code twice.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source "$root/scripts/ccache_env.sh"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
.venv/bin/python -m pip install -q --no-build-isolation --no-deps \
  -Cbuild-dir=build/cmake \
  -Ccmake.define.KESTRELIA_BUILD_TESTS="${KESTRELIA_BUILD_TESTS:-ON}" \
  -Ccmake.build-type="${KESTRELIA_BUILD_TYPE:-Release}" \
  .
