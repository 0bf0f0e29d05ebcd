#!/usr/bin/env bash
# Builds the C++ tests under a sanitizer in a tree of their own (build/sanitize-<kind>) and runs them:
#   scripts/sanitize.sh address   AddressSanitizer with UndefinedBehaviorSanitizer
#   scripts/sanitize.sh thread    ThreadSanitizer
# Further arguments go to ctest (-R 'Mpsc|Oneshot', --repeat until-fail:5). Not part of CI: a fresh tree takes
# about 25 minutes on 4 cores. Run it before landing changes to the channels, the executor, the bridge or the
# transports. Known false reports are suppressed by the files in scripts/sanitize/, each entry with its reason.
set -euo pipefail
kind=${1:-}
case "$kind" in
  address|thread) shift ;;
  *) echo "usage: scripts/sanitize.sh address|thread [ctest arguments...]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build="build/sanitize-$kind"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
source "$root/scripts/ccache_env.sh"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRELIA_SANITIZE="$kind" \
  -DKESTRELIA_BUILD_TESTS=ON -DKESTRELIA_BUILD_PYTHON=OFF >/dev/null
# Only the test programs: the benchmarks would double the build for nothing.
mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's/^\([A-Za-z0-9_]*_tests\): .*/\1/p' | sort -u)
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"

supp="$root/scripts/sanitize"
export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:detect_stack_use_after_return=0:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$supp/tsan.supp"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
