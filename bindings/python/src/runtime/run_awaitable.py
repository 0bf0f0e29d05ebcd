"""What `Runtime.start()` hands its caller to await: the run's future, awaited so that a cancellation stops the run
in the very call that asks for it, and is raised only once the run has ended.

The module compiles this file in (as `kestrelia.runtime`'s own code), and runs it once as the class is made. A
Ctrl-C needs nothing here: while a run holds SIGINT it is the run's stop, which ends the future without an error.
Under `asyncio.run` the engine keeps the Ctrl-C that stops a run from asyncio's own handler (`ctrl_c_is_the_runs`,
read once as `start()` is called), so no cancellation comes of it, and every cancellation that does reach this
frame (a `task.cancel()`, a time limit, a second Ctrl-C during the stop, which asyncio answers by cancelling its
main task) is someone's and is raised.
"""
from asyncio import CancelledError, Future, shield
from functools import partial
from signal import SIGINT, getsignal

# asyncio.Runner's SIGINT handler, which `asyncio.run` puts in place as a partial of the bound method with its
# main task (`main_task=`), and which cancels that task at the first Ctrl-C. A private method: no public way tells
# asyncio's handler from a program's. Checked on Python 3.11 (where Runner came), 3.12 and 3.13; Python 3.10's
# asyncio.run puts no handler in place, and there nothing is asyncio's.
try:
    from asyncio.runners import Runner

    _ASYNCIO_ON_SIGINT = Runner._on_sigint
except (ImportError, AttributeError):
    _ASYNCIO_ON_SIGINT = None


def ctrl_c_is_the_runs():
    """Whether SIGINT's handler now is asyncio.run's: the run to start then keeps its stop's Ctrl-C from it."""
    handler = getsignal(SIGINT)
    if _ASYNCIO_ON_SIGINT is None or not isinstance(handler, partial):
        return False
    return getattr(handler.func, "__func__", None) is _ASYNCIO_ON_SIGINT


class Stopping(Future):
    """What the task awaits in place of the run's future: its cancel() marks the run cancelled and sends its stop
    at once, so that nothing the loop holds next (a candle of a backtest's replay, one a Paper stream brought)
    begins before the run hears it, and a start() made in the same step as the cancel is the one that waits for
    this run's end, not a second one refused: the run's future is cancelled only when the task resumes."""

    __slots__ = ("_cancel_run",)

    def cancel(self, msg=None):
        if not self.done():
            self._cancel_run()
        return super().cancel(msg)


def shielded(inner, cancel_run):
    """shield(inner), but the future handed back is a Stopping of `cancel_run`."""
    outer = Stopping(loop=inner.get_loop())
    outer._cancel_run = cancel_run

    def inner_done(inner):
        if outer.done():
            if not inner.cancelled():
                inner.exception()  # seen: no "exception was never retrieved" for a result nobody waits for
        elif inner.cancelled():
            Future.cancel(outer)  # the run's own end, no cancellation anyone asked for
        elif inner.exception() is not None:
            outer.set_exception(inner.exception())
        else:
            outer.set_result(inner.result())

    def outer_done(outer):
        if not inner.done():
            inner.remove_done_callback(inner_done)

    inner.add_done_callback(inner_done)
    outer.add_done_callback(outer_done)
    return outer


class Run:
    """The awaitable of one start(): `future` is the run's, `ended()` makes a future of its end once it is
    cancelled, `cancel_run()` marks it cancelled and sends its stop."""

    __slots__ = ("_future", "_ended", "_cancel_run")

    def __init__(self, future, ended, cancel_run):
        self._future = future
        self._ended = ended
        self._cancel_run = cancel_run

    def __await__(self):
        waiting = shielded(self._future, self._cancel_run)
        try:
            return (yield from waiting.__await__())
        except CancelledError:
            pass
        # A stop keeps what it keeps (a backtest's finished passes, a follower's last try of what it owes), and
        # the caller goes on only once it has: every further cancellation waits with this one for the run's end,
        # which the stop bounds, and so does the run's failure, which the cancellation outranks.
        self._future.cancel()
        ending = self._ended()
        while not ending.done():
            try:
                yield from shield(ending).__await__()
            except CancelledError:
                pass
        raise CancelledError
