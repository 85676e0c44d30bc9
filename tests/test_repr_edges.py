"""repr where its cut starts: every line, exactly, for 0 to 8 observations (6 all shown, 7 cut), of
collections and of their views."""
import numpy as np
import pandas as pd
import pytest

from conftest import POC

SIZES = [0, 1, 2, 5, 6, 7, 8]

# kind -> (the storage as the header names it, n values, the text of value i)
KINDS = {
    "float64": ("typed storage of float64", lambda n: np.arange(n) * 1.5, lambda i: str(i * 1.5)),
    "int8": ("typed storage of int8", lambda n: np.arange(n, dtype=np.int8) - 3, lambda i: str(i - 3)),
    "vectors": ("typed storage of int16, vectors of 2", lambda n: np.arange(2 * n, dtype=np.int16).reshape(n, 2),
                lambda i: str([2 * i, 2 * i + 1])),
    "list": ("list storage of object", lambda n: np.array([f"v{i}" for i in range(n)], dtype=object),
             lambda i: f"v{i}"),
}


def lines(header, ticks, text):
    """The model: the header, then every observation, or the first three, "...", the last three."""
    n = len(ticks)
    shown = list(range(n)) if n <= 6 else [0, 1, 2, None, n - 3, n - 2, n - 1]
    head = f"<PythonObservationCollection: {n} observation{'' if n == 1 else 's'}, {header}, no TRS>"
    return [head] + ["  ..." if i is None else f"  {ticks[i]} -> {text(i)}" for i in shown]


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize("kind", KINDS)
def test_repr_lines_at_the_edge_sizes(kind, n):
    header, values, text = KINDS[kind]
    ticks = [10 * i - 20 for i in range(n)]
    c = POC((pd.Series(np.array(ticks, dtype=np.int64)), values(n)))
    assert repr(c).split("\n") == lines(header, ticks, text)


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize("kind", KINDS)
def test_repr_of_views_at_the_edge_sizes(kind, n):
    # A view of n inside a parent of n + 4: its own first and last, not the parent's.
    header, values, text = KINDS[kind]
    ticks = [10 * i for i in range(n + 4)]
    parent = POC((pd.Series(np.array(ticks, dtype=np.int64)), values(n + 4)))
    view = POC(parent, indexes=slice(2, 2 + n))
    assert repr(view).split("\n") == lines(header, ticks[2:2 + n], lambda i: text(i + 2))
