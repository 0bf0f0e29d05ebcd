"""Memory of the copy-trading server's followers: the resident set (RSS) of a Live run that serves copy trading, at
its start, with N followers (N signed-in users, each following with a stored secret, so each a live trader on the
fake Bybit account), and once every follower was deleted; with --rounds R, the followers are created and deleted R
times in the one run, so that what a round leaves behind shows as growth from round to round.

Runs against the installed module of the test build (scripts/build.sh) and the project's stand-ins on loopback:
    .venv/bin/python bench/follower_memory.py [--followers 300] [--settle 3] [--rounds 1]

The run is a process of its own (tests/copy_trade_child.py), as a user's Live run is; its log goes to a file in a
temporary directory, named when the run fails. The figures are the run's VmRSS: at the start, with the followers
(and the cost of one follower, the growth divided by N) and after the deletions, against the start; and for each
round its RSS, threads and open file descriptors with the followers and after their deletion (the descriptors a
follower holds are the growth divided by N).
"""
from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

import jwt  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import rsa  # noqa: E402

from tests.fakes.bybit import MAINNET_HOSTS, BackgroundBybit  # noqa: E402
from tests.fakes.datasource import BackgroundDataSource  # noqa: E402
from tests.fakes.management_service import FakeManagement, exchange_secret  # noqa: E402
from tests.live_support import RECV_WINDOW, child_command, child_env, credential, key_file  # noqa: E402
from tests.test_copy_trade_server import request, wait_until_serving  # noqa: E402

TOPIC = "candles-1m-BTC/USDT-bybit_linear"
LEADER_KEY, LEADER_SECRET = "bench-leader-key", "bench-leader-secret"
FOLLOWER_KEY, FOLLOWER_SECRET = "bench-follower-key", "bench-follower-secret"
DATASOURCE_KEY = DATASOURCE_SECRET = "bench"
ISSUER = "https://bench.kestrelia.invalid/"
SECRET_ID = "bench-secret"


def rss_mb(pid: int) -> float:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS")


def threads(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("Threads:"):
            return int(line.split()[1])
    raise RuntimeError("no Threads")


def descriptors(pid: int) -> int:
    return len(os.listdir(f"/proc/{pid}/fd"))


def settled_rss(pid: int, seconds: float) -> float:
    """The RSS once it stopped moving for a while (tasks that end after an answer have ended), at most `seconds`."""
    deadline = time.monotonic() + seconds
    last = rss_mb(pid)
    while time.monotonic() < deadline:
        time.sleep(0.5)  # a sampling period, not a wait for an event: RSS has no event to wait on
        now = rss_mb(pid)
        if abs(now - last) < 0.5:
            return now
        last = now
    return last


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--followers", type=int, default=300)
    parser.add_argument("--settle", type=float, default=10.0, help="at most this many seconds for RSS to settle")
    parser.add_argument("--rounds", type=int, default=1, help="how many times the followers are created and deleted")
    arguments = parser.parse_args()
    count = arguments.followers

    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    public_pem = key.public_key().public_bytes(serialization.Encoding.PEM,
                                               serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    tokens = [jwt.encode({"iss": ISSUER, "sub": f"user-{i}", "exp": int(time.time()) + 3600}, key, algorithm="RS256")
              for i in range(count)]
    stored = [exchange_secret(SECRET_ID, credential(FOLLOWER_KEY, FOLLOWER_SECRET, "mainnet"))]
    with tempfile.TemporaryDirectory(prefix="follower-memory-") as directory, \
            BackgroundBybit(hosts=MAINNET_HOSTS, keys={LEADER_KEY: LEADER_SECRET, FOLLOWER_KEY: FOLLOWER_SECRET},
                            recv_window=RECV_WINDOW) as bybit, \
            FakeManagement(tokens[0], stored, more_tokens=tokens[1:]) as management, \
            BackgroundDataSource(api_key=DATASOURCE_KEY, api_secret=DATASOURCE_SECRET) as datasource:
        env = child_env(os.environ, datasource, management, [bybit], AUTH0_DOMAIN=ISSUER, AUTH0_PUBLIC_KEY=public_pem,
                        KESTRELIA_SERVER_BIND="127.0.0.1:0", KESTRELIA_SERVER_MAX_FOLLOWERS=str(count))
        settings = {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET,
                    "exchange_keys": key_file(Path(directory),
                                              [credential(LEADER_KEY, LEADER_SECRET, "mainnet")])}
        log_path = Path(directory) / "run.log"
        with open(log_path, "w") as log:
            child = subprocess.Popen(child_command("tests.copy_trade_child", settings), env=env,
                                     stdout=subprocess.DEVNULL, stderr=log, text=True, cwd=ROOT)
        try:
            port = wait_until_serving(child, log_path)
            start = settled_rss(child.pid, arguments.settle)
            at_start = {"start_threads": threads(child.pid), "start_descriptors": descriptors(child.pid)}

            def follow(i: int) -> int:
                body = {"copy_trade_id": f"copy-{i}", "secret_id": SECRET_ID, "stop_loss": 0.5}
                return request(port, "POST", "/followers", body, tokens[i])[0]

            def unfollow(i: int) -> int:
                return request(port, "DELETE", "/followers", token=tokens[i])[0]

            rounds = []
            for _ in range(arguments.rounds):
                began = time.monotonic()
                with ThreadPoolExecutor(max_workers=8) as pool:
                    created = list(pool.map(follow, range(count)))
                took = time.monotonic() - began
                if created.count(201) != count:
                    raise RuntimeError(f"followers created: {created.count(201)} of {count} ({set(created)}); "
                                       f"see {log_path}")
                full = settled_rss(child.pid, arguments.settle)
                held = {"threads": threads(child.pid), "descriptors": descriptors(child.pid)}
                # Each follower streams its own account's orders: one private connection each, the leader's besides.
                streams = len(bybit.account.connections)
                with ThreadPoolExecutor(max_workers=8) as pool:
                    deleted = list(pool.map(unfollow, range(count)))
                if deleted.count(200) != count:
                    raise RuntimeError(f"followers deleted: {deleted.count(200)} of {count}")
                after = settled_rss(child.pid, arguments.settle)
                rounds.append({"created_in_s": round(took, 1), "with_followers_mb": round(full, 1),
                               "with_followers_threads": held["threads"],
                               "with_followers_descriptors": held["descriptors"],
                               "after_delete_mb": round(after, 1), "after_delete_threads": threads(child.pid),
                               "after_delete_descriptors": descriptors(child.pid)})
        except Exception:
            print(log_path.read_text()[-4000:], file=sys.stderr)
            raise
        finally:
            child.kill()
            child.wait(timeout=30)
    first = rounds[0]
    print(json.dumps({"followers": count, "created_in_s": first["created_in_s"], "start_mb": round(start, 1),
                      "with_followers_mb": first["with_followers_mb"],
                      "per_follower_mb": round((first["with_followers_mb"] - start) / count, 2),
                      "private_streams": streams, "after_delete_mb": first["after_delete_mb"],
                      "after_delete_above_start_mb": round(rounds[-1]["after_delete_mb"] - start, 1),
                      **at_start, "rounds": rounds}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
