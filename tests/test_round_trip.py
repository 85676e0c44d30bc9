"""Pickles and copies lose nothing: every storage kind, views up to three deep, pickle protocols
0 to 5 (5 with out-of-band buffers too), deepcopy and copy. The result is read from Java.

Time bound: 9 ways x 80 examples, about 5 s on one core (derandomized, so CI runs the same
cases each time)."""
import copy
import datetime
import pickle

import jpype
import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import POC, jclass
from support.storage_kinds import KINDS, TICKS, N

from morvane.deps.kelmora import TRS

PROPERTY = settings(max_examples=80, deadline=None, derandomize=True, database=None,
                    suppress_health_check=[HealthCheck.too_slow])

# Beyond storage_kinds: vectors of length 0, typed and listed.
VALUES = {k: v for k, v in KINDS.items() if k != "keyed"}
VALUES["vector-zero-float64"] = lambda: np.zeros((N, 0))
VALUES["vector-zero-uint8"] = lambda: np.zeros((N, 0), dtype=np.uint8)
ONE_DIMENSIONAL = [k for k in VALUES if not k.startswith("vector")]

# Indexes a Series of values may have: views cut it by position, whatever its labels.
INDEXES = {
    "default": lambda: None,
    "float": lambda: np.arange(N) * 10.0 + 10.0,
    "descending": lambda: np.arange(N)[::-1] * 3,
    "labels": lambda: [f"r{i}" for i in range(N)],
}

# Keys of each type the bridge converts (bytes becomes a java.lang.String).
KEYS = ["k", 7, True, 1.5, b"raw"]

WAYS = [f"pickle{p}" for p in range(6)] + ["pickle5-out-of-band", "deepcopy", "copy"]


@st.composite
def collections(draw):
    """A collection of any kind, as a Series with any index for 1-D values, keyed or not, with
    or without a TRS, and then 0 to 3 views deep."""
    def one():
        kind = draw(st.sampled_from(sorted(VALUES)))
        values = VALUES[kind]()
        if kind in ONE_DIMENSIONAL and draw(st.booleans()):
            values = pd.Series(values, index=INDEXES[draw(st.sampled_from(sorted(INDEXES)))]())
        return values

    if draw(st.booleans()):
        keys = draw(st.lists(st.sampled_from(KEYS), min_size=1, max_size=3, unique=True))
        values = {k: one() for k in keys}
    else:
        values = one()
    trs = TRS(datetime.timedelta(seconds=1)) if draw(st.booleans()) else None
    c = POC((pd.Series(TICKS), values), trs=trs)
    for _ in range(draw(st.integers(0, 3))):
        n = c.size()
        start = draw(st.integers(0, n))
        c = POC(c, indexes=slice(start, draw(st.integers(start, n))), trs=trs)
    return c


def through(way, c):
    """The collection after the way, and the buffers a pickle was read from."""
    if way == "deepcopy":
        return copy.deepcopy(c), []
    if way == "copy":
        return copy.copy(c), []
    if way == "pickle5-out-of-band":
        raw = []
        data = pickle.dumps(c, protocol=5, buffer_callback=raw.append)
        buffers = [bytearray(b.raw()) for b in raw]
        return pickle.loads(data, buffers=buffers), buffers
    return pickle.loads(pickle.dumps(c, protocol=int(way[-1]))), []


def arrays(c):
    """The numpy memory a collection holds on the Python side."""
    found = [c._time_ticks]
    parts = c._values.values() if isinstance(c._values, dict) else [c._values]
    for v in parts:
        a = v.to_numpy() if isinstance(v, pd.Series) else v
        if isinstance(a, np.ndarray) and a.dtype != object:
            found.append(a)
    return found


def java_types(keys):
    return [] if keys is None else [(str(k), jpype.JObject(k).getClass().getName()) for k in keys]


def utility_classes(c):
    util = c.getPythonUtil()
    if not c.bufferIsDict():
        return [util.getClass().getName()]
    return [util.getValueUtil(k).getClass().getName() for k in c.getKeys()]


def java_face(c):
    """What Java reads of a collection, and what it is made of."""
    mover = jclass("Mover")
    return {
        "observations": list(mover.read(c)),
        "keys": java_types(c.getKeys() if c.bufferIsDict() else None),
        "utilities": utility_classes(c),
        "vector lengths": ([int(v) for v in c._vector_len.values()] if c.bufferIsDict()
                           else int(c.getVectorLength())),
        "direct": [bool(c.isDirectBuffer(k)) for k in c.getKeys()] if c.bufferIsDict() else [bool(c.isDirectBuffer())],
        "bounds": (int(c._min_iat), int(c._max_iat)),
        "trs": repr(c._trs),
        "size": c.size(),
    }


@pytest.mark.parametrize("way", WAYS)
@PROPERTY
@given(c=collections())
def test_round_trip_loses_nothing_and_shares_nothing(way, c):
    before = java_face(c)
    d, buffers = through(way, c)
    assert type(d) is type(c)
    assert java_face(d) == before
    mine, theirs = arrays(d), arrays(c)
    if way == "copy":  # a view of the whole, by design
        assert np.shares_memory(mine[0], theirs[0]) or c.size() == 0
        return
    for a in mine:
        for b in theirs + [np.frombuffer(buf, dtype=np.uint8) for buf in buffers]:
            assert not np.shares_memory(a, b)
    python_side = [a.tolist() for a in mine]
    for buf in buffers:  # the buffers a pickle was read from are the caller's to reuse
        buf[:] = b"\xa5" * len(buf)
    assert java_face(d) == before
    assert [a.tolist() for a in arrays(d)] == python_side
