#!/usr/bin/env bash
# Runs every test on a fresh or prepared machine: bootstrap (packages, .venv, build), then CTest, pytest, and the
# README's offline demo backtest, which must finish with its summary.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/scripts/bootstrap.sh"
ctest --test-dir build/cmake --output-on-failure -j "$(nproc)"
.venv/bin/python -m pytest -q tests "$@"
"$root/scripts/demo.sh" | tee build/demo.log
grep -q "^performance.json: " build/demo.log || { echo "test.sh: the demo backtest did not finish" >&2; exit 1; }
