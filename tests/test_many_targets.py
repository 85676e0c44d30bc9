"""The guide's table of numpy.searchsorted sides gives, for a whole array of targets at once, the
positions each search of the collection gives one target at a time."""
import re

import numpy as np
import pytest

from conftest import build
from scripts.runner import ROOT

ROW = re.compile(r'^\| `(ceiling|floor|higher|lower)` \| `"(left|right)"` \| `(.+)` \|$', re.M)
TABLE = {kind: (side, expression) for kind, side, expression in ROW.findall((ROOT / "docs" / "guide.md").read_text())}

# Ticks with runs of equal ticks at the ends and inside, a single tick, distinct irregular ticks.
TICKS = {
    "runs": [5, 5, 10, 20, 20, 20, 30, 40, 40],
    "one tick": [7],
    "irregular": np.cumsum(np.random.default_rng(3).integers(1, 50, size=300)).tolist(),
}


def test_the_table_has_a_row_for_each_search():
    assert sorted(TABLE) == ["ceiling", "floor", "higher", "lower"]


@pytest.mark.parametrize("kind", ["ceiling", "floor", "higher", "lower"])
@pytest.mark.parametrize("ticks", TICKS)
def test_searchsorted_with_the_table_s_side_gives_the_collection_s_positions(kind, ticks):
    c = build(TICKS[ticks])
    ticks_ = c._time_ticks
    lo, hi = int(ticks_[0]), int(ticks_[-1])
    targets = np.arange(lo - 3, hi + 4, dtype=np.int64)  # every tick, every gap, both ends
    side, expression = TABLE[kind]
    i = np.searchsorted(ticks_, targets, side)
    positions = eval(expression, {"np": np}, {"ticks": ticks_, "targets": targets, "i": i, "n": len(ticks_)})
    search = getattr(c, f"_get_{kind}_index")
    assert positions.tolist() == [search(int(t)) for t in targets]
