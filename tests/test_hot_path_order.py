"""The hot path's list is read from callgrind's profiles: what a function ran itself, in the module alone, and which
functions a candle's way runs on most candles. A misread profile does not fail the build, it only lays the path
out worse, so the reading is held here on small profiles in callgrind's own format."""
from __future__ import annotations

import runpy
from pathlib import Path
from types import SimpleNamespace

ROOT = Path(__file__).resolve().parents[1]


def load_script() -> SimpleNamespace:
    return SimpleNamespace(**runpy.run_path(str(ROOT / "bench" / "hot_path_order.py")))


# Compressed names (an id is defined once, then given alone), a call whose cost line is the callee's, a recursive
# call's mark, and a function of another object, whose instructions are not the module's.
PROFILE = """\
# callgrind format
version: 1
events: Ir

ob=(1) /build/kestrelia.cpython-311-x86_64-linux-gnu.so
fn=(1) _ZN7zt_core4sendEv
12 40
cob=(2) /usr/lib/x86_64-linux-gnu/libc.so.6
cfn=(2) malloc
calls=1 0
12 900
13 2

ob=(2)
fn=(2)
0 300

ob=(1)
fn=(3) _ZN7zt_core4readEv'2
5 7
fn=(3)
6 1
fn=(4) _ZN7zt_core4readEv
7 10
"""


def test_own_instructions_count_the_module_alone_and_skip_what_calls_cost(tmp_path: Path) -> None:
    script = load_script()
    profile = tmp_path / "timed.out.1"
    profile.write_text(PROFILE)
    costs = script.own_instructions(profile, Path("/elsewhere/kestrelia.cpython-311-x86_64-linux-gnu.so"))
    assert costs == {"_ZN7zt_core4sendEv": 42, "_ZN7zt_core4readEv": 18}


def test_a_small_function_on_most_paths_is_listed_and_a_rare_one_is_not() -> None:
    script = load_script()
    paths = [{"big": 900, "tiny": 2}, {"big": 880, "tiny": 2, "rare": 5000}, {"big": 910}]
    assert script.on_every_path(paths) == ["big", "tiny"]


def test_the_timed_path_lies_between_the_marks_and_each_section_is_listed_once() -> None:
    script = load_script()
    lines = script.layout(["_ZN1aC1Ev", "hot"], ["hot", "cold", "_ZN1aC2Ev"])
    assert lines == [".text.kestrelia_hot_path_begin", ".text._ZN1aC1Ev", ".text._ZN1aC2Ev", ".text.hot",
                     ".text.kestrelia_hot_path_end", ".text.cold"]


def test_the_check_names_what_runs_on_nine_paths_in_ten_outside_the_span() -> None:
    script = load_script()
    lines = script.layout(["laid", "_ZN1aC1Ev"], ["cold"])
    # "new" runs on every path and "cold" on all but one of ten, both outside the span; "rare" on one path in
    # ten and "often" on eight are left out; a constructor's C1 name is found under its C2 section, and a
    # recursive call's mark counts as its function.
    paths = [{"laid": 50, "_ZN1aC1Ev": 3, "new": 7, "often": 1, "cold'2": 4} for _ in range(8)]
    paths += [{"laid": 50, "_ZN1aC1Ev": 3, "new": 7, "cold": 4, "rare": 900}, {"laid": 50, "_ZN1aC1Ev": 3, "new": 7}]
    assert script.outside_span(paths, lines) == [("new", 70), ("cold", 36)]
    assert script.outside_span(paths, script.layout(["laid", "_ZN1aC2Ev", "new", "cold"], [])) == []
