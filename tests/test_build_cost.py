"""scripts/build_cost.sh on a build log of its own making: a unity batch whose sources (named relative to the
source tree, as CMake writes them) lie in two top-level folders is shown under their common folder."""
from __future__ import annotations

import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def test_a_unity_batch_of_two_folders_is_described(tmp_path: Path) -> None:
    unity = tmp_path / "library/CMakeFiles/kestrelia_tests.dir/Unity"
    unity.mkdir(parents=True)
    (unity / "unity_batch_0_cxx.cxx").write_text(
        '/* generated */\n#include "library/tests/runtime/a_test.cpp"\n'
        '#include "exchanges/tests/support/venue_params.cpp"\n')
    log = tmp_path / ".ninja_log"
    log.write_text("# ninja log v5\n"
                   "0\t1500\t0\tlibrary/CMakeFiles/kestrelia_tests.dir/Unity/unity_batch_0_cxx.cxx.o\t1\n"
                   "1500\t2000\t0\tlibrary/CMakeFiles/kestrelia.dir/src/datasource/candle.cpp.o\t2\n")
    run = subprocess.run(["bash", str(ROOT / "scripts/build_cost.sh"), str(log)], capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    assert "./: library/tests/runtime/a_test.cpp, exchanges/tests/support/venue_params.cpp  (kestrelia_tests)" in run.stdout
    assert "library/src/datasource/candle.cpp  (kestrelia)" in run.stdout
    assert run.stdout.rstrip().endswith(f"build cost: 2 s of compiling in 2 steps of the last build ({log})")
