#!/usr/bin/env bash
# Builds and installs the kestrelia module into .venv. The C++ libraries, their tests and the module share one
# CMake build tree (build/), so an unchanged tree rebuilds nothing and the tests never compile code twice.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# The compiler cache lives outside the clone, so a fresh clone (CI's, a second work tree) reuses what this machine
# compiled before; paths under the clone are hashed relative to it for the same reason.
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrelia/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Precompiled headers are only safe to cache when ccache may ignore their time stamps.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
.venv/bin/python -m pip install -q --no-build-isolation --no-deps \
  -Cbuild-dir=build/cmake \
  -Ccmake.define.KESTRELIA_BUILD_TESTS="${KESTRELIA_BUILD_TESTS:-ON}" \
  -Ccmake.build-type="${KESTRELIA_BUILD_TYPE:-Release}" \
  .
