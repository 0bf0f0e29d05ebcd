#!/usr/bin/env bash
# The compile cost of the last build: seconds by top-level folder (product and test code apart), the 10 slowest
# files and the total, read from Ninja's log. Ninja records each step's wall time, which is its CPU time when the
# build runs -jN on N otherwise idle cores (scripts/build.sh does) and an upper bound of it on a busy machine.
# Compiler-cache hits count as what they cost: next to nothing.
#
#   scripts/build_cost.sh                      # build/cmake/.ninja_log
#   scripts/build_cost.sh --total other/.ninja_log   # the one-line total only
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
total_only=0
if [ "${1:-}" = "--total" ]; then total_only=1; shift; fi
log=${1:-$root/build/cmake/.ninja_log}
[ -f "$log" ] || { echo "build_cost.sh: no build log at $log" >&2; exit 1; }

python3 - "$log" "$total_only" "$root" <<'EOF'
import collections, os, sys

log, total_only, root = sys.argv[1], sys.argv[2] == "1", sys.argv[3]
entries = []
for line in open(log, encoding="utf-8", errors="replace"):
    fields = line.rstrip("\n").split("\t")
    if line.startswith("#") or len(fields) < 4:
        continue
    entries.append((int(fields[0]), int(fields[1]), fields[3]))

# Ninja appends each step as it ends and counts from the start of its build, so the end times only fall where a
# later build began: the last build is what follows the last fall.
starts = [0] + [i for i in range(1, len(entries)) if entries[i][1] < entries[i - 1][1]]
# The module's installer runs Ninja a second time, which only re-checks the source globs: such a run is no build.
def bookkeeping(output):
    return output.endswith("cmake.verify_globs") or output == "build.ninja"
runs = [entries[a:b] for a, b in zip(starts, starts[1:] + [len(entries)])]
while len(runs) > 1 and all(bookkeeping(output) for _, _, output in runs[-1]):
    runs.pop()
last = runs[-1] if runs else []

def is_compile(output):
    return output.endswith((".o", ".gch"))

def source_of(output):
    # <dir>/CMakeFiles/<target>.dir/<path of the source relative to <dir>, ".." written "__">.o
    directory, _, rest = output.partition("/CMakeFiles/")
    target, _, path = rest.partition("/")
    path = "/".join(".." if part == "__" else part for part in path.split("/"))
    for suffix in (".o", ".gch"):
        if path.endswith(suffix):
            path = path[: -len(suffix)]
    return target.removesuffix(".dir"), os.path.normpath(os.path.join(directory, path))

def describe(source, output):
    # A unity batch's step names its generated file, which includes the batched sources by absolute path: show
    # where they are and the first few.
    if "/Unity/" not in output:
        return source
    generated = os.path.join(os.path.dirname(os.path.abspath(log)), output[: -len(".o")])
    try:
        lines = open(generated, encoding="utf-8").read().splitlines()
    except OSError:
        return source
    # The batched sources are named relative to the source tree (the compiler finds them through its -I of the
    # tree), or absolutely; one batch may hold files of two top-level folders.
    sources = [os.path.join(root, line.split('"')[1]) for line in lines if line.startswith("#include") and '"' in line]
    if not sources:
        return source
    folder = os.path.commonpath(sources)
    if os.path.isfile(folder):
        folder = os.path.dirname(folder)
    names = [os.path.relpath(path, folder) for path in sources]
    shown = ", ".join(names[:3]) + (f" and {len(names) - 3} more" if len(names) > 3 else "")
    return f"{os.path.relpath(folder, root)}/: {shown}"


def is_test_code(target):
    return target.endswith(("_tests", "_bench")) or target == "zt_testing"

steps = [(end - begin) / 1000 for begin, end, output in last if is_compile(output)]
total = sum(steps)
line = (f"build cost: {total:.0f} s of compiling in {len(steps)} steps of the last build ({log})" if steps
        else f"build cost: the last build compiled nothing, all was up to date ({log})")
if total_only:
    print(line)
    sys.exit(0)

folders = collections.defaultdict(lambda: [0.0, 0.0])
files = []
for begin, end, output in last:
    if not is_compile(output):
        continue
    seconds = (end - begin) / 1000
    target, source = source_of(output)
    folder = source.split("/")[0]
    if folder.startswith("."):  # a source outside the tree (the binding library's): its target's folder
        folder = output.split("/")[0]
    folders[folder][1 if is_test_code(target) else 0] += seconds
    files.append((seconds, describe(source, output), target))

print(f"{'folder':<20}{'seconds':>10}{'product':>10}{'tests':>10}")
for folder, (product, tests) in sorted(folders.items(), key=lambda item: -sum(item[1])):
    print(f"{folder:<20}{product + tests:>10.0f}{product:>10.0f}{tests:>10.0f}")
print()
print("slowest files:")
for seconds, source, target in sorted(files, reverse=True)[:10]:
    print(f"{seconds:>8.1f}  {source}  ({target})")
print()
print(line)
EOF
