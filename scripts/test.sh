#!/usr/bin/env bash
# Runs every test on a fresh or prepared machine: bootstrap (packages, .venv, build), then CTest, pytest (whose
# interpreter must exit without leaked instances), and the README's offline demo backtest, which must finish with
# its summary. Its last line is the compile cost of the build it ran (scripts/build_cost.sh), so every CI log shows
# how the build grows.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
trap '"$root/scripts/build_cost.sh" --total || true' EXIT
"$root/scripts/bootstrap.sh"
ctest --test-dir build/cmake --output-on-failure -j "$(nproc)"
.venv/bin/python -m pytest -q tests "$@" 2>&1 | tee build/pytest.log
# Objects of the module still alive when the interpreter exits are reported by the binding library on stderr.
if grep -q "nanobind: leaked" build/pytest.log; then
  echo "test.sh: the test suite's interpreter exited with leaked instances" >&2
  exit 1
fi
"$root/scripts/demo.sh" | tee build/demo.log
grep -q "^performance.json: " build/demo.log || { echo "test.sh: the demo backtest did not finish" >&2; exit 1; }
