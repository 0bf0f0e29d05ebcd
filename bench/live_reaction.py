"""Reaction time of a live run: from the moment a closed candle's frame is written to the moment the signed
POST /v5/order/create arrives, for a strategy that places a market order as soon as a candle closes.

Runs against the installed module of the test build (scripts/build.sh) and the project's stand-ins on loopback:
    .venv/bin/python bench/live_reaction.py [--warm-up 30] [--candles 300] [--period 0.02] [--runs 6]
                                            [--check-candles 10000] [--check-period 0.005] [--paths ...]
                                            [--compare-with DIR]

This process serves the market-data websocket and the keyed Bybit account (tests/fakes) and stamps both ends on
CLOCK_MONOTONIC, which every process of the machine shares: the frame just before its bytes are written to the
socket, the order when the kernel queued the last bytes of its request on the account's socket (the socket's
receive stamp, so that this process's own wake-up is left out). Each path runs in a process of its own, one after
the other, in a rotated order in each run, so that the load of a shared machine falls on all of them alike:

- live:        a LiveTestnet run of the engine;
- live-info:   the same with Python logging at INFO (records written to a file);
- paper:       a Paper run, stamped in the strategy when open() has returned;
- python:      a hand-written Python client: aiohttp websocket, json.loads, HMAC, keep-alive POST;
- c:           the same in C with OpenSSL's HMAC (bench/live_reaction_floor.c, built here with the system's cc).

With --compare-with, each engine path runs a second time in every run, with the kestrelia module found in DIR (a
copy of another build's, e.g. main's .venv/lib/python3.*/site-packages/kestrelia*.so) ahead of the installed one: a
before/after table from one run on one machine, and for each engine path the ratio of the two builds' p50 within
each run (a shared machine drifts by several percent between runs, so compare builds by these ratios, over many
runs, rather than by two figures taken apart). The order check then runs against both builds.

Warm-up candles go one at a time, each once the previous one was answered; the measured ones go at the period
whatever happens. The figures are microseconds, the median over the runs of each run's percentile, with ratios to
the hand-written Python client. A last phase sends --check-candles candles at --check-period to a LiveTestnet run
and checks that each gives exactly one order: none lost, none sent twice, none refused.
"""
from __future__ import annotations

import argparse
import asyncio
import bisect
import json
import logging
import os
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

TOPIC = "candles-1m-BTC/USDT-bybit_linear"
SYMBOL = "BTCUSDT"
ORDER_PATH = "/v5/order/create"
API_KEY, API_SECRET = "bench-bybit-key", "bench-bybit-secret"
DATASOURCE_KEY = DATASOURCE_SECRET = "bench"
MINUTE_MS = 60_000
PATHS = ("live", "live-info", "paper", "python", "c")
ENGINE_PATHS = ("live", "live-info", "paper")
COMPARED = "@compared"  # the suffix of a path run with the module of --compare-with
# How long a path may take to answer one warm-up candle (the first one waits for the run to start).
ACK_TIMEOUT_S = 60.0
# An order names the candle it answers by its quantity, the tag of the candle in thousandths: the rest of the
# candle's minute number divided by TAGS, plus one (Paper, whose orders the bench does not see, reports the candle
# itself). An order answered more than TAGS candles late is taken for the answer to a later candle of its tag: at
# the order check's pace, TAGS candles are five seconds.
TAGS = 1000
# How long a Paper run is watched with no candle coming, after its last one.
IDLE_SECONDS = 1.0
SO_TIMESTAMPNS = 35  # Linux; the socket module does not name it
# A change of the real-time clock's offset from the monotonic one larger than this between two reads is a step of
# the clock (a virtual machine's clock set anew, say); slewing moves it by microseconds a second at the most.
CLOCK_STEP_NS = 200_000
# Two monotonic readings this close around a real-time one pin the offset between the clocks.
CLOSE_READINGS_NS = 5_000


def realtime_offset() -> tuple[int, int]:
    """(now on CLOCK_MONOTONIC, CLOCK_REALTIME minus CLOCK_MONOTONIC). The real-time reading is taken between two
    monotonic ones and the closest pair of a few tries is kept: a pause between the readings (the process
    preempted, say) would otherwise move the offset by its length, and an order's arrival with it, even to before
    its candle's frame was written."""
    best: tuple[int, int, int] | None = None
    for _ in range(5):
        before = time.monotonic_ns()
        real = time.time_ns()
        after = time.monotonic_ns()
        if best is None or after - before < best[0]:
            best = (after - before, after, real - (before + after) // 2)
        if after - before < CLOSE_READINGS_NS:
            break
    return best[1], best[2]


def tag_of(start_ms: int) -> int:
    return start_ms // MINUTE_MS % TAGS + 1


def tagged_quantity(start_ms: int) -> float:
    return tag_of(start_ms) * 0.001


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


# ---------------------------------------------------------------------------------------------------------------
# The children: each subscribes, places one market order per closed candle, prints "ack" for every warm-up candle
# and, after the last one, a JSON line with its CPU time and wall time over the measured candles (and, for Paper,
# the stamp of each open() that returned with the start of its candle, and its CPU and wall time over a stretch with
# no candle after them).


class Window:
    def __init__(self, warm_up: int, total: int) -> None:
        self.warm_up, self.total, self.seen = warm_up, total, 0
        self.cpu = self.wall = self.cpu_end = self.wall_end = 0.0
        self.stamps: list[tuple[int, int]] = []

    def answered(self) -> bool:
        """Counts one answered candle; true after the last one."""
        self.seen += 1
        if self.seen <= self.warm_up:
            print("ack", flush=True)
            if self.seen == self.warm_up:
                self.cpu, self.wall = cpu_seconds(), time.monotonic()
        return self.seen >= self.total

    def summary(self, idle: tuple[float, float] | None = None) -> str:
        figures = {"cpu": self.cpu_end - self.cpu, "wall": self.wall_end - self.wall, "stamps": self.stamps}
        if idle is not None:
            figures["idle_cpu"], figures["idle_wall"] = idle
        return json.dumps(figures)

    def close(self) -> None:
        """The end of the measured candles, taken as the last one is answered."""
        self.cpu_end, self.wall_end = cpu_seconds(), time.monotonic()


async def quiet_stretch(seconds: float) -> tuple[float, float]:
    """CPU and wall time of this process over `seconds` in which no candle comes: what a run costs between candles."""
    cpu, wall = cpu_seconds(), time.monotonic()
    await asyncio.sleep(seconds)
    return cpu_seconds() - cpu, time.monotonic() - wall


async def engine_child(mode: str, warm_up: int, total: int) -> None:
    from kestrelia.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode
    from kestrelia.runtime import Runtime

    if os.environ.get("BENCH_DEBUG"):
        logging.basicConfig(level=logging.DEBUG, stream=sys.stderr)
    if mode == "live-info":
        logging.basicConfig(level=logging.INFO, filename="engine.log",
                            format="%(asctime)s %(levelname)s %(name)s: %(message)s")
    window = Window(warm_up, total)
    finished = asyncio.Event()
    paper = mode == "paper"

    class OrderEveryCandle:
        async def on_candle_closed(self, trader, topic, symbol, rows) -> None:
            start = int(rows[topic][-1]["start"])
            # Paper's account is checked against its balance: the same small order on every candle.
            await trader.open(symbol, OrderSide.Buy, 0.001 if paper else tagged_quantity(start))
            if paper:
                window.stamps.append((time.monotonic_ns(), start))
            if window.answered():
                window.close()
                finished.set()

        async def on_init(self, trader) -> None: ...
        async def on_order_update(self, trader, update) -> None: ...
        async def on_trade(self, trader, trade) -> None: ...
        async def on_market_update(self, trader, equity, available_balance) -> None: ...
        async def on_active_order_interval(self, trader, active_orders) -> None: ...
        async def on_datasource_interval(self, trader, topic, rows) -> None: ...
        async def on_copy_trade_update(self, trader, update) -> None: ...
        async def on_backtest_complete(self, trader) -> None: ...

    config = RuntimeConfig(RuntimeMode.LiveTestnet, Exchange.BybitLinear, [], [TOPIC], False, 60, data_count=2,
                           api_key=DATASOURCE_KEY, api_secret=DATASOURCE_SECRET,
                           exchange_keys=os.environ["BENCH_EXCHANGE_KEYS"])
    if paper:
        config.mode = RuntimeMode.Paper
    runtime = await Runtime.connect(config, OrderEveryCandle())
    run = asyncio.ensure_future(runtime.start())
    waiting = asyncio.ensure_future(finished.wait())
    await asyncio.wait([run, waiting], return_when=asyncio.FIRST_COMPLETED)
    if run.done():
        run.result()
        raise RuntimeError("the run ended before its last candle")
    # Paper must sleep between candles: the feed has ended, so the next second shows what an idle run costs.
    idle = await quiet_stretch(IDLE_SECONDS) if paper else None
    print(window.summary(idle), flush=True)
    run.cancel()
    try:
        await run
    except asyncio.CancelledError:
        pass


async def python_child(warm_up: int, total: int) -> None:
    """What a user would write by hand: one websocket, one keep-alive HTTP session, an order per closed candle."""
    import hashlib
    import hmac

    import aiohttp

    window = Window(warm_up, total)
    secret = API_SECRET.encode()
    url = os.environ["BENCH_BYBIT_URL"] + ORDER_PATH
    async with aiohttp.ClientSession() as session:
        async with session.ws_connect(os.environ["BENCH_WS_URL"]) as ws:
            await ws.send_str(json.dumps({"api_key": DATASOURCE_KEY, "api_secret": DATASOURCE_SECRET,
                                          "topics": [TOPIC]}))
            async for message in ws:
                if message.type != aiohttp.WSMsgType.TEXT:
                    break
                topic, row = json.loads(message.data)
                if topic != TOPIC or row.get("confirm") != "true":
                    continue
                start = int(row["start"])
                body = json.dumps({"category": "linear", "symbol": SYMBOL, "side": "Buy", "orderType": "Market",
                                   "qty": f"{tagged_quantity(start):.3f}", "orderLinkId": f"py-{start}"})
                timestamp = str(time.time_ns() // 1_000_000)
                signature = hmac.new(secret, f"{timestamp}{API_KEY}5000{body}".encode(), hashlib.sha256).hexdigest()
                headers = {"X-BAPI-API-KEY": API_KEY, "X-BAPI-TIMESTAMP": timestamp, "X-BAPI-RECV-WINDOW": "5000",
                           "X-BAPI-SIGN": signature, "Content-Type": "application/json"}
                async with session.post(url, data=body, headers=headers) as response:
                    reply = await response.json()
                if reply["retCode"] != 0:
                    raise RuntimeError(f"order refused: {reply}")
                if window.answered():
                    window.close()
                    break
    print(window.summary(), flush=True)


# ---------------------------------------------------------------------------------------------------------------
# The bench: stand-ins, the feed, the paths, the figures


class Recorder:
    """The frames written (stamp, candle start) and the orders that arrived (stamp, body) during one path's run."""

    def __init__(self) -> None:
        self.frames: list[tuple[int, int]] = []
        self.orders: list[tuple[int, dict]] = []
        self.clock_steps = 0  # stamped reads that came after a step of the real-time clock

    def latencies(self, first: int, answers: list[tuple[int, int]]) -> tuple[list[float], dict[str, int]]:
        """Each answer (stamp, tag) belongs to the latest frame of its tag written before it; every measured frame
        must own exactly one."""
        by_tag: dict[int, list[int]] = {}
        for index, (_, start) in enumerate(self.frames):
            by_tag.setdefault(tag_of(start), []).append(index)
        owned: dict[int, list[int]] = {}
        for stamp, tag in answers:
            indices = by_tag.get(tag, [])
            at = bisect.bisect_right([self.frames[i][0] for i in indices], stamp) - 1
            if at < 0:
                continue
            index = indices[at]
            if index >= first:
                owned.setdefault(index, []).append(stamp - self.frames[index][0])
        measured = range(first, len(self.frames))
        faults = {"missing": sum(1 for i in measured if i not in owned),
                  "extra": sum(len(owned[i]) - 1 for i in owned if len(owned[i]) > 1)}
        return [owned[i][0] / 1000 for i in measured if i in owned], faults


class Bench:
    def __init__(self, arguments: argparse.Namespace, directory: Path) -> None:
        self.arguments = arguments
        self.directory = directory
        self.recorder = Recorder()
        self.child: asyncio.subprocess.Process | None = None
        self.plan = (0, 0, 0.0)  # warm-up, measured, period of the path running now
        self.fed: asyncio.Future[None] | None = None

    # -- the stand-ins' hooks

    def stamp_orders(self, account) -> None:
        """An order is stamped with the moment the kernel queued its last bytes on the stand-in's socket
        (SO_TIMESTAMPNS), not when this process got round to reading them: the stand-in's own wake-up is the same
        for every path and is no part of a client's reaction. One request at a time goes on each connection, so
        the latest read of its connection once the handler has its body is the read that completed it."""
        import socket

        from aiohttp import web, web_protocol

        check = account.check_signature
        made = web_protocol.RequestHandler.connection_made
        arrivals: dict[int, int] = {}  # descriptor -> arrival of the bytes of its latest read, CLOCK_MONOTONIC
        offsets: list[int] = []  # CLOCK_REALTIME minus CLOCK_MONOTONIC at the latest stamped read
        bench = self  # each path's run has a recorder of its own

        class StampedSocket(socket.socket):
            """Reads with the kernel's receive stamp. asyncio's socket transport reads through recv()."""
            __slots__ = ()

            def recv(self, size: int, flags: int = 0) -> bytes:
                data, ancillary, _, _ = self.recvmsg(size, 64, flags)
                # Bytes queued before the stamping was switched on carry no stamp: they count from now.
                arrivals[self.fileno()] = time.monotonic_ns()
                for level, kind, payload in ancillary:
                    if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                        seconds, nanoseconds = struct.unpack("qq", payload[:16])
                        # The stamp is on CLOCK_REALTIME; the frames' on CLOCK_MONOTONIC.
                        read, offset = realtime_offset()
                        stepped = bool(offsets) and abs(offset - offsets[-1]) > CLOCK_STEP_NS
                        offsets[:] = [offset]
                        if stepped:
                            # The real-time clock was set since the last read, perhaps after these bytes came:
                            # their stamp may be on the old time. The read's own moment is no earlier than theirs.
                            bench.recorder.clock_steps += 1
                            arrivals[self.fileno()] = read
                        else:
                            arrivals[self.fileno()] = min(seconds * 1_000_000_000 + nanoseconds - offset, read)
                return data

        def connection_made(handler, transport) -> None:
            sock = transport._sock  # the raw socket the transport reads from
            sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
            sock.__class__ = StampedSocket
            made(handler, transport)

        web_protocol.RequestHandler.connection_made = connection_made

        async def stamped(request):
            verdict = await check(request)  # reads the body
            if request.path == ORDER_PATH and not isinstance(verdict, web.Response):
                arrived = arrivals[request.transport.get_extra_info("socket").fileno()]
                self.recorder.orders.append((arrived, json.loads(verdict[1])))
            return verdict

        account.check_signature = stamped

    async def run(self, conn) -> None:
        """The feed of one subscription: the planned candles, each frame stamped just before it is written."""
        from tests.fakes.datasource import compact_json, text_row

        warm_up, measured, period = self.plan
        loop = asyncio.get_running_loop()
        # The topic as the client subscribed to it (the engine adds a suffix of its own).
        topic = next(name for name in conn.topics if name.startswith(TOPIC))
        start = int(time.time() * 1000) // MINUTE_MS * MINUTE_MS
        try:
            due = loop.time()
            for index in range(warm_up + measured):
                candle_start = start + index * MINUTE_MS
                row = text_row(self.datasource.candle(TOPIC, candle_start))
                # The frame's bytes are made first, so that the stamp falls just before they are written.
                conn._protocol.send_text(compact_json([topic, row]).encode())
                chunks = conn._protocol.data_to_send()
                self.recorder.frames.append((time.monotonic_ns(), candle_start))
                for chunk in chunks:
                    conn._writer.write(chunk)
                await conn._flush()
                if index + 1 == warm_up + measured:
                    break
                if index < warm_up:
                    line = await asyncio.wait_for(self.child.stdout.readline(), ACK_TIMEOUT_S)
                    if line.strip() != b"ack":
                        raise RuntimeError(f"warm-up candle {index} not answered: {line!r}")
                    due = loop.time() + period
                else:
                    due += period
                await asyncio.sleep(max(0.0, due - loop.time()))
            self.fed.set_result(None)
        except BaseException as failure:
            print(f"the feed of connection {conn.index} ended after {len(self.recorder.frames)} frames: {failure!r}",
                  file=sys.stderr)
            if not self.fed.done():
                self.fed.set_exception(failure)
            raise

    # -- one path

    def command(self, path: str, warm_up: int, total: int) -> list[str]:
        path = path.removesuffix(COMPARED)
        if path == "c":
            ws_port, bybit_port = self.datasource.ws_port, self.bybit.port
            return [str(self.floor), str(ws_port), str(bybit_port), API_KEY, API_SECRET, DATASOURCE_KEY,
                    DATASOURCE_SECRET, TOPIC, str(warm_up), str(total), str(TAGS)]
        # A profiler's command line, run in front of each child but the C floor (bench/hot_path_order.py sets one).
        prefix = os.environ.get("LIVE_REACTION_CHILD_PREFIX", "").split()
        return [*prefix, sys.executable, str(Path(__file__).resolve()), "--child", path, "--warm-up", str(warm_up),
                "--candles", str(total - warm_up)]

    async def measure(self, path: str, warm_up: int, measured: int, period: float) -> dict:
        self.recorder = Recorder()
        self.plan = (warm_up, measured, period)
        self.fed = asyncio.get_running_loop().create_future()
        rejected = len(self.bybit.account.rejected)
        workdir = self.directory / path.replace("@", "-")
        workdir.mkdir(exist_ok=True)
        env = {**os.environ, **self.env}
        if path.endswith(COMPARED):
            env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(self.arguments.compare_with),
                                                              env.get("PYTHONPATH")]))
        self.child = await asyncio.create_subprocess_exec(
            *self.command(path, warm_up, warm_up + measured), cwd=workdir, env=env,
            stdout=asyncio.subprocess.PIPE, stderr=open(workdir / "stderr.txt", "wb"))
        try:
            await self.fed
            line = await asyncio.wait_for(self.child.stdout.readline(), 30 + measured * period)
            await asyncio.wait_for(self.child.wait(), 30)
        except BaseException:
            try:
                await asyncio.wait_for(self.child.wait(), 5)
            except TimeoutError:
                pass
            errors = (workdir / "stderr.txt").read_text(errors="replace")[-6000:]
            print(f"{path} failed; its error output ends with:\n{errors}", file=sys.stderr)
            raise
        finally:
            if self.child.returncode is None:
                self.child.kill()
                await self.child.wait()
        if not line:
            raise RuntimeError(f"{path}: the child ended without its figures; see {workdir / 'stderr.txt'}")
        summary = json.loads(line)
        if path.removesuffix(COMPARED) == "paper":
            answers = [(stamp, tag_of(start)) for stamp, start in summary["stamps"]]
        else:
            answers = [(stamp, round(float(order["qty"]) / 0.001)) for stamp, order in self.recorder.orders]
        latencies, faults = self.recorder.latencies(warm_up, answers)
        faults["refused"] = len(self.bybit.account.rejected) - rejected
        links = [order.get("orderLinkId") for _, order in self.recorder.orders]
        faults["repeated link ids"] = len(links) - len(set(links))
        return {"latencies": latencies, "faults": faults, "cpu": summary["cpu"], "wall": summary["wall"],
                "idle": (summary["idle_cpu"], summary["idle_wall"]) if "idle_cpu" in summary else None,
                "orders": len(self.recorder.orders), "clock_steps": self.recorder.clock_steps}

    # -- the whole run

    def build_floor(self) -> Path:
        compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
        if compiler is None:
            raise RuntimeError("no C compiler (cc) for the C floor")
        target = self.directory / "live_reaction_floor"
        subprocess.run([compiler, "-O2", "-o", str(target), str(ROOT / "bench" / "live_reaction_floor.c"),
                        "-lcrypto"], check=True)
        return target

    async def main(self) -> None:
        from tests.fakes.bybit import FakeBybit
        from tests.fakes.datasource import FakeDataSource

        arguments = self.arguments
        paths = arguments.paths
        if arguments.compare_with:
            paths = [*paths, *(path + COMPARED for path in paths if path in ENGINE_PATHS)]
        if "c" in paths:
            self.floor = self.build_floor()
        keys = self.directory / "keys.json"
        keys.write_text(json.dumps([{"exchange": "bybit_linear", "api_key": API_KEY, "api_secret": API_SECRET,
                                     "environment": "testnet"}]))
        keys.chmod(0o600)
        load_before = os.getloadavg()
        async with FakeDataSource(api_key=DATASOURCE_KEY, api_secret=DATASOURCE_SECRET) as datasource, \
                FakeBybit(keys={API_KEY: API_SECRET}) as bybit:
            self.datasource, self.bybit = datasource, bybit
            self.stamp_orders(bybit.account)
            datasource.after_subscribe = [self]
            self.env = {**datasource.env, **bybit.env, "BENCH_EXCHANGE_KEYS": str(keys),
                        "BENCH_BYBIT_URL": bybit.base_url, "BENCH_WS_URL": datasource.ws_url}
            results: dict[str, list[dict]] = {path: [] for path in paths}
            for run in range(arguments.runs):
                order = paths[run % len(paths):] + paths[:run % len(paths)]
                for path in order:
                    result = await self.measure(path, arguments.warm_up, arguments.candles, arguments.period)
                    results[path].append(result)
                    figures = percentiles(result["latencies"])
                    print(f"run {run + 1}/{arguments.runs} {path:9} p50 {figures[0]:7.0f}  p90 {figures[1]:7.0f}  "
                          f"p99 {figures[2]:7.0f}  faults {result['faults']}", flush=True)
            checks = {}
            if arguments.check_candles > 0:
                for path in ("live", "live" + COMPARED) if arguments.compare_with else ("live",):
                    checks[path] = await self.measure(path, arguments.warm_up, arguments.check_candles,
                                                      arguments.check_period)
        report(arguments, results, checks, load_before, os.getloadavg())


def percentiles(values: list[float]) -> tuple[float, float, float]:
    if not values:
        return (float("nan"),) * 3
    ordered = sorted(values)

    def at(fraction: float) -> float:
        return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]

    return at(0.50), at(0.90), at(0.99)


def report(arguments, results: dict[str, list[dict]], checks: dict[str, dict], load_before, load_after) -> None:
    names = {"live": "LiveTestnet run", "live-info": "LiveTestnet, Python logging at INFO",
             "paper": "Paper run, frame to open() returned", "python": "hand-written Python client (aiohttp)",
             "c": "C floor (OpenSSL HMAC)"}
    names.update({path + COMPARED: names[path] + " (compared build)" for path in ENGINE_PATHS})
    table = {path: [statistics.median(percentiles(r["latencies"])[i] for r in runs) for i in range(3)]
             for path, runs in results.items()}
    print(f"\n{arguments.candles} candles {arguments.period * 1000:.0f} ms apart after {arguments.warm_up} of warm-up, "
          f"{arguments.runs} interleaved runs; median of the runs' percentiles, microseconds")
    print(f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after, {os.cpu_count()} cores")
    reference = table.get("python")
    print(f"| path | p50 µs | p90 | p99 | p50 / python | p99 / python | CPU µs per candle | faults |")
    print("|---|---|---|---|---|---|---|---|")
    for path, (p50, p90, p99) in table.items():
        runs = results[path]
        cpu = statistics.median(r["cpu"] / arguments.candles * 1e6 for r in runs)
        faults = {name: sum(r["faults"][name] for r in runs) for name in runs[0]["faults"]}
        ratios = (f"{p50 / reference[0]:.2f} | {p99 / reference[2]:.2f}" if reference else "- | -")
        print(f"| {names[path]} | {p50:,.0f} | {p90:,.0f} | {p99:,.0f} | {ratios} | {cpu:,.0f} | "
              f"{'none' if not any(faults.values()) else faults} |")
    # Each run measures both builds minutes apart at the most, so the ratio within a run leaves out most of the
    # drift of a shared machine between runs, which moves a path's p50 by several percent.
    for path in ENGINE_PATHS:
        if path in results and path + COMPARED in results:
            ratios = sorted(percentiles(mine["latencies"])[0] / percentiles(theirs["latencies"])[0]
                            for mine, theirs in zip(results[path], results[path + COMPARED]))
            pooled = [percentiles([value for r in results[each] for value in r["latencies"]])[0]
                      for each in (path, path + COMPARED)]
            print(f"{names[path]}, this build over the compared one: p50 {statistics.median(ratios):.3f} "
                  f"(median of the runs' ratios; {ratios[0]:.3f} to {ratios[-1]:.3f}, "
                  f"{sum(ratio <= 1 for ratio in ratios)} of {len(ratios)} runs at or below); every run's candles "
                  f"pooled: p50 {pooled[0]:,.0f} against {pooled[1]:,.0f}")
    for suffix in ("", COMPARED):
        build = " (compared build)" if suffix else ""
        if "live" + suffix in table and "live-info" + suffix in table:
            print(f"logging at INFO over without{build}: p50 {table['live-info' + suffix][0] / table['live' + suffix][0]:.2f}, "
                  f"p99 {table['live-info' + suffix][2] / table['live' + suffix][2]:.2f}")
        if "paper" + suffix in results:
            runs = results["paper" + suffix]
            share = statistics.median(r["cpu"] / r["wall"] for r in runs)
            idle = statistics.median(r["idle"][0] / r["idle"][1] for r in runs)
            print(f"Paper{build}: CPU over wall across the measured candles {share:.1%}, "
                  f"in {IDLE_SECONDS:g} s with no candle after them {idle:.1%}")
    for path, check in checks.items():
        verdict = "none lost, none sent twice, none refused" if not any(check["faults"].values()) else check["faults"]
        print(f"order check{' (compared build)' if path.endswith(COMPARED) else ''}: {arguments.check_candles} "
              f"candles {arguments.check_period * 1000:g} ms apart to a LiveTestnet run, "
              f"{check['orders'] - arguments.warm_up} orders: {verdict}; slowest answer "
              f"{max(check['latencies'], default=0) / 1000:,.1f} ms"
              + (f"; {check['clock_steps']} answers stamped at their read after a step of the real-time clock"
                 if check["clock_steps"] else ""))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--warm-up", type=int, default=30)
    parser.add_argument("--candles", type=int, default=300, help="measured candles per path and run")
    parser.add_argument("--period", type=float, default=0.02, help="seconds between measured candles")
    parser.add_argument("--runs", type=int, default=6)
    parser.add_argument("--check-candles", type=int, default=10_000, help="0: no order check")
    parser.add_argument("--check-period", type=float, default=0.005)
    parser.add_argument("--paths", type=lambda text: text.split(","), default=list(PATHS),
                        help=f"comma-separated, of {','.join(PATHS)}")
    parser.add_argument("--compare-with", type=Path, metavar="DIR",
                        help="a directory holding another build of the kestrelia module, run beside this one")
    parser.add_argument("--child", choices=[*ENGINE_PATHS, "python"], help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    total = arguments.warm_up + arguments.candles
    if arguments.child == "python":
        asyncio.run(python_child(arguments.warm_up, total))
    elif arguments.child:
        asyncio.run(engine_child(arguments.child, arguments.warm_up, total))
    else:
        unknown = set(arguments.paths) - set(PATHS)
        if unknown:
            parser.error(f"unknown paths: {', '.join(sorted(unknown))}")
        with tempfile.TemporaryDirectory(prefix="live-reaction-") as directory:
            asyncio.run(Bench(arguments, Path(directory)).main())
    return 0


if __name__ == "__main__":
    sys.exit(main())
