"""Starts on 127.0.0.1 the stand-ins that a live run and the Trader need offline, and prints the environment
lines that point the engine (and the examples) at them, one NAME=value per line (quoted as the shell reads it),
once all of them listen:

- the market-data service: history as for a backtest, and a live stream that pushes a closed 1m candle of every
  subscribed candle topic each --period seconds, starting at the current minute;
- Bybit: the linear instrument list and two linear trading accounts on every Bybit host, mainnet and testnet
  alike, each with an API key of its own: the strategy's and a follower's, whose orders are apart. Each is a
  unified account holding 10,000 USDT, as much as a Paper run starts with, and no position;
- the management service, holding those keys as the stored secrets of one user, who signs in with
  DEMO_ACCESS_TOKEN: DEMO_SECRET_ID is the strategy's account, DEMO_FOLLOWER_SECRET_ID the account that user
  follows the strategy with;
- the identity provider of a Live run's copy-trading server (AUTH0_DOMAIN, AUTH0_PUBLIC_KEY): DEMO_ACCESS_TOKEN
  is that user's RS256 bearer token, issued for a day, so the same token signs in to the server and, forwarded by
  it, to the management service. KESTRELIA_SERVER_BIND is a free port of 127.0.0.1 for the server.

Bybit answers at once and sends an order's stream update before the answer of the request that changed it, unless
told otherwise: --follower-delay makes the follower's account answer late (0.1, or a range 0.05-0.1 drawn from for
each request, in seconds), --answer-first sends the answers first.

The strategy's key is also written to DIR/keys.json (mode 600) for runs that read a key file (DEMO_EXCHANGE_KEYS, the last
line printed). Runs until interrupted (SIGINT or SIGTERM):

    .venv/bin/python scripts/live_stand_ins.py --dir build/stand-ins > build/stand-ins/live.env &
"""
from __future__ import annotations

import argparse
import asyncio
import json
import shlex
import signal
import socket
import sys
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

import jwt  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import rsa  # noqa: E402

from tests.fakes.bybit import FakeBybit  # noqa: E402
from tests.fakes.bybit_account import unified_wallet  # noqa: E402
from tests.fakes.datasource import FakeDataSource, WsConnection  # noqa: E402
from tests.fakes.management_service import FakeManagement, exchange_secret  # noqa: E402

# The accounts' keys and the one user's stored secrets: made up, known only to these stand-ins.
API_KEY, API_SECRET = "demo-bybit-key", "demo-bybit-secret"
FOLLOWER_KEY, FOLLOWER_SECRET = "demo-follower-key", "demo-follower-secret"
SECRET_ID, FOLLOWER_SECRET_ID, USER_ID = "demo-secret", "demo-follower-secret", "demo-user"
ISSUER = "https://stand-ins.kestrelia.invalid/"
DATASOURCE_KEY = DATASOURCE_SECRET = "demo"
MINUTE_MS = 60_000
# What each account holds: the initial capital a Paper run of the same strategy starts from, so that a strategy
# sizing its orders by its balance trades alike in both.
OPENING_USDT = 10_000.0


@dataclass
class LiveCandles:
    """What a live subscription gets: a closed candle of each subscribed candle topic, one minute after the other."""
    fake: FakeDataSource
    period: float

    async def run(self, conn: WsConnection) -> None:
        start = int(time.time() * 1000) // MINUTE_MS * MINUTE_MS
        while True:
            for topic in conn.topics:
                if topic.startswith("candles-1m-"):
                    await conn.push(topic, self.fake.candle(topic, start))
            start += MINUTE_MS
            await asyncio.sleep(self.period)


def identity_provider() -> tuple[dict[str, str], str]:
    """A key pair made for this run: the server's sign-in variables, and the one user's token signed with it."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    public_pem = key.public_key().public_bytes(serialization.Encoding.PEM,
                                               serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    token = jwt.encode({"iss": ISSUER, "sub": USER_ID, "exp": int(time.time()) + 86_400}, key, algorithm="RS256")
    # One line per variable: the server reads "\n" written out as a line break.
    return {"AUTH0_DOMAIN": ISSUER, "AUTH0_PUBLIC_KEY": public_pem.strip().replace("\n", "\\n")}, token


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def delay(text: str) -> float | tuple[float, float]:
    """"0.1" or "0.05-0.1": seconds, or a range of them."""
    low, _, high = text.partition("-")
    return (float(low), float(high)) if high else float(low)


async def serve(directory: Path, period: float, follower_delay: float | tuple[float, float] | None = None,
                answer_first: bool = False) -> None:
    directory.mkdir(parents=True, exist_ok=True)
    keys = directory / "keys.json"
    credential = {"exchange": "bybit_linear", "api_key": API_KEY, "api_secret": API_SECRET,
                  "environment": "testnet"}
    keys.write_text(json.dumps([credential]))
    keys.chmod(0o600)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(signum, stop.set)
    stored = [exchange_secret(SECRET_ID, credential),
              exchange_secret(SECRET_ID, {**credential, "environment": "mainnet"}),
              exchange_secret(FOLLOWER_SECRET_ID, {**credential, "api_key": FOLLOWER_KEY,
                                                   "api_secret": FOLLOWER_SECRET, "environment": "mainnet"})]
    sign_in, access_token = identity_provider()
    with FakeManagement(access_token, stored) as management:
        async with FakeDataSource(api_key=DATASOURCE_KEY, api_secret=DATASOURCE_SECRET) as datasource, \
                FakeBybit(keys={API_KEY: API_SECRET, FOLLOWER_KEY: FOLLOWER_SECRET}) as bybit:
            datasource.after_subscribe = [LiveCandles(datasource, period)]
            bybit.account.wallet = unified_wallet({"USDT": OPENING_USDT})
            if follower_delay is not None:
                bybit.account.answer_delay[FOLLOWER_KEY] = follower_delay
            bybit.account.stream_first = not answer_first
            lines = {**datasource.env, "DATASOURCE_API_KEY": DATASOURCE_KEY,
                     "DATASOURCE_API_SECRET": DATASOURCE_SECRET, **bybit.env,
                     "MANAGEMENT_API_URL": management.address, **sign_in,
                     "KESTRELIA_SERVER_BIND": f"127.0.0.1:{free_port()}", "DEMO_SECRET_ID": SECRET_ID,
                     "DEMO_FOLLOWER_SECRET_ID": FOLLOWER_SECRET_ID, "DEMO_ACCESS_TOKEN": access_token,
                     "DEMO_EXCHANGE_KEYS": str(keys.resolve())}
            # Quoted for the shell where needed (the public key's PEM lines hold spaces), so the file can be sourced.
            for name, value in lines.items():
                print(f"{name}={shlex.quote(value)}", flush=True)
            await stop.wait()


def main() -> int:
    parser = argparse.ArgumentParser(description="Serve the market data, Bybit and the management service locally.")
    parser.add_argument("--dir", type=Path, default=ROOT / "build" / "stand-ins", help="where keys.json is written")
    parser.add_argument("--period", type=float, default=1.0, help="seconds between the live candles of a topic")
    parser.add_argument("--follower-delay", type=delay, default=None, metavar="SECONDS",
                        help="how late the follower's account answers: 0.1, or a range 0.05-0.1")
    parser.add_argument("--answer-first", action="store_true",
                        help="send each answer before the stream update of the order it changed")
    arguments = parser.parse_args()
    try:
        asyncio.run(serve(arguments.dir, arguments.period, arguments.follower_delay, arguments.answer_first))
    except OSError as failure:
        print(f"live_stand_ins: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
