"""The demo's inputs: the committed sample candles are what their generator writes, and the market-data stand-in
serves them for the demo's topic; the performance.json summary reads the file the backtest writes. The README's
strategy is a whole file that backtests against the stand-ins started the way the README says."""
from __future__ import annotations

import asyncio
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import time
from pathlib import Path

import aiohttp
import pytest

from tests.fakes.candles import load_candle_file, parse_candle_topic
from tests.fakes.datasource import FakeDataSource
from tests.live_support import child_command

ROOT = Path(__file__).resolve().parents[1]
EXAMPLES = ROOT / "examples"
TOPIC = "candles-1m-BTC/USDT-bybit_linear|Normalized"

sys.path.insert(0, str(EXAMPLES))
from performance_summary import summarize  # noqa: E402
from sma_cross import SmaCross  # noqa: E402


def test_sample_candles_match_their_generator(tmp_path: Path) -> None:
    out = tmp_path / "candles.csv"
    subprocess.run([sys.executable, str(EXAMPLES / "make_candles.py"), "--out", str(out)], check=True, timeout=120)
    assert out.read_bytes() == (EXAMPLES / "btc_usdt_1m.csv").read_bytes()


def test_sample_candles_are_a_gapless_consistent_series() -> None:
    rows = load_candle_file(EXAMPLES / "btc_usdt_1m.csv", TOPIC)[TOPIC]
    assert len(rows) >= 3000
    step = parse_candle_topic(TOPIC).interval_ms
    for previous, row in zip(rows, rows[1:]):
        assert int(row["start"]) == int(previous["start"]) + step
        assert row["open"] == previous["close"]
    for row in rows:
        low, high = float(row["low"]), float(row["high"])
        assert low <= min(float(row["open"]), float(row["close"])) <= max(float(row["open"]), float(row["close"])) <= high


async def test_stand_in_serves_the_sample_window() -> None:
    rows = load_candle_file(EXAMPLES / "btc_usdt_1m.csv", TOPIC)[TOPIC]
    async with FakeDataSource(api_key="demo", api_secret="demo") as fake, aiohttp.ClientSession() as session:
        fake.set_rows(TOPIC, rows)
        # The demo's first window: the 60 candles closed by 2024-01-01T01:00Z.
        query = {"topics": json.dumps([TOPIC]), "count": "60", "start": str(1_704_067_200_000 + 60 * 60_000)}
        headers = {"x-kestrelia-api-key": "demo", "x-kestrelia-api-secret": "demo"}
        async with session.get(f"{fake.restful_host}/historical_candles_normalized", params=query,
                               headers=headers) as reply:
            assert reply.status == 200
            served = (await reply.json())[TOPIC]
    assert served == rows[:60]


def test_summary_counts_trades_and_shows_the_balance(tmp_path: Path) -> None:
    path = tmp_path / "performance.json"
    path.write_text(json.dumps([{
        "id": "p0", "params": None, "symbols": ["BTC/USDT"], "initial_capital": 10000.0,
        "intervals": {"BTC/USDT": ["OneMinute"]},
        "trades": {"BTC/USDT": [{"quantity": 0.01, "side": "Buy", "price": 42000.5, "time": "1"},
                                {"quantity": 0.01, "side": "Sell", "price": None, "time": "2"}]},
        "start_time": "1", "end_time": "2", "version": "1.0.1alpha"}]))
    assert summarize(path, final_balance=10012.5) == (
        "permutation p0: initial capital 10000.00, 1 symbol(s)\n"
        "  BTC/USDT: 2 trades (1 buy, 1 sell), volume 0.02\n"
        "final available balance: 10012.50")
    path.write_text("[]")
    assert summarize(path) == "no permutation recorded"


async def test_the_demo_states_the_equity_at_the_last_close(tmp_path: Path) -> None:
    """A simulated run sends no market updates: sma_cross works its equity out at each close, and the summary
    states it beside the available balance (the demo ends holding BTC, so the two differ)."""
    stand_ins = []
    try:
        datasource, datasource_env = await start_stand_in(
            "tests.fakes.datasource", "--candles", "examples/btc_usdt_1m.csv", "--topic", TOPIC,
            "--api-key", "demo", "--api-secret", "demo", "--live-period", "-1", lines=2)
        stand_ins.append(datasource)
        bybit, bybit_env = await start_stand_in("tests.fakes.bybit", lines=1)
        stand_ins.append(bybit)
        env = {name: value for name, value in os.environ.items() if not name.startswith("DATASOURCE_API_")}
        env.update(datasource_env)
        env.update(bybit_env)
        example = await asyncio.create_subprocess_exec(sys.executable, str(EXAMPLES / "sma_cross.py"),
                                                       cwd=tmp_path, env=env, stdout=asyncio.subprocess.PIPE,
                                                       stderr=asyncio.subprocess.PIPE)
        out, err = await asyncio.wait_for(example.communicate(), 600)
    finally:
        for process in stand_ins:
            process.terminate()
            await process.wait()
    printed = out.decode().splitlines()
    assert example.returncode == 0, err.decode()
    balance = float(next(line for line in printed if line.startswith("final available balance: ")).split()[-1])
    equity = float(next(line for line in printed if line.startswith("equity at the last close: ")).split()[-1])
    (record,) = json.loads((tmp_path / "performance.json").read_text())
    held = sum(t["quantity"] if t["side"] == "Buy" else -t["quantity"] for t in record["trades"]["BTC/USDT"])
    rows = load_candle_file(EXAMPLES / "btc_usdt_1m.csv", TOPIC)[TOPIC]
    last = next(row for row in rows if int(row["start"]) == 1_704_326_400_000 - 60_000)  # closes at the end
    assert held > 0
    assert equity == pytest.approx(balance + held * float(last["close"]), abs=0.006)


async def test_the_demos_equity_adds_back_what_a_resting_buy_holds() -> None:
    """A market buy of 0.05 at 40,000 that the candle's volume cut to 0.03 rests for the next candle, holding its
    0.02 left at the price it was placed at: the account is still worth its 10,000."""
    from types import SimpleNamespace

    from kestrelia.models import OrderStatus, Symbol

    class Account:
        async def position(self, symbol):
            return SimpleNamespace(long=SimpleNamespace(quantity=0.03))

        async def get_current_available_balance(self, symbol):
            return 8_000.0  # 10,000 less the 2,000 the whole buy costs or holds

    def update(filled: float, price: float) -> SimpleNamespace:
        return SimpleNamespace(is_reduce_only=False, client_order_id="buy", price=price, status=OrderStatus.Created,
                               remain_size=round(0.05 - filled, 8))

    strategy = SmaCross(fast=2, slow=3, quantity=0.05)
    await strategy.on_order_update(Account(), update(0.0, 40_000.0))
    await strategy.on_order_update(Account(), update(0.03, 40_000.0))
    await strategy.on_candle_closed(Account(), "t", Symbol("BTC", "USDT"), {"t": [{"close": "40000"}]})
    assert strategy.equity == pytest.approx(10_000.0)
    assert strategy.final_balance == 8_000.0
    # Filled on the next candle at its open of 40,010: nothing rests any more.
    await strategy.on_order_update(Account(), update(0.05, 40_010.0))
    assert strategy.resting == {}


def readme_offline_block(tmp_path: Path, candles: Path) -> str:
    """The README's offline block up to the line that sources the stand-ins' files, as a script of its own with
    `repo` set to this repository and the candles replaced, then printing the files and stopping the stand-ins."""
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    block = next(b for b in re.findall(r"```sh\n(.*?)```", readme, re.S) if "tests.fakes.bybit" in b and "readme_strategy.py" in b)
    lines = block.replace("\\\n", " ").splitlines()
    steps = lines[:next(i for i, line in enumerate(lines) if line.startswith("set -a"))]
    assert steps[0].startswith("repo=")
    steps[0] = f"repo={shlex.quote(str(ROOT))}"
    script = "\n".join(steps).replace('"$repo/examples/btc_usdt_1m.csv"', shlex.quote(str(candles)))
    script += '\ncat stand-ins/datasource.env stand-ins/bybit.env\nkill "$datasource" "$bybit" 2>/dev/null\nwait\n'
    (tmp_path / "offline.sh").write_text(script)
    return script


@pytest.mark.parametrize("listens", [True, False], ids=["both listen", "a stand-in ends"])
def test_the_readme_block_runs_from_any_folder_and_its_wait_ends(tmp_path: Path, listens: bool) -> None:
    """The README's offline block run as a script from a folder of one's own, on a quarter of 1m candles (seconds
    to load): its wait is over once both files hold the lines that point the engine at the stand-ins, and, where
    a stand-in ends at once (a candle file that is not there), as soon as it has ended, never waiting on."""
    header = (EXAMPLES / "btc_usdt_1m.csv").read_text(encoding="utf-8").splitlines()[0]
    start = 1_704_067_200_000
    quarter = [header] + [f"{start + i * 60_000},{start + (i + 1) * 60_000},1m,100,101,99,100,1,100,true"
                          for i in range(90 * 1440)]
    candles = tmp_path / "quarter.csv"
    if listens:
        candles.write_text("\n".join(quarter) + "\n")
    own = tmp_path / "mine"
    own.mkdir()
    readme_offline_block(own, candles)
    run = subprocess.run(["bash", "offline.sh"], cwd=own, capture_output=True, text=True, timeout=600)
    names = [line.partition("=")[0] for line in run.stdout.splitlines()]
    if listens:
        assert names == ["DATASOURCE_RESTFUL_HOST", "DATASOURCE_WS_URL", "KESTRELIA_ENDPOINTS"], (run.stdout, run.stderr)
    else:
        assert "DATASOURCE_WS_URL" not in names, (run.stdout, run.stderr)
        assert "quarter.csv" in run.stderr, run.stderr


def test_readme_shows_the_whole_example_file() -> None:
    blocks = re.findall(r"```python\n(.*?)```", (ROOT / "README.md").read_text(encoding="utf-8"), re.S)
    assert (EXAMPLES / "readme_strategy.py").read_text(encoding="utf-8") in blocks


async def start_stand_in(module: str, *arguments: str, lines: int) -> tuple[asyncio.subprocess.Process, dict[str, str]]:
    """Starts a stand-in as the README does and reads the NAME=value lines it prints once it listens."""
    process = await asyncio.create_subprocess_exec(sys.executable, "-m", module, *arguments, cwd=ROOT,
                                                   stdout=asyncio.subprocess.PIPE)
    env = {}
    try:
        for _ in range(lines):
            name, _, value = (await asyncio.wait_for(process.stdout.readline(), 60)).decode().strip().partition("=")
            env[name] = value
    except BaseException:
        process.kill()
        await process.wait()
        raise
    return process, env


async def test_readme_strategy_backtests_against_the_stand_ins(tmp_path: Path) -> None:
    stand_ins = []
    try:
        datasource, datasource_env = await start_stand_in(
            "tests.fakes.datasource", "--candles", "examples/btc_usdt_1m.csv", "--topic", TOPIC,
            "--api-key", "demo", "--api-secret", "demo", "--live-period", "-1", lines=2)
        stand_ins.append(datasource)
        bybit, bybit_env = await start_stand_in("tests.fakes.bybit", lines=1)
        stand_ins.append(bybit)
        env = {name: value for name, value in os.environ.items() if not name.startswith("DATASOURCE_API_")}
        env.update(datasource_env)
        env.update(bybit_env)
        example = await asyncio.create_subprocess_exec(sys.executable, str(EXAMPLES / "readme_strategy.py"),
                                                       cwd=tmp_path, env=env, stdout=asyncio.subprocess.PIPE,
                                                       stderr=asyncio.subprocess.PIPE)
        out, err = await asyncio.wait_for(example.communicate(), 600)
    finally:
        for process in stand_ins:
            process.terminate()
            await process.wait()
    printed, logged = out.decode().splitlines(), err.decode()
    assert example.returncode == 0, logged
    assert printed[0] == "backtesting candles-1m-BTC/USDT-bybit_linear from 2024-01-01 to 2024-01-04"
    summary = re.fullmatch(r"4320 candles, (\d+) entries, (\d+) fills, realised [+-]\d+\.\d\d USDT", printed[-1])
    assert summary, printed[-1]
    entries, fills = int(summary[1]), int(summary[2])
    assert 0 < entries <= fills
    assert sum(1 for line in printed if re.fullmatch(r"2024-01-0\d \d\d:\d\d (buy |sell) 0\.01 BTC at [\d.]+", line)) == fills
    assert (tmp_path / "performance.json").exists()
    # A run that ended as it should reports no failure, and nothing is left for the interpreter to leak.
    assert "Failed" not in logged and "leaked" not in logged, logged


def test_readme_excerpts_are_taken_from_the_examples() -> None:
    """An indented python block of the README is an excerpt of an example file, so it runs with that file."""
    blocks = re.findall(r"```python\n(.*?)```", (ROOT / "README.md").read_text(encoding="utf-8"), re.S)
    excerpts = [block for block in blocks if block.startswith(" ")]
    assert len(excerpts) >= 3
    examples = [path.read_text(encoding="utf-8") for path in EXAMPLES.glob("*.py")]
    for excerpt in excerpts:
        assert any(excerpt in text for text in examples), excerpt


def readme_live_commands() -> list[list[str]]:
    """The example commands of the README's offline live section, as argument lists."""
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    block = next(b for b in re.findall(r"```sh\n(.*?)```", readme, re.S) if "live_stand_ins.py" in b)
    commands = [line.split("#")[0].split() for line in block.splitlines()
                if line.startswith(".venv/bin/python examples/")]
    return [[sys.executable, str(ROOT / command[1]), *command[2:]] for command in commands]


async def test_readme_live_examples_run_against_the_live_stand_ins(tmp_path: Path) -> None:
    stand_ins, env = await start_stand_in_script(tmp_path)
    try:
        outputs = []
        for command in readme_live_commands():
            example = await asyncio.create_subprocess_exec(*command, cwd=tmp_path, env={**os.environ, **env},
                                                           stdout=asyncio.subprocess.PIPE,
                                                           stderr=asyncio.subprocess.PIPE)
            out, err = await asyncio.wait_for(example.communicate(), 120)
            assert example.returncode == 0, (command, err.decode()[-4000:])
            outputs.append(out.decode().splitlines())
    finally:
        stand_ins.terminate()
        await stand_ins.wait()
    assert len(outputs) == 3
    for printed, simulated in zip(outputs[:2], (False, True)):  # LiveTestnet then Paper; an update may come first
        placed = [match[1] for line in printed if (match := re.fullmatch(r"candle 1: placed (\S+)", line))]
        assert len(placed) == 1, printed
        assert f"order update: {placed[0]} created" in printed, printed
        assert printed.index(f"candle 3: cancelled {placed[0]}") < printed.index("stopped after 3 candles"), printed
        if simulated:  # as the README says, the simulated trader sends no update for a cancel
            assert f"order update: {placed[0]} cancelled" not in printed, printed
    trader = outputs[2]
    assert trader[0] == "placed readme-1: created", trader
    assert re.fullmatch(r"cancelled \S+: cancelled", trader[1]), trader
    assert trader[2] == "open orders left: 0", trader


async def test_live_testnet_run_on_the_live_stand_ins_has_a_balance_to_size_by(tmp_path: Path) -> None:
    """A strategy of a LiveTestnet run on the stand-ins' account reads the balance the account holds, as much as a
    Paper run of it starts with: a strategy that sizes its orders by a fraction of it can trade."""
    stand_ins, env = await start_stand_in_script(tmp_path)
    settings = {"mode": "LiveTestnet", "exchange_keys": env["DEMO_EXCHANGE_KEYS"],
                "topic": "candles-1m-BTC/USDT-bybit_linear", "datasource_key": env["DATASOURCE_API_KEY"],
                "datasource_secret": env["DATASOURCE_API_SECRET"]}
    try:
        child = await asyncio.create_subprocess_exec(*child_command("tests.live_run_child", settings), cwd=ROOT,
                                                     env={**os.environ, **env}, stdout=asyncio.subprocess.PIPE,
                                                     stderr=asyncio.subprocess.PIPE)
        out, err = await asyncio.wait_for(child.communicate(), 120)
    finally:
        stand_ins.terminate()
        await stand_ins.wait()
    assert child.returncode == 0, err.decode()[-4000:]
    outcome = json.loads(out.decode().splitlines()[-1])
    assert "timed_out" not in outcome and "start_ended" not in outcome, (outcome, err.decode()[-4000:])
    assert outcome["balance"] == 10_000.0, outcome


async def start_stand_in_script(directory: Path, *options: str) -> tuple[asyncio.subprocess.Process, dict[str, str]]:
    """scripts/live_stand_ins.py started as the README does (with `options` added), and the NAME=value lines it
    printed."""
    process = await asyncio.create_subprocess_exec(sys.executable, str(ROOT / "scripts" / "live_stand_ins.py"),
                                                   "--dir", str(directory), *options, cwd=ROOT,
                                                   stdout=asyncio.subprocess.PIPE)
    env = {}
    try:
        while "DEMO_EXCHANGE_KEYS" not in env:
            line = await asyncio.wait_for(process.stdout.readline(), 60)
            assert line, "the stand-ins ended before they listened"
            name, _, value = line.decode().strip().partition("=")
            env[name] = "".join(shlex.split(value))  # as the shell reads the line when the file is sourced
    except BaseException:
        process.kill()
        await process.wait()
        raise
    return process, env


def readme_copy_trade_steps() -> tuple[list[str], str, list[str]]:
    """The README's offline copy-trading walk-through: the command of its Live run, its follower request and the
    command that watches the follower's own account."""
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    block = next(b for b in re.findall(r"```sh\n(.*?)```", readme, re.S) if "/followers" in b and "--live" in b)
    lines = block.replace("\\\n", " ").splitlines()
    examples = [line.split("#")[0].split() for line in lines if line.startswith(".venv/bin/python examples/")]
    run, watch = examples
    assert run[-1] == "&", run
    follow = next(line for line in lines if line.startswith("curl "))
    return ([sys.executable, str(ROOT / run[1]), *run[2:-1]], follow,
            [sys.executable, str(ROOT / watch[1]), *watch[2:]])


async def test_readme_copy_trading_walk_through_follows_offline(tmp_path: Path) -> None:
    """The README's walk-through as a shell runs it: the Live run trades on while the follower is created, and the
    follower's own account copies the strategy's next order and its cancel."""
    run_command, follow, watch_command = readme_copy_trade_steps()
    stand_ins, env = await start_stand_in_script(tmp_path)
    env = {**os.environ, **env}
    live = await asyncio.create_subprocess_exec(*run_command, cwd=tmp_path, env=env, stdout=asyncio.subprocess.PIPE,
                                                stderr=asyncio.subprocess.PIPE)
    try:
        await wait_for_server(live, env["KESTRELIA_SERVER_BIND"])
        # The README's request as the shell runs it: the body, then the status, and nothing else.
        curl = await asyncio.create_subprocess_exec("bash", "-c", follow, env=env, stdout=asyncio.subprocess.PIPE,
                                                    stderr=asyncio.subprocess.PIPE)
        out, err = await asyncio.wait_for(curl.communicate(), 120)
        body, status, end = out.decode().split("\n")
        assert (status, end, err) == ("201", "", b""), (out, err)
        assert json.loads(body) == {"user_id": "demo-user", "copy_trade_id": "copy-1", "stop_loss": 0.2}
        watch = await asyncio.create_subprocess_exec(*watch_command, cwd=tmp_path, env=env,
                                                     stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE)
        watched, watch_err = await asyncio.wait_for(watch.communicate(), 120)
        assert watch.returncode == 0, watch_err.decode()[-4000:]
        live.send_signal(signal.SIGINT)
        out, err = await asyncio.wait_for(live.communicate(), 60)
        assert live.returncode == 0, err.decode()[-4000:]
    finally:
        if live.returncode is None:
            live.kill()
            await live.wait()
        stand_ins.terminate()
        await stand_ins.wait()
    assert env["DEMO_ACCESS_TOKEN"] not in err.decode()
    # The follower's own order, created and then cancelled; not one of the strategy's.
    lines = watched.decode().splitlines()
    assert len(lines) == 2, lines
    own = re.fullmatch(r"the follower's own order (\S+): created", lines[0])
    assert own and lines[1] == f"the follower's own order {own[1]}: cancelled", lines
    printed = out.decode()
    assert f"placed {own[1]}" not in printed and "candle 4: placed" in printed, printed


async def wait_for_server(live: asyncio.subprocess.Process, address: str) -> None:
    """Until the Live run's copy-trading server answers (the README's pause), or the run ends."""
    deadline = asyncio.get_running_loop().time() + 60
    async with aiohttp.ClientSession() as session:
        while True:
            assert live.returncode is None, (await live.stderr.read()).decode()[-4000:]
            assert asyncio.get_running_loop().time() < deadline, "the copy-trading server never answered"
            try:
                async with session.get(f"http://{address}/ping") as reply:
                    if reply.status == 200:
                        return
            except aiohttp.ClientConnectionError:
                await asyncio.sleep(0.1)  # the run is still starting: ask again until the deadline


def ignore_interrupts() -> None:
    """What a shell running the README's steps as a script does to a job it starts with "&": SIGINT is ignored
    there, so Python never hears it and only the engine, which takes SIGINT over when the run starts, stops the run."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)


async def test_readme_live_run_ends_on_ctrl_c_without_a_follower(tmp_path: Path) -> None:
    """The README's Live run, stopped with `kill -INT %%` and no follower: start() ends as the stop, the example
    leaves, no line reads as an error and nothing goes to stderr."""
    run_command, _, _ = readme_copy_trade_steps()
    stand_ins, env = await start_stand_in_script(tmp_path)
    env = {**os.environ, **env}
    try:
        for attempt in range(3):
            live = await asyncio.create_subprocess_exec(
                *run_command, cwd=tmp_path, env=env, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE,
                preexec_fn=ignore_interrupts)
            try:
                await wait_for_server(live, env["KESTRELIA_SERVER_BIND"])
                # In place of the README's pause: until the strategy has placed and cancelled its order.
                before = []
                while not before or not before[-1].startswith("candle 3: cancelled"):
                    line = await asyncio.wait_for(live.stdout.readline(), 30)
                    assert line, (before, (await live.stderr.read()).decode()[-4000:])
                    before.append(line.decode().rstrip("\n"))
                live.send_signal(signal.SIGINT)
                out, err = await asyncio.wait_for(live.communicate(), 10)
            finally:
                if live.returncode is None:
                    live.kill()
                    await live.wait()
            printed = before + out.decode().splitlines()
            assert live.returncode == 0, (attempt, printed[-20:], err.decode()[-4000:])
            assert err.decode() == "", (attempt, err.decode()[-4000:])
            assert not [line for line in printed if line.startswith("ERROR ")], (attempt, printed)
            assert any(line.startswith("stopped by Ctrl-C after ") for line in printed), (attempt, printed)
    finally:
        stand_ins.terminate()
        await stand_ins.wait()


async def test_ctrl_c_in_the_foreground_while_a_callback_awaits_an_order_ends_the_live_run_cleanly(
        tmp_path: Path) -> None:
    """Ctrl-C at a terminal: Python's own SIGINT handler runs, so asyncio cancels every task while the engine
    stops the run, and the candle callback is cancelled in the middle of awaiting an order. Every time: start()
    returns without an error and the line after it runs, and the process leaves with nothing on stderr (no crash,
    no leaked object reported at exit)."""
    stand_ins, env = await start_stand_in_script(tmp_path, "--period", "0.2")
    env = {**os.environ, **env}
    try:
        for attempt in range(10):
            live = await asyncio.create_subprocess_exec(
                sys.executable, str(ROOT / "tests" / "busy_live_child.py"), cwd=tmp_path, env=env,
                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE)
            try:
                first = await asyncio.wait_for(live.stdout.readline(), 30)
                assert first == b"busy\n", (first, (await live.stderr.read()).decode()[-4000:])
                live.send_signal(signal.SIGINT)
                out, err = await asyncio.wait_for(live.communicate(), 10)
            finally:
                if live.returncode is None:
                    live.kill()
                    await live.wait()
            assert live.returncode == 0, (attempt, live.returncode, err.decode()[-4000:])
            assert err.decode() == "", (attempt, err.decode()[-4000:])
            # Only the text: a log record handed over by a worker may be written in the middle of the line.
            assert "stopped by Ctrl-C" in out.decode(), (attempt, out.decode()[-2000:])
    finally:
        stand_ins.terminate()
        await stand_ins.wait()


class SilentService:
    """A management service that takes connections and never answers: Runtime.connect waits on it (up to its
    10 s to connect) and `connected` is set once the engine is waiting."""

    def __init__(self) -> None:
        self.connected = asyncio.Event()
        self.held: list[asyncio.StreamWriter] = []

    async def __aenter__(self) -> SilentService:
        async def hold(_: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
            self.held.append(writer)
            self.connected.set()
        self.server = await asyncio.start_server(hold, "127.0.0.1", 0)
        self.address = "http://127.0.0.1:%d" % self.server.sockets[0].getsockname()[1]
        return self

    async def __aexit__(self, *exc: object) -> None:
        for writer in self.held:
            writer.close()
        self.server.close()


async def sigint_caught(pid: int, within: float = 30) -> None:
    """Waits until the process `pid` catches SIGINT. A job started with SIGINT ignored loses a signal sent before
    its first lines take SIGINT over (the kernel drops an ignored signal): on a loaded machine that may be after
    the test's moment, and the test would then ask of the run what no program can do."""
    deadline = time.monotonic() + within
    while True:
        status = Path(f"/proc/{pid}/status").read_text(encoding="ascii")
        caught = int(next(line.split()[1] for line in status.splitlines() if line.startswith("SigCgt:")), 16)
        if caught & (1 << (signal.SIGINT - 1)):
            return
        assert time.monotonic() < deadline, f"the run did not take SIGINT over within {within} s"
        await asyncio.sleep(0.005)


def blocked_signals(pid: int, thread: int) -> int | None:
    """The signals `thread` of `pid` blocks, or None once it has ended."""
    try:
        status = Path(f"/proc/{pid}/task/{thread}/status").read_text(encoding="ascii")
    except FileNotFoundError:
        return None
    return int(next(line.split()[1] for line in status.splitlines() if line.startswith("SigBlk:")), 16)


async def interrupted_live_run(run_command: list[str], env: dict[str, str], cwd: Path, *, after: float | None,
                               service: SilentService, job: bool) -> tuple[int | None, str, str]:
    """The README's Live run, sent SIGINT `after` seconds from its start (or once it waits on `service`)."""
    live = await asyncio.create_subprocess_exec(*run_command, cwd=cwd, env=env, stdout=asyncio.subprocess.PIPE,
                                                stderr=asyncio.subprocess.PIPE,
                                                preexec_fn=ignore_interrupts if job else None)
    try:
        if after is None:
            await asyncio.wait_for(service.connected.wait(), 30)
            # The kernel gives a signal sent to the process to any thread that does not block it, and Python runs
            # its handler only once its main thread runs Python again: a Ctrl-C one of the engine's threads took
            # while the loop slept in its select would wait for the connection's 10 s. Every thread the engine made
            # (its own, gRPC's) leaves SIGINT and SIGTERM to Python's main thread.
            wanted = (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGTERM - 1))
            masks = {int(name): blocked_signals(live.pid, int(name)) for name in os.listdir(f"/proc/{live.pid}/task")}
            assert len(masks) > 2, masks
            open_to = [thread for thread, mask in masks.items() if mask is not None and mask & wanted != wanted]
            assert open_to == [live.pid], open_to
        else:
            if job:
                await sigint_caught(live.pid)
            await asyncio.sleep(after)  # the moment of the signal is the test's subject
        live.send_signal(signal.SIGINT)
        out, err = await asyncio.wait_for(live.communicate(), 10)
    finally:
        if live.returncode is None:
            live.kill()
            await live.wait()
    return live.returncode, out.decode(), err.decode()


async def test_ctrl_c_during_startup_ends_the_live_run_cleanly(tmp_path: Path) -> None:
    """Ctrl-C while the README's Live run starts, the management service never answering: as a script's job
    (SIGINT ignored) 0.05 s (Python is importing), 0.2 s and 0.3 s after the example has taken SIGINT over, and
    in the foreground while Runtime.connect waits on the service, where every thread of the engine's leaves Ctrl-C
    to Python's main thread. Each run ends at once, exit 0, nothing on stderr (no leaked engine object either)."""
    run_command, _, _ = readme_copy_trade_steps()
    stand_ins, env = await start_stand_in_script(tmp_path)
    try:
        async with SilentService() as service:
            env = {**os.environ, **env, "MANAGEMENT_API_URL": service.address}
            for after, job in ((0.05, True), (0.2, True), (0.3, True), (None, False)):
                service.connected.clear()
                code, out, err = await interrupted_live_run(run_command, env, tmp_path, after=after,
                                                            service=service, job=job)
                assert (code, err) == (0, ""), (after, job, code, err[-4000:])
                assert "stopped by Ctrl-C after 0 candles" in out, (after, job, out[-2000:])
    finally:
        stand_ins.terminate()
        await stand_ins.wait()


def test_live_examples_started_without_the_stand_ins_lines_name_what_is_missing(tmp_path: Path) -> None:
    """The README's live block run without the stand-ins' lines (started outside the repository root, say): each
    example ends saying which variable is missing and where it comes from, not with a KeyError."""
    env = {name: value for name, value in os.environ.items() if not name.startswith(("DEMO_", "DATASOURCE_"))}
    for command in readme_live_commands():
        ran = subprocess.run(command, cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60)
        assert ran.returncode == 1, (command, ran.stderr[-2000:])
        assert "KeyError" not in ran.stderr, (command, ran.stderr[-2000:])
        # A Paper run trades the simulated account: it asks for the market data, never for an exchange key file.
        missing = "DATASOURCE_API_KEY" if "--paper" in command else r"DEMO_\w+"
        assert re.fullmatch(missing + r" is not set: start scripts/live_stand_ins.py from the repository root .*\n",
                            ran.stderr), (command, ran.stderr)
