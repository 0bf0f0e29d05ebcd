"""A short text summary of a backtest's "performance.json": trades per symbol and the balance at the end.

`python examples/performance_summary.py [performance.json]` prints it for a file left by an earlier run.
"""
from __future__ import annotations

import json
import sys
from pathlib import Path


def summarize(path: Path, *, final_balance: float | None = None, equity: float | None = None) -> str:
    permutations = json.loads(path.read_text(encoding="utf-8"))
    lines = []
    for record in permutations:
        lines.append(f"permutation {record['id']}: initial capital {record['initial_capital']:.2f}, "
                     f"{len(record['symbols'])} symbol(s)")
        for symbol, trades in record["trades"].items():
            buys = [t for t in trades if t["side"] == "Buy"]
            sells = [t for t in trades if t["side"] == "Sell"]
            volume = sum(t["quantity"] for t in trades)
            lines.append(f"  {symbol}: {len(trades)} trades ({len(buys)} buy, {len(sells)} sell), "
                         f"volume {volume:g}")
    if not permutations:
        lines.append("no permutation recorded")
    if final_balance is not None:
        lines.append(f"final available balance: {final_balance:.2f}")
    if equity is not None:
        lines.append(f"equity at the last close: {equity:.2f}")
    return "\n".join(lines)


if __name__ == "__main__":
    print(summarize(Path(sys.argv[1] if len(sys.argv) > 1 else "performance.json")))
