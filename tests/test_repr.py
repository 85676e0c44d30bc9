"""repr: every line, exactly, where its cut starts, for 0 to 8 observations (6 all shown, 7 cut),
of collections and of their views; the header naming the storage; bounded whatever the size, the keys
and the values."""
import re

import numpy as np
import pandas as pd
import pytest

from conftest import POC, build
from support.storage_kinds import make

from morvane.deps.kelmora import TRS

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


# ---- keyed storage: the header and each line bounded whatever the keys, their endings exact

KEY_SETS = {
    "three": ["x", "name", 7],
    "2,000 short": [f"k{i}" for i in range(2000)],
    "one of 100,000 characters": ["a" * 100_000],
    "100 long": ["b" * 50 + str(i) for i in range(100)],
    "newlines": ["two\nlines", "\n", "tab\there"],
    "500 ints": list(range(500)),
}


def key_text(key):
    text = repr(key)
    return text if len(text) <= 30 else text[:27] + "..."


def cut(full, pieces, total):
    """Whether `full` is `pieces` joined, or the first j of them and the count of the rest."""
    joined = ""
    for j, piece in enumerate(pieces):
        if j > 1 and full == f"{joined} ... and {total - j} more":
            return True
        joined += piece
    return full == joined


@pytest.mark.parametrize("view", [False, True], ids=["collection", "view"])
@pytest.mark.parametrize("keys", KEY_SETS)
def test_keyed_repr_is_bounded_and_ends_exactly(keys, view):
    keys = KEY_SETS[keys]
    n = 9
    c = POC((pd.Series(np.arange(n, dtype=np.int64) * 10), {k: np.arange(n) * 0.5 + i for i, k in enumerate(keys)}))
    start = 0
    if view:
        c, start, n = POC(c, indexes=slice(1, 8)), 1, 7
    lines = repr(c).split("\n")
    assert len(lines) == 8  # the header, three, "...", three: a newline in a key breaks no line
    head = re.fullmatch(r"<PythonObservationCollection: (\d+) observations, keyed storage \((.*)\), no TRS>", lines[0])
    assert head and int(head[1]) == n, lines[0]
    shown = re.fullmatch(r"(.*), \.\.\. and (\d+) more", head[2])
    texts = [key_text(k) for k in keys]
    if shown is None:
        assert head[2] == ", ".join(texts)
    else:
        rest = int(shown[2])
        assert 0 < rest < len(keys) and shown[1] == ", ".join(texts[: len(keys) - rest])
    assert len(lines[0]) < 300
    for line, i in zip(lines[1:4] + lines[5:], [0, 1, 2, n - 3, n - 2, n - 1]):
        pieces = [f"  {10 * (start + i)} ->"] + [f" {t}={(start + i) * 0.5 + j}" for j, t in enumerate(texts)]
        assert cut(line, pieces, len(keys) + 1) and len(line) < 300, line
    assert lines[4] == "  ..."


# ---- the header, and a short repr of any size ------------------------------------------------



def test_repr_is_short_whatever_the_size():
    n = 1_000_000
    c = build(np.arange(n) * 10, np.arange(n, dtype=np.float32))
    text = repr(c)
    lines = text.split("\n")
    assert lines[0] == "<PythonObservationCollection: 1000000 observations, typed storage of float32, no TRS>"
    assert lines[1:] == ["  0 -> 0.0", "  10 -> 1.0", "  20 -> 2.0", "  ...",
                         "  9999970 -> 999997.0", "  9999980 -> 999998.0", "  9999990 -> 999999.0"]
    assert str(c) == str(c.toString())  # the text form stays as it was


@pytest.mark.parametrize("make_it, head", [
    (lambda: make(POC, "keyed")[0], "keyed storage ('x', 'name', 7)"),
    (lambda: make(POC, "keyed", "inner")[0], "keyed storage ('x', 'name', 7)"),
    (lambda: make(POC, "vector-int16")[0], "typed storage of int16, vectors of 4"),
    (lambda: make(POC, "list-object")[0], "list storage of object"),
    (lambda: POC((np.array([]), np.array([]))), "typed storage of float64"),
    (lambda: build([5], trs=TRS()), "typed storage of float64, TRS TRS(granularity_ns=1000000, "
                                    "start=1970-01-01T00:00:00+00:00)"),
])
def test_repr_names_the_storage(make_it, head):
    c = make_it()
    first = repr(c).split("\n")[0]
    assert head in first and first.startswith(f"<PythonObservationCollection: {c.size()} observation")
    assert max(len(line) for line in repr(c).split("\n")) < 200


# ---- bounded whatever the keys and the values ------------------------------------------------



def _keyed(keys, n=10, values=None):
    return POC((pd.Series(np.arange(n) * 10), {k: np.arange(n, dtype=np.float64) if values is None else values
                                                for k in keys}))


# (collection, text the header holds, most characters of the whole repr)
REPR_CASES = {
    "three keys": (lambda: _keyed(["x", "name", 7]), "keyed storage ('x', 'name', 7)", 600),
    "2,000 keys": (lambda: _keyed([f"key{i}" for i in range(2000)]), ", ... and 19", 2500),
    "2,000 keys, one observation": (lambda: _keyed([f"k{i}" for i in range(2000)], 1), "... and 19", 600),
    "one key of 100,000 characters": (lambda: _keyed(["x" * 100_000]), "keyed storage ('xxxxxxxx", 700),
    "a key holding a newline": (lambda: _keyed(["a\nb", "c"]), r"keyed storage ('a\nb', 'c')", 600),
    "values holding newlines": (lambda: POC((pd.Series([1, 2]), np.array(["x\ny", "z\r"], dtype=object))),
                                "list storage of object", 300),
    "long values": (lambda: POC((pd.Series([1]), np.array(["v" * 10_000], dtype=object))), "list storage", 300),
    "empty": (lambda: _keyed([f"key{i}" for i in range(500)], 0), "0 observations, keyed storage", 300),
}


@pytest.mark.parametrize("case", list(REPR_CASES))
def test_repr_is_bounded_by_its_keys_and_values(case):
    make_it, head, most = REPR_CASES[case]
    c = make_it()
    lines = repr(c).split("\n")
    assert head in lines[0] and len("\n".join(lines)) <= most
    assert len(lines) == 1 + min(c.size(), 7)  # one line for each observation shown
    assert all(len(line) <= 260 for line in lines)


def test_repr_counts_the_keys_it_leaves_out():
    c = _keyed([f"key{i}" for i in range(2000)])
    head, first = repr(c).split("\n")[:2]
    shown = head.count("'key")
    assert f"... and {2000 - shown} more)" in head
    assert first.startswith("  0 -> 'key0'=0.0 'key1'=0.0") and first.endswith(" more")
