"""Writes bindings/python/hot_path.order: the functions of the module that a live run executes from the moment
a socket of the run becomes readable in its event loop to the moment it waits again (a candle's frame up to its
order's bytes being written, and the answers and stream messages that follow), hottest first.

A Release build links the module with these functions side by side (see bindings/python/CMakeLists.txt).
Between two candles the machine runs other work and the path comes back cold: spread over a 15 MB module, its
code then needs about four hundred pages brought back into the TLB and the caches, and packed together about a
hundred and sixty. A function missing from the list (renamed, new) is only laid out where it was before, so a
stale list costs speed, never correctness: run this again after a large change to the path.

Needs valgrind and the test build's tree (scripts/build.sh), whose module it links once more without stripping,
so that the profile names the functions:
    .venv/bin/python bench/hot_path_order.py
"""
from __future__ import annotations

import os
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = ROOT / "build" / "cmake"
ORDER = ROOT / "bindings" / "python" / "hot_path.order"
# Every Python-to-native callback of the run's loop (a socket ready, a job handed over) goes through this entry.
ENTRY = "*NativeCallbackcl*"
WARM_UP, CANDLES = 5, 45
# What runs less than about once a candle (a reconnection, a rare branch's helper) is left where it is.
LEAST_INSTRUCTIONS = 10 * (WARM_UP + CANDLES)


def unstripped_module(directory: Path) -> Path:
    """The test build's link of the module, run again without -s and into `directory`."""
    commands = subprocess.run(["ninja", "-C", str(BUILD), "-t", "commands", "kestrelia_python"], check=True,
                              capture_output=True, text=True).stdout.strip().splitlines()
    link = commands[-1].removeprefix(": && ").removesuffix(" && :")
    words = shlex.split(link)
    output = words.index("-o") + 1
    target = directory / Path(words[output]).name
    words[output] = str(target)
    words = [word for word in words if word != "-Wl,-s"]
    subprocess.run(words, cwd=BUILD, check=True)
    return target


def hot_functions(profile: Path, module: Path) -> list[str]:
    """The module's functions with enough instructions of their own in the profile, most first."""
    annotated = subprocess.run(["callgrind_annotate", "--threshold=100", str(profile)], check=True,
                               capture_output=True, text=True).stdout
    line = re.compile(r"^\s*([\d,]+)\s+\([\s\d.]+%\)\s+\?\?\?:(\S+) \[(.*)\]$")
    found = []
    for text in annotated.splitlines():
        match = line.match(text)
        if match and Path(match.group(3)).name == module.name and \
                int(match.group(1).replace(",", "")) >= LEAST_INSTRUCTIONS:
            found.append((int(match.group(1).replace(",", "")), match.group(2)))
    found.sort(key=lambda item: -item[0])
    return [name for _, name in found]


def sections(name: str) -> list[str]:
    """The input sections that hold function `name`'s code (-ffunction-sections names each after its function)."""
    name = re.sub(r"'\d+$", "", name)  # callgrind's mark of a recursive call
    names = [name]
    # A constructor's or destructor's body is emitted once, under its base-object name (C2, D2), and the
    # complete-object name (C1, D1) and the unified one (C4, D4) are aliases of it: the section bears the former.
    base = re.sub(r"D[14]Ev$", "D2Ev", name)
    constructor = list(re.finditer(r"C[14](?=[EI])", base))
    if base == name and constructor:
        at = constructor[-1].start()
        base = f"{base[:at]}C2{base[at + 2:]}"
    if base != name:
        names.append(base)
    return [f".text.{each}" for each in names]


def main() -> int:
    with tempfile.TemporaryDirectory() as scratch:
        directory = Path(scratch)
        module = unstripped_module(directory)
        profile = directory / "callgrind.out"
        env = {**os.environ,
               "PYTHONPATH": os.pathsep.join(filter(None, [str(directory), os.environ.get("PYTHONPATH")])),
               "LIVE_REACTION_CHILD_PREFIX": f"valgrind --tool=callgrind --callgrind-out-file={profile} "
                                             f"--toggle-collect={ENTRY} --demangle=no --dump-instr=no"}
        # Slow under the profiler: few candles, far apart, none of the timing phases that follow.
        subprocess.run([sys.executable, str(ROOT / "bench" / "live_reaction.py"), "--paths", "live",
                        "--runs", "1", "--warm-up", str(WARM_UP), "--candles", str(CANDLES), "--period", "0.2",
                        "--check-candles", "0"],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        names = hot_functions(profile, module)
    if not names:
        print("the profile named no function of the module", file=sys.stderr)
        return 1
    # The linker's section ordering file: one input section a line, in order; with -ffunction-sections each
    # function has its own.
    lines = list(dict.fromkeys(section for name in names for section in sections(name)))
    ORDER.write_text("".join(f"{line}\n" for line in lines))
    print(f"{ORDER.relative_to(ROOT)}: {len(names)} functions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
