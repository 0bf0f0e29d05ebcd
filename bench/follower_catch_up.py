"""Followers whose exchange is slow, then down: a Live run whose strategy places 200 limits one after another and
then cancels them, copied by followers whose own accounts answer every request in 100 ms (the leader's answers at
once). Once the first follower has copied one of them, the followers' exchange goes down for 10 s (REST 503, stream
logins refused) while the leader goes on, and again --gap seconds after it came back, --outages times in all. It ends once every follower is back in line after the outage (it holds
open exactly what the leader holds: its copy of one last order of the leader's, which stays open) and checks that
no follower then holds an order the leader does not, and that no open order of the leader's lacks its copy. The
followers' exchange also takes some of their placements and leaves them unanswered (--unanswered of them each, in
turn answered by the gateway's 504 or --late seconds late, past the 10 s a placement waits): each follower must
still hold one copy at most of each of the leader's orders.

Runs against the installed module of the test build (scripts/build.sh) and the project's stand-ins on loopback:
    .venv/bin/python bench/follower_catch_up.py [--followers 3] [--orders 200] [--delay 0.1] [--outage 10]
        [--outages 1] [--gap 10] [--unanswered 4] [--late 12]

The run is a process of its own (tests/copy_trade_child.py), as a user's Live run is; its log goes to a file in a
temporary directory, named when the run fails. Figures: how long the leader's burst took and how long until the
slowest follower was back in line (and after the last outage, and after the leader placed its last order), each
follower's placements made and skipped, how many of its placements copied a leader's order that had already ended
(a live order that could fill, and at once needs a cancel), and its cancels, its copies of one order of the leader's
beyond the first (duplicate_copies, which must be 0), the placements left unanswered, the error lines of followers
that fell behind, and the run's resident memory (VmRSS) before the followers, with them, at its highest while they
caught up, and once they were deleted. The run's requests as the exchange counts
them: the most that arrived in any 5 s (Bybit allows 600 per address, and bans the address past them: the fake
answers "403, access too frequent" from then on, counted in ip_refusals), the most of one account in any second, in
all, of its order calls and of its calls to one order route (Bybit allows 10 placements and 10 cancels a second
each), the most of one account to any one route in any second, with that route (Bybit allows 50 order look-ups a
second), the calls refused by an account's limit on its route (10006), the followers' order requests while their
exchange was down, and the stream connections the run opened in any 5 minutes (Bybit allows 500 per address).

The strategy's own streams meet the followers' redials: --own-reset seconds into each outage of the followers'
accounts, the strategy's own streams are reset once (its logins taken throughout), and in the outages --whole-venue
names (1 for the first) the strategy's account goes down with its followers'. For each outage, own_streams_back_s
tells how long the strategy's streams took to be logged in and subscribed again, counted from their reset (or, with
the whole venue down, from the venue's return); the run ends only once they are. A run past --limit is reported
as it stands ("finished": false), and exits 1.

The strategy tries a placement or a cancel its own account refuses in an outage again, for longer than the outage
lasts, and a strategy that fails for good ends the run: the benchmark then fails with the strategy's words, never
waiting for a last order that cannot come. The stand-in runs in this process, on a loop and thread of its own beside
the poll, which looks at the followers every 0.25 s (their times back in line are to within that), each at its own
orders alone. stand_in tells whether the stand-in kept up with its load: how late its loop came back to its timers
and how long it took itself over each answer (the latency it plays on purpose left out); a run whose stand-in ran
later than --stand-in-lag seconds (0.5) is told so and exits 1, its figures being the stand-in's as much as the
followers'.
"""
from __future__ import annotations

import argparse
import collections
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

import jwt  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import rsa  # noqa: E402

from bench.follower_memory import rss_mb, settled_rss  # noqa: E402
from scripts.live_stand_ins import LiveCandles  # noqa: E402
from tests.fakes.bybit import MAINNET_HOSTS, BackgroundBybit  # noqa: E402
from tests.fakes.datasource import BackgroundDataSource  # noqa: E402
from tests.fakes.management_service import FakeManagement, exchange_secret  # noqa: E402
from tests.live_support import RECV_WINDOW, child_command, child_env, credential, key_file  # noqa: E402
from tests.test_copy_trade_server import request, wait_until_serving  # noqa: E402

TOPIC = "candles-1m-BTC/USDT-bybit_linear"
ORDER_PATHS = ("/v5/order/create", "/v5/order/cancel", "/v5/order/amend", "/v5/order/cancel-all",
               "/v5/order/realtime", "/v5/order/history")
ORDER_CALLS = ("/v5/order/create", "/v5/order/cancel", "/v5/order/amend", "/v5/order/cancel-all")
LEADER_KEY, LEADER_SECRET = "bench-leader-key", "bench-leader-secret"
DATASOURCE_KEY = DATASOURCE_SECRET = "bench"
ISSUER = "https://bench.kestrelia.invalid/"
MARK_QTY = "0.02"
FOLLOWER_CHECK_S = 0.25  # how often the poll looks whether each follower is back in line


def follower_key(i: int) -> str:
    return f"bench-follower-key-{i}"


def uncopied_orders(log: str) -> dict[str, set[str]]:
    """The leader's orders each follower passed over because they had ended unfilled or the leader had asked to
    cancel them, from the run's log."""
    out: dict[str, set[str]] = {}
    passed_over = r"The leader's order (\S+) (?:ended unfilled|was cancelled by the leader) before follower (\S+) copied"
    for match in re.finditer(passed_over, log):
        out.setdefault(match.group(2), set()).add(match.group(1))
    return out


def found_copies(log: str) -> dict[str, set[str]]:
    """The leader's orders each follower found a copy of on its account after its placement was refused, or kept
    such a copy as of unknown outcome."""
    out: dict[str, set[str]] = {}
    pattern = r"Follower (\S+) (?:found|could not look up) its copy \S+ of the leader's order (\S+), whose placement"
    for match in re.finditer(pattern, log):
        out.setdefault(match.group(1), set()).add(match.group(2))
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--followers", type=int, default=3)
    parser.add_argument("--orders", type=int, default=200)
    parser.add_argument("--delay", type=float, default=0.1, help="seconds each follower's account takes to answer")
    parser.add_argument("--limit", type=float, default=600.0, help="at most this many seconds for the catch-up")
    parser.add_argument("--outage", type=float, default=10.0,
                        help="seconds the followers' exchange is down during the burst (0: no outage)")
    parser.add_argument("--outages", type=int, default=1, help="how many times the followers' exchange goes down")
    parser.add_argument("--gap", type=float, default=10.0, help="seconds between one outage's end and the next")
    parser.add_argument("--unanswered", type=int, default=4,
                        help="placements of each follower the exchange takes and leaves unanswered (504 or late)")
    parser.add_argument("--late", type=float, default=12.0, help="seconds a late answer takes")
    parser.add_argument("--own-reset", type=float, default=3.0,
                        help="seconds into each outage the strategy's own streams are reset once (negative: never)")
    parser.add_argument("--whole-venue", type=int, nargs="*", default=[],
                        help="the outages (1 for the first) in which the strategy's own account goes down too")
    parser.add_argument("--stand-in-lag", type=float, default=0.5,
                        help="seconds the stand-in's loop may run late before the run's figures count as its own")
    parser.add_argument("--no-ban", action="store_true",
                        help="the exchange counts the requests but refuses none past its limits (to measure a run past them)")
    arguments = parser.parse_args()
    count, orders = arguments.followers, arguments.orders

    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    public_pem = key.public_key().public_bytes(serialization.Encoding.PEM,
                                               serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    tokens = [jwt.encode({"iss": ISSUER, "sub": f"user-{i}", "exp": int(time.time()) + 3600}, key, algorithm="RS256")
              for i in range(count)]
    keys = {LEADER_KEY: LEADER_SECRET, **{follower_key(i): f"bench-follower-secret-{i}" for i in range(count)}}
    stored = [exchange_secret(f"secret-{i}", credential(follower_key(i), keys[follower_key(i)], "mainnet"))
              for i in range(count)]
    with tempfile.TemporaryDirectory(prefix="follower-catch-up-") as directory, \
            BackgroundBybit(hosts=MAINNET_HOSTS, keys=keys, recv_window=RECV_WINDOW) as bybit, \
            FakeManagement(tokens[0], stored, more_tokens=tokens[1:]) as management, \
            BackgroundDataSource(api_key=DATASOURCE_KEY, api_secret=DATASOURCE_SECRET) as datasource:
        datasource.fake.after_subscribe = [LiveCandles(datasource.fake, 0.5)]
        account = bybit.account
        if arguments.no_ban:
            bybit.ip_limit = sys.maxsize
            for api_key in keys:
                account.raised_limits[api_key] = sys.maxsize
        for i in range(count):
            account.answer_delay[follower_key(i)] = arguments.delay
            account.unanswered_placements[follower_key(i)] = [("504", "late")[n % 2]
                                                              for n in range(arguments.unanswered)]
        account.late_answer_s = arguments.late
        env = child_env(os.environ, datasource, management, [bybit], AUTH0_DOMAIN=ISSUER, AUTH0_PUBLIC_KEY=public_pem,
                        KESTRELIA_SERVER_BIND="127.0.0.1:0", KESTRELIA_SERVER_MAX_FOLLOWERS=str(count))
        trigger = Path(directory) / "go"
        # The strategy tries a placement or cancel refused in an outage of its own account again, for longer than
        # the outage lasts.
        settings = {"topic": TOPIC, "datasource_key": DATASOURCE_KEY, "datasource_secret": DATASOURCE_SECRET,
                    "exchange_keys": key_file(Path(directory), [credential(LEADER_KEY, LEADER_SECRET, "mainnet")]),
                    "burst": {"orders": orders, "trigger": str(trigger), "mark": True,
                              "retry_s": max(60.0, 3 * arguments.outage)}}
        log_path = Path(directory) / "run.log"
        out_path = Path(directory) / "run.out"
        with open(log_path, "w") as log, open(out_path, "w") as out:
            child = subprocess.Popen(child_command("tests.copy_trade_child", settings), env=env, stdout=out,
                                     stderr=log, text=True, cwd=ROOT)

        def of(api_key: str) -> list[dict]:
            return account.orders.placed_by(api_key)

        outage = {"began": None, "ended": None, "count": 0, "first_began": None}
        downs: list[tuple[float, float]] = []
        # Per outage: the strategy's streams before it, those cut (by their connection ids), when they were lost
        # (reset, or the venue back) and when as many new ones were logged in and subscribed again.
        own: list[dict] = []

        def own_streams() -> list:
            return [c for c in list(account.connections) if c.api_key == LEADER_KEY and c.topics]

        def follow_own_streams() -> None:
            now = time.monotonic()
            for entry in own:
                if entry["back"] is not None:
                    continue
                if entry["lost"] is None:
                    if entry["whole_venue"] or arguments.own_reset < 0 or now - entry["began"] < arguments.own_reset:
                        continue
                    entry["cut"] = {c.conn_id for c in own_streams()}
                    account.reset_streams(LEADER_KEY)
                    entry["lost"] = now
                    continue
                if now < entry["lost"]:
                    continue
                if sum(1 for c in own_streams() if c.conn_id not in entry["cut"]) >= entry["streams"]:
                    entry["back"] = now

        def own_streams_back() -> bool:
            return all(entry["back"] is not None for entry in own)

        def open_qty(api_key: str) -> list[str]:
            return sorted(o["qty"] for o in account.open_orders_of(api_key))

        def caught_up(i: int, leader_holds: list[str]) -> bool:
            """Past the outages, holding open exactly what the leader holds, the last order's copy among it."""
            if arguments.outage > 0 and outage["count"] < arguments.outages:
                return False
            return MARK_QTY in leader_holds and open_qty(follower_key(i)) == leader_holds

        def play_outage() -> None:
            if arguments.outage <= 0 or outage["count"] >= arguments.outages:
                return
            now = time.monotonic()
            down = outage["began"] is not None and (outage["ended"] is None or outage["ended"] < outage["began"])
            if not down:
                due = of(follower_key(0)) if outage["ended"] is None else now - outage["ended"] >= arguments.gap
                if due:
                    whole_venue = outage["count"] + 1 in arguments.whole_venue
                    # As many as the strategy held before the first outage: one not back from the last is still owed.
                    streams = own[0]["streams"] if own else len(own_streams())
                    own.append({"began": now, "whole_venue": whole_venue, "streams": streams,
                                "cut": {c.conn_id for c in own_streams()} if whole_venue else set(),
                                "lost": None, "back": None})
                    for i in range(count):
                        account.take_down(follower_key(i))
                    if whole_venue:
                        account.take_down(LEADER_KEY)
                    outage["began"] = now
                    if outage["first_began"] is None:
                        outage["first_began"] = now
            elif now - outage["began"] >= arguments.outage:
                for i in range(count):
                    account.bring_up(follower_key(i))
                if own[-1]["whole_venue"]:
                    account.bring_up(LEADER_KEY)
                    own[-1]["lost"] = now
                outage["ended"] = now
                outage["count"] += 1
                downs.append((outage["began"], now))

        def sent_while_down() -> int:
            followers_keys = {follower_key(i) for i in range(count)}
            return sum(1 for t, key, path in list(bybit.arrivals)
                       if key in followers_keys and path in ORDER_PATHS and any(a <= t <= b for a, b in downs))

        def most_of_one_account(window_s: float, paths: tuple[str, ...] | None = None) -> int:
            keys_of_run = {LEADER_KEY, *(follower_key(i) for i in range(count))}
            return max((most for key, most in bybit.most_of_each_key(window_s, paths).items() if key in keys_of_run),
                       default=0)

        def most_of_one_account_to_one_route(window_s: float, paths: tuple[str, ...] = ORDER_CALLS) -> int:
            return max(most_of_one_account(window_s, (path,)) for path in paths)

        def busiest_route(window_s: float) -> tuple[int, str]:
            """The most calls of one account to one route in any `window_s` seconds, and that route."""
            routes = sorted({path for _, key, path in list(bybit.arrivals) if key})
            return max(((most_of_one_account(window_s, (path,)), path) for path in routes), default=(0, ""))

        try:
            port = wait_until_serving(child, log_path)
            start = settled_rss(child.pid, 10)
            for i in range(count):
                body = {"copy_trade_id": f"copy-{i}", "secret_id": f"secret-{i}", "stop_loss": 0.9}
                status, text = request(port, "POST", "/followers", body, tokens[i])
                if status != 201:
                    raise RuntimeError(f"follower {i}: {status} {text}; see {log_path}")
            with_followers = settled_rss(child.pid, 10)
            trigger.touch()
            began, began_ms = time.monotonic(), time.time() * 1000
            peak = with_followers
            back_in_line: dict[int, float] = {}
            timed_out = False
            checked_at = 0.0
            while len(back_in_line) < count or not own_streams_back():
                if child.poll() is not None:
                    failed = [json.loads(line)["burst_failed"] for line in out_path.read_text().splitlines()
                              if '"burst_failed"' in line]
                    raise RuntimeError(f"the leader's strategy failed, ending the run: {failed[0]}; see {log_path}"
                                       if failed else f"the run ended (status {child.returncode}); see {log_path}")
                if time.monotonic() - began > arguments.limit:
                    # Reported all the same, as a run that did not finish: what it counted so far, with the
                    # followers not back in line and the strategy's streams not back as None.
                    print(f"followers back in line: {sorted(back_in_line)} of {count}, the strategy's streams back: "
                          f"{own}; see {log_path}", file=sys.stderr)
                    timed_out = True
                    break
                peak = max(peak, rss_mb(child.pid))
                play_outage()
                follow_own_streams()
                # The followers are looked at every FOLLOWER_CHECK_S, each one's own orders alone: the poll shares
                # the interpreter with the stand-in, which it must not hold up.
                if time.monotonic() - checked_at >= FOLLOWER_CHECK_S:
                    checked_at = time.monotonic()
                    leader_holds = open_qty(LEADER_KEY)
                    for i in range(count):
                        if i not in back_in_line and caught_up(i, leader_holds):
                            back_in_line[i] = time.monotonic() - began
                time.sleep(0.05)  # polling the fake's records and the RSS: they have no event to wait on
            leader_open = {o["qty"] for o in account.open_orders_of(LEADER_KEY)}
            after_outage = (max(back_in_line.values()) - (outage["ended"] - began)
                            if outage["ended"] is not None and len(back_in_line) == count else None)
            # The leader's last order comes once its burst is over, itself held up by an outage of its own account.
            last_order = next((o for o in of(LEADER_KEY) if o["qty"] == MARK_QTY), None)
            after_last_order = (max(back_in_line.values()) - (last_order["createdTime"] - began_ms) / 1000
                                if last_order is not None and len(back_in_line) == count else None)
            leader_orders = sorted((o for o in of(LEADER_KEY) if o["qty"] != MARK_QTY), key=lambda o: o["createdTime"])
            run_log = log_path.read_text()
            not_copied, found_of = uncopied_orders(run_log), found_copies(run_log)
            down = sum(1 for path, code, _ in account.rejected if code == 503 and path.startswith("/v5/order/"))
            cancels_of = collections.Counter(r.api_key for r in account.requests_to("/v5/order/cancel"))
            followers = []
            for i in range(count):
                placed = sorted((o for o in of(follower_key(i)) if o["qty"] != MARK_QTY), key=lambda o: o["createdTime"])
                held_qty = open_qty(follower_key(i))
                # What it holds open that the leader does not, and the leader's open orders it holds no copy of (each
                # order here has a quantity of its own kind: 0.01 for the burst, MARK_QTY for the last).
                held = [q for q in held_qty if q not in leader_open or held_qty.count(q) > open_qty(LEADER_KEY).count(q)]
                missing = [q for q in open_qty(LEADER_KEY) if q not in held_qty]
                # A follower replays the leader's placements in their order, passing over those it does not copy.
                copied = [o for o in leader_orders if o["orderLinkId"] not in not_copied.get(f"user-{i}", set())]
                # The follower places its copies in the leader's order, one each: any beyond the leader's orders it
                # copied is a second copy of one of them. A copy refused after the exchange took it, of an order
                # that ended before the follower tried it again, is found on its account and counts as that order's.
                found = found_of.get(f"user-{i}", set())
                passed_over = not_copied.get(f"user-{i}", set())
                duplicates = max(0, len(placed) - len(copied) - len(found & passed_over))
                of_ended = sum(1 for leader, own in zip(copied, placed)
                               if leader["orderStatus"] != "New" and own["createdTime"] > leader["updatedTime"])
                followers.append({"back_in_line_s": round(back_in_line[i], 1) if i in back_in_line else None,
                                  "placements_made": len(placed),
                                  "duplicate_copies": duplicates,
                                  "placements_unanswered": arguments.unanswered
                                  - len(account.unanswered_placements.get(follower_key(i), [])),
                                  "placements_skipped": orders - len(placed), "placements_of_ended_orders": of_ended,
                                  "cancels": cancels_of[follower_key(i)], "orders_the_leader_does_not_hold": len(held),
                                  "leader_orders_open_without_copy": len(missing)})
            busiest, busiest_path = busiest_route(1.0)
            requests = {"most_in_any_5s": bybit.most_in_window(5.0),
                        "most_of_one_account_in_any_1s": most_of_one_account(1.0),
                        "most_order_calls_of_one_account_in_any_1s": most_of_one_account(1.0, ORDER_CALLS),
                        "most_calls_of_one_account_to_one_order_route_in_any_1s":
                            most_of_one_account_to_one_route(1.0),
                        "most_calls_of_one_account_to_one_route_in_any_1s": busiest,
                        "busiest_route": busiest_path,
                        "route_limit_refusals": sum(1 for _, code, _ in account.rejected if code == 10006),
                        "followers_order_requests_while_down": sent_while_down(),
                        "ip_refusals": bybit.banned,
                        "stream_connections_in_any_5min": bybit.most_stream_connections(300.0),
                        "stream_connections": len(bybit.stream_arrivals),
                        "receive_window_refusals": sum(1 for _, code, _ in account.rejected if code == 10002)}
            stand_in = bybit.lag_report()
            after_catch_up = after_delete = None
            if not timed_out:  # a run that did not finish is not waited for through hundreds of deletions
                after_catch_up = settled_rss(child.pid, 10)
                for i in range(count):
                    request(port, "DELETE", "/followers", token=tokens[i])
                after_delete = settled_rss(child.pid, 10)
        except Exception:
            print(log_path.read_text()[-4000:], file=sys.stderr)
            raise
        finally:
            child.kill()
            child.wait(timeout=30)
        burst = next((json.loads(line)["burst"] for line in out_path.read_text().splitlines() if '"burst"' in line),
                     None)
        log = log_path.read_text()
        behind = sum(1 for line in log.splitlines() if "fell behind the leader" in line)
        lagged = sum(1 for line in log.splitlines() if "channel was lagged" in line)
    # Figures taken while the stand-in ran late are its own as much as the followers': they are told, and fail.
    kept_up = stand_in["loop_lag_max_s"] <= arguments.stand_in_lag
    if not kept_up:
        print(f"the stand-in fell behind its load (its loop ran up to {stand_in['loop_lag_max_s']}s late, past "
              f"--stand-in-lag {arguments.stand_in_lag}s): the figures measure it too", file=sys.stderr)
    print(json.dumps({"followers": count, "orders": orders, "follower_answer_delay_s": arguments.delay,
                      "finished": not timed_out, "followers_back_in_line": len(back_in_line),
                      "leader_burst": burst, "leader_open_at_end": sorted(leader_open),
                      "slowest_back_in_line_s": round(max(back_in_line.values()), 1) if not timed_out else None,
                      "outage_s": arguments.outage, "outages": outage["count"],
                      "back_in_line_after_outage_s": None if after_outage is None else round(after_outage, 1),
                      "back_in_line_after_last_order_s":
                          None if after_last_order is None else round(after_last_order, 1),
                      "own_streams": [{"whole_venue": e["whole_venue"], "streams": e["streams"],
                                       "own_streams_back_s": None if e["back"] is None or e["lost"] is None
                                       else round(e["back"] - e["lost"], 2)} for e in own],
                      "order_calls_refused_while_down": down, "requests": requests,
                      "stand_in": {**stand_in, "kept_up": kept_up}, "per_follower": followers,
                      "fell_behind_errors": behind, "lagged_warnings": lagged, "start_mb": round(start, 1),
                      "with_followers_mb": round(with_followers, 1), "peak_mb": round(peak, 1),
                      "after_catch_up_mb": None if after_catch_up is None else round(after_catch_up, 1),
                      "after_delete_mb": None if after_delete is None else round(after_delete, 1)}))
    in_line = not timed_out and all(f["orders_the_leader_does_not_hold"] == 0
                                    and f["leader_orders_open_without_copy"] == 0
                                    and f["duplicate_copies"] == 0 for f in followers) and requests["ip_refusals"] == 0
    return 0 if in_line and kept_up else 1


if __name__ == "__main__":
    sys.exit(main())
