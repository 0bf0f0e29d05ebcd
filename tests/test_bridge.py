"""The asyncio bridge (native work as awaitables, native tasks awaiting Python coroutines, deferred releases, the
exit path) and the logging bridge (targets, levels, the mirror of Python's levels), driven through the private
entry points of kestrelia._bridge_test."""
import asyncio
import contextvars
import logging
import subprocess
import sys
import textwrap
import threading
import time
import warnings
import weakref

import pytest

import kestrelia
from kestrelia import _bridge_test as bt

DEADLINE_S = 10.0


async def until(condition, what="condition"):
    """Waits, yielding to the loop, until `condition()` holds; fails after the deadline."""
    deadline = time.monotonic() + DEADLINE_S
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} did not hold within {DEADLINE_S} s")
        await asyncio.sleep(0.001)


def wait_until(condition, what="condition"):
    """The same for a test without a running loop."""
    deadline = time.monotonic() + DEADLINE_S
    while not condition():
        assert time.monotonic() < deadline, f"{what} did not hold within {DEADLINE_S} s"
        time.sleep(0.001)


@pytest.fixture(autouse=True)
def no_native_tasks_left():
    """Native tasks a previous test cancelled end on their own time: start every test from none."""
    wait_until(lambda: bt.live_tasks() == 0, "the previous test's native tasks to end")


class Thing:
    """An object that can be weakly referenced."""


# --- native work as an awaitable ---------------------------------------------------------------------------


async def test_native_work_resolves_a_future_of_the_callers_loop():
    value = Thing()
    future = bt.sleep(0.001, value)
    assert isinstance(future, asyncio.Future)
    assert future.get_loop() is asyncio.get_running_loop()
    assert await future is value


class MarkedFuture(asyncio.Future):
    """The future of a loop that makes its own."""


class LoopWithItsOwnFutures(asyncio.SelectorEventLoop):
    def create_future(self):
        return MarkedFuture(loop=self)


@pytest.mark.parametrize("new_loop, future_type", [(asyncio.new_event_loop, asyncio.Future),
                                                   (LoopWithItsOwnFutures, MarkedFuture)],
                         ids=["asyncio's", "its own"])
def test_native_work_resolves_a_future_the_loop_would_make(new_loop, future_type):
    async def main():
        future = bt.sleep(0, "slept")
        assert type(future) is future_type
        assert future.get_loop() is asyncio.get_running_loop()
        return await future

    loop = new_loop()
    try:
        assert loop.run_until_complete(main()) == "slept"
    finally:
        loop.close()


async def test_native_failure_raises_exception_with_the_operation_prefix():
    with pytest.raises(Exception) as raised:
        await bt.fail_after(0, "boom")
    assert type(raised.value) is Exception
    assert str(raised.value) == "bridge test: boom"


def test_awaitable_made_without_a_running_loop_starts_on_the_loop_that_runs_it():
    value = Thing()
    deferred = bt.sleep(0.001, value)
    assert asyncio.iscoroutine(deferred)
    assert bt.live_tasks() == 0  # nothing runs before its first await
    assert asyncio.run(deferred) is value

    failing = bt.fail_after(0, "boom")

    async def awaited_in_a_task():
        return await asyncio.create_task(failing)

    with pytest.raises(Exception, match="^bridge test: boom$"):
        asyncio.run(awaited_in_a_task())
    wait_until(lambda: bt.live_tasks() == 0, "the failed work's task to end")
    never_awaited = bt.sleep(0)
    never_awaited.close()
    assert bt.live_tasks() == 0


def test_cancelling_the_task_of_a_deferred_awaitable_cancels_the_native_work():
    cancelled = bt.cancelled_sleeps()
    deferred = bt.sleep(3600)

    async def main():
        task = asyncio.ensure_future(deferred)
        await until(lambda: bt.live_tasks() == 1, "the deferred work to start")
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        await until(lambda: bt.cancelled_sleeps() == cancelled + 1, "the native sleep to see its cancellation")

    asyncio.run(main())
    wait_until(lambda: bt.live_tasks() == 0, "the native task to end")


async def test_work_starts_without_being_awaited():
    future = bt.sleep(0, "done")
    await until(future.done, "the unawaited work to finish")
    assert future.result() == "done"


async def test_cancelling_the_future_cancels_the_native_task():
    cancelled = bt.cancelled_sleeps()
    future = bt.sleep(3600)
    assert bt.live_tasks() == 1
    future.cancel()
    await until(lambda: bt.cancelled_sleeps() == cancelled + 1, "the native sleep to see its cancellation")
    await until(lambda: bt.live_tasks() == 0, "the native task to end")


def test_work_on_the_loop_that_outlives_its_cancelled_future_ends_cleanly():
    """A request on the loop's own queue whose caller gave up (the task awaiting it was cancelled, as asyncio does
    to every task at Ctrl-C) goes on to its end after the future and its done-callback are gone. What carries the
    cancellation to it must last as long as the work: freed with the callback, the work's next step and its end
    touch freed memory, which crashed the process at exit. Many rounds, in a process of their own: a fault there
    shows as a crash or a corrupted heap, rarely on the first round."""
    result = run_python(
        """
        import asyncio, gc
        from kestrelia import _bridge_test as bt

        ROUNDS = 300

        async def main():
            for _ in range(ROUNDS):
                future = bt.held_on_loop()
                future.cancel()
                await asyncio.sleep(0)  # the done-callback runs and is dropped; the cancellation is queued
                gc.collect()
                bt.run_queued()  # the work hears it and goes on waiting
                bt.open_held()
                bt.run_queued()  # the work ends
            print(*bt.held_counts(), flush=True)

        asyncio.run(main())
        """
    )
    assert result.returncode == 0, result.stderr[-4000:]
    assert result.stdout == "300 300\n"
    assert result.stderr == ""


# --- native tasks awaiting Python ---------------------------------------------------------------------------

request_id = contextvars.ContextVar("request_id", default="unset")


async def test_native_task_awaits_python_coroutines_on_the_loop_in_a_copy_of_the_context():
    loop_thread = threading.get_ident()
    seen = []

    async def on_row(i):
        seen.append((threading.get_ident(), request_id.get()))
        request_id.set(f"row {i}")  # must not leak into the caller or the next call
        return i * 2

    request_id.set("caller")
    assert await bt.call_repeatedly(on_row, 200) == 2 * sum(range(200))
    assert seen == [(loop_thread, "caller")] * 200
    assert request_id.get() == "caller"


async def _raises_value_error():
    raise ValueError("bad value")


def _raises_key_error_before_returning():
    raise KeyError("k")


def _returns_none():
    return None


async def _cancels_itself():
    asyncio.current_task().cancel()
    await asyncio.sleep(0)


@pytest.mark.parametrize(
    "fn, message",
    [
        (_raises_value_error, "bridge test: ValueError: bad value"),
        (_raises_key_error_before_returning, "bridge test: KeyError: 'k'"),
        (_returns_none, "bridge test: TypeError: object NoneType can't be used in 'await' expression"),
        (_cancels_itself, "bridge test: CancelledError: "),
    ],
)
async def test_python_failures_reach_the_native_waiter_as_their_display_text(fn, message):
    with pytest.raises(Exception) as raised:
        await bt.await_once(fn)
    assert str(raised.value) == message
    # The original exception rides along as the cause.
    assert type(raised.value.__cause__).__name__ == message.split(": ")[1]


async def test_python_coroutine_result_is_returned_to_the_native_side():
    value = Thing()

    async def produce():
        await asyncio.sleep(0)
        return value

    assert await bt.await_once(produce) is value


async def test_abandoned_native_waiter_cancels_the_python_task():
    """A native waiter that stops waiting leaves nothing running in its place: its task is cancelled."""
    started = asyncio.Event()
    outcome = []

    async def waits_for_ever():
        started.set()
        try:
            await asyncio.Event().wait()
        except asyncio.CancelledError:
            outcome.append("cancelled")
            raise

    native = bt.await_once(waits_for_ever)
    await started.wait()
    native.cancel()
    await until(lambda: outcome, "the Python task to be cancelled")
    assert outcome == ["cancelled"]


class LoopWithoutReaders(asyncio.SelectorEventLoop):
    """A loop that cannot watch a descriptor, like the proactor loop."""

    def add_reader(self, *args):
        raise NotImplementedError


def test_loop_without_descriptor_watching_is_woken_through_call_soon_threadsafe():
    async def on_row(i):
        return i

    async def main():
        return await bt.call_repeatedly(on_row, 50), await bt.sleep(0, "slept")

    loop = LoopWithoutReaders()
    try:
        assert loop.run_until_complete(main()) == (sum(range(50)), "slept")
    finally:
        loop.close()


@pytest.mark.filterwarnings("ignore:coroutine 'run' was never awaited")
@pytest.mark.parametrize("new_loop", [asyncio.new_event_loop, LoopWithoutReaders], ids=["reader", "no reader"])
def test_native_waiter_is_released_when_its_loop_closes(new_loop):
    async def never_runs():
        raise AssertionError("the loop closed before this could run")

    async def start():
        return bt.await_once(never_runs)

    loop = new_loop()
    loop.run_until_complete(start())  # the Python call is queued for a loop that stops right away
    loop.close()
    wait_until(lambda: bt.live_tasks() == 0, "the native waiter to give up on the closed loop")


@pytest.mark.parametrize("new_loop", [asyncio.new_event_loop, LoopWithoutReaders], ids=["reader", "no reader"])
def test_native_waiter_is_released_when_its_loop_closes_with_its_task_not_yet_begun(new_loop, caplog):
    """The loop has made the call's task, and stops and closes before the task's first step: the waiter is let go
    of all the same, and nothing warns of a coroutine never awaited. Before, the task was held until it ended,
    which it never would, and its waiter with it, for the life of the process."""
    async def never_runs():
        raise AssertionError("the loop closed before this could run")

    async def start():
        made = len(asyncio.all_tasks())
        bt.await_once(never_runs)
        deadline = time.monotonic() + DEADLINE_S
        while len(asyncio.all_tasks()) == made:  # the loop runs the job that makes the task, here in this step
            assert time.monotonic() < deadline, "the call's task was never made"
            bt.run_queued()
            time.sleep(0.0001)
        # This turn of the loop is its last: the task's first step, queued in it, never runs.
        asyncio.get_running_loop().stop()

    loop = new_loop()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        loop.run_until_complete(start())
        loop.close()
        wait_until(lambda: bt.live_tasks() == 0, "the native waiter to give up on the closed loop")
    assert [str(w.message) for w in caught] == []
    assert [r.getMessage() for r in caplog.records if r.name == "asyncio"] == []


def test_wake_up_that_comes_after_its_loop_was_closed_and_dropped_is_harmless():
    # A loop without a reader is woken by a call into it, made by the posting thread after it queued its job. Here
    # the loop takes the job before the wake-up goes out, and its caller closes and drops the loop meanwhile.
    held = bt.held_back_wakeups()

    async def main():
        bt.hold_back_next_wakeup(0.2)
        future = bt.sleep(0, "slept")
        while not future.done():
            bt.run_queued()
            await asyncio.sleep(0)
        return future.result()

    loop = LoopWithoutReaders()
    try:
        assert loop.run_until_complete(main()) == "slept"
    finally:
        loop.close()
    del loop
    wait_until(lambda: bt.held_back_wakeups() == held + 1, "the held-back wake-up to go out")
    wait_until(lambda: bt.live_tasks() == 0, "the native task to end")


async def test_a_wake_up_written_after_the_loop_took_its_job_does_not_keep_the_loop_busy():
    # The loop takes the job on its own between the wake-up being marked and written; the descriptor then turns
    # readable with nothing queued. Unless the reader reads it, the loop is woken on every turn until the next post.
    loop = asyncio.get_running_loop()
    held = bt.held_back_wakeups()
    bt.hold_back_next_wakeup(0.05)
    future = bt.sleep(0, "slept")
    while not future.done():
        bt.run_queued()
        await asyncio.sleep(0)
    await until(lambda: bt.held_back_wakeups() == held + 1, "the held-back wake-up to go out")
    await asyncio.sleep(0.01)  # the late wake-up is taken

    turns = 0
    run_once = loop._run_once

    def counted():
        nonlocal turns
        turns += 1
        run_once()

    loop._run_once = counted
    try:
        await asyncio.sleep(0.2)
    finally:
        del loop._run_once
    assert turns < 20, f"{turns} turns of an idle loop in 0.2 s"


# --- the interpreter lock -----------------------------------------------------------------------------------


async def test_round_trips_and_releases_never_take_the_lock_on_a_worker():
    async def on_row(i):
        return i

    await bt.call_repeatedly(on_row, 10)  # loop bridge and threads exist before counting
    acquisitions = bt.gil_acquisitions()
    await bt.call_repeatedly(on_row, 300)

    value = Thing()
    released = weakref.ref(value)
    dropped = bt.drop_on_worker(value)
    del value
    await dropped
    await until(lambda: released() is None, "the deferred release")
    assert bt.pending_releases() == 0
    assert bt.gil_acquisitions() == acquisitions


def test_blocking_call_releases_the_lock_while_it_waits():
    blocked = threading.Thread(target=bt.block_on_gate)
    blocked.start()
    # This thread runs Python while the other blocks in native code: possible only with the lock released.
    wait_until(lambda: bt.gate_waiters() == 1, "the blocking call to start")
    bt.open_gate()
    blocked.join(DEADLINE_S)
    assert not blocked.is_alive()


# --- the logging bridge -------------------------------------------------------------------------------------


class Capture(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def logs():
    """A handler on every module logger, the module loggers at DEBUG; levels and handlers restored after."""
    capture = Capture()
    touched = {}

    def level(name, value):
        logger = logging.getLogger(name)
        touched.setdefault(name, (logger.level, logger.disabled))
        logger.setLevel(value)

    for root in ("kestrelia", "zt_core", "zt_exchanges", "bybit", "hyper"):
        level(root, logging.DEBUG)
        logging.getLogger(root).addHandler(capture)
    capture.level_of = level
    yield capture
    logging.disable(logging.NOTSET)
    for name, (value, disabled) in touched.items():
        logger = logging.getLogger(name)
        logger.removeHandler(capture)
        logger.disabled = disabled
        logger.setLevel(value)


async def test_record_from_a_worker_reaches_the_python_logger_of_its_target(logs):
    enabled = await bt.log_from_worker("info", "kestrelia::runtime", "hello", {"order_id": 'a"b'})
    assert enabled
    [record] = logs.records
    assert record.name == "kestrelia.runtime"
    assert record.levelno == logging.INFO
    assert record.getMessage() == 'hello order_id="a\\"b"'
    assert record.thread != threading.main_thread().ident


async def test_a_worker_logs_without_waiting_for_the_lock_and_python_still_gets_the_record(logs):
    # Before, the worker waited for the lock this thread keeps, and an order on its way waited with it.
    assert bt.log_while_locked("kestrelia::runtime", "placed while the loop was busy", 2000)
    deadline = time.monotonic() + 5
    while not logs.records and time.monotonic() < deadline:
        await asyncio.sleep(0.001)
    [record] = logs.records
    assert (record.name, record.getMessage()) == ("kestrelia.runtime", "placed while the loop was busy")
    assert record.thread != threading.main_thread().ident


async def test_a_record_written_by_native_work_on_the_loop_reaches_python_once_that_work_is_done(logs):
    # An order the strategy places from the loop's thread is written before Python's logging handlers run; the
    # awaiting coroutine still finds the record handled.
    steps_when_handled = []

    class Probe(logging.Handler):
        def emit(self, record):
            steps_when_handled.append((record.getMessage(), bt.native_steps(), threading.get_ident()))

    probe = Probe()
    logging.getLogger("kestrelia.held").addHandler(probe)
    try:
        before = bt.native_steps()
        await bt.log_then_step_on_loop("kestrelia::held", "placing")
        assert steps_when_handled == [("placing", before + 1, threading.get_ident())]
    finally:
        logging.getLogger("kestrelia.held").removeHandler(probe)


@pytest.mark.parametrize(
    "level, target, logger, levelno",
    [
        ("error", "zt_core::client::ws::exchange_client", "zt_core.client.ws.exchange_client", logging.ERROR),
        ("warn", "bybit::ws::client", "bybit.ws.client", logging.WARNING),
        ("info", "zt_exchanges", "zt_exchanges", logging.INFO),
        ("info", "kestrelia::a.b", "kestrelia.a.b", logging.INFO),
    ],
)
async def test_levels_and_logger_names(logs, level, target, logger, levelno):
    assert await bt.log_from_worker(level, target, "m")
    assert [(r.name, r.levelno) for r in logs.records] == [(logger, levelno)]


@pytest.mark.parametrize(
    "level, target",
    [
        ("debug", "kestrelia::runtime"),  # Python at DEBUG does not lift the module's info ceiling
        ("trace", "zt_core"),
        ("error", "hyper::client"),  # not one of the module's targets
        ("error", "kestrelia_other"),  # a name that merely begins like one
    ],
)
async def test_records_the_configuration_filters_never_reach_python(logs, level, target):
    acquisitions = bt.gil_acquisitions()
    assert not bt.log_enabled(level, target)
    assert not await bt.log_from_worker(level, target, "m")
    assert logs.records == []
    assert bt.gil_acquisitions() == acquisitions


async def test_python_levels_are_mirrored_into_the_native_filter(logs):
    logs.level_of("kestrelia.quiet", logging.WARNING)
    assert not bt.log_enabled("info", "kestrelia::quiet")
    assert not bt.log_enabled("info", "kestrelia::quiet::below")
    assert bt.log_enabled("warn", "kestrelia::quiet::below")
    assert bt.log_enabled("info", "kestrelia::loud")

    acquisitions = bt.gil_acquisitions()
    assert not await bt.log_from_worker("info", "kestrelia::quiet::below", "dropped where emitted")
    assert bt.gil_acquisitions() == acquisitions
    assert logs.records == []

    logs.level_of("kestrelia.quiet", logging.INFO)
    assert bt.log_enabled("info", "kestrelia::quiet::below")

    logging.disable(logging.ERROR)
    assert not bt.log_enabled("error", "kestrelia")
    logging.disable(logging.WARNING)
    assert bt.log_enabled("error", "kestrelia") and not bt.log_enabled("warn", "kestrelia")
    logging.disable(logging.NOTSET)
    assert bt.log_enabled("info", "kestrelia")


async def test_mirror_catches_up_with_a_logger_disabled_behind_its_back(logs):
    logger = logging.getLogger("kestrelia.silenced")
    logs.level_of("kestrelia.silenced", logging.NOTSET)
    logger.disabled = True  # what dictConfig(disable_existing_loggers=True) does; no level changes
    assert bt.log_enabled("info", "kestrelia::silenced")
    assert await bt.log_from_worker("info", "kestrelia::silenced", "refused by Python")
    assert logs.records == []
    assert not bt.log_enabled("info", "kestrelia::silenced")


def test_a_logger_named_with_no_utf8_form_leaves_the_mirror_working():
    # Its own interpreter: a name the mirror could not read ended the process at the next level change.
    result = run_python(
        """
        import logging
        from kestrelia import _bridge_test as bt
        logging.getLogger("kestrelia.caf\\udcff")
        logging.getLogger("kestrelia.quiet").setLevel(logging.WARNING)
        print(bt.log_enabled("info", "kestrelia::quiet"), bt.log_enabled("warn", "kestrelia::quiet"))
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["False True"]


# --- module initialisation and the exit path ----------------------------------------------------------------


def run_python(script):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True, timeout=120
    )


def test_second_initialisation_fails_and_leaves_the_first_module_working():
    result = run_python(
        """
        import sys
        import kestrelia as first
        del sys.modules["kestrelia"]
        try:
            import kestrelia
        except ImportError as error:
            print("refused:", error, error.__cause__)
        print(first._bridge_test.log_enabled("info", "kestrelia"), first.runtime is sys.modules["kestrelia.runtime"])
        """
    )
    assert result.returncode == 0, result.stderr
    assert "may be initialised only once per interpreter process" in result.stdout
    assert result.stdout.splitlines()[-1] == "False True"  # Python's root logger sits at WARNING


def test_import_fails_when_the_logging_bridge_cannot_be_installed():
    result = run_python(
        """
        import sys
        sys.modules["logging"] = None  # makes `import logging` fail
        try:
            import kestrelia
        except ImportError as error:
            print("refused:", error.__cause__ or error)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("refused: import of logging halted")


def test_interpreter_exits_cleanly_with_native_tasks_still_running():
    result = run_python(
        """
        import asyncio, logging, os, sys
        logging.basicConfig(level=logging.INFO, stream=open(os.devnull, "w"))
        import kestrelia
        from kestrelia import _bridge_test as bt

        for _ in range(4):
            bt.log_forever("kestrelia::exit")  # detached: nothing ever stops these

        async def main():
            bt.sleep(3600, object())  # a native task holding a Python object
            never = asyncio.Event()
            bt.await_once(never.wait)  # native tasks waiting on Python coroutines
            bt.await_once(never.wait)
            await bt.log_from_worker("info", "kestrelia::exit", "started")
            sum(range(2_000_000))  # hold the lock while the workers queue up for it
            print("leaving", bt.live_tasks(), flush=True)
            raise SystemExit(0)

        loop = asyncio.new_event_loop()
        loop.run_until_complete(main())  # the loop is never closed
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "leaving 3\n"
    assert result.stderr == ""


def test_a_bridge_freed_off_the_loop_after_the_exit_hook_leaks_nothing():
    """Native work still running when the process exits (a request in flight at Ctrl-C) may hold a loop's bridge
    and drop it on an I/O thread once the exit hook is over, when nothing applies released references any more:
    the bridge must hold no Python object of its own by then, or the interpreter reports it leaked on stderr."""
    result = run_python(
        """
        import asyncio
        from kestrelia import _bridge_test as bt

        async def main():
            future = bt.held_on_loop()
            bt.open_held()  # posted from the loop's thread between its drains: the bridge asks for a drain
            await future
            bt.drop_bridge_after_exit()
            print("leaving", flush=True)

        asyncio.run(main())
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "leaving\n"
    assert result.stderr == ""


def test_interpreter_exits_cleanly_with_python_calls_whose_tasks_never_started():
    result = run_python(
        """
        import asyncio, logging, os
        logging.basicConfig(level=logging.INFO, stream=open(os.devnull, "w"))
        from kestrelia import _bridge_test as bt

        async def main():
            never = asyncio.Event()
            bt.await_once(never.wait)
            while not never._waiters:  # this call's task has started and waits on the event
                await asyncio.sleep(0)
            for _ in range(2):
                bt.await_once(never.wait)
            while len(asyncio.all_tasks()) < 4:
                await asyncio.sleep(0)
            # This step runs before the first steps of the tasks just made, which therefore never start. Their
            # calls still hold `never.wait`, which leads through the started task back to the loop holding them.
            print("leaving", bt.live_tasks(), flush=True)
            raise SystemExit(0)

        asyncio.new_event_loop().run_until_complete(main())  # the loop is never closed
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "leaving 3\n"
    assert result.stderr == ""
