"""What a logging handler the engine calls on one of its own threads hands on: the program's signal mask. A process
the handler starts, or a thread it starts then starts, is ended by SIGTERM; the engine's thread blocks the
process's signals again once the handler is done."""
from __future__ import annotations

import logging
import signal
import subprocess
import threading
from pathlib import Path

from kestrelia import _bridge_test as bt

# SIGINT and SIGTERM as /proc/<pid>/status masks them.
CTRL_C_AND_TERM = (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGTERM - 1))


def blocked(status_path: str) -> int:
    status = Path(status_path).read_text(encoding="ascii")
    return int(next(line.split()[1] for line in status.splitlines() if line.startswith("SigBlk:")), 16)


class StartsChildren(logging.Handler):
    """Starts `sleep 30` at each record it handles off the main thread: itself, and from a thread it starts."""

    def __init__(self) -> None:
        super().__init__()
        self.children: list[subprocess.Popen[bytes]] = []
        self.handled_on: list[int] = []

    def emit(self, record: logging.LogRecord) -> None:
        if threading.current_thread() is threading.main_thread():
            return
        self.handled_on.append(threading.get_native_id())
        self.children.append(subprocess.Popen(["sleep", "30"]))
        worker = threading.Thread(target=lambda: self.children.append(subprocess.Popen(["sleep", "30"])))
        worker.start()
        worker.join()


async def test_a_child_of_a_logging_handler_on_an_engine_thread_is_ended_by_sigterm() -> None:
    """A record an engine thread writes reaches a handler on an engine thread, which starts a child and a thread
    that starts one: neither child blocks SIGTERM or SIGINT, and terminate() ends each at once. Before, the engine's
    thread ran the handler with the process's signals blocked, which every child inherited: `sleep 30` lived on."""
    handler = StartsChildren()
    logger = logging.getLogger("kestrelia.children")
    logger.addHandler(handler)
    logger.setLevel(logging.INFO)
    try:
        for _ in range(20):  # a record the writer's own drain delivered, on the main thread, starts nothing
            await bt.log_from_worker("info", "kestrelia::children", "start a child")
            if handler.children:
                break
        assert len(handler.children) == 2, "no record reached the handler on an engine thread"
        for child in handler.children:
            assert blocked(f"/proc/{child.pid}/status") & CTRL_C_AND_TERM == 0
            child.terminate()
            assert child.wait(timeout=2) == -signal.SIGTERM
        # The engine's thread is one of its own again, which leaves the process's signals to the program.
        engine_thread = handler.handled_on[0]
        assert blocked(f"/proc/self/task/{engine_thread}/status") & CTRL_C_AND_TERM == CTRL_C_AND_TERM
    finally:
        logger.removeHandler(handler)
        for child in handler.children:
            if child.poll() is None:
                child.kill()
                child.wait()
