#!/usr/bin/env bash
# Runs every test on a fresh or prepared machine: bootstrap (packages, .venv, build), then CTest and pytest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/scripts/bootstrap.sh"
ctest --test-dir build/cmake --output-on-failure -j "$(nproc)"
.venv/bin/python -m pytest -q tests "$@"
