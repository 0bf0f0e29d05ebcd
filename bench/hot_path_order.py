"""Writes bindings/python/hot_path.order: the functions of the module that a live run executes from the moment
a socket of the run becomes readable in its event loop to the moment it waits again (a candle's frame up to its
order's bytes being written, and the answers and stream messages that follow). Those on the way from a candle's
frame to its order's bytes come first, hottest first, then the rest, hottest first: the path that is timed then
spans as few pages as it can, instead of sharing them with the answer's handling that follows it.

A Release build links the module with these functions side by side (see bindings/python/CMakeLists.txt).
Between two candles the machine runs other work and the path comes back cold: spread over a 15 MB module, its
code then needs about four hundred pages brought back into the TLB and the caches, and packed together about a
hundred and sixty. A function missing from the list (renamed, new) is only laid out where it was before, so a
stale list costs speed, never correctness: run this again after a large change to the path.

Needs valgrind and the test build's tree (scripts/build.sh), whose module it links once more without stripping,
so that the profile names the functions:
    .venv/bin/python bench/hot_path_order.py [--check]

With --check it writes nothing: it profiles the timed path alone and names each function that runs on every
candle's way to its order but lies outside the list's laid-out span, failing when there is one. A change that
adds a step to the path (a new check, a helper a call now goes through) shows there before it shows as a slower
reaction.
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
# A socket's wake-up in the loop: the first call its callback makes (bridge::warm_hot_path). A name of the watch's
# own would also match the function the callback queues for the loop's drain, and leave the drain out of the path.
WATCH_CALL = "*13warm_hot_pathEv"
WARM_UP, CANDLES = 5, 45
BEGIN_MARK, END_MARK = ".text.kestrelia_hot_path_begin", ".text.kestrelia_hot_path_end"
# What runs less than about once a candle (a reconnection, a rare branch's helper) is left where it is.
LEAST_INSTRUCTIONS = 10 * (WARM_UP + CANDLES)
# Callgrind's mark of a function's recursive call ("f'2"): the same function, the same section.
RECURSION_MARK = re.compile(r"'\d+$")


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


def own_instructions(profile: Path, module: Path) -> dict[str, int]:
    """The instructions each of the module's functions ran itself in a callgrind profile."""
    naming = re.compile(r"^(c?)(fn|ob)=\((\d+)\)(?: (.*))?$")
    total: dict[str, int] = {}
    # Names are compressed: the first mention of "(id) name" defines the id, later ones give the id alone.
    names: dict[tuple[str, str], str] = {}
    current_object = current = None
    after_call = False
    for text in profile.read_text().splitlines():
        match = naming.match(text)
        if match:
            called, kind, key, name = match.groups()
            if name is not None:
                names[(kind, key)] = name
            if not called and kind == "ob":
                current_object = names.get(("ob", key))
            elif not called:
                current = names.get(("fn", key)) if Path(current_object or "").name == module.name else None
                after_call = False
            continue
        if text.startswith("calls="):
            after_call = True  # the next cost line is the call's, not the function's own
            continue
        if text and (text[0].isdigit() or text[0] in "+-*"):
            if after_call:
                after_call = False
            elif current is not None:
                fields = text.split()
                if len(fields) >= 2:
                    name = RECURSION_MARK.sub("", current)
                    total[name] = total.get(name, 0) + int(fields[1])
    return total


def hottest(costs: dict[str, int]) -> list[str]:
    """The functions that ran about once a candle or more, most instructions first."""
    found = [(cost, name) for name, cost in costs.items() if cost >= LEAST_INSTRUCTIONS]
    found.sort(key=lambda item: -item[0])
    return [name for _, name in found]


def on_every_path(paths: list[dict[str, int]]) -> list[str]:
    """The functions that ran on most of the paths, however few instructions they ran there (a small function
    left where the compiler put it still costs the path a page of its own), most instructions first."""
    seen: dict[str, int] = {}
    total: dict[str, int] = {}
    for costs in paths:
        for name, cost in costs.items():
            seen[name] = seen.get(name, 0) + 1
            total[name] = total.get(name, 0) + cost
    found = [(total[name], name) for name, count in seen.items() if 2 * count >= len(paths)]
    found.sort(key=lambda item: -item[0])
    return [name for _, name in found]


def profile_run(directory: Path, out: Path, options: str) -> list[Path]:
    """Runs the live path under callgrind, collecting from the loop's callbacks on; the profile files written."""
    env = {**os.environ,
           "PYTHONPATH": os.pathsep.join(filter(None, [str(directory), os.environ.get("PYTHONPATH")])),
           "LIVE_REACTION_CHILD_PREFIX": f"valgrind --tool=callgrind --callgrind-out-file={out} "
                                         f"--toggle-collect={ENTRY} --demangle=no --dump-instr=no {options}"}
    # Slow under the profiler: few candles, far apart, none of the timing phases that follow.
    subprocess.run([sys.executable, str(ROOT / "bench" / "live_reaction.py"), "--paths", "live",
                    "--runs", "1", "--warm-up", str(WARM_UP), "--candles", str(CANDLES), "--period", "0.2",
                    "--check-candles", "0"],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    return sorted(out.parent.glob(f"{out.name}*"))


def sections(name: str) -> list[str]:
    """The input sections that hold function `name`'s code (-ffunction-sections names each after its function)."""
    name = RECURSION_MARK.sub("", name)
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


def layout(path: list[str], everything: list[str]) -> list[str]:
    """The linker's section ordering file: one input section a line, in order (with -ffunction-sections each
    function has its own). The timed path comes first, between the two marks whose span the module prefetches
    when a quiet loop wakes (bindings/python/src/bridge/warm_path.cpp), and the rest follows."""
    on_path = [section for name in path for section in sections(name)]
    rest = [section for name in everything for section in sections(name)]
    return list(dict.fromkeys([BEGIN_MARK, *on_path, END_MARK, *rest]))


def timed_paths(directory: Path, module: Path) -> list[dict[str, int]]:
    """The instructions of each of the module's functions on each candle's way to its order: counting starts
    afresh at each socket's wake-up in the loop and is written out as the order's bytes go to the socket (a
    blocking send, which nothing else on the path calls). A wake-up for anything else is counted over by the next
    one before a send."""
    timed = profile_run(directory, directory / "timed.out",
                        f"--zero-before={WATCH_CALL} --dump-before=send --dump-before=__send")
    # The last file holds what ran after the last order, not a candle's path.
    return [own_instructions(each, module) for each in timed if re.search(r"\.\d+$", each.name)]


def outside_span(paths: list[dict[str, int]], lines: list[str]) -> list[tuple[str, int]]:
    """The functions that ran on nine paths in ten or more but lie outside the span of `lines` (a function on
    fewer, a branch some candles take, may come and go between two profiles), with their instructions over all
    the paths, most first."""
    span = set(lines[:lines.index(END_MARK)]) if END_MARK in lines else set()
    seen: dict[str, int] = {}
    total: dict[str, int] = {}
    for costs in paths:
        for name, cost in costs.items():
            name = RECURSION_MARK.sub("", name)
            seen[name] = seen.get(name, 0) + 1
            total[name] = total.get(name, 0) + cost
    found = [(name, total[name]) for name, count in seen.items()
             if 10 * count >= 9 * len(paths) and not any(section in span for section in sections(name))]
    return sorted(found, key=lambda item: -item[1])


def check() -> int:
    with tempfile.TemporaryDirectory() as scratch:
        directory = Path(scratch)
        module = unstripped_module(directory)
        paths = timed_paths(directory, module)
    if not paths:
        print("the profile holds no candle's way to its order", file=sys.stderr)
        return 1
    missing = outside_span(paths, ORDER.read_text().split())
    for name, cost in missing:
        print(f"{cost / len(paths):8.0f} instructions a candle  {name}")
    relative = ORDER.relative_to(ROOT)
    if missing:
        print(f"{relative}: {len(missing)} functions on a candle's way to its order lie outside the laid-out span; "
              f"run bench/hot_path_order.py to make the list again", file=sys.stderr)
        return 1
    print(f"{relative}: every function on a candle's way to its order is laid out with the path")
    return 0


def main() -> int:
    if sys.argv[1:] == ["--check"]:
        return check()
    if sys.argv[1:]:
        print(__doc__, file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as scratch:
        directory = Path(scratch)
        module = unstripped_module(directory)
        everything = hottest(own_instructions(profile_run(directory, directory / "all.out", "")[0], module))
        path = on_every_path(timed_paths(directory, module))
    if not everything or not path:
        print("the profile named no function of the module", file=sys.stderr)
        return 1
    lines = layout(path, everything)
    ORDER.write_text("".join(f"{line}\n" for line in lines))
    names = set(path) | set(everything)
    print(f"{ORDER.relative_to(ROOT)}: {len(path)} functions on a candle's way to its order, {len(names)} in all")
    return 0


if __name__ == "__main__":
    sys.exit(main())
