#!/usr/bin/env bash
# Backtests the example strategy (examples/sma_cross.py) on the bundled sample candles, offline: prepares the
# machine (scripts/bootstrap.sh), serves the candles and Bybit's instrument list from local stand-ins on
# 127.0.0.1, runs the backtest through the Python API and prints a summary of its performance.json.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/bootstrap.sh"
python=$root/.venv/bin/python

work=$root/build/demo
mkdir -p "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Starts a stand-in and waits (at most 30 s) for the environment lines it prints once it listens.
start_fake() {
  local name=$1 lines=$2; shift 2
  local out=$work/$name.env
  : > "$out"
  "$python" -m "$@" > "$out" 2> "$work/$name.log" &
  pids+=($!)
  for _ in $(seq 300); do
    [ "$(wc -l < "$out")" -ge "$lines" ] && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/$name.log" >&2; echo "demo: $name did not start" >&2; exit 1; }
    sleep 0.1
  done
  echo "demo: $name did not start within 30 s" >&2
  exit 1
}

export DATASOURCE_API_KEY=demo DATASOURCE_API_SECRET=demo
start_fake datasource 2 tests.fakes.datasource --candles examples/btc_usdt_1m.csv \
  --topic "candles-1m-BTC/USDT-bybit_linear|Normalized" --api-key demo --api-secret demo --live-period -1
start_fake bybit 1 tests.fakes.bybit
set -a
# shellcheck disable=SC1091
. "$work/datasource.env"
. "$work/bybit.env"
set +a

rm -f "$work/performance.json"
(cd "$work" && "$python" "$root/examples/sma_cross.py" "$@")
echo "performance.json: $work/performance.json"
