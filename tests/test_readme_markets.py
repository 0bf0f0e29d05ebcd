"""The README's table of exchange markets against kestrelia.models.Exchange: the column of Python values names
exactly the markets the module's Exchange names, each under its own value. The engine's side of the table (the
connectors, streams and environments of every market) is held by the C++ test MarketsTable."""
import json
from pathlib import Path

import kestrelia
from kestrelia.models import Exchange

ROOT = Path(__file__).resolve().parents[1]
HEADER = ("| market | Python `Exchange` | REST trading | position stream | wallet stream | order updates "
          "| environments | quantity unit |")


def python_column() -> dict[str, str | None]:
    """market text -> the Python Exchange value the README names for it, or None."""
    lines = (ROOT / "README.md").read_text(encoding="utf-8").splitlines()
    column: dict[str, str | None] = {}
    for line in lines[lines.index(HEADER) + 2:]:
        if not line.startswith("|"):
            break
        market, python = (cell.strip().strip("`") for cell in line.strip("|").split("|")[:2])
        assert market not in column, f"{market} is named twice"
        column[market] = None if python == "—" else python
    return column


def test_the_readme_names_each_markets_python_exchange() -> None:
    named = {json.loads(kestrelia._testing.to_core(value)): name
             for name, value in vars(Exchange).items() if isinstance(value, Exchange)}
    column = python_column()
    assert len(column) == 36
    assert {market: python for market, python in column.items() if python} == named
