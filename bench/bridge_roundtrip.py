"""Round trip native -> Python coroutine -> native, against the plain-Python ways of doing the same.

Runs against the installed module of the test build (scripts/build.sh; `pip install .` leaves out the hooks):
    .venv/bin/python bench/bridge_roundtrip.py [--calls N] [--repeat R]

- bridge:       a native task awaits `fn(i)` N times through the bridge (kestrelia._bridge_test.call_repeatedly);
- thread:       a Python thread hands each call to the loop with asyncio.run_coroutine_threadsafe and waits;
- in-loop:      the floor: the same coroutine awaited N times in plain Python on the loop itself.
Each figure is the best of R runs, in microseconds per call.
"""
import argparse
import asyncio
import threading
import time

import kestrelia
from kestrelia import _bridge_test


async def on_row(i):
    return i


async def bridge(calls):
    started = time.perf_counter()
    total = await _bridge_test.call_repeatedly(on_row, calls)
    elapsed = time.perf_counter() - started
    assert total == calls * (calls - 1) // 2
    return elapsed


async def python_thread(calls):
    loop = asyncio.get_running_loop()
    done = loop.create_future()

    def drive():
        total = 0
        for i in range(calls):
            total += asyncio.run_coroutine_threadsafe(on_row(i), loop).result()
        loop.call_soon_threadsafe(done.set_result, total)

    started = time.perf_counter()
    threading.Thread(target=drive, daemon=True).start()
    total = await done
    elapsed = time.perf_counter() - started
    assert total == calls * (calls - 1) // 2
    return elapsed


async def in_loop(calls):
    started = time.perf_counter()
    total = 0
    for i in range(calls):
        total += await on_row(i)
    return time.perf_counter() - started


async def main(calls, repeat):
    await bridge(min(calls, 1000))  # warm-up: runtime threads, loop bridge
    print(f"{calls} calls, best of {repeat}, microseconds per call")
    for name, run in (("bridge", bridge), ("thread", python_thread), ("in-loop", in_loop)):
        best = min([await run(calls) for _ in range(repeat)])
        print(f"  {name:8} {best / calls * 1e6:8.2f}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    asyncio.run(main(args.calls, args.repeat))
