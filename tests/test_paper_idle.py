"""A Paper run rests between candles: its process takes next to no CPU, and its asyncio loop turns only when there
is something to do. Candles half a second apart from the live stand-ins; a market order on each."""
from __future__ import annotations

import asyncio
import json
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PERIOD_S = 0.5
MEASURED_CANDLES = 8


async def start_stand_ins(directory: Path) -> tuple[asyncio.subprocess.Process, dict[str, str]]:
    process = await asyncio.create_subprocess_exec(
        sys.executable, str(ROOT / "scripts" / "live_stand_ins.py"), "--dir", str(directory),
        "--period", str(PERIOD_S), cwd=ROOT, stdout=asyncio.subprocess.PIPE)
    env = {}
    try:
        while "DEMO_EXCHANGE_KEYS" not in env:
            line = await asyncio.wait_for(process.stdout.readline(), 60)
            assert line, "the stand-ins ended before they listened"
            name, _, value = line.decode().strip().partition("=")
            env[name] = value
    except BaseException:
        process.kill()
        await process.wait()
        raise
    return process, env


async def test_a_paper_run_takes_next_to_no_cpu_between_candles(tmp_path: Path) -> None:
    stand_ins, env = await start_stand_ins(tmp_path)
    try:
        child = await asyncio.create_subprocess_exec(
            sys.executable, str(ROOT / "tests" / "paper_idle_child.py"), "2", str(MEASURED_CANDLES), cwd=tmp_path,
            env={**os.environ, **env}, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE)
        out, err = await asyncio.wait_for(child.communicate(), 120)
    finally:
        stand_ins.terminate()
        await stand_ins.wait()
    assert child.returncode == 0, err.decode()[-4000:]
    measured = json.loads(out.decode().splitlines()[-1])
    assert measured["candles"] == MEASURED_CANDLES
    assert measured["after_restart"] >= 2, measured
    # No order waited for another thread to take it up.
    assert measured["answered_at_once"] == measured["orders"], measured
    # A loop woken for nothing turns thousands of times a second; one that rests turns a few times per candle.
    assert measured["turns"] < 40 * MEASURED_CANDLES, measured
    # About 2 ms of CPU per candle here; the bound leaves room for a slow machine, not for a busy loop.
    assert measured["cpu"] / measured["wall"] < 0.05, measured
    # Between one candle's callback and the next the run waits: what it spends there (the next frame's reading
    # included) stays under 2 % of the time.
    assert measured["between_wall"] > (MEASURED_CANDLES - 2) * PERIOD_S, measured
    assert measured["between_cpu"] / measured["between_wall"] < 0.02, measured
