"""The suite's own bounds: a child that never writes fails the read that waits for it, and a test that hangs fails at
the configured limit, printing where it stands, instead of holding the whole test command."""
from __future__ import annotations

import signal
import subprocess
import sys
import time
import tomllib
from pathlib import Path

import pytest

from tests.live_support import line_within, started

ROOT = Path(__file__).resolve().parents[1]


def test_a_read_of_a_child_that_never_writes_fails_with_its_log_and_ends_it(tmp_path: Path) -> None:
    log = tmp_path / "child.log"
    command = [sys.executable, "-c", "import sys, time; print('waiting', file=sys.stderr, flush=True); time.sleep(600)"]
    with log.open("w") as log_file, started(command, stdout=subprocess.PIPE, stderr=log_file) as child:
        deadline = time.monotonic() + 60
        while "waiting" not in log.read_text():  # the child has started and logged; its output stays silent
            assert time.monotonic() < deadline and child.poll() is None, log.read_text()
            time.sleep(0.01)
        began = time.monotonic()
        with pytest.raises(pytest.fail.Exception, match="wrote no line within 1.0 s:\nwaiting"):
            line_within(child, 1.0, "the silent child", log)
        assert time.monotonic() - began < 30
        assert child.poll() is not None


def test_a_child_that_ends_without_a_line_reads_as_an_empty_one() -> None:
    with started([sys.executable, "-c", "pass"], stdout=subprocess.PIPE, stderr=subprocess.PIPE) as child:
        assert line_within(child, 60, "the child") == ""


def test_a_hanging_test_fails_at_the_limit_with_its_stack(tmp_path: Path) -> None:
    configured = tomllib.loads((ROOT / "pyproject.toml").read_text())["tool"]["pytest"]["ini_options"]
    assert 0 < configured["timeout"] <= 900 and configured["timeout_method"] == "thread"
    (tmp_path / "test_hangs.py").write_text(
        "import threading\n\n\ndef test_waits_for_what_never_comes():\n    threading.Event().wait()\n")
    # The project's own configuration, its limit shortened: the plugin and the method are what the suite runs with.
    command = [sys.executable, "-m", "pytest", "-c", str(ROOT / "pyproject.toml"), "--rootdir", str(tmp_path),
               "-p", "no:cacheprovider", "-o", "timeout=2", str(tmp_path / "test_hangs.py")]
    began = time.monotonic()
    ran = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert time.monotonic() - began < 60
    assert ran.returncode != 0
    assert "Timeout" in ran.stdout + ran.stderr, ran.stdout[-3000:]
    assert "Stack of MainThread" in ran.stdout + ran.stderr, ran.stdout[-3000:]
    assert "test_waits_for_what_never_comes" in ran.stdout + ran.stderr, ran.stdout[-3000:]


def test_a_test_command_started_with_ctrl_c_ignored_tests_programs_at_a_terminal(tmp_path: Path) -> None:
    """A script's job started with "&" inherits SIGINT ignored, and so would every child the suite starts: the
    Ctrl-C tests would test programs that never hear Ctrl-C. Run so, the suite gives itself Python's own handler
    first, and a Ctrl-C test of the process (asyncio.run's handler) and one of its children pass as at a terminal.
    Before, both failed: asyncio.run put no handler in place, and each child's Ctrl-C at start() went unheard."""
    shapes = "tests/test_runtime_ctrl_c_shapes.py::"
    command = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
               shapes + "test_only_asyncio_runs_own_handler_has_the_runs_ctrl_c_kept_from_it",
               shapes + "test_a_ctrl_c_at_each_point_of_starts_first_steps_is_the_runs_or_the_programs"]
    ran = subprocess.run(command, cwd=ROOT, capture_output=True, text=True, timeout=600,
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    assert ran.returncode == 0, ran.stdout[-4000:] + ran.stderr[-2000:]
    assert "2 passed" in ran.stdout, ran.stdout[-4000:]
